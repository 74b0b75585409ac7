#pragma once
// A TLS front on 127.0.0.1 for the servers of the tests that speak plain text only (the scripted
// fake servers, aiosmtpd's token modes): it completes the server side of each TLS handshake with a
// certificate for the name "localhost", signed by a throw-away CA (caFile()), and relays the bytes
// of each connection to and from a plain port of 127.0.0.1. A client signs in over TLS while the
// server behind the front still sees, and records, the plain dialogue.
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace Poco::Net {
class SecureServerSocket;
class StreamSocket;
}  // namespace Poco::Net

class TlsFront {
  public:
    // Relays every connection it accepts to 127.0.0.1:target, one new connection there for each.
    explicit TlsFront(quint16 target);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    quint16 port() const { return port_; }
    // The CA that signed the front's certificate (made once per test program with
    // scripts/mail-servers/oauth_server.py, the maker of the authorization server's certificates).
    static QString caFile();
    // Connections whose TLS handshake was completed so far.
    int handshakes() const { return handshakes_; }

  private:
    void accept();
    // One connection from start to end, on a thread of its own: the TLS side is read and written by
    // that thread only (an OpenSSL connection is not to be used from two threads at once).
    void relay(const Poco::Net::StreamSocket& accepted);

    quint16 target_;
    quint16 port_ = 0;
    std::unique_ptr<Poco::Net::SecureServerSocket> listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> handshakes_{0};
    std::mutex mutex_;  // guards links_
    std::list<std::thread> links_;
    std::thread acceptor_;
};
