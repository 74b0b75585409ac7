// The service side on Linux: the program's folder from /proc, systemd's notification protocol written by hand
// (one datagram per message to the AF_UNIX socket in NOTIFY_SOCKET, as sd_notify sends it) and the dumpable
// flag.
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>

#include "shell/ServiceProcess.h"

namespace bl::shell {

namespace {

// How long ready and stopping wait for room in a full socket.
constexpr time_t kBriefWaitSeconds = 2;

// The watchdog's interval in microseconds; 0 when there is none or it watches another process.
qint64 watchdogMicroseconds() {
    bool ok = false;
    const qint64 usec = qEnvironmentVariable("WATCHDOG_USEC").toLongLong(&ok);
    if (!ok || usec <= 0)
        return 0;
    const QString pid = qEnvironmentVariable("WATCHDOG_PID");
    if (!pid.isEmpty() && pid.toLongLong() != static_cast<qint64>(::getpid()))
        return 0;
    return usec;
}

}  // namespace

QString programFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? QStringLiteral(".") : QString::fromStdString(self.parent_path().string());
}

void keepMemoryPrivate() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

ServiceStatus::ServiceStatus() : socket_(qgetenv("NOTIFY_SOCKET")) {
    // A path, or an abstract name written with a leading '@'; anything else is not ours to use.
    if (!socket_.startsWith('/') && !socket_.startsWith('@'))
        socket_.clear();
    const qint64 usec = socket_.isEmpty() ? 0 : watchdogMicroseconds();
    if (usec > 0) {
        // Half the interval, as systemd advises: one late ping is not yet a hang.
        constexpr qint64 kDayMs = 24LL * 3600 * 1000;
        pings_.setInterval(static_cast<int>(qBound(qint64{1}, usec / 2000, kDayMs)));
        QObject::connect(&pings_, &QTimer::timeout, &pings_, [this] { send("WATCHDOG=1", Wait::No); });
    }
}

void ServiceStatus::ready() {
    send("READY=1", Wait::Briefly);
    if (pings_.interval() > 0)
        pings_.start();
}

void ServiceStatus::stopping() {
    pings_.stop();
    send("STOPPING=1", Wait::Briefly);
}

void ServiceStatus::send(const char* state, Wait wait) const {
    if (socket_.isEmpty())
        return;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const auto nameLength = static_cast<std::size_t>(socket_.size());
    if (nameLength >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, socket_.constData(), nameLength);
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + nameLength);
    if (address.sun_path[0] == '@') {
        address.sun_path[0] = '\0';  // an abstract name: no terminating NUL counts
    } else {
        ++length;
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // A service manager that does not read its socket must not stall the loop: a ping is dropped
    // at once (the next one follows), ready and stopping wait a little for room.
    const timeval brief = {kBriefWaitSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &brief, sizeof brief);
    const int flags = MSG_NOSIGNAL | (wait == Wait::No ? MSG_DONTWAIT : 0);
    [[maybe_unused]] const ssize_t sent =
        ::sendto(fd, state, std::strlen(state), flags, reinterpret_cast<const sockaddr*>(&address), length);
    ::close(fd);
}

}  // namespace bl::shell
