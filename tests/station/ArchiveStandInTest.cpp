/*
 * Checks the SQLite-backed archive provider from both sides: an ArchiveWriter fills a catalog in a
 * temporary directory, then query texts are run through the registered provider and the rows are
 * compared as short texts. The catalog must exist before a connection is made, because opening one
 * does not create it. Tag queries and alarm queries follow different rules: tag bounds are
 * inclusive and count milliseconds, alarm bounds are exclusive and count whole seconds. A record
 * set is read forward, and readRows() leaves it at its end, so a test that goes on to read fields
 * calls moveFirst() first. The later tests cover refusals, locking, memory use and how the station
 * directory is found.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <malloc.h>
#endif
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>

#include "station/ArchiveQuery.h"
#include "station/ArchiveStandIn.h"
#include "station/ArchiveStore.h"
#include "tests/station/ArchiveTestSupport.h"
#include "tests/station/TestSupport.h"

namespace {

using namespace bl::station;
using namespace bl::station::test;
using bl::report::ArchiveError;

// The data source name, not the catalog name: the catalog adds an "R", so the provider's messages
// speak of 'CC_TestR'.
constexpr const char* kDsn = "CC_Test";

// Gives milliseconds since 1970, so a test can add an offset to step from one value to the next,
// as in ms(...) + i.
std::int64_t ms(const char* utc) {
    return parseUtcMillis(utc).value();
}

// Alarm messages keep whole seconds here and their milliseconds in a separate member, so the text
// passed in has no fraction.
std::int64_t secs(const char* utc) {
    return parseUtcSeconds(utc).value();
}

// The tag goes between single quotes and the bounds go in bare: tag T from A to B gives
// TAG:R,'T',A,B. Nothing is escaped, so a tag with a single quote in it would change the shape of
// the query.
std::string tagQuery(const std::string& tag, const char* from, const char* to) {
    return "TAG:R,'" + tag + "'," + from + "," + to;
}

// The end bound is written before the start bound, the reverse of the parameter order. An empty
// msgNr leaves out the whole condition, while "101" adds MsgNr =101 AND in front of the times. The
// number is pasted in as it stands, which lets a test pass " 102 " with its blanks.
std::string alarmQuery(const std::string& view, const char* start, const char* end,
                       const std::string& msgNr = "") {
    return "ALARMVIEW:Select * FROM AlgView" + view + " WHERE " +
           (msgNr.empty() ? "" : " MsgNr =" + msgNr + " AND") + " DateTime<'" + end + "' AND DateTime>'" +
           start + "' ORDER By DateTime ASC";
}

// A station directory with an archive for kDsn.
struct Archive {
    // Must be declared before the writer: members are built in this order and destroyed in
    // reverse, so the directory is there when the database is opened and the writer goes before
    // the directory does.
    TempDir tmp;
    ArchiveWriter writer = ArchiveWriter::open(archiveDatabasePath(tmp.path(), archiveCatalog(kDsn)));
    const std::string& dir() const { return tmp.path(); }
};

// The message of `view` at `utc` whose position 4 names it.
void addMessage(ArchiveWriter& writer, const std::string& view, std::int64_t msgNr, const char* utc,
                std::int64_t ms, const std::string& label) {
    // The state is the same for these messages, so tests tell them apart by the label, read back
    // from position 4 as "t:" and the label.
    AlarmMessage m;
    m.view = view;
    m.msgNr = msgNr;
    m.state = 1;
    m.utcSeconds = secs(utc);
    // This is the parameter ms, which hides the function ms() inside this method. It is stored
    // beside the seconds and is not added to them.
    m.ms = ms;
    m.fields[4] = label;
    writer.addAlarm(m);
}

// The values are logged out of time order, so the expected order can come only from sorting by
// time stamp, with archiving order deciding between the equal stamps of a and b.
TEST(ArchiveStandIn, TagValuesWithinInclusiveBoundsOldestFirstTiesInArchivingOrder) {
    Archive a;
    // Archived out of time order; "b" is archived after "a" with the same time stamp.
    a.writer.logTag("Level", ms("2011-07-15 05:00:00.000"), -3.25);         // end
    a.writer.logTag("Level", ms("2011-07-15 04:00:00.000"), 1.5);           // a
    a.writer.logTag("Level", ms("2011-07-15 03:59:59.999"), 0.0);           // before
    a.writer.logTag("Level", ms("2011-07-15 04:30:00.005"), std::nullopt);  // mid
    a.writer.logTag("Level", ms("2011-07-15 04:00:00.000"), 2.5);           // b
    a.writer.logTag("Level", ms("2011-07-15 05:00:00.001"), 9.0);           // after
    a.writer.logTag("Other", ms("2011-07-15 04:30:00.000"), 7.0);

    // The numbers used here are exact in binary, so the 17 significant digits of fieldText() still
    // print as 1.5 or -3.25. A value such as 0.1 would come out as 0.10000000000000001.
    const Rows before = {{"d:2011-07-15 03:59:59.999Z", "r:0"}};
    const Rows aAndB = {{"d:2011-07-15 04:00:00.000Z", "r:1.5"}, {"d:2011-07-15 04:00:00.000Z", "r:2.5"}};
    const Rows mid = {{"d:2011-07-15 04:30:00.005Z", "null"}};
    const Rows end = {{"d:2011-07-15 05:00:00.000Z", "r:-3.25"}};
    // Builds an expected result from the named groups above, in the order given; it does not sort.
    const auto join = [](std::initializer_list<Rows> parts) {
        Rows all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Row {
        const char* name;
        std::string text;
        Rows rows;
    };
    // The pairs of bounds differ by one millisecond where that matters: starting at 04:00:00.001
    // drops a and b but keeps mid and end. A start after the end, an unknown tag and a tag in the
    // wrong case give no rows, not an error.
    const Row rows[] = {
        {"the hour, both ends in", tagQuery("Level", "2011-07-15 04:00:00.000", "2011-07-15 05:00:00.000"),
         join({aAndB, mid, end})},
        {"start and end on one instant",
         tagQuery("Level", "2011-07-15 04:00:00.000", "2011-07-15 04:00:00.000"), aAndB},
        {"a millisecond before the start",
         tagQuery("Level", "2011-07-15 03:59:59.999", "2011-07-15 03:59:59.999"), before},
        {"milliseconds count", tagQuery("Level", "2011-07-15 04:00:00.001", "2011-07-15 05:00:00.000"),
         join({mid, end})},
        {"start after end", tagQuery("Level", "2011-07-15 05:00:00.000", "2011-07-15 04:00:00.000"), {}},
        {"names match exactly", tagQuery("level", "2011-07-15 04:00:00.000", "2011-07-15 05:00:00.000"), {}},
        {"unknown tag", tagQuery("Nothing", "2011-07-15 00:00:00.000", "2011-07-16 00:00:00.000"), {}},
        {"other tag",
         tagQuery("Other", "2011-07-15 00:00:00.000", "2011-07-16 00:00:00.000"),
         {{"d:2011-07-15 04:30:00.000Z", "r:7"}}},
    };
    // Positions 1 and 2 are the time stamp and the value. The id at position 0 is left out, as it
    // plays no part in these cases.
    for (const auto& row : rows) EXPECT_EQ(query(a.dir(), kDsn, row.text, {1, 2}), row.rows) << row.name;
}

TEST(ArchiveStandIn, TagFieldsAreIdTimeStampAndValue) {
    Archive a;
    a.writer.logTag("T", ms("2011-07-15 14:07:09.005"), 12.5);
    a.writer.logTag("T", ms("2011-07-15 14:07:10.000"), std::nullopt);
    auto connection = connectArchive(a.dir(), kDsn);
    auto set = connection->execute(
        QString::fromStdString(tagQuery("T", "2011-07-15 14:00:00.000", "2011-07-15 15:00:00.000")));
    EXPECT_EQ(readRows(*set, {0, 1, 2}), (Rows{{"i:1", "d:2011-07-15 14:07:09.005Z", "r:12.5"},
                                               {"i:2", "d:2011-07-15 14:07:10.000Z", "null"}}));
    // The set stands at its end after readRows(), where field() throws whatever the position.
    // Going back to a row makes the throws below depend on the position alone.
    set->moveFirst();
    // Tag rows have positions 0 to 2, so 3 is the first one past the end.
    for (const int position : {-1, 3, 65}) {
        EXPECT_THROW(set->field(position), ArchiveError) << position;
    }
}

TEST(ArchiveStandIn, AlarmsWithinExclusiveWholeSecondBoundsOldestFirstTiesInOrderAdded) {
    Archive a;
    // Its 999 milliseconds do not carry it past the start: only the second 04:00:00 is compared,
    // which equals the bound and is therefore out.
    addMessage(a.writer, "Rus", 101, "2011-07-15 04:00:00", 999, "on the start");
    // Shares its second with "tie 2" below and has the later milliseconds, 900 against 100, yet is
    // expected first. Ties go by the order added, not by milliseconds.
    addMessage(a.writer, "Rus", 102, "2011-07-15 04:30:00", 900, "tie 1");
    addMessage(a.writer, "Rus", 101, "2011-07-15 04:59:59", 0, "last second");
    addMessage(a.writer, "Rus", 101, "2011-07-15 04:00:01", 0, "first second");
    addMessage(a.writer, "Rus", 101, "2011-07-15 04:30:00", 100, "tie 2");
    addMessage(a.writer, "Rus", 101, "2011-07-15 05:00:00", 0, "on the end");
    addMessage(a.writer, "Deu", 101, "2011-07-15 04:30:00", 0, "other view");

    // Wraps each label as a row of one field, the form that query() returns when asked for
    // position 4 alone.
    const auto labels = [](std::initializer_list<const char*> names) {
        Rows rows;
        for (const char* n : names) rows.push_back({std::string("t:") + n});
        return rows;
    };
    struct Row {
        const char* name;
        std::string text;
        Rows rows;
    };
    // With both ends out, a window from 04:30:00 to 04:30:01 has no whole second inside it and is
    // empty, while 04:29:59 to 04:30:01 holds exactly 04:30:00 and finds both ties.
    const Row rows[] = {
        {"the hour, both ends out", alarmQuery("Rus", "2011-07-15 04:00:00", "2011-07-15 05:00:00"),
         labels({"first second", "tie 1", "tie 2", "last second"})},
        {"one message number", alarmQuery("Rus", "2011-07-15 04:00:00", "2011-07-15 05:00:00", "101"),
         labels({"first second", "tie 2", "last second"})},
        {"message number with blanks",
         alarmQuery("Rus", "2011-07-15 04:00:00", "2011-07-15 05:00:00", " 102 "), labels({"tie 1"})},
        {"a window one second wide is empty",
         alarmQuery("Rus", "2011-07-15 04:30:00", "2011-07-15 04:30:01"),
         {}},
        {"a window of two seconds", alarmQuery("Rus", "2011-07-15 04:29:59", "2011-07-15 04:30:01"),
         labels({"tie 1", "tie 2"})},
        {"view names without regard to case", alarmQuery("rUS", "2011-07-15 04:29:59", "2011-07-15 04:30:01"),
         labels({"tie 1", "tie 2"})},
        {"other view", alarmQuery("Deu", "2011-07-15 04:00:00", "2011-07-15 05:00:00"),
         labels({"other view"})},
    };
    for (const auto& row : rows) EXPECT_EQ(query(a.dir(), kDsn, row.text, {4}), row.rows) << row.name;
}

TEST(ArchiveStandIn, AlarmRowsHaveSixtyFiveFieldsOfTheirStoredTypes) {
    Archive a;
    // No view is set, yet the query below finds the message under "Rus", so this test depends on
    // that being the default view of an AlarmMessage.
    AlarmMessage m;
    m.msgNr = 104;
    m.state = 16;
    m.utcSeconds = secs("2011-07-15 14:07:09");
    m.ms = 7;
    m.fields[5] = std::int64_t{-5};
    m.fields[7] = 1.5;
    m.fields[17] = std::string("Насос «3»");
    m.fields[37] = std::string("Давление @1%d@ бар");
    // An empty text must stay distinct from a field that was not set: this one reads back as "t:",
    // the unset ones as "null".
    m.fields[38] = std::string();
    m.fields[49] = std::int64_t{255};
    m.fields[64] = std::string("Квитировано");
    a.writer.addAlarm(m);

    std::vector<int> all;
    for (int p = 0; p < kAlarmColumnCount; ++p) all.push_back(p);
    const Rows rows =
        query(a.dir(), kDsn, alarmQuery("Rus", "2011-07-15 14:00:00", "2011-07-15 15:00:00"), all);
    // Has to be an ASSERT, since rows[0] is read below and would not exist in an empty result.
    ASSERT_EQ(rows.size(), 1u);
    // Starts with "null" everywhere, so the loop below also proves that positions nobody set, such
    // as 4 and 6, stay null.
    std::vector<std::string> expected(kAlarmColumnCount, "null");
    expected[0] = "i:104";
    expected[1] = "i:16";
    // The date-time carries whole seconds, hence .000; the 7 milliseconds appear at position 3
    // instead.
    expected[2] = "d:2011-07-15 14:07:09.000Z";
    expected[3] = "i:7";
    expected[5] = "i:-5";
    expected[7] = "r:1.5";
    expected[17] = "t:Насос «3»";
    expected[37] = "t:Давление @1%d@ бар";
    expected[38] = "t:";
    expected[49] = "i:255";
    expected[64] = "t:Квитировано";
    for (int p = 0; p < kAlarmColumnCount; ++p)
        EXPECT_EQ(rows[0][static_cast<std::size_t>(p)], expected[static_cast<std::size_t>(p)])
            << "position " << p;

    auto connection = connectArchive(a.dir(), kDsn);
    auto set = connection->execute(
        QString::fromStdString(alarmQuery("Rus", "2011-07-15 14:00:00", "2011-07-15 15:00:00")));
    // The set is on its one row here, so the throw is due to position 65, the first past 0 to 64,
    // and not to a missing row.
    EXPECT_THROW(set->field(65), ArchiveError);
}

// The report makers read every value through fieldView(): it hands over what field() gives, for
// every position of tag and alarm rows, and refuses what field() refuses.
TEST(ArchiveStandIn, FieldViewsHoldWhatFieldsHold) {
    Archive a;
    a.writer.logTag("T", ms("2011-07-15 14:07:09.005"), 12.5);
    // One millisecond before 1970, which is -1 as a number, so the two forms are also compared for
    // a negative time.
    a.writer.logTag("T", ms("1969-12-31 23:59:59.999"), std::nullopt);
    AlarmMessage m;
    m.msgNr = 7;
    m.state = 2;
    m.utcSeconds = secs("2011-07-15 14:07:09");
    m.ms = 250;
    m.fields[5] = std::int64_t{-5};
    m.fields[7] = 1.5;
    m.fields[17] = std::string("Насос «3»");
    // The literal is split because a \x escape takes in all hex digits that follow: the "a" of "a
    // mark" would otherwise become part of \xBF.
    m.fields[37] = std::string(
        "\xEF\xBB\xBF"
        "a mark first");
    m.fields[38] = std::string();
    a.writer.addAlarm(m);

    // Both as one text: the date and time as its milliseconds since 1970.
    const auto fromField = [](const bl::report::FieldValue& v) -> std::string {
        // A field holds a QDateTime but a view holds a number, so the date is turned into its
        // milliseconds to make the two comparable.
        if (const auto* t = std::get_if<QDateTime>(&v))
            return "d:" + std::to_string(t->toMSecsSinceEpoch());
        return fieldText(v);
    };
    const auto fromView = [](const bl::report::FieldView& v) -> std::string {
        using Kind = bl::report::FieldView::Kind;
        // There is no default branch. A kind outside the listed ones falls through to "?", which
        // fromField() does not produce for any type, so the comparison fails.
        switch (v.kind) {
            case Kind::Null:
                return "null";
            case Kind::Integer:
                return "i:" + std::to_string(v.integer);
            case Kind::Real:
                return fieldText(v.real);
            case Kind::Text:
                // The bytes as they are: a text is taken unchanged, its byte-order mark included.
                return "t:" + std::string(v.text.data(), std::size_t(v.text.size()));
            case Kind::DateTime:
                // A date-time view has no member of its own for the time: the milliseconds since
                // 1970 travel in the integer member, and kind alone tells them from a plain
                // integer.
                return "d:" + std::to_string(v.integer);
        }
        return "?";
    };
    // The fields member is both the number of positions to compare and the first position that
    // must be refused.
    const struct {
        std::string query;
        int fields;
        std::size_t rows;
    } cases[] = {
        {tagQuery("T", "1969-12-31 00:00:00.000", "2011-07-16 00:00:00.000"), 3, 2},
        {alarmQuery("Rus", "2011-07-15 14:00:00", "2011-07-15 15:00:00"), kAlarmColumnCount, 1},
    };
    for (const auto& c : cases) {
        auto connection = connectArchive(a.dir(), kDsn);
        auto set = connection->execute(QString::fromStdString(c.query));
        std::size_t rows = 0;
        for (; !set->eof(); set->moveNext(), ++rows) {
            for (int p = 0; p < c.fields; ++p)
                EXPECT_EQ(fromView(set->fieldView(p)), fromField(set->field(p)))
                    << c.query << " position " << p;
            // Checked inside the loop, while there is a current row, so the refusal concerns the
            // position.
            EXPECT_THROW(set->fieldView(c.fields), ArchiveError);
            EXPECT_THROW(set->fieldView(-1), ArchiveError);
        }
        EXPECT_EQ(rows, c.rows) << c.query;
        // The reverse case: position 0 is valid, but no row is left to read it from.
        EXPECT_THROW(set->fieldView(0), ArchiveError) << "at the end";
    }
    auto connection = connectArchive(a.dir(), kDsn);
    // The loop above would still pass if field() and fieldView() both dropped the byte-order mark,
    // so field() is checked here against the literal bytes.
    auto set = connection->execute(QString::fromStdString(cases[1].query));
    EXPECT_EQ(fieldText(set->field(37)),
              "t:\xEF\xBB\xBF"
              "a mark first")
        << "a byte-order mark at the start of a text is part of it";
}

TEST(ArchiveStandIn, RecordCountIsExactAndMoveFirstReadsAgain) {
    Archive a;
    for (int i = 0; i < 5; ++i) a.writer.logTag("T", ms("2011-07-15 04:00:00.000") + i, i);
    auto connection = connectArchive(a.dir(), kDsn);
    struct Row {
        const char* name;
        std::string text;
        qint64 count;
    };
    // The values lie at .000 to .004, one per millisecond, so the inclusive bounds .001 and .003
    // take in three.
    const Row rows[] = {
        {"five values", tagQuery("T", "2011-07-15 04:00:00.000", "2011-07-15 04:00:00.004"), 5},
        {"three values", tagQuery("T", "2011-07-15 04:00:00.001", "2011-07-15 04:00:00.003"), 3},
        {"none", tagQuery("T", "2011-07-15 05:00:00.000", "2011-07-15 06:00:00.000"), 0},
    };
    for (const auto& row : rows) {
        auto set = connection->execute(QString::fromStdString(row.text));
        // The set stands on its first row right after execute(), without a moveNext(); eof() at
        // this point therefore means an empty result.
        EXPECT_EQ(set->eof(), row.count == 0) << row.name;
        EXPECT_EQ(set->recordCount(), row.count) << row.name;
        // Reads to the end, which the checks after it rely on: the count must hold there, while
        // moveNext() and field() must throw.
        const Rows first = readRows(*set, {0, 1, 2});
        EXPECT_EQ(static_cast<qint64>(first.size()), row.count) << row.name;
        EXPECT_EQ(set->recordCount(), row.count) << row.name << " after the end";
        EXPECT_THROW(set->moveNext(), ArchiveError) << row.name;
        EXPECT_THROW(set->field(0), ArchiveError) << row.name;
        set->moveFirst();
        EXPECT_EQ(readRows(*set, {0, 1, 2}), first) << row.name << " read again";
        set->moveFirst();
        // An empty set is skipped because moveNext() would throw on it and first[0] would not
        // exist.
        if (row.count > 0) {
            set->moveNext();
            set->moveFirst();
            EXPECT_EQ(fieldText(set->field(0)), first[0][0]) << row.name << " back on the first row";
        }
    }
}

TEST(ArchiveStandIn, ARecordSetKeepsItsDataWhileTheToolWrites) {
    Archive a;
    for (int i = 0; i < 3; ++i) a.writer.logTag("T", ms("2011-07-15 04:00:00.000") + i, i);
    const std::string text = tagQuery("T", "2011-07-15 04:00:00.000", "2011-07-15 05:00:00.000");
    auto connection = connectArchive(a.dir(), kDsn);
    auto set = connection->execute(QString::fromStdString(text));
    // Leaves the set in the middle of its rows, so that the write below happens during a read.
    set->moveNext();

    // Falls inside the queried hour, so it would be counted if the open set could see it. The set
    // must stay at 3 even after moveFirst() reads again, while a new query on the same connection
    // gives 4.
    a.writer.logTag("T", ms("2011-07-15 04:00:00.000"), 10);  // during the read
    EXPECT_EQ(set->recordCount(), 3);
    set->moveFirst();
    EXPECT_EQ(readRows(*set, {2}).size(), 3u);

    EXPECT_EQ(connection->execute(QString::fromStdString(text))->recordCount(), 4) << "a new query sees it";
}

TEST(ArchiveStandIn, ValuesFromTheQueryNeverBecomeSql) {
    Archive a;
    // Holds a double quote, a closing bracket and both SQL comment marks, but no single quote,
    // since that would end the tag in the query text itself.
    const std::string hostile = "x\"); DROP TABLE tag_values; -- /*";
    a.writer.logTag(hostile, ms("2011-07-15 04:00:00.000"), 1);
    a.writer.logTag("T", ms("2011-07-15 04:00:00.000"), 2);
    EXPECT_EQ(
        query(a.dir(), kDsn, tagQuery(hostile, "2011-07-15 04:00:00.000", "2011-07-15 04:00:00.000"), {2}),
        (Rows{{"r:1"}}));
    // Finding this row shows that the table outlived the query before it.
    EXPECT_EQ(query(a.dir(), kDsn, tagQuery("T", "2011-07-15 04:00:00.000", "2011-07-15 04:00:00.000"), {2}),
              (Rows{{"r:2"}}));
}

TEST(ArchiveStandIn, RefusalsAreArchiveErrorsWithTheProvidersText) {
    Archive a;
    // Makes a view known without giving it a message. That separates the last check, an empty
    // result for "Deu", from the refusal of the unknown "Enu".
    a.writer.addView("Deu");
    auto connection = connectArchive(a.dir(), kDsn);
    struct Row {
        const char* name;
        std::string text;
        const char* message;
    };
    const Row rows[] = {
        {"syntax", "SELECT * FROM tag_values", "Syntax error in query: a query begins with"},
        {"hostile", alarmQuery("Rus", "2011-07-15 04:00:00", "2011-07-15 05:00:00") + "; DROP TABLE alarms",
         "Syntax error in query: expected the end of the query, found ';'"},
        {"unknown view", alarmQuery("Enu", "2011-07-15 04:00:00", "2011-07-15 05:00:00"),
         "Invalid object name 'AlgViewEnu': the archive catalog 'CC_TestR' has no such alarm view"},
        {"no suffix", alarmQuery("", "2011-07-15 04:00:00", "2011-07-15 05:00:00"),
         "Invalid object name 'AlgView'"},
    };
    // The refusal has to come from execute() itself, before a row is read. Only ArchiveError is
    // caught, so an exception of another type fails the test.
    for (const auto& row : rows) {
        try {
            connection->execute(QString::fromStdString(row.text));
            ADD_FAILURE() << row.name << ": accepted";
        } catch (const ArchiveError& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos)
                << row.name << ": " << e.what();
        }
    }
    EXPECT_TRUE(
        connection
            ->execute(QString::fromStdString(alarmQuery("Deu", "2011-07-15 04:00:00", "2011-07-15 05:00:00")))
            ->eof())
        << "a view without messages is empty, not unknown";
}

TEST(ArchiveStandIn, ACatalogWithoutItsDatabaseCannotBeOpened) {
    TempDir tmp;
    { std::ofstream(tmp / "CC_JunkR.db") << "this is not a database, only text long enough to be noticed"; }
    {
        // A valid SQLite database without the archive's tables, to be told apart from the junk
        // file, which is not a database at all. Both file names carry the "R" that the catalog
        // name gets.
        sqlite3* db = nullptr;
        sqlite3_open((tmp / "CC_ForeignR.db").c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE other(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    struct Row {
        const char* name;
        std::string dir;
        std::string catalog;  // the data source name; the provider is given this + "R"
        const char* message;
    };
    // Each message is searched for as a part of the error text, so the cases can leave out the
    // changing path of the temporary directory.
    const Row rows[] = {
        {"no such file", tmp.path(), "CC_Missing",
         "Cannot open the archive catalog 'CC_MissingR': there is no archive database "},
        {"no station directory", tmp / "none", "CC_Test", "there is no archive database"},
        {"not a database", tmp.path(), "CC_Junk",
         "The archive catalog 'CC_JunkR' is not an archive database"},
        {"another database", tmp.path(), "CC_Foreign", "is not an archive database"},
        {"a path", tmp.path(), "../x", "the name cannot be an archive database"},
    };
    for (const auto& row : rows) {
        try {
            // Connecting alone must fail; no query is run.
            connectArchive(row.dir, row.catalog);
            ADD_FAILURE() << row.name << ": opened";
        } catch (const ArchiveError& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos)
                << row.name << ": " << e.what();
        }
    }
    // A plain sqlite3_open() creates a missing file, so a failed open could still leave an empty
    // database behind.
    EXPECT_FALSE(std::filesystem::exists(tmp / "CC_MissingR.db")) << "opening must not create the database";
}

TEST(ArchiveStandIn, ALockedCatalogIsAnErrorNotAWait) {
    Archive a;
    a.writer.logTag("T", 0, 1);
    { ArchiveWriter closed = std::move(a.writer); }
    // Another process holding the database in exclusive locking mode shuts every reader out.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(archiveDatabasePath(a.dir(), archiveCatalog(kDsn)).c_str(), &db), SQLITE_OK);
    // The transaction is left open on purpose of the lock: it lasts until sqlite3_close(), which
    // also rolls the DELETE back.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM tag_values;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    try {
        // Connecting and executing share the try block, so the lock may be reported by either
        // step.
        connectArchive(a.dir(), kDsn)->execute("TAG:R,'T',1970-01-01 00:00:00.000,1970-01-01 00:00:00.000");
        ADD_FAILURE() << "read through an exclusive lock";
    } catch (const ArchiveError& e) {
        EXPECT_NE(std::string(e.what()).find("The archive catalog 'CC_TestR' is locked by another process"),
                  std::string::npos)
            << e.what();
    }
    sqlite3_close(db);
}

// Bytes the heap holds now (glibc's count; Windows' heap has none to match it).
std::size_t heapInUse() {
#ifdef _WIN32
    return 0;
#else
    // Large blocks are mapped on their own and counted in hblkhd, not in uordblks, so both are
    // needed for the total.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

TEST(ArchiveStandIn, RecordSetsStreamTheirRows) {
#ifdef _WIN32
    GTEST_SKIP() << "the heap is measured with glibc's mallinfo2, which Windows' C runtime has not";
#endif
    constexpr std::int64_t kRows = 300'000;
    Archive a;
    // The values are 10 ms apart, so the last lies 2,999,990 ms, about 50 minutes, after midnight
    // and well inside the day queried below. Value i is i / 4.0, which a double holds exactly.
    a.writer.generateTagLog("Big", ms("2011-07-15 00:00:00.000"), kRows, 10);
    auto connection = connectArchive(a.dir(), kDsn);

    // Taken after the log is written and the connection opened, so what those steps hold is not
    // charged to the record set.
    const std::size_t before = heapInUse();
    auto set = connection->execute(
        QString::fromStdString(tagQuery("Big", "2011-07-15 00:00:00.000", "2011-07-16 00:00:00.000")));
    ASSERT_EQ(set->recordCount(), kRows);
    std::size_t atHalf = 0;
    std::int64_t i = 0;
    bool valuesRight = true;
    for (; !set->eof(); set->moveNext(), ++i) {
        const auto value = set->field(2);
        const auto stamp = set->field(1);
        // Gathers the result in one flag instead of running an EXPECT for each of 300,000 rows.
        valuesRight =
            valuesRight && std::get<double>(value) == static_cast<double>(i) / 4.0 &&
            std::get<QDateTime>(stamp).toMSecsSinceEpoch() == ms("2011-07-15 00:00:00.000") + i * 10;
        if (i == kRows / 2)
            atHalf = heapInUse();
    }
    // The set is still alive here, so rows it had kept would be counted.
    const std::size_t atEnd = heapInUse();
    EXPECT_EQ(i, kRows);
    EXPECT_TRUE(valuesRight);
    // Holding the rows would take tens of megabytes; SQLite's page cache is a few.
    constexpr std::size_t kMiB = 1024 * 1024;
    // The sizes are unsigned, so a heap that shrank would wrap round to a huge number; it counts
    // as 0 instead. Spread over 300,000 rows, 8 MiB is about 28 bytes a row, and the 1 MiB allowed
    // below for the second 150,000 is about 7.
    EXPECT_LT(atEnd > before ? atEnd - before : 0, 8 * kMiB);
    EXPECT_LT(atEnd > atHalf ? atEnd - atHalf : 0, 1 * kMiB)
        << "the second half of the rows must not add to the heap";
}

TEST(ArchiveStandIn, RegisteredUnderItsProgIdAskingForTheStationDirOnEveryOpen) {
    Archive first;
    Archive second;
    first.writer.logTag("T", 0, 1);
    second.writer.logTag("T", 0, 2);
    QString stationDir = QString::fromStdString(first.dir());
    bl::report::ProviderRegistry registry;
    // The callback holds a reference, so a later change to stationDir reaches it. The variable is
    // declared before the registry and so outlives it.
    registerArchiveStandIn(registry, [&stationDir] { return stationDir; });
    const auto where = bl::report::ConnectionString::parse(
        "Provider=winccoledbprovider.1;Data Source=.\\WinCC;Catalog=" + QString(kDsn) + "R;");
    const QString text = "TAG:R,'T',1970-01-01 00:00:00.000,1970-01-01 00:00:00.000";
    // The connection and the set are temporaries that last until the end of the whole statement,
    // so the connection is still there while readRows() reads.
    EXPECT_EQ(readRows(*registry.open(where)->execute(text), {2}), (Rows{{"r:1"}}));
    // Neither the registry nor the connection string changes, so getting 2 instead of 1 proves
    // that the directory is asked for again.
    stationDir = QString::fromStdString(second.dir());
    EXPECT_EQ(readRows(*registry.open(where)->execute(text), {2}), (Rows{{"r:2"}}));
}

TEST(ArchiveStandIn, DefaultStationDirFollowsTheTagLibrarysRule) {
    const char* saved = std::getenv("STATION_DIR");
    // Copied before the loop, because changing the environment may invalidate the pointer from
    // getenv(). Afterwards saved is only tested for null, which keeps an unset variable apart from
    // an empty one.
    const std::string savedValue = saved ? saved : "";
    struct Row {
        const char* name;
        const char* env;  // nullptr: unset
        QString expected;
    };
    // Unset and empty both fall back to station-data under the given root; a value that is set is
    // taken whole and the root is ignored.
    const Row rows[] = {
        {"unset", nullptr, "/opt/brisklane/station-data"},
        {"empty", "", "/opt/brisklane/station-data"},
        {"set", "/srv/station", "/srv/station"},
    };
    for (const auto& row : rows) {
        if (row.env)
            qputenv("STATION_DIR", row.env);
        else
            qunsetenv("STATION_DIR");
        EXPECT_EQ(defaultStationDir("/opt/brisklane").toStdString(), row.expected.toStdString()) << row.name;
    }
    // The environment belongs to the whole process, so later tests would see the last case's
    // value. The loop uses EXPECT, which does not return early, so a failed case still gets here.
    if (saved)
        qputenv("STATION_DIR", savedValue.c_str());
    else
        qunsetenv("STATION_DIR");
}

}  // namespace
