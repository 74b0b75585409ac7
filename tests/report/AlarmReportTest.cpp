/*
 * Checks the alarm report from query text to finished bytes. Rows come from message(), are altered
 * by withBlocks(), with() and truncated(), and reach the report maker straight from memory or
 * along the roads of reportRoads(); the output is compared with literal lines. Column positions
 * count from 0. The expected lines rest on the values message() sets, so a change there must be
 * followed in them.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "report/AlarmReport.h"
#include "tests/report/ReportRoad.h"
#include "tests/report/ReportTestSupport.h"

namespace {

using bl::report::FieldValue;
using report_test::FakeRecordSet;
using report_test::FakeResult;
using report_test::reportBytes;
using report_test::Row;
using report_test::utc;

// First line of a report that has records; without data the "Нет данных" line stands alone.
const QString kHeader = QStringLiteral(
    "Номер \"UTC Время\"  \"Локальное время(  GMT(+03:00) )\"; Статус; Текст сообщения; Цвет фона; Цвет "
    "Текста;"
    "PValue1;PValue2;PValue3;PValue4;PValue5;PValue6;PValue7;PValue8;PValue9;PValue10;"
    "PText1;PText2;PText3;PText4;PText5;PText6;PText7;PText8;PText9;PText10;");
const QString kNoLists(20, u';');  // ten empty values and ten empty texts

// The bias is in minutes and is taken from UTC: -180 puts 09:00 UTC at 12:00 in January. The July
// cases expect one hour more, 04:30 as 08:30, though the caption still says GMT(+03:00).
bl::report::ReportContext moscow(const QLocale& locale) {
    bl::report::ReportContext context;
    context.bias = -180;
    context.timeZoneCaption = QStringLiteral(" GMT(+03:00) ");
    context.texts = bl::report::TextForms(locale);
    return context;
}

// Takes no road, so rows that a road would refuse still reach the report maker, and what it throws
// reaches the caller.
std::string write(const FakeResult& result, const bl::report::ReportContext& context) {
    FakeRecordSet records(result);
    std::ostringstream out;
    bl::report::WriteAlarmReport(records, out, context);
    return out.str();
}

// The report of `result` as the rows reach the report maker by `road`; nothing when the road cannot
// carry them.
std::optional<std::string> write(report_test::ReportRoad& road, const FakeResult& result,
                                 const bl::report::ReportContext& context) {
    std::ostringstream out;
    // The report is written inside the callback because the record set need not outlive it: the
    // archive road drops its channel when read() returns.
    if (!road.read(result, report_test::Query::Alarm, [&](bl::report::RecordSet& records) {
            bl::report::WriteAlarmReport(records, out, context);
        }))
        return std::nullopt;
    return out.str();
}

// Message `id` of a view: state code, time stamp 15.07.2011 04:30:<id> UTC, milliseconds, first
// text block "Насос 1"; the colour at position p (49..54) is id * 100 + p, so every row shows
// whose colours it carries; the four state texts are fixed.
Row message(int id, FieldValue state, FieldValue milliseconds = std::monostate{}) {
    Row r = report_test::alarmRecord();
    r[1] = state;
    // The id is the second, so it must stay within 0 to 59, and it must not fall from row to row,
    // or the archive road refuses the rows.
    r[2] = utc(2011, 7, 15, 4, 30, id);
    r[3] = milliseconds;
    r[37] = QStringLiteral("Насос 1");
    // State 1 takes its colours from positions 49 and 50, states 2 and 4 from 51 and 52, states 3
    // and 16 from 53 and 54. Message 2 in state 1 thus shows 2 * 100 + 49 = 249 and 250.
    for (int p = 49; p <= 54; ++p) r[std::size_t(p)] = qint64(id * 100 + p);
    // Positions 61 to 64 serve the states 1, 2, 4 and 3, in that order. State 16 needs no column:
    // the report writes "Ack-system".
    r[61] = QStringLiteral("Пришло");
    r[62] = QStringLiteral("Ушло");
    r[63] = QStringLiteral("Квитировано");
    r[64] = QStringLiteral("Пришло/ушло");
    return r;
}

// Fills the blocks from position 37 and sets the rest up to 46 to null, so the "Насос 1" of
// message() does not remain. Two blocks take 37 and 38. More than ten would run into the columns
// after 46.
Row withBlocks(Row r, std::initializer_list<FieldValue> blocks) {
    int n = 1;
    for (const FieldValue& b : blocks) r[std::size_t(36 + n++)] = b;
    for (; n <= 10; ++n) r[std::size_t(36 + n)] = std::monostate{};
    return r;
}

// A record of a view with only `columns` columns.
Row truncated(Row r, std::size_t columns) {
    r.resize(columns);
    return r;
}

// The position must lie within the row, as the index is not checked. Value n stands at 6 + n and
// text n at 16 + n: 7 feeds @1%d@, 17 feeds @1%s@ and 26 feeds @10%s@.
Row with(Row r, int position, FieldValue v) {
    r[std::size_t(position)] = v;
    return r;
}

// The lower bound is passed first but stands last in the query. Both comparisons are strict, so a
// record stamped exactly at a bound is left out. The MsgNr condition appears only when a number is
// given.
TEST(AlarmReport, QueryTexts) {
    EXPECT_EQ(bl::report::AlarmArchiveQuery("Rus", "2011-07-15 04:00:00", "2011-07-15 05:00:00"),
              QStringLiteral("ALARMVIEW:Select * FROM AlgViewRus WHERE DateTime<'2011-07-15 05:00:00' AND "
                             "DateTime>'2011-07-15 04:00:00' ORDER By DateTime ASC"));
    EXPECT_EQ(
        bl::report::AlarmArchiveQuery("Rus ", "2011-07-15 04:00:00", "2011-07-15 05:00:00", QString(" 12 ")),
        QStringLiteral("ALARMVIEW:Select * FROM AlgViewRus  WHERE  MsgNr = 12  AND DateTime<'2011-07-15 "
                       "05:00:00' AND DateTime>'2011-07-15 04:00:00' ORDER By DateTime ASC"));
}

// A suffix is Latin letters and digits with blanks allowed after them, and may be empty. A message
// number needs at least one ASCII digit and may have blanks on either side but not inside. So "12"
// passes both checks, "Rus " only the first and "  7" only the second.
TEST(AlarmReport, LineChecks) {
    const struct {
        QString text;
        bool suffix;
        bool number;
    } cases[] = {
        {"Rus", true, false},    {"Rus ", true, false},
        {"Rus  ", true, false},  {"", true, false},
        {"12", true, true},      {" 12 ", false, true},
        {"  7", false, true},    {" Rus", false, false},
        {"Ru's", false, false},  {"Rus-1", false, false},
        {"Rus\t", false, false}, {QStringLiteral("Рус"), false, false},  // Cyrillic letters are not Latin
        {"Rus x", false, false}, {" ", true, false},
        {"1 2", false, false},   {"+5", false, false},
        {"-5", false, false},    {QStringLiteral("１２"), false, false},  // full-width digits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bl::report::viewSuffixAccepted(c.text), c.suffix)
            << "suffix '" << c.text.toStdString() << "'";
        EXPECT_EQ(bl::report::messageNumberAccepted(c.text), c.number)
            << "number '" << c.text.toStdString() << "'";
    }
}

// Each block that is not null is followed by a blank, so "A", null, "" and "B" give "A  B ": the
// null adds nothing, the empty text its blank. A placeholder is replaced at its first place only.
// Texts go in before numbers, so a text "@1%d@" put in for "@1%s@" still turns into value 1.
TEST(AlarmReport, ComposeAlarmText) {
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const struct {
        const char* name;
        Row record;
        QString expected;
    } cases[] = {
        {"blocks A, null, empty, B",
         withBlocks(message(1, qint64(1)), {"A", std::monostate{}, QString(), "B"}), "A  B "},
        {"no block at all", withBlocks(message(1, qint64(1)), {}), ""},
        {"a number block", withBlocks(message(1, qint64(1)), {qint64(5), 2.5}), "5 2,5 "},
        {"doubled number placeholder",
         with(withBlocks(message(1, qint64(1)), {"Давление @1%d@ бар, было @1%d@"}), 7, 1.5),
         "Давление 1,5 бар, было @1%d@ "},
        {"null value gives empty text", withBlocks(message(1, qint64(1)), {"[@3%d@]"}), "[] "},
        {"@1 does not match @10",
         with(with(withBlocks(message(1, qint64(1)), {"@10%s@ @1%s@"}), 17, "a"), 26, "j"), "j a "},
        {"texts before numbers",
         with(with(withBlocks(message(1, qint64(1)), {"@1%s@"}), 17, "@1%d@"), 7, qint64(5)), "5 "},
        {"letter case must match", with(withBlocks(message(1, qint64(1)), {"@1%S@ @1%D@"}), 17, "x"),
         "@1%S@ @1%D@ "},
    };
    for (const auto& c : cases) {
        FakeRecordSet record(FakeResult{{c.record}, {}});
        EXPECT_EQ(bl::report::ComposeAlarmText(record, bl::report::TextForms(russian)), c.expected) << c.name;
    }
}

// A row in state 5 keeps the colours of the row before it, 351 and 352 in row 4, and has none when
// it comes first. Milliseconds are not padded: 7 gives ".7", null a bare dot. The codes 5 and 9
// have no text and are written as numbers.
TEST(AlarmReport, ReportsByteForByte) {
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const struct {
        const char* name;
        FakeResult result;
        QStringList expected;
    } cases[] = {
        {"no data", {{}, {}}, {QStringLiteral("Нет данных за указанное время.")}},
        {"count below 1 although records are there",
         {{message(1, qint64(1))}, 0},
         {QStringLiteral("Нет данных за указанное время.")}},
        {"state codes 5 first, 1, 2, 5 after 2, 3, 4, 16",
         {{message(1, qint64(5), qint64(7)), message(2, qint64(1), qint64(250)), message(3, qint64(2)),
           message(4, qint64(5)), message(5, qint64(3)), message(6, qint64(4)), message(7, qint64(16))},
          {}},
         {kHeader, "1 15.07.2011 04:30:01 15.07.2011 08:30:01.7;  5; Насос 1 ; ; ;" + kNoLists,
          "2 15.07.2011 04:30:02 15.07.2011 08:30:02.250;  Пришло; Насос 1 ; 249; 250;" + kNoLists,
          "3 15.07.2011 04:30:03 15.07.2011 08:30:03.;  Ушло; Насос 1 ; 351; 352;" + kNoLists,
          "4 15.07.2011 04:30:04 15.07.2011 08:30:04.;  5; Насос 1 ; 351; 352;" + kNoLists,
          "5 15.07.2011 04:30:05 15.07.2011 08:30:05.;  Пришло/ушло; Насос 1 ; 553; 554;" + kNoLists,
          "6 15.07.2011 04:30:06 15.07.2011 08:30:06.;  Квитировано; Насос 1 ; 651; 652;" + kNoLists,
          "7 15.07.2011 04:30:07 15.07.2011 08:30:07.;  Ack-system; Насос 1 ; 753; 754;" + kNoLists}},
        {"text blocks A, null, empty, B",
         {{withBlocks(message(1, qint64(1), qint64(0)), {"A", std::monostate{}, QString(), "B"})}, {}},
         {kHeader, "1 15.07.2011 04:30:01 15.07.2011 08:30:01.0;  Пришло; A  B ; 149; 150;" + kNoLists}},
        {"doubled placeholder, comma locale, value and text lists",
         {{with(with(with(withBlocks(message(1, qint64(2), qint64(15)), {"P=@1%d@ / @1%d@ @2%s@"}), 7, 1.5),
                     18, "бар"),
                16, qint64(-3))},
          {}},
         {kHeader,
          "1 15.07.2011 04:30:01 15.07.2011 08:30:01.15;  Ушло; P=1,5 / @1%d@ бар ; 151; 152;"
          "1,5;;;;;;;;;-3;;бар;;;;;;;;;"}},
        {"state code given as real and as text",
         {{message(1, 1.0), message(2, QStringLiteral("16"))}, {}},
         {kHeader, "1 15.07.2011 04:30:01 15.07.2011 08:30:01.;  Пришло; Насос 1 ; 149; 150;" + kNoLists,
          "2 15.07.2011 04:30:02 15.07.2011 08:30:02.;  Ack-system; Насос 1 ; 253; 254;" + kNoLists}},
        {"a view with no columns past 46 and a state outside the table",
         {{truncated(message(1, qint64(9)), 47)}, {}},
         {kHeader, "1 15.07.2011 04:30:01 15.07.2011 08:30:01.;  9; Насос 1 ; ; ;" + kNoLists}},
        // Texts are taken unchanged: a byte-order mark at the start is a character the code page
        // lacks, written as one '?' like any other.
        {"texts beginning with a byte-order mark",
         {{with(with(with(withBlocks(message(1, qint64(1), qint64(0)), {QStringLiteral("\uFEFFНасос @1%s@")}),
                          17, QStringLiteral("\uFEFF")),
                     18, QStringLiteral("\uFEFF\uFEFFx")),
                61, QStringLiteral("\uFEFFПришло"))},
          {}},
         {kHeader, "1 15.07.2011 04:30:01 15.07.2011 08:30:01.0;  ?Пришло; ?Насос ? ; 149; 150;" +
                       QString(10, u';') + "?;??x;" + QString(8, u';')}},
    };
    // The same bytes whichever road the records take to the report maker. Every road carries all
    // cases but, through the archive, the two it cannot hold: a count of their own and a view of
    // 47 columns.
    for (const auto& road : report_test::reportRoads()) {
        // Counts the cases this road took, since a refused one is passed over without a
        // comparison.
        std::size_t carried = 0;
        for (const auto& c : cases) {
            const std::optional<std::string> got = write(*road, c.result, moscow(russian));
            if (!got)
                continue;
            ++carried;
            EXPECT_EQ(*got, reportBytes(c.expected)) << c.name << " (" << road->name() << ")\n"
                                                     << report_test::decoded(*got).toStdString();
        }
        // Without this check a road that refused everything would pass. Of the eight cases at
        // least six must be carried; another case that the archive cannot hold needs a larger
        // allowance.
        EXPECT_GE(carried, std::size(cases) - 2) << road->name();
    }
}

// In January local time is three hours ahead of UTC, in the July cases four, so the offset has to
// follow the date of the stamp.
TEST(AlarmReport, WinterTimeStamp) {
    Row r = message(1, qint64(5));
    r[2] = utc(2011, 1, 15, 9, 0, 0);
    for (const auto& road : report_test::reportRoads()) {
        // No road may refuse this row: a missing report does not equal the expected bytes.
        EXPECT_EQ(write(*road, {{r}, {}}, moscow(QLocale::c())),
                  reportBytes(
                      {kHeader, "1 15.01.2011 09:00:00 15.01.2011 12:00:00.;  5; Насос 1 ; ; ;" + kNoLists}))
            << road->name();
    }
}

// The bad row follows a good one, so the failure has to come in mid-report too. 2.5 and " 2" are
// near misses of the accepted 1.0 and "16". With 61 columns a row ends just before the text of
// state 1; with 40 it lacks blocks, and state 5 rules out a missing state text as the cause.
TEST(AlarmReport, RecordsThatCannotBeWrittenFail) {
    const struct {
        const char* name;
        Row record;
    } cases[] = {
        {"state code null", message(1, std::monostate{})},
        {"state code not a number", message(1, QStringLiteral("x"))},
        {"state code with a fraction", message(1, 2.5)},
        {"state code with a blank", message(1, QStringLiteral(" 2"))},
        {"time stamp null", with(message(1, qint64(1)), 2, std::monostate{})},
        {"time stamp as text", with(message(1, qint64(1)), 2, QStringLiteral("15.07.2011 04:30:01"))},
        {"state text column missing", truncated(message(1, qint64(1)), 61)},
        {"text block column missing", truncated(message(1, qint64(5)), 40)},
    };
    for (const auto& c : cases) {
        FakeResult result{{message(1, qint64(1)), c.record}, {}};
        EXPECT_ANY_THROW(write(result, moscow(QLocale::c()))) << c.name;
    }
}

}  // namespace
