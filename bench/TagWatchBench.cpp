// Tag watch cost: one tick over 1,000 monitored tags through the stand-in tag library, with no
// change and with 10 changes, as time per tick and as a share of the 2-second period; and the time
// from start to the window being shown with 100 monitored tags.
//
//   build/bench/tagwatch_bench [WORK_DIR]
#include <dlfcn.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/BenchSupport.h"
#include "shell/MainForm.h"
#include "spool/Spool.h"
#include "tags/IoTags.h"
#include "tags/TagWatch.h"

namespace {

constexpr int kTags = 1000;
constexpr int kTicks = 50;

int station(const QString& buildDir, const QStringList& args) {
    return QProcess::execute(buildDir + QStringLiteral("/station"), args);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    const QString buildDir = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    QTemporaryDir work;
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : work.path();
    const QString stationDir = root + QStringLiteral("/station-data");
    qputenv("STATION_DIR", QFile::encodeName(stationDir));
    if (station(buildDir, {"init", stationDir}) != 0) {
        std::fprintf(stderr, "cannot create the station\n");
        return 1;
    }
    // One station tool run per tag would take long: write the tags through the library instead.
    bl::tags::IoTags library;
    if (library.bind({buildDir + QStringLiteral("/Vantorel.Dll")}).outcome !=
            bl::tags::IoTags::Outcome::Bound ||
        library.connect() != 0) {
        std::fprintf(stderr, "cannot bind or connect the stand-in library\n");
        return 1;
    }

    // The tags exist at the station with values of their own, written through the library itself.
    void* handle =
        dlopen(QFile::encodeName(buildDir + QStringLiteral("/Vantorel.Dll")).constData(), RTLD_NOW);
    auto writeTag = reinterpret_cast<WriteTag_Integer_t>(dlsym(handle, "WriteTag_Integer"));
    for (int i = 1; i <= kTags; ++i) {
        writeTag(QStringLiteral("Tag_%1").arg(i).toLatin1().constData(), i * 3);
    }

    // Window start-up with 100 tags (the library is bound already, as in the program).
    {
        QFile ini(root + QStringLiteral("/Brisklane.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write("[TAGS]\r\nCount=100\r\n");
        for (int i = 1; i <= 100; ++i) {
            ini.write(QStringLiteral("Tag_%1=Tag_%1\r\n").arg(i).toLatin1());
        }
        ini.write("[CheckTime]\r\nValue=0\r\n[pop3]\r\nAddress=127.0.0.1\r\nPort=1\r\n");
        ini.close();
        bl::shell::EventLog log;
        bl::shell::MessageBoxPresenter errors;
        bl::shell::TMainForm::Environment env;
        env.library = &library;
        env.programDir = root;
        env.errors = &errors;
        QElapsedTimer t;
        t.start();
        bl::shell::TMainForm form(log, env);
        form.start();
        QCoreApplication::processEvents();
        std::printf(
            "window shown with 100 tags: %.1f ms after the window's creation, %.1f ms after process start "
            "(goal: under 1000 ms)\n",
            t.nsecsElapsed() / 1e6, sinceStart.nsecsElapsed() / 1e6);
    }

    bl::tags::MonitoredTags table;
    table.setRowCount(kTags);
    for (int row = 1; row <= kTags; ++row) {
        const QString name = QStringLiteral("Tag_%1").arg(row);
        table.setCell(row, bl::tags::MonitoredTags::NameColumn, name);
        table.setCell(row, bl::tags::MonitoredTags::ValueColumn,
                      QString::number(library.readTagInteger(name)));
        table.setCell(row, bl::tags::MonitoredTags::MessageColumn, QStringLiteral("1"));
    }
    const QString spoolDir = root + QStringLiteral("/requests");
    QDir().mkpath(spoolDir);

    bl::tags::TagWatchEnvironment env;
    env.library = &library;
    env.table = &table;
    env.spoolDir = spoolDir;
    env.log = [](const QString&) {};
    env.rowChanged = [](int) {};
    env.stopWatch = [] {};
    env.requestQuit = [] {};

    std::vector<double> quiet;
    for (int i = 0; i < kTicks; ++i) {
        QElapsedTimer t;
        t.start();
        bl::tags::Timer_TagTimer(env);
        quiet.push_back(t.nsecsElapsed() / 1e6);
    }
    std::vector<double> busy;
    bl::FixedClock clock(QDateTime(QDate(2030, 1, 1), QTime(0, 0)));
    env.clock = &clock;
    for (int i = 0; i < kTicks; ++i) {
        // Ten changes per tick: the table's memory is set off by one for ten rows.
        for (int k = 0; k < 10; ++k) {
            table.setCell(1 + (i * 10 + k) % kTags, bl::tags::MonitoredTags::ValueColumn,
                          QStringLiteral("-1"));
        }
        clock.advanceSeconds(2);
        QElapsedTimer t;
        t.start();
        bl::tags::Timer_TagTimer(env);
        busy.push_back(t.nsecsElapsed() / 1e6);
    }
    const double q = bench::median(quiet);
    const double b = bench::median(busy);
    std::printf(
        "tick over %d tags, no change:  median %.2f ms = %.2f %% of the 2 s period (goal: under 1 %%)\n",
        kTags, q, q / 20.0);
    std::printf("tick over %d tags, 10 changes: median %.2f ms = %.2f %% of the 2 s period\n", kTags, b,
                b / 20.0);
    library.disconnect();
    dlclose(handle);
    return 0;
}
