#include "net/ExchangeDeadline.h"

#include <Poco/Net/SocketDefs.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace bl::net {

Deadline Deadline::in(int seconds) {
    return Deadline(SteadyClock::now() + std::chrono::seconds(std::max(1, seconds)));
}

std::chrono::milliseconds Deadline::remaining() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - SteadyClock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

struct ExchangeDeadline::Watch {
    std::mutex mutex;
    std::condition_variable wake;
    SteadyClock::time_point at;
    poco_socket_t fd = POCO_INVALID_SOCKET;
    bool over = false;     // the exchange ended: the socket must not be touched any more
    bool expired = false;  // the deadline passed first and the socket was shut down
};

ExchangeDeadline::ExchangeDeadline(const Poco::Net::Socket& socket, Deadline deadline)
    : started_(SteadyClock::now()), watch_(std::make_shared<Watch>()) {
    watch_->at = deadline.at();
    watch_->fd = socket.impl()->sockfd();
    if (watch_->fd == POCO_INVALID_SOCKET)
        return;
    thread_ = std::thread([watch = watch_] {
        std::unique_lock<std::mutex> lock(watch->mutex);
        while (!watch->over) {
            // Woken early when the exchange ends or its deadline moves; the loop looks again.
            if (watch->wake.wait_until(lock, watch->at) == std::cv_status::timeout && !watch->over &&
                SteadyClock::now() >= watch->at) {
                // Both directions: a read waiting for the server and a write waiting for room return
                // at once. The descriptor stays open (the owner closes it), so it cannot be reused
                // under us; and the lock keeps the owner from going on meanwhile.
                ::shutdown(watch->fd, 2);
                watch->expired = true;
                return;
            }
        }
    });
}

ExchangeDeadline::~ExchangeDeadline() {
    {
        const std::lock_guard<std::mutex> lock(watch_->mutex);
        watch_->over = true;
    }
    watch_->wake.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ExchangeDeadline::allowBody(int timeoutSeconds, std::int64_t bytes) {
    const auto at = started_ + std::chrono::seconds(std::max(1, timeoutSeconds)) +
                    std::chrono::milliseconds(bytes * 1000 / kMinBodyRate);
    // No need to wake the watch: it wakes at the old deadline, finds the new one later and waits on.
    const std::lock_guard<std::mutex> lock(watch_->mutex);
    if (at > watch_->at && !watch_->expired)
        watch_->at = at;
}

bool ExchangeDeadline::expired() const {
    const std::lock_guard<std::mutex> lock(watch_->mutex);
    return watch_->expired;
}

int ExchangeDeadline::seconds() const {
    const std::lock_guard<std::mutex> lock(watch_->mutex);
    const auto span = std::chrono::ceil<std::chrono::seconds>(watch_->at - started_);
    return static_cast<int>(std::max<std::chrono::seconds::rep>(1, span.count()));
}

}  // namespace bl::net
