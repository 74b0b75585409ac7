/*
 * Tests the station's SQLite store from two sides: through StationStore and through plain SQLite
 * calls on station.db in the same folder. Each store test has its own scratch folder and reads
 * back what was written through the same store, a reopened one or a second connection. The
 * remaining tests need no database: they feed tables of texts and tag values to the number parser
 * and to the conversions that view a TagValue as an integer, a real, a text or an array.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "station/StationStore.h"
#include "tests/station/TestSupport.h"

namespace {

using namespace bl::station;
using bl::station::test::TempDir;

// The limits serve twice: as values that must survive storage, and as the results that
// out-of-range reals are clamped to.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// One query straight against station.db, as another tool reading the file would see it.
std::string query(const std::string& dir, const std::string& sql) {
    // Opened read-only, so a check can neither create the database nor change it. Any failure, and
    // a query without rows, gives "<error>", which matches none of the expected values. The first
    // result column must not be NULL, since its text is copied without a test.
    sqlite3* db = nullptr;
    sqlite3_open_v2((dir + "/station.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::string result = "<error>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    // The statement goes before the connection, because sqlite3_close refuses to close while one
    // is unfinalized. The text was copied into result earlier, as its pointer dies with the
    // statement.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

TEST(StationStore, TypedValuesSurviveReopeningWithTheirSqliteType) {
    struct Row {
        const char* name;
        TagValue value;
        const char* sqliteType;
    };
    // Covers the edges of each type: both integer limits, an infinite real, which is accepted
    // although NaN is not, an empty text, and an empty array, which is still stored as a blob and
    // so stays distinct from the empty text.
    const Row rows[] = {
        {"Zero", std::int64_t{0}, "integer"},
        {"Negative", std::int64_t{-3}, "integer"},
        {"Max", kMax, "integer"},
        {"Min", kMin, "integer"},
        {"Half", 2.5, "real"},
        {"Tiny", -1e-300, "real"},
        {"Infinite", std::numeric_limits<double>::infinity(), "real"},
        {"Empty text", std::string(), "text"},
        {"Насос_Ёё", std::string("Авария «1»"), "text"},
        {"Ints", IntegerArray{1, -2, kMax, kMin}, "blob"},
        {"No ints", IntegerArray{}, "blob"},
        {"Reals", RealArray{0.5, -1e-9, 1e300}, "blob"},
    };
    TempDir dir;
    {
        // The inner block destroys this store before the next one opens, so the values must come
        // from the file and not from memory.
        StationStore store = StationStore::init(dir.path());
        for (const auto& row : rows) store.setTag(row.name, row.value);
    }
    StationStore store = StationStore::open(dir.path());
    for (const auto& row : rows) {
        // Comparing variants compares the type as well as the value, so integer 0 read back as
        // real 0.0 would fail.
        EXPECT_EQ(store.getTag(row.name), std::optional<TagValue>(row.value)) << row.name;
        // The name is pasted into the SQL text, so no row may have an apostrophe in its name.
        EXPECT_EQ(
            query(dir.path(), std::string("SELECT typeof(value) FROM tags WHERE name = '") + row.name + "'"),
            row.sqliteType)
            << row.name;
    }
}

TEST(StationStore, RewritingATagReplacesValueAndType) {
    TempDir dir;
    StationStore store = StationStore::init(dir.path());
    store.setTag("T", std::int64_t{1});
    store.setTag("T", std::string("text"));
    EXPECT_EQ(store.getTag("T"), std::optional<TagValue>(std::string("text")));
    EXPECT_EQ(store.getTag("t"), std::nullopt) << "names are case-sensitive";
    EXPECT_EQ(store.getTag("Unknown"), std::nullopt);
}

TEST(StationStore, RefusesEmptyNameAndNaN) {
    TempDir dir;
    StationStore store = StationStore::init(dir.path());
    EXPECT_THROW(store.setTag("", std::int64_t{1}), std::invalid_argument);
    // SQLite turns a NaN into NULL, and a NULL tag reads back as integer 0, so an accepted NaN
    // would silently become a different value.
    EXPECT_THROW(store.setTag("T", std::nan("")), std::invalid_argument);
    // The refused write must not leave a tag behind.
    EXPECT_EQ(store.getTag("T"), std::nullopt);
}

TEST(StationStore, OpenNamesTheMissingStation) {
    TempDir dir;
    const std::string missing = dir / "nowhere";
    // Written out instead of EXPECT_THROW because the message has to name the missing folder.
    try {
        StationStore::open(missing);
        FAIL() << "opened a station that does not exist";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("station does not exist: " + missing), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(StationStore::exists(missing));
}

TEST(StationStore, OpenRejectsAFileThatIsNotAStation) {
    TempDir dir;
    std::ofstream(dir / "station.db") << "not a database, just text that is long enough to be a header";
    // SQLite reads a file lazily, so merely opening it would succeed; open must touch the content
    // to notice that it is no database.
    EXPECT_THROW(StationStore::open(dir.path()), std::runtime_error);
}

TEST(StationStore, InitCreatesARunningStationInWalMode) {
    TempDir parent;
    const std::string dir = parent / "st";
    StationStore store = StationStore::init(dir);
    EXPECT_TRUE(StationStore::exists(dir));
    EXPECT_EQ(store.status(), ProjectState::Running);
    EXPECT_EQ(store.dsn(), "CC_Station");
    EXPECT_EQ(store.failConnect(), 0);
    // WAL mode is recorded in the database file, so the separate connection in query() sees it
    // too.
    EXPECT_EQ(query(dir, "PRAGMA journal_mode"), "wal");
}

TEST(StationStore, InitCreatesOneLevelOnly) {
    TempDir parent;
    // Neither a nor a/b exists. Init makes the last folder of the path and fails when the parent
    // is missing.
    EXPECT_THROW(StationStore::init(parent / "a/b"), std::runtime_error);
}

// Initializing an existing station keeps its tags but sets the state back to running, the connect
// code to 0 and the data source name to the new one.
TEST(StationStore, ReInitKeepsTagsAndResetsState) {
    TempDir dir;
    {
        StationStore store = StationStore::init(dir.path(), "First");
        store.setTag("Kept", std::int64_t{7});
        store.setStatus(ProjectState::Shutdown);
        store.setFailConnect(5);
    }
    StationStore store = StationStore::init(dir.path(), "Second");
    EXPECT_EQ(store.getTag("Kept"), std::optional<TagValue>(std::int64_t{7}));
    EXPECT_EQ(store.status(), ProjectState::Running);
    EXPECT_EQ(store.failConnect(), 0);
    EXPECT_EQ(store.dsn(), "Second");
}

// Two connections work on one file. In WAL mode a statement that is stepped but not reset keeps
// its old snapshot, so the reader would go on returning old values if it left its statements open
// after a read.
TEST(StationStore, AnOpenStoreSeesWritesOfAnotherConnection) {
    TempDir dir;
    StationStore reader = StationStore::init(dir.path());
    // Read first, so that the reader's prepared statements have run once.
    EXPECT_EQ(reader.getTag("Level"), std::nullopt);
    EXPECT_EQ(reader.status(), ProjectState::Running);

    StationStore writer = StationStore::open(dir.path());
    writer.setTag("Level", std::int64_t{12});
    writer.setStatus(ProjectState::Shutdown);
    writer.setDsn("Другой");
    writer.setFailConnect(-1);

    EXPECT_EQ(reader.getTag("Level"), std::optional<TagValue>(std::int64_t{12}));
    EXPECT_EQ(reader.status(), ProjectState::Shutdown);
    EXPECT_EQ(reader.dsn(), "Другой");
    EXPECT_EQ(reader.failConnect(), -1);

    // A second change, now that the reader has already returned a value for this tag, shows that
    // it does not keep the first one.
    writer.setTag("Level", std::int64_t{13});
    EXPECT_EQ(reader.getTag("Level"), std::optional<TagValue>(std::int64_t{13}));
}

TEST(StationStore, MalformedArrayBlobReadsAsEmptyArray) {
    TempDir dir;
    StationStore store = StationStore::init(dir.path());
    sqlite3* db = nullptr;
    sqlite3_open((dir.path() + "/station.db").c_str(), &db);
    // Written past setTag, which takes only typed values. Four bytes are too few for even one
    // 64-bit element, so the array reads as empty; a NULL reads as integer 0. Neither may throw.
    sqlite3_exec(db, "INSERT INTO tags VALUES('Bad', x'69010203'), ('Null', NULL)", nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
    EXPECT_EQ(store.getTag("Bad"), std::optional<TagValue>(IntegerArray{}));
    EXPECT_EQ(store.getTag("Null"), std::optional<TagValue>(std::int64_t{0}));
}

// --- conversions

using Number = std::optional<std::variant<std::int64_t, double>>;

// Blanks around a number and a leading plus are accepted; a decimal comma, hex, nan, inf and a
// real that overflows, such as 1e999, are not. An integer too large for 64 bits becomes a real:
// twenty nines give 1e20.
TEST(ParseNumber, AcceptsIntegersAndFiniteRealsOnly) {
    const std::pair<const char*, Number> rows[] = {
        {"5", std::int64_t{5}},
        {"-3", std::int64_t{-3}},
        {"+4", std::int64_t{4}},
        {" 7 ", std::int64_t{7}},
        {"9223372036854775807", kMax},
        {"2.5", 2.5},
        {"-1e3", -1000.0},
        {".5", 0.5},
        {"99999999999999999999", 1e20},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"abc", std::nullopt},
        {"5x", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"--3", std::nullopt},
        {"+-3", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1e999", std::nullopt},
    };
    // The result's type counts as well, so "5" must give an integer and not 5.0.
    for (const auto& [text, expected] : rows) EXPECT_EQ(parseNumber(text), expected) << '"' << text << '"';
}

// Halves round away from zero: 2.5 gives 3, -2.5 gives -3, and 2.4999 gives 2. Reals beyond the
// 64-bit range are clamped, so 1e20 gives kMax. A text counts as the number it spells, or as 0 if
// it spells none. Arrays count as 0, and their text joins the elements with semicolons.
TEST(TagConversion, ScalarViews) {
    struct Row {
        TagValue value;
        std::int64_t integer;
        double real;
        const char* text;
    };
    const Row rows[] = {
        {std::int64_t{7}, 7, 7.0, "7"},
        {std::int64_t{-3}, -3, -3.0, "-3"},
        {2.5, 3, 2.5, "2.5"},
        {-2.5, -3, -2.5, "-2.5"},
        {2.4999, 2, 2.4999, "2.4999"},
        {0.1, 0, 0.1, "0.1"},
        {1e20, kMax, 1e20, "1e+20"},
        {-1e30, kMin, -1e30, "-1e+30"},
        {std::string("42"), 42, 42.0, "42"},
        {std::string(" -17 "), -17, -17.0, " -17 "},
        {std::string("2.5"), 3, 2.5, "2.5"},
        {std::string("9223372036854775807"), kMax, 9223372036854775807.0, "9223372036854775807"},
        {std::string("Авария"), 0, 0.0, "Авария"},
        {IntegerArray{1, 2, 3}, 0, 0.0, "1;2;3"},
        {RealArray{0.5, -1.25}, 0, 0.0, "0.5;-1.25"},
        {RealArray{}, 0, 0.0, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(integerOf(row.value), row.integer) << row.text;
        EXPECT_EQ(realOf(row.value), row.real) << row.text;
        EXPECT_EQ(textOf(row.value), row.text);
    }
    // Kept out of the table because NaN equals nothing, itself included, so the realOf comparison
    // there could not pass.
    EXPECT_EQ(integerOf(std::nan("")), 0);
}

// A scalar is viewed as an array of one element. Reals are rounded one by one by the same rule as
// single values, so {0.5, 1.5, -2.5} gives {1, 2, -3}.
TEST(TagConversion, ElementViews) {
    struct Row {
        TagValue value;
        IntegerArray integers;
        RealArray reals;
    };
    const Row rows[] = {
        {IntegerArray{1, -2}, {1, -2}, {1.0, -2.0}},
        {RealArray{0.5, 1.5, -2.5}, {1, 2, -3}, {0.5, 1.5, -2.5}},
        {IntegerArray{}, {}, {}},
        {std::int64_t{9}, {9}, {9.0}},
        {2.5, {3}, {2.5}},
        {std::string("4"), {4}, {4.0}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(integersOf(row.value), row.integers) << textOf(row.value);
        EXPECT_EQ(realsOf(row.value), row.reals) << textOf(row.value);
    }
}

}  // namespace
