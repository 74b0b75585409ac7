// A full disk, and a failing one, at every write: the window (crash_harness, built as the program
// builds it, against dovecot, aiosmtpd and the stand-in station) runs a busy workload (request
// mails filed, reported with a trend chart and sent, a tag change filed, reported and sent) with a
// layer preloaded under it (DiskFaultLayer.cpp) that counts every write, create, mkdir, rename,
// unlink and forcing call on the spool and the event-log file. One run counts the points; then the
// workload runs again once per point, that call made to fail: with ENOSPC at every point (once),
// with EIO at a sample, and as a full disk that stays full for a stretch of calls at a sample.
// Each run goes on until the harness is idle (the layer has long stopped failing by then: space is
// back) and is checked:
//   - the harness kept running and ended idle by itself: no crash, no hang, nothing left undone;
//   - the failure is in the event log with its cause: a line naming the disk's error;
//   - no error-box storm: no more error lines than calls that failed;
//   - every request mail is Sent and mailed back exactly once (no send is cut here), with the report
//     (and chart) the run without faults mailed: a disk error is never answered as the request's own;
//   - the tag change is answered: its request filed (at once, or once the disk lets it) and mailed;
//   - every request the event log called filed is Sent;
//   - the event-log file is written again once the disk is: it ends with the log's last line.
// Every broken promise is printed with the point that broke it.
//
// BL_DISK_MAILS (default 1) request mails; BL_DISK_EIO_EVERY (default 4) and BL_DISK_FULL_EVERY
// (default 6): EIO and a full-disk stretch at every that many points (0: none); BL_DISK_FULL_FOR
// (default 12): calls in a stretch, 0 for a disk full until space is back, a second after its first
// failure; BL_DISK_ONCE=0 leaves out the runs with ENOSPC once. scripts/disk-full.sh runs the long
// version. The token file has a test of its own below.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "station/StationStore.h"
#include "tests/support/FaultSupport.h"
#include "tests/support/OAuthServer.h"
#include "tests/support/RealServers.h"

namespace {

using faults::readAll;
using faults::station;

int setting(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value >= 0 ? value : fallback;
}

const QString kTag = QStringLiteral("Disk_1");

// The fault layer of the build.
QString layer() {
    return faults::buildDir() + "/tests/libbl_disk_faults.so";
}

// How a run's disk fails: at counted call `at` (0: never), `length` calls long (0: until space is
// back, a second after the first failure), with `error`.
struct Fault {
    int at = 0;
    int length = 1;
    QString error = QStringLiteral("ENOSPC");

    QString describe() const {
        if (length == 0)
            return error + " until space is back (1 s)";
        return length == 1 ? error + " once" : QStringLiteral("%1 for %2 calls").arg(error).arg(length);
    }
    // The words the C library gives the error, as the program's log lines carry them.
    QString words() const {
        return error == "EIO" ? QStringLiteral("Input/output error")
                              : QStringLiteral("No space left on device");
    }
};

// What one run did.
struct Outcome {
    bool finished = false;  // ended by itself
    bool crashed = false;
    int exitCode = -1;
    QStringList points;  // the layer's record: "<n> <call> <path>[ failed <errno>]"
    QStringList failed;  // the points it made fail
    QStringList log;     // every event-log line, from the echo on the standard error
    QStringList logFile;
    QStringList boxes;                                     // the error-box texts
    QStringList spool;                                     // the request folders at the end
    QStringList hidden;                                    // build folders left
    QMap<QString, QList<faults::DeliveredReply>> replies;  // by request key
    QString errTail;
};

class DiskFull : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!realServersUnavailable().isEmpty())
            GTEST_SKIP() << qPrintable(realServersUnavailable());
        if (!QFileInfo(layer()).isFile())
            GTEST_SKIP() << "no " << qPrintable(layer()) << " (the layer is built on Linux only)";
        ASSERT_TRUE(dir.isValid());
        root = QDir(dir.path()).canonicalPath();
        stationDir = root + "/station-data";
        ASSERT_EQ(station({"init", stationDir, "--dsn", "CC_Plant_11_07_15"}), 0);
        // An alarm of the tag's message number at half past every minute of the next hour and a
        // half: the tag change's report has the same rows in every run.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int minute = -5; minute < 90; ++minute) {
            const QDateTime at = now.addSecs(minute * 60);
            ASSERT_EQ(station({"add-alarm", stationDir, "--msgnr", "101", "--state", "1", "--utc",
                               at.toString("yyyy-MM-dd HH:mm:30"), "--ms", "0"}),
                      0);
        }
        for (int minute = 0; minute < 60; minute += 5) {
            const QString at = QStringLiteral("2011-07-15 04:%1:00.005").arg(minute, 2, 10, QChar(u'0'));
            ASSERT_EQ(station({"log-tag", stationDir, "Line_Pressure", at, QString::number(10 + minute)}), 0);
        }
        user = realServers().freshUser();
        maildir = root + "/replies/Maildir";
        ASSERT_EQ(smtp.start(root, maildir), QString());
        ASSERT_TRUE(QDir(root).mkdir("template"));
        ASSERT_TRUE(QFile::copy(faults::buildDir() + "/Vantorel.Dll", root + "/template/Vantorel.Dll"));
        ASSERT_TRUE(faults::writeHarnessIni(
            root + "/template", realServers().pop3Port(), smtp.port(), user, RealServers::kPop3Password,
            QStringLiteral("[Report]\r\nChart=1\r\n[TAGS]\r\nCount=1\r\nTag_1=%1\r\nMessage_1=101\r\n")
                .arg(kTag)));
    }
    void TearDown() override { smtp.stop(); }

    QStringList deliverMails(int count) {
        QJsonArray mails;
        QStringList keys;
        const QDateTime base =
            QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch()).addSecs(-3 * 3600);
        for (int i = 0; i < count; ++i) {
            const QDateTime at = base.addSecs(i * 3);
            mails.append(QJsonObject{{"from", "Operator <operator@plant.local>"},
                                     {"subject", "Запрос"},
                                     {"date", at.toString(Qt::RFC2822Date)},
                                     {"kind", "plain"},
                                     {"body", "tlg\nLine_Pressure\n15.07.2011 08:00\n15.07.2011 09:00\n"}});
            keys << "__" + at.toString("yyyy_MM_dd__HH_mm_ss");
        }
        EXPECT_EQ(realServers().deliver(user, mails), QString());
        return keys;
    }

    // Runs the workload once in a fresh program folder, the disk failing as `fault` says.
    Outcome runWorkload(const QString& name, const Fault& fault) {
        const QString programDir = root + "/" + name;
        QDir().mkpath(programDir + "/requests");
        for (const char* file : {"Vantorel.Dll", "Brisklane.ini"})
            QFile::copy(root + "/template/" + file, programDir + "/" + file);
        EXPECT_EQ(station({"set-tag", stationDir, kTag, "0"}), 0);
        QSet<QString> before;
        for (const auto& reply : faults::deliveredReplies(maildir)) before.insert(reply.file);

        QProcess harness;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("STATION_DIR", stationDir);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", root);
        env.insert("LD_PRELOAD", layer());
        // The sanitizer build's runtime wants to be the first library loaded; the layer is.
        env.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
        env.insert("BL_FAULT_PATHS", programDir + "/requests:" + programDir + "/events.log");
        env.insert("BL_FAULT_RECORD", programDir + "/points");
        env.insert("BL_FAULT_AT", QString::number(fault.at));
        env.insert("BL_FAULT_FOR", QString::number(fault.length));
        env.insert("BL_FAULT_ERRNO", fault.error);
        const QString spaceBack = programDir + "/space-back";
        env.insert("BL_FAULT_SPACE_BACK", spaceBack);
        harness.setProcessEnvironment(env);
        harness.setStandardOutputFile(QProcess::nullDevice());
        harness.setStandardErrorFile(programDir + "/harness.err");
        QStringList args{programDir, programDir + "/trace", "--until-idle", "60", "--echo-log"};
        // What happens once space is back is the point: the run goes on at least until then (the
        // layer says so at the end of a stretch, this test a second into a disk full until then).
        if (fault.at > 0)
            args << "--idle-after" << spaceBack;
        harness.start(faults::buildDir() + "/tests/crash_harness", args);
        Outcome r;
        if (!harness.waitForStarted(10000))
            return r;
        // The tag changes once, as soon as the first request is there.
        bool changed = false;
        QElapsedTimer running;
        running.start();
        QElapsedTimer full;
        while (!harness.waitForFinished(50) && running.elapsed() < 90000) {
            if (!changed &&
                !QDir(programDir + "/requests").entryList({"0*", "1*", "2*"}, QDir::Dirs).isEmpty())
                changed = station({"set-tag", stationDir, kTag, "7"}) == 0;
            const bool reached = fault.at > 0 && readAll(programDir + "/points").contains(" failed ");
            if (reached && !full.isValid())
                full.start();
            // A disk full until space is back gets it a second after its first failure; a run that
            // never reaches its point, after five seconds.
            const bool back = (fault.length == 0 && full.isValid() && full.elapsed() >= 1000) ||
                              (fault.at > 0 && !reached && running.elapsed() > 5000);
            if (back && !QFileInfo::exists(spaceBack)) {
                QFile file(spaceBack);
                file.open(QIODevice::WriteOnly);
            }
        }
        if (harness.state() != QProcess::NotRunning) {
            harness.kill();  // a hang: the harness gives up by itself after 60 s
            harness.waitForFinished(10000);
        } else {
            r.finished = true;
        }
        r.crashed = harness.exitStatus() == QProcess::CrashExit;
        r.exitCode = harness.exitCode();

        static const QRegularExpression eventLine(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d: )");
        const QStringList err = QString::fromUtf8(readAll(programDir + "/harness.err")).split(u'\n');
        for (const QString& line : err) {
            if (eventLine.match(line).hasMatch())
                r.log << line;
            else if (line.startsWith("error box: "))
                r.boxes << line.mid(11);
        }
        r.errTail = err.mid(std::max<qsizetype>(0, err.size() - 8)).join(u'\n');
        QFile logFile(programDir + "/events.log");
        if (logFile.open(QIODevice::ReadOnly))
            r.logFile =
                QString(QStringDecoder("windows-1251")(logFile.readAll())).split("\r\n", Qt::SkipEmptyParts);
        r.points = QString::fromUtf8(readAll(programDir + "/points")).split(u'\n', Qt::SkipEmptyParts);
        for (const QString& p : r.points) {
            if (p.contains(" failed "))
                r.failed << p;
        }
        const QDir spool(programDir + "/requests");
        r.spool = spool.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        r.hidden = spool.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& shown : r.spool) r.hidden.removeAll(shown);
        for (const auto& reply : faults::deliveredReplies(maildir)) {
            if (!before.contains(reply.file))
                r.replies[faults::requestKey(reply.folder)] << reply;
        }
        return r;
    }

    QTemporaryDir dir;
    QString root;
    QString stationDir;
    QString user;
    QString maildir;
    faults::SmtpServer smtp;
};

// Keys of the tag change's requests among `keys`.
QStringList tagKeys(const QStringList& keys) {
    return keys.filter(QRegularExpression("^__" + kTag + "__"));
}

// The promises one run broke, one line each. `reference` is the run without faults.
QStringList brokenPromises(const Outcome& r, const Fault& fault, const QStringList& mailKeys,
                           const Outcome& reference) {
    QStringList broken;
    if (r.crashed)
        broken << "the harness crashed: " + r.errTail;
    else if (!r.finished)
        broken << "the harness hung (killed after 90 s)";
    else if (r.exitCode != 0)
        broken << QStringLiteral("the harness did not finish its work (exit code %1): ").arg(r.exitCode) +
                      r.errTail;

    // The failure in the log with the disk's own words: on a cause line after the failure's own
    // line, or in the error box's text, which a program without a screen logs as a line.
    const auto namesTheError = [&](const QString& line) {
        const QString text = line.mid(19);
        return line.contains(fault.words()) &&
               (text.startsWith(": Причина: ") || r.boxes.contains(text.mid(2)));
    };
    if (!r.failed.isEmpty() && std::none_of(r.log.begin(), r.log.end(), namesTheError))
        broken << "the failure is not logged with its cause: no cause line and no error box says \"" +
                      fault.words() + "\"";
    if (r.boxes.size() > std::max<qsizetype>(1, r.failed.size()))
        broken << QStringLiteral("an error-box storm: %1 error boxes for %2 failed calls")
                      .arg(r.boxes.size())
                      .arg(r.failed.size());

    // Everything answered once, with the report the run without faults mailed.
    QStringList keys;
    for (const QString& name : r.spool) keys << faults::requestKey(name);
    const auto sameReply = [&](const QString& key, const QString& referenceKey) {
        const auto& got = r.replies.value(key);
        if (got.size() != 1) {
            broken << QStringLiteral("a request not mailed back exactly once: %1, %2 times")
                          .arg(key)
                          .arg(got.size());
            return;
        }
        const auto& want = reference.replies.value(referenceKey).value(0);
        for (const QString& file : {QStringLiteral("report.txt"), QStringLiteral("chart.png")}) {
            if (got[0].attachments.value(file) != want.attachments.value(file))
                broken << "a " + file + " mailed that is not the one the run without faults mailed: " + key +
                              " (" + QString::number(got[0].attachments.value(file).size()) + " bytes, not " +
                              QString::number(want.attachments.value(file).size()) + ")";
        }
    };
    for (const QString& key : mailKeys) {
        if (!r.spool.contains("2" + key))
            broken << "a request mail not Sent: " + key;
        sameReply(key, key);
    }
    // The tag change's report covers the minutes around the change, so its rows differ from run to
    // run; their number does not (an alarm every minute), unless the request was filed late, once
    // the disk took it: then it covers the minutes since the change, more rows.
    const QStringList tags = tagKeys(keys);
    if (tags.isEmpty())
        broken << "the tag change's request is lost";
    if (tags.size() > 1)
        broken << "the tag change filed more than once: " + tags.join(", ");
    const QByteArray referenceTag = reference.replies.value(tagKeys(reference.replies.keys()).value(0))
                                        .value(0)
                                        .attachments.value("report.txt");
    for (const QString& key : tags) {
        if (!r.spool.contains("2" + key))
            broken << "the tag change's request not Sent: " + key;
        const auto& got = r.replies.value(key);
        if (got.size() != 1)
            broken << QStringLiteral("a request not mailed back exactly once: %1, %2 times")
                          .arg(key)
                          .arg(got.size());
        else if (got[0].attachments.value("report.txt").count('\n') < referenceTag.count('\n'))
            broken << "a report.txt mailed with fewer rows than the run without faults mailed: " + key +
                          " (" + QString::number(got[0].attachments.value("report.txt").count('\n')) +
                          " lines, not " + QString::number(referenceTag.count('\n')) + ")";
    }
    for (const QString& name : r.spool) {
        if (!name.startsWith(u'2'))
            broken << "left in the spool: " + name;
    }
    // What the log called filed is there, Sent.
    for (const QString& line : r.log) {
        const qsizetype at = line.indexOf(QStringLiteral(": Сообщение сохранено в "));
        if (at < 0)
            continue;
        const QString name = line.section(u'/', -1);
        if (!r.spool.contains("2" + name.mid(1)))
            broken << "a request logged as filed is not Sent: " + name;
    }
    // The event-log file is written again once the disk is.
    if (!r.log.isEmpty() && (r.logFile.isEmpty() || r.logFile.last() != r.log.last()))
        broken << QStringLiteral("the event-log file was not written again: %1 of %2 lines, its last: %3")
                      .arg(r.logFile.size())
                      .arg(r.log.size())
                      .arg(r.logFile.isEmpty() ? QString() : r.logFile.last());
    return broken;
}

TEST_F(DiskFull, EveryWriteCreateRenameAndForcingCallFailingLosesNothingThatWasCalledSaved) {
    const int mails = std::max(1, setting("BL_DISK_MAILS", 1));
    const int eioEvery = setting("BL_DISK_EIO_EVERY", 4);
    const int fullEvery = setting("BL_DISK_FULL_EVERY", 6);
    const int fullFor = setting("BL_DISK_FULL_FOR", 12);
    const bool once = setting("BL_DISK_ONCE", 1) != 0;
    const QStringList mailKeys = deliverMails(mails);

    // The run without faults: the points, and the replies every later run must mail.
    const Outcome reference = runWorkload("count", Fault{});
    ASSERT_TRUE(reference.finished && reference.exitCode == 0) << qPrintable(reference.errTail);
    const QStringList referenceBroken = brokenPromises(reference, Fault{}, mailKeys, reference);
    ASSERT_TRUE(referenceBroken.isEmpty()) << qPrintable(referenceBroken.join(u'\n'));
    ASSERT_EQ(tagKeys(reference.replies.keys()).size(), 1);
    const int points = int(reference.points.size());
    QMap<QString, int> byCall;
    for (const QString& p : reference.points) ++byCall[p.section(u' ', 1, 1)];
    QStringList calls;
    for (auto it = byCall.begin(); it != byCall.end(); ++it)
        calls << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    std::printf("disk full: workload of %d request mail(s) and a tag change: %d points counted (%s)\n", mails,
                points, qPrintable(calls.join(", ")));

    // Every point with ENOSPC once; EIO once and a full disk for a stretch at a sample.
    std::vector<Fault> faults;
    for (int n = 1; n <= points; ++n) {
        const QString call = reference.points.value(n - 1).section(u' ', 1, 1);
        // A full disk never refuses an unlink or rmdir: those points are tried with EIO alone.
        const bool freesSpace = call == "unlink" || call == "rmdir";
        if (!freesSpace && once)
            faults.push_back({n, 1, "ENOSPC"});
        if (freesSpace || (eioEvery > 0 && n % eioEvery == 0))
            faults.push_back({n, 1, "EIO"});
        if (fullEvery > 0 && (n - 1) % fullEvery == 0)
            faults.push_back({n, fullFor, "ENOSPC"});
    }
    int tried = 0;
    int notReached = 0;
    int leftHidden = 0;
    int brokenCount = 0;
    QMap<QString, int> tries;
    QMap<QString, int> kinds;
    for (const Fault& fault : faults) {
        const Outcome r = runWorkload(QStringLiteral("run-%1").arg(++tried), fault);
        ++tries[fault.length == 1   ? fault.error + " once"
                : fault.length == 0 ? "ENOSPC until space is back"
                                    : "ENOSPC stretches"];
        if (r.failed.isEmpty()) {
            ++notReached;  // this run made fewer calls: nothing failed
            continue;
        }
        leftHidden += r.hidden.isEmpty() ? 0 : 1;  // a build folder its clean-up could not remove
        for (const QString& promise : brokenPromises(r, fault, mailKeys, reference)) {
            ++brokenCount;
            ++kinds[promise.section(u':', 0, 0)];
            std::printf("  broken at point %s (%s): %s\n", qPrintable(r.failed.first()),
                        qPrintable(fault.describe()), qPrintable(promise));
        }
    }
    for (auto it = kinds.begin(); it != kinds.end(); ++it)
        std::printf("  %d x %s\n", it.value(), qUtf8Printable(it.key()));
    QStringList triedText;
    for (auto it = tries.begin(); it != tries.end(); ++it)
        triedText << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    std::printf(
        "disk full: %d points, %d runs with a failing disk (%s; %d reached no failing call), %d broken "
        "promises; %d runs left a hidden build folder behind\n",
        points, tried, qPrintable(triedText.join(", ")), notReached, brokenCount, leftHidden);
    EXPECT_EQ(brokenCount, 0);
}

// The token file, where the refresh token lives: `Brisklane --authorize` (the program itself, as
// the user runs it, against the local authorization server) saves a new token over an old one, the
// disk failing at each of its calls in turn. Whatever fails, the program says so with the disk's
// words and exit code 1, and the file holds a whole token, the old one or the new one, never a cut
// one; no temporary file is left beside it.
TEST(DiskFullTokenFile, TheTokenFileHoldsAWholeTokenOldOrNewWhicheverCallFails) {
    if (!QFileInfo(layer()).isFile())
        GTEST_SKIP() << "no " << qPrintable(layer());
    QTemporaryDir serverDir;
    ASSERT_TRUE(serverDir.isValid());
    OAuthServer server;
    const QString serverError = server.start(serverDir.path());
    if (!serverError.isEmpty())
        GTEST_SKIP() << qPrintable(serverError);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString programDir = QDir(dir.path()).canonicalPath();
    ASSERT_TRUE(QFile::copy(faults::buildDir() + "/Brisklane", programDir + "/Brisklane"));
    QFile ini(programDir + "/Brisklane.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[OAuth2]\r\nTokenEndpoint=%1\r\nDeviceEndpoint=%2\r\nClientId=%3\r\n"
                             "Scope=mail offline_access\r\nCAFile=%4\r\nTimeoutSeconds=5\r\n")
                  .arg(server.tokenEndpoint(), server.deviceEndpoint(),
                       QString::fromLatin1(OAuthServer::kClientId), server.caFile())
                  .toUtf8());
    ini.close();
    const QString tokenFile = programDir + "/Brisklane.token";
    const QByteArray old = "rt-old-token-kept-whole\n";

    struct Result {
        int exitCode = -1;
        QString err;
        QByteArray token;
        QStringList points;
        QStringList failed;
        bool leftover = false;
    };
    const auto authorize = [&](const Fault& fault) {
        QFile seed(tokenFile);
        seed.open(QIODevice::WriteOnly | QIODevice::Truncate);
        seed.write(old);
        seed.close();
        server.planDevice("station", {}, 1, 600);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("LD_PRELOAD", layer());
        env.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
        // The program's folder: the token file, its temporary file beside it, and the folder forced.
        env.insert("BL_FAULT_PATHS", programDir);
        env.insert("BL_FAULT_RECORD", dir.path() + "/points-record");
        env.insert("BL_FAULT_AT", QString::number(fault.at));
        env.insert("BL_FAULT_ERRNO", fault.error);
        p.setProcessEnvironment(env);
        QFile::remove(dir.path() + "/points-record");
        p.start(programDir + "/Brisklane", {"--authorize"});
        Result r;
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.err = QString::fromUtf8(p.readAllStandardError());
        r.token = readAll(tokenFile);
        r.points = QString::fromUtf8(readAll(dir.path() + "/points-record")).split(u'\n', Qt::SkipEmptyParts);
        r.failed = r.points.filter(" failed ");
        r.leftover = QFileInfo::exists(tokenFile + ".new");
        return r;
    };

    const Result counted = authorize(Fault{});
    ASSERT_EQ(counted.exitCode, 0) << qPrintable(counted.err);
    ASSERT_TRUE(counted.token.startsWith("rt-") && counted.token != old) << counted.token.toStdString();
    std::printf("disk full, token file: %d points counted (%s)\n", int(counted.points.size()),
                qPrintable(counted.points.join("; ")));
    int tried = 0;
    for (int n = 1; n <= int(counted.points.size()); ++n) {
        for (const QString& error : {QStringLiteral("ENOSPC"), QStringLiteral("EIO")}) {
            const Fault fault{n, 1, error};
            const Result r = authorize(fault);
            if (r.failed.isEmpty())
                continue;  // a call a full disk lets through (an unlink), or not reached
            ++tried;
            const QString where = r.failed.first() + " (" + fault.describe() + ")";
            EXPECT_EQ(r.exitCode, 1) << qPrintable(where);
            EXPECT_TRUE(r.err.startsWith("Вход подтверждён, но токен не сохранён: ") &&
                        r.err.contains(fault.words()))
                << qPrintable(where) << "\n"
                << qPrintable(r.err);
            const bool whole = r.token == old || (r.token.startsWith("rt-") && r.token.endsWith("\n") &&
                                                  r.token.size() == counted.token.size());
            EXPECT_TRUE(whole) << qPrintable(where) << ": " << r.token.toStdString();
            EXPECT_FALSE(r.leftover) << qPrintable(where);
        }
    }
    std::printf("disk full, token file: %d runs with a failing call\n", tried);
    EXPECT_GE(tried, 4);
}

}  // namespace
