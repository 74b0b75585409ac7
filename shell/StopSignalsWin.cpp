// The end of the session and the console's control events on Windows.
//
// The session: Windows asks every top-level window whether it may end (WM_QUERYENDSESSION) and
// then tells it that it ends (WM_ENDSESSION); once that message is answered the process may be
// ended at any moment. The first of the two starts the window's close; the loop may not get to
// carry it out before the second, which the system sends right after the first was answered, so
// the end's own work (setEndNow) is done before WM_ENDSESSION is answered. The answers are left to
// Qt (yes).
//
// The console (when the program has one): the system calls the control handler on a thread of its
// own. The request goes to the loop as a queued call; for the console closed, logoff and shutdown
// the process ends as soon as the handler returns, so the handler waits until the program has
// ended its own way (the system allows some seconds) before it returns.
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>
#include <mutex>
#include <stdexcept>

#include "shell/StopSignals.h"

namespace bl::shell {

namespace {

// The object the console's handler reports to, and the event set once it is gone.
std::mutex gMutex;
StopSignals* gOwner = nullptr;
HANDLE gEnded = nullptr;

const char* controlName(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
            return "CTRL_C_EVENT";
        case CTRL_BREAK_EVENT:
            return "CTRL_BREAK_EVENT";
        case CTRL_CLOSE_EVENT:
            return "CTRL_CLOSE_EVENT";
        case CTRL_LOGOFF_EVENT:
            return "CTRL_LOGOFF_EVENT";
        case CTRL_SHUTDOWN_EVENT:
            return "CTRL_SHUTDOWN_EVENT";
        default:
            return nullptr;
    }
}

}  // namespace

struct StopSignals::Listener final : QAbstractNativeEventFilter {
    explicit Listener(StopSignals& owner) : owner_(owner) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override {
        if (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        // Every top-level window (Qt's hidden ones too) is asked: one request to stop.
        if (!sessionEnds_ &&
            (msg->message == WM_QUERYENDSESSION || (msg->message == WM_ENDSESSION && msg->wParam))) {
            sessionEnds_ = true;
            owner_.arrived(QString::fromLatin1(msg->message == WM_QUERYENDSESSION ? "WM_QUERYENDSESSION"
                                                                                  : "WM_ENDSESSION"));
        }
        if (!ended_ && msg->message == WM_ENDSESSION && msg->wParam) {
            ended_ = true;
            if (owner_.endNow_)
                owner_.endNow_();
        }
        return false;  // Qt answers as it does
    }

    static BOOL WINAPI onConsoleControl(DWORD type) {
        const char* name = controlName(type);
        if (name == nullptr)
            return FALSE;
        HANDLE ended = nullptr;
        {
            const std::lock_guard<std::mutex> lock(gMutex);
            if (gOwner == nullptr)
                return FALSE;
            StopSignals* owner = gOwner;
            QMetaObject::invokeMethod(
                owner, [owner, name] { owner->arrived(QString::fromLatin1(name)); }, Qt::QueuedConnection);
            ended = gEnded;
        }
        if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
            WaitForSingleObject(ended, INFINITE);
        return TRUE;
    }

    StopSignals& owner_;
    bool sessionEnds_ = false;
    bool ended_ = false;
};

StopSignals::StopSignals(QObject* parent) : QObject(parent), listener_(std::make_unique<Listener>(*this)) {
    {
        const std::lock_guard<std::mutex> lock(gMutex);
        if (gOwner != nullptr)
            throw std::logic_error("StopSignals: only one may exist");
        if (QCoreApplication::instance() == nullptr)
            throw std::logic_error("StopSignals: no application object yet");
        gOwner = this;
        // Manual reset: every handler still waiting sees it. Left set at the end (the process is
        // ending) and made anew for a later object.
        if (gEnded == nullptr)
            gEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        else
            ResetEvent(gEnded);
    }
    QCoreApplication::instance()->installNativeEventFilter(listener_.get());
    SetConsoleCtrlHandler(&Listener::onConsoleControl, TRUE);
}

StopSignals::~StopSignals() {
    SetConsoleCtrlHandler(&Listener::onConsoleControl, FALSE);
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeNativeEventFilter(listener_.get());
    const std::lock_guard<std::mutex> lock(gMutex);
    gOwner = nullptr;
    SetEvent(gEnded);
}

}  // namespace bl::shell
