#pragma once
// A deadline for one whole exchange with a server: a command with its whole reply, a message body,
// a TLS handshake, an HTTPS call. A time-out on every single read is not enough: a server that
// sends one byte just inside each time-out keeps a read loop waiting for ever, and the program
// with it (everything runs on the window's thread). So while an exchange runs, a watch thread
// stands by, and when the deadline passes it shuts the socket down: the read or write blocked on
// it returns at once, and the exchange fails as timed out.
#include <Poco/Net/Socket.h>

#include <chrono>
#include <memory>
#include <thread>

namespace bl::net {

using SteadyClock = std::chrono::steady_clock;

// A point on the steady clock by which an exchange must be over.
class Deadline {
  public:
    // `seconds` from now (at least one).
    static Deadline in(int seconds);
    explicit Deadline(SteadyClock::time_point at) : at_(at) {}

    SteadyClock::time_point at() const { return at_; }
    // What is left of it, never less than zero.
    std::chrono::milliseconds remaining() const;
    bool passed() const { return remaining().count() == 0; }

  private:
    SteadyClock::time_point at_;
};

// The lowest rate at which a message body is taken as still coming: its deadline grows by one
// second for every kMinBodyRate bytes that arrive (or are to be sent), on top of the time-out. An
// honest slow link (32 kbit/s and up) is never cut off; a server that drips a byte a second is, about
// one time-out after it began. The size a server announces is not trusted for this: it could
// announce anything.
constexpr std::int64_t kMinBodyRate = 4096;

// Watches one socket for one exchange. Destroy it before the socket is closed: once it is gone,
// nothing touches the socket any more.
class ExchangeDeadline {
  public:
    ExchangeDeadline(const Poco::Net::Socket& socket, Deadline deadline);
    ~ExchangeDeadline();
    ExchangeDeadline(const ExchangeDeadline&) = delete;
    ExchangeDeadline& operator=(const ExchangeDeadline&) = delete;
    ExchangeDeadline(ExchangeDeadline&&) = delete;
    ExchangeDeadline& operator=(ExchangeDeadline&&) = delete;

    // A body's deadline: `timeoutSeconds` after the exchange began plus `bytes` at kMinBodyRate.
    // Only ever moves the deadline later.
    void allowBody(int timeoutSeconds, std::int64_t bytes);
    // The deadline passed and the socket was shut down: whatever failed after it failed for that.
    bool expired() const;
    // Seconds from the start of the exchange to its deadline, rounded up, for the cause.
    int seconds() const;

  private:
    struct Watch;
    SteadyClock::time_point started_;
    std::shared_ptr<Watch> watch_;
    std::thread thread_;
};

}  // namespace bl::net
