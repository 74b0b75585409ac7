// The built program itself, copied with its libraries into a folder of its own: it binds the
// library beside it, finds the station in station-data beside it, reads Brisklane.ini beside it,
// creates the spool, logs to the configured file, and ends at project shutdown. Without a screen
// it waits for no click: errors become event-log lines, every event-log line is also on the
// standard error, a start-up that cannot go on ends with an exit code that says why, and SIGTERM
// ends it as closing the window does, also while a mail server drips its answers. --help and
// --version print and end without starting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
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
        env.remove("STATION_DIR");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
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
        QElapsedTimer waited;
        waited.start();
        QString now = log();
        while (!now.contains(text) && waited.elapsed() < ms) {
            QThread::msleep(50);
            now = log();
        }
        return now;
    }

    QTemporaryDir dir;
    QProcess run;
    QString stderrText;
};

TEST_F(ProgramRun, StartsOnTheStationBesideItAndLogsToTheConfiguredFile) {
    start();
    const QString text = waitForLog(": WinCC Проект - ");
    const QStringList lines = text.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2) << qPrintable(text) << qPrintable(run.readAllStandardError());
    EXPECT_TRUE(lines.at(0).endsWith(": Запуск приложения"));
    EXPECT_TRUE(lines.at(1).endsWith(": WinCC Проект - CC_Demo_26_12_17_09_00_00"));
    EXPECT_TRUE(QFileInfo(dir.filePath("requests")).isDir());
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

}  // namespace
