// The tag report against a plain export: a station with N archived values of one tag; the report
// cycle answers a tlg request for all of them (the real cycle, archive stand-in and report file),
// and `sqlite3 -csv` exports the same rows from the same database file. Each runs as a process of
// its own so that its wall time and peak memory can be read; both for 100,000 and 1,000,000 rows.
//
//   build/bench/report_bench [WORK_DIR]
//
// Goals: the report within 1.5 times the export; the report's peak memory growing by less than
// 10 MB from 100,000 to 1,000,000 rows.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "report/ReportCycle.h"
#include "station/ArchiveStandIn.h"

extern char** environ;

namespace {

const char* const kDsn = "CC_Bench";
const char* const kTag = "Bench_Tag";

struct Run {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

// Runs argv as a child process; its wall time and peak resident memory.
Run measure(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    Run run;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return run;
    }
    rusage usage{};
    int status = 0;
    wait4(pid, &status, 0, &usage);
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.peakKb = usage.ru_maxrss;
    run.status = status;
    return run;
}

// The child: one report cycle over the spool that holds the bench request.
int reportChild(const QString& stationDir, const QString& spoolDir) {
    bl::report::ProviderRegistry providers;
    bl::station::registerArchiveStandIn(providers, [stationDir] { return stationDir; });
    bl::report::ArchiveChannel channel(providers);
    bl::report::CycleEnvironment env;
    env.spoolDir = spoolDir;
    env.archiveCatalog = QString::fromLatin1(kDsn);
    env.bias = 0;
    env.timeZoneCaption = QStringLiteral(" GMT(+00:00) ");
    env.locale = QLocale::c();
    env.channel = &channel;
    QString failure;
    env.log = [&failure](const QString& text) {
        if (!text.startsWith(QStringLiteral(": обработка"))) {
            failure = text;
        }
    };
    bl::report::ReportCycle cycle;
    cycle.Timer_ReportTimer(env);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "report failed: %s\n", qUtf8Printable(failure));
        return 1;
    }
    return 0;
}

int station(const QString& tool, const QStringList& args) {
    return QProcess::execute(tool, args);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--report") {
        return reportChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/../station");
    QTemporaryDir temp;
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();

    std::printf("%10s  %22s  %22s  %7s\n", "rows", "report (s, peak MB)", "sqlite3 -csv (s, peak MB)",
                "ratio");
    long firstPeak = 0;
    for (const int rows : {100000, 1000000}) {
        const QString stationDir = root + QStringLiteral("/station-%1").arg(rows);
        const QString spoolDir = stationDir + QStringLiteral("/spool");
        QDir(stationDir).removeRecursively();
        if (station(tool, {"init", stationDir, "--dsn", kDsn}) != 0 ||
            station(tool, {"generate-tag-log", stationDir, kTag, "--from", "2020-01-01 00:00:00.000",
                           "--count", QString::number(rows), "--step-ms", "10"}) != 0) {
            std::fprintf(stderr, "cannot build the station\n");
            return 1;
        }
        // A winter period, so that local time (bias 0) equals UTC and every row is asked for.
        const QString folder = spoolDir + QStringLiteral("/0__2020_01_01__00_00_00");
        QDir().mkpath(folder);
        QFile request(folder + QStringLiteral("/request.txt"));
        request.open(QIODevice::WriteOnly);
        request.write(QByteArray("tlg\r\n") + kTag + "\r\n01.01.2020 00:00\r\n02.01.2020 00:00\r\n");
        request.close();

        const Run report = measure({QCoreApplication::applicationFilePath().toStdString(), "--report",
                                    stationDir.toStdString(), spoolDir.toStdString()});
        const QString reportFile = spoolDir + QStringLiteral("/1__2020_01_01__00_00_00/report.txt");
        const QString db = stationDir + QStringLiteral("/") + kDsn + QStringLiteral("R.db");
        const QString csv = stationDir + QStringLiteral("/export.csv");
        const std::string sql =
            "SELECT id, ts, value FROM tag_values WHERE tag='Bench_Tag' AND ts BETWEEN 1577836800000 AND "
            "1577923200000 ORDER BY ts, id";
        const Run exportRun = measure(
            {"sh", "-c",
             "exec sqlite3 -csv '" + db.toStdString() + "' \"" + sql + "\" > '" + csv.toStdString() + "'"});
        if (report.status != 0 || exportRun.status != 0 || !QFileInfo::exists(reportFile)) {
            std::fprintf(stderr, "a run failed (report %d, export %d)\n", report.status, exportRun.status);
            return 1;
        }
        if (firstPeak == 0) {
            firstPeak = report.peakKb;
        }
        std::printf("%10d  %10.2f s %8.1f MB  %10.2f s %8.1f MB  %6.2fx\n", rows, report.seconds,
                    report.peakKb / 1024.0, exportRun.seconds, exportRun.peakKb / 1024.0,
                    report.seconds / exportRun.seconds);
        std::printf("%10s  report %lld bytes, export %lld bytes\n", "", QFileInfo(reportFile).size(),
                    QFileInfo(csv).size());
        if (rows == 1000000) {
            std::printf(
                "report peak memory grew by %.1f MB from 100,000 to 1,000,000 rows (goal: under 10 MB); "
                "time ratio goal: under 1.5x\n",
                (report.peakKb - firstPeak) / 1024.0);
        }
    }
    return 0;
}
