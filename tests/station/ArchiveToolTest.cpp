// The `station` tool's archive commands, run as a child process and read back through the archive
// provider stand-in, as the program reads them.
#include <gtest/gtest.h>

#include <QDateTime>
#include <algorithm>
#include <filesystem>
#include <set>

#include "station/ArchiveStore.h"
#include "tests/station/ArchiveTestSupport.h"
#include "tests/station/TestSupport.h"

namespace {

using namespace bl::station;
using namespace bl::station::test;

// The name holds Cyrillic letters, so each Station test also carries non-ASCII text through the
// command line, the archive's file name and the provider connection.
constexpr const char* kDsn = "CC_Проект_1";

// Builds the alarm query text for one view and time window. Both time comparisons are strict, so a
// message stamped exactly at start or end is left out. An empty msgNr drops the message filter:
// with "101" the condition begins MsgNr =101 AND DateTime<'...', without it the condition begins
// at DateTime<. The arguments are pasted in unescaped, so callers must not pass text with an
// apostrophe.
std::string alarmQuery(const std::string& view, const std::string& start, const std::string& end,
                       const std::string& msgNr = "") {
    return "ALARMVIEW:Select * FROM AlgView" + view + " WHERE " +
           (msgNr.empty() ? "" : " MsgNr =" + msgNr + " AND") + " DateTime<'" + end + "' AND DateTime>'" +
           start + "' ORDER By DateTime ASC";
}

// Renders a command line for failure messages. A space follows each argument, the last one too,
// which is why callers append "-> " without a space of their own.
std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += a + ' ';
    return out;
}

// A station in tmp/st with data source name kDsn.
struct Station {
    // Must stay declared before dir: members are initialized in declaration order, and dir's
    // initializer reads tmp.
    TempDir tmp;
    std::string dir = tmp / "st";
    Station() {
        const auto r = runTool({"init", dir, "--dsn", kDsn});
        // A fatal gtest assertion expands to a return statement that a constructor cannot hold, so
        // a failed init is reported by throwing, which fails the test before its body uses a
        // half-made station.
        if (r.exitCode != 0)
            throw std::runtime_error(r.err);
    }
    // The archive lies inside the station folder and is named after the data source with an R
    // added, here CC_Проект_1R.db. The path is UTF-8 text, so pass it through utf8Path before
    // giving it to std::filesystem.
    std::string archivePath() const { return dir + "/" + kDsn + "R.db"; }
    // Runs a command that must succeed silently. The station folder is put in after the command
    // name, so {"log-tag", "T", ...} runs as log-tag DIR T ...; args must therefore hold at least
    // the command name.
    void run(const std::vector<std::string>& args) const {
        std::vector<std::string> full{args[0], dir};
        full.insert(full.end(), args.begin() + 1, args.end());
        const auto r = runTool(full);
        // A fatal assertion leaves run() only, not the calling test, so after a failed command the
        // test goes on and its later checks fail too.
        ASSERT_EQ(r.exitCode, 0) << joined(full) << "-> " << r.err;
        EXPECT_EQ(r.out, "");
    }
};

TEST(ArchiveTool, UsageListsTheArchiveCommands) {
    const auto help = runTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // Two spaces before the name and one after it match the command at its place in the usage
    // list, not a mention inside some other word.
    for (const char* command : {"log-tag", "add-alarm", "generate-tag-log", "demo"})
        EXPECT_NE(help.out.find(std::string("  ") + command + ' '), std::string::npos) << command;
}

// Writes samples out of time order and expects them back sorted by time. Two samples of one tag
// with the same time stamp are both kept, in the order they were written. The prefixes in the
// expected texts show the type that came back: the value given as 1 returns as the real r:1.
TEST(ArchiveTool, LogTagValuesComeBackThroughTheProvider) {
    Station s;
    s.run({"log-tag", "Насос3_Авария", "2011-07-15 04:00:00.005", "1"});
    s.run({"log-tag", "Насос3_Авария", "2011-07-15 04:00:00.005", "-2.5"});
    // Logged after the 04:00 samples but an hour earlier, so it has to come back first. The word
    // null stores a sample without a value.
    s.run({"log-tag", "Насос3_Авария", "2011-07-15 03:00:00.000", "null"});
    // Shares its time stamp with the samples above, so the tag name alone can keep it out of the
    // result.
    s.run({"log-tag", "Other", "2011-07-15 04:00:00.005", "7"});
    EXPECT_TRUE(std::filesystem::is_regular_file(utf8Path(s.archivePath())));
    EXPECT_EQ(
        query(s.dir, kDsn, "TAG:R,'Насос3_Авария',2011-07-15 00:00:00.000,2011-07-15 23:59:59.999", {1, 2}),
        (Rows{{"d:2011-07-15 03:00:00.000Z", "null"},
              {"d:2011-07-15 04:00:00.005Z", "r:1"},
              {"d:2011-07-15 04:00:00.005Z", "r:-2.5"}}));
}

// Checks where each option lands in an alarm row. Positions 0 to 3 come from --msgnr, --state,
// --utc and --ms, and each --field names its own position. The milliseconds stay in their own
// column: with --ms 7 the time still reads 04:10:00.000. The first command names no view and is
// found in AlgViewRus, so Rus is the default.
TEST(ArchiveTool, AddAlarmMessagesComeBackThroughTheProvider) {
    Station s;
    s.run({"add-alarm",
           "--msgnr",
           "101",
           "--state",
           "1",
           "--utc",
           "2011-07-15 04:10:00",
           "--ms",
           "7",
           "--field",
           "7=real:1.5",
           "--field",
           "8=int:-3",
           "--field",
           "37=text:Насос 1; @1%d@",
           "--field",
           "38=text:",
           "--field",
           "39=null",
           "--field",
           "61=text:Пришло",
           "--field",
           "64=text:--;'x'"});
    s.run({"add-alarm", "--view", "Deu", "--msgnr", "7", "--state", "16", "--utc", "2011-07-15 04:20:00",
           "--ms", "999"});
    // Position 6 is never set and must read as null, just like 39, which is set to null
    // explicitly. Position 38 holds an empty text and must read as t:, which is not the same as
    // null.
    const std::vector<int> positions = {0, 1, 2, 3, 6, 7, 8, 37, 38, 39, 61, 64};
    EXPECT_EQ(
        query(s.dir, kDsn, alarmQuery("Rus", "2011-07-15 04:00:00", "2011-07-15 05:00:00", "101"), positions),
        (Rows{{"i:101", "i:1", "d:2011-07-15 04:10:00.000Z", "i:7", "null", "r:1.5", "i:-3",
               "t:Насос 1; @1%d@", "t:", "null", "t:Пришло", "t:--;'x'"}}));
    // No message number is given here, so this also shows that the Deu view holds nothing but its
    // own message in that hour.
    EXPECT_EQ(
        query(s.dir, kDsn, alarmQuery("Deu", "2011-07-15 04:00:00", "2011-07-15 05:00:00"), {0, 1, 2, 3, 7}),
        (Rows{{"i:7", "i:16", "d:2011-07-15 04:20:00.000Z", "i:999", "null"}}));
    EXPECT_EQ(query(s.dir, kDsn, alarmQuery("Rus", "2011-07-15 04:00:00", "2011-07-15 05:00:00", "7"), {0}),
              Rows{})
        << "the Deu message is not in Rus";
}

// Sample i is stamped from + i * step and has the value i / 4. With 1000 samples 250 ms apart the
// last is i = 999: 249750 ms after 04:00:00 is 04:04:09.750, with the value 249.75.
TEST(ArchiveTool, GenerateTagLogWritesValueIOverFourEveryStep) {
    Station s;
    s.run({"generate-tag-log", "Gen", "--from", "2011-07-15 04:00:00.000", "--count", "1000", "--step-ms",
           "250"});
    // A step of 0 is allowed and puts all three samples on one time stamp. The options also come
    // in another order than above, which must make no difference.
    s.run(
        {"generate-tag-log", "Same", "--step-ms", "0", "--count", "3", "--from", "2011-07-15 04:00:00.000"});
    // A count of 0 is a valid request that writes no samples, not an error.
    s.run(
        {"generate-tag-log", "None", "--from", "2011-07-15 04:00:00.000", "--count", "0", "--step-ms", "1"});

    auto connection = connectArchive(s.dir, kDsn);
    auto set = connection->execute("TAG:R,'Gen',2011-07-15 04:00:00.000,2011-07-15 05:00:00.000");
    EXPECT_EQ(set->recordCount(), 1000);
    const Rows rows = readRows(*set, {1, 2});
    // Fatal, because front(), rows[1] and back() below need rows to be there.
    ASSERT_EQ(rows.size(), 1000u);
    EXPECT_EQ(rows.front(), (std::vector<std::string>{"d:2011-07-15 04:00:00.000Z", "r:0"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"d:2011-07-15 04:00:00.250Z", "r:0.25"}));
    EXPECT_EQ(rows.back(), (std::vector<std::string>{"d:2011-07-15 04:04:09.750Z", "r:249.75"}));
    // Start and end are the same instant, so samples are found only if a tag query includes both
    // of its bounds, unlike the strict comparisons in alarmQuery. Values at one time stamp keep
    // the order in which they were generated.
    EXPECT_EQ(query(s.dir, kDsn, "TAG:R,'Same',2011-07-15 04:00:00.000,2011-07-15 04:00:00.000", {2}),
              (Rows{{"r:0"}, {"r:0.25"}, {"r:0.5"}}));
    EXPECT_EQ(query(s.dir, kDsn, "TAG:R,'None',2011-07-15 00:00:00.000,2011-07-16 00:00:00.000", {2}),
              Rows{});
}

// Runs one failing command per table row against the same station. Exit code 1 stands for a
// well-formed command whose station does not exist, 2 for a command line that is itself wrong.
// Rows that succeeded would leave an archive behind and fail the check after the loop.
TEST(ArchiveTool, BadArchiveCommandsFailWithAOneLineMessageAndWriteNothing) {
    Station s;
    const std::string missing = s.tmp / "missing";
    struct Row {
        std::vector<std::string> args;  // DIR is s.dir unless the row names another
        int exitCode;
        const char* message;
    };
    // The required add-alarm options without --ms, which withAlarm supplies, so that a row built
    // on them differs from a valid command just in the part under test.
    const std::vector<std::string> alarm = {"--msgnr", "1", "--state", "1", "--utc", "2011-07-15 04:00:00"};
    const auto withAlarm = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"add-alarm", s.dir};
        args.insert(args.end(), alarm.begin(), alarm.end());
        // An option given twice is an error of its own, so the default --ms 0 is added only when
        // the row brings no --ms; otherwise the row with --ms 1000 would fail for the wrong
        // reason.
        if (std::find(more.begin(), more.end(), "--ms") == more.end())
            args.insert(args.end(), {"--ms", "0"});
        // The row's own arguments go last. The row that ends in a bare --field depends on this,
        // since anything after it would be taken as its value.
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // The accepted forms are narrow. log-tag and generate-tag-log want a time with milliseconds,
    // while add-alarm refuses them because it has --ms. The word null works for log-tag but NULL
    // does not. Field positions 0 to 3 belong to the required options, 64 is accepted in the test
    // above, and 65 is refused. In the last row count times step exceeds 64 bits and has to be
    // reported, not wrapped around.
    const std::vector<Row> rows = {
        {{"log-tag", missing, "T", "2011-07-15 04:00:00.000", "1"}, 1, "station does not exist"},
        {{"log-tag", s.dir, "T", "2011-07-15 04:00:00", "1"}, 2, "bad time '2011-07-15 04:00:00'"},
        {{"log-tag", s.dir, "T", "2011-02-30 04:00:00.000", "1"}, 2, "bad time"},
        {{"log-tag", s.dir, "T", "2011-07-15 04:00:00.000", "abc"}, 2, "bad value 'abc'"},
        {{"log-tag", s.dir, "T", "2011-07-15 04:00:00.000", "nan"}, 2, "bad value 'nan'"},
        {{"log-tag", s.dir, "T", "2011-07-15 04:00:00.000", "NULL"}, 2, "bad value 'NULL'"},
        {{"log-tag", s.dir, "T", "2011-07-15 04:00:00.000"}, 2, "missing arguments"},
        {{"log-tag", s.dir, "", "2011-07-15 04:00:00.000", "1"}, 2, "a tag needs a name"},
        {{"log-tag", s.dir, "O'Brien", "2011-07-15 04:00:00.000", "1"}, 2, "cannot hold an apostrophe"},
        {{"add-alarm", missing, "--msgnr", "1", "--state", "1", "--utc", "2011-07-15 04:00:00", "--ms", "0"},
         1,
         "station does not exist"},
        {{"add-alarm", s.dir, "--state", "1", "--utc", "2011-07-15 04:00:00", "--ms", "0"},
         2,
         "missing --msgnr"},
        {{"add-alarm", s.dir, "--msgnr", "1", "--utc", "2011-07-15 04:00:00", "--ms", "0"},
         2,
         "missing --state"},
        {{"add-alarm", s.dir, "--msgnr", "1", "--state", "1", "--ms", "0"}, 2, "missing --utc"},
        {{"add-alarm", s.dir, "--msgnr", "1", "--state", "1", "--utc", "2011-07-15 04:00:00"},
         2,
         "missing --ms"},
        {withAlarm({"--ms", "1000"}), 2, "bad milliseconds '1000'"},
        {withAlarm({"--ms", "-1"}), 2, "bad milliseconds"},
        {withAlarm({"--msgnr", "2"}), 2, "option --msgnr given twice"},
        {{"add-alarm", s.dir, "--msgnr", "-1", "--state", "1", "--utc", "2011-07-15 04:00:00", "--ms", "0"},
         2,
         "bad message number '-1'"},
        {{"add-alarm", s.dir, "--msgnr", "1", "--state", "x", "--utc", "2011-07-15 04:00:00", "--ms", "0"},
         2,
         "bad state 'x'"},
        {{"add-alarm", s.dir, "--msgnr", "1", "--state", "1", "--utc", "2011-07-15 04:00:00.000", "--ms",
          "0"},
         2,
         "bad time '2011-07-15 04:00:00.000'"},
        {withAlarm({"--view", "Рус"}), 2, "bad view"},
        {withAlarm({"--view", ""}), 2, "bad view ''"},
        {withAlarm({"--view", "Rus x"}), 2, "bad view"},
        {withAlarm({"--field", "3=int:1"}), 2, "position 3 is set by --msgnr, --state, --utc and --ms"},
        {withAlarm({"--field", "0=null"}), 2, "position 0 is set by"},
        {withAlarm({"--field", "65=null"}), 2, "bad position '65'"},
        {withAlarm({"--field", "-1=null"}), 2, "bad position '-1'"},
        {withAlarm({"--field", "x=null"}), 2, "bad position 'x'"},
        {withAlarm({"--field", "10"}), 2, "bad field '10' (expected POS=VALUE)"},
        {withAlarm({"--field", "10=5"}), 2, "bad field value '5'"},
        {withAlarm({"--field", "10=bool:1"}), 2, "bad field value 'bool:1'"},
        {withAlarm({"--field", "10=int:1.5"}), 2, "bad integer '1.5'"},
        {withAlarm({"--field", "10=real:abc"}), 2, "bad real 'abc'"},
        {withAlarm({"--field", "10=real:inf"}), 2, "bad real 'inf'"},
        {withAlarm({"--field", "10=null", "--field", "10=int:1"}), 2, "position 10 given twice"},
        {withAlarm({"--field"}), 2, "option --field needs a value"},
        {withAlarm({"extra"}), 2, "too many arguments"},
        {{"generate-tag-log", s.dir, "G", "--count", "1", "--step-ms", "1"}, 2, "missing --from"},
        {{"generate-tag-log", s.dir, "G", "--from", "2011-07-15 04:00:00.000", "--step-ms", "1"},
         2,
         "missing --count"},
        {{"generate-tag-log", s.dir, "G", "--from", "2011-07-15 04:00:00.000", "--count", "1"},
         2,
         "missing --step-ms"},
        {{"generate-tag-log", s.dir, "G", "--from", "2011-07-15 04:00:00.000", "--count", "-1", "--step-ms",
          "1"},
         2,
         "bad count '-1'"},
        {{"generate-tag-log", s.dir, "G", "--from", "2011-07-15 04:00:00.000", "--count", "1", "--step-ms",
          "1s"},
         2,
         "bad step '1s'"},
        {{"generate-tag-log", s.dir, "G", "--from", "2011-07-15", "--count", "1", "--step-ms", "1"},
         2,
         "bad time"},
        {{"generate-tag-log", s.dir, "G", "--from", "9999-12-31 23:59:59.999", "--count",
          "9223372036854775807", "--step-ms", "9223372036854775807"},
         2,
         "the time stamps run out of range"},
    };
    for (const auto& row : rows) {
        const auto r = runTool(row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << joined(row.args);
        // rfind with start position 0 can match only at the beginning, so this means "starts
        // with".
        EXPECT_EQ(r.err.rfind("station: ", 0), 0u) << joined(row.args) << "-> " << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << joined(row.args) << "-> " << r.err;
        // Exactly one newline: the message must neither spread over several lines nor lack its
        // line end.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << joined(row.args) << "-> " << r.err;
    }
    // Checked once after the loop, which covers all rows. It also relies on init not creating the
    // archive.
    EXPECT_FALSE(std::filesystem::exists(utf8Path(s.archivePath())))
        << "no failing command may create the archive";
    EXPECT_FALSE(std::filesystem::exists(utf8Path(missing)));
}

// "YYYY-MM-DD HH:MM:SS" of now + offsetSeconds, UTC.
std::string utcFromNow(qint64 offsetSeconds, const char* format = "yyyy-MM-dd HH:mm:ss") {
    // A negative offset lies in the past. The default format suits alarm queries; tag queries need
    // milliseconds, so their callers pass a format with .zzz.
    return QDateTime::currentDateTimeUtc().addSecs(offsetSeconds).toString(format).toStdString();
}

// Runs demo twice on one folder and then checks the history through provider queries. All windows
// are relative to the current time because the demo archives the hours before it was run.
TEST(ArchiveTool, DemoArchivesTheRecentHoursOfItsTagsAndAlarms) {
    TempDir tmp;
    const std::string dir = tmp / "demo";
    ASSERT_EQ(runTool({"demo", dir}).exitCode, 0);
    // The second run meets an existing station and archive and must still succeed.
    const auto again = runTool({"demo", dir});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const std::string dsn = "CC_Demo_26_12_17_09_00_00";
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/" + dsn + "R.db"));

    const std::string lastHour = utcFromNow(-3600, "yyyy-MM-dd HH:mm:ss.zzz");
    // One second ahead, so that a sample stamped in the current second is not cut off by the end
    // of the window.
    const std::string now = utcFromNow(1, "yyyy-MM-dd HH:mm:ss.zzz");
    for (const char* tag :
         {"Tank1_Level", "Pump1_Fault", "Tank_Level_Alarm", "Motor2_Overheat", "Насос3_Авария"}) {
        const Rows rows = query(dir, dsn, "TAG:R,'" + std::string(tag) + "'," + lastHour + "," + now, {1});
        // Fifty samples in 3600 seconds means one at least every 72 seconds on average.
        EXPECT_GE(rows.size(), 50u) << tag << " in the last hour";
        const Rows all =
            query(dir, dsn, "TAG:R,'" + std::string(tag) + "',1970-01-01 00:00:00.000," + now, {1});
        // The set drops repeated time stamps, so equal sizes mean that no tag has two samples at
        // the same time, as could happen if the first run's samples stayed beside the second's.
        const std::set<std::vector<std::string>> distinct(all.begin(), all.end());
        EXPECT_EQ(distinct.size(), all.size()) << tag << ": a second demo replaces the archive";
    }

    // Columns of a result row follow this list, not the position numbers: row[2] is position 7,
    // row[3] is 37, row[4] is 38, and from index 5 on come 49 and the rest. Changing the list
    // means changing the indexes below.
    const std::vector<int> positions = {0, 1, 7, 37, 38, 49, 50, 51, 52, 53, 54, 61, 62, 63, 64};
    bool placeholderWithValue = false;
    std::set<std::string> states;
    for (const char* msgNr : {"101", "102", "103", "104"}) {
        const Rows rows =
            query(dir, dsn, alarmQuery("Rus", utcFromNow(-7 * 3600), utcFromNow(60), msgNr), positions);
        EXPECT_GE(rows.size(), 6u) << msgNr;
        for (const auto& row : rows) {
            EXPECT_EQ(row[0], std::string("i:") + msgNr);
            states.insert(row[1]);
            for (std::size_t i = 5; i < row.size(); ++i)
                EXPECT_NE(row[i], "null") << msgNr << " field " << positions[i];
            EXPECT_EQ(row[3].rfind("t:", 0), 0u) << msgNr << " has a first text block";
            // Stays true once set, so a single message with the placeholder in position 38 and a
            // value in position 7 is enough among all four message numbers.
            placeholderWithValue =
                placeholderWithValue || (row[4].find("@1%d@") != std::string::npos && row[2] != "null");
        }
    }
    EXPECT_TRUE(placeholderWithValue) << "some text uses @1%d@ with PValue1 set";
    // The states are gathered over all four messages, so no single message has to show all three.
    // They are compared in the typed form that the query returns.
    EXPECT_TRUE(states.count("i:1") && states.count("i:2") && states.count("i:3"))
        << "came, went, acknowledged";
}

// Follows one alarm tag through set-tag and watches the archive for the messages that the change
// adds.
TEST(ArchiveTool, SettingADemoTagRaisesItsAlarmNow) {
    TempDir tmp;
    const std::string dir = tmp / "demo";
    ASSERT_EQ(runTool({"demo", dir}).exitCode, 0);
    const std::string dsn = "CC_Demo_26_12_17_09_00_00";
    // The window is computed anew at each call and moves with the clock, two seconds to either
    // side. Bounds frozen at the start of the test could end before the later messages.
    const auto recent = [&](const char* msgNr) {
        return query(dir, dsn, alarmQuery("Rus", utcFromNow(-2), utcFromNow(2), msgNr), {0, 1});
    };
    // The generated history must have no such message this close to now, or the counts below would
    // include it.
    ASSERT_EQ(recent("101").size(), 0u);
    ASSERT_EQ(runTool({"set-tag", dir, "Pump1_Fault", "1"}).exitCode, 0);
    EXPECT_EQ(recent("101"), (Rows{{"i:101", "i:1"}})) << "the alarm comes";
    ASSERT_EQ(runTool({"set-tag", dir, "Pump1_Fault", "0"}).exitCode, 0);
    // The window must still reach back to the first message, so both commands have to finish
    // within it.
    EXPECT_EQ(recent("101").size(), 2u) << "and goes";
    ASSERT_EQ(runTool({"set-tag", dir, "Tank1_Level", "5"}).exitCode, 0);
    EXPECT_EQ(recent("102").size(), 0u) << "a tag without an alarm raises none";
}

}  // namespace
