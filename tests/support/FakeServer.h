#pragma once
// A scripted line server on 127.0.0.1 for what real mail servers will not do on demand: refuse a
// given command, drop the connection half-way, never answer, answer a byte at a time. It answers
// each command line through the script and records every line it received, so a test can assert
// the exact wire. It serves one connection at a time.
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class FakeServer {
  public:
    struct Reply {
        enum class Then {
            Go,        // keep reading commands
            ReadData,  // read lines up to "." (SMTP DATA); the script then gets "<data>" + the lines
            Drop,      // close the connection after the text
            Stall,     // answer nothing more on this connection
            Drip       // send the text slowly (below), then keep reading commands
        };
        Reply(std::string text = {}, Then then = Then::Go, std::string recordAs = {})
            : text(std::move(text)), then(then), recordAs(std::move(recordAs)) {}
        // A reply that drips: the first `atOnce` bytes at once, then `chunk` bytes after every
        // `pause`. With the defaults a reply of a few hundred bytes takes a minute or more, while
        // every single read of the client gets something well within a second.
        static Reply dripped(std::string text, std::size_t atOnce = 0, std::size_t chunk = 1,
                             std::chrono::milliseconds pause = std::chrono::milliseconds(250)) {
            Reply reply(std::move(text), Then::Drip);
            reply.atOnce = atOnce;
            reply.chunk = chunk;
            reply.pause = pause;
            return reply;
        }
        std::string text;  // sent as it stands (CR LF included by the script)
        Then then;
        std::string recordAs;    // recorded instead of the command when not empty (passwords)
        std::size_t atOnce = 0;  // Drip: bytes sent before the dripping starts
        std::size_t chunk = 1;   // Drip: bytes sent after each pause
        std::chrono::milliseconds pause{0};
    };
    using Script = std::function<Reply(const std::string& command)>;

    // `greeting` is sent on every new connection (its Then applies too).
    FakeServer(Reply greeting, Script script);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    quint16 port() const { return port_; }
    // Every command line received so far, over all connections, without its CR LF. SMTP data comes
    // as one entry "<data>" followed by its lines as sent, dot-stuffing included.
    QStringList commands() const;
    int connections() const { return connections_; }
    // Ends the connection being served and stops listening, at once (a reply being dripped or a
    // stall included); the destructor does it too.
    void stop();

  private:
    void run(int listener);
    void serve(int fd);
    // Sends a Drip reply; false when the server stops or the peer is gone.
    bool drip(int fd, const Reply& reply);

    Reply greeting_;
    Script script_;
    quint16 port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    QStringList commands_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort();
