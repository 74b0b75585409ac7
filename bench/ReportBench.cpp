// What the user waits for: the built program answers a request of N archived rows, timed from the
// moment it opens the Pending request until the folder is renamed to Reported, beside
// `sqlite3 -csv` exporting the same rows from the same database file and beside the bare read of
// those rows (bare_archive_read: prepare, step, read every column, write nothing). Both report
// kinds, tag (tlg) and alarm (alg), for 100,000 and 1,000,000 rows.
//
//   build/bench/report_bench [--runs N] [--rows N,N...] [--kinds tlg,alg] [--cycle-only | --no-cycle]
//                            [WORK_DIR]
//
// The program runs as it is installed: Brisklane, Vantorel.Dll and WinCCOLEDBProvider.1.so copied
// into a folder with a station in station-data beside them and a Brisklane.ini that checks mail
// and reports every minute (the mail servers refuse at once: port 1 of 127.0.0.1), on the offscreen
// platform. Its report timer fires once a minute, so every run waits for the next tick; the bench
// sees the program open request.txt and rename the folder through inotify. Its peak memory is the
// kernel's high-water mark of resident memory, reset before each request (clear_refs).
//
// Right after each of the program's reports, the export, the bare read and the report cycle alone
// (the second line: the same cycle and provider library in a process of their own, without the
// window) run one after the other, so all of them meet much the same load from the rest of the
// machine; the next request is placed only when they are done.
// The figures are medians of the runs (3 unless --runs says otherwise); a full run takes about a
// minute per report. --cycle-only leaves the program out (quick figures); --no-cycle leaves out the
// cycle alone, which runs the bench's own copy of the report code: for measuring a program built
// from other sources than the bench, put into a folder with the bench beside it as build/ has them.
//
// Goals: the tag report within 0.75 times the export, the alarm report within 1.0 times; the
// program's peak memory growing by less than 10 MB from 100,000 to 1,000,000 rows.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchCycle.h"
#include "bench/BenchSupport.h"
#include "report/ArchiveProviderLibrary.h"
#include "station/ArchiveStore.h"

extern char** environ;

namespace {

const char* const kDsn = "CC_Bench";
const char* const kProgram = "Brisklane";
constexpr std::int64_t kTagStartMs = 1577836800000;  // 2020-01-01 00:00:00 UTC
constexpr std::int64_t kAlarmStart = 1580515200;     // 2020-02-01 00:00:00 UTC, seconds
constexpr int kAlarmsPerSecond = 4;
// The report timer fires once a minute; a report of a million rows on a busy machine may take
// minutes of its own.
constexpr int kTickWaitSeconds = 90;
constexpr int kReportWaitSeconds = 1800;

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The bench's environment with some variables replaced or removed (an empty value removes).
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (changes.count(name) == 0)
            env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (!value.empty())
            env.push_back(name + "=" + value);
    return env;
}

// --- the child that runs one report cycle without the window

int cycleChild(const QString& providerDir, const QString& spoolDir) {
    bl::report::ProviderRegistry providers;
    bl::report::registerProviderLibrary(providers, bl::report::kArchiveProviderProgId, providerDir);
    bl::report::ArchiveChannel channel(providers);
    return bench::runReportCycle(channel, QString::fromLatin1(kDsn), spoolDir, false);
}

// --- the station

struct Case {
    QString kind;  // "tlg" or "alg"
    int rows = 0;
    QByteArray request;  // request.txt
    std::string sql;     // the same rows for the export and the bare read
};

QString tagName(int rows) {
    return QStringLiteral("Bench_%1").arg(rows);
}

// Local times of the requests: bias 0 and winter dates, so that local time equals UTC.
QString requestTime(std::int64_t utcSeconds) {
    return QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::UTC).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// Alarm messages as a station logs them: three text blocks, one of them with a number placeholder,
// process values and texts, the colours and state texts of the view, and some columns the report
// does not read.
bl::station::AlarmMessage benchAlarm(std::int64_t i, std::int64_t firstSecond) {
    static const std::int64_t kStates[] = {1, 2, 3, 1, 4, 16, 5};
    bl::station::AlarmMessage m;
    m.msgNr = 1000 + i % 50;
    m.state = kStates[i % 7];
    m.utcSeconds = firstSecond + i / kAlarmsPerSecond;
    m.ms = (i % kAlarmsPerSecond) * 250;
    auto& f = m.fields;
    f[4] = std::int64_t{1};
    f[7] = 1.5 + double(i % 100);
    f[8] = std::int64_t{i % 7};
    f[18] = std::string("Авария");
    f[27] = std::string("WINCC01");
    f[28] = std::string("Alarm Logging");
    f[33] = std::string("Авария");
    f[34] = std::string("Ошибка");
    f[35] = std::int64_t{1};
    f[36] = std::int64_t{2};
    f[37] = std::string("Насос ") + std::to_string(1 + i % 12);
    f[38] = std::string("Давление @1%d@ бар");
    f[39] = std::string("@2%s@ по уровню");
    f[49] = std::int64_t{255};
    f[50] = std::int64_t{16777215};
    f[51] = std::int64_t{65280};
    f[52] = std::int64_t{0};
    f[53] = std::int64_t{16776960};
    f[54] = std::int64_t{0};
    f[61] = std::string("Пришло");
    f[62] = std::string("Ушло");
    f[63] = std::string("Квитировано");
    f[64] = std::string("Пришло/ушло");
    return m;
}

std::string alarmColumns() {
    std::string list;
    for (const char* column : bl::station::kAlarmColumns)
        list += (list.empty() ? "" : ", ") + std::string(column);
    return list;
}

// The tag log of every case (tag Bench_<rows>, one value every 10 ms) and the alarm messages (view
// Rus, four a second, each case in a window of its own).
bool buildStation(const QString& tool, const QString& stationDir, std::vector<Case>& cases) {
    if (QProcess::execute(tool, {"init", stationDir, "--dsn", kDsn}) != 0)
        return false;
    const std::string db = (stationDir + QStringLiteral("/") + kDsn + QStringLiteral("R.db")).toStdString();
    auto writer = bl::station::ArchiveWriter::open(db);
    std::int64_t alarmSecond = kAlarmStart;
    for (Case& c : cases) {
        if (c.kind == QLatin1String("tlg")) {
            const QString tag = tagName(c.rows);
            if (QProcess::execute(tool,
                                  {"generate-tag-log", stationDir, tag, "--from", "2020-01-01 00:00:00.000",
                                   "--count", QString::number(c.rows), "--step-ms", "10"}) != 0)
                return false;
            const std::int64_t lastMs = kTagStartMs + std::int64_t(c.rows) * 10;
            c.request = "tlg\r\n" + tag.toUtf8() + "\r\n" + requestTime(kTagStartMs / 1000).toUtf8() +
                        "\r\n" + requestTime(lastMs / 1000 + 1).toUtf8() + "\r\n";
            c.sql = "SELECT id, ts, value FROM tag_values WHERE tag='" + tag.toStdString() +
                    "' AND ts BETWEEN " + std::to_string(kTagStartMs) + " AND " +
                    std::to_string((lastMs / 1000 + 1) * 1000) + " ORDER BY ts, id";
        } else {
            // Bounds are exclusive: the window opens one second before the first message.
            const std::int64_t first = alarmSecond + 1;
            writer.begin();
            for (std::int64_t i = 0; i < c.rows; ++i) writer.addAlarm(benchAlarm(i, first));
            writer.commit();
            const std::int64_t end = first + c.rows / kAlarmsPerSecond + 1;
            c.request = "alg\r\nRus\r\n" + requestTime(alarmSecond).toUtf8() + "\r\n" +
                        requestTime(end).toUtf8() + "\r\n";
            c.sql = "SELECT " + alarmColumns() + " FROM alarms WHERE view = 'Rus' AND DateTime > " +
                    std::to_string(alarmSecond) + " AND DateTime < " + std::to_string(end) +
                    " ORDER BY DateTime, id";
            alarmSecond = end + 3600;
        }
    }
    return true;
}

// --- the program

// Resets the process's high-water mark of resident memory to what it holds now.
void resetPeak(pid_t pid) {
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The moments the program opens request.txt of a folder and renames that folder.
class SpoolWatch {
  public:
    SpoolWatch(const QString& spoolDir, const QString& folder) : folder_(folder.toStdString()) {
        fd_ = inotify_init1(IN_CLOEXEC);
        folderWatch_ =
            inotify_add_watch(fd_, QFile::encodeName(spoolDir + u'/' + folder).constData(), IN_OPEN);
        spoolWatch_ = inotify_add_watch(fd_, QFile::encodeName(spoolDir).constData(), IN_MOVED_FROM);
    }
    ~SpoolWatch() { ::close(fd_); }
    SpoolWatch(const SpoolWatch&) = delete;
    SpoolWatch& operator=(const SpoolWatch&) = delete;

    // Waits for both: for the opening until `openSeconds` have passed, then for the rename until
    // `doneSeconds` have passed. False when either does not come in time.
    bool wait(int openSeconds, int doneSeconds, double& opened, double& moved) {
        opened = moved = 0;
        const double start = nowSeconds();
        alignas(inotify_event) char buffer[8192];
        while (moved == 0) {
            const double left = start + (opened == 0 ? openSeconds : doneSeconds) - nowSeconds();
            if (left <= 0)
                return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left * 1000) + 1) <= 0)
                continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            const double at = nowSeconds();
            for (ssize_t i = 0; i < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
                const std::string name = e->len > 0 ? std::string(e->name) : std::string();
                if (e->wd == folderWatch_ && name == "request.txt" && opened == 0)
                    opened = at;
                if (e->wd == spoolWatch_ && name == folder_ && opened != 0)
                    moved = at;
                i += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return true;
    }

  private:
    std::string folder_;
    int fd_ = -1;
    int folderWatch_ = -1;
    int spoolWatch_ = -1;
};

bool copyFile(const QString& from, const QString& to) {
    QFile::remove(to);
    return QFile::copy(from, to);
}

QString logText(const QString& programDir) {
    QFile file(programDir + QStringLiteral("/run.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringDecoder decode("windows-1251");
    return decode(file.readAll());
}

bool waitForLog(const QString& programDir, const QString& text, int seconds) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < seconds * 1000) {
        if (logText(programDir).contains(text))
            return true;
        QThread::msleep(100);
    }
    return false;
}

void writeRequest(const QString& folder, const QByteArray& text) {
    QDir().mkpath(folder);
    QFile request(folder + QStringLiteral("/request.txt"));
    request.open(QIODevice::WriteOnly);
    request.write(text);
    request.close();
}

// The number of lines of a report, or -1 when it cannot be read.
qint64 lineCount(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 lines = 0;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(1 << 20);
        lines += chunk.count('\n');
    }
    return lines;
}

bool sameBytes(const QString& a, const QString& b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd())
        if (fa.read(1 << 20) != fb.read(1 << 20))
            return false;
    return true;
}

struct Figures {
    std::vector<double> program, cycle, exportCsv, bare;
    std::vector<double> programPeakMb, programGrowthMb, cyclePeakMb, exportPeakMb, barePeakMb;
    qint64 reportBytes = 0;
    qint64 exportBytes = 0;
};

struct Options {
    int runs = 3;
    std::vector<int> rows{100000, 1000000};
    QStringList kinds{"tlg", "alg"};
    bool cycleOnly = false;
    bool noCycle = false;
    QString workDir;
};

std::optional<Options> parseOptions(const QStringList& args) {
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const auto value = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--runs")) {
            o.runs = std::max(1, value().toInt());
        } else if (a == QLatin1String("--rows")) {
            o.rows.clear();
            for (const QString& n : value().split(u',', Qt::SkipEmptyParts)) o.rows.push_back(n.toInt());
        } else if (a == QLatin1String("--kinds")) {
            o.kinds = value().split(u',', Qt::SkipEmptyParts);
        } else if (a == QLatin1String("--cycle-only")) {
            o.cycleOnly = true;
        } else if (a == QLatin1String("--no-cycle")) {
            o.noCycle = true;
        } else if (a.startsWith(u'-')) {
            return std::nullopt;
        } else {
            o.workDir = a;
        }
    }
    for (int r : o.rows)
        if (r <= 0)
            return std::nullopt;
    if (o.cycleOnly && o.noCycle)
        return std::nullopt;
    for (const QString& k : o.kinds)
        if (k != QLatin1String("tlg") && k != QLatin1String("alg"))
            return std::nullopt;
    return o;
}

QString folderName(int serial) {
    // A request name of the spool: state digit, two underscores, a date and time.
    return QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC)
        .addSecs(serial)
        .toString(QStringLiteral("'0__'yyyy_MM_dd__HH_mm_ss"));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--cycle")
        return cycleChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    const std::optional<Options> options = parseOptions(app.arguments());
    if (!options) {
        std::fprintf(
            stderr,
            "usage: report_bench [--runs N] [--rows N,N...] [--kinds tlg,alg] [--cycle-only | --no-cycle] "
            "[WORK_DIR]\n");
        return 2;
    }
    const QString benchDir = QCoreApplication::applicationDirPath();
    const QString buildDir = QDir(benchDir + QStringLiteral("/..")).absolutePath();
    const QString tool = buildDir + QStringLiteral("/station");
    const std::string bare = (benchDir + QStringLiteral("/bare_archive_read")).toStdString();
    QTemporaryDir temp;
    const QString root = options->workDir.isEmpty() ? temp.path() : options->workDir;
    const QString programDir = root + QStringLiteral("/program");
    const QString stationDir = programDir + QStringLiteral("/station-data");
    const QString spoolDir = programDir + QStringLiteral("/requests");
    const QString cycleSpool = root + QStringLiteral("/cycle-spool");
    QDir(programDir).removeRecursively();
    QDir(cycleSpool).removeRecursively();
    QDir().mkpath(programDir);

    std::vector<Case> cases;
    for (const QString& kind : options->kinds)
        for (int rows : options->rows) cases.push_back({kind, rows, {}, {}});
    std::printf("building the station: %zu cases ...\n", cases.size());
    std::fflush(stdout);
    if (!buildStation(tool, stationDir, cases)) {
        std::fprintf(stderr, "cannot build the station\n");
        return 1;
    }
    const std::string db = (stationDir + QStringLiteral("/") + kDsn + QStringLiteral("R.db")).toStdString();
    const std::vector<std::string> childEnv =
        environmentWith({{"STATION_DIR", stationDir.toStdString()}, {"TZ", "UTC"}, {"LANG", "C.UTF-8"}});

    // The program, installed in a folder of its own.
    pid_t program = 0;
    if (!options->cycleOnly) {
        for (const char* file : {kProgram, "Vantorel.Dll", "WinCCOLEDBProvider.1.so"}) {
            if (!copyFile(buildDir + u'/' + QLatin1String(file), programDir + u'/' + QLatin1String(file))) {
                std::fprintf(stderr, "cannot install %s\n", file);
                return 1;
            }
        }
        QFile ini(programDir + QStringLiteral("/Brisklane.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write(
            "[pop3]\r\nAddress=127.0.0.1\r\nPort=1\r\n[smtp]\r\nAddress=127.0.0.1\r\nPort=1\r\n"
            "[CheckTime]\r\nValue=1\r\n[TAGS]\r\nCount=0\r\n[SaveDirectory]\r\nExternal=0\r\n"
            "[EventLog]\r\nFile=run.log\r\n");
        ini.close();
        const std::string path = (programDir + u'/' + QLatin1String(kProgram)).toStdString();
        const std::vector<std::string> env = environmentWith(
            {{"STATION_DIR", ""}, {"QT_QPA_PLATFORM", "offscreen"}, {"TZ", "UTC"}, {"LANG", "C.UTF-8"}});
        std::vector<char*> envp;
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char* programArgv[] = {const_cast<char*>(path.c_str()), nullptr};
        if (posix_spawn(&program, path.c_str(), nullptr, nullptr, programArgv, envp.data()) != 0 ||
            !waitForLog(programDir, QStringLiteral(": WinCC Проект - "), 60)) {
            std::fprintf(stderr, "the program did not start\n");
            return 1;
        }
        std::printf("the program runs (pid %d); its report timer fires once a minute\n", int(program));
        std::fflush(stdout);
    }

    std::map<std::pair<QString, int>, Figures> figures;
    int serial = 0;
    bool ok = true;
    for (const Case& c : cases) {
        Figures& f = figures[{c.kind, c.rows}];
        for (int run = 0; run < options->runs && ok; ++run) {
            const QString folder = folderName(++serial);
            const QString reported = QStringLiteral("1") + folder.mid(1);
            // The program first: the request is placed, and the next tick of its report timer
            // answers it. The others run after it, before the next request is placed, so that
            // nothing of theirs meets the program's report.
            const QString programReport = root + QStringLiteral("/program-report");
            if (program != 0) {
                QDir(programReport).removeRecursively();
                writeRequest(spoolDir + u'/' + folder, c.request);
                SpoolWatch watch(spoolDir, folder);
                resetPeak(program);
                const long idleKb = bench::procStatusKb(program, "VmRSS:");
                double opened = 0, moved = 0;
                if (!watch.wait(kTickWaitSeconds, kReportWaitSeconds, opened, moved)) {
                    std::fprintf(stderr,
                                 "the program did not take up the request or did not report in time\n");
                    ok = false;
                    break;
                }
                const long peakKb = bench::procStatusKb(program, "VmHWM:");
                f.program.push_back(moved - opened);
                f.programPeakMb.push_back(peakKb / 1024.0);
                f.programGrowthMb.push_back((peakKb - idleKb) / 1024.0);
                // Out of the spool at once, so that the dispatch does not take it up.
                QDir().rename(spoolDir + u'/' + reported, programReport);
            }

            const QString csv = root + QStringLiteral("/export.csv");
            const bench::ProcessRun exportRun = bench::measureProcess(
                {"sh", "-c",
                 "exec sqlite3 -csv '" + db + "' \"" + c.sql + "\" > '" + csv.toStdString() + "'"});
            const bench::ProcessRun bareRun = bench::measureProcess({bare, db, c.sql});
            QDir(cycleSpool).removeRecursively();
            bench::ProcessRun cycleRun;
            cycleRun.status = 0;
            QString cycleReport = programReport + QStringLiteral("/report.txt");
            if (!options->noCycle) {
                writeRequest(cycleSpool + u'/' + folder, c.request);
                cycleRun =
                    bench::measureProcess({QCoreApplication::applicationFilePath().toStdString(), "--cycle",
                                           buildDir.toStdString(), cycleSpool.toStdString()},
                                          childEnv);
                cycleReport = cycleSpool + u'/' + reported + QStringLiteral("/report.txt");
            }
            if (exportRun.status != 0 || bareRun.status != 0 || cycleRun.status != 0 ||
                lineCount(cycleReport) != c.rows + 1) {
                std::fprintf(stderr, "a run failed (export %d, bare read %d, cycle %d)\n", exportRun.status,
                             bareRun.status, cycleRun.status);
                ok = false;
                break;
            }
            if (program != 0 && !options->noCycle &&
                !sameBytes(programReport + QStringLiteral("/report.txt"), cycleReport)) {
                std::fprintf(stderr, "the program's report differs from the cycle's\n");
                ok = false;
                break;
            }
            f.exportCsv.push_back(exportRun.seconds);
            f.bare.push_back(bareRun.seconds);
            if (!options->noCycle)
                f.cycle.push_back(cycleRun.seconds);
            f.exportPeakMb.push_back(exportRun.peakKb / 1024.0);
            f.barePeakMb.push_back(bareRun.peakKb / 1024.0);
            if (!options->noCycle)
                f.cyclePeakMb.push_back(cycleRun.peakKb / 1024.0);
            f.reportBytes = QFileInfo(cycleReport).size();
            f.exportBytes = QFileInfo(csv).size();
            std::printf(
                "%s %8d rows, run %d: program %s s, sqlite3 -csv %.3f s, bare read %.3f s, cycle %.3f s\n",
                qPrintable(c.kind), c.rows, run + 1,
                f.program.empty() ? "-" : qPrintable(QString::number(f.program.back(), 'f', 3)),
                exportRun.seconds, bareRun.seconds, cycleRun.seconds);
            std::fflush(stdout);
        }
        if (!ok)
            break;
    }

    if (program != 0) {
        QProcess::execute(tool, {"status", stationDir, "shutdown"});
        for (int i = 0; i < 100 && waitpid(program, nullptr, WNOHANG) == 0; ++i) QThread::msleep(100);
        if (waitpid(program, nullptr, WNOHANG) == 0) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
    }
    if (!ok)
        return 1;

    std::printf("\nReports of N rows, median of %d runs (times in s, peak resident memory in MB)\n",
                options->runs);
    std::printf("%-4s %9s  %16s  %16s  %16s  %9s  %9s\n", "kind", "rows", "program", "sqlite3 -csv",
                "bare read", "/sqlite3", "/bare");
    for (const Case& c : cases) {
        const Figures& f = figures[{c.kind, c.rows}];
        const double x = bench::median(f.exportCsv);
        const double b = bench::median(f.bare);
        if (program != 0) {
            const double p = bench::median(f.program);
            std::printf("%-4s %9d  %7.3f %6.1f MB  %7.3f %6.1f MB  %7.3f %6.1f MB  %8.2fx  %8.2fx\n",
                        qPrintable(c.kind), c.rows, p, bench::median(f.programPeakMb), x,
                        bench::median(f.exportPeakMb), b, bench::median(f.barePeakMb), p / x, p / b);
        }
        const double y = bench::median(f.cycle);
        if (!f.cycle.empty())
            std::printf(
                "%-4s %9s  %7.3f %6.1f MB  (the report cycle alone, a process of its own) %6.2fx  %8.2fx\n",
                "", "cycle", y, bench::median(f.cyclePeakMb), y / x, y / b);
        if (program != 0 && f.program.size() == f.exportCsv.size()) {
            // Each run's program and export ran one right after the other: their ratio holds when
            // the machine's speed drifts from one run to the next.
            std::vector<double> ratios;
            for (std::size_t i = 0; i < f.program.size(); ++i)
                ratios.push_back(f.program[i] / f.exportCsv[i]);
            std::printf("%-4s %9s  program / sqlite3 -csv run by run: median %.2fx (%.2fx to %.2fx)\n", "",
                        "", bench::median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                        *std::max_element(ratios.begin(), ratios.end()));
        }
        std::printf("%-4s %9s  report %lld bytes, export %lld bytes\n", "", "", f.reportBytes, f.exportBytes);
    }
    for (const QString& kind : options->kinds) {
        if (program == 0 || options->rows.size() < 2)
            break;
        const Figures& small = figures[{kind, options->rows.front()}];
        const Figures& large = figures[{kind, options->rows.back()}];
        std::printf(
            "%s: the program's peak memory grew by %.1f MB from %d to %d rows (goal: under 10 MB); "
            "its growth during the report: %.1f MB and %.1f MB\n",
            qPrintable(kind), bench::median(large.programPeakMb) - bench::median(small.programPeakMb),
            options->rows.front(), options->rows.back(), bench::median(small.programGrowthMb),
            bench::median(large.programGrowthMb));
    }
    std::printf("goals: program / sqlite3 -csv within 0.75x for tlg and 1.0x for alg at 1,000,000 rows\n");
    return 0;
}
