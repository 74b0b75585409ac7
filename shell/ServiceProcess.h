#pragma once
// The program as a service: what it tells the service manager that started it, and how it keeps the
// secrets it holds in memory (the mail password, the client secret, the tokens) to itself. The
// platform's own file does the work (ServiceProcessPosix.cpp: systemd's notification datagrams and
// the kernel's dumpable flag; ServiceProcessWin.cpp); where no service manager asks for news every
// call does nothing.
#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QtGlobal>

namespace bl::shell {

// The folder of the program's own file, known before any application object exists (--help needs
// no screen); "." when the system cannot say.
QString programFolder();

// Makes the process non-dumpable: no core file is written when it crashes, and no other process of
// the same user may read its memory or attach a debugger to it. Called before the configuration is
// read, so the secrets never live in a process that could be dumped.
void keepMemoryPrivate();

// News for the service manager: ready once start-up is done, a watchdog ping from the event loop
// while it runs, stopping when the end begins. systemd names its socket in NOTIFY_SOCKET and its
// watchdog interval in WATCHDOG_USEC (for the process WATCHDOG_PID names, when set); without them
// nothing is sent.
class ServiceStatus {
  public:
    ServiceStatus();

    // Start-up is done: READY=1. With a watchdog, from now on WATCHDOG=1 every half interval from a
    // timer of the event loop: a loop that hangs sends no more, and the service manager ends and
    // restarts the program.
    void ready();
    // The program has begun to end: STOPPING=1, and the pings stop.
    void stopping();

  private:
    enum class Wait { No, Briefly };
    void send(const char* state, Wait wait) const;

    QByteArray socket_;  // NOTIFY_SOCKET; empty when there is none
    QTimer pings_;
};

}  // namespace bl::shell
