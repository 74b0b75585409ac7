#pragma once
// The requests to stop that come from outside the window, as events of the program's own loop, so
// that the program ends the way it ends when its window is closed: the running handler finishes,
// nothing is left half-written, the station is disconnected. One file per platform does the
// listening:
//   Linux    SIGTERM and SIGINT (StopSignalsPosix.cpp). A signal may arrive at any moment, also in
//            the middle of a report or a mail; its handler only writes a byte to a pipe, and the
//            loop reports it when it next runs.
//   Windows  the end of the session (WM_QUERYENDSESSION, WM_ENDSESSION, seen by a filter of the
//            window's messages) and the console's control events (Ctrl+C, Ctrl+Break, the console
//            closed, logoff, shutdown; StopSignalsWin.cpp).
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace bl::shell {

class StopSignals final : public QObject {
    Q_OBJECT
  public:
    // Starts listening. Only one object may exist at a time; on Windows an application object must
    // exist already.
    explicit StopSignals(QObject* parent = nullptr);
    // Stops listening (the default handlers are back).
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    StopSignals(StopSignals&&) = delete;
    StopSignals& operator=(StopSignals&&) = delete;

    // The name of the first request to stop the loop has seen; empty while none came. A stop that
    // came before anything was connected to received() is not lost: the caller asks here.
    const QString& stopAsked() const { return stopAsked_; }

    // What the end of the program does (the held tag changes filed, the station disconnected), for
    // an end that cannot wait for the loop: on Windows, once WM_ENDSESSION is answered the system
    // may end the process at any moment, so this runs before the answer. Set it to nothing before
    // what it refers to goes. Never called on Linux.
    void setEndNow(std::function<void()> endNow) { endNow_ = std::move(endNow); }

  signals:
    // A request to stop arrived; `name` says which: "SIGTERM" or "SIGINT"; on Windows
    // "WM_QUERYENDSESSION" or "WM_ENDSESSION" (the session ends), "CTRL_C_EVENT",
    // "CTRL_BREAK_EVENT", "CTRL_CLOSE_EVENT", "CTRL_LOGOFF_EVENT" or "CTRL_SHUTDOWN_EVENT".
    void received(const QString& name);

  private:
    struct Listener;  // the platform's side

    // Called on the loop's thread for each request: records the first and emits received().
    void arrived(const QString& name);

    std::unique_ptr<Listener> listener_;
    QString stopAsked_;
    std::function<void()> endNow_;
};

}  // namespace bl::shell
