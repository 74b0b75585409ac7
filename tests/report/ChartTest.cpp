// The trend chart: the picture it draws (size, where a known series lies, the note without values,
// the ticks of the time axis) and the chart the report cycle writes beside report.txt.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>

#include "report/ArchiveTime.h"
#include "report/ReportCycle.h"
#include "report/TrendChart.h"
#include "tests/report/ReportTestSupport.h"

using bl::report::ChartFrame;
using bl::report::TrendChart;

namespace {

constexpr int kBias = -180;  // Moscow: the chart shows local time, the rows come in UTC

QDateTime localTime(int y, int mo, int d, int h, int mi, int s = 0) {
    return bl::report::wallClock(QDate(y, mo, d), QTime(h, mi, s));
}

// A row's UTC time stamp for a local time.
qint64 utcMsOf(const QDateTime& local) {
    return bl::report::LocalToUtc(local, kBias).toMSecsSinceEpoch();
}

ChartFrame frame(const QDateTime& start, const QDateTime& end) {
    return ChartFrame{QStringLiteral("Tank1_Level"),
                      start,
                      end,
                      kBias,
                      QStringLiteral(" GMT(+03:00) "),
                      QLocale(QLocale::Russian, QLocale::Russia)};
}

// A pixel of the line (blue), as against the white ground, the grey grid and the dark texts.
bool isLine(QRgb c) {
    return qBlue(c) - qRed(c) > 60;
}

// The rows of the line in the plot column `column` (from the plot's left edge).
QList<int> lineRows(const QImage& image, int column) {
    QList<int> rows;
    const QRect plot = TrendChart::kPlotArea;
    for (int y = plot.top(); y < plot.top() + plot.height(); ++y) {
        if (isLine(image.pixel(plot.left() + column, y)))
            rows << y;
    }
    return rows;
}

// Where a value lies on the value axis the chart chose.
double yOf(const TrendChart& chart, double v) {
    const auto [low, high] = chart.valueRange();
    const QRect plot = TrendChart::kPlotArea;
    return plot.top() + plot.height() - 1 - (v - low) / (high - low) * (plot.height() - 1);
}

TEST(TrendChart, PngDecodesAtTheChartsSize) {
    TrendChart chart(frame(localTime(2011, 7, 15, 8, 0), localTime(2011, 7, 15, 9, 0)));
    for (int m = 0; m < 60; ++m) chart.add(utcMsOf(localTime(2011, 7, 15, 8, m)), 12.5 + m);
    const QImage decoded = QImage::fromData(chart.png(), "PNG");
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), QSize(1200, 600));
    EXPECT_EQ(chart.valueCount(), 60);
}

TEST(TrendChart, AStepARampAndAGapShowWhereTheyShould) {
    // Three hours, a row every 10 s: a step from 0 to 10 at 00:30, nulls from 01:00 to 02:00, then a
    // ramp from 0 to 10 until 03:00.
    const QDateTime start = localTime(2011, 12, 1, 0, 0);
    TrendChart chart(frame(start, start.addSecs(3 * 3600)));
    const auto valueAt = [](int s) -> std::optional<double> {
        if (s < 1800)
            return 0.0;
        if (s < 3600)
            return 10.0;
        if (s < 7200)
            return std::nullopt;
        return (s - 7200) / 360.0;
    };
    for (int s = 0; s <= 3 * 3600; s += 10) chart.add(utcMsOf(start.addSecs(s)), valueAt(s));
    const QImage image = chart.render();
    const auto [low, high] = chart.valueRange();
    EXPECT_LE(low, 0);
    EXPECT_GE(high, 10);
    EXPECT_LE(high - low, 20) << "a range that fits the values";

    const auto columnAt = [&](int seconds) { return chart.columnOf(utcMsOf(start.addSecs(seconds))); };
    const struct {
        const char* where;
        int second;
        std::optional<double> value;  // nullopt: no line in that column
    } rows[] = {
        {"before the step", 15 * 60, 0.0},  {"after the step", 45 * 60, 10.0},
        {"in the gap, early", 75 * 60, {}}, {"in the gap, middle", 90 * 60, {}},
        {"in the gap, late", 105 * 60, {}}, {"ramp, a quarter", 135 * 60, 2.5},
        {"ramp, a half", 150 * 60, 5.0},    {"ramp, three quarters", 165 * 60, 7.5},
    };
    for (const auto& row : rows) {
        const QList<int> found = lineRows(image, columnAt(row.second));
        if (!row.value) {
            EXPECT_TRUE(found.isEmpty()) << row.where;
            continue;
        }
        ASSERT_FALSE(found.isEmpty()) << row.where;
        const double expected = yOf(chart, *row.value);
        EXPECT_LE(std::abs(found.first() - expected), 3) << row.where;
        EXPECT_LE(std::abs(found.last() - expected), 3) << row.where;
    }
    // The step itself rises from 0 to 10 within the two columns around it.
    QList<int> step = lineRows(image, columnAt(30 * 60) - 1) + lineRows(image, columnAt(30 * 60));
    std::sort(step.begin(), step.end());
    ASSERT_FALSE(step.isEmpty());
    EXPECT_LE(std::abs(step.first() - yOf(chart, 10)), 3);
    EXPECT_LE(std::abs(step.last() - yOf(chart, 0)), 3);
    // The line breaks at the nulls: nothing joins the last value before the gap to the first after.
    for (int s = 61 * 60; s < 119 * 60; s += 60) EXPECT_TRUE(lineRows(image, columnAt(s)).isEmpty()) << s;
}

TEST(TrendChart, APeriodWithoutValuesShowsTheNoteAndNoLine) {
    const QDateTime start = localTime(2011, 7, 15, 8, 0);
    const struct {
        const char* name;
        std::function<void(TrendChart&)> feed;
    } rows[] = {
        {"no rows", [](TrendChart&) {}},
        {"only nulls",
         [&](TrendChart& c) {
             for (int m = 0; m < 60; ++m) c.add(utcMsOf(start.addSecs(60 * m)), std::nullopt);
         }},
        {"rows outside the period",
         [&](TrendChart& c) {
             c.add(utcMsOf(start.addSecs(-60)), 1.0);
             c.add(utcMsOf(start.addSecs(7200)), 2.0);
         }},
        {"no numbers", [&](TrendChart& c) { c.add(utcMsOf(start.addSecs(60)), std::nan("")); }},
    };
    for (const auto& row : rows) {
        TrendChart chart(frame(start, start.addSecs(3600)));
        row.feed(chart);
        EXPECT_EQ(chart.valueCount(), 0) << row.name;
        const QImage image = chart.render();
        const QRect plot = TrendChart::kPlotArea;
        int line = 0;
        int text = 0;
        for (int y = plot.top() + 1; y < plot.top() + plot.height() - 1; ++y) {
            for (int x = plot.left() + 1; x < plot.left() + plot.width() - 1; ++x) {
                const QRgb c = image.pixel(x, y);
                line += isLine(c) ? 1 : 0;
                // The note, dark grey on white, in the middle of the plot.
                text += std::abs(y - plot.center().y()) < 20 && qGray(c) < 180 ? 1 : 0;
            }
        }
        EXPECT_EQ(line, 0) << row.name;
        EXPECT_GT(text, 50) << row.name;
    }
}

TEST(TrendChart, TheTimeAxisHasAFewTicksFromMinutesToMonths) {
    const QDateTime start = localTime(2011, 3, 27, 14, 7, 30);
    const struct {
        const char* period;
        qint64 seconds;
    } rows[] = {
        {"3 minutes", 180},      {"20 minutes", 1200},      {"5 hours", 5 * 3600},    {"3 days", 3 * 86400},
        {"5 weeks", 35 * 86400}, {"4 months", 122 * 86400}, {"2 years", 730 * 86400},
    };
    const QRect plot = TrendChart::kPlotArea;
    for (const auto& row : rows) {
        TrendChart chart(frame(start, start.addSecs(row.seconds)));
        chart.add(utcMsOf(start.addSecs(row.seconds / 2)), 1.0);
        const QImage image = chart.render();
        // A tick is a short mark below the plot.
        int ticks = 0;
        for (int x = plot.left(); x < plot.left() + plot.width(); ++x) {
            ticks += qGray(image.pixel(x, plot.top() + plot.height() + 2)) < 200 ? 1 : 0;
        }
        EXPECT_GE(ticks, 3) << row.period;
        EXPECT_LE(ticks, 10) << row.period;
    }
}

// The report cycle with the chart on: chart.png beside report.txt, from the same rows.
class ChartCycle : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        env.spoolDir = dir.path();
        env.archiveCatalog = QStringLiteral("CC_Demo");
        env.bias = kBias;
        env.timeZoneCaption = QStringLiteral(" GMT(+03:00) ");
        env.locale = QLocale(QLocale::Russian, QLocale::Russia);
        env.channel = &channel;
        env.log = [this](const QString& text) { log << text; };
        env.processEventsIntervalMs = 0;
        env.chart = true;
    }
    void addRequest(const QString& name, const QByteArray& text) {
        ASSERT_TRUE(QDir(dir.path()).mkdir(name));
        QFile f(dir.filePath(name + QStringLiteral("/request.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QString chartOf(const QString& folder) const {
        return dir.filePath(folder + QStringLiteral("/chart.png"));
    }

    QTemporaryDir dir;
    report_test::FakeArchive archive;
    bl::report::ArchiveChannel channel{archive.registry};
    bl::report::ReportCycle cycle;
    bl::report::CycleEnvironment env;
    QStringList log;
};

TEST_F(ChartCycle, ATagReportCarriesItsChartOnlyWhenAsked) {
    // Reals and whole numbers alike, as the archive may deliver them.
    using bl::report::FieldValue;
    for (int m = 0; m < 60; ++m)
        archive.result.rows.push_back({FieldValue(qint64(m)),
                                       FieldValue(report_test::utc(2011, 7, 15, 4, m, 0)),
                                       m % 2 == 0 ? FieldValue(m * 1.5) : FieldValue(qint64(m))});
    const QByteArray tlg = "tlg\r\nT\r\n15.07.2011 08:00\r\n15.07.2011 09:00\r\n";
    addRequest(QStringLiteral("0__2011_07_15__09_00_00"), tlg);
    cycle.Timer_ReportTimer(env);
    const QImage chart(chartOf(QStringLiteral("1__2011_07_15__09_00_00")));
    EXPECT_EQ(chart.size(), QSize(1200, 600));
    EXPECT_EQ(archive.queries.size(), 1) << "the chart comes from the rows of the report's own query";

    // Off: exactly as without the chart.
    env.chart = false;
    addRequest(QStringLiteral("0__2011_07_15__09_10_00"), tlg);
    cycle.Timer_ReportTimer(env);
    EXPECT_FALSE(QFileInfo::exists(chartOf(QStringLiteral("1__2011_07_15__09_10_00"))));

    // Alarm reports draw none.
    env.chart = true;
    addRequest(QStringLiteral("0__2011_07_15__09_20_00"),
               "alg\r\nRus\r\n15.07.2011 08:00\r\n15.07.2011 09:00\r\n");
    cycle.Timer_ReportTimer(env);
    EXPECT_FALSE(QFileInfo::exists(chartOf(QStringLiteral("1__2011_07_15__09_20_00"))));
    EXPECT_EQ(log.filter(QStringLiteral("График")), QStringList());
}

TEST_F(ChartCycle, NoDataGivesAChartWithItsNoteAndAFailedRequestNone) {
    addRequest(QStringLiteral("0__2011_07_15__09_00_00"),
               "tlg\r\nT\r\n15.07.2011 08:00\r\n15.07.2011 09:00\r\n");
    cycle.Timer_ReportTimer(env);
    EXPECT_EQ(QImage(chartOf(QStringLiteral("1__2011_07_15__09_00_00"))).size(), QSize(1200, 600));

    // A refused query gets the failed-request report, and a chart left from an earlier answer goes.
    archive.refuseQueries = true;
    const QString folder = QStringLiteral("0__2011_07_15__09_10_00");
    addRequest(folder, "tlg\r\nT\r\n15.07.2011 08:00\r\n15.07.2011 09:00\r\n");
    QFile stale(chartOf(folder));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("old chart");
    stale.close();
    cycle.Timer_ReportTimer(env);
    EXPECT_FALSE(QFileInfo::exists(chartOf(QStringLiteral("1__2011_07_15__09_10_00"))));
}

// A disk that will not take report.txt, or chart.png, is not the request's fault: the request is
// not answered with the failed-request report, nor mailed without its chart; it stays Pending with
// the disk's words thrown, and is answered in full once the disk takes the files. A file-size limit
// makes the writes fail as a full disk does (EFBIG), the small failed-request report still fitting.
TEST_F(ChartCycle, ADiskThatRefusesTheReportOrItsChartKeepsTheRequestPendingUntilItTakesThem) {
#ifdef _WIN32
    GTEST_SKIP() << "a full disk is made with a file-size limit (setrlimit), which Windows has not";
#else
    using bl::report::FieldValue;
    for (int m = 0; m < 60; ++m)
        archive.result.rows.push_back(
            {FieldValue(qint64(m)), FieldValue(report_test::utc(2011, 7, 15, 4, m, 0)), FieldValue(m * 1.5)});
    const QByteArray tlg = "tlg\r\nT\r\n15.07.2011 08:00\r\n15.07.2011 09:00\r\n";
    // The whole answer, from a disk that takes everything.
    addRequest(QStringLiteral("0__2011_07_15__08_00_00"), tlg);
    cycle.Timer_ReportTimer(env);
    const QString whole = dir.filePath(QStringLiteral("1__2011_07_15__08_00_00"));
    const qint64 reportSize = QFileInfo(whole + "/report.txt").size();
    const qint64 chartSize = QFileInfo(whole + "/chart.png").size();
    const struct {
        const char* refused;
        rlim_t limit;
    } rows[] = {{"report.txt", 256}, {"chart.png", rlim_t(reportSize + 256)}};
    ASSERT_LT(256, reportSize);
    ASSERT_LT(reportSize + 256, chartSize);

    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.refused);
        const QString folder = QStringLiteral("0__2011_07_15__09_0%1_00").arg(n++);
        addRequest(folder, tlg);
        log.clear();
        rlimit small = saved;
        small.rlim_cur = row.limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        try {
            cycle.Timer_ReportTimer(env);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(error, QStringLiteral("Cannot write file \"%1/%2\": File too large")
                             .arg(dir.filePath(folder), row.refused));
        EXPECT_TRUE(QFileInfo(dir.filePath(folder)).isDir()) << "still Pending";
        EXPECT_EQ(log.filter(QStringLiteral("Нет данных")), QStringList())
            << "not answered as a failed request";
        EXPECT_FALSE(QFileInfo::exists(chartOf(folder))) << "no cut chart left";

        cycle.Timer_ReportTimer(env);  // the disk takes it again
        const QString answered = dir.filePath(u'1' + folder.mid(1));
        EXPECT_EQ(QFileInfo(answered + "/report.txt").size(), reportSize);
        EXPECT_EQ(QFileInfo(answered + "/chart.png").size(), chartSize);
    }
#endif
}

}  // namespace
