// Months of station time in minutes: the program's window, built as main.cpp builds it (the tag
// library beside the program, the archive stand-in, the configuration beside the program, the real
// mail servers it names, the error handling of a program without a screen), on a simulated clock.
// Station time stands still while a handler works and jumps to the next thing due when it returns,
// so a month of request mails, tag ticks and timer ticks costs only the work itself, on a quiet
// machine or a busy one alike. scripts/memory-months.sh starts the mail servers and the station
// and runs it; the resident size is what it is there for.
//
//   months_harness PROGRAM_DIR MAILDIR [--days D] [--mail-minutes M] [--tag-minutes T]
//                  [--sample-minutes S] [--exit-holding-heap]
//
// On the simulated clock, from 01.01.2024 00:00 local time:
//   - every M station-minutes (default 8) a mail is put into MAILDIR (the station's mailbox, served
//     by dovecot): in every ten, eight request mails from the correspondent that our mail server
//     vouched for (three tag requests, `tlg`, of the hour before, then an alarm request, `alg`, of
//     the hour before, and so on), one forged request (refused by the sender check) and one mail
//     from someone else;
//   - every T station-minutes (default 37) one of the monitored tags changes at the station, with
//     an alarm message of its message number in the alarm archive at that moment;
//   - every 2 station-seconds the tag timer's handler runs, and every CheckTime station-minutes
//     (from the configuration) the handlers of the POP3, SMTP and report timers, in that order;
//   - every S station-minutes (default 360), when the window's event log first holds its 10,000
//     lines, and at the end, one line on the standard output:
//       sample day=D rss_kb=N heap_kb=N arena_kb=N sqlite_kb=N log_box=N log_total=N mails=N requests=N
//              forged=N others=N tag_changes=N
//              pending=N reported=N sent=N causes=N real_s=N cpu_s=N [log_full]
//     rss_kb is VmRSS; heap_kb the bytes the allocator has handed out and not had back (mallinfo2:
//     in use in the arenas plus mapped blocks); arena_kb what it holds from the system for them;
//     sqlite_kb the part of the heap in use that SQLite holds (sqlite3_memory_used: its page caches,
//     schemas and statements, in every connection of the process: the tag library's, the archive
//     stand-in's (one per query) and this harness's writer of the station's tag values; its
//     writer of alarm messages is opened for each message);
//     log_box the lines in the window's log box; log_total the lines logged since the start;
//     pending/reported/sent the spool's folders by state; causes the ": Причина:" lines logged
//     (each failure has one); real_s and cpu_s the real time and the processor time (user and
//     system, all threads) since the start.
// The window's own timers never fire by themselves here (the minute is made too long for them, and
// the tag timer is stopped): only the simulated clock runs the handlers, each through the timer's
// signal, so with the window's own error handling. Station time does not move inside a handler:
// where one lets the message loop run (a scan does, once per message), no other handler runs
// meanwhile, while in the program the tag timer would.
//
// --exit-holding-heap ends the run with std::exit() from inside the message loop: the window, the
// event log and all they hold are never freed, so a heap profiler (heaptrack) counts what the
// program holds at the end of the run as not freed, by the place it was allocated.
#include <grp.h>
#include <malloc.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTimer>
#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/EventLogPresenter.h"
#include "shell/MainForm.h"
#include "station/ArchiveStandIn.h"
#include "station/ArchiveStore.h"
#include "station/StationStore.h"
#include "tags/IoTags.h"
#include "tests/support/WindowTimers.h"

namespace {

struct Options {
    QString programDir;
    QString maildir;
    double days = 35;
    int mailMinutes = 8;
    int tagMinutes = 37;
    int sampleMinutes = 360;
    bool exitHoldingHeap = false;
};

// The tags the script's configuration monitors, with their message numbers; the tag the tag
// requests ask for, which the script archives a value a minute for the whole run.
const QStringList kTags{"Months_1", "Months_2", "Months_3", "Months_4"};
constexpr int kFirstMessageNumber = 201;
const QString kArchivedTag = QStringLiteral("Months_Level");
const QString kPeer = QStringLiteral("operator@plant.local");
const QString kSubject = QStringLiteral("request");
// Our own mail server's authserv-id: the configuration trusts what it says of a sender.
const QByteArray kOurServer = "mx.plant.local";
constexpr qint64 kTagTickSeconds = 2;

bool parse(int argc, char** argv, Options* o) {
    if (argc < 3)
        return false;
    o->programDir = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    o->maildir = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const QByteArray a(argv[i]);
        const bool hasValue = i + 1 < argc;
        if (a == "--exit-holding-heap") {
            o->exitHoldingHeap = true;
        } else if (a == "--days" && hasValue) {
            o->days = QByteArray(argv[++i]).toDouble();
        } else if (a == "--mail-minutes" && hasValue) {
            o->mailMinutes = QByteArray(argv[++i]).toInt();
        } else if (a == "--tag-minutes" && hasValue) {
            o->tagMinutes = QByteArray(argv[++i]).toInt();
        } else if (a == "--sample-minutes" && hasValue) {
            o->sampleMinutes = QByteArray(argv[++i]).toInt();
        } else {
            return false;
        }
    }
    return o->days > 0 && o->mailMinutes > 0 && o->tagMinutes > 0 && o->sampleMinutes > 0;
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The spool's entries by state (Pending, Reported, Sent), counted as the directory is read: a
// list of them all would itself raise the memory this harness is there to measure.
std::array<qlonglong, 3> countByState(const QString& spoolDir) {
    std::array<qlonglong, 3> counts{};
    for (QDirIterator entries(spoolDir, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
         entries.hasNext();) {
        entries.next();
        const QString name = entries.fileName();
        const int state = name.isEmpty() ? -1 : name.front().unicode() - u'0';
        if (state >= 0 && state < 3)
            ++counts[std::size_t(state)];
    }
    return counts;
}

long statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key(field);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// The station and its mailbox, as the outside world changes them while the program runs.
class Station {
  public:
    Station(const Options& o, const QString& stationDir)
        : o_(o),
          store_(bl::station::StationStore::open(stationDir.toStdString())),
          archivePath_(bl::station::archiveDatabasePath(stationDir.toStdString(),
                                                        bl::station::archiveCatalog(store_.dsn()))) {
        const passwd* nobody = ::getpwnam("nobody");
        const group* nogroup = ::getgrnam("nogroup");
        owner_ = nobody != nullptr ? nobody->pw_uid : ::getuid();
        group_ = nogroup != nullptr ? nogroup->gr_gid : ::getgid();
    }

    // The mail of slot number `mails()`, dated `at`: mostly a request from the correspondent that
    // our server vouched for (three tag requests of the hour before, then an alarm request of the
    // hour before, and so on); in every ten, one forged request (no Authentication-Results of our
    // server: refused, logged once) and one mail from someone else (looked at by its header only).
    // Written into tmp/ and moved into new/ as a delivery agent does, owned by the user dovecot
    // reads mail as.
    bool deliverMail(const QDateTime& at) {
        const QString stamp = QStringLiteral("dd.MM.yyyy HH:mm");
        const int slot = mails_ % 10;
        QByteArray head = "Received: from mail.plant.local by " + kOurServer + "; " +
                          at.toString(Qt::RFC2822Date).toUtf8() + "\r\n";
        QString from = "Operator <" + kPeer + ">";
        QString subject = kSubject;
        QString body;
        if (slot == 9) {
            from = QStringLiteral("News <news@elsewhere.example>");
            subject = QStringLiteral("Weekly news");
            body = QStringLiteral("Nothing for the station.\r\n");
            ++others_;
        } else {
            if (slot == 4) {
                ++forged_;
            } else {
                head.prepend("Authentication-Results: " + kOurServer +
                             "; dmarc=pass header.from=plant.local\r\n");
                ++requests_;
            }
            const bool alarms = requests_ % 4 == 0;
            body = (alarms ? QStringLiteral("alg\r\nRus\r\n") : "tlg\r\n" + kArchivedTag + "\r\n") +
                   at.addSecs(-3600).toString(stamp) + "\r\n" + at.toString(stamp) + "\r\n";
        }
        const QString name =
            QStringLiteral("%1.M%2P%3.months").arg(at.toSecsSinceEpoch()).arg(mails_).arg(::getpid());
        const QByteArray text =
            head + ("From: " + from + "\r\nTo: station@plant.local\r\nSubject: " + subject +
                    "\r\nDate: " + at.toString(Qt::RFC2822Date) + "\r\nMessage-ID: <" + name +
                    "@plant.local>\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: text/plain; charset=us-ascii\r\n\r\n" +
                    body)
                       .toUtf8();
        const QString tmp = o_.maildir + "/tmp/" + name;
        QFile file(tmp);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return false;
        file.close();
        if (::chown(QFile::encodeName(tmp).constData(), owner_, group_) != 0 ||
            !QFile::rename(tmp, o_.maildir + "/new/" + name))
            return false;
        ++mails_;
        return true;
    }

    // The next tag in turn takes the other of its two values, and its alarm message is archived.
    void changeTag(const QDateTime& at) {
        const int i = tagChanges_ % int(kTags.size());
        const std::int64_t value = (tagChanges_ / int(kTags.size())) % 2 == 0 ? 1 : 0;
        store_.setTag(kTags[i].toStdString(), value);
        bl::station::AlarmMessage message;
        message.msgNr = kFirstMessageNumber + i;
        message.state = value == 1 ? 1 : 2;
        message.utcSeconds = at.toSecsSinceEpoch();
        message.fields[7] = double(value);
        message.fields[37] = std::string("Months alarm ") + std::to_string(i + 1);
        // Opened for each message and closed again, as the station's own process would write it:
        // a writer held open for the whole run keeps the archive's pages in its cache, about a
        // page a station-day, and that memory is the station's, not the program's.
        bl::station::ArchiveWriter::open(archivePath_).addAlarm(message);
        ++tagChanges_;
    }

    int mails() const { return mails_; }
    int requests() const { return requests_; }
    int forged() const { return forged_; }
    int others() const { return others_; }
    int tagChanges() const { return tagChanges_; }

  private:
    const Options& o_;
    bl::station::StationStore store_;
    std::string archivePath_;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    int mails_ = 0;
    int requests_ = 0;
    int forged_ = 0;
    int others_ = 0;
    int tagChanges_ = 0;
};

// The simulated clock's schedule, in station-seconds since the start.
struct Schedule {
    qint64 end = 0;
    qint64 tagTick = kTagTickSeconds;
    qint64 check = 0;
    qint64 mail = 0;
    qint64 tagChange = 0;
    qint64 sample = 0;
    qint64 next() const { return std::min({end, tagTick, check, mail, tagChange, sample}); }
};

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    app.setApplicationName(QStringLiteral("Brisklane"));
    app.setQuitOnLastWindowClosed(false);
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: months_harness PROGRAM_DIR MAILDIR [--days D] [--mail-minutes M] "
                     "[--tag-minutes T] [--sample-minutes S] [--exit-holding-heap]\n");
        return 64;
    }
    const QDateTime start(QDate(2024, 1, 1), QTime(0, 0));
    bl::FixedClock clock(start);

    bl::tags::IoTags library;
    const auto bound = library.bind(bl::tags::IoTags::defaultCandidates(o.programDir));
    if (bound.outcome != bl::tags::IoTags::Outcome::Bound) {
        std::fprintf(stderr, "Vantorel.Dll: %s\n", qUtf8Printable(bound.detail));
        return 3;
    }
    QString stationDir = bl::station::defaultStationDir(o.programDir);
    bl::report::ProviderRegistry providers;
    bl::station::registerArchiveStandIn(providers, [stationDir] { return stationDir; });
    Station station(o, stationDir);

    int exitCode = 0;
    {
        // As the program without a screen: errors become event-log lines; the echo counts them.
        bl::shell::EventLog log(clock);
        qint64 logged = 0;
        qint64 causes = 0;
        log.setEcho([&](const QString& line) {
            ++logged;
            if (line.contains(QStringLiteral(": Причина: "))) {
                if (++causes <= 20)
                    std::fprintf(stderr, "%s\n", qUtf8Printable(line));
            }
        });
        bl::shell::EventLogPresenter errors(log);
        bl::shell::TMainForm::Environment env;
        env.library = &library;
        env.programDir = o.programDir;
        env.providers = &providers;
        env.errors = &errors;
        env.clock = &clock;
        // A minute so long that CheckTime minutes overflow the timers: they never fire by themselves.
        env.minuteMs = qint64(1) << 40;
        bl::shell::TMainForm form(log, env);
        form.start();
        test_support::windowTimer(form, "Timer_Tag")->setEnabled(false);
        const qint64 checkMinutes = test_support::windowTimer(form, "Timer_POP3")->interval() / env.minuteMs;
        if (checkMinutes < 1) {
            std::fprintf(stderr, "the configuration gives no CheckTime\n");
            return 3;
        }
        const auto* logBox = form.findChild<QPlainTextEdit*>(QStringLiteral("DeBUG_Memo"));
        const QString spoolDir = o.programDir + QStringLiteral("/requests/");

        Schedule at;
        at.end = qint64(o.days * 86400);
        at.check = checkMinutes * 60;
        at.mail = qint64(o.mailMinutes) * 60 + 7;  // odd seconds: never on a tag tick
        at.tagChange = qint64(o.tagMinutes) * 60 + 1;
        QElapsedTimer real;
        real.start();
        bool logFull = false;

        const auto sample = [&](qint64 t, bool full) {
            const struct mallinfo2 heap = ::mallinfo2();
            const std::array<qlonglong, 3> inSpool = countByState(spoolDir);
            std::printf(
                "sample day=%.3f rss_kb=%ld heap_kb=%zu arena_kb=%zu sqlite_kb=%lld log_box=%d "
                "log_total=%lld mails=%d "
                "requests=%d forged=%d others=%d tag_changes=%d pending=%lld reported=%lld sent=%lld "
                "causes=%lld real_s=%.1f cpu_s=%.1f%s\n",
                double(t) / 86400, statusKb("VmRSS:"), (heap.uordblks + heap.hblkhd) / 1024,
                (heap.arena + heap.hblkhd) / 1024, static_cast<long long>(sqlite3_memory_used() / 1024),
                logBox->document()->blockCount(), logged, station.mails(), station.requests(),
                station.forged(), station.others(), station.tagChanges(), inSpool[0], inSpool[1], inSpool[2],
                causes, double(real.elapsed()) / 1000, cpuSeconds(), full ? " log_full" : "");
            std::fflush(stdout);
        };

        // One point of station time per turn of the message loop, so that what the handlers leave
        // to the loop (deferred deletions, repaints) is done as in the program.
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] {
            const qint64 t = at.next();
            clock.set(start.addSecs(t));
            if (t == at.mail) {
                if (!station.deliverMail(clock.now())) {
                    std::fprintf(stderr, "cannot deliver a mail into %s\n", qUtf8Printable(o.maildir));
                    exitCode = 2;
                    QCoreApplication::exit(exitCode);
                    return;
                }
                at.mail += qint64(o.mailMinutes) * 60;
            }
            if (t == at.tagChange) {
                station.changeTag(clock.now());
                at.tagChange += qint64(o.tagMinutes) * 60;
            }
            if (t == at.tagTick) {
                test_support::fire(form, "Timer_Tag");
                at.tagTick += kTagTickSeconds;
            }
            if (t == at.check) {
                test_support::fire(form, "Timer_POP3");
                test_support::fire(form, "Timer_SMTP");
                test_support::fire(form, "Timer_Report");
                at.check += checkMinutes * 60;
            }
            if (!logFull && logBox->document()->blockCount() >= 10000) {
                logFull = true;
                sample(t, true);
            }
            const bool sampleDue = t == at.sample;
            if (sampleDue) {
                sample(t, false);
                at.sample += qint64(o.sampleMinutes) * 60;
            }
            if (t >= at.end) {
                if (!sampleDue)
                    sample(t, false);
                turn.stop();
                if (o.exitHoldingHeap)
                    std::exit(0);
                QCoreApplication::exit(0);
            }
        });
        turn.start(0);
        if (exitCode == 0)
            exitCode = QApplication::exec();
    }
    library.release();
    return exitCode;
}
