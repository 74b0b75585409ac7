// SIGTERM and SIGINT: the handler writes the signal's number to a pipe, which the loop watches.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <stdexcept>

#include "shell/StopSignals.h"

namespace bl::shell {

namespace {

// The pipe from the signal handler to the loop: [0] read by the loop, [1] written by the handler.
std::array<int, 2> gPipe{-1, -1};

extern "C" void onStopSignal(int number) {
    const int saved = errno;
    const char byte = static_cast<char>(number);
    // A full pipe means a stop is already on its way; nothing else is safe to do here.
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

void install(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls (a socket read waiting for a mail server) carry on.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

struct StopSignals::Listener {
    std::unique_ptr<QSocketNotifier> notifier;
};

StopSignals::StopSignals(QObject* parent) : QObject(parent), listener_(std::make_unique<Listener>()) {
    if (gPipe[0] >= 0) {
        throw std::logic_error("StopSignals: only one may exist");
    }
    if (::pipe2(gPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("StopSignals: no pipe");
    }
    listener_->notifier = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    connect(listener_->notifier.get(), &QSocketNotifier::activated, this, [this] {
        // Signals that came together are one request to stop, named after the first of them.
        unsigned char bytes[16];
        int first = 0;
        ssize_t n = 0;
        while ((n = ::read(gPipe[0], bytes, sizeof bytes)) > 0) {
            if (first == 0) {
                first = bytes[0];
            }
        }
        if (first != 0) {
            arrived(first == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"));
        }
    });
    install(onStopSignal);
}

StopSignals::~StopSignals() {
    install(SIG_DFL);
    listener_->notifier.reset();
    for (int& fd : gPipe) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace bl::shell
