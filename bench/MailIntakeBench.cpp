// Mail intake cost against a real dovecot: a full scan and a tick that finds no change, for a
// mailbox of 10,000 messages of which 20 arrived in the last day and for one of 50, as POP3
// commands and time. The scan reads back to the first message outside the one-day window only, so
// its commands do not grow with the mailbox; a no-change tick is one login, one STAT and one TOP.
// The goal is a time ratio below 1.2 for both; the time without the login is printed as well.
//
//   build/bench/mail_bench        (as root: dovecot reads mail as nobody)
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "mail/MailIntake.h"
#include "mail/PocoPop3Session.h"

namespace {

const QString kScripts = QStringLiteral(BL_MAIL_SERVERS_DIR);
const char* const kPassword = "bench-pw";
constexpr int kRuns = 7;
constexpr int kRecent = 20;

// Counts what the intake asks of the server.
struct Counts {
    int logins = 0, stat = 0, top = 0, retr = 0;
    double loginMs = 0;  // connecting and logging in, where the server lists the mailbox
};

class CountingSession final : public bl::mail::Pop3Session {
  public:
    CountingSession(std::unique_ptr<bl::mail::Pop3Session> inner, Counts* counts)
        : inner_(std::move(inner)), c_(counts) {}
    int messageCount() override {
        ++c_->stat;
        return inner_->messageCount();
    }
    QByteArray header(int n) override {
        ++c_->top;
        return inner_->header(n);
    }
    QByteArray message(int n) override {
        ++c_->retr;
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

struct Figures {
    Counts scan, tick;
    double scanMs = 0, tickMs = 0;
    double scanLoginMs = 0, tickLoginMs = 0;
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
    std::vector<double> scans, ticks, scanLogins, tickLogins;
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
    }
    f.scanMs = median(scans);
    f.tickMs = median(ticks);
    f.scanLoginMs = median(scanLogins);
    f.tickLoginMs = median(tickLogins);
    return f;
}

void print(const char* what, int messages, const Counts& c, double ms, double loginMs) {
    std::printf(
        "%-16s %6d messages: %d login, %d STAT, %2d TOP, %d RETR  %7.2f ms (login %6.2f ms, rest %6.2f ms)\n",
        what, messages, c.logins, c.stat, c.top, c.retr, ms, loginMs, ms - loginMs);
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
        print("full scan", size, f.scan, f.scanMs, f.scanLoginMs);
        print("no-change tick", size, f.tick, f.tickMs, f.tickLoginMs);
    }
    const Figures& big = figures[10000];
    const Figures& small = figures[50];
    std::printf("ratio 10,000 / 50: full scan %.2f, no-change tick %.2f (goal: both below 1.2)\n",
                big.scanMs / small.scanMs, big.tickMs / small.tickMs);
    // dovecot lists the whole mailbox for the session at its first command, so part of the growth is
    // the server's per-session cost; the commands the intake sends do not grow.
    std::printf("without the login: full scan %.2f, no-change tick %.2f\n",
                (big.scanMs - big.scanLoginMs) / (small.scanMs - small.scanLoginMs),
                (big.tickMs - big.tickLoginMs) / (small.tickMs - small.tickLoginMs));
    return 0;
}
