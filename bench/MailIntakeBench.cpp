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
//   build/bench/mail_bench        (as root: dovecot reads mail as nobody)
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
#include <map>
#include <string>
#include <vector>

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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

// The bare client: a blocking socket, each reply read to its end (the status line, and for TOP and
// RETR the lines up to the lone ".") and dropped. Returns the time in ms, or -1 on any failure.
class BarePop3 {
  public:
    static double session(quint16 port, const std::string& user, const std::vector<std::string>& commands) {
        QElapsedTimer t;
        t.start();
        BarePop3 pop;
        if (!pop.connect(port) || !pop.status())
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
        return t.nsecsElapsed() / 1e6;
    }

    ~BarePop3() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    BarePop3(const BarePop3&) = delete;
    BarePop3& operator=(const BarePop3&) = delete;

  private:
    BarePop3() = default;

    bool connect(quint16 port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    bool command(const std::string& line, bool multiline) {
        const std::string out = line + "\r\n";
        if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size()))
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

    bool readLine(std::string& text) {
        for (;;) {
            for (; at_ < end_; ++at_) {
                text.push_back(buffer_[at_]);
                if (buffer_[at_] == '\n') {
                    ++at_;
                    return true;
                }
            }
            const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            if (n <= 0)
                return false;
            at_ = 0;
            end_ = std::size_t(n);
        }
    }

    int fd_ = -1;
    char buffer_[65536];
    std::size_t at_ = 0, end_ = 0;
};

struct Figures {
    Counts scan, tick;
    double scanMs = 0, tickMs = 0;
    double scanLoginMs = 0, tickLoginMs = 0;
    double bareScanMs = 0, bareTickMs = 0;
};

Figures measure(const QString& user, quint16 port, const QDateTime& now) {
    bl::FixedClock clock(now);
    bl::mail::IntakeEnvironment env;
    env.pop3 = {QStringLiteral("127.0.0.1"), port, user, QString::fromLatin1(kPassword),
                bl::mail::Security::None,    {},   30};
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

    Figures f;
    std::vector<double> scans, ticks, scanLogins, tickLogins, bareScans, bareTicks;
    for (int run = 0; run < kRuns; ++run) {
        QTemporaryDir spool;
        env.spoolDir = spool.path() + u'/';
        bl::mail::MailIntake intake(env, opener);
        counts = {};
        QElapsedTimer t;
        t.start();
        intake.InitialFetch();
        scans.push_back(t.nsecsElapsed() / 1e6);
        scanLogins.push_back(counts.loginMs);
        f.scan = counts;
        counts = {};
        t.restart();
        intake.Timer_POP3Timer();
        ticks.push_back(t.nsecsElapsed() / 1e6);
        tickLogins.push_back(counts.loginMs);
        f.tick = counts;
        // The same conversations again, bare.
        bareScans.push_back(BarePop3::session(port, user.toStdString(), f.scan.commands));
        bareTicks.push_back(BarePop3::session(port, user.toStdString(), f.tick.commands));
    }
    f.bareScanMs = median(bareScans);
    f.bareTickMs = median(bareTicks);
    if (f.bareScanMs < 0 || f.bareTickMs < 0)
        std::fprintf(stderr, "mail_bench: the bare client failed\n");
    f.scanMs = median(scans);
    f.tickMs = median(ticks);
    f.scanLoginMs = median(scanLogins);
    f.tickLoginMs = median(tickLogins);
    return f;
}

void print(const char* what, int messages, const Counts& c, double ms, double loginMs, double bareMs) {
    std::printf(
        "%-14s %6d messages: %d login, %d STAT, %2d TOP, %d RETR  ours %7.2f ms (login %6.2f ms), "
        "bare client %7.2f ms: %5.2fx\n",
        what, messages, c.logins, c.stat, c.top, c.retr, ms, loginMs, bareMs, ms / bareMs);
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
    const quint16 port = ports.section(u' ', 0, 0).mid(5).toUShort();
    const QDateTime now = QDateTime::currentDateTime();

    std::map<int, Figures> figures;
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
                                                     port,
                                                     user,
                                                     QString::fromLatin1(kPassword),
                                                     bl::mail::Security::None,
                                                     {},
                                                     60});
        warm->header(warm->messageCount());
        warm->close();
        figures[size] = measure(user, port, now);
    }
    QProcess::execute(QStringLiteral("/usr/bin/python3"),
                      {kScripts + QStringLiteral("/dovecot.py"), QStringLiteral("stop"), dir.path()});

    std::printf("Mail intake against dovecot, %d recent messages, median of %d runs\n", kRecent, kRuns);
    for (int size : {50, 10000}) {
        const Figures& f = figures[size];
        print("full scan", size, f.scan, f.scanMs, f.scanLoginMs, f.bareScanMs);
        print("no-change tick", size, f.tick, f.tickMs, f.tickLoginMs, f.bareTickMs);
    }
    std::printf("goal: ours within 1.2x the bare client's, for both, on both mailboxes\n");
    // dovecot lists the whole mailbox for every session, so both grow with the mailbox; the
    // commands the intake sends do not.
    const Figures& big = figures[10000];
    const Figures& small = figures[50];
    std::printf("10,000 / 50 messages: ours full scan %.2f, no-change tick %.2f; bare client %.2f and %.2f\n",
                big.scanMs / small.scanMs, big.tickMs / small.tickMs, big.bareScanMs / small.bareScanMs,
                big.bareTickMs / small.bareTickMs);
    return 0;
}
