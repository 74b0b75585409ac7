// The program's OLE DB consumer (report/ArchiveOleDb.h) against providers registered with regsvr32:
// our typed test provider (TypedOleDbProviderWin.cpp), whose query text names the types and values
// it gives, and the stand-in archive provider, through the request cycle to the report and the log.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "report/ArchiveOleDb.h"
#include "report/ArchiveProviders.h"
#include "report/ReportCycle.h"
#include "tests/report/ArchiveRoad.h"
#include "tests/report/ComServers.h"
#include "tests/report/ReportTestSupport.h"

namespace {

using bl::report::ArchiveError;
using bl::report::FieldValue;
using bl::report::FieldView;
using report_test::Row;
using report_test::utc;

// The ProgID under which SetUpTestSuite's TypedTestProvider.dll is reached; its query texts are
// the small notation used in the tests below.
const QString kTyped = QStringLiteral("Brisklane.TypedTestProvider.1");

std::string fieldText(const FieldValue& value) {
    struct Visitor {
        QString operator()(std::monostate) const { return QStringLiteral("null"); }
        QString operator()(qint64 v) const { return QStringLiteral("i:") + QString::number(v); }
        QString operator()(double v) const { return QStringLiteral("r:") + QString::number(v, 'g', 17); }
        QString operator()(const QString& v) const { return QStringLiteral("t:") + v; }
        QString operator()(const QDateTime& v) const {
            return QStringLiteral("d:") + v.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
                   (v.timeSpec() == Qt::UTC ? QStringLiteral("Z") : QStringLiteral("?"));
        }
    };
    return std::visit(Visitor{}, value).toStdString();
}

// The same notation for a FieldView.
std::string viewText(const FieldView& view) {
    // A date and time travels in `integer` as milliseconds since 1970 UTC, so it is rebuilt as a
    // QDateTime here; both ways of reading a field then end in the same text. The return after the
    // switch gives a text that no expected value has.
    switch (view.kind) {
        case FieldView::Kind::Null:
            return fieldText(std::monostate{});
        case FieldView::Kind::Integer:
            return fieldText(view.integer);
        case FieldView::Kind::Real:
            return fieldText(view.real);
        case FieldView::Kind::DateTime:
            return fieldText(QDateTime::fromMSecsSinceEpoch(view.integer, Qt::UTC));
        case FieldView::Kind::Text:
            // The bytes as they are: QString::fromUtf8 would drop a byte-order mark at the start.
            return "t:" + std::string(view.text.data(), std::size_t(view.text.size()));
    }
    return "?";
}

class OleDbConsumer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(
            report_test::runRegsvr32(QDir(report_test::testProgramDir()).filePath("TypedTestProvider.dll")),
            QString());
        ASSERT_NO_THROW(report_test::registerStandInProvider());
    }

    // The catalog also serves as a way to steer the typed provider: a name starting with "refuse:"
    // makes the open fail with the text that follows.
    static std::unique_ptr<bl::report::ArchiveConnection> open(const QString& progId,
                                                               const QString& catalog) {
        return bl::report::openOleDbConnection(bl::report::ConnectionString::parse(
            "Provider=" + progId + ";Data Source=.\\WinCC;Catalog=" + catalog + ";"));
    }

    // The connection is a temporary that is gone when this returns, so the tests using this helper
    // also rely on a record set staying readable without its connection object.
    static std::unique_ptr<bl::report::RecordSet> query(const QString& text) {
        return open(kTyped, "CC_TypesR")->execute(text);
    }
};

// Each query names one column as TYPE=tag:value, and the column's type decides what arrives:
// R8=i:7 must come as the real 7.0. UI4 and I8 use numbers beyond 32 signed bits. A DATE counts
// days from 1899-12-30 with the time as an unsigned fraction, so 06:00 on the 29th is -1.25;
// adding that as a plain number would give 18:00 on the 28th. A FILETIME counts 100 ns steps from
// 1601, so its first millisecond is 10000 steps.
TEST_F(OleDbConsumer, ValuesReachTheRecordSetByTheirColumnsTypes) {
    const QString longText = QString(600, QChar(0x0416));  // longer than the first buffer of a WSTR
    const struct {
        QString column;
        FieldValue expected;
    } cases[] = {
        {"I1=i:-5", qint64(-5)},
        {"I2=i:-300", qint64(-300)},
        {"I4=i:-70000", qint64(-70000)},
        {"I8=i:-5000000000", qint64(-5000000000)},
        {"UI1=i:200", qint64(200)},
        {"UI2=i:60000", qint64(60000)},
        {"UI4=i:4000000000", qint64(4000000000)},
        {"UI8=i:5000000000", qint64(5000000000)},
        {"BOOL=i:1", qint64(1)},
        {"BOOL=i:0", qint64(0)},
        {"R4=r:1.5", 1.5},
        {"R8=r:0.1", 0.1},
        {"R8=i:7", 7.0},
        {"CY=r:2.5", 2.5},  // a type bound as a VARIANT for the provider to convert
        {"STR=t:abc", QStringLiteral("abc")},
        {"WSTR=t:Насос 1", QStringLiteral("Насос 1")},
        {"WSTR=t:", QString("")},
        {"WSTR=t:" + longText, longText},
        {QStringLiteral("WSTR=t:\uFEFFx\U0001F600"), QStringLiteral("\uFEFFx\U0001F600")},
        {"BSTR=t:Пришло/ушло", QStringLiteral("Пришло/ушло")},
        {"DBTIMESTAMP=d:2011-07-15 04:30:01.005", utc(2011, 7, 15, 4, 30, 1, 5)},
        {"DATE=d:2011-07-15 04:30:01.005", utc(2011, 7, 15, 4, 30, 1, 5)},
        {"DATE=d:1899-12-29 06:00:00.000", utc(1899, 12, 29, 6, 0, 0)},
        {"FILETIME=d:1601-01-01 00:00:00.001", utc(1601, 1, 1, 0, 0, 0, 1)},
        {"FILETIME=d:2011-07-15 04:30:01.999", utc(2011, 7, 15, 4, 30, 1, 999)},
        {"VARIANT=i:-3", qint64(-3)},
        {"VARIANT=r:1.5", 1.5},
        {"VARIANT=t:бар", QStringLiteral("бар")},
        {"VARIANT=d:2011-07-15 04:30:01.250", utc(2011, 7, 15, 4, 30, 1, 250)},
        {"VARIANT=null", std::monostate{}},
        {"I4=null", std::monostate{}},
        {"WSTR=null", std::monostate{}},
        {"BSTR=null", std::monostate{}},
        {"DBTIMESTAMP=null", std::monostate{}},
        {"DATE=null", std::monostate{}},
    };
    for (const auto& c : cases) {
        // Cut short so that the text of 600 characters does not fill a failure message.
        const std::string name = c.column.left(60).toStdString();
        std::unique_ptr<bl::report::RecordSet> set;
        ASSERT_NO_THROW(set = query(c.column)) << name;
        ASSERT_FALSE(set->eof()) << name;
        EXPECT_EQ(fieldText(set->field(0)), fieldText(c.expected)) << name;
        // field() and fieldView() must agree on the same current row, read one after the other
        // without moving the set.
        EXPECT_EQ(viewText(set->fieldView(0)), fieldText(c.expected)) << name;
    }
}

// OLE DB numbers data columns from 1 and keeps 0 for a bookmark, while positions here start at 0
// with the first data column. The bar separates columns in the query text, and the null in the
// third must not shift the time stamp behind it.
TEST_F(OleDbConsumer, PositionsCountTheDataColumnsFromZero) {
    const auto set = query("I4=i:1|WSTR=t:два|R8=null|DBTIMESTAMP=d:2011-07-15 04:30:01.000");
    EXPECT_EQ(fieldText(set->field(0)), "i:1");
    EXPECT_EQ(fieldText(set->field(1)), "t:два");
    EXPECT_EQ(fieldText(set->field(2)), "null");
    EXPECT_EQ(fieldText(set->field(3)), "d:2011-07-15 04:30:01.000Z");
}

// ROWS:n answers with n rows whose single column holds 1 to n, so a value read also tells which
// row the set stands on.
TEST_F(OleDbConsumer, RowsAreCountedAndReadAgainFromTheFirst) {
    // Reads from the current row, not from the first, and leaves the set at its end.
    const auto values = [](bl::report::RecordSet& set) {
        std::vector<qint64> read;
        for (; !set.eof(); set.moveNext()) read.push_back(std::get<qint64>(set.field(0)));
        return read;
    };
    const auto oneTo = [](qint64 n) {
        std::vector<qint64> v;
        for (qint64 i = 1; i <= n; ++i) v.push_back(i);
        return v;
    };
    {
        const auto set = query("ROWS:5");
        EXPECT_EQ(set->recordCount(), 5);
        EXPECT_EQ(values(*set), oneTo(5));
        // Counting must work at the end too, where no current row is left; moveFirst then has to
        // bring the rows back in full.
        EXPECT_EQ(set->recordCount(), 5);
        set->moveFirst();
        EXPECT_EQ(values(*set), oneTo(5));
    }
    {
        // Counted on the third row of more rows than one fetch takes: the set stays on it.
        const auto set = query("ROWS:130");
        set->moveNext();
        set->moveNext();
        EXPECT_EQ(set->recordCount(), 130);
        EXPECT_EQ(std::get<qint64>(set->field(0)), 3);
        // Two of the 130 rows were passed, and the third is still to be read, which leaves 128. A
        // count that moved the set would change this number.
        EXPECT_EQ(values(*set).size(), 128u);
    }
    {
        // An empty result stands at its end from the start, and moveFirst must neither fail nor
        // pretend there is a row.
        const auto set = query("ROWS:0");
        EXPECT_TRUE(set->eof());
        EXPECT_EQ(set->recordCount(), 0);
        set->moveFirst();
        EXPECT_TRUE(set->eof());
    }
}

// The provider reports the properties it was given as three text columns. The third holds only the
// Catalog pair: neither Provider nor Data Source may be repeated in it.
TEST_F(OleDbConsumer, TheConnectionStringReachesTheProvidersProperties) {
    const auto set = query("PROPERTIES");
    EXPECT_EQ(fieldText(set->field(0)), "t:.\\WinCC");
    EXPECT_EQ(fieldText(set->field(1)), "t:CC_TypesR");
    EXPECT_EQ(fieldText(set->field(2)), "t:Catalog=CC_TypesR;");
}

// The queries themselves succeed, and the error comes only when the field is read: 70000 is past
// the 32767 an I2 holds, and a GUID column is found unreadable at the field, not at the query.
TEST_F(OleDbConsumer, FieldsThatCannotBeReadAreErrors) {
    const struct {
        const char* name;
        QString query;
        int position;
        bool atEnd;
        std::string error;
    } cases[] = {
        {"a type read by no one", "GUID=t:x", 0, false,
         "The field at position 0 is of a type the program cannot read (OLE DB type 72)"},
        {"a value too large for its column", "I2=i:70000", 0, false,
         "The provider cannot give the field at position 0: the value does not fit"},
        {"a value of another kind", "I4=t:abc", 0, false,
         "The provider cannot give the field at position 0: the value cannot be converted"},
        {"a position the result lacks", "I4=i:1", 1, false,
         "No field at position 1: the record set has 1 fields"},
        {"at the end", "I4=i:1", 0, true, "No current record: the record set stands at its end"},
    };
    for (const auto& c : cases) {
        // Outside the try block, so a query that already fails here is not taken for the expected
        // error.
        const auto set = query(c.query);
        // The result has one row, so a single step reaches the end.
        if (c.atEnd)
            set->moveNext();
        try {
            set->field(c.position);
            // Records the missing error without leaving the loop, so the remaining cases still
            // run. An exception of another type is not caught and fails the test.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ArchiveError& e) {
            EXPECT_EQ(e.what(), c.error) << c.name;
        }
        // The view must refuse the same fields; its text is not compared.
        EXPECT_THROW(set->fieldView(c.position), ArchiveError) << c.name;
    }
}

// The provider's own text, in UTF-8, whatever it says; a provider COM does not know says so.
TEST_F(OleDbConsumer, ErrorsCarryTheProvidersText) {
    const struct {
        const char* name;
        QString progId;
        QString catalog;
        QString query;  // none: the open fails
        std::string error;
        bool prefixOnly = false;
    } cases[] = {
        {"a ProgID COM does not know",
         "Brisklane.NoSuchProvider.1",
         "CC_TypesR",
         {},
         "Provider cannot be found. It may not be properly installed (Brisklane.NoSuchProvider.1)."},
        {"the archive refused", kTyped, "refuse:Архив «CC» недоступен", {}, "Архив «CC» недоступен"},
        {"the query refused", kTyped, "CC_TypesR", "ERROR:Ошибка в запросе: 'Насос'",
         "Ошибка в запросе: 'Насос'"},
        {"the query refused with two records", kTyped, "CC_TypesR",
         "RECORDS:Нет связи с архивом|Сервер WINCC-SRV1 не отвечает",
         "Нет связи с архивом; Сервер WINCC-SRV1 не отвечает"},
        {"the stand-in: no such catalog",
         bl::report::kArchiveProviderProgId,
         "CC_NoneR",
         {},
         "Cannot open the archive catalog 'CC_NoneR': there is no archive database",
         true},
    };
    const QTemporaryDir station;
    report_test::setStationDir(station.path());
    for (const auto& c : cases) {
        try {
            const auto connection = open(c.progId, c.catalog);
            // Reached with an empty query only if the open went through against expectation; the
            // test then stops instead of executing an empty text.
            ASSERT_FALSE(c.query.isEmpty()) << c.name << ": opened";
            connection->execute(c.query);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ArchiveError& e) {
            const std::string what = e.what();
            // Takes as many bytes of the message as the expected text has, so a shorter message
            // still differs.
            EXPECT_EQ(c.prefixOnly ? what.substr(0, c.error.size()) : what, c.error)
                << c.name << ": " << what;
        }
    }
}

// A request through the cycle, the archive reached through the program's registration of the
// station's providers: the rows reach report.txt, and a refusal of the stand-in reaches the cause
// line of the log. The project's name and the station's folder are Cyrillic.
TEST_F(OleDbConsumer, TheCycleReportsThroughTheStandIn) {
    // The requested period, 08:00 to 09:00 local on 15 July, is 04:00 to 05:00 UTC with bias -180
    // and summer time, so both rows written here fall inside it. The first, at 04:07:09.005 UTC,
    // appears as 08:07:09.5 local, since the milliseconds are printed without leading zeros, and
    // its 12.5 as 12,5 by the Russian locale. The null of the second leaves the value empty after
    // the separating blank.
    const QTemporaryDir temporary;
    const QString station = temporary.filePath(QStringLiteral("Станция"));
    ASSERT_TRUE(QDir().mkpath(station));
    ASSERT_TRUE(report_test::writeArchive(station, QStringLiteral("CC_Проект"), report_test::Query::Tag,
                                          {Row{qint64(1), utc(2011, 7, 15, 4, 7, 9, 5), 12.5},
                                           Row{qint64(2), utc(2011, 7, 15, 4, 7, 10, 0), std::monostate{}}}));
    report_test::setStationDir(station);
    // A refused query still gets a report.txt, holding only the no-data line; the provider's own
    // words go to the log as the cause. The catalog appears there with an R added to the
    // configured name.
    const struct {
        const char* name;
        QString request;
        QStringList report;
        QStringList log;
    } cases[] = {
        {"tag values",
         "tlg\r\nT\r\n15.07.2011 08:00\r\n15.07.2011 09:00",
         {"\"Номер\"  \"UTC время\"  \"Локальное время( GMT(+03:00) )\"  \"Значение\"",
          "1 15.07.2011 04:07:09.5 15.07.2011 08:07:09.5 12,5",
          "2 15.07.2011 04:07:10.0 15.07.2011 08:07:10.0 "},
         {}},
        {"a view the catalog lacks",
         "alg\r\nXyz\r\n15.07.2011 08:00\r\n15.07.2011 09:00",
         {"Нет данных за указанное время, либо некорректный запрос."},
         {": Нет данных за указанное время, либо некорректный запрос",
          ": Причина: Invalid object name 'AlgViewXyz': the archive catalog 'CC_ПроектR' has no such alarm "
          "view"}},
    };
    for (const auto& c : cases) {
        // A new spool folder for each case, so the cycle finds just the one request and the same
        // folder name can be used again.
        const QTemporaryDir spool;
        const QString folder = QStringLiteral("0__2011_07_15__08_30_00");
        ASSERT_TRUE(QDir(spool.path()).mkdir(folder));
        QFile request(spool.filePath(folder + "/request.txt"));
        ASSERT_TRUE(request.open(QIODevice::WriteOnly));
        request.write(c.request.toUtf8());
        // Closed before the cycle runs, so that the whole text is on disk when the request is
        // read.
        request.close();

        bl::report::ProviderRegistry providers;
        bl::report::registerArchiveProviders(providers, report_test::testProgramDir());
        bl::report::ArchiveChannel channel(providers);
        QStringList log;
        bl::report::CycleEnvironment env;
        env.spoolDir = spool.path();
        env.archiveCatalog = QStringLiteral("CC_Проект");
        env.bias = -180;
        env.timeZoneCaption = QStringLiteral(" GMT(+03:00) ");
        env.locale = QLocale(QLocale::Russian, QLocale::Russia);
        env.channel = &channel;
        env.log = [&log](const QString& text) { log << text; };
        env.clearRequestBox = [] {};
        env.showRequest = [](const QString&) {};
        env.processEventsIntervalMs = 0;
        bl::report::ReportCycle cycle;
        // One tick takes the request from reading to the finished report.
        cycle.Timer_ReportTimer(env);
        channel.close();

        // The answered folder keeps its name except for the first character, which goes from 0 to
        // 1; a request left pending makes the open below fail.
        QFile report(spool.filePath("1" + folder.mid(1) + "/report.txt"));
        ASSERT_TRUE(report.open(QIODevice::ReadOnly)) << c.name;
        const std::string bytes = report_test::reportBytes(c.report);
        // Compared byte by byte and with an explicit length, so a zero byte in the expected text
        // would not cut it short.
        EXPECT_EQ(report.readAll(), QByteArray(bytes.data(), qsizetype(bytes.size()))) << c.name;
        // The first log line names the request by its path from before the rename, still starting
        // with 0 and with the system's separators. Comparing the whole list also shows that a
        // successful report logs nothing more.
        const QStringList expectedLog =
            QStringList{": обработка запроса " +
                        QDir::toNativeSeparators(spool.filePath(folder + "/request.txt"))} +
            c.log;
        EXPECT_EQ(log, expectedLog) << c.name;
    }
}

}  // namespace
