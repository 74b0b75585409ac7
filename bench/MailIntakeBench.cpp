// Mail intake cost against a real dovecot: a full scan and a tick that finds no change, for a
// mailbox of 10,000 messages of which 20 arrived in the last day and for one of 50, as POP3
// commands and time. The scan reads back to the first message outside the one-day window only, so
// its commands do not grow with the mailbox; a no-change tick is one login, one STAT and one TOP.
//
// Beside each, a bare POP3 client sends the very same commands (USER, PASS, then the STAT, TOP and
// RETR our session sent, in the same order, then QUIT) over a plain socket and drops the replies:
// what the server itself costs for that conversation, dovecot listing the Maildir at every login
// included. Ours and the bare client take turns, run after run, so both meet the same load.
// Goal: ours within 1.2 times the bare client's, for the tick and for the scan, on both mailboxes.
//
// The full scan runs on an empty spool and files the five request mails among the recent ones,
// each forced to disk before its folder appears; the same scan once they are filed ("filed
// before") sends the same commands and writes nothing, which shows what the filing costs. All of
// it once more over TLS (the port with TLS from the start; the certificate and the name localhost
// checked), where the bare client keeps one TLS context for all its sessions.
//
//   build/bench/mail_bench        (as root: dovecot reads mail as nobody)
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "mail/MailIntake.h"
#include "mail/PocoPop3Session.h"

namespace {

const QString kScripts = QStringLiteral(BL_MAIL_SERVERS_DIR);
const char* const kPassword = "bench-pw";
constexpr int kRuns = 7;
constexpr int kRecent = 20;

// Counts what the intake asks of the server, and keeps the commands for the bare client.
struct Counts {
    int logins = 0, stat = 0, top = 0, retr = 0;
    double loginMs = 0;                 // connecting and logging in, where the server lists the mailbox
    std::vector<std::string> commands;  // after the login, in order
};

class CountingSession final : public bl::mail::Pop3Session {
  public:
    CountingSession(std::unique_ptr<bl::mail::Pop3Session> inner, Counts* counts)
        : inner_(std::move(inner)), c_(counts) {}
    int messageCount() override {
        ++c_->stat;
        c_->commands.push_back("STAT");
        return inner_->messageCount();
    }
    QByteArray header(int n) override {
        ++c_->top;
        c_->commands.push_back("TOP " + std::to_string(n) + " 0");
        return inner_->header(n);
    }
    QByteArray message(int n) override {
        ++c_->retr;
        c_->commands.push_back("RETR " + std::to_string(n));
        return inner_->message(n);
    }
    void close() noexcept override { inner_->close(); }

  private:
    std::unique_ptr<bl::mail::Pop3Session> inner_;
    Counts* c_;
};

// `total` small mails; the last kRecent are from the last hours, every fourth of them a request.
bool fillMaildir(const QString& maildir, int total, const QDateTime& now) {
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    for (int i = 0; i < total; ++i) {
        const int fromEnd = total - i;  // 1 is the newest
        const bool recent = fromEnd <= kRecent;
        const QDateTime date = recent ? now.addSecs(-600 * fromEnd) : now.addDays(-2).addSecs(-60 * fromEnd);
        const bool request = recent && fromEnd % 4 == 0;
        const QByteArray text =
            "From: " + QByteArray(request ? "operator@example.com" : "news@example.com") +
            "\r\nTo: brisk@plant.example\r\nSubject: " + QByteArray(request ? "request" : "news") +
            "\r\nDate: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\nMessage-ID: <" +
            QByteArray::number(i) + "@bench>\r\nContent-Type: text/plain\r\n\r\ntlg\r\nPump1\r\n";
        // Sizes in the name, as delivery agents write them: the server need not read the file to
        // give its size (S= on disk, W= with CR LF line ends, the same here).
        const QString name =
            QStringLiteral("1700000000.M%1P1.bench,S=%2,W=%2").arg(i, 6, 10, QChar(u'0')).arg(text.size());
        QFile f(maildir + QStringLiteral("/new/") + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return false;
        f.close();
        if (::chown(QFile::encodeName(f.fileName()).constData(), nobody->pw_uid, nogroup->gr_gid) != 0)
            return false;
    }
    return true;
}

// Where the bench finds the server: the port, and for POP3 over TLS the CA that signed its
// certificate (made out to localhost).
struct Server {
    quint16 port = 0;
    bool tls = false;
    QString caFile;
};

// The bare client: a blocking socket, each reply read to its end (the status line, and for TOP and
// RETR the lines up to the lone ".") and dropped. Over TLS it keeps one client context for all its
// sessions, made before the first, and checks the certificate and the name localhost as ours does.
// Returns the time of a session in ms, or -1 on any failure.
class BarePop3 {
  public:
    explicit BarePop3(const Server& server) : server_(server) {
        if (server.tls) {
            Poco::Net::Context::Params params;
            params.caLocation = server.caFile.toStdString();
            params.loadDefaultCAs = false;
            params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
            context_ = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
        }
    }

    double session(const std::string& user, const std::vector<std::string>& commands) {
        QElapsedTimer t;
        t.start();
        try {
            Connection pop(server_, context_);
            if (!pop.status())
                return -1;
            if (!pop.command("USER " + user, false) || !pop.command(std::string("PASS ") + kPassword, false))
                return -1;
            for (const std::string& c : commands) {
                const bool multiline = c.rfind("TOP ", 0) == 0 || c.rfind("RETR ", 0) == 0;
                if (!pop.command(c, multiline))
                    return -1;
            }
            if (!pop.command("QUIT", false))
                return -1;
        } catch (const Poco::Exception& e) {
            std::fprintf(stderr, "mail_bench: bare client: %s\n", e.displayText().c_str());
            return -1;
        }
        return t.nsecsElapsed() / 1e6;
    }

  private:
    class Connection {
      public:
        Connection(const Server& server, const Poco::Net::Context::Ptr& context) {
            if (server.tls) {
                secure_.emplace(Poco::Net::SocketAddress("127.0.0.1", server.port), "localhost", context);
                secure_->setReceiveTimeout(Poco::Timespan(30, 0));
                return;
            }
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(server.port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            timeval timeout{30, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                throw Poco::IOException("cannot connect");
        }
        ~Connection() {
            if (fd_ >= 0)
                ::close(fd_);
        }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        bool command(const std::string& line, bool multiline) {
            const std::string out = line + "\r\n";
            if (send(out) != ssize_t(out.size()))
                return false;
            if (!status())
                return false;
            if (!multiline)
                return true;
            for (;;) {
                std::string text;
                if (!readLine(text))
                    return false;
                if (text == ".\r\n")
                    return true;
            }
        }

        bool status() {
            std::string text;
            return readLine(text) && text.rfind("+OK", 0) == 0;
        }

      private:
        ssize_t send(const std::string& out) {
            if (secure_)
                return secure_->sendBytes(out.data(), int(out.size()));
            return ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
        }

        ssize_t receive() {
            if (secure_)
                return secure_->receiveBytes(buffer_, int(sizeof buffer_));
            return ::recv(fd_, buffer_, sizeof buffer_, 0);
        }

        bool readLine(std::string& text) {
            for (;;) {
                for (; at_ < end_; ++at_) {
                    text.push_back(buffer_[at_]);
                    if (buffer_[at_] == '\n') {
                        ++at_;
                        return true;
                    }
                }
                const ssize_t n = receive();
                if (n <= 0)
                    return false;
                at_ = 0;
                end_ = std::size_t(n);
            }
        }

        int fd_ = -1;
        std::optional<Poco::Net::SecureStreamSocket> secure_;
        char buffer_[65536];
        std::size_t at_ = 0, end_ = 0;
    };

    Server server_;
    Poco::Net::Context::Ptr context_;
};

// One kind of session, ours and the bare client's: the commands, and median times.
struct Kind {
    Counts counts;
    std::vector<double> ours, login, bare;
};

struct Figures {
    Kind scan;    // the start-up fetch on an empty spool: files the request mails
    Kind rescan;  // the same scan once they are filed: the same commands, nothing to write
    Kind tick;    // a tick that finds no change
};

Figures measure(const QString& user, const Server& server, const QDateTime& now) {
    bl::FixedClock clock(now);
    bl::mail::IntakeEnvironment env;
    // Over TLS the certificate names localhost, and so does the host ours connects to.
    env.pop3 = {server.tls ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1"),
                server.port,
                user,
                QString::fromLatin1(kPassword),
                server.tls ? bl::mail::Security::Tls : bl::mail::Security::None,
                server.caFile,
                30};
    env.peerAddress = QStringLiteral("operator@example.com");
    env.requestSubject = QStringLiteral("request");
    env.clock = &clock;
    Counts counts;
    const auto opener = [&](const bl::mail::MailServerSettings& s) -> std::unique_ptr<bl::mail::Pop3Session> {
        ++counts.logins;
        QElapsedTimer t;
        t.start();
        auto session = bl::mail::PocoPop3Session::open(s);
        counts.loginMs += t.nsecsElapsed() / 1e6;
        return std::make_unique<CountingSession>(std::move(session), &counts);
    };
    // Ours, then the bare client with the very commands ours sent.
    BarePop3 bare(server);
    const auto run = [&](Kind& kind, const std::function<void()>& ours) {
        counts = {};
        QElapsedTimer t;
        t.start();
        ours();
        kind.ours.push_back(t.nsecsElapsed() / 1e6);
        kind.login.push_back(counts.loginMs);
        kind.counts = counts;
        kind.bare.push_back(bare.session(user.toStdString(), counts.commands));
    };

    Figures f;
    for (int i = 0; i < kRuns; ++i) {
        QTemporaryDir spool;
        env.spoolDir = spool.path() + u'/';
        bl::mail::MailIntake intake(env, opener);
        run(f.scan, [&] { intake.InitialFetch(); });
        run(f.tick, [&] { intake.Timer_POP3Timer(); });
        bl::mail::MailIntake again(env, opener);
        run(f.rescan, [&] { again.InitialFetch(); });
    }
    return f;
}

void print(const char* what, int messages, const Kind& k) {
    const Counts& c = k.counts;
    const double ours = bench::median(k.ours);
    const double bare = bench::median(k.bare);
    if (*std::min_element(k.bare.begin(), k.bare.end()) < 0)
        std::fprintf(stderr, "mail_bench: the bare client failed\n");
    std::printf(
        "%-24s %6d messages: %d login, %d STAT, %2d TOP, %d RETR  ours %7.2f ms (login %6.2f ms), "
        "bare client %7.2f ms: %5.2fx\n",
        what, messages, c.logins, c.stat, c.top, c.retr, ours, bench::median(k.login), bare, ours / bare);
}

}  // namespace

int main() {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "mail_bench: run as root (dovecot reads mail as nobody)\n");
        return 2;
    }
    QTemporaryDir dir;
    qputenv("BL_POP3_PASSWORD", kPassword);
    QProcess dovecot;
    dovecot.start(QStringLiteral("/usr/bin/python3"),
                  {kScripts + QStringLiteral("/dovecot.py"), QStringLiteral("start"), dir.path()});
    dovecot.waitForFinished(60000);
    const QString ports = QString::fromLatin1(dovecot.readAllStandardOutput()).trimmed();
    if (dovecot.exitCode() != 0 || !ports.startsWith(u"pop3=")) {
        std::fprintf(stderr, "mail_bench: dovecot did not start\n");
        return 1;
    }
    const Server plain{ports.section(u' ', 0, 0).mid(5).toUShort(), false, {}};
    const Server tls{ports.section(u' ', 1, 1).mid(6).toUShort(), true,
                     dir.path() + QStringLiteral("/ca.pem")};
    const QDateTime now = QDateTime::currentDateTime();
    Poco::Net::initializeSSL();

    std::map<std::pair<bool, int>, Figures> figures;
    const std::pair<int, QString> boxes[] = {{10000, QStringLiteral("u01")}, {50, QStringLiteral("u02")}};
    for (const auto& [size, user] : boxes) {
        if (!fillMaildir(dir.path() + QStringLiteral("/home/") + user + QStringLiteral("/Maildir"), size,
                         now)) {
            std::fprintf(stderr, "mail_bench: cannot fill the mailbox\n");
            return 1;
        }
        // dovecot indexes a new Maildir and caches the message sizes on its first session; that is
        // the server's one-off cost, not the intake's.
        auto warm = bl::mail::PocoPop3Session::open({QStringLiteral("127.0.0.1"),
                                                     plain.port,
                                                     user,
                                                     QString::fromLatin1(kPassword),
                                                     bl::mail::Security::None,
                                                     {},
                                                     60});
        warm->header(warm->messageCount());
        warm->close();
        figures[{false, size}] = measure(user, plain, now);
        figures[{true, size}] = measure(user, tls, now);
    }
    QProcess::execute(QStringLiteral("/usr/bin/python3"),
                      {kScripts + QStringLiteral("/dovecot.py"), QStringLiteral("stop"), dir.path()});

    std::printf("Mail intake against dovecot, %d recent messages, median of %d runs\n", kRecent, kRuns);
    for (const bool overTls : {false, true}) {
        std::printf("%s\n", overTls ? "POP3 over TLS (port pop3s, certificate checked):" : "POP3:");
        for (int size : {50, 10000}) {
            const Figures& f = figures[{overTls, size}];
            print("full scan", size, f.scan);
            print("full scan, filed before", size, f.rescan);
            print("no-change tick", size, f.tick);
        }
    }
    std::printf("goal: ours within 1.2x the bare client's, for the tick and the scan, on both mailboxes\n");
    // dovecot lists the whole mailbox for every session, so both grow with the mailbox; the
    // commands the intake sends do not.
    const Figures& big = figures[{false, 10000}];
    const Figures& small = figures[{false, 50}];
    std::printf("10,000 / 50 messages: ours full scan %.2f, no-change tick %.2f; bare client %.2f and %.2f\n",
                bench::median(big.scan.ours) / bench::median(small.scan.ours),
                bench::median(big.tick.ours) / bench::median(small.tick.ours),
                bench::median(big.scan.bare) / bench::median(small.scan.bare),
                bench::median(big.tick.bare) / bench::median(small.tick.bare));
    return 0;
}
