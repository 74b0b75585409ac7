/*
 * Plays a mail server from a script on a thread of its own. The constructor opens the listening
 * socket and starts run(), which accepts one connection at a time and hands it to serve(). There
 * each reply is sent and its Then decides what follows; the next line received goes to the script,
 * which supplies the next reply. Waits are cut into short steps that watch stop_, so stop() can
 * join the thread soon. The recorded commands are shared with the test's thread under mutex_.
 */
#include "tests/support/FakeServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace {

// Port 0 lets the system pick a free port, which getsockname then reports through `port`. The
// caller owns the returned descriptor.
int listenOnLoopback(quint16* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0)
        throw std::runtime_error("fake server cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// Waits in steps of 50 ms so that a stop is noticed. A hang-up also counts as readable; the recv
// that follows then reports it.
bool readable(int fd, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 50);
        if (r > 0)
            return true;
        if (r < 0)
            return false;
    }
    return false;
}

// False when the peer is gone.
bool sendAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

}  // namespace

quint16 closedPort() {
    quint16 port = 0;
    const int fd = listenOnLoopback(&port);
    ::close(fd);
    return port;
}

FakeServer::FakeServer(Reply greeting, Script script)
    : greeting_(std::move(greeting)), script_(std::move(script)) {
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns.
    listener_ = listenOnLoopback(&port_);
    thread_ = std::thread([this] { run(listener_); });
}

FakeServer::~FakeServer() {
    stop();
}

void FakeServer::stop() {
    // The order matters: the thread uses the listener until it is joined, so the socket is closed
    // only afterwards. Setting it to -1 lets the destructor repeat the call without closing a
    // descriptor twice.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        ::close(listener_);
    listener_ = -1;
}

QStringList FakeServer::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

void FakeServer::run(int listener) {
    while (readable(listener, stop_)) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        ++connections_;
        serve(fd);
        ::close(fd);
    }
}

void FakeServer::serve(int fd) {
    std::string buffer;
    // Reads one line (without CR LF); false when the peer closed or the server stops.
    auto readLine = [&](std::string& line) {
        for (;;) {
            // Looks in the buffer before reading: one recv may bring several lines or half of one,
            // and the rest waits for the next call.
            const std::size_t eol = buffer.find('\n');
            if (eol != std::string::npos) {
                line = buffer.substr(0, eol);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                buffer.erase(0, eol + 1);
                return true;
            }
            if (!readable(fd, stop_))
                return false;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, std::size_t(n));
        }
    };
    auto stall = [&] {
        char chunk[4096];
        // Reads and discards, so the client can go on sending without an answer until it hangs up
        // or the server stops.
        while (readable(fd, stop_) && ::recv(fd, chunk, sizeof chunk, 0) > 0) {
        }
    };

    Reply reply = greeting_;
    for (;;) {
        if (reply.then == Reply::Then::Drip) {
            if (!drip(fd, reply))
                return;
        } else {
            sendAll(fd, reply.text);
        }
        if (reply.then == Reply::Then::Drop)
            return;
        if (reply.then == Reply::Then::Stall)
            return stall();
        std::string line;
        if (reply.then == Reply::Then::ReadData) {
            // The lines "Hi" and "." reach the script as "<data>Hi" with its CR LF; the closing
            // dot is left out.
            std::string data = "<data>";
            while (readLine(line) && line != ".") data += line + "\r\n";
            if (stop_)
                return;
            line = data;
        } else if (!readLine(line)) {
            return;
        }
        reply = script_(line);
        {
            // Recorded before the reply is sent, so a client that has its answer finds the line in
            // commands().
            std::lock_guard<std::mutex> lock(mutex_);
            commands_.append(QString::fromStdString(reply.recordAs.empty() ? line : reply.recordAs));
        }
    }
}

bool FakeServer::drip(int fd, const Reply& reply) {
    using Clock = std::chrono::steady_clock;
    const std::string& text = reply.text;
    const std::size_t atOnce = std::min(reply.atOnce, text.size());
    if (!sendAll(fd, text.substr(0, atOnce)))
        return false;
    // At least 1, or the loop below would never advance.
    const std::size_t chunk = std::max<std::size_t>(reply.chunk, 1);
    // With 5 bytes, atOnce 2 and chunk 2, the client gets 2 bytes, then 2 after one pause and 1
    // after another.
    for (std::size_t at = atOnce; at < text.size(); at += chunk) {
        // The pause in short steps, so that stop() never waits for it.
        const Clock::time_point until = Clock::now() + reply.pause;
        for (;;) {
            if (stop_)
                return false;
            const Clock::duration left = until - Clock::now();
            if (left <= Clock::duration::zero())
                break;
            std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(20)));
        }
        // A peer that gave up makes the send fail, at the latest on the second try.
        if (!sendAll(fd, text.substr(at, chunk)))
            return false;
    }
    return true;
}
