/*
 * Relays TCP connections on a loopback port to a target port and breaks them on request. One
 * thread polls the listener and both ends of each link and copies bytes across, while the test's
 * thread calls down(), up() and dropWhenClientSends(). The mutex guards the sockets, the links and
 * the trigger, but it is released during the poll, so the thread checks afterwards that the
 * sockets are still the same. The port stays the same over down() and up(), so a client can
 * reconnect to the address it knows.
 */
#include "tests/support/FaultProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

sockaddr_in loopback(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

bool sendAll(int fd, const char* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

}  // namespace

// Even a relay that starts out down opens its listener once, to get a port number that up() can
// bind later.
FaultProxy::FaultProxy(quint16 target, bool listening) : target_(target) {
    openListener();
    if (!listening) {
        ::close(listener_);
        listener_ = -1;
    }
    thread_ = std::thread([this] { run(); });
}

FaultProxy::~FaultProxy() {
    // The thread is joined before the sockets are closed; it notices the flag within one poll of
    // 20 ms when idle.
    stop_ = true;
    thread_.join();
    down();
}

void FaultProxy::openListener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Lets up() bind the same port again while connections from before down() still linger in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // port_ is 0 the first time, so the system picks a port; later calls ask for the one stored
    // below. up() calls this with the mutex held, the constructor before the thread exists.
    sockaddr_in a = loopback(port_);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("relay cannot listen on its port");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listener_ = fd;
}

void FaultProxy::down() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener_ >= 0)
        ::close(listener_);
    listener_ = -1;
    for (Link& link : links_) closeLink(link);
    links_.clear();
}

void FaultProxy::up() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener_ < 0)
        openListener();
}

// Arms one drop, used up by the first link on which the text appears. A negative serverBytes cuts
// the link before the text reaches the server; otherwise the text is passed on and the link is cut
// after that many bytes of the answer.
void FaultProxy::dropWhenClientSends(const std::string& trigger, int serverBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    trigger_ = trigger;
    triggerServerBytes_ = serverBytes;
}

void FaultProxy::closeLink(Link& link) {
    if (link.client >= 0)
        ::close(link.client);
    if (link.server >= 0)
        ::close(link.server);
    link.client = link.server = -1;
}

void FaultProxy::run() {
    while (!stop_) {
        std::vector<pollfd> fds;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // While the relay is down this is -1, which poll ignores. Entry 0 is the listener;
            // link i has its client at 1 + 2i and its server at 2 + 2i.
            fds.push_back({listener_, POLLIN, 0});
            for (const Link& link : links_) {
                fds.push_back({link.client, POLLIN, 0});
                fds.push_back({link.server, POLLIN, 0});
            }
        }
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;

        std::lock_guard<std::mutex> lock(mutex_);
        // down() may have run meanwhile: act only on what is still the same set of sockets.
        bool same = fds[0].fd == listener_ && fds.size() == 1 + 2 * links_.size();
        for (std::size_t i = 0; same && i < links_.size(); ++i)
            same = fds[1 + 2 * i].fd == links_[i].client && fds[2 + 2 * i].fd == links_[i].server;
        if (!same)
            continue;

        if (listener_ >= 0 && (fds[0].revents & POLLIN)) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client >= 0) {
                const int server = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a = loopback(target_);
                if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                    links_.push_back({client, server, {}, -1});
                    ++connections_;
                } else {
                    ::close(client);
                    if (server >= 0)
                        ::close(server);
                }
            }
        }
        // A link accepted just above has no entry in fds yet and waits for the next round. With 2
        // links fds has 5 entries, and 5 / 2 gives 2.
        const std::size_t linkCount = fds.size() / 2;  // links present at the poll
        for (std::size_t i = 0; i < linkCount; ++i) {
            Link& link = links_[i];
            char chunk[65536];
            if (link.client >= 0 && (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(link.client, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    closeLink(link);
                    continue;
                }
                // The end of the earlier data is put in front, so a trigger split over two reads
                // is still found.
                const std::string seen = link.clientTail + std::string(chunk, std::size_t(n));
                if (!trigger_.empty() && seen.find(trigger_) != std::string::npos) {
                    // Cleared at once, so a client that reconnects and repeats the command gets
                    // through.
                    trigger_.clear();
                    if (triggerServerBytes_ < 0) {
                        ++drops_;
                        closeLink(link);
                        continue;
                    }
                    link.serverBudget = triggerServerBytes_;
                }
                // Keeps at most the last 256 bytes, enough to join a trigger of up to 257 bytes
                // across reads.
                link.clientTail = seen.substr(seen.size() > 256 ? seen.size() - 256 : 0);
                if (!sendAll(link.server, chunk, std::size_t(n))) {
                    closeLink(link);
                    continue;
                }
            }
            if (link.server >= 0 && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(link.server, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    closeLink(link);
                    continue;
                }
                std::size_t pass = std::size_t(n);
                bool cut = false;
                if (link.serverBudget >= 0) {
                    // With a budget of 10, a first 6 bytes pass and leave 4; of the next 20 only 4
                    // pass and the link is cut. A budget of 0 cuts at the first byte of the answer
                    // without passing it.
                    if (pass >= std::size_t(link.serverBudget)) {
                        pass = std::size_t(link.serverBudget);
                        cut = true;
                    }
                    link.serverBudget -= int(pass);
                }
                // If the client is already gone, the link closes without being counted as a drop.
                if (pass > 0 && !sendAll(link.client, chunk, pass))
                    cut = false, closeLink(link);
                if (cut) {
                    ++drops_;
                    closeLink(link);
                }
            }
        }
        // Closed links are removed only after the loop, because erasing earlier would shift the
        // indexes that match links_ to fds.
        std::erase_if(links_, [](const Link& link) { return link.client < 0; });
    }
}
