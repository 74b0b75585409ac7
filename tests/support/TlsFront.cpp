#include "tests/support/TlsFront.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <QDir>
#include <QTemporaryDir>
#include <stdexcept>

#include "tests/support/FaultSupport.h"

namespace {

// The folder of the front's certificates, made on first use and kept for the whole test program.
const QTemporaryDir& certificates() {
    static const QTemporaryDir dir;
    static std::once_flag made;
    std::call_once(made, [] {
        bool ok = false;
        const QString out = faults::shell(
            QStringLiteral("/usr/bin/python3 ") +
                faults::quoted(QStringLiteral(BL_MAIL_SERVERS_DIR "/oauth_server.py")) +
                QStringLiteral(" certificates ") + faults::quoted(dir.path()) + QStringLiteral(" 2>&1"),
            &ok);
        if (!dir.isValid() || !ok)
            throw std::runtime_error("the TLS front's certificates were not made: " + out.toStdString());
    });
    return dir;
}

Poco::Net::Context::Ptr serverContext() {
    const QString dir = certificates().path();
    return new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE,
                                  (dir + QStringLiteral("/oauth-server.key")).toStdString(),
                                  (dir + QStringLiteral("/oauth-server.pem")).toStdString(), std::string(),
                                  Poco::Net::Context::VERIFY_NONE);
}

// How often a waiting thread looks at stop_.
constexpr Poco::Timespan::TimeDiff kTickMicroseconds = 50'000;

// Writes all of `size` bytes; false when the peer is gone.
bool sendAll(Poco::Net::StreamSocket& socket, const char* data, int size) {
    int sent = 0;
    while (sent < size) {
        const int n = socket.sendBytes(data + sent, size - sent);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

}  // namespace

QString TlsFront::caFile() {
    return certificates().path() + QStringLiteral("/oauth-ca.pem");
}

TlsFront::TlsFront(quint16 target)
    : target_(target),
      listener_(std::make_unique<Poco::Net::SecureServerSocket>(
          Poco::Net::SocketAddress(std::string("127.0.0.1"), 0), 16, serverContext())) {
    port_ = listener_->address().port();
    acceptor_ = std::thread([this] { accept(); });
}

TlsFront::~TlsFront() {
    stop_ = true;
    acceptor_.join();
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::thread& link : links_) link.join();
}

void TlsFront::accept() {
    while (!stop_) {
        try {
            if (!listener_->poll(Poco::Timespan(kTickMicroseconds), Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket client = listener_->acceptConnection();
            const std::lock_guard<std::mutex> lock(mutex_);
            links_.emplace_back([this, client] { relay(client); });
        } catch (const Poco::Exception&) {
            // A connection that failed before it was accepted: the next one is taken as usual.
        }
    }
}

void TlsFront::relay(const Poco::Net::StreamSocket& accepted) {
    try {
        Poco::Net::SecureStreamSocket client(accepted);
        // The handshake waits as long as a test's client might; then the link is given up.
        client.setReceiveTimeout(Poco::Timespan(10, 0));
        client.completeHandshake();
        ++handshakes_;
        Poco::Net::StreamSocket server;
        server.connect(Poco::Net::SocketAddress(std::string("127.0.0.1"), target_));
        // Reads below wait only for what a poll found (or OpenSSL holds already): a TLS record half
        // arrived is the only wait, and a short one on the loopback.
        char chunk[16384];
        while (!stop_) {
            if (client.available() > 0 || client.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ)) {
                const int n = client.receiveBytes(chunk, int(sizeof chunk));
                if (n <= 0 || !sendAll(server, chunk, n))
                    break;
                continue;
            }
            Poco::Net::Socket::SocketList readable{client, server}, writable, failed;
            if (Poco::Net::Socket::select(readable, writable, failed, Poco::Timespan(kTickMicroseconds)) == 0)
                continue;
            for (Poco::Net::Socket& socket : readable) {
                if (socket != server)
                    continue;
                const int n = server.receiveBytes(chunk, int(sizeof chunk));
                if (n <= 0 || !sendAll(client, chunk, n))
                    return;
            }
        }
    } catch (const Poco::Exception&) {
        // The client or the server went away, or the handshake failed: the link ends.
    }
}
