// Crash safety: the window (crash_harness, built as the program builds it, its handlers in a tight
// loop) is killed with SIGKILL at random moments of a busy run and started again, over and over,
// while request mails arrive and station tags change; then it runs until nothing is left to do.
// At the end every request ever seen in the spool, and every request mail, must be Sent with both
// of its files, and every request must have been mailed back: once, or twice only when a run was
// killed while that very reply was on its way (the server may have taken it before the rename).
//
// Every other kill is aimed at a reply on its way (killed 0 to 6 ms after the harness starts
// mailing it); the others fall anywhere, start-up included.
// Figures come from the environment: BL_CRASH_KILLS (kills, default 16), BL_CRASH_MAILS (request
// mails, default 40), BL_CRASH_SEED (default: from the clock; printed, so a run can be repeated).
// scripts/crash-soak.sh runs a long version.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <random>

#include "station/StationStore.h"
#include "tests/support/FaultSupport.h"
#include "tests/support/RealServers.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using faults::readAll;
using faults::station;

int setting(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value >= 0 ? value : fallback;
}

class Crash : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!realServersUnavailable().isEmpty())
            GTEST_SKIP() << qPrintable(realServersUnavailable());
        ASSERT_TRUE(dir.isValid());
        stationDir = dir.filePath("station-data");
        ASSERT_EQ(station({"init", stationDir, "--dsn", "CC_Plant_11_07_15"}), 0);
        ASSERT_EQ(station({"log-tag", stationDir, "Line_Pressure", "2011-07-15 04:10:00.005", "12.5"}), 0);
        for (const QString& tag : tags) ASSERT_EQ(station({"set-tag", stationDir, tag, "0"}), 0);
        ASSERT_TRUE(QFile::copy(faults::buildDir() + "/Vantorel.Dll", dir.filePath("Vantorel.Dll")));
        user = realServers().freshUser();
        maildir = dir.filePath("replies/Maildir");
        ASSERT_EQ(smtp.start(dir.path(), maildir), QString());

        QString tagSection = QStringLiteral("[TAGS]\r\nCount=%1\r\n").arg(tags.size());
        for (int i = 0; i < tags.size(); ++i)
            tagSection +=
                QStringLiteral("Tag_%1=%2\r\nMessage_%1=%3\r\n").arg(i + 1).arg(tags[i]).arg(101 + i);
        ASSERT_TRUE(faults::writeHarnessIni(dir.path(), realServers().pop3Port(), smtp.port(), user,
                                            RealServers::kPop3Password, tagSection));
    }

    void TearDown() override {
        if (harness.state() != QProcess::NotRunning) {
            harness.kill();
            harness.waitForFinished(10000);
        }
        smtp.stop();
    }

    // Request mails dated `count` distinct seconds in the last hours; their request keys.
    QStringList deliverMails(int from, int count) {
        QJsonArray mails;
        QStringList keys;
        for (int i = from; i < from + count; ++i) {
            const QDateTime at = mailBase.addSecs(i * 3);
            mails.append(QJsonObject{{"from", "Operator <operator@plant.local>"},
                                     {"subject", "Запрос"},
                                     {"date", at.toString(Qt::RFC2822Date)},
                                     {"kind", "plain"},
                                     {"body", "tlg\nLine_Pressure\n15.07.2011 08:00\n15.07.2011 09:00\n"}});
            keys << "__" + at.toString("yyyy_MM_dd__HH_mm_ss");
        }
        const QString error = realServers().deliver(user, mails);
        EXPECT_EQ(error, QString());
        return keys;
    }

    void startHarness(const QStringList& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("STATION_DIR", stationDir);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", dir.path());
        harness.setProcessEnvironment(env);
        harness.setStandardOutputFile(QProcess::nullDevice());
        harness.setStandardErrorFile(dir.filePath("harness.err"), QIODevice::Append);
        harness.start(faults::buildDir() + "/tests/crash_harness",
                      QStringList{dir.path(), dir.filePath("trace")} + extra);
        ASSERT_TRUE(harness.waitForStarted(10000));
    }

    // Lets the running harness work for `ms`, a station tag changing every 300 ms (each tag in turn,
    // so each at most once a second), and notes what the spool shows. With `untilMailing` it returns
    // true as soon as the harness is mailing a reply (its trace ends with "smtp <folder>").
    bool busyFor(int ms, bool untilMailing) {
        QFile trace(dir.filePath("trace"));
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms && harness.state() == QProcess::Running) {
            if (sinceChange.elapsed() >= 300) {
                ++tagValue;
                store->setTag(tags[tagValue % tags.size()].toStdString(), std::int64_t(tagValue));
                ++tagChanges;
                sinceChange.restart();
                look();
            }
            if (untilMailing && trace.open(QIODevice::ReadOnly)) {
                trace.seek(std::max<qint64>(0, trace.size() - 200));
                const QByteArray tail = trace.read(200).trimmed();
                trace.close();
                if (tail.mid(tail.lastIndexOf('\n') + 1).startsWith("smtp "))
                    return true;
            }
            QThread::usleep(untilMailing ? 300 : 10000);
        }
        return false;
    }

    QString spoolDir() const { return dir.filePath("requests"); }
    QStringList spool() const {
        return QDir(spoolDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Notes every request visible in the spool now.
    void look() {
        for (const QString& name : spool()) seen.insert(faults::requestKey(name));
    }

    const QStringList tags{"Crash_1", "Crash_2", "Crash_3", "Crash_4"};
    QTemporaryDir dir;
    QString stationDir;
    QString user;
    QString maildir;
    faults::SmtpServer smtp;
    QProcess harness;
    QSet<QString> seen;
    std::unique_ptr<bl::station::StationStore> store;
    QElapsedTimer sinceChange;
    int tagValue = 0;
    int tagChanges = 0;
    const QDateTime mailBase =
        QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch()).addSecs(-3 * 3600);
};

TEST_F(Crash, KilledAtRandomMomentsNothingIsLostAndOnlyAReplyOnItsWayMayGoTwice) {
    const int kills = setting("BL_CRASH_KILLS", 16);
    const int mailCount = std::max(2, setting("BL_CRASH_MAILS", 40));
    const quint32 seed =
        quint32(setting("BL_CRASH_SEED", int(QDateTime::currentMSecsSinceEpoch() % 1000000)));
    std::printf("crash test: seed %u, %d kills, %d request mails (BL_CRASH_SEED=%u repeats it)\n", seed,
                kills, mailCount, seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(30, 1200);
    std::uniform_int_distribution<int> sendMomentUs(0, 6000);
    int targeted = 0;

    // The mails come in batches over the run, so that most runs have mail to file, answer and send.
    const int batches = std::clamp(kills, 1, 10);
    QStringList mailKeys;
    int delivered = 0;
    const auto deliverBatch = [&](int batch) {
        const int upTo = mailCount * (batch + 1) / batches;
        if (upTo > delivered)
            mailKeys += deliverMails(delivered, upTo - delivered);
        delivered = upTo;
    };
    store = std::make_unique<bl::station::StationStore>(
        bl::station::StationStore::open(stationDir.toStdString()));
    sinceChange.start();
    int launches = 0;

    for (int k = 0; k < kills; ++k) {
        if (k * batches % kills < batches)
            deliverBatch(k * batches / kills);
        startHarness();
        ++launches;
        const int delay = delayMs(random);
        busyFor(delay, false);
        // Every other kill falls while a reply is on its way, when one comes within a second: before
        // the server has it, or after it took it and before the rename.
        if (k % 2 == 1 && busyFor(1000, true)) {
            ++targeted;
            QThread::usleep(unsigned(sendMomentUs(random)));
        }
        harness.kill();  // SIGKILL
        ASSERT_TRUE(harness.waitForFinished(10000));
        look();
    }
    if (delivered < mailCount)
        deliverBatch(batches - 1);

    // Let it finish.
    startHarness({"--until-idle", "120"});
    ++launches;
    while (!harness.waitForFinished(50)) look();
    look();
    const auto notDone = [this] {
        QStringList left;
        for (const QString& name : spool()) {
            if (!name.startsWith(u'2'))
                left << name;
        }
        const QStringList errors = QString::fromUtf8(readAll(dir.filePath("harness.err"))).split(u'\n');
        return ("left in the spool: " + left.join(", ") + "\nthe harness said last:\n" +
                errors.mid(std::max<qsizetype>(0, errors.size() - 10)).join(u'\n'))
            .toStdString();
    };
    ASSERT_EQ(harness.exitStatus(), QProcess::NormalExit) << notDone();
    ASSERT_EQ(harness.exitCode(), 0) << notDone();

    // Runs killed while a reply was on its way, by request.
    QMap<QString, int> mayGoTwice;
    int killedWhileMailing = 0;
    QStringList runs = QString::fromUtf8(readAll(dir.filePath("trace"))).split("start ", Qt::SkipEmptyParts);
    ASSERT_LE(runs.size(), launches);
    runs.removeLast();  // the last run ended by itself
    for (const QString& run : runs) {
        const QString last = run.trimmed().section(u'\n', -1);
        if (last.startsWith("smtp ")) {
            ++mayGoTwice[faults::requestKey(last.mid(5))];
            ++killedWhileMailing;
        }
    }

    // Every request ever seen, and every request mail, is Sent with both its files.
    const QStringList final = spool();
    QSet<QString> sent;
    for (const QString& name : final) {
        EXPECT_TRUE(name.startsWith(u'2')) << qPrintable(name);
        EXPECT_TRUE(QFileInfo(spoolDir() + "/" + name + "/request.txt").isFile()) << qPrintable(name);
        EXPECT_TRUE(QFileInfo(spoolDir() + "/" + name + "/report.txt").isFile()) << qPrintable(name);
        sent.insert(faults::requestKey(name));
    }
    for (const QString& key : mailKeys)
        EXPECT_TRUE(sent.contains(key)) << "request mail lost: " << qPrintable(key);
    for (const QString& key : seen) EXPECT_TRUE(sent.contains(key)) << "request lost: " << qPrintable(key);

    // Mailed back once each; twice only where a run died while mailing it.
    const QMap<QString, int> replies = faults::repliesPerRequest(maildir);
    int duplicates = 0;
    for (const QString& key : sent) {
        const int n = replies.value(key);
        EXPECT_GE(n, 1) << "never mailed: " << qPrintable(key);
        EXPECT_LE(n - 1, mayGoTwice.value(key)) << "mailed " << n << " times: " << qPrintable(key);
        duplicates += std::max(0, n - 1);
    }
    for (auto it = replies.begin(); it != replies.end(); ++it)
        EXPECT_TRUE(sent.contains(it.key())) << "a reply for no request: " << qPrintable(it.key());

    const int hidden = int(
        QDir(spoolDir()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).size() - final.size());
    // What the runs would have shown in error boxes (a tag change filed twice in one second, say).
    const QStringList boxes = QString::fromUtf8(readAll(dir.filePath("harness.err")))
                                  .split(u'\n')
                                  .filter(QStringLiteral("error box: "));
    for (const QString& box : boxes) std::printf("  %s\n", qUtf8Printable(box));
    int tagRequests = 0;
    for (const QString& key : sent) tagRequests += key.startsWith("__Crash_") ? 1 : 0;
    std::printf(
        "crash test: seed %u: %d kills (%d aimed at a reply on its way, %d landed there), %d starts; %d "
        "requests "
        "(%d request mails, %d from %d tag changes), all Sent; %d replies, %d mailed twice; %d build "
        "folders left hidden; %d error boxes\n",
        seed, kills, targeted, killedWhileMailing, launches, int(sent.size()), int(mailKeys.size()),
        tagRequests, tagChanges, int(faults::deliveredReplies(maildir).size()), duplicates, hidden,
        int(boxes.size()));
}

}  // namespace
