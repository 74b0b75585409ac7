/*
 * Runs the `station` tool's basic commands and checks exit code, standard output and standard
 * error, then opens the same folder with StationStore to see what was really stored. Each run is a
 * process of its own, so a command finds the effect of an earlier one only through the station
 * folder. Tests that need a station therefore begin with init or demo in a scratch folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "station/StationStore.h"
#include "tests/station/TestSupport.h"

namespace {

using namespace bl::station;
using bl::station::test::runTool;
using bl::station::test::TempDir;
using bl::station::test::utf8Path;

// Exit code 2 marks a command line that is wrong in itself; 1 marks a valid one that cannot be
// carried out, because the station, the tag or the parent folder is missing.
TEST(StationTool, ErrorsAreOneLineOnStderrWithNonZeroExit) {
    TempDir tmp;
    const std::string dir = tmp / "st";
    ASSERT_EQ(runTool({"init", dir}).exitCode, 0);
    // The tag exists in dir but is asked for in missing, so that row must complain about the
    // station and not about the tag.
    ASSERT_EQ(runTool({"set-tag", dir, "Known", "1"}).exitCode, 0);
    const std::string missing = tmp / "missing";

    struct Row {
        std::vector<std::string> args;
        int exitCode;
        const char* message;  // part of the message after "station: "
    };
    const Row rows[] = {
        {{"frobnicate", dir}, 2, "unknown command 'frobnicate'"},
        {{"set-tag", dir, "X"}, 2, "missing arguments"},
        {{"set-tag"}, 2, "missing arguments"},
        {{"get-tag", dir, "A", "B"}, 2, "too many arguments"},
        {{"init", dir, "--dsn"}, 2, "--dsn needs a value"},
        {{"init", dir, "--bogus"}, 2, "unknown option --bogus"},
        {{"set-tag", dir, "X", "abc"}, 2, "bad value 'abc'"},
        {{"set-tag", dir, "X", "1,5"}, 2, "bad value '1,5'"},
        {{"set-tag", dir, "", "1"}, 2, "a tag needs a name"},
        {{"status", dir, "paused"}, 2, "bad status 'paused'"},
        {{"fail-connect", dir, "x7"}, 2, "bad code 'x7'"},
        {{"fail-connect", dir, "99999999999"}, 2, "bad code"},
        {{"get-tag", missing, "Known"}, 1, "station does not exist"},
        {{"set-tag", missing, "X", "1"}, 1, "station does not exist"},
        {{"status", missing, "shutdown"}, 1, "station does not exist"},
        {{"fail-connect", missing, "3"}, 1, "station does not exist"},
        {{"get-tag", dir, "Unknown"}, 1, "no tag 'Unknown'"},
        {{"init", tmp / "no/parent"}, 1, "cannot create station directory"},
    };
    for (const auto& row : rows) {
        std::string command;
        for (const auto& a : row.args) command += a + ' ';
        const auto r = runTool(row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << command;
        // Finding the prefix at position 0 means that the message starts with it.
        EXPECT_EQ(r.err.rfind("station: ", 0), 0u) << command << "-> " << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << command << "-> " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << command << "-> " << r.err;
        // Errors must leave standard output empty, so that a script reading a tag never takes a
        // message for a value.
        EXPECT_EQ(r.out, "") << command;
    }
    // Several rows name this folder in writing commands, so a store that created its database on
    // opening would show up here.
    EXPECT_FALSE(StationStore::exists(missing)) << "a failing command must not create a station";
}

TEST(StationTool, UsageListsEveryCommand) {
    const auto help = runTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* command : {"init", "set-tag", "get-tag", "status", "fail-connect", "demo"})
        EXPECT_NE(help.out.find(std::string("  ") + command + ' '), std::string::npos) << command;

    // Without arguments the same usage text goes to standard error with a failing exit code, while
    // --help prints it to standard output and succeeds.
    const auto bare = runTool({});
    EXPECT_NE(bare.exitCode, 0);
    EXPECT_EQ(bare.err, help.out);
}

// All rows write the same tag, so each one also replaces the previous value and, in places, its
// type. A leading minus must be read as a number and not as an option. With --text, before or
// after the value, 12 stays a text.
TEST(StationTool, SetTagStoresTypedValuesAndGetTagPrintsThem) {
    TempDir tmp;
    const std::string dir = tmp / "st";
    ASSERT_EQ(runTool({"init", dir}).exitCode, 0);
    struct Row {
        std::vector<std::string> setArgs;  // after DIR NAME
        TagValue stored;
        const char* printed;
    };
    const Row rows[] = {
        {{"5"}, std::int64_t{5}, "5\n"},
        {{"-3"}, std::int64_t{-3}, "-3\n"},
        {{"2.5"}, 2.5, "2.5\n"},
        {{"-0.125"}, -0.125, "-0.125\n"},
        {{"Насос стоит", "--text"}, std::string("Насос стоит"), "Насос стоит\n"},
        {{"--text", "12"}, std::string("12"), "12\n"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args{"set-tag", dir, "Насос3_Авария"};
        args.insert(args.end(), row.setArgs.begin(), row.setArgs.end());
        ASSERT_EQ(runTool(args).exitCode, 0) << row.printed;
        // A fresh store is opened for each row, and the comparison includes the type: the text
        // "12" would not equal the integer 12.
        EXPECT_EQ(StationStore::open(dir).getTag("Насос3_Авария"), std::optional<TagValue>(row.stored))
            << row.printed;
        const auto got = runTool({"get-tag", dir, "Насос3_Авария"});
        EXPECT_EQ(got.exitCode, 0);
        EXPECT_EQ(got.out, row.printed);
    }
}

TEST(StationTool, InitStatusAndFailConnectReachTheStore) {
    TempDir tmp;
    const std::string dir = tmp / "st";
    ASSERT_EQ(runTool({"init", dir}).exitCode, 0);
    EXPECT_EQ(StationStore::open(dir).dsn(), "CC_Station");
    // A second init on the same folder must succeed and replace the default data source name.
    ASSERT_EQ(runTool({"init", dir, "--dsn", "CC_Проект_1"}).exitCode, 0);
    EXPECT_EQ(StationStore::open(dir).dsn(), "CC_Проект_1");

    // Shutdown comes first because a new station is already running; setting running straight away
    // would prove nothing.
    ASSERT_EQ(runTool({"status", dir, "shutdown"}).exitCode, 0);
    EXPECT_EQ(StationStore::open(dir).status(), ProjectState::Shutdown);
    ASSERT_EQ(runTool({"status", dir, "running"}).exitCode, 0);
    EXPECT_EQ(StationStore::open(dir).status(), ProjectState::Running);

    // The code may be negative, so -1 must reach the store as a value and not be refused as an
    // unknown option.
    ASSERT_EQ(runTool({"fail-connect", dir, "-1"}).exitCode, 0);
    EXPECT_EQ(StationStore::open(dir).failConnect(), -1);
    ASSERT_EQ(runTool({"fail-connect", dir, "0"}).exitCode, 0);
    EXPECT_EQ(StationStore::open(dir).failConnect(), 0);
}

// A station folder with a Cyrillic name is the folder named, for the tool and for the store the
// tag library opens: no other folder is made beside it.
TEST(StationTool, AStationInACyrillicFolderIsThatFolder) {
    TempDir tmp;
    const std::string dir = tmp / "Станция №1";
    ASSERT_EQ(runTool({"init", dir, "--dsn", "CC_Проект_1"}).exitCode, 0);
    ASSERT_EQ(runTool({"set-tag", dir, "Насос3_Авария", "7"}).exitCode, 0);
    // utf8Path is needed because a path built from a plain string uses the platform's narrow
    // encoding, which on Windows need not be UTF-8.
    EXPECT_TRUE(std::filesystem::is_regular_file(utf8Path(dir) / kDatabaseFile));
    std::vector<std::string> made;  // the names in the scratch folder, as UTF-8
    for (const auto& entry : std::filesystem::directory_iterator(utf8Path(tmp.path()))) {
        // u8string gives UTF-8 on any platform, but its characters are char8_t, so they are copied
        // one by one into an ordinary string.
        const std::u8string name = entry.path().filename().u8string();
        made.emplace_back(name.begin(), name.end());
    }
    // Comparing the whole list also catches a second folder with a garbled name made beside the
    // right one.
    EXPECT_EQ(made, std::vector<std::string>{"Станция №1"});

    ASSERT_TRUE(StationStore::exists(dir));
    StationStore store = StationStore::open(dir);
    EXPECT_EQ(store.dsn(), "CC_Проект_1");
    EXPECT_EQ(store.getTag("Насос3_Авария"), std::optional<TagValue>(std::int64_t{7}));
    const auto got = runTool({"get-tag", dir, "Насос3_Авария"});
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, "7\n");
}

// The four alarm tags must start as integer 0, so that a later set-tag to 1 is a real change of
// value.
TEST(StationTool, DemoMakesTheFourAlarmTagsAndItsDsn) {
    TempDir tmp;
    const std::string dir = tmp / "demo";
    const auto r = runTool({"demo", dir});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    StationStore store = StationStore::open(dir);
    EXPECT_EQ(store.dsn(), "CC_Demo_26_12_17_09_00_00");
    EXPECT_EQ(store.status(), ProjectState::Running);
    for (const char* name : {"Pump1_Fault", "Tank_Level_Alarm", "Motor2_Overheat", "Насос3_Авария"})
        EXPECT_EQ(store.getTag(name), std::optional<TagValue>(std::int64_t{0})) << name;
}

}  // namespace
