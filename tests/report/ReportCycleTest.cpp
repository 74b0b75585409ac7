/*
 * Runs the report cycle one timer tick at a time over real request folders in a temporary spool,
 * with a fake archive behind the channel. A test adds requests, sets the rows or refusals of the
 * fake, ticks, and then compares what is left: folder names, report bytes, log lines, queries and
 * connections. The first character of a folder's name is its state: 0 is Pending, 1 Reported, 2
 * Sent. Request times are local and queries are in UTC, so the expected texts differ by four hours
 * in July and three in January.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>

#include "report/ReportCycle.h"
#include "tests/report/ReportTestSupport.h"

namespace {

using report_test::FakeArchive;
using report_test::reportBytes;
using report_test::Row;
using report_test::utc;

// Both names start with 0, the Pending state, and this one sorts first because of its date. The
// tests rely on that order to know which request a tick takes.
const QString kFirst = QStringLiteral("0__2011_03_27__14_05_09");
const QString kSecond = QStringLiteral("0__2011_03_28__08_00_00");
// The log line and the report text below differ in more than the leading colon: only the report
// ends with a full stop.
const QString kFailedLine = QStringLiteral(": Нет данных за указанное время, либо некорректный запрос");
const QString kFailedReport = QStringLiteral("Нет данных за указанное время, либо некорректный запрос.");
const QString kNoData = QStringLiteral("Нет данных за указанное время.");
// The query for kPeriod: 08:00 and 09:00 local time in July become 04:00 and 05:00 UTC, three
// hours from the bias and one for summer time.
const QString kTagQuery = QStringLiteral("TAG:R,'T',2011-07-15 04:00:00.000,2011-07-15 05:00:00.000");
// Here the end of the period comes before its start, and the times have no milliseconds, unlike
// the tag query. The comparison is of whole texts, so blanks and capitals count.
const QString kAlgQuery = QStringLiteral(
    "ALARMVIEW:Select * FROM AlgViewRus WHERE DateTime<'2011-07-15 05:00:00' AND DateTime>'2011-07-15 "
    "04:00:00' "
    "ORDER By DateTime ASC");
const QString kAlarmTagQuery = QStringLiteral(
    "ALARMVIEW:Select * FROM AlgViewRus WHERE  MsgNr =12 AND DateTime<'2011-07-15 05:00:00' AND "
    "DateTime>'2011-07-15 04:00:00' ORDER By DateTime ASC");
const QString kPeriod = QStringLiteral("\r\n15.07.2011 08:00\r\n15.07.2011 09:00");

QByteArray utf8(const QString& text) {
    return text.toUtf8();
}

QByteArray cp1251(const QString& text) {
    return test_support::systemCp1251(text);
}

// The marker keeps a file that cannot be opened apart from an empty one, which would otherwise
// both read as no bytes.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A spool in a fresh folder, the fake archive behind the window's channel, and the window's
// request box and event log as lists.
class Station {
  public:
    // The environment keeps a pointer to the channel and callbacks that capture this object, so a
    // Station must stay where it was built: a copy would still act on the first one.
    Station() {
        env.spoolDir = dir.path();
        env.archiveCatalog = QStringLiteral("CC_Demo");
        // Minutes to add to local time to reach UTC, before summer time: 08:00 in January gives
        // 05:00. In July one more hour comes off.
        env.bias = -180;
        // The blanks at both ends are part of the caption and appear in the report header as they
        // are, inside the brackets.
        env.timeZoneCaption = QStringLiteral(" GMT(+03:00) ");
        // Decides the decimal comma in the reports: 12.5 is written as 12,5.
        env.locale = QLocale(QLocale::Russian, QLocale::Russia);
        env.channel = &channel;
        env.log = [this](const QString& text) { log << text; };
        // The calls are counted because an empty box alone cannot tell a tick that cleared it from
        // one that was skipped.
        env.clearRequestBox = [this] {
            ++cleared;
            requestBox.clear();
        };
        env.showRequest = [this](const QString& text) { requestBox = text; };
        // With no interval to wait out, processEvents is called for every row written, which lets
        // tests count rows and tick again in the middle of a report.
        env.processEventsIntervalMs = 0;
    }

    // Writes the bytes untouched, so each case chooses its own encoding and line ends. The file is
    // closed on return, and a tick that follows reads it complete.
    void addRequest(const QString& name, const QByteArray& bytes) {
        ASSERT_TRUE(QDir(dir.path()).mkdir(name));
        QFile f(dir.filePath(name + QStringLiteral("/request.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void tick() { cycle.Timer_ReportTimer(env); }
    // Sorted by name, and so by state first: a Pending folder is listed before a Reported one
    // whatever their dates.
    QStringList entries() const {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }
    // As the event log shows it: with the system's own separators.
    QString requestPath(const QString& name) const {
        return QDir::toNativeSeparators(dir.path() + u'/' + name + QStringLiteral("/request.txt"));
    }
    // Takes the folder's present name: once a request is answered, that is the one from
    // reported().
    QByteArray report(const QString& name) const {
        return readBytes(dir.filePath(name + QStringLiteral("/report.txt")));
    }

    QTemporaryDir dir;
    FakeArchive archive;
    // Built from the registry of the fake, so it has to be declared after the archive; it is then
    // also destroyed before it.
    bl::report::ArchiveChannel channel{archive.registry};
    bl::report::ReportCycle cycle;
    bl::report::CycleEnvironment env;
    QStringList log;
    QString requestBox;
    int cleared = 0;
};

// The length is passed along, so a zero byte in the expected report would not cut it short.
QByteArray bytes(const QStringList& lines) {
    const std::string b = reportBytes(lines);
    return QByteArray(b.data(), qsizetype(b.size()));
}

// Replaces only the state character: 0__2011_03_27__14_05_09 becomes 1__2011_03_27__14_05_09, and
// the date part keeps the request recognizable.
QString reported(const QString& name) {
    return u'1' + name.mid(1);
}

TEST(ReportCycle, TwoPendingFoldersOnePerTickInNameOrder) {
    Station s;
    // The later request is created first, so that taking folders in order of creation would fail
    // the test.
    s.addRequest(kSecond, utf8("alg\r\nRus" + kPeriod));
    s.addRequest(kFirst, utf8("tlg\r\nT" + kPeriod));

    s.tick();
    EXPECT_EQ(s.entries(), QStringList({kSecond, reported(kFirst)}));
    EXPECT_EQ(s.archive.queries, QStringList({kTagQuery}));
    EXPECT_EQ(s.log, QStringList({": обработка запроса " + s.requestPath(kFirst)}));
    EXPECT_EQ(s.requestBox, "tlg\r\nT" + kPeriod);
    EXPECT_EQ(s.report(reported(kFirst)), bytes({kNoData}));
    // One connection for the first tick, to the configured catalog with an R added.
    EXPECT_EQ(s.archive.catalogs, QStringList({"CC_DemoR"}));

    s.tick();
    EXPECT_EQ(s.entries(), QStringList({reported(kFirst), reported(kSecond)}));
    EXPECT_EQ(s.archive.queries, QStringList({kTagQuery, kAlgQuery}));
    EXPECT_EQ(s.requestBox, "alg\r\nRus" + kPeriod);

    s.tick();  // nothing pending: the box is emptied, nothing else happens
    // Each tick clears the box before anything else is shown in it, the idle one included, hence
    // three calls for two requests.
    EXPECT_EQ(s.cleared, 3);
    EXPECT_EQ(s.requestBox, QString());
    EXPECT_EQ(s.log.size(), 2);
    EXPECT_EQ(s.archive.queries.size(), 2);
}

// Every request is answered and moved to Reported; the table says with which queries (the
// archive holds nothing, so an accepted request gets the no-data report) and how many
// connections were opened. A refused line never reaches a query.
TEST(ReportCycle, RequestKindsChecksAndRefusals) {
    // The number of connections shows how far a refused request got: a bad kind, date or tag name
    // is caught with 0, a bad view suffix or message number with 1. Blanks that are allowed reach
    // the query unchanged: the suffix "Rus " and the number " 12 " give "AlgViewRus  WHERE  MsgNr
    // = 12  AND". A query the provider refuses is still listed, since the fake records it, and
    // every case that gets no data report needs a cause.
    const struct {
        const char* name;
        QByteArray request;
        QStringList queries;
        int connections;
        bool queryRefused = false;
        // The cause logged after the failure line; none when the request is answered.
        const char* cause = nullptr;
    } cases[] = {
        {"tlg", utf8("tlg\r\nT" + kPeriod), {kTagQuery}, 1},
        {"tlg in capitals", utf8("TLG\r\nT" + kPeriod), {kTagQuery}, 1},
        {"tlg, LF line ends", "tlg\nT\n15.07.2011 08:00\n15.07.2011 09:00\n", {kTagQuery}, 1},
        {"tlg, lines after the last used are ignored",
         utf8("tlg\r\nT" + kPeriod + "\r\nx\r\ny"),
         {kTagQuery},
         1},
        {"alg", utf8("alg\r\nRus" + kPeriod), {kAlgQuery}, 1},
        {"AlarmTag as the tag watch writes it",
         utf8("AlarmTag\r\nRus" + kPeriod + "\r\n12"),
         {kAlarmTagQuery},
         1},
        {"alarmtag, number with blanks and suffix with a trailing blank",
         utf8("alarmtag\r\nRus " + kPeriod + "\r\n 12 "),
         {"ALARMVIEW:Select * FROM AlgViewRus  WHERE  MsgNr = 12  AND DateTime<'2011-07-15 05:00:00' AND "
          "DateTime>'2011-07-15 04:00:00' ORDER By DateTime ASC"},
         1},
        {"alg ignores line 4", utf8("alg\r\nRus" + kPeriod + "\r\nx"), {kAlgQuery}, 1},
        {"alg with an empty suffix",
         utf8("alg\r\n" + kPeriod),
         {"ALARMVIEW:Select * FROM AlgView WHERE DateTime<'2011-07-15 05:00:00' AND DateTime>'2011-07-15 "
          "04:00:00' "
          "ORDER By DateTime ASC"},
         1},
        {"Cyrillic tag name in UTF-8",
         utf8(QStringLiteral("tlg\r\nДавление") + kPeriod),
         {QStringLiteral("TAG:R,'Давление',2011-07-15 04:00:00.000,2011-07-15 05:00:00.000")},
         1},
        {"Cyrillic tag name in code page 1251",
         cp1251(QStringLiteral("tlg\r\nДавление") + kPeriod),
         {QStringLiteral("TAG:R,'Давление',2011-07-15 04:00:00.000,2011-07-15 05:00:00.000")},
         1},
        {"winter period",
         utf8("tlg\r\nT\r\n15.01.2011 08:00\r\n15.01.2011 09:00:30"),
         {"TAG:R,'T',2011-01-15 05:00:00.000,2011-01-15 06:00:30.000"},
         1},
        {"start after end goes as it is",
         utf8("tlg\r\nT\r\n15.07.2011 09:00\r\n15.07.2011 08:00"),
         {"TAG:R,'T',2011-07-15 05:00:00.000,2011-07-15 04:00:00.000"},
         1},
        {"the provider refuses the query",
         utf8("tlg\r\nT" + kPeriod),
         {kTagQuery},
         1,
         true,
         "Syntax error in the query"},
        {"kind with a leading blank",
         utf8(" tlg\r\nT" + kPeriod),
         {},
         0,
         false,
         "неизвестный вид запроса в строке 1 (ожидается tlg, alg или AlarmTag)"},
        {"kind followed by a full stop",
         utf8("tlg.\r\nT" + kPeriod),
         {},
         0,
         false,
         "неизвестный вид запроса в строке 1 (ожидается tlg, alg или AlarmTag)"},
        {"empty request", "", {}, 0, false, "файл request.txt пуст"},
        {"request of one empty line", "\r\n", {}, 0, false, "файл request.txt пуст"},
        {"tlg of three lines",
         utf8("tlg\r\nT\r\n15.07.2011 08:00"),
         {},
         0,
         false,
         "начало или конец периода (строки 3 и 4 запроса) не является датой и временем"},
        {"start is not a date",
         utf8("tlg\r\nT\r\nyesterday\r\n15.07.2011 09:00"),
         {},
         0,
         false,
         "начало или конец периода (строки 3 и 4 запроса) не является датой и временем"},
        {"alg end is not a date",
         utf8("alg\r\nRus\r\n15.07.2011 08:00\r\n15.07.2011 25:00"),
         {},
         0,
         false,
         "начало или конец периода (строки 3 и 4 запроса) не является датой и временем"},
        {"tag name with an apostrophe",
         utf8("tlg\r\nT' OR '1" + kPeriod),
         {},
         0,
         false,
         "недопустимое имя тега в строке 2 запроса"},
        // The alarm checks come after the channel is opened, before the query.
        {"view suffix with a leading blank",
         utf8("alg\r\n Rus" + kPeriod),
         {},
         1,
         false,
         "недопустимое имя представления в строке 2 запроса"},
        {"view suffix with an apostrophe",
         utf8("alg\r\nRus'" + kPeriod),
         {},
         1,
         false,
         "недопустимое имя представления в строке 2 запроса"},
        {"view suffix in Cyrillic",
         utf8(QStringLiteral("alg\r\nРус") + kPeriod),
         {},
         1,
         false,
         "недопустимое имя представления в строке 2 запроса"},
        {"message number missing",
         utf8("alarmtag\r\nRus" + kPeriod),
         {},
         1,
         false,
         "недопустимый номер сообщения в строке 5 запроса"},
        {"message number empty",
         utf8("alarmtag\r\nRus" + kPeriod + "\r\n"),
         {},
         1,
         false,
         "недопустимый номер сообщения в строке 5 запроса"},
        {"message number with a letter",
         utf8("alarmtag\r\nRus" + kPeriod + "\r\n12a"),
         {},
         1,
         false,
         "недопустимый номер сообщения в строке 5 запроса"},
        {"message number in two parts",
         utf8("alarmtag\r\nRus" + kPeriod + "\r\n1 2"),
         {},
         1,
         false,
         "недопустимый номер сообщения в строке 5 запроса"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new station for each case, so that the queries, connections and log lines counted
        // below belong to it alone.
        Station s;
        s.archive.refuseQueries = c.queryRefused;
        s.addRequest(kFirst, c.request);
        s.tick();

        EXPECT_EQ(s.archive.queries, c.queries);
        EXPECT_EQ(s.archive.catalogs.size(), c.connections);
        // Holds for refused requests as well: they are answered with the failure text and must not
        // be tried again.
        EXPECT_EQ(s.entries(), QStringList({reported(kFirst)}));
        QStringList expectedLog = {": обработка запроса " + s.requestPath(kFirst)};
        // Having a query is not enough, as the provider may refuse it. Only a request whose query
        // ran gets the no-data report; the others get two more log lines, the failure and its
        // cause.
        const bool answered = !c.queries.isEmpty() && !c.queryRefused;
        if (!answered)
            expectedLog << kFailedLine << QStringLiteral(": Причина: ") + QString::fromUtf8(c.cause);
        EXPECT_EQ(s.log, expectedLog);
        EXPECT_EQ(s.report(reported(kFirst)), bytes({answered ? kNoData : kFailedReport}));
    }
}

TEST(ReportCycle, RowsWrittenToReportFile) {
    Station s;
    // The second row has no value: its line must still be written, ending in the blank that stands
    // before the missing field. The milliseconds are printed without padding, so 5 gives "09.5"
    // and 0 gives "10.0".
    s.archive.result.rows = {Row{qint64(1), utc(2011, 7, 15, 4, 7, 9, 5), 12.5},
                             Row{qint64(2), utc(2011, 7, 15, 4, 7, 10, 0), std::monostate{}}};
    s.addRequest(kFirst, utf8("tlg\r\nT" + kPeriod));
    // A report left from an earlier run whose rename failed is replaced, not extended.
    QFile old(s.dir.filePath(kFirst + "/report.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Longer than the new report, so that writing over it without cutting it off would leave x's
    // at the end.
    old.write(QByteArray(4096, 'x'));
    old.close();

    s.tick();
    EXPECT_EQ(s.report(reported(kFirst)),
              bytes({"\"Номер\"  \"UTC время\"  \"Локальное время( GMT(+03:00) )\"  \"Значение\"",
                     "1 15.07.2011 04:07:09.5 15.07.2011 08:07:09.5 12,5",
                     "2 15.07.2011 04:07:10.0 15.07.2011 08:07:10.0 "}));
    // Hidden files are listed too, so that a working file left behind in the folder would show.
    EXPECT_EQ(QDir(s.dir.filePath(reported(kFirst)))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({"report.txt", "request.txt"}));
}

// A long report goes to its file in large pieces, the disk asked early to take them: every line
// arrives, in order, whichever piece it falls into.
TEST(ReportCycle, LongReportReachesTheFileWhole) {
    Station s;
    constexpr int kRows = 150000;  // about 9 MB
    const QDateTime first = utc(2011, 7, 15, 4, 0, 0);
    // The first field counts from 0 while the report's lines count from 1, so the numbers expected
    // below are the report's own. Quarters are exact in binary, so the values print without
    // rounding.
    for (int i = 0; i < kRows; ++i)
        s.archive.result.rows.push_back(Row{qint64(i), first.addMSecs(qint64(i) * 10), double(i) / 4});
    s.addRequest(kFirst, utf8("tlg\r\nT" + kPeriod));

    s.tick();
    // Splitting at the line feed leaves the carriage return on each line, which is why the
    // expected lines end with it.
    const QList<QByteArray> lines = s.report(reported(kFirst)).split('\n');
    ASSERT_EQ(lines.size(), kRows + 2);  // the header, the rows, and nothing after the last line end
    EXPECT_EQ(lines[1], "1 15.07.2011 04:00:00.0 15.07.2011 08:00:00.0 0\r");
    EXPECT_EQ(lines[kRows / 2], "75000 15.07.2011 04:12:29.990 15.07.2011 08:12:29.990 18749,75\r");
    EXPECT_EQ(lines[kRows], "150000 15.07.2011 04:24:59.990 15.07.2011 08:24:59.990 37499,75\r");
    // The report ends with a line end, so the last piece of the split is empty.
    EXPECT_TRUE(lines[kRows + 1].isEmpty());
}

// The rows before the bad one have already been worked through when the failure comes, and none of
// them may remain in the report that is mailed.
TEST(ReportCycle, FailureAfterRowsLeavesOnlyTheFailedLine) {
    const struct {
        const char* name;
        QString request;
        std::vector<Row> rows;
    } cases[] = {
        {"tag report, second row has no time stamp",
         "tlg\r\nT" + kPeriod,
         {Row{qint64(1), utc(2011, 7, 15, 4, 30, 0), 1.0}, Row{qint64(2), std::monostate{}, 2.0}}},
        {"alarm report, tenth state code is no number", "alg\r\nRus" + kPeriod,
         [] {
             std::vector<Row> rows;
             for (int i = 1; i <= 10; ++i) {
                 // A complete record to start from, so that the state code of the tenth row is the
                 // only thing that can make the report fail.
                 Row r = report_test::alarmRecord();
                 r[1] =
                     i < 10 ? bl::report::FieldValue(qint64(5)) : bl::report::FieldValue(QStringLiteral("x"));
                 r[2] = utc(2011, 7, 15, 4, 30, i);
                 r[3] = qint64(i);
                 rows.push_back(r);
             }
             return rows;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Station s;
        s.archive.result.rows = c.rows;
        int rowsBeforeFailure = 0;
        // Called once for each row that went through, so it counts the rows before the failure.
        s.env.processEvents = [&] { ++rowsBeforeFailure; };
        s.addRequest(kFirst, utf8(c.request));
        s.tick();
        // One for the tag report and nine for the alarm report: the failure came at the last row,
        // and not at a check made before the first.
        EXPECT_EQ(rowsBeforeFailure, int(c.rows.size()) - 1);
        EXPECT_EQ(s.report(reported(kFirst)), bytes({kFailedReport}));
        ASSERT_EQ(s.log.size(), 3);
        EXPECT_EQ(s.log.mid(0, 2),
                  QStringList({": обработка запроса " + s.requestPath(kFirst), kFailedLine}));
        // The prefix is 11 characters long, so a longer line has some cause after it. Its wording
        // differs between the two cases and is not compared.
        EXPECT_TRUE(s.log[2].startsWith(": Причина: ") && s.log[2].size() > 11) << qPrintable(s.log[2]);
    }
}

TEST(ReportCycle, TickDuringReportIsSkipped) {
    Station s;
    s.archive.result.rows = {Row{qint64(1), utc(2011, 7, 15, 4, 30, 0), 1.0},
                             Row{qint64(2), utc(2011, 7, 15, 4, 30, 1), 2.0}};
    s.addRequest(kFirst, utf8("tlg\r\nT" + kPeriod));
    // Gives a nested tick something to do: if it were not skipped, the extra query and log line
    // would show.
    s.addRequest(kSecond, utf8("tlg\r\nT" + kPeriod));
    int nested = 0;
    // Stands for the window's event loop, in which the timer can fire again while a report is
    // being written. Each of the two rows leads to one such tick.
    s.env.processEvents = [&] {
        ++nested;
        EXPECT_TRUE(s.cycle.busy());
        s.tick();
    };
    s.tick();
    EXPECT_EQ(nested, 2);
    // The mark must be taken back at the end, or every later tick would be skipped.
    EXPECT_FALSE(s.cycle.busy());
    // Once, for the outer tick: the nested ones return before they touch the request box, which
    // still shows the request being worked on.
    EXPECT_EQ(s.cleared, 1);
    EXPECT_EQ(s.archive.queries.size(), 1);
    EXPECT_EQ(s.log.size(), 1);
    EXPECT_EQ(s.entries(), QStringList({kSecond, reported(kFirst)}));
}

TEST(ReportCycle, ArchiveOutOfReachKeepsRequestPending) {
    Station s;
    s.archive.refuseConnections = true;
    s.addRequest(kFirst, utf8("tlg\r\nT" + kPeriod));
    // The error leaves the tick and goes to the caller. Unlike a refused query, it says nothing
    // about the request, which therefore gets no failure report.
    EXPECT_THROW(s.tick(), bl::report::ArchiveError);
    // The mark has to be cleared on the way out of the exception too, or the tick after the
    // archive's return would do nothing.
    EXPECT_FALSE(s.cycle.busy());
    EXPECT_EQ(s.entries(), QStringList({kFirst}));
    // No report has been started, so the next tick begins from the same state as the first.
    EXPECT_EQ(s.report(kFirst), QByteArray("<missing>"));
    EXPECT_EQ(s.log, QStringList({": обработка запроса " + s.requestPath(kFirst)}));
    EXPECT_TRUE(s.archive.queries.isEmpty());

    s.archive.refuseConnections = false;  // the archive is back
    s.tick();
    EXPECT_EQ(s.entries(), QStringList({reported(kFirst)}));
    EXPECT_EQ(s.report(reported(kFirst)), bytes({kNoData}));
}

TEST(ReportCycle, NothingOfTheArchiveIsHeldBetweenTicks) {
    // A result set kept open holds a read transaction on the archive for as long as no other
    // request comes: the station's archive then cannot be checkpointed and its log grows.
    Station s;
    s.archive.result.rows = {Row{qint64(1), utc(2011, 7, 15, 4, 10, 0), 12.5}};
    s.addRequest(kFirst, utf8("tlg\r\nT" + kPeriod));
    s.addRequest(kSecond, utf8("alg\r\nRus" + kPeriod));
    s.tick();
    EXPECT_EQ(s.archive.queries.size(), 1);
    // The tick has ended and the channel still exists, so it is the cycle that must let go of the
    // result set and the connection, not the destruction of the channel.
    EXPECT_EQ(s.archive.liveResults, 0);
    EXPECT_EQ(s.archive.liveConnections, 0);
    // Takes the other way out: the connection is opened but no result comes back, and the
    // connection must be released all the same.
    s.archive.refuseQueries = true;  // answered with the failed-request report
    s.tick();
    EXPECT_EQ(s.entries(), QStringList({reported(kFirst), reported(kSecond)}));
    EXPECT_EQ(s.archive.liveResults, 0);
    EXPECT_EQ(s.archive.liveConnections, 0);
}

TEST(ReportCycle, FailedReportThatCannotBeWrittenKeepsRequestPending) {
    Station s;
    s.addRequest(kFirst, utf8("tlg\r\nT" + kPeriod));
    // A folder in the report's place blocks both the data report and the failure text that would
    // replace it, so there is no way left to answer.
    ASSERT_TRUE(QDir(s.dir.path()).mkdir(kFirst + "/report.txt"));  // no file can be created there
    // Only the base type is asked for, since the test is about the request staying Pending and not
    // about the kind of error.
    EXPECT_THROW(s.tick(), std::exception);
    EXPECT_EQ(s.entries(), QStringList({kFirst}));
    // The failure line is not logged, because no failure report was written; the request comes up
    // again at the next tick.
    EXPECT_EQ(s.log, QStringList({": обработка запроса " + s.requestPath(kFirst)}));
}

// A rename the spool refuses leaves the request Pending (answered again at the next tick) and is
// logged with the system's words for why; here the Reported name is taken already.
TEST(ReportCycle, ARenameTheSpoolRefusesIsLoggedWithItsCause) {
    Station s;
    s.addRequest(kFirst, utf8("tlg\r\nT" + kPeriod));
    // The folder is empty, and a plain POSIX rename would silently replace it, so the cycle has to
    // refuse a name that is taken.
    ASSERT_TRUE(QDir(s.dir.path()).mkdir(reported(kFirst)));
    s.tick();
    EXPECT_EQ(s.entries(), QStringList({kFirst, reported(kFirst)}));
    // The cause is taken from strerror and not written out, because its wording depends on the
    // system and the locale.
    EXPECT_EQ(s.log, QStringList({": обработка запроса " + s.requestPath(kFirst),
                                  ": Невозможно переименовать каталог " +
                                      QDir::toNativeSeparators(s.dir.path() + u'/' + kFirst),
                                  ": Причина: " + QString::fromLocal8Bit(std::strerror(EEXIST))}));
}

// An entry that can take no report or could never be mailed is logged like a request, with the
// failure line and its cause, and moved to Sent, where nothing looks at it again: left Pending it
// would hold back the queue, moved to Reported the dispatch would complain about it for ever.
TEST(ReportCycle, EntriesThatCanNeverBeAnsweredAreSetAsideWithTheirCause) {
    // Each case builds its broken entry under kFirst, which sorts before the good request and
    // would block it if it stayed there.
    const struct {
        const char* name;
        std::function<void(Station&)> make;
        QString cause;
    } cases[] = {
        {"a folder without request.txt", [](Station& s) { ASSERT_TRUE(QDir(s.dir.path()).mkdir(kFirst)); },
         "нет файла request.txt"},
        {"request.txt that is a folder",
         [](Station& s) { ASSERT_TRUE(QDir(s.dir.path()).mkpath(kFirst + "/request.txt")); },
         "нет файла request.txt"},
        {"a plain file named like a request",
         [](Station& s) {
             QFile plain(s.dir.filePath(kFirst));
             ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
             plain.write("tlg\r\nT");
         },
         "это не каталог запроса"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Station s;
        c.make(s);
        s.addRequest(kSecond, utf8("tlg\r\nT" + kPeriod));
        // Only the state character changes, to 2, so the entry passes over the Reported state, in
        // which a report would be expected.
        const QString setAside = u'2' + kFirst.mid(1);

        s.tick();
        EXPECT_EQ(s.entries(), QStringList({kSecond, setAside}));
        // The log names request.txt even where there is no such file, since the line is written
        // before the entry is examined.
        EXPECT_EQ(s.log, QStringList({": обработка запроса " + s.requestPath(kFirst), kFailedLine,
                                      ": Причина: " + c.cause + "; запрос отложен без ответа"}));
        EXPECT_FALSE(QFile::exists(s.dir.filePath(setAside + "/report.txt"))) << "nothing to mail";
        EXPECT_TRUE(s.archive.queries.isEmpty());
        // There is no request text to show, so the box stays as the tick cleared it.
        EXPECT_EQ(s.requestBox, QString());

        s.tick();
        EXPECT_EQ(s.entries(), QStringList({reported(kSecond), setAside})) << "the queue moves on";
        EXPECT_EQ(s.archive.queries, QStringList({kTagQuery}));
        s.tick();
        // Three lines for the entry set aside and one for the good request; the third tick adds
        // none.
        EXPECT_EQ(s.log.size(), 4) << "looked at once, never again";
    }
}

}  // namespace
