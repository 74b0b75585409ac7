// What the trend chart ([Report] Chart=1) adds to a tag report of 1,000,000 rows.
//
//   build/bench/chart_bench [WORK_DIR]
//
// 1. The chart alone, in memory: feeding 1,000,000 rows (time per row) and drawing and encoding the
//    PNG once.
// 2. The whole report cycle over a stand-in station with 1,000,000 archived values (the real cycle,
//    archive stand-in and files), with the chart off and on, each run as a process of its own so
//    that its wall time and peak memory can be read; three runs each, alternating, the best kept.
// Goal: the chart adds well under a second and little memory (its columns and one 1200 x 600 image,
// a few MB at most).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/BenchCycle.h"
#include "bench/BenchSupport.h"
#include "report/ArchiveTime.h"
#include "report/TrendChart.h"
#include "station/ArchiveStandIn.h"

namespace {

const char* const kDsn = "CC_Bench";
const char* const kTag = "Bench_Tag";
constexpr int kRows = 1000000;

// The child: one report cycle over the spool holding the bench request, the chart on or off.
int reportChild(const QString& stationDir, const QString& spoolDir, bool chart) {
    bl::report::ProviderRegistry providers;
    bl::station::registerArchiveStandIn(providers, [stationDir] { return stationDir; });
    bl::report::ArchiveChannel channel(providers);
    return bench::runReportCycle(channel, QString::fromLatin1(kDsn), spoolDir, chart);
}

void chartAlone() {
    const QDateTime start = bl::report::wallClock(QDate(2020, 1, 1), QTime(0, 0));
    bl::report::TrendChart chart(bl::report::ChartFrame{QString::fromLatin1(kTag), start, start.addDays(1), 0,
                                                        QStringLiteral(" GMT(+00:00) "), QLocale::c()});
    const qint64 first = start.toMSecsSinceEpoch();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kRows; ++i) {
        // A value every 10 ms with a null now and then, as the station bench archive has them.
        chart.add(first + qint64(i) * 10,
                  i % 997 == 0 ? std::nullopt : std::optional<double>(i % 1000 * 0.5));
    }
    const double feedMs = clock.nsecsElapsed() / 1e6;
    // The first drawing in a process also loads the fonts; the second shows the drawing alone.
    double drawMs[2] = {0, 0};
    QByteArray png;
    for (double& ms : drawMs) {
        clock.restart();
        png = chart.png();
        ms = clock.nsecsElapsed() / 1e6;
    }
    std::printf(
        "chart alone: feeding %d rows %.1f ms (%.1f ns a row); drawing and PNG %.1f ms the first time "
        "(fonts loaded), %.1f ms again (%lld bytes)\n",
        kRows, feedMs, feedMs * 1e6 / kRows, drawMs[0], drawMs[1], static_cast<long long>(png.size()));
}

}  // namespace

int main(int argc, char** argv) {
    // Drawing needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 5 && QByteArray(argv[1]) == "--report")
        return reportChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                           QByteArray(argv[4]) == "chart");

    chartAlone();

    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/../station");
    QTemporaryDir temp;
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const QString stationDir = root + QStringLiteral("/chart-station");
    QDir(stationDir).removeRecursively();
    QDir().mkpath(root);
    if (QProcess::execute(tool, {"init", stationDir, "--dsn", kDsn}) != 0 ||
        QProcess::execute(tool, {"generate-tag-log", stationDir, kTag, "--from", "2020-01-01 00:00:00.000",
                                 "--count", QString::number(kRows), "--step-ms", "10"}) != 0) {
        std::fprintf(stderr, "cannot build the station\n");
        return 1;
    }

    bench::ProcessRun best[2];
    for (int round = 0; round < 3; ++round) {
        for (const bool chart : {false, true}) {
            const QString spoolDir = stationDir + QStringLiteral("/spool");
            QDir(spoolDir).removeRecursively();
            // A winter period, so that local time (bias 0) equals UTC and every row is asked for.
            const QString folder = spoolDir + QStringLiteral("/0__2020_01_01__00_00_00");
            QDir().mkpath(folder);
            QFile request(folder + QStringLiteral("/request.txt"));
            request.open(QIODevice::WriteOnly);
            request.write(QByteArray("tlg\r\n") + kTag + "\r\n01.01.2020 00:00\r\n02.01.2020 00:00\r\n");
            request.close();
            const bench::ProcessRun run = bench::measureProcess(
                {QCoreApplication::applicationFilePath().toStdString(), "--report", stationDir.toStdString(),
                 spoolDir.toStdString(), chart ? "chart" : "plain"});
            const QString done = spoolDir + QStringLiteral("/1__2020_01_01__00_00_00/");
            if (run.status != 0 || !QFileInfo::exists(done + QStringLiteral("report.txt")) ||
                QFileInfo::exists(done + QStringLiteral("chart.png")) != chart) {
                std::fprintf(stderr, "a report run failed (chart %s)\n", chart ? "on" : "off");
                return 1;
            }
            if (chart && round == 0)
                std::printf("chart.png of the report: %lld bytes, %dx%d\n",
                            static_cast<long long>(QFileInfo(done + QStringLiteral("chart.png")).size()),
                            QImage(done + QStringLiteral("chart.png")).width(),
                            QImage(done + QStringLiteral("chart.png")).height());
            bench::ProcessRun& b = best[chart ? 1 : 0];
            if (b.status != 0 || run.seconds < b.seconds)
                b.seconds = run.seconds;
            b.peakKb = b.status != 0 ? run.peakKb : std::max(b.peakKb, run.peakKb);
            b.status = 0;
        }
    }
    std::printf(
        "report cycle of %d rows, best of 3: chart off %.2f s, %.1f MB peak; chart on %.2f s, %.1f MB peak\n",
        kRows, best[0].seconds, best[0].peakKb / 1024.0, best[1].seconds, best[1].peakKb / 1024.0);
    std::printf(
        "the chart adds %.2f s (%.0f%%) and %.1f MB peak memory (goal: well under a second, a few MB)\n",
        best[1].seconds - best[0].seconds, 100.0 * (best[1].seconds - best[0].seconds) / best[0].seconds,
        (best[1].peakKb - best[0].peakKb) / 1024.0);
    return 0;
}
