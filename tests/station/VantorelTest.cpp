// Vantorel.Dll as the program uses it: loaded and its entry points found by the program's own
// loader (dlopen and dlsym; LoadLibraryW and GetProcAddress on Windows), names and texts in code
// page 1251, while the `station` tool changes the station from another process.
#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "station/StationPlaces.h"
#include "station/StationStore.h"
#include "tags/TagLibraryLoader.h"
#include "tags/VantorelApi.h"
#include "tests/station/TestSupport.h"

namespace {

using namespace bl::station;
using bl::station::test::runTool;
using bl::station::test::TempDir;

// "Насос3_Авария" and "Проект_Ёё_01" in code page 1251.
constexpr const char* kPumpCp1251 =
    "\xCD\xE0\xF1\xEE\xF1"
    "3_\xC0\xE2\xE0\xF0\xE8\xFF";
// The same name in UTF-8, which is what the tool takes and what tags are stored under; the library
// is given kPumpCp1251 instead.
constexpr const char* kPumpUtf8 = "Насос3_Авария";

// One typed pointer for each entry point. The VANTOREL_ENTRY_POINTS list is expanded once to
// declare the pointers and once to fill them, so an entry added to the list gets both, provided a
// matching fn_t type exists.
struct Library {
    void* handle = nullptr;
// For WinCC_Connect this expands to: WinCC_Connect_t WinCC_Connect = nullptr.
#define BL_POINTER(fn) fn##_t fn = nullptr;
    VANTOREL_ENTRY_POINTS(BL_POINTER)
#undef BL_POINTER

    // Never closed: a library holding C++ statics may not unload anyway.
    explicit Library(const std::string& path) {
        QString error;
        handle = bl::tags::loader::load(QString::fromStdString(path), error);
        // Throwing here keeps a test from calling through pointers that were never bound.
        if (!handle)
            throw std::runtime_error("load: " + error.toStdString());
// #fn turns the entry's own name into the string that is looked up, so member and export cannot
// drift apart. The result is not checked here; ExportsAll29EntryPoints reports names that are not
// found.
#define BL_BIND(fn) fn = reinterpret_cast<fn##_t>(bl::tags::loader::lookUp(handle, #fn));
        VANTOREL_ENTRY_POINTS(BL_BIND)
#undef BL_BIND
    }
};

// The built library, shared by the tests; each test connects it to its own station.
Library& lib() {
    // Loaded on the first call and kept for the whole run, so its connection state passes from one
    // test to the next unless TearDown ends it. If loading throws, the static stays uninitialised
    // and the next call tries again.
    static Library instance(BL_VANTOREL_DLL);
    return instance;
}

// A private instance with its own state, never connected yet: a copy under another file name is
// loaded apart from the shared one.
Library freshLibrary(const TempDir& dir) {
    // The counter gives every copy its own name (Fresh1.Dll, Fresh2.Dll) for the life of the
    // process, also across tests.
    static int n = 0;
    const std::string copy = dir / ("Fresh" + std::to_string(++n) + ".Dll");
    std::filesystem::copy_file(BL_VANTOREL_DLL, copy);
    return Library(copy);
}

// Gives each test a station path of its own and points the library at it through STATION_DIR. A
// test creates the station itself, then connects.
class Vantorel : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only a path so far: nothing exists there until the test runs init or demo, or calls
        // StationStore::init.
        dir = tmp / "st";
        // The library runs inside this process and sees the variable; the tool is told the
        // directory as an argument instead.
        qputenv("STATION_DIR", dir.c_str());
    }
    void TearDown() override {
        // Ends whatever connection the test left in the shared library, also after a failed
        // ASSERT. Disconnecting when not connected is harmless and returns 0.
        lib().WinCC_Disconnect();
        qunsetenv("STATION_DIR");
    }
    // Runs `station COMMAND DIR ARGS...` against this test's station.
    void tool(const std::string& command, std::vector<std::string> args = {}) {
        // The directory goes between the command and its arguments: tool("set-tag", {"A", "5"})
        // runs `station set-tag DIR A 5`. A failing ASSERT below leaves only this helper; the test
        // itself goes on.
        args.insert(args.begin(), {command, dir});
        const auto r = runTool(args);
        ASSERT_EQ(r.exitCode, 0) << command << ": " << r.err;
    }
    std::string dsn(Library& l) {
        char buffer[255];
        // The filler makes a missing terminator visible: strnlen would then run into the x's, and
        // the returned text would not match.
        std::memset(buffer, 'x', sizeof buffer);
        char* p = buffer;
        // GetDSN takes the address of the pointer, but it has to fill the caller's buffer and
        // leave the pointer as it was.
        l.GetDSN(&p);
        EXPECT_EQ(p, buffer);
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    }

    // Destroyed with the fixture, after TearDown, so the shared library has let go of the station
    // before its files are removed.
    TempDir tmp;
    // The station used by tool(). ConnectResults moves it to another directory for each row.
    std::string dir;
};

TEST_F(Vantorel, ExportsAll29EntryPoints) {
    std::vector<const char*> missing;
    int count = 0;
// Counts the entries of the list and separately notes those the library does not export, so a
// shortened list and a lost export fail in different checks.
#define BL_CHECK(fn)                                  \
    ++count;                                          \
    if (!bl::tags::loader::lookUp(lib().handle, #fn)) \
        missing.push_back(#fn);
    VANTOREL_ENTRY_POINTS(BL_CHECK)
#undef BL_CHECK
    EXPECT_EQ(count, 29);
    // missing.front() is evaluated only when the expectation fails, and then the vector is not
    // empty.
    EXPECT_TRUE(missing.empty()) << missing.front();
    // The mangled C++ name of StationStore::open(const std::string&). Finding it would mean that
    // the library exports more than its C entry points.
    EXPECT_EQ(bl::tags::loader::lookUp(
                  lib().handle,
                  "_ZN2bl7station12StationStore4openERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
              nullptr)
        << "internals must stay hidden";
}

TEST_F(Vantorel, ConnectResults) {
    struct Row {
        std::vector<std::vector<std::string>> commands;  // each: COMMAND [ARGS] (DIR goes after COMMAND)
        std::int32_t expected;
    };
    // Without a station Connect gives 3. A forced result is returned as it stands, negative ones
    // included, and forcing 0 lifts an earlier one, as the last row shows with 3 followed by 0.
    const Row rows[] = {
        {{}, 3},
        {{{"init"}}, 0},
        {{{"init"}, {"fail-connect", "7"}}, 7},
        {{{"init"}, {"fail-connect", "2"}}, 2},
        {{{"init"}, {"fail-connect", "-1"}}, -1},
        {{{"init"}, {"fail-connect", "3"}, {"fail-connect", "0"}}, 0},
    };
    for (const auto& row : rows) {
        // A new directory for each row, because a forced result stays in the station and would
        // leak into the next row.
        TempDir rowDir;
        dir = rowDir / "st";
        qputenv("STATION_DIR", dir.c_str());
        for (const auto& c : row.commands) tool(c[0], std::vector<std::string>(c.begin() + 1, c.end()));
        EXPECT_EQ(lib().WinCC_Connect(), row.expected) << "after " << row.commands.size() << " commands";
        // Disconnect reports success after a refused connect too. It also has to come before
        // rowDir is removed at the end of the iteration.
        EXPECT_EQ(lib().WinCC_Disconnect(), 0);
    }
}

TEST_F(Vantorel, AFailedConnectLeavesTheLibraryUnconnectedUntilTheNextConnect) {
    tool("demo");
    // A value other than 0, so that the 0 read below can only mean "not connected" and not an
    // unset tag.
    tool("set-tag", {"Pump1_Fault", "5"});
    tool("fail-connect", {"7"});
    ASSERT_EQ(lib().WinCC_Connect(), 7);
    EXPECT_EQ(lib().ReadTag_Integer("Pump1_Fault"), 0);
    EXPECT_EQ(dsn(lib()), "");
    EXPECT_NE(lib().WriteTag_Integer("Pump1_Fault", 1), 0);
    // A connected library would now answer 1, so the 0 below shows that the station is not being
    // looked at.
    tool("status", {"shutdown"});
    EXPECT_EQ(lib().ProjectStatus(), 0);

    // Lifting the forced failure is not enough: after an explicit Connect, even a failed one, the
    // library waits for the next explicit Connect.
    tool("fail-connect", {"0"});
    EXPECT_EQ(lib().ReadTag_Integer("Pump1_Fault"), 0) << "no reconnect behind the program's back";
    ASSERT_EQ(lib().WinCC_Connect(), 0);
    EXPECT_EQ(lib().ReadTag_Integer("Pump1_Fault"), 5);
    EXPECT_EQ(lib().ProjectStatus(), 1);
}

// 0 stands for running and 1 for shutdown. The status is read afresh on each call, so a change
// made by another process shows without reconnecting.
TEST_F(Vantorel, ProjectStatusFollowsTheToolWhileConnected) {
    tool("demo");
    ASSERT_EQ(lib().WinCC_Connect(), 0);
    EXPECT_EQ(lib().ProjectStatus(), 0);
    tool("status", {"shutdown"});
    EXPECT_EQ(lib().ProjectStatus(), 1);
    tool("status", {"running"});
    EXPECT_EQ(lib().ProjectStatus(), 0);
}

TEST_F(Vantorel, StationCountsConnectedPrograms) {
    tool("demo");
    ASSERT_EQ(lib().WinCC_Connect(), 0);
    // The test's own StationStore is not counted as a client, or this would be 2 and the count
    // after the disconnect could not be 0.
    EXPECT_EQ(StationStore::open(dir).clients(), 1);
    lib().WinCC_Disconnect();
    EXPECT_EQ(StationStore::open(dir).clients(), 0);
    lib().WinCC_Disconnect();
    EXPECT_EQ(StationStore::open(dir).clients(), 0) << "a second disconnect takes nothing away";
}

TEST_F(Vantorel, GetDsnWritesCp1251IntoTheCallersBuffer) {
    tool("init", {"--dsn", "Проект_Ёё_01"});
    ASSERT_EQ(lib().WinCC_Connect(), 0);
    // Ё and ё are A8 and B8 in code page 1251, apart from the other Cyrillic letters, so a
    // conversion by a plain offset would fail here.
    EXPECT_EQ(dsn(lib()), "\xCF\xF0\xEE\xE5\xEA\xF2_\xA8\xB8_01");

    // A second init renames the station while the library stays connected, and GetDSN has to give
    // the new name.
    tool("init", {"--dsn", std::string(300, 'D')});
    char buffer[300];
    std::memset(buffer, 'x', sizeof buffer);
    char* p = buffer;
    lib().GetDSN(&p);
    EXPECT_EQ(p, buffer);
    // 300 characters are cut to 254, with the terminator at index 254 as the 255th byte. Index 255
    // must still hold the filler.
    EXPECT_EQ(std::strlen(buffer), 254u);
    EXPECT_EQ(buffer[255], 'x') << "wrote past the 255-byte buffer";
}

TEST_F(Vantorel, ReadTagIntegerSeesACyrillicTagSetByTheToolAfterConnect) {
    tool("demo");
    ASSERT_EQ(lib().WinCC_Connect(), 0);
    EXPECT_EQ(lib().ReadTag_Integer(kPumpCp1251), 0);
    tool("set-tag", {kPumpUtf8, "42"});
    EXPECT_EQ(lib().ReadTag_Integer(kPumpCp1251), 42);
    tool("set-tag", {kPumpUtf8, "-2.5"});
    // Halves round away from zero: -2.5 gives -3, where truncation or rounding to even would give
    // -2.
    EXPECT_EQ(lib().ReadTag_Integer(kPumpCp1251), -3);
    // Taken as code page 1251, the UTF-8 bytes spell some other name, and an unknown tag reads as
    // 0.
    EXPECT_EQ(lib().ReadTag_Integer(kPumpUtf8), 0) << "the name is code page 1251, not UTF-8";
}

TEST_F(Vantorel, ScalarReadersConvertTheStoredValue) {
    struct Row {
        const char* name;
        std::optional<TagValue> value;  // nullopt: tag unknown
        std::int32_t integer;
        std::uint16_t word;
        std::uint8_t byte;
        std::int32_t boolean;
        double real;
        std::int64_t integer64;
    };
    constexpr auto kIntMax = std::numeric_limits<std::int32_t>::max();
    // Integer readers round first, halves away from zero, and then clamp to their range: 70000
    // gives 65535 as a word and 255 as a byte, -1 gives 0 for both. Boolean looks at the unrounded
    // value, so 0.25 is true although it rounds to 0. Text that is a number is converted, other
    // text counts as 0, just like an unknown tag.
    const Row rows[] = {
        {"Int", std::int64_t{7}, 7, 7, 7, 1, 7.0, 7},
        {"Neg", std::int64_t{-1}, -1, 0, 0, 1, -1.0, -1},
        {"Big", std::int64_t{70000}, 70000, 65535, 255, 1, 70000.0, 70000},
        {"Huge", std::int64_t{1} << 40, kIntMax, 65535, 255, 1, 1099511627776.0, std::int64_t{1} << 40},
        {"Half", 2.5, 3, 3, 3, 1, 2.5, 3},
        {"Quarter", 0.25, 0, 0, 0, 1, 0.25, 0},
        {"NegHalf", -2.5, -3, 0, 0, 1, -2.5, -3},
        {"Giga", 3e9, kIntMax, 65535, 255, 1, 3e9, 3000000000},
        {"Text", std::string("12"), 12, 12, 12, 1, 12.0, 12},
        {"Word", std::string("Авария"), 0, 0, 0, 0, 0.0, 0},
        {"Zero", std::int64_t{0}, 0, 0, 0, 0, 0.0, 0},
        {"Unknown", std::nullopt, 0, 0, 0, 0, 0.0, 0},
    };
    {
        // The inner scope closes this store before the library connects. "Unknown" has no value
        // and is deliberately not written.
        StationStore store = StationStore::init(dir);
        for (const auto& row : rows)
            if (row.value)
                store.setTag(row.name, *row.value);
    }
    ASSERT_EQ(lib().WinCC_Connect(), 0);
    for (const auto& row : rows) {
        EXPECT_EQ(lib().ReadTag_Integer(row.name), row.integer) << row.name;
        EXPECT_EQ(lib().ReadTag_Word(row.name), row.word) << row.name;
        EXPECT_EQ(lib().ReadTag_Byte(row.name), row.byte) << row.name;
        EXPECT_EQ(lib().ReadTag_Boolean(row.name), row.boolean) << row.name;
        EXPECT_EQ(lib().ReadTag_Real64(row.name), row.real) << row.name;
        EXPECT_EQ(lib().ReadTag_Real32(row.name), static_cast<float>(row.real)) << row.name;
        EXPECT_EQ(lib().ReadTag_Integer64(row.name), row.integer64) << row.name;
    }
}

TEST_F(Vantorel, ReadTagTextCopiesWhatFitsAndReturnsTheWholeLength) {
    {
        StationStore store = StationStore::init(dir);
        store.setTag("Text", std::string("Ёж!"));
        store.setTag("Real", 2.5);
    }
    ASSERT_EQ(lib().WinCC_Connect(), 0);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    // The length is counted in code page 1251 bytes without the terminator: "Ёж!" is 3 here,
    // though it takes 5 bytes in UTF-8.
    EXPECT_EQ(lib().ReadTag_Text("Text", buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "\xA8\xE6!");
    std::memset(buffer, 'x', sizeof buffer);
    // Room for 2 bytes holds one character and the terminator. The result is still 3, which tells
    // the caller that the text was cut.
    EXPECT_EQ(lib().ReadTag_Text("Text", buffer, 2), 3);
    EXPECT_STREQ(buffer, "\xA8");
    EXPECT_EQ(buffer[2], 'x');
    EXPECT_EQ(lib().ReadTag_Text("Real", buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "2.5");
    // A null buffer of size 0 asks for the length alone.
    EXPECT_EQ(lib().ReadTag_Text("Text", nullptr, 0), 3);
    EXPECT_EQ(lib().ReadTag_Text("Unknown", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(Vantorel, ArraysRoundTripThroughTheTypedWritersAndReaders) {
    tool("init");
    ASSERT_EQ(lib().WinCC_Connect(), 0);
    auto& l = lib();

    const std::int32_t ints[] = {1, -2, 300};
    ASSERT_EQ(l.WriteTag_IntegerArray("A", ints, 3), 0);
    std::int32_t gotInts[3] = {9, 9, 9};
    // With room for 2 of 3 elements only two are written, so the last 9 survives, while the result
    // tells the caller how much room is needed.
    EXPECT_EQ(l.ReadTag_IntegerArray("A", gotInts, 2), 3) << "reports the full length";
    EXPECT_EQ(std::vector<std::int32_t>(gotInts, gotInts + 3), (std::vector<std::int32_t>{1, -2, 9}));
    std::uint8_t bytes[3] = {};
    // Elements are clamped like scalars: -2 becomes 0 and 300 becomes 255.
    EXPECT_EQ(l.ReadTag_ByteArray("A", bytes, 3), 3);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 3), (std::vector<std::uint8_t>{1, 0, 255}));
    double reals[3] = {};
    EXPECT_EQ(l.ReadTag_Real64Array("A", reals, 3), 3);
    EXPECT_EQ(std::vector<double>(reals, reals + 3), (std::vector<double>{1, -2, 300}));

    const double halves[] = {0.5, 1.5, -2.5};
    ASSERT_EQ(l.WriteTag_RealArray("R", halves, 3), 0);
    std::int64_t rounded[3] = {};
    EXPECT_EQ(l.ReadTag_Integer64Array("R", rounded, 3), 3);
    // Each element is rounded with halves away from zero; rounding to even would give 0, 2, -2.
    EXPECT_EQ(std::vector<std::int64_t>(rounded, rounded + 3), (std::vector<std::int64_t>{1, 2, -3}));
    float floats[3] = {};
    EXPECT_EQ(l.ReadTag_Real32Array("R", floats, 3), 3);
    EXPECT_EQ(std::vector<float>(floats, floats + 3), (std::vector<float>{0.5f, 1.5f, -2.5f}));

    // Any nonzero flag counts as true, so 5 comes back as 1.
    const std::uint8_t flags[] = {0, 5, 1};
    ASSERT_EQ(l.WriteTag_BoolArray("B", flags, 3), 0);
    std::uint8_t gotFlags[3] = {7, 7, 7};
    EXPECT_EQ(l.ReadTag_BoolArray("B", gotFlags, 3), 3);
    EXPECT_EQ(std::vector<std::uint8_t>(gotFlags, gotFlags + 3), (std::vector<std::uint8_t>{0, 1, 1}));

    const std::uint16_t words[] = {65535, 0};
    ASSERT_EQ(l.WriteTag_WordArray("W", words, 2), 0);
    std::uint16_t gotWords[2] = {};
    EXPECT_EQ(l.ReadTag_WordArray("W", gotWords, 2), 2);
    EXPECT_EQ(gotWords[0], 65535);

    // The largest 64-bit unsigned value does not fit a signed integer. It is kept as a real, whose
    // nearest value is 2^64, one more than what was written.
    const std::uint64_t wide[] = {std::numeric_limits<std::uint64_t>::max(), 1};
    ASSERT_EQ(l.WriteTag_Word64Array("Q", wide, 2), 0);
    double gotWide[2] = {};
    EXPECT_EQ(l.ReadTag_Real64Array("Q", gotWide, 2), 2);
    EXPECT_EQ(gotWide[0], 18446744073709551616.0);

    // A null pointer is accepted when the count is 0 and stores an empty array; with a positive
    // count it is refused, see WritersRefuseWhatCannotBeStored.
    ASSERT_EQ(l.WriteTag_IntegerArray("Empty", nullptr, 0), 0);
    EXPECT_EQ(l.ReadTag_IntegerArray("Empty", gotInts, 3), 0);
    EXPECT_EQ(l.ReadTag_IntegerArray("Unknown", gotInts, 3), 0);
    EXPECT_EQ(l.ReadTag_IntegerArray("A", nullptr, 0), 3);
}

TEST_F(Vantorel, ScalarWritersReachTheStoreInUtf8) {
    tool("init");
    ASSERT_EQ(lib().WinCC_Connect(), 0);
    auto& l = lib();
    // Stays open during the test while the library writes through its own connection. stored()
    // asks it again each time, so each write has to be visible at once.
    StationStore store = StationStore::open(dir);
    const auto stored = [&] { return store.getTag(kPumpUtf8); };

    ASSERT_EQ(l.WriteTag_Integer(kPumpCp1251, -7), 0);
    EXPECT_EQ(stored(), std::optional<TagValue>(std::int64_t{-7}));
    ASSERT_EQ(l.WriteTag_Word(kPumpCp1251, 65535), 0);
    EXPECT_EQ(stored(), std::optional<TagValue>(std::int64_t{65535}));
    ASSERT_EQ(l.WriteTag_Word64(kPumpCp1251, 5), 0);
    EXPECT_EQ(stored(), std::optional<TagValue>(std::int64_t{5}));
    // Above the signed 64-bit range the value is stored as a real, 2^64 here, while the 5 above
    // stays an integer.
    ASSERT_EQ(l.WriteTag_Word64(kPumpCp1251, std::numeric_limits<std::uint64_t>::max()), 0);
    EXPECT_EQ(stored(), std::optional<TagValue>(18446744073709551616.0));
    ASSERT_EQ(l.WriteTag_Real(kPumpCp1251, 0.25), 0);
    EXPECT_EQ(stored(), std::optional<TagValue>(0.25));
    // The literal is split before the 5 because a hex escape takes every hex digit that follows:
    // "\xB95" would be read as one character.
    ASSERT_EQ(l.WriteTag_Text(kPumpCp1251,
                              "\xA8\xB8 \xB9"
                              "5"),
              0);
    EXPECT_EQ(stored(), std::optional<TagValue>(std::string("Ёё №5")));
    // A null text is not refused but stored as an empty string.
    ASSERT_EQ(l.WriteTag_Text(kPumpCp1251, nullptr), 0);
    EXPECT_EQ(stored(), std::optional<TagValue>(std::string()));
}

TEST_F(Vantorel, WritersRefuseWhatCannotBeStored) {
    tool("init");
    ASSERT_EQ(lib().WinCC_Connect(), 0);
    auto& l = lib();
    // A valid array, so that the call with a count of -1 can be refused for its count only.
    const std::int32_t one[] = {1};
    EXPECT_NE(l.WriteTag_Integer("", 1), 0);
    EXPECT_NE(l.WriteTag_Integer(nullptr, 1), 0);
    EXPECT_NE(l.WriteTag_Real("R", std::nan("")), 0);
    EXPECT_NE(l.WriteTag_IntegerArray("A", nullptr, 3), 0);
    EXPECT_NE(l.WriteTag_IntegerArray("A", one, -1), 0);
    EXPECT_NE(l.WriteTag_RealArray("A", nullptr, 1), 0);
    EXPECT_NE(l.WriteTag_BoolArray("A", nullptr, 1), 0);
    // A refused write must not create the tag or leave a part of it behind: the length stays 0.
    EXPECT_EQ(l.ReadTag_IntegerArray("A", nullptr, 0), 0) << "nothing was stored";
    EXPECT_EQ(l.ReadTag_Real64("R"), 0.0);
}

TEST_F(Vantorel, NullPointersAreHarmless) {
    tool("demo");
    // Connected first, because without a connection the reads would give 0 whatever was passed.
    ASSERT_EQ(lib().WinCC_Connect(), 0);
    auto& l = lib();
    EXPECT_EQ(l.ReadTag_Integer(nullptr), 0);
    EXPECT_EQ(l.ReadTag_Real64(nullptr), 0.0);
    EXPECT_EQ(l.ReadTag_Text(nullptr, nullptr, 5), 0);
    EXPECT_EQ(l.ReadTag_IntegerArray(nullptr, nullptr, 5), 0);
    EXPECT_NE(l.GetDSN(nullptr), 0);
    char* none = nullptr;
    // The outer pointer is valid here but the buffer it points to is null. That is refused too,
    // and no buffer is allocated in its place.
    EXPECT_NE(l.GetDSN(&none), 0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(Vantorel, DisconnectStopsAccessUntilTheNextConnect) {
    tool("demo");
    tool("set-tag", {"Pump1_Fault", "4"});
    ASSERT_EQ(lib().WinCC_Connect(), 0);
    ASSERT_EQ(lib().ReadTag_Integer("Pump1_Fault"), 4);
    EXPECT_EQ(lib().WinCC_Disconnect(), 0);
    EXPECT_EQ(lib().ReadTag_Integer("Pump1_Fault"), 0);
    EXPECT_EQ(dsn(lib()), "");
    EXPECT_NE(lib().WriteTag_Integer("Pump1_Fault", 1), 0);
    ASSERT_EQ(lib().WinCC_Connect(), 0);
    // Still 4: the write refused while disconnected did not reach the station, neither then nor on
    // reconnecting.
    EXPECT_EQ(lib().ReadTag_Integer("Pump1_Fault"), 4);
}

TEST_F(Vantorel, BeforeAnyConnectEntryPointsConnectByThemselves) {
    // The shared library may already have been connected or disconnected explicitly by another
    // test, which ends connecting on demand; only a new copy is sure to be in its first state.
    Library l = freshLibrary(tmp);
    EXPECT_EQ(l.ReadTag_Integer("Pump1_Fault"), 0) << "no station yet";
    EXPECT_EQ(l.ProjectStatus(), 0);
    tool("demo");
    tool("set-tag", {"Pump1_Fault", "9"});
    EXPECT_EQ(l.ReadTag_Integer("Pump1_Fault"), 9) << "retries while nothing was asked explicitly";
    EXPECT_EQ(dsn(l), "CC_Demo_26_12_17_09_00_00");
    // TearDown disconnects only the shared library, so this copy has to be released here.
    l.WinCC_Disconnect();
}

TEST_F(Vantorel, BeforeAnyConnectAForcedFailureStillKeepsTheStationAway) {
    tool("demo");
    tool("set-tag", {"Pump1_Fault", "9"});
    // The forced result holds for connecting on demand as well, not only for WinCC_Connect.
    tool("fail-connect", {"5"});
    Library l = freshLibrary(tmp);
    EXPECT_EQ(l.ReadTag_Integer("Pump1_Fault"), 0);
    EXPECT_EQ(dsn(l), "");
}

TEST_F(Vantorel, AnExplicitDisconnectEndsTheOnDemandConnecting) {
    tool("demo");
    tool("set-tag", {"Pump1_Fault", "9"});
    Library l = freshLibrary(tmp);
    // Nothing was connected, yet the call counts as an explicit request. The station is ready and
    // holds 9, so the 0 below shows that no attempt is made any more.
    EXPECT_EQ(l.WinCC_Disconnect(), 0);
    EXPECT_EQ(l.ReadTag_Integer("Pump1_Fault"), 0);
}

TEST_F(Vantorel, WithoutStationDirTheStationIsTheFolderBesideTheProgram) {
    qunsetenv("STATION_DIR");
    // Beside this test program that folder is usually CMake's own build folder for these tests:
    // the test adds a station database to it and takes only that away again.
    namespace fs = std::filesystem;
    const fs::path besideProgram = fs::path(bl::station::programFolder()) / "station-data";
    if (fs::exists(besideProgram / "station.db"))
        GTEST_SKIP() << besideProgram << " holds a station already; not touching it";
    // Runs also when an ASSERT leaves the test early. Whether the folder existed is noted before
    // the tool can create it; an existing folder loses only the database and SQLite's two
    // companion files.
    struct Cleanup {
        fs::path dir;
        bool existed;
        ~Cleanup() {
            if (!existed)
                fs::remove_all(dir);
            else
                for (const char* file : {"station.db", "station.db-wal", "station.db-shm"})
                    fs::remove(dir / file);
        }
    } cleanup{besideProgram, fs::exists(besideProgram)};

    // With no database there yet, Connect gives the same 3 as in ConnectResults.
    EXPECT_EQ(lib().WinCC_Connect(), 3);
    ASSERT_EQ(runTool({"demo", besideProgram.string()}).exitCode, 0);
    ASSERT_EQ(runTool({"set-tag", besideProgram.string(), "Motor2_Overheat", "6"}).exitCode, 0);
    ASSERT_EQ(lib().WinCC_Connect(), 0);
    EXPECT_EQ(lib().ReadTag_Integer("Motor2_Overheat"), 6);
    // Must come before cleanup deletes the database, which happens at the end of this body;
    // TearDown would be too late.
    lib().WinCC_Disconnect();
}

}  // namespace
