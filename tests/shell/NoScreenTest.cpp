// Running without a screen: the command line, the error "boxes" that become event-log lines, the
// exit code of a start-up that could not reach the station, and a request to stop from outside
// (SIGTERM; on Windows the end of the session and the console's control events) ending the program
// the way closing the window does. The window itself is real, on Qt's offscreen platform.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include "shell/CommandLine.h"
#include "shell/EventLogPresenter.h"
#include "shell/MainForm.h"
#include "shell/StopSignals.h"
#include "tests/support/WindowTimers.h"
#include "tests/tags/FakeTagAccess.h"

using namespace bl::shell;

namespace {

TEST(CommandLineTest, OptionsAndWhatWins) {
    using A = CommandLine::Action;
    const struct {
        QStringList args;
        A action;
        bool noWindow;
        QStringList unknown;
    } rows[] = {
        {{}, A::Run, false, {}},
        {{"--no-window"}, A::Run, true, {}},
        {{"--help"}, A::Help, false, {}},
        {{"-h"}, A::Help, false, {}},
        {{"--version"}, A::Version, false, {}},
        {{"--version", "--help"}, A::Help, false, {}},
        {{"--no-window", "--version"}, A::Version, true, {}},
        {{"--bogus", "--help"}, A::Help, false, {"--bogus"}},
        {{"--no-window", "extra", "-x"}, A::Run, true, {"extra", "-x"}},
        {{"--NO-WINDOW"}, A::Run, false, {"--NO-WINDOW"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(qPrintable(row.args.join(' ')));
        const CommandLine line = parseCommandLine(row.args);
        EXPECT_EQ(line.action, row.action);
        EXPECT_EQ(line.noWindow, row.noWindow);
        EXPECT_EQ(line.unknown, row.unknown);
    }
}

TEST(CommandLineTest, MinuteLengthTakesOnlyAWholeNumberUpToAMinute) {
    const struct {
        const char* configured;
        qint64 ms;
    } rows[] = {
        {"", 60000},  {"1000", 1000}, {"1", 1},         {"60000", 60000}, {"60001", 60000},
        {"0", 60000}, {"-5", 60000},  {"12abc", 60000}, {"1e3", 60000},   {" 250 ", 250},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(minuteLength(QString::fromLatin1(row.configured)), row.ms) << row.configured;
    }
}

TEST(EventLogPresenterTest, AnErrorBecomesOneEventLineOnTheLogAndItsEchoAndNothingStaysOpen) {
    EventLog log;
    QStringList shown;
    QStringList echoed;
    log.setSink([&](const QString& line) { shown << line; });
    log.setEcho([&](const QString& line) { echoed << line; });
    EventLogPresenter presenter(log);
    int closed = 0;
    presenter.showError(nullptr, QStringLiteral("Brisklane"),
                        QStringLiteral("Невозможно создать каталог \"/x\ny\"."), [&] { ++closed; });
    EXPECT_EQ(closed, 1);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].endsWith(QStringLiteral(": Невозможно создать каталог \"/x y\".")))
        << qPrintable(shown[0]);
    EXPECT_EQ(echoed, shown);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "no box was made";
}

class NoScreenForm : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QFile ini(dir.filePath("Brisklane.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // No mail server listens on 127.0.0.2:110; the check time never fires during a test.
        ini.write("[pop3]\nAddress=127.0.0.2\n[CheckTime]\nValue=0\n[TAGS]\nCount=0\n");
    }

    std::unique_ptr<TMainForm> makeForm() {
        TMainForm::Environment env;
        env.library = &station;
        env.programDir = dir.path();
        env.errors = &presenter;
        env.failedStartExitCode = kExitNoStation;
        return std::make_unique<TMainForm>(log, env);
    }

    QStringList texts() const {
        QStringList result;
        for (const QString& line : lines) result << line.mid(QStringLiteral("dd.mm.yyyy HH:MM:SS").size());
        return result;
    }

    QTemporaryDir dir;
    EventLog log;
    QStringList lines;
    EventLogPresenter presenter{log};
    FakeTagAccess station;
};

TEST_F(NoScreenForm, AFailedStationConnectionIsLoggedAndEndsTheRunWithItsCode) {
    log.setEcho([this](const QString& line) { lines << line; });
    for (const qint32 connectResult : {2, 3, -1}) {
        SCOPED_TRACE(connectResult);
        lines.clear();
        station.connectResult = connectResult;
        auto form = makeForm();
        EXPECT_EQ(form->run(), kExitNoStation);
        EXPECT_EQ(texts().filter(QStringLiteral(": ") + connectFailureMessage(connectResult)).size(), 1)
            << qPrintable(lines.join('\n'));
        EXPECT_TRUE(form->findChildren<QMessageBox*>().isEmpty()) << "no box";
    }
}

TEST_F(NoScreenForm, AnErrorInAHandlerIsLoggedAndTheProgramGoesOnWithoutABox) {
    log.setEcho([this](const QString& line) { lines << line; });
    // The spool's parent does not exist: start-up's error, which the window would show in a box.
    QFile ini(dir.filePath("Brisklane.ini"));
    ASSERT_TRUE(ini.open(QIODevice::Append));
    ini.write(QByteArray("[SaveDirectory]\nExternal=1\nDir=") + QFile::encodeName(dir.filePath("none")) +
              "\n");
    ini.close();
    auto form = makeForm();
    form->start();
    const QStringList errors = texts().filter(QStringLiteral(": Невозможно создать каталог"));
    ASSERT_EQ(errors.size(), 1) << qPrintable(lines.join('\n'));
    EXPECT_TRUE(form->findChildren<QMessageBox*>().isEmpty());
    EXPECT_TRUE(test_support::windowTimer(*form, "Timer_Tag")->isFiring()) << "the program went on";
}

#ifdef _WIN32
TEST_F(NoScreenForm, TheEndOfTheSessionClosesTheWindowTheLoopEndsWithZeroAndTheStationIsDisconnected) {
    StopSignals stopSignals;
    auto form = makeForm();
    QStringList received;
    QObject::connect(&stopSignals, &StopSignals::received, form.get(), [&](const QString& name) {
        received << name;
        form->close();
    });
    // The session's question, as the loop takes it from the thread's queue: a window of the
    // program's thread gets it once the loop runs, as Windows sends it at logoff.
    const HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    QTimer::singleShot(0, [window] {
        PostMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        PostMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(form->run(), 0);
    DestroyWindow(window);
    EXPECT_EQ(received, QStringList{QStringLiteral("WM_QUERYENDSESSION")})
        << "one request for the two messages";
    form.reset();
    EXPECT_EQ(station.calls.last(), QStringLiteral("disconnect"));
}

// Once WM_ENDSESSION is answered the system may end the process at any moment (wine's end of the
// session does, at once): the end's own work is done before the answer, inside the loop, not when
// the loop has returned and the window goes.
TEST_F(NoScreenForm, TheEndOfTheSessionIsCarriedOutBeforeWmEndsessionIsAnswered) {
    StopSignals stopSignals;
    auto form = makeForm();
    QObject::connect(&stopSignals, &StopSignals::received, form.get(),
                     [&](const QString&) { form->close(); });
    stopSignals.setEndNow([&] { form->endNow(); });
    const HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // The question went to another of the program's windows; this one is told the session ends.
    QTimer::singleShot(0, [window] { PostMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF); });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(form->run(), 0);
    DestroyWindow(window);
    stopSignals.setEndNow({});
    ASSERT_FALSE(station.calls.isEmpty());
    EXPECT_EQ(station.calls.last(), QStringLiteral("disconnect")) << "disconnected while the loop still ran";
    EXPECT_FALSE(test_support::windowTimer(*form, "Timer_Tag")->isFiring());
    const qsizetype calls = station.calls.size();
    form.reset();
    EXPECT_EQ(station.calls.size(), calls) << "the window's end found nothing left to do";
}

TEST_F(NoScreenForm, AnEndOfSessionThatIsCalledOffStopsNothing) {
    StopSignals stopSignals;
    auto form = makeForm();
    const HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // WM_ENDSESSION with FALSE: the session goes on after all.
    QTimer::singleShot(0, [window] { PostMessageW(window, WM_ENDSESSION, FALSE, 0); });
    QTimer::singleShot(500, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(form->run(), 7) << "the loop ran on until the test ended it";
    DestroyWindow(window);
    EXPECT_EQ(stopSignals.stopAsked(), QString());
}

TEST(StopSignalsTest, AConsoleControlEventIsCarriedToTheLoop) {
    StopSignals stopSignals;
    QStringList received;
    QObject::connect(&stopSignals, &StopSignals::received, [&](const QString& name) { received << name; });
    // The console's handlers run on a thread the system starts; this process's console gets the
    // event (wine gives a program started from a terminal a console of its own).
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0))
        GTEST_SKIP() << "this process has no console to send a control event to (error " << GetLastError()
                     << ")";
    for (int i = 0; i < 200 && received.isEmpty(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        Sleep(10);
    }
    EXPECT_EQ(received, QStringList{QStringLiteral("CTRL_BREAK_EVENT")});
    EXPECT_EQ(stopSignals.stopAsked(), QStringLiteral("CTRL_BREAK_EVENT"));
}

#else
TEST_F(NoScreenForm, SigtermClosesTheWindowTheLoopEndsWithZeroAndTheStationIsDisconnected) {
    StopSignals stopSignals;
    auto form = makeForm();
    QStringList received;
    QObject::connect(&stopSignals, &StopSignals::received, form.get(), [&](const QString& name) {
        received << name;
        form->close();
    });
    // Raised once the loop runs, as a service manager's stop would come; a watchdog ends a loop
    // that would otherwise run for ever.
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(form->run(), 0);
    EXPECT_EQ(received, QStringList{QStringLiteral("SIGTERM")});
    form.reset();
    EXPECT_EQ(station.calls.last(), QStringLiteral("disconnect"));
}

TEST_F(NoScreenForm, SignalsBeforeTheLoopRunsAreKeptAndEndTheRunAtOnce) {
    StopSignals stopSignals;
    // Two signals before anything runs: one request to stop, named after the first.
    ::raise(SIGINT);
    ::raise(SIGTERM);
    auto form = makeForm();
    QStringList received;
    QObject::connect(&stopSignals, &StopSignals::received, form.get(), [&](const QString& name) {
        received << name;
        form->close();
    });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(form->run(), 0);
    EXPECT_EQ(received, QStringList{QStringLiteral("SIGINT")});
    EXPECT_EQ(stopSignals.stopAsked(), QStringLiteral("SIGINT"));
}

TEST(StopSignalsTest, AStopSeenBeforeAnythingListensIsKept) {
    StopSignals stopSignals;
    EXPECT_EQ(stopSignals.stopAsked(), QString());
    ::raise(SIGTERM);
    // A box before the window runs a loop of its own: the signal is taken there, with nobody
    // connected yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(stopSignals.stopAsked(), QStringLiteral("SIGTERM"));
}

#endif

}  // namespace
