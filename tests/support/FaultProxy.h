#pragma once
// A TCP relay on 127.0.0.1 in front of a real mail server, for faults the server will not make on
// demand: the port going dead and coming back (same port), and a connection dropped at a chosen
// point of the dialogue. The program is pointed at the relay's port; everything else it sees is
// the real server.
#include <QtGlobal>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FaultProxy {
  public:
    // Relays to 127.0.0.1:target. `listening` false: the port is reserved but refuses connections
    // until up() (a server that is down at start-up).
    explicit FaultProxy(quint16 target, bool listening = true);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    quint16 port() const { return port_; }

    // The port refuses new connections and every open connection is cut.
    void down();
    // The port accepts again (the same port).
    void up();

    // Arms one drop: when the client's bytes next contain `trigger`, the relay either cuts the
    // connection at once, nothing of that chunk forwarded (serverBytes < 0), or forwards the chunk
    // and then lets only `serverBytes` more bytes of the server's answer through before cutting
    // (0: the server's answer is swallowed whole).
    void dropWhenClientSends(const std::string& trigger, int serverBytes = -1);
    // How many connections were cut by an armed drop so far.
    int drops() const { return drops_; }
    int connections() const { return connections_; }

  private:
    struct Link {
        int client = -1;
        int server = -1;
        std::string clientTail;  // the last bytes from the client, for a trigger across chunks
        int serverBudget = -1;   // >= 0: bytes of the server still let through before the cut
    };
    void run();
    void openListener();
    void closeLink(Link& link);

    quint16 target_;
    quint16 port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> drops_{0};
    std::atomic<int> connections_{0};
    std::mutex mutex_;  // guards listener_, links_ and the armed drop
    std::vector<Link> links_;
    std::string trigger_;
    int triggerServerBytes_ = -1;
    bool wantDown_ = false;
    std::thread thread_;
};
