#pragma once
// A scripted line server on 127.0.0.1 for what real mail servers will not do on demand: refuse a
// given command, drop the connection half-way, never answer. It answers each command line through
// the script and records every line it received, so a test can assert the exact wire.
#include <QStringList>
#include <atomic>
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
            Stall      // answer nothing more on this connection
        };
        Reply(std::string text = {}, Then then = Then::Go, std::string recordAs = {})
            : text(std::move(text)), then(then), recordAs(std::move(recordAs)) {}
        std::string text;  // sent as it stands (CR LF included by the script)
        Then then;
        std::string recordAs;  // recorded instead of the command when not empty (passwords)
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

  private:
    void run(int listener);
    void serve(int fd);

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
