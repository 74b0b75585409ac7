#pragma once
// The program's one window. It owns the program's state and its timers, shows the settings, the
// monitored tags and the event log, and hands every piece of work to the plain modules: its
// handlers gather what they need, call one module function and show or log the outcome.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QWidget>
#include <functional>

#include "base/Clock.h"
#include "mail/MailIntake.h"
#include "mail/ReportDispatch.h"
#include "report/ArchiveChannel.h"
#include "report/ReportCycle.h"
#include "shell/EventLog.h"
#include "shell/PeriodicTimer.h"
#include "shell/ServiceProcess.h"
#include "shell/Startup.h"
#include "tags/TagAccess.h"
#include "tags/TagWatch.h"

namespace bl::shell {

// Shows an error to the user: a modal box with the application's title and one OK button.
class ErrorPresenter {
  public:
    virtual ~ErrorPresenter() = default;
    // Puts the box up and returns at once, without an event loop of its own: a handler that
    // waited in a box would hold its timer until someone presses OK, and the station is usually
    // unattended. `closed` runs once the box has been closed (never, if the parent goes first).
    virtual void showError(QWidget* parent, const QString& title, const QString& text,
                           std::function<void()> closed) = 0;
};

// The box of the platform: application-modal (the window takes no input while it is open), but
// the program goes on behind it.
class MessageBoxPresenter final : public ErrorPresenter {
  public:
    void showError(QWidget* parent, const QString& title, const QString& text,
                   std::function<void()> closed) override;
    // The same box, waited for: only for errors before any window or timer exists, after which
    // the program ends or goes on without its station.
    static void showAndWait(const QString& title, const QString& text);
};

class TMainForm : public QWidget, private StartupHost {
    Q_OBJECT
  public:
    struct Environment {
        tags::TagAccess* library = nullptr;  // null when the tag library is not bound
        QString programDir;
        ErrorPresenter* errors = nullptr;
        const bl::Clock* clock = &bl::Clock::system();
        std::function<int()> standardBias = [] { return systemStandardBiasNow(); };
        // The archive providers installed on this computer, by ProgID.
        const report::ProviderRegistry* providers = nullptr;
        // How long a minute of CheckTime lasts on the timers; tests shorten it so that the real
        // timers and the real event loop can be watched at work.
        qint64 minuteMs = 60000;
        // What run() returns when start-up could not connect to the station and the program
        // therefore ends at once.
        int failedStartExitCode = 0;
        // The service manager that started the program, told by run() when start-up is done and
        // when the end begins; null where nobody asks (the tests).
        ServiceStatus* service = nullptr;
        static int systemStandardBiasNow();
    };

    TMainForm(EventLog& log, Environment env, QWidget* parent = nullptr);
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;
    TMainForm(TMainForm&&) = delete;
    TMainForm& operator=(TMainForm&&) = delete;

    // Runs start-up, shows the window and runs its first-show handler, as the program does before
    // its message loop starts.
    void start();

    // start(), then the message loop until the program is told to end; returns the exit code. An
    // end asked for before the loop runs (a failed station connection, the window closed during
    // the first mailbox fetch) is carried out as soon as start() has returned: Qt drops a quit
    // asked for outside its loop, and letting events run during the fetch would lose it. After a
    // failed station connection the code is Environment::failedStartExitCode. The service manager
    // hears of the loop: ready when it starts, stopping when it has ended.
    int run();

    // The end of the program, done at once for an end that cannot wait for the loop (the session
    // ends on Windows): the timers stop, the held tag changes are filed, the station is
    // disconnected. Done again at the window's end, it finds nothing left to do.
    void endNow();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void FormCreate();
    void FormShow();
    void FormDestroy();

    // The timers' handlers, run by the timers of the same names (objects "Timer_POP3", ...).
    void Timer_POP3Timer();
    void Timer_SMTPTimer();
    void Timer_ReportTimer();
    void Timer_TagTimer();
    // What the tag watch works with, for its tick and for the end.
    tags::TagWatchEnvironment tagWatch();

    // Runs a handler the way every handler of the window runs: an error escaping it is shown in
    // the error box and the program goes on (a timer stays armed and fires again).
    void guarded(const std::function<void()>& handler);
    // Shows a row of the tag table anew after the table changed.
    void showTagRow(int row);
    void buildControls();
    void showTagTable();
    void showSettings();
    void appendLogLine(const QString& line);
    // Shows an error box, or logs the error when a box is open already.
    void reportError(const QString& text);

    // StartupHost
    void showError(const QString& text) override;
    void requestQuit() override;

    EventLog& log_;
    Environment env_;
    ProgramState state_;
    int timeZoneBias_ = 0;
    std::unique_ptr<mail::MailIntake> intake_;
    std::unique_ptr<mail::ReportDispatch> dispatch_;
    bool errorBoxOpen_ = false;
    bool endRequested_ = false;
    report::ProviderRegistry noProviders_;
    report::ArchiveChannel archive_;
    report::ReportCycle reportCycle_;
    std::vector<tags::TagHold> tagHolds_;  // the tag watch's holds ([TAGS] HoldMinutes)

    QLineEdit* editPop3_ = nullptr;
    QLineEdit* editPop3Port_ = nullptr;
    QLineEdit* editSmtp_ = nullptr;
    QLineEdit* editSmtpPort_ = nullptr;
    QLineEdit* editUserLogin_ = nullptr;
    QLineEdit* editUserServer_ = nullptr;
    QLineEdit* editPassword_ = nullptr;
    QLineEdit* editFromName_ = nullptr;
    QLineEdit* editSubject_ = nullptr;
    QPlainTextEdit* requestBox_ = nullptr;   // "Memo": the request being worked on
    QPlainTextEdit* eventLogBox_ = nullptr;  // "DeBUG_Memo"
    QLabel* labelTz_ = nullptr;
    QTableWidget* tagTable_ = nullptr;  // "StringGrid": the monitored tags
    PeriodicTimer* timerPop3_ = nullptr;
    PeriodicTimer* timerSmtp_ = nullptr;
    PeriodicTimer* timerReport_ = nullptr;
    PeriodicTimer* timerTag_ = nullptr;
};

}  // namespace bl::shell
