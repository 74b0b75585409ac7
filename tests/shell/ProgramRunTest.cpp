// The built program itself, copied with its libraries into a folder of its own: it binds the
// library beside it, finds the station in station-data beside it, reads Brisklane.ini beside it,
// creates the spool, logs to the configured file, and ends at project shutdown. Without a screen
// it waits for no click: errors become event-log lines, every event-log line is also on the
// standard error, a start-up that cannot go on ends with an exit code that says why, and SIGTERM
// ends it as closing the window does, also while a mail server drips its answers. --help and
// --version print and end without starting. Run by a service manager it says when it is ready,
// pings the watchdog from its event loop and says when it stops; its memory is kept from core
// files and other processes.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <tuple>

#include "tests/support/FakeServer.h"

namespace {

QString buildDir() {
    return QString::fromLocal8Bit(qgetenv("BL_BUILD_DIR"));
}

int station(const QStringList& args) {
    return QProcess::execute(buildDir() + "/station", args);
}

QString stationOutput(const QStringList& args) {
    QProcess p;
    p.start(buildDir() + "/station", args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The program with its libraries, a demo station in station-data beside it and a configuration that
// checks no mail (CheckTime 0) and logs to run.log.
// How the program is told there is no screen.
enum class NoScreen { OffscreenPlatform, NoWindowOption };

class ProgramRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QFile::copy(buildDir() + "/Brisklane", dir.filePath("Brisklane")));
        ASSERT_TRUE(QFile::copy(buildDir() + "/Vantorel.Dll", dir.filePath("Vantorel.Dll")));
        ASSERT_TRUE(
            QFile::copy(buildDir() + "/WinCCOLEDBProvider.1.so", dir.filePath("WinCCOLEDBProvider.1.so")));
        ASSERT_EQ(station({"demo", stationDir()}), 0);
        QFile ini(dir.filePath("Brisklane.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(
            "[pop3]\r\nAddress=127.0.0.1\r\nPort=1\r\n[CheckTime]\r\nValue=0\r\n"
            "[TAGS]\r\nCount=1\r\nTag_1=Pump1_Fault\r\nMessage_1=101\r\n"
            "[SaveDirectory]\r\nExternal=0\r\n[EventLog]\r\nFile=run.log\r\n");
    }
    void TearDown() override {
        if (run.state() != QProcess::NotRunning) {
            run.kill();
            run.waitForFinished(10000);
        }
    }

    QString stationDir() const { return dir.filePath("station-data"); }

    void start(NoScreen how = NoScreen::OffscreenPlatform, const QStringList& args = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"STATION_DIR", "DISPLAY", "WAYLAND_DISPLAY", "NOTIFY_SOCKET",
                                 "WATCHDOG_USEC", "WATCHDOG_PID"}) {
            env.remove(name);
        }
        env.insert(extraEnvironment);
        if (how == NoScreen::OffscreenPlatform) {
            env.insert("QT_QPA_PLATFORM", "offscreen");
        } else {
            env.remove("QT_QPA_PLATFORM");
        }
        run.setProcessEnvironment(env);
        run.start(dir.filePath("Brisklane"),
                  how == NoScreen::NoWindowOption ? QStringList{"--no-window"} + args : args);
        ASSERT_TRUE(run.waitForStarted(10000));
    }

    // Waits for the program's end (it must come); the standard error it wrote is kept in stderrText.
    void waitForEnd() {
        ASSERT_TRUE(run.waitForFinished(20000)) << "the program did not end";
        stderrText += QString::fromUtf8(run.readAllStandardError());
    }

    // Sends SIGTERM and waits for the end.
    void stop() {
        ASSERT_EQ(::kill(static_cast<pid_t>(run.processId()), SIGTERM), 0);
        waitForEnd();
    }

    // The lines of the event-log file, without their line ends.
    QStringList logLines() const { return log().split("\r\n", Qt::SkipEmptyParts); }

    // The lines of the standard error that are event-log lines ("dd.mm.yyyy HH:MM:SS: ...").
    QStringList stderrEventLines() const {
        static const QRegularExpression eventLine(
            QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d: "));
        QStringList lines;
        for (const QString& line : stderrText.split(u'\n', Qt::SkipEmptyParts)) {
            if (eventLine.match(line).hasMatch()) {
                lines << line;
            }
        }
        return lines;
    }

    // Reads the standard error until it holds `text` or the program has ended; true when it does.
    bool waitForStderr(const QString& text) {
        QElapsedTimer waited;
        waited.start();
        while (!stderrText.contains(text) && waited.elapsed() < 20000 && run.state() == QProcess::Running) {
            run.waitForReadyRead(100);
            stderrText += QString::fromUtf8(run.readAllStandardError());
        }
        stderrText += QString::fromUtf8(run.readAllStandardError());
        return stderrText.contains(text);
    }

    bool spoolExists() const { return QFileInfo(dir.filePath("requests")).exists(); }

    // Looks at `done` every 50 ms until it holds or `ms` have passed; true when it holds.
    static bool waitUntil(const std::function<bool()>& done, int ms) {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() >= ms)
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    // Waits until the spool folder is there; true when it is. Start-up makes it after the start-up
    // lines reach the log file, so seeing those lines does not yet mean the folder is made.
    bool waitForSpool(int ms = 20000) const {
        return waitUntil([this] { return QFileInfo(dir.filePath("requests")).isDir(); }, ms);
    }

    QString log() const {
        QFile file(dir.filePath("run.log"));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringDecoder decode("windows-1251");
        return decode(file.readAll());
    }

    // Waits until the log holds `text`; returns the log as it is then.
    QString waitForLog(const QString& text, int ms = 20000) const {
        QString now;
        waitUntil(
            [&] {
                now = log();
                return now.contains(text);
            },
            ms);
        return now;
    }

    // From now on the program runs as the user `nobody`, which owns the program's folder.
    void runAsNobody() {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        ASSERT_EQ(QProcess::execute("chown", {"-R", QStringLiteral("%1:%2").arg(uid).arg(gid), dir.path()}),
                  0);
        run.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
                ::_exit(127);
            }
        });
    }

    QTemporaryDir dir;
    QProcess run;
    QString stderrText;
    QProcessEnvironment extraEnvironment;
};

TEST_F(ProgramRun, StartsOnTheStationBesideItAndLogsToTheConfiguredFile) {
    start();
    const QString text = waitForLog(": WinCC Проект - ");
    const QStringList lines = text.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2) << qPrintable(text) << qPrintable(run.readAllStandardError());
    EXPECT_TRUE(lines.at(0).endsWith(": Запуск приложения"));
    EXPECT_TRUE(lines.at(1).endsWith(": WinCC Проект - CC_Demo_26_12_17_09_00_00"));
    EXPECT_TRUE(waitForSpool());
    EXPECT_EQ(stationOutput({"clients", stationDir()}), "1");
}

TEST_F(ProgramRun, ProjectShutdownRemovesTheFreshRequestKeepsTheOlderAndEndsDisconnected) {
    // An older pending request, written a minute before the shutdown.
    const QString older = dir.filePath("requests/0__2011_03_27__14_05_09");
    ASSERT_TRUE(QDir().mkpath(older));
    QFile request(older + "/request.txt");
    ASSERT_TRUE(request.open(QIODevice::WriteOnly));
    request.write("tlg\r\n");
    request.close();
    const time_t minuteAgo = QDateTime::currentSecsSinceEpoch() - 60;
    const timespec times[2] = {{minuteAgo, 0}, {minuteAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(older).constData(), times, 0), 0);

    start();
    waitForLog(": WinCC Проект - ");
    ASSERT_EQ(station({"set-tag", stationDir(), "Pump1_Fault", "1"}), 0);
    const QString filed = waitForLog(": Запрос сформирован");
    ASSERT_TRUE(filed.contains(": Формирование запроса по тегу Pump1_Fault")) << qPrintable(filed);
    ASSERT_EQ(station({"status", stationDir(), "shutdown"}), 0);

    ASSERT_TRUE(run.waitForFinished(20000)) << "the program ends at project shutdown";
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_EQ(
        QDir(dir.filePath("requests")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{"0__2011_03_27__14_05_09"})
        << "the request the change filed is removed, the older one stays";
    EXPECT_EQ(stationOutput({"clients", stationDir()}), "0") << "the window disconnected on its way out";
}

// --help and --version need no screen, no station and no configuration: they print and end, and
// start nothing (no application object either: without a display it would abort).
TEST_F(ProgramRun, HelpAndVersionPrintAndEndWithoutStartingAnything) {
    const QString programDir = QFileInfo(dir.path()).canonicalFilePath();
    struct Row {
        const char* name;
        QStringList args;
        QStringList printedParts;  // each must be in what it prints
    };
    const Row rows[] = {
        {"version", {"--version"}, {QStringLiteral("Brisklane " BL_VERSION "\n")}},
        {"help",
         {"--help"},
         {QStringLiteral("Brisklane " BL_VERSION ": "), "Usage: Brisklane [--no-window]", programDir,
          "Brisklane.ini", "Vantorel.Dll", "--no-window", "SIGTERM", "Exit codes"}},
        {"help wins over everything else", {"--no-window", "--bogus", "--help"}, {"Usage: Brisklane"}},
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "STATION_DIR"}) {
        env.remove(name);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(dir.filePath("Brisklane"), row.args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << qPrintable(QString::fromUtf8(p.readAllStandardError()));
        const QString printed = QString::fromUtf8(p.readAllStandardOutput());
        for (const QString& part : row.printedParts) {
            EXPECT_TRUE(printed.contains(part)) << "missing: " << qPrintable(part) << "\n"
                                                << qPrintable(printed);
        }
    }
    EXPECT_FALSE(spoolExists());
    EXPECT_EQ(log(), QString());
    EXPECT_EQ(stationOutput({"clients", stationDir()}), "0");
}

TEST_F(ProgramRun, AnUnknownOptionEndsItWithCode2AndStartsNothing) {
    start(NoScreen::OffscreenPlatform, {"--bogus"});
    waitForEnd();
    EXPECT_EQ(run.exitCode(), 2);
    EXPECT_TRUE(stderrText.contains("--bogus")) << qPrintable(stderrText);
    EXPECT_FALSE(spoolExists());
    EXPECT_EQ(log(), QString());
    EXPECT_EQ(stationOutput({"clients", stationDir()}), "0");
}

TEST_F(ProgramRun, SigtermEndsItAsClosingTheWindowDoesAndEveryEventLineIsOnStandardErrorToo) {
    start();
    waitForLog(": WinCC Проект - ");
    ASSERT_EQ(stationOutput({"clients", stationDir()}), "1");
    stop();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0) << qPrintable(stderrText);
    EXPECT_EQ(stationOutput({"clients", stationDir()}), "0") << "the station was disconnected";
    const QStringList lines = logLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(": Остановка по сигналу SIGTERM")) << qPrintable(log());
    EXPECT_EQ(stderrEventLines(), lines);
}

// Changes held back by HoldMinutes are filed when a stop signal ends the program: one request for
// the tag, covering them, with the usual lines. Tank_Level_Alarm, in the row before Pump1_Fault,
// tells when a tick has seen Pump1_Fault's third value: a tick reads the rows in order, so the tick
// that sees it change has read Pump1_Fault after that.
class HeldChangesAtStop : public ProgramRun, public ::testing::WithParamInterface<int> {};

TEST_P(HeldChangesAtStop, AreFiledAsOneRequestBeforeTheProgramEnds) {
    const int signal = GetParam();
    const QString name = signal == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
    QFile ini(dir.filePath("Brisklane.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(
        "[pop3]\r\nAddress=127.0.0.1\r\nPort=1\r\n[CheckTime]\r\nValue=0\r\n"
        "[TAGS]\r\nCount=2\r\nTag_1=Tank_Level_Alarm\r\nMessage_1=100\r\nTag_2=Pump1_Fault\r\n"
        "Message_2=101\r\nHoldMinutes=10\r\n[SaveDirectory]\r\nExternal=0\r\n[EventLog]\r\nFile=run.log\r\n");
    ini.close();
    for (const char* tag : {"Tank_Level_Alarm", "Pump1_Fault"}) {
        ASSERT_EQ(station({"set-tag", stationDir(), tag, "0"}), 0);
    }
    start();
    waitForLog(": WinCC Проект - ");
    const auto filed = [this] { return logLines().filter(QStringLiteral(": Запрос сформирован")).size(); };

    ASSERT_EQ(station({"set-tag", stationDir(), "Pump1_Fault", "1"}), 0);
    ASSERT_TRUE(waitForLog(": Запрос сформирован").contains(": Формирование запроса по тегу Pump1_Fault"));
    ASSERT_EQ(station({"set-tag", stationDir(), "Pump1_Fault", "2"}), 0);
    ASSERT_TRUE(waitForLog(": Изменение тега Pump1_Fault отложено до ").contains("отложено"));
    ASSERT_EQ(station({"set-tag", stationDir(), "Pump1_Fault", "3"}), 0);
    ASSERT_EQ(station({"set-tag", stationDir(), "Tank_Level_Alarm", "1"}), 0);
    waitForLog(": Формирование запроса по тегу Tank_Level_Alarm");
    for (int waited = 0; filed() < 2 && waited < 400; ++waited) QThread::msleep(50);
    ASSERT_EQ(filed(), 2) << qPrintable(log());

    ASSERT_EQ(::kill(static_cast<pid_t>(run.processId()), signal), 0);
    waitForEnd();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0) << qPrintable(stderrText);
    EXPECT_EQ(stationOutput({"clients", stationDir()}), "0");

    // The lines after the stop: the held changes' request, with its usual lines.
    const QStringList lines = logLines();
    const auto stop = std::find_if(lines.begin(), lines.end(), [&name](const QString& line) {
        return line.endsWith(": Остановка по сигналу " + name);
    });
    const qsizetype stopAt = stop == lines.end() ? -1 : qsizetype(stop - lines.begin());
    ASSERT_GE(stopAt, 0) << qPrintable(log());
    const QStringList after = lines.mid(stopAt + 1);
    ASSERT_EQ(after.size(), 2) << qPrintable(log());
    EXPECT_TRUE(
        after[0].endsWith(": Формирование запроса по тегу Pump1_Fault (изменений за время задержки: 2)"))
        << qPrintable(after[0]);
    EXPECT_TRUE(after[1].endsWith(": Запрос сформирован"));

    // Three requests: the marker's, Pump1_Fault's first change, and the held ones, from a minute
    // before the first of them to a minute after the stop.
    const QStringList folders =
        QDir(dir.filePath("requests")).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    ASSERT_EQ(folders.size(), 3) << qPrintable(folders.join(u' '));
    const QStringList pump = folders.filter(QRegularExpression("^0__Pump1_Fault__"));
    ASSERT_EQ(pump.size(), 2);
    const auto stamp = [](const QString& line) {
        return QDateTime::fromString(line.left(19), QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    };
    const QDateTime firstHeld = stamp(lines.filter(": Изменение тега Pump1_Fault отложено до ").value(0));
    const QDateTime stoppedAt = stamp(after[0]);
    QFile request(dir.filePath("requests/" + pump[1] + "/request.txt"));
    ASSERT_TRUE(request.open(QIODevice::ReadOnly));
    const auto minute = [](const QDateTime& t) {
        return t.toString(QStringLiteral("dd.MM.yyyy HH:mm")).toLatin1();
    };
    EXPECT_EQ(request.readAll(), "AlarmTag\r\nRus\r\n" + minute(firstHeld.addSecs(-60)) + "\r\n" +
                                     minute(stoppedAt.addSecs(60)) + "\r\n101\r\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, HeldChangesAtStop, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// A POP3 server that drips its greeting for ever (a byte a quarter of a second apart, so that no
// single read waits its time-out) holds neither the tag watch nor the end of the program: every
// fetch is cut off at its deadline, a tag changed while the first fetch waits is filed, and SIGTERM
// ends the program. The bounds are far above the deadline of 2 s and far below the drip's length.
TEST_F(ProgramRun, ADrippingMailServerHoldsNeitherTheTagWatchNorTheEnd) {
    FakeServer pop3(FakeServer::Reply::dripped("+OK " + std::string(4000, 'x') + "\r\n"),
                    [](const std::string&) { return FakeServer::Reply{"-ERR\r\n"}; });
    QFile ini(dir.filePath("Brisklane.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write("[pop3]\r\nAddress=127.0.0.1\r\nPort=" + QByteArray::number(pop3.port()) +
              "\r\nTimeoutSeconds=2\r\n[smtp]\r\nAddress=127.0.0.1\r\nPort=1\r\nTimeoutSeconds=2\r\n"
              "[CheckTime]\r\nValue=1\r\n[TAGS]\r\nCount=1\r\nTag_1=Pump1_Fault\r\nMessage_1=101\r\n"
              "[SaveDirectory]\r\nExternal=0\r\n[EventLog]\r\nFile=run.log\r\n");
    ini.close();
    // A mail check every 3 s, so that later fetches wait on the drip too.
    qputenv("BL_MINUTE_MS", "3000");
    start(NoScreen::NoWindowOption);
    qunsetenv("BL_MINUTE_MS");

    QElapsedTimer waited;
    waited.start();
    while (pop3.connections() == 0 && waited.elapsed() < 20000) {
        QThread::msleep(20);
    }
    ASSERT_GE(pop3.connections(), 1) << "the first fetch never connected";
    ASSERT_EQ(station({"set-tag", stationDir(), "Pump1_Fault", "1"}), 0);

    auto tagRequests = [this] {
        return QDir(dir.filePath("requests")).entryList({"*__Pump1_Fault__*"}, QDir::Dirs);
    };
    waited.restart();
    while (tagRequests().isEmpty() && waited.elapsed() < 30000) {
        QThread::msleep(50);
    }
    EXPECT_EQ(tagRequests().size(), 1) << "the tag change was not filed while the server dripped\n"
                                       << qPrintable(log());

    ASSERT_EQ(::kill(static_cast<pid_t>(run.processId()), SIGTERM), 0);
    ASSERT_TRUE(run.waitForFinished(30000)) << "SIGTERM did not end the program\n" << qPrintable(log());
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0) << qPrintable(QString::fromUtf8(run.readAllStandardError()));
    EXPECT_TRUE(log().contains(QStringLiteral("не ответил за"))) << "the fetch was cut off with its cause\n"
                                                                 << qPrintable(log());
}

// Start-up problems without a screen, each by both ways of saying there is none.
struct StartupProblem {
    const char* name;
    void (*prepare)(const QTemporaryDir& dir);
    int exitCode;      // -1: the program runs on (and ends with 0 on SIGTERM)
    const char* text;  // the error's text, on the standard error as an event-log line
    bool inLogFile;    // the configuration names the event-log file by then
};

void stationRefuses(const QTemporaryDir& dir) {
    ASSERT_EQ(station({"fail-connect", dir.filePath("station-data"), "1"}), 0);
}
void noStation(const QTemporaryDir& dir) {
    ASSERT_TRUE(QDir(dir.filePath("station-data")).removeRecursively());
}
void libraryWithoutEntryPoints(const QTemporaryDir& dir) {
    ASSERT_TRUE(QFile::remove(dir.filePath("Vantorel.Dll")));
    ASSERT_TRUE(QFile::copy(dir.filePath("WinCCOLEDBProvider.1.so"), dir.filePath("Vantorel.Dll")));
}
void noLibrary(const QTemporaryDir& dir) {
    ASSERT_TRUE(QFile::remove(dir.filePath("Vantorel.Dll")));
}
void spoolParentMissing(const QTemporaryDir& dir) {
    QFile ini(dir.filePath("Brisklane.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(
        "[pop3]\r\nAddress=127.0.0.1\r\nPort=1\r\n[CheckTime]\r\nValue=0\r\n[TAGS]\r\nCount=0\r\n"
        "[SaveDirectory]\r\nExternal=1\r\nDir=" +
        dir.filePath("missing").toUtf8() + "/base\r\n[EventLog]\r\nFile=run.log\r\n");
}

const StartupProblem kStartupProblems[] = {
    {"StationRefuses", stationRefuses, 4, "Соединение с WinCC не может быть установлено!", true},
    {"NoStation", noStation, 4, "Проект WinCC не найден!", true},
    {"LibraryLacksEntryPoints", libraryWithoutEntryPoints, 3, "Assertion failure: в библиотеке", false},
    {"NoLibrary", noLibrary, -1, "Библиотека Vantorel.Dll не может быть загружена!", false},
    {"SpoolNotCreatable", spoolParentMissing, -1, "Невозможно создать каталог", true},
};

class ProgramStartupProblem : public ProgramRun,
                              public ::testing::WithParamInterface<std::tuple<StartupProblem, NoScreen>> {};

TEST_P(ProgramStartupProblem, BecomesAnEventLineOnStandardErrorAndEndsTheProgramOnlyWhenItMust) {
    const auto& [problem, way] = GetParam();
    problem.prepare(dir);
    start(way);
    const QString text = QString::fromUtf8(problem.text);
    if (problem.exitCode >= 0) {
        waitForEnd();
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.exitCode(), problem.exitCode) << qPrintable(stderrText);
    } else {
        ASSERT_TRUE(waitForStderr(text)) << qPrintable(stderrText);
        EXPECT_EQ(run.state(), QProcess::Running) << "nothing waits for a click, and the program runs on";
        stop();
        EXPECT_EQ(run.exitCode(), 0) << qPrintable(stderrText);
    }
    const QStringList lines = stderrEventLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
        return line.contains(": " + text);
    })) << qPrintable(stderrText);
    if (problem.inLogFile) {
        EXPECT_TRUE(logLines().filter(": " + text).size() == 1) << qPrintable(log());
        EXPECT_EQ(lines, logLines()) << "every event-log line is on the standard error too";
    }
    if (QFileInfo::exists(stationDir())) {
        EXPECT_EQ(stationOutput({"clients", stationDir()}), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProgramStartupProblem,
    ::testing::Combine(::testing::ValuesIn(kStartupProblems),
                       ::testing::Values(NoScreen::OffscreenPlatform, NoScreen::NoWindowOption)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == NoScreen::OffscreenPlatform ? "_Offscreen" : "_NoWindowOption");
    });

// The service manager's end of the notification socket, as systemd binds the one it names in
// NOTIFY_SOCKET: a datagram socket on a path, or on an abstract name written with a leading '@'.
class NotifyListener {
  public:
    explicit NotifyListener(const QByteArray& name) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
        auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<std::size_t>(name.size()));
        if (name.startsWith('@')) {
            address.sun_path[0] = '\0';
        } else {
            ++length;
        }
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    }
    ~NotifyListener() { ::close(fd_); }
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    bool bound() const { return bound_; }

    // The next message; empty when none came within `ms` (a bound that only keeps a broken run from
    // hanging, nothing measured).
    QByteArray next(int ms = 20000) {
        pollfd ready = {fd_, POLLIN, 0};
        if (::poll(&ready, 1, ms) != 1) {
            return {};
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, static_cast<qsizetype>(n)) : QByteArray();
    }

    // Every message waiting now.
    QList<QByteArray> waiting() {
        QList<QByteArray> messages;
        for (QByteArray message = next(0); !message.isEmpty(); message = next(0)) {
            messages << message;
        }
        return messages;
    }

  private:
    int fd_;
    bool bound_ = false;
};

struct NotifyCase {
    const char* name;
    bool abstractName;   // the socket's name is abstract ("@..."), not a path
    bool watchdogForUs;  // WATCHDOG_PID is unset (the watchdog is the program's), or names another process
};

class ProgramNotify : public ProgramRun, public ::testing::WithParamInterface<NotifyCase> {};

// READY=1 once start-up is done; while the loop runs, WATCHDOG=1 at half of WATCHDOG_USEC (here
// 400 ms); STOPPING=1 when SIGTERM has ended the loop, and nothing after it. Watched through two
// tag-watch ticks (each at least 2 s of the same loop after READY): with the watchdog, pings come
// in between; with a watchdog meant for another process, none do.
TEST_P(ProgramNotify, ReadyOnceStartedThenWatchdogPingsFromTheLoopThenStoppingOnSigterm) {
    const NotifyCase& row = GetParam();
    const QByteArray name = row.abstractName ? QByteArray("@brisklane-notify-") +
                                                   QByteArray::number(QCoreApplication::applicationPid())
                                             : QFile::encodeName(dir.filePath("notify.sock"));
    NotifyListener listener(name);
    ASSERT_TRUE(listener.bound()) << name.constData();
    extraEnvironment.insert("NOTIFY_SOCKET", QString::fromLocal8Bit(name));
    extraEnvironment.insert("WATCHDOG_USEC", "400000");
    if (!row.watchdogForUs) {
        extraEnvironment.insert("WATCHDOG_PID", QString::number(QCoreApplication::applicationPid()));
    }
    start(NoScreen::NoWindowOption);

    ASSERT_EQ(listener.next(), "READY=1") << qPrintable(run.readAllStandardError());
    EXPECT_TRUE(log().contains(": WinCC Проект - ")) << "ready only after start-up";
    // Each change is filed at the tag watch's next tick. The socket is read meanwhile, as the
    // service manager reads it.
    QList<QByteArray> before;
    qsizetype filed = 0;
    for (const char* value : {"1", "0"}) {
        ASSERT_EQ(station({"set-tag", stationDir(), "Pump1_Fault", value}), 0);
        ++filed;
        QElapsedTimer waited;
        waited.start();
        while (log().count(": Запрос сформирован") < filed && waited.elapsed() < 20000) {
            before << listener.waiting();
            QThread::msleep(50);
        }
        ASSERT_EQ(log().count(": Запрос сформирован"), filed) << qPrintable(log());
    }
    before << listener.waiting();
    if (row.watchdogForUs) {
        while (before.count("WATCHDOG=1") < 3) {
            const QByteArray message = listener.next();
            ASSERT_FALSE(message.isEmpty()) << "the pings stopped";
            before << message;
        }
        EXPECT_EQ(before.count("WATCHDOG=1"), before.size()) << before.join(' ').constData();
    } else {
        EXPECT_EQ(before, QList<QByteArray>()) << "no ping for a watchdog of another process";
    }

    ASSERT_EQ(::kill(static_cast<pid_t>(run.processId()), SIGTERM), 0);
    QList<QByteArray> after;
    QElapsedTimer waited;
    waited.start();
    while (!run.waitForFinished(50) && waited.elapsed() < 20000) {
        after << listener.waiting();
    }
    stderrText += QString::fromUtf8(run.readAllStandardError());
    ASSERT_EQ(run.state(), QProcess::NotRunning) << "the program did not end";
    EXPECT_EQ(run.exitCode(), 0) << qPrintable(stderrText);
    after << listener.waiting();
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(after.last(), "STOPPING=1") << after.join(' ').constData();
    EXPECT_EQ(after.count("STOPPING=1"), 1);
    EXPECT_EQ(after.count("WATCHDOG=1") + 1, after.size()) << "only pings before the stop";
}

const NotifyCase kNotifyCases[] = {
    {"PathSocket", false, true},
    {"AbstractName", true, true},
    {"WatchdogOfAnotherProcess", false, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, ProgramNotify, ::testing::ValuesIn(kNotifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The program's memory holds the mail password and the client secret: no core file, and no other
// process of its user may read it. The kernel gives the /proc files of a non-dumpable process to
// root, whatever user it runs as; so the program runs as a user other than root (nobody, when the
// test runs as root).
TEST_F(ProgramRun, IsNotDumpableOnceRunning) {
    if (::geteuid() == 0) {
        runAsNobody();
    }
    start(NoScreen::NoWindowOption);
    waitForLog(": WinCC Проект - ");
    const QString proc = QStringLiteral("/proc/%1/").arg(run.processId());
    QFile status(proc + "status");
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch uid =
        QRegularExpression(QStringLiteral("^Uid:\\s+\\d+\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(QString::fromLatin1(status.readAll()));
    ASSERT_TRUE(uid.hasMatch());
    ASSERT_NE(uid.captured(1).toUInt(), 0U) << "the program must not run as root here";
    struct stat environ = {};
    ASSERT_EQ(::stat(QFile::encodeName(proc + "environ").constData(), &environ), 0);
    EXPECT_EQ(environ.st_uid, 0U) << "a dumpable process's /proc files are its own user's";
    stop();
    EXPECT_EQ(run.exitCode(), 0) << qPrintable(stderrText);
}

}  // namespace
