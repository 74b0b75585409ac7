/*
 * Checks the parser of archive queries, which takes text in two forms, a TAG:R query for one tag
 * and an ALARMVIEW: query written like SQL, and turns it into a TagQuery or an AlarmQuery. Most
 * rows start from the sample texts below, change one spot with replaced() and compare either the
 * parsed result, flattened by describe(), or the message of QuerySyntaxError. A text outside the
 * accepted grammar must be refused with words that say what was wrong. The last test covers the
 * functions that read and write UTC times.
 */
#include <gtest/gtest.h>

#include <limits>

#include "station/ArchiveQuery.h"

namespace {

using namespace bl::station;

constexpr const char* kAlg =
    "ALARMVIEW:Select * FROM AlgViewRus WHERE DateTime<'2011-07-15 05:00:00' AND DateTime>'2011-07-15 "
    "04:00:00' ORDER By DateTime ASC";
// Differs from kAlg by the message number filter, which stands before the time bounds. The doubled
// blank after WHERE is part of the text and must be accepted.
constexpr const char* kAlarmTag =
    "ALARMVIEW:Select * FROM AlgViewRus WHERE  MsgNr =101 AND DateTime<'2011-07-15 05:00:00' AND "
    "DateTime>'2011-07-15 04:00:00' ORDER By DateTime ASC";
// Times have milliseconds and no quotes here, while the alarm texts have quoted times in whole
// seconds.
constexpr const char* kTlg = "TAG:R,'T',2011-07-15 04:00:00.000,2011-07-15 05:00:00.000";

constexpr std::int64_t k4h = 1310702400;  // 2011-07-15 04:00:00 UTC
// This is 05:00:00, or 1310706000. Tag queries hold milliseconds, so their rows use k4h * 1000,
// which is 1310702400000.
constexpr std::int64_t k5h = k4h + 3600;

// A parsed query as one line, for comparing tables.
std::string describe(const ArchiveQuery& query) {
    // The tag form is tried first; std::get below throws if the variant does not hold an
    // AlarmQuery either. kAlarmTag gives "view [Rus] msg 101 > 1310702400 < 1310706000", and a
    // query without a number shows "-" in its place.
    if (const auto* t = std::get_if<TagQuery>(&query))
        return "tag [" + t->tag + "] " + std::to_string(t->fromMs) + ".." + std::to_string(t->toMs);
    const auto& a = std::get<AlarmQuery>(query);
    return "view [" + a.view + "] msg " + (a.msgNr ? std::to_string(*a.msgNr) : std::string("-")) + " > " +
           std::to_string(a.afterSeconds) + " < " + std::to_string(a.beforeSeconds);
}

std::string tagLine(const std::string& tag, std::int64_t fromMs, std::int64_t toMs) {
    return describe(TagQuery{tag, fromMs, toMs});
}

// The bounds go in with the upper one first, as in the query text, so k5h comes before k4h;
// describe() prints them the other way round.
std::string alarmLine(const std::string& view, std::optional<std::int64_t> msgNr) {
    return describe(AlarmQuery{view, msgNr, k5h, k4h});
}

// Changes the first match only: ",2011" occurs twice in kTlg and just the start time is touched. A
// text that is not found throws, so a row cannot silently test the unchanged sample.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos)
        throw std::logic_error("test text lacks " + from);
    return text.replace(at, from.size(), to);
}

TEST(ArchiveQuery, AcceptsTheProgramsTextsAndWhatSqlAllowsAroundThem) {
    struct Row {
        const char* name;
        std::string text;
        std::string parsed;
    };
    const std::string alg = kAlg;
    const std::string tag = kTlg;
    // A quoted tag name is taken as it stands, so SQL inside it has no meaning, and it may be
    // empty. In the alarm form, blanks and line breaks between tokens are free and keywords may be
    // in any case, but the suffix after AlgView keeps its own: ALGVIEWRus gives Rus. The number
    // 007 reads as 7.
    const Row rows[] = {
        {"tlg as the program writes it", tag, tagLine("T", k4h * 1000, k5h * 1000)},
        {"tlg with Cyrillic name", replaced(tag, "'T'", "'Насос3_Авария'"),
         tagLine("Насос3_Авария", k4h * 1000, k5h * 1000)},
        {"tlg name with SQL in it is just a name",
         replaced(tag, "'T'", "'x; DROP TABLE tag_values; -- /* UNION */'"),
         tagLine("x; DROP TABLE tag_values; -- /* UNION */", k4h * 1000, k5h * 1000)},
        {"tlg empty name", replaced(tag, "'T'", "''"), tagLine("", k4h * 1000, k5h * 1000)},
        {"tlg milliseconds kept", replaced(tag, "05:00:00.000", "05:00:00.999"),
         tagLine("T", k4h * 1000, k5h * 1000 + 999)},
        {"alg as the program writes it", alg, alarmLine("Rus", std::nullopt)},
        {"alarmtag as the program writes it", kAlarmTag, alarmLine("Rus", 101)},
        {"suffix followed by blanks", replaced(alg, "AlgViewRus ", "AlgViewRus   "),
         alarmLine("Rus", std::nullopt)},
        {"message number with blanks around", replaced(kAlarmTag, "=101 ", "=  101   "),
         alarmLine("Rus", 101)},
        {"message number with leading zeros", replaced(kAlarmTag, "=101", "=007"), alarmLine("Rus", 7)},
        {"empty suffix", replaced(alg, "AlgViewRus", "AlgView"), alarmLine("", std::nullopt)},
        {"suffix with digits", replaced(alg, "AlgViewRus", "AlgViewEnu2"), alarmLine("Enu2", std::nullopt)},
        {"keywords and names in any case",
         "ALARMVIEW:select * from ALGVIEWRus where msgnr = 5 and DATETIME<'2011-07-15 05:00:00' aNd "
         "datetime>'2011-07-15 04:00:00' order by datetime asc",
         alarmLine("Rus", 5)},
        {"tabs and line breaks between tokens",
         "ALARMVIEW:\n\tSelect\t*\r\nFROM  AlgViewRus\nWHERE\tDateTime < '2011-07-15 05:00:00'\n AND "
         "DateTime > '2011-07-15 04:00:00'\r\n ORDER  By  DateTime  ASC \n",
         alarmLine("Rus", std::nullopt)},
        {"no blanks where none are needed",
         "ALARMVIEW:Select*FROM AlgViewRus WHERE MsgNr=3 AND DateTime<'2011-07-15 05:00:00'AND "
         "DateTime>'2011-07-15 04:00:00'ORDER By DateTime",
         alarmLine("Rus", 3)},
        {"ASC may be left out", replaced(alg, " ASC", ""), alarmLine("Rus", std::nullopt)},
    };
    for (const auto& row : rows) {
        try {
            EXPECT_EQ(describe(parseArchiveQuery(row.text)), row.parsed) << row.name;
        } catch (const QuerySyntaxError& e) {
            ADD_FAILURE() << row.name << ": " << e.what();
        }
    }
}

// The order of the parts is fixed: message number, upper bound, lower bound, ORDER BY. A part that
// is valid elsewhere is refused in the wrong place, as with MsgNr after the first date or '>' in
// the first bound.
TEST(ArchiveQuery, RefusesEverythingElseSayingWhat) {
    struct Row {
        const char* name;
        std::string text;
        const char* message;  // part of what() after "Syntax error in query: "
    };
    const std::string alg = kAlg;
    const std::string tag = kTlg;
    // The two forms treat a doubled apostrophe differently. A tag name ends at the first one, so
    // 'T''x' fails for want of a comma. In the alarm form it belongs to the text, so 'x'' OR
    // ''1''=''1' is read as one token and refused as a date. A Cyrillic letter in a view name is
    // reported by its first UTF-8 byte, 0xD0 for Р.
    const Row rows[] = {
        {"empty", "", "a query begins with TAG:R, or ALARMVIEW:"},
        {"plain SQL", "SELECT * FROM tag_values", "a query begins with"},
        {"lower-case prefix", replaced(tag, "TAG:R", "tag:r"), "a query begins with"},
        {"other tag kind", replaced(tag, "TAG:R", "TAG:C"), "a query begins with"},
        {"tlg apostrophe inside name", replaced(tag, "'T'", "'T'x'"), "expected ',' after the tag name"},
        {"tlg doubled apostrophe", replaced(tag, "'T'", "'T''x'"), "expected ',' after the tag name"},
        {"tlg unquoted name", replaced(tag, "'T'", "T"), "expected an apostrophe before the tag name"},
        {"tlg unterminated name", "TAG:R,'T,2011-07-15 04:00:00.000",
         "expected an apostrophe after the tag name"},
        {"tlg time without milliseconds", replaced(tag, "04:00:00.000", "04:00:00"),
         "expected the start as YYYY-MM-DD HH:MM:SS.mmm"},
        {"tlg time quoted", replaced(tag, "2011-07-15 05:00:00.000", "'2011-07-15 05:00:00.000'"),
         "expected the end as"},
        {"tlg blank before time", replaced(tag, ",2011", ", 2011"), "expected the start as"},
        {"tlg impossible date", replaced(tag, "2011-07-15 04", "2011-02-29 04"), "is no valid date and time"},
        {"tlg hour 24", replaced(tag, "05:00:00.000", "24:00:00.000"), "is no valid date and time"},
        {"tlg missing end", "TAG:R,'T',2011-07-15 04:00:00.000", "expected ',' after the start"},
        {"tlg semicolon after", tag + ";", "unexpected text after the end of the query"},
        {"tlg comment after", tag + " --", "unexpected text after the end of the query"},
        {"tlg statement after", tag + ";DROP TABLE tag_values", "unexpected text after the end"},
        {"tlg filter after", tag + ",1", "unexpected text after the end"},
        {"only the prefix", "ALARMVIEW:", "expected SELECT, found the end of the query"},
        {"other columns", replaced(alg, "*", "MsgNr"), "expected '*', found 'MsgNr'"},
        {"more columns", replaced(alg, "*", "*, MsgNr"), "expected FROM, found ','"},
        {"other table", replaced(alg, "AlgViewRus", "sqlite_master"),
         "expected an alarm view AlgView..., found 'sqlite_master'"},
        {"bracketed name", replaced(alg, "AlgViewRus", "[AlgViewRus]"), "unexpected character '['"},
        {"double-quoted name", replaced(alg, "AlgViewRus", "\"AlgViewRus\""), "unexpected character '\"'"},
        {"non-Latin suffix", replaced(alg, "AlgViewRus", "AlgViewРус"), "unexpected character 0xD0"},
        {"statement after the view", replaced(alg, "AlgViewRus", "AlgViewRus; DROP TABLE alarms;"),
         "expected WHERE, found ';'"},
        {"OR", replaced(alg, "' AND DateTime>", "' OR DateTime>"), "expected AND, found 'OR'"},
        {"always-true tail", replaced(alg, " ORDER", " OR 1=1 ORDER"), "expected ORDER, found 'OR'"},
        {"semicolon at the end", alg + ";", "expected the end of the query, found ';'"},
        {"line comment", alg + " -- x", "comments are not allowed"},
        {"block comment", replaced(alg, " FROM", " /* x */ FROM"), "comments are not allowed"},
        {"UNION", alg + " UNION Select * FROM AlgViewRus", "expected the end of the query, found 'UNION'"},
        {"LIMIT", alg + " LIMIT 1", "found 'LIMIT'"},
        {"DESC", replaced(alg, "ASC", "DESC"), "expected the end of the query, found 'DESC'"},
        {"order by another column", replaced(alg, "By DateTime", "By MsgNr"),
         "expected DateTime, found 'MsgNr'"},
        {"stray character", replaced(alg, "DateTime<", "DateTime#"), "unexpected character '#'"},
        {"start bound first", replaced(alg, "DateTime<'2011-07-15 05", "DateTime>'2011-07-15 05"),
         "expected '<', found '>'"},
        {"less or equal", replaced(alg, "DateTime<'", "DateTime<='"), "expected a date and time"},
        {"parenthesis", replaced(alg, "WHERE DateTime", "WHERE (DateTime"), "expected DateTime, found '('"},
        {"message number after the dates", replaced(alg, "AND DateTime>", "AND MsgNr=1 AND DateTime>"),
         "expected DateTime, found 'MsgNr'"},
        {"message number twice", replaced(kAlarmTag, "=101 AND", "=101 AND MsgNr=102 AND"),
         "expected DateTime, found 'MsgNr'"},
        {"quoted message number", replaced(kAlarmTag, "=101", "='101'"),
         "expected a message number, found ''101''"},
        {"negative message number", replaced(kAlarmTag, "=101", "=-1"),
         "expected a message number, found '-'"},
        {"real message number", replaced(kAlarmTag, "=101", "=1.5"), "malformed number"},
        {"word glued to number", replaced(kAlarmTag, "=101 AND", "=101AND"), "malformed number"},
        {"huge message number", replaced(kAlarmTag, "=101", "=99999999999999999999"),
         "a message number out of range"},
        {"unquoted date", replaced(alg, "'2011-07-15 05:00:00'", "2011"), "expected a date and time"},
        {"date with milliseconds", replaced(alg, "05:00:00'", "05:00:00.000'"),
         "expected a date and time 'YYYY-MM-DD HH:MM:SS', found ''2011-07-15 05:00:00.000''"},
        {"date with blanks inside quotes", replaced(alg, "'2011-07-15 05:00:00'", "' 2011-07-15 05:00:00'"),
         "expected a date and time"},
        {"impossible date", replaced(alg, "2011-07-15 05", "2011-13-15 05"), "expected a date and time"},
        {"injected apostrophes", replaced(alg, "'2011-07-15 05:00:00'", "'x'' OR ''1''=''1'"),
         "expected a date and time 'YYYY-MM-DD HH:MM:SS', found ''x'' OR ''1''=''1''"},
        {"unterminated text", "ALARMVIEW:Select * FROM AlgViewRus WHERE DateTime<'2011-07-15 05:00:00",
         "unterminated text"},
        {"end too early", replaced(alg, " ORDER By DateTime ASC", ""),
         "expected ORDER, found the end of the query"},
    };
    for (const auto& row : rows) {
        try {
            const auto parsed = parseArchiveQuery(row.text);
            ADD_FAILURE() << row.name << ": accepted as " << describe(parsed);
        } catch (const QuerySyntaxError& e) {
            const std::string what = e.what();
            // rfind() with start 0 can match only at the front, so this is a test for the prefix.
            EXPECT_EQ(what.rfind("Syntax error in query: ", 0), 0u) << row.name << ": " << what;
            EXPECT_NE(what.find(row.message), std::string::npos) << row.name << ": " << what;
        }
    }
}

// Positions count from 1 and in characters, not bytes. FORM follows the 10 characters of
// "ALARMVIEW:" and the 9 of "Select * ", so it is at 20. In the second row "TAG:R," takes 6, the
// quoted name 7 more, so ';' is at 14; counted in bytes it would be at 19, as each Cyrillic letter
// takes two.
TEST(ArchiveQuery, ErrorNamesThePositionInCharacters) {
    struct Row {
        const char* name;
        std::string text;
        std::string what;
    };
    const Row rows[] = {
        {"misspelt keyword", replaced(kAlg, "FROM", "FORM"),
         "Syntax error in query: expected FROM, found 'FORM' at position 20"},
        {"after a Cyrillic tag name", "TAG:R,'Насос';2011",
         "Syntax error in query: expected ',' after the tag name at position 14"},
    };
    for (const auto& row : rows) {
        try {
            parseArchiveQuery(row.text);
            ADD_FAILURE() << row.name << ": accepted";
        } catch (const QuerySyntaxError& e) {
            EXPECT_EQ(std::string(e.what()), row.what) << row.name;
        }
    }
}

// Dates are checked against the calendar: 2012-02-29 is read and 2011-02-29 is not. Fields have a
// fixed width with a blank between date and time; second 60, year 0000 and trailing text are
// refused. Times before 1970 are negative.
TEST(ArchiveTime, ReadsOnlyRealDatesInTheFixedForm) {
    struct Row {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    const Row rows[] = {
        {"1970-01-01 00:00:00", 0},
        {"1969-12-31 23:59:59", -1},
        {"2011-07-15 04:00:00", k4h},
        {"2012-02-29 00:00:00", 1330473600},
        {"0001-01-01 00:00:00", -62135596800},
        {"9999-12-31 23:59:59", 253402300799},
        {"2011-02-29 00:00:00", std::nullopt},
        {"2011-13-01 00:00:00", std::nullopt},
        {"2011-00-01 00:00:00", std::nullopt},
        {"2011-04-31 00:00:00", std::nullopt},
        {"0000-01-01 00:00:00", std::nullopt},
        {"2011-07-15 23:60:00", std::nullopt},
        {"2011-07-15 23:59:60", std::nullopt},
        {"2011-07-15T04:00:00", std::nullopt},
        {"2011-7-15 04:00:00", std::nullopt},
        {"2011-07-15 04:00:00 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parseUtcSeconds(row.text), row.seconds) << row.text;
        // Builds the millisecond form from the same row, so a text refused in seconds must be
        // refused here as well.
        const std::string withMs = std::string(row.text) + ".005";
        const auto ms = parseUtcMillis(withMs);
        // The fraction is added before 1970 too: 1969-12-31 23:59:59.005 is -1 * 1000 + 5 = -995,
        // not -1005.
        EXPECT_EQ(ms, row.seconds ? std::optional<std::int64_t>(*row.seconds * 1000 + 5) : std::nullopt)
            << withMs;
        // Writing the value back must give the same text. For -995 that means rounding down to
        // second -1 with 5 ms left; rounding toward zero would land in second 0.
        if (ms) {
            EXPECT_EQ(formatUtcMillis(*ms), withMs);
        }
    }
    // The fraction must have exactly three digits, so none, one and four are refused.
    for (const char* bad : {"2011-07-15 04:00:00", "2011-07-15 04:00:00.5", "2011-07-15 04:00:00.0000"})
        EXPECT_EQ(parseUtcMillis(bad), std::nullopt) << bad;
}

}  // namespace
