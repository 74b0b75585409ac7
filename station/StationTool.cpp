// The `station` tool: sets up and drives a station stand-in directory from the command line, while
// a program may hold the tag library connected to it. Names and values are UTF-8.
//
// To add a command, write a handler `int run(const Args&)` and add a row to kCommands; argument
// counts, options and the usage text come from that row.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "station/ArchiveQuery.h"
#include "station/ArchiveStore.h"
#include "station/StationPlaces.h"
#include "station/StationStore.h"

namespace {

using namespace bl::station;

constexpr int kExitFailure = 1;  // the station refused or lacks what was asked
constexpr int kExitUsage = 2;    // the command line is wrong

// Besides naming the demo's data source, this marks a station as the demo: raiseDemoAlarm acts
// only where the stored name equals it.
constexpr const char* kDemoDsn = "CC_Demo_26_12_17_09_00_00";
// The tags runDemo sets to 0. They are the same names as in kDemoAlarms, which decides the alarms,
// so a change in one list belongs in the other too.
constexpr const char* kDemoTags[] = {"Pump1_Fault", "Tank_Level_Alarm", "Motor2_Overheat", "Насос3_Авария"};

// Thrown for mistakes in the command line. It is a runtime_error, so main has to catch it before
// the general handler to exit with kExitUsage and not kExitFailure.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What parseArgs makes of the command line and a handler reads. By then the argument count and
// option names are checked against the command's row, so handlers index positional directly.
struct Args {
    std::vector<std::string> positional;  // after the command word; [0] is DIR
    // "--name" -> its values in command-line order ("" for a flag); more than one only for a
    // repeatable option.
    std::map<std::string, std::vector<std::string>> options;

    const std::string& dir() const { return positional.at(0); }
    bool has(const std::string& option) const { return options.count(option) != 0; }
    std::string option(const std::string& name, const std::string& fallback) const {
        const auto it = options.find(name);
        // front() is valid because parseArgs stores a value, "" for a flag, for each option it
        // lets through.
        return it == options.end() ? fallback : it->second.front();
    }
    // The value of an option the command cannot do without.
    std::string required(const std::string& name) const {
        const auto it = options.find(name);
        if (it == options.end())
            throw UsageError("missing " + name);
        return it->second.front();
    }
    std::vector<std::string> all(const std::string& name) const {
        const auto it = options.find(name);
        return it == options.end() ? std::vector<std::string>{} : it->second;
    }
};

struct Option {
    std::string_view name;  // with the leading "--"
    bool takesValue;
    bool repeatable = false;
};

// One row of the command table; parseArgs enforces the counts and options, printUsage prints the
// texts. minArgs has to be at least 1, as handlers take DIR from the first argument, and must
// cover each further one the handler indexes.
struct Command {
    std::string_view name;
    std::string_view synopsis;  // the arguments after the command word, for the usage text
    std::string_view summary;
    std::size_t minArgs;
    std::size_t maxArgs;
    std::vector<Option> options;
    int (*run)(const Args&);
};

// --- handlers

std::int32_t parseCode(const std::string& text) {
    std::int32_t code = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    // The second test refuses leftovers such as "12abc"; a number beyond 32 bits sets the error
    // code.
    if (ec != std::errc() || ptr != text.data() + text.size())
        throw UsageError("bad code '" + text + "' (expected a 32-bit integer)");
    return code;
}

int runInit(const Args& a) {
    StationStore::init(a.dir(), a.option("--dsn", kDefaultDsn));
    return 0;
}

// Declared ahead because runSetTag needs it, while its definition stands below with the table of
// demo alarms.
void raiseDemoAlarm(StationStore& store, const std::string& dir, const std::string& tag,
                    const TagValue& value);

int runSetTag(const Args& a) {
    const std::string& name = a.positional[1];
    const std::string& text = a.positional[2];
    if (name.empty())
        throw UsageError("a tag needs a name");
    // The value is worked out before the station is opened, so a bad one is reported as a usage
    // error and nothing is written.
    TagValue value;
    if (a.has("--text")) {
        value = text;
    } else {
        const auto number = parseNumber(text);
        if (!number)
            throw UsageError("bad value '" + text +
                             "' (expected an integer or a real number; --text stores text)");
        // Keeps the type the number was read as: "5" is stored as an integer, "5.0" as a real.
        value = std::visit([](auto n) { return TagValue(n); }, *number);
    }
    StationStore store = StationStore::open(a.dir());
    store.setTag(name, value);
    raiseDemoAlarm(store, a.dir(), name, value);
    return 0;
}

int runGetTag(const Args& a) {
    const std::string& name = a.positional[1];
    // The store is a temporary that closes at the end of this line; the value is a copy and
    // outlives it.
    const auto value = StationStore::open(a.dir()).getTag(name);
    // An unknown tag is a failure of the station, exit code 1, not of the command line.
    if (!value)
        throw std::runtime_error("no tag '" + name + "' in station " + a.dir());
    std::cout << textOf(*value) << '\n';
    return 0;
}

int runStatus(const Args& a) {
    const std::string& word = a.positional[1];
    if (word != "running" && word != "shutdown")
        throw UsageError("bad status '" + word + "' (expected running or shutdown)");
    StationStore::open(a.dir()).setStatus(word == "shutdown" ? ProjectState::Shutdown
                                                             : ProjectState::Running);
    return 0;
}

int runFailConnect(const Args& a) {
    const std::int32_t code = parseCode(a.positional[1]);
    StationStore::open(a.dir()).setFailConnect(code);
    return 0;
}

int runClients(const Args& a) {
    std::cout << StationStore::open(a.dir()).clients() << '\n';
    return 0;
}

// --- archives

std::int64_t parseWhole(const std::string& text, const std::string& what, std::int64_t min,
                        std::int64_t max) {
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both bounds are allowed values. Unlike parseNumber this takes no blanks and no leading plus,
    // and a number too large for int64 sets the error code.
    if (ec != std::errc() || ptr != text.data() + text.size() || value < min || value > max)
        throw UsageError("bad " + what + " '" + text + "' (expected a whole number from " +
                         std::to_string(min) + " to " + std::to_string(max) + ")");
    return value;
}

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

std::int64_t parseUtcMs(const std::string& text) {
    const auto ms = parseUtcMillis(text);
    if (!ms)
        throw UsageError("bad time '" + text + "' (expected YYYY-MM-DD HH:MM:SS.mmm, UTC)");
    return *ms;
}

// An archived tag's name: queries quote it in apostrophes, so it cannot hold one.
void checkArchiveTagName(const std::string& name) {
    if (name.empty())
        throw UsageError("a tag needs a name");
    if (name.find('\'') != std::string::npos)
        throw UsageError("an archived tag name cannot hold an apostrophe");
}

// The archive database of the station in DIR: DIR/<dsn>R.db. Fails when DIR is no station.
ArchiveWriter openArchive(const std::string& dir) {
    // Opening the station first makes a missing one fail here, before any archive path is formed
    // from its data source name.
    const std::string dsn = StationStore::open(dir).dsn();
    std::string path;
    // main takes invalid_argument for a mistake in the command line. Here the name comes from the
    // station's database, so the error is turned into a runtime_error, exit code 1, with the name
    // added.
    try {
        path = archiveDatabasePath(dir, archiveCatalog(dsn));
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string(e.what()) + " (data source name '" + dsn + "')");
    }
    return ArchiveWriter::open(path);
}

int runLogTag(const Args& a) {
    const std::string& name = a.positional[1];
    checkArchiveTagName(name);
    const std::int64_t ms = parseUtcMs(a.positional[2]);
    const std::string& text = a.positional[3];
    // Stays empty for the word "null", which archives a time stamp without a value. Any other text
    // has to be a number, and an integer is widened to a real.
    std::optional<double> value;
    if (text != "null") {
        const auto number = parseNumber(text);
        if (!number)
            throw UsageError("bad value '" + text + "' (expected a number or null)");
        value = std::visit([](auto n) { return static_cast<double>(n); }, *number);
    }
    openArchive(a.dir()).logTag(name, ms, value);
    return 0;
}

int runGenerateTagLog(const Args& a) {
    const std::string& name = a.positional[1];
    checkArchiveTagName(name);
    const std::int64_t from = parseUtcMs(a.required("--from"));
    const std::int64_t count = parseWhole(a.required("--count"), "count", 0, kInt64Max);
    const std::int64_t step = parseWhole(a.required("--step-ms"), "step", 0, kInt64Max);
    // Tested before the archive is opened, while the cause is still the command line.
    if (!tagLogFits(from, count, step))
        throw UsageError("the time stamps run out of range");
    openArchive(a.dir()).generateTagLog(name, from, count, step);
    return 0;
}

// VALUE of --field POS=VALUE: null, int:N, real:X or text:ANY.
ArchiveValue parseFieldValue(const std::string& text) {
    // Gives what follows the prefix, or nullopt when the text starts otherwise. An empty rest
    // still counts as a match: "text:" is an empty text, while "int:" goes on to parseWhole and is
    // refused.
    const auto after = [&](std::string_view prefix) -> std::optional<std::string> {
        if (text.compare(0, prefix.size(), prefix) != 0)
            return std::nullopt;
        return text.substr(prefix.size());
    };
    if (text == "null")
        return std::monostate{};
    if (const auto v = after("int:"))
        return parseWhole(*v, "integer", kInt64Min, kInt64Max);
    if (const auto v = after("real:")) {
        const auto number = parseNumber(*v);
        // parseNumber allows blanks around a number; a field does not, so "real: 2.5" is refused.
        if (!number || v->find_first_of(" \t\r\n") != std::string::npos)
            throw UsageError("bad real '" + *v + "'");
        // Makes the field a real even when the digits read as an integer: "real:5" gives 5.0.
        return std::visit([](auto n) { return static_cast<double>(n); }, *number);
    }
    if (const auto v = after("text:"))
        return *v;
    throw UsageError("bad field value '" + text + "' (expected null, int:N, real:X or text:...)");
}

int runAddAlarm(const Args& a) {
    AlarmMessage message;
    message.view = a.option("--view", kDefaultAlarmView);
    // The suffix becomes part of a view's name, so only ASCII letters and digits pass and an empty
    // one is refused.
    if (message.view.empty() ||
        message.view.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
        throw UsageError("bad view '" + message.view + "' (expected Latin letters and digits)");
    message.msgNr = parseWhole(a.required("--msgnr"), "message number", 0, kInt64Max);
    message.state = parseWhole(a.required("--state"), "state", kInt64Min, kInt64Max);
    const std::string utc = a.required("--utc");
    const auto seconds = parseUtcSeconds(utc);
    if (!seconds)
        throw UsageError("bad time '" + utc + "' (expected YYYY-MM-DD HH:MM:SS, UTC)");
    message.utcSeconds = *seconds;
    message.ms = parseWhole(a.required("--ms"), "milliseconds", 0, 999);

    // Marks the positions already given, so that a repeated one is an error and does not silently
    // replace the first.
    std::vector<bool> given(kAlarmColumnCount, false);
    for (const std::string& field : a.all("--field")) {
        // Splits at the first '=', so the value may hold more of them: "37=text:a=b" puts "a=b" in
        // position 37.
        const auto eq = field.find('=');
        if (eq == std::string::npos)
            throw UsageError("bad field '" + field + "' (expected POS=VALUE)");
        const std::string posText = field.substr(0, eq);
        // The range keeps pos a valid index for the two arrays below.
        const std::int64_t pos = parseWhole(posText, "position", 0, kAlarmColumnCount - 1);
        // The columns below the first free one are filled from the command's own options, so a
        // --field there would contradict them.
        if (pos < kFirstFreeAlarmColumn)
            throw UsageError("position " + posText + " is set by --msgnr, --state, --utc and --ms");
        if (given[static_cast<std::size_t>(pos)])
            throw UsageError("position " + posText + " given twice");
        given[static_cast<std::size_t>(pos)] = true;
        message.fields[static_cast<std::size_t>(pos)] = parseFieldValue(field.substr(eq + 1));
    }
    openArchive(a.dir()).addAlarm(message);
    return 0;
}

// --- demo

// Demo archives over the hours before now: a level every 10 seconds, the four alarm tags every
// minute, and their alarm messages (101 to 104) in view Rus, each alarm coming, acknowledged and
// going in cycles of about an hour.
// The demo station's alarms: each demo tag has a message number; its messages come, are
// acknowledged and go over the demo's hours.
struct DemoAlarm {
    const char* tag;
    std::int64_t msgNr;
    // Minutes from one coming of the alarm to the next.
    std::int64_t periodMin;
    // Minutes from the start of the demo's hours to the first coming; the offsets differ, so the
    // alarms do not all come at once.
    std::int64_t offsetMin;
    std::vector<std::pair<int, const char*>> texts;   // position, text
    std::vector<std::pair<int, const char*>> ptexts;  // position, text
    // The value of field 7 in cycle 0; demoMessage adds 0.25 for each further cycle.
    double pvalue1;
    // Goes to field 8; where it is empty, demoMessage leaves that field alone.
    std::optional<std::int64_t> pvalue2;
};
// The message numbers are also used in sums: fillDemoArchives takes msgNr - 100, here 1 to 4, as a
// factor for the delays. A new row numbered below 100 could be acknowledged before it comes.
const DemoAlarm kDemoAlarms[] = {
    {"Pump1_Fault",
     101,
     47,
     5,
     {{37, "Насос 1"}, {38, "Авария привода: ток @1%d@ А"}, {39, "Цех №2"}},
     {},
     12.5,
     std::nullopt},
    {"Tank_Level_Alarm",
     102,
     58,
     17,
     {{37, "Резервуар 1"}, {38, "Уровень выше нормы: @1%d@ %"}, {39, "датчик @1%s@"}},
     {{17, "LSH-101"}},
     87.25,
     std::nullopt},
    {"Motor2_Overheat",
     103,
     71,
     29,
     {{37, "Двигатель 2"}, {38, "Перегрев обмотки: @1%d@ °C, предел @2%d@ °C"}},
     {},
     96.4,
     90},
    {"Насос3_Авария",
     104,
     83,
     41,
     {{37, "Насос 3"}, {38, "Авария: нет давления на входе"}, {39, ""}, {40, "Смена @1%s@"}},
     {{17, "Б"}},
     0.0,
     std::nullopt},
};

// Builds one message of an alarm: the table's row gives the texts and values, the caller the time,
// the state and the cycle. Messages of the same cycle therefore differ only in time and state.
AlarmMessage demoMessage(const DemoAlarm& alarm, std::int64_t atMs, std::int64_t state, int cycle) {
    AlarmMessage m;
    m.msgNr = alarm.msgNr;
    m.state = state;
    // Splits the time into whole seconds and the rest: 1500 ms gives second 1 and 500 ms.
    m.utcSeconds = atMs / 1000;
    m.ms = atMs % 1000;
    auto& f = m.fields;
    // Makes the cycles tell apart: Pump1_Fault carries 12.5 at first and 12.5 + 0.25 * 2 = 13.0 in
    // cycle 2.
    f[7] = alarm.pvalue1 + 0.25 * cycle;
    if (alarm.pvalue2)
        f[8] = *alarm.pvalue2;
    for (const auto& [pos, text] : alarm.ptexts) f[static_cast<std::size_t>(pos)] = std::string(text);
    for (const auto& [pos, text] : alarm.texts) f[static_cast<std::size_t>(pos)] = std::string(text);
    // From here on the values are the same for all alarms. They are written after the table's
    // texts, so a text placed at one of these positions would be lost.
    f[27] = std::string("WINCC-SRV1");
    f[28] = std::string("Alarm Logging");
    f[33] = std::string("Авария");
    f[34] = std::string("Ошибка");
    f[35] = std::int64_t{1};
    f[36] = std::int64_t{1};
    // Colours as the view holds them: 0xBBGGRR.
    f[49] = std::int64_t{255};       // red
    f[50] = std::int64_t{16777215};  // white
    f[51] = std::int64_t{65280};     // green
    f[52] = std::int64_t{0};         // black
    f[53] = std::int64_t{65535};     // yellow
    f[54] = std::int64_t{0};         // black
    f[55] = std::int64_t{0};
    f[61] = std::string("Пришло");
    f[62] = std::string("Ушло");
    f[63] = std::string("Ушло, квитировано");
    f[64] = std::string("Квитировано");
    return m;
}

// Fills the archive up to the present moment, first the level, then for each alarm its messages
// and the tag that follows them. Apart from the clock nothing varies between runs: the irregular
// milliseconds and the changing states are computed from counters and message numbers.
void fillDemoArchives(ArchiveWriter& archive) {
    using namespace std::chrono;
    constexpr std::int64_t kHours = 6;
    const std::int64_t nowMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Cuts the present to a whole minute and goes back 360 of them. With now at 36'030'500 ms that
    // is minute 600, less 360 is 240, so the start is 14'400'000.
    const std::int64_t startMs = (nowMs / 60'000 - kHours * 60) * 60'000;

    for (std::int64_t t = startMs, i = 0; t <= nowMs; t += 10'000, ++i) {
        // Shifts each stamp by 0 to 999 ms, so that they look measured: sample 1 by 37 ms, sample
        // 28 by 1036 % 1000 = 36. With 10 seconds between samples the order is kept.
        const std::int64_t stamp = t + (i * 37) % 1000;
        // The shift can carry the last sample past the present.
        if (stamp > nowMs)
            break;
        // 360 samples of 10 seconds make an hour; the last of each hour, i = 359, 719 and so on,
        // is archived without a value.
        if (i % 360 == 359) {
            archive.logTag("Tank1_Level", stamp, std::nullopt);  // the sensor's hourly self-test
            continue;
        }
        // A sine wave with a period of one hour (3'600'000 ms) between 35 and 75: after 15 minutes
        // the angle is a quarter turn and the level 55 + 20 = 75.
        const double level =
            55.0 + 20.0 * std::sin(static_cast<double>(t - startMs) / 3'600'000.0 * 6.283185307);
        // Rounds to two decimals.
        archive.logTag("Tank1_Level", stamp, std::round(level * 100.0) / 100.0);
    }

    for (const DemoAlarm& alarm : kDemoAlarms) {
        // Intervals [come, go) in which the alarm stands, oldest first.
        std::vector<std::pair<std::int64_t, std::int64_t>> active;
        int cycle = 0;
        // The first Pump1_Fault comes 5 minutes and (101 * 131) % 1000 = 231 ms after the start,
        // at 300'231 ms, and then every 47 minutes. A cycle that would come after the present is
        // not begun.
        for (std::int64_t come = startMs + alarm.offsetMin * 60'000 + (alarm.msgNr * 131) % 1000;
             come <= nowMs; come += alarm.periodMin * 60'000, ++cycle) {
            // The delays grow with the message number: 101 is acknowledged after 90'000 + 15'000 +
            // 211 = 105'211 ms, 104 after 150'211 ms.
            const std::int64_t ack = come + 90'000 + (alarm.msgNr - 100) * 15'000 + 211;
            // For 101 this is 360'000 + 40'000 + 347 = 400'347 ms after coming, for 104 520'347
            // ms. That is later than the acknowledgement and well before the next coming.
            const std::int64_t go = come + std::int64_t{6} * 60'000 + (alarm.msgNr - 100) * 40'000 + 347;
            // The interval is kept even when it ends in the future, so the tag stays at 1 up to
            // the present while the message for going is not written yet.
            active.emplace_back(come, go);
            archive.addAlarm(demoMessage(alarm, come, 1, cycle));
            // Mixes the states: cycles 2, 5, 8 and so on are acknowledged with state 16, the
            // others with 3.
            if (ack <= nowMs)
                archive.addAlarm(demoMessage(alarm, ack, cycle % 3 == 2 ? 16 : 3, cycle));
            // Likewise cycles 3, 7 and so on go with state 4, the others with 2.
            if (go <= nowMs)
                archive.addAlarm(demoMessage(alarm, go, cycle % 4 == 3 ? 4 : 2, cycle));
        }
        // Samples the intervals on whole minutes, so the tag follows the messages with up to a
        // minute's delay. The first Pump1_Fault stands from 300'231 to 700'578 ms, and its tag is
        // 1 from minute 6 to minute 11.
        for (std::int64_t t = startMs; t <= nowMs; t += 60'000) {
            bool on = false;
            for (const auto& [come, go] : active) on = on || (come <= t && t < go);
            archive.logTag(alarm.tag, t, on ? 1.0 : 0.0);
        }
    }
}

// On the demo station a demo tag set through the tool raises its alarm, as the station's own alarm
// logging would: a message that comes (value not 0) or goes (0), stamped now. This lets the demo
// show an alarm report for a tag change.
void raiseDemoAlarm(StationStore& store, const std::string& dir, const std::string& tag,
                    const TagValue& value) {
    // On any other station setting a tag writes no message and does not open the archive.
    if (store.dsn() != kDemoDsn)
        return;
    for (const DemoAlarm& alarm : kDemoAlarms) {
        if (tag != alarm.tag)
            continue;
        using namespace std::chrono;
        const std::int64_t nowMs =
            duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        // The value is judged as an integer, so 0.4 rounds to 0 and counts as going, and so does a
        // text that is no number. Cycle 0 gives the table's own value for field 7.
        openArchive(dir).addAlarm(demoMessage(alarm, nowMs, integerOf(value) != 0 ? 1 : 2, 0));
    }
}

int runDemo(const Args& a) {
    // Comes first, as openArchive below reads the data source name that this stores to find the
    // archive.
    StationStore store = StationStore::init(a.dir(), kDemoDsn);
    for (const char* name : kDemoTags) store.setTag(name, std::int64_t{0});
    ArchiveWriter archive = openArchive(a.dir());
    archive.begin();
    // Emptying stands between begin() and commit() together with the filling, so a repeated demo
    // replaces the old archive contents in one go.
    archive.clear();
    fillDemoArchives(archive);
    archive.commit();
    return 0;
}

// The rows follow the field order of Command: name, synopsis, summary, least and most arguments,
// options, handler. The counts cover DIR but not the options or their values, and the usage text
// lists the commands in this order.
const std::vector<Command> kCommands = {
    {"init",
     "DIR [--dsn NAME]",
     "create the station DIR (re-init keeps tags, resets status, dsn and fail-connect); dsn CC_Station by "
     "default",
     1,
     1,
     {{"--dsn", true}},
     runInit},
    {"set-tag",
     "DIR NAME VALUE [--text]",
     "set a tag to an integer or real VALUE (--text: store VALUE as text)",
     3,
     3,
     {{"--text", false}},
     runSetTag},
    {"get-tag", "DIR NAME", "print a tag's value; fails for an unknown tag", 2, 2, {}, runGetTag},
    {"status",
     "DIR running|shutdown",
     "set the project status that ProjectStatus reports",
     2,
     2,
     {},
     runStatus},
    {"fail-connect", "DIR CODE", "make WinCC_Connect return CODE (0 clears)", 2, 2, {}, runFailConnect},
    {"clients", "DIR", "print how many programs are connected to the station now", 1, 1, {}, runClients},
    {"log-tag",
     "DIR NAME UTC VALUE",
     "archive a VALUE (a number or null) of tag NAME at UTC (YYYY-MM-DD HH:MM:SS.mmm) in the archive "
     "DIR/<dsn>R.db",
     4,
     4,
     {},
     runLogTag},
    {"add-alarm",
     "DIR [--view SUFFIX] --msgnr N --state S --utc \"YYYY-MM-DD HH:MM:SS\" --ms M [--field POS=VALUE]...",
     "add an alarm message to view AlgView<SUFFIX> (Rus by default) of the archive; POS 4 to 64, "
     "VALUE null, int:N, real:X or text:...; positions not given are null",
     1,
     1,
     {{"--view", true},
      {"--msgnr", true},
      {"--state", true},
      {"--utc", true},
      {"--ms", true},
      {"--field", true, true}},
     runAddAlarm},
    {"generate-tag-log",
     "DIR NAME --from UTC --count N --step-ms M",
     "archive N values of tag NAME: value i (from 0) is i/4 at UTC + i*M milliseconds",
     2,
     2,
     {{"--from", true}, {"--count", true}, {"--step-ms", true}},
     runGenerateTagLog},
    {"demo",
     "DIR",
     "init DIR with dsn CC_Demo_26_12_17_09_00_00 and four tags at 0; its archive gets the last 6 hours of "
     "Tank1_Level and the four tags, and alarm messages 101 to 104 in view Rus",
     1,
     1,
     {},
     runDemo},
};

// --- command line

void printUsage(std::ostream& out) {
    // The stream is the caller's choice: main sends the text to the standard output when help was
    // asked for and to the error stream when the command is missing.
    out << "usage: station COMMAND DIR [ARGUMENTS]\n"
           "Drives a station stand-in: the directory DIR, whose state lives in DIR/station.db and\n"
           "whose archives live in DIR/<dsn>R.db. Names and values are UTF-8.\n\n"
           "commands:\n";
    for (const Command& c : kCommands)
        out << "  " << c.name << ' ' << c.synopsis << "\n      " << c.summary << '\n';
}

// Only a full match counts, not a shortened name. The pointer leads into kCommands, which lasts as
// long as the program; null means there is no such command.
const Command* findCommand(std::string_view name) {
    for (const Command& c : kCommands)
        if (c.name == name)
            return &c;
    return nullptr;
}

// Sorts the words after the command into arguments and options, which may be mixed in any order.
// Option errors are thrown at the word where they occur, a wrong argument count only at the end,
// so an unknown option is reported first.
Args parseArgs(const Command& command, const std::vector<std::string>& words) {
    Args args;
    // Words 0 and 1 are the program and the command.
    for (std::size_t i = 2; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Only a longer word starting with two dashes is an option, so "-5" can be given as a
        // value, and "--" alone is an ordinary argument too.
        if (word.size() <= 2 || word.compare(0, 2, "--") != 0) {
            args.positional.push_back(word);
            continue;
        }
        const Option* option = nullptr;
        for (const Option& o : command.options)
            if (o.name == word)
                option = &o;
        if (!option)
            throw UsageError("unknown option " + word + " for " + std::string(command.name));
        std::string value;
        if (option->takesValue) {
            // Takes the next word whatever it looks like, even one starting with dashes, and moves
            // i past it so that it is not read again.
            if (++i >= words.size())
                throw UsageError("option " + word + " needs a value");
            value = words[i];
        }
        auto& values = args.options[word];
        // A flag stores "" each time, so a second --text is caught here as well.
        if (!values.empty() && !option->repeatable)
            throw UsageError("option " + word + " given twice");
        values.push_back(value);
    }
    const std::string usage =
        "usage: station " + std::string(command.name) + ' ' + std::string(command.synopsis);
    if (args.positional.size() < command.minArgs)
        throw UsageError("missing arguments; " + usage);
    if (args.positional.size() > command.maxArgs)
        throw UsageError("too many arguments; " + usage);
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words = bl::station::toolArguments(argc, argv);
    if (words.size() < 2) {
        printUsage(std::cerr);
        return kExitUsage;
    }
    const std::string& word = words[1];
    if (word == "--help" || word == "-h" || word == "help") {
        printUsage(std::cout);
        return 0;
    }
    try {
        const Command* command = findCommand(word);
        if (!command)
            throw UsageError("unknown command '" + word + "' (see station --help)");
        // parseArgs finishes before the handler starts, so an error in the arguments leaves the
        // station untouched.
        return command->run(parseArgs(*command, words));
    } catch (const UsageError& e) {
        std::cerr << "station: " << e.what() << '\n';
        return kExitUsage;
    } catch (const std::invalid_argument& e) {
        // The store throws this for names and values it will not hold, such as an empty tag name;
        // as they come from the command line, the exit code is that of a usage error.
        std::cerr << "station: " << e.what() << '\n';
        return kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << "station: " << e.what() << '\n';
        return kExitFailure;
    }
}
