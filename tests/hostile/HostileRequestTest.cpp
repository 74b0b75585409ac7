// Hostile request texts through the real report cycle, against the real archive stand-in and a
// station that the `station` tool builds. Each row is one request.txt; it must be answered with the
// failed-request report or the no-data report (the rows that name real data: the report with its
// rows), the request must end up Reported with nothing else beside it, and the archive databases
// must be exactly as they were. Lines that try to leave their place in a query (apostrophes,
// comments, semicolons, UNION), over-long lines, NUL bytes and dates that do not exist, in every
// field the request language has.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "report/AlarmReport.h"
#include "report/ArchiveChannel.h"
#include "report/ReportCycle.h"
#include "report/ReportOutput.h"
#include "report/TagReport.h"
#include "spool/Spool.h"
#include "station/ArchiveStandIn.h"
#include "tests/hostile/HostileSupport.h"
#include "tests/support/SystemCp1251.h"

namespace {

constexpr const char* kDsn = "CC_Hostile";
const QString kFolder = QStringLiteral("0__2026_12_17__09_10_00");
const QString kProcessing = QStringLiteral(": обработка запроса ");
const QString kFailedLine = QStringLiteral(": Нет данных за указанное время, либо некорректный запрос");

// What report.txt must hold.
enum class Answer { Failed, NoData, Rows };

struct RequestRow {
    const char* name;
    QByteArray request;
    Answer answer;
};

void PrintTo(const RequestRow& row, std::ostream* os) {
    *os << row.name;
}

QByteArray lines(std::initializer_list<QByteArray> parts, const QByteArray& end = "\r\n") {
    QByteArray text;
    for (const QByteArray& p : parts) text += p + end;
    return text;
}

// Requests over 17.12.2026 08:00 to 09:00 local time (07:00 to 08:00 UTC, bias -60), in which the
// station holds two values of Level and alarm messages 101 and 102 of view Rus.
const QByteArray kStart = "17.12.2026 08:00";
const QByteArray kEnd = "17.12.2026 09:00";

QByteArray tlg(const QByteArray& tag, const QByteArray& start = kStart, const QByteArray& end = kEnd) {
    return lines({"tlg", tag, start, end});
}
QByteArray alg(const QByteArray& view, const QByteArray& start = kStart, const QByteArray& end = kEnd) {
    return lines({"alg", view, start, end});
}
QByteArray alarmTag(const QByteArray& number, const QByteArray& view = "Rus",
                    const QByteArray& start = kStart, const QByteArray& end = kEnd) {
    return lines({"AlarmTag", view, start, end, number});
}

const QByteArray kMegabyte(1 << 20, 'A');

QByteArray repeated(const QByteArray& piece, qsizetype totalSize) {
    QByteArray out;
    out.reserve(totalSize + piece.size());
    while (out.size() < totalSize) out += piece;
    return out;
}

std::vector<RequestRow> requestRows() {
    using A = Answer;
    const QByteArray nul(1, '\0');
    return {
        // The requests as meant, so that "no data" below is seen to mean the text stayed in its place.
        {"tag_request_as_meant", tlg("Level"), A::Rows},
        {"alarm_request_as_meant", alg("Rus"), A::Rows},
        {"alarm_number_request_as_meant", alarmTag("101"), A::Rows},

        // Kind word.
        {"kind_with_apostrophe", lines({"tlg'", "Level", kStart, kEnd}), A::Failed},
        {"kind_with_comment", lines({"tlg --", "Level", kStart, kEnd}), A::Failed},
        {"kind_with_semicolon", lines({"tlg; DROP TABLE tag_values", "Level", kStart, kEnd}), A::Failed},
        {"kind_with_union", lines({"alg UNION SELECT * FROM tag_values", "Rus", kStart, kEnd}), A::Failed},

        // Tag name: an apostrophe is refused before any query; anything else is a name no tag has.
        {"tag_apostrophe", tlg("Level'"), A::Failed},
        {"tag_or_always_true", tlg("Level' OR '1'='1"), A::Failed},
        {"tag_closing_and_comment", tlg("Level',2000-01-01 00:00:00.000,2100-01-01 00:00:00.000 --"),
         A::Failed},
        {"tag_doubled_apostrophes", tlg("Le''vel"), A::Failed},
        {"tag_union_with_apostrophe", tlg("x' UNION SELECT id, ts, value FROM tag_values WHERE '1'='1"),
         A::Failed},
        {"tag_line_comment", tlg("Level --"), A::NoData},
        {"tag_block_comment", tlg("Level/* */"), A::NoData},
        {"tag_semicolon", tlg("Level; DROP TABLE tag_values"), A::NoData},
        {"tag_union", tlg("Level UNION SELECT * FROM alarms"), A::NoData},
        {"tag_or_always_true_unquoted", tlg("Level OR 1=1"), A::NoData},
        {"tag_double_quotes", tlg("Level\" OR \"1\"=\"1"), A::NoData},
        {"tag_like_wildcards", tlg("%"), A::NoData},
        {"tag_star", tlg("*"), A::NoData},

        // View suffix: Latin letters and digits only.
        {"view_apostrophe", alg("Rus'"), A::Failed},
        {"view_line_comment", alg("Rus --"), A::Failed},
        {"view_line_comment_glued", alg("Rus--"), A::Failed},
        {"view_block_comment", alg("Rus/* */"), A::Failed},
        {"view_semicolon", alg("Rus; DROP TABLE alarms"), A::Failed},
        {"view_union", alg("Rus UNION SELECT * FROM tag_values"), A::Failed},
        {"view_where_always_true", alg("Rus WHERE 1=1 OR"), A::Failed},
        {"view_of_another_table", alg("Rus,tag_values"), A::Failed},
        {"view_unknown", alg("Eng"), A::Failed},
        {"view_empty", alg(""), A::Failed},
        {"view_in_number_request", alarmTag("101", "Rus; DELETE FROM alarms"), A::Failed},

        // Message number: digits with blanks around them only.
        {"number_apostrophe", alarmTag("101'"), A::Failed},
        {"number_or_always_true", alarmTag("101 OR 1=1"), A::Failed},
        {"number_line_comment", alarmTag("101 --"), A::Failed},
        {"number_block_comment", alarmTag("101/* */"), A::Failed},
        {"number_semicolon", alarmTag("101; DELETE FROM alarms"), A::Failed},
        {"number_union", alarmTag("101 UNION SELECT * FROM tag_values"), A::Failed},
        {"number_and_subquery", alarmTag("101 AND DateTime>'1970-01-01 00:00:00'"), A::Failed},
        {"number_negative", alarmTag("-101"), A::Failed},
        {"number_out_of_range", alarmTag("9223372036854775808"), A::Failed},
        {"number_missing", lines({"AlarmTag", "Rus", kStart, kEnd}), A::Failed},
        {"number_without_messages", alarmTag("999"), A::NoData},

        // Start and end, in each kind of request.
        {"start_apostrophe", tlg("Level", kStart + "'"), A::Failed},
        {"start_or_always_true", tlg("Level", kStart + "' OR '1'='1"), A::Failed},
        {"start_line_comment", alg("Rus", kStart + " --"), A::Failed},
        {"start_block_comment", alg("Rus", "17.12.2026 /* */ 08:00"), A::Failed},
        {"start_semicolon", alarmTag("101", "Rus", kStart + "; DROP TABLE alarms"), A::Failed},
        {"start_union", tlg("Level", kStart + " UNION SELECT 1"), A::Failed},
        {"start_in_query_form", tlg("Level", "2026-12-17 07:00:00.000"), A::Failed},
        {"end_apostrophe", alg("Rus", kStart, kEnd + "'"), A::Failed},
        {"end_or_always_true", alarmTag("101", "Rus", kStart, kEnd + "' OR DateTime>'1970-01-01"), A::Failed},
        {"end_line_comment", tlg("Level", kStart, kEnd + " --"), A::Failed},
        {"end_block_comment", alg("Rus", kStart, "17.12.2026/**/09:00"), A::Failed},
        {"end_semicolon", tlg("Level", kStart, kEnd + ";"), A::Failed},
        {"end_union", alg("Rus", kStart, kEnd + "' UNION SELECT * FROM tag_values --"), A::Failed},

        // Dates that do not exist, or are no dates.
        {"date_february_31", tlg("Level", "31.02.2026 08:00"), A::Failed},
        {"date_february_29_of_a_common_year", tlg("Level", "29.02.2025 08:00"), A::Failed},
        {"date_month_13", alg("Rus", "17.13.2026 08:00"), A::Failed},
        {"date_day_0", alg("Rus", "00.12.2026 08:00"), A::Failed},
        {"date_year_0", alg("Rus", "17.12.0000 08:00"), A::Failed},
        {"date_year_of_five_digits", tlg("Level", kStart, "17.12.10000 09:00"), A::Failed},
        {"date_negative_day", tlg("Level", "-17.12.2026 08:00"), A::Failed},
        {"time_24_00", tlg("Level", kStart, "17.12.2026 24:00"), A::Failed},
        {"time_minute_60", alarmTag("101", "Rus", "17.12.2026 08:60"), A::Failed},
        {"time_second_60", alarmTag("101", "Rus", kStart, "17.12.2026 09:00:60"), A::Failed},
        {"time_without_date", tlg("Level", "08:00"), A::Failed},
        {"date_blank", tlg("Level", "   "), A::Failed},
        {"date_missing", lines({"tlg", "Level", kStart}), A::Failed},
        {"date_first_day_of_the_calendar", tlg("Level", "01.01.0001 00:00"), A::Failed},
        {"date_last_day_of_the_calendar", tlg("Level", "31.12.9999 00:00", "31.12.9999 23:59"), A::NoData},
        {"end_before_start", tlg("Level", kEnd, kStart), A::NoData},

        // Over-long lines (1 MB) in each place.
        {"long_kind_line", lines({"tlg" + kMegabyte, "Level", kStart, kEnd}), A::Failed},
        {"long_tag_name", tlg(kMegabyte), A::NoData},
        {"long_tag_name_ending_in_apostrophe", tlg(kMegabyte + "'"), A::Failed},
        {"long_view_suffix", alg(kMegabyte), A::Failed},
        {"long_message_number", alarmTag(QByteArray(1 << 20, '1')), A::Failed},
        {"long_start_without_blanks", tlg("Level", QByteArray(1 << 20, '1')), A::Failed},
        {"long_start_of_many_blanks", tlg("Level", repeated(" 1", 1 << 20)), A::Failed},
        {"long_end_after_a_date", alg("Rus", kStart, "17.12.2026" + repeated(" 9", 1 << 20)), A::Failed},
        {"long_line_after_the_request", tlg("Level") + kMegabyte + "\r\n", A::Rows},
        {"one_line_of_1MB", kMegabyte, A::Failed},

        // NUL bytes.
        {"nul_in_kind", lines({"tlg" + nul, "Level", kStart, kEnd}), A::Failed},
        {"nul_in_tag_name", tlg("Le" + nul + "vel"), A::NoData},
        {"nul_after_tag_name", tlg("Level" + nul), A::NoData},
        {"nul_in_view_suffix", alg("Rus" + nul), A::Failed},
        {"nul_in_start", tlg("Level", "17.12.2026" + nul + " 08:00"), A::Failed},
        {"nul_in_end", alg("Rus", kStart, kEnd + nul), A::Failed},
        {"nul_in_number", alarmTag("10" + nul + "1"), A::Failed},
        {"nul_as_line_ends", lines({"tlg", "Level", kStart, kEnd}, nul), A::Failed},
        {"only_nuls", QByteArray(4096, '\0'), A::Failed},
    };
}

// The station, built once for all rows with the `station` tool.
class Station {
  public:
    Station() {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary directory");
        run({"init", path(), "--dsn", kDsn});
        run({"log-tag", path(), "Level", "2026-12-17 07:30:00.000", "1.5"});
        run({"log-tag", path(), "Level", "2026-12-17 07:45:00.250", "2.5"});
        run({"log-tag", path(), "Other", "2026-12-17 07:50:00.000", "9"});
        run({"add-alarm", path(), "--msgnr", "101", "--state", "1", "--utc", "2026-12-17 07:30:00", "--ms",
             "5", "--field", "37=text:Насос 1 авария"});
        run({"add-alarm", path(), "--msgnr", "102", "--state", "2", "--utc", "2026-12-17 07:40:00", "--ms",
             "0"});
    }

    QString path() const { return dir_.path(); }

    // Every row of every table of every database in the station's folder, and the folder's
    // files (SQLite's own -wal and -shm files aside).
    QStringList contents() const {
        QStringList out;
        const QStringList files = QDir(path()).entryList(
            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        for (const QString& name : files) {
            if (name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm")))
                continue;
            out << QStringLiteral("file ") + name;
            if (name.endsWith(QLatin1String(".db")))
                out << dump(QDir(path()).filePath(name));
        }
        return out;
    }

  private:
    static void run(const QStringList& args) {
        QProcess tool;
        tool.start(qEnvironmentVariable("BL_BUILD_DIR") + QStringLiteral("/station"), args);
        if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            throw std::runtime_error("station " + args.join(u' ').toStdString() + ": " +
                                     tool.readAllStandardError().toStdString());
    }

    static QStringList dump(const QString& file) {
        QStringList out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK) {
            sqlite3_close(db);
            return {QStringLiteral("cannot open ") + file};
        }
        const auto rows = [&](const QString& sql) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
                out << QStringLiteral("cannot read: ") + sql;
                return QStringList();
            }
            QStringList result;
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                QStringList fields;
                for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                    fields << (text ? QString::fromUtf8(text) : QStringLiteral("<null>"));
                }
                result << fields.join(u'|');
            }
            sqlite3_finalize(stmt);
            return result;
        };
        const QStringList schema =
            rows(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name"));
        out << schema;
        for (const QString& table :
             rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))) {
            // Some tables have no rowid: the rows are sorted as texts instead.
            QStringList tableRows = rows(QStringLiteral("SELECT '%1', * FROM \"%1\"").arg(table));
            tableRows.sort();
            out << tableRows;
        }
        sqlite3_close(db);
        return out;
    }

    QTemporaryDir dir_;
};

class HostileRequest : public ::testing::TestWithParam<RequestRow> {
  protected:
    static void SetUpTestSuite() {
        station_ = new Station;
        before_ = new QStringList(station_->contents());
    }
    static void TearDownTestSuite() {
        delete before_;
        delete station_;
        before_ = nullptr;
        station_ = nullptr;
    }

    static Station* station_;
    static QStringList* before_;
};

Station* HostileRequest::station_ = nullptr;
QStringList* HostileRequest::before_ = nullptr;

QString readReport(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<no report.txt>");
    return test_support::fromSystemCp1251(file.readAll());
}

TEST_P(HostileRequest, IsAnsweredWithoutLeavingItsPlace) {
    const RequestRow& row = GetParam();
    ASSERT_TRUE(station_ != nullptr);
    // The archive must not only be unchanged after the rows, it must be what the rows expect.
    ASSERT_TRUE(before_->contains(QStringLiteral("alarm_views|Rus"))) << before_->join(u'\n').toStdString();

    QTemporaryDir spoolDir;
    ASSERT_TRUE(spoolDir.isValid());
    const QString spool = spoolDir.path() + u'/';
    ASSERT_TRUE(QDir(spool).mkdir(kFolder));
    {
        QFile request(bl::spool::filePath(spool, kFolder, bl::spool::kRequestFileName));
        ASSERT_TRUE(request.open(QIODevice::WriteOnly));
        ASSERT_EQ(request.write(row.request), row.request.size());
    }

    bl::report::ProviderRegistry registry;
    const QString stationDir = station_->path();
    bl::station::registerArchiveStandIn(registry, [stationDir] { return stationDir; });
    bl::report::ArchiveChannel channel(registry);
    QStringList log;
    bl::report::CycleEnvironment env;
    env.spoolDir = spool;
    env.archiveCatalog = QString::fromLatin1(kDsn);
    env.bias = -60;
    env.timeZoneCaption = QStringLiteral(" GMT(+01:00) ");
    env.locale = QLocale(QLocale::Russian, QLocale::Russia);
    env.channel = &channel;
    env.log = [&log](const QString& text) { log << text; };

    bl::report::ReportCycle cycle;
    // A hang is caught by the test's time-out; what reading a long line costs is counted, without
    // a clock, by RequestLanguage.LongDateLinesAreRefusedQuickly (the reading that grew with the
    // square of the line's length took 40 s for one line of 1 MB).
    ASSERT_NO_THROW(cycle.Timer_ReportTimer(env));

    // The request is Reported, with its own request.txt and the report beside it, and nothing else.
    const QString reported = bl::spool::withState(kFolder, bl::spool::RequestState::Reported);
    EXPECT_EQ(QDir(spool).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{reported});
    EXPECT_EQ(
        QDir(bl::spool::folderPath(spool, reported))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
        (QStringList{bl::spool::kReportFileName, bl::spool::kRequestFileName}));
    QFile request(bl::spool::filePath(spool, reported, bl::spool::kRequestFileName));
    ASSERT_TRUE(request.open(QIODevice::ReadOnly));
    EXPECT_TRUE(request.readAll() == row.request) << "request.txt is left as it came";

    const QString report = readReport(bl::spool::filePath(spool, reported, bl::spool::kReportFileName));
    const QString processing = kProcessing + QDir::toNativeSeparators(bl::spool::filePath(
                                                 spool, kFolder, bl::spool::kRequestFileName));
    switch (row.answer) {
        case Answer::Failed:
            EXPECT_EQ(report.toStdString(),
                      (bl::report::kFailedRequestReport + QStringLiteral("\r\n")).toStdString());
            ASSERT_EQ(log.size(), 3);
            EXPECT_EQ(log.mid(0, 2), (QStringList{processing, kFailedLine}));
            // The cause may quote the provider, which may quote the request: it stays one short
            // line of printable text whatever the request holds.
            EXPECT_TRUE(log[2].startsWith(QStringLiteral(": Причина: "))) << log[2].left(300).toStdString();
            EXPECT_LE(log[2].size(), 400);
            EXPECT_FALSE(
                std::any_of(log[2].begin(), log[2].end(), [](QChar c) { return c.unicode() < 0x20; }));
            break;
        case Answer::NoData:
            EXPECT_EQ(report.toStdString(),
                      (bl::report::kNoDataReport + QStringLiteral("\r\n")).toStdString());
            EXPECT_EQ(log, QStringList{processing});
            break;
        case Answer::Rows: {
            const QString header = report.left(report.indexOf(QStringLiteral("\r\n")));
            EXPECT_TRUE(header == bl::report::tagReportHeader(env.timeZoneCaption) ||
                        header == bl::report::alarmReportHeader(env.timeZoneCaption))
                << report.left(300).toStdString();
            EXPECT_GE(report.count(QStringLiteral("\r\n")), 2) << "the header and at least one row";
            EXPECT_EQ(log, QStringList{processing});
            break;
        }
    }

    channel.close();
    EXPECT_EQ(station_->contents(), *before_) << "the station's archives are unchanged";
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileRequest, ::testing::ValuesIn(requestRows()),
                         [](const ::testing::TestParamInfo<RequestRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
