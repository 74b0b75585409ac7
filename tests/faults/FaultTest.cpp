// Faults around the window, with its own handlers driven by the test as its timers would drive them
// (each through guarded(), so an error escaping a handler becomes the error box): the stand-in
// station and its archive, the real tag library, dovecot, and an aiosmtpd of the test's own that
// it stops and starts again. A relay in front of a server cuts connections at chosen points.
//   - the SMTP server down for a while: the report stays Reported and goes out once, when it is back;
//   - the POP3 server down at start-up: the mail is filed at the next tick;
//   - connections cut during a scan, inside a message, during a send, and after the server took the
//     mail but before its answer came back (the one case that mails a report twice);
//   - the archive database missing or locked: the request stays Pending until it is back;
//   - the spool on a full and on a read-only file system (a small tmpfs, when mounting is allowed);
//   - a request mail of 50 MB, memory measured;
//   - 500 request mails and 500 tag changes in one run.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "shell/MainForm.h"
#include "spool/Spool.h"
#include "station/ArchiveStandIn.h"
#include "station/StationStore.h"
#include "tags/IoTags.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/FaultSupport.h"
#include "tests/support/RealServers.h"
#include "tests/support/WindowTimers.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using faults::readAll;
using faults::station;

const QString kNoPop3 = QStringLiteral(": Нет связи c почтовым сервером");
const QString kNoSmtp = QStringLiteral(": Нет связи c почтовым сервером (SMTP)");
const QString kTagRequest = QStringLiteral("tlg\nLine_Pressure\n15.07.2011 08:00\n15.07.2011 09:00\n");
const QByteArray kTagRequestFiled = "tlg\r\nLine_Pressure\r\n15.07.2011 08:00\r\n15.07.2011 09:00\r\n";

// A request mail from the correspondent, sent at 08:MM:SS local time (UTC + 4 h in July 2011).
QJsonObject requestMail(int minute, int second, const QString& body = kTagRequest,
                        const QString& kind = QStringLiteral("plain")) {
    return {{"from", "Operator <operator@plant.local>"},
            {"subject", "Запрос"},
            {"date", QStringLiteral("Fri, 15 Jul 2011 08:%1:%2 +0400")
                         .arg(minute, 2, 10, QChar(u'0'))
                         .arg(second, 2, 10, QChar(u'0'))},
            {"kind", kind},
            {"body", body}};
}

QString folderOf(int minute, int second, char state = '0') {
    return QStringLiteral("%1__2011_07_15__08_%2_%3")
        .arg(QChar::fromLatin1(state))
        .arg(minute, 2, 10, QChar(u'0'))
        .arg(second, 2, 10, QChar(u'0'));
}

class Faults : public ::testing::Test {
  protected:
    // Every box's text, each as if OK were pressed at once; the tests that are about the box
    // itself use the real one (see UnattendedStation).
    struct RecordedBoxes : bl::shell::ErrorPresenter {
        void showError(QWidget*, const QString&, const QString& text, std::function<void()> closed) override {
            texts << text;
            closed();
        }
        QStringList texts;
    };

    void SetUp() override {
        if (!realServersUnavailable().isEmpty())
            GTEST_SKIP() << qPrintable(realServersUnavailable());
        ASSERT_TRUE(dir.isValid());
        stationDir = dir.filePath("station-data");
        ASSERT_EQ(station({"init", stationDir, "--dsn", "CC_Plant_11_07_15"}), 0);
        ASSERT_EQ(station({"log-tag", stationDir, "Line_Pressure", "2011-07-15 04:10:00.005", "12.5"}), 0);
        ASSERT_EQ(station({"set-tag", stationDir, "Pump1_Fault", "0"}), 0);
        archiveDb = stationDir + "/CC_Plant_11_07_15R.db";
        ASSERT_TRUE(QFile::exists(archiveDb));
        qputenv("STATION_DIR", QFile::encodeName(stationDir));
        ASSERT_EQ(library.bind({faults::buildDir() + "/Vantorel.Dll"}).outcome,
                  bl::tags::IoTags::Outcome::Bound);
        bl::station::registerArchiveStandIn(providers, [this] { return stationDir; });
        user = realServers().freshUser();
        maildir = dir.filePath("replies/Maildir");
        ASSERT_EQ(smtp.start(dir.path(), maildir), QString());
    }

    void TearDown() override {
        form.reset();
        library.release();
        smtp.stop();
        qunsetenv("STATION_DIR");
        if (mounted)
            ::umount2(QFile::encodeName(spoolDir()).constData(), MNT_DETACH);
    }

    void writeIni(quint16 pop3Port, quint16 smtpPort, const QStringList& tags = {"Pump1_Fault"}) {
        QString tagLines = QStringLiteral("[TAGS]\r\nCount=%1\r\n").arg(tags.size());
        for (int i = 0; i < tags.size(); ++i)
            tagLines += QStringLiteral("Tag_%1=%2\r\nMessage_%1=%3\r\n").arg(i + 1).arg(tags[i]).arg(101 + i);
        QFile ini(dir.filePath("Brisklane.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        QStringEncoder encode("windows-1251");
        ini.write(
            encode(QStringLiteral("[pop3]\r\nAddress=127.0.0.1\r\nPort=%1\r\nTimeoutSeconds=3\r\n"
                                  "[smtp]\r\nAddress=127.0.0.1\r\nPort=%2\r\nTimeoutSeconds=3\r\n"
                                  "[UserName]\r\nLogin=%3\r\nServer=plant.local\r\n[Password]\r\nValue=%4\r\n"
                                  "[From_Name]\r\nValue=Operator@Plant.local\r\n[Subject]\r\nValue=Запрос\r\n"
                                  "[CheckTime]\r\nValue=1\r\n[SaveDirectory]\r\nExternal=0\r\n"
                                  "[EventLog]\r\nFile=events.log\r\n")
                       .arg(pop3Port)
                       .arg(smtpPort)
                       .arg(user, RealServers::kPop3Password) +
                   tagLines));
    }

    void deliver(const QJsonArray& mails) { ASSERT_EQ(realServers().deliver(user, mails), QString()); }

    // The window as the program builds it; its timers are then stopped, so that only the test
    // drives the handlers.
    void startForm() {
        bl::shell::TMainForm::Environment env;
        env.library = &library;
        env.programDir = dir.path();
        env.errors = &boxes;
        env.clock = &clock;
        env.standardBias = [] { return -180; };
        env.providers = &providers;
        form = std::make_unique<bl::shell::TMainForm>(log, env);
        form->start();
        for (const char* name : {"Timer_POP3", "Timer_SMTP", "Timer_Report", "Timer_Tag"})
            test_support::windowTimer(*form, name)->setEnabled(false);
    }

    // Each runs its handler as the timer does, so an error escaping it becomes the error box.
    void pop3Tick() { test_support::fire(*form, "Timer_POP3"); }
    void reportTick() { test_support::fire(*form, "Timer_Report"); }
    void smtpTick() { test_support::fire(*form, "Timer_SMTP"); }
    void tagTick() { test_support::fire(*form, "Timer_Tag"); }

    QString spoolDir() const { return dir.filePath("requests"); }
    QStringList spool() const {
        return QDir(spoolDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Everything in the spool, hidden build folders included.
    QStringList spoolWithHidden() const {
        return QDir(spoolDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Visible folders that lack their request.txt: never allowed.
    QStringList foldersWithoutRequest() const {
        QStringList bad;
        for (const QString& name : spool()) {
            if (!QFileInfo(spoolDir() + "/" + name + "/request.txt").isFile())
                bad << name;
        }
        return bad;
    }
    QStringList logLines() const {
        QStringDecoder decode("windows-1251");
        return QString(decode(readAll(dir.filePath("events.log")))).split("\r\n", Qt::SkipEmptyParts);
    }
    int logLinesEndingWith(const QString& text) const {
        int n = 0;
        for (const QString& line : logLines()) n += line.endsWith(text) ? 1 : 0;
        return n;
    }
    QString logTail(int lines = 30) const {
        return logLines().mid(std::max<qsizetype>(0, logLines().size() - lines)).join("\n");
    }

    // Mounts a tmpfs of `size` on the spool folder; false (and a skip message) when not allowed.
    bool mountSpool(const char* options) {
        QDir().mkpath(spoolDir());
        if (::mount("tmpfs", QFile::encodeName(spoolDir()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options) != 0) {
            skipWhy = QStringLiteral(
                          "cannot mount a tmpfs on the spool here (%1): the case needs root and "
                          "permission to mount")
                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        mounted = true;
        return true;
    }
    bool remountSpool(unsigned long flags, const char* options) {
        return ::mount("tmpfs", QFile::encodeName(spoolDir()).constData(), "tmpfs",
                       MS_REMOUNT | MS_NOSUID | MS_NODEV | flags, options) == 0;
    }

    // The report ticks until nothing is pending, then the SMTP ticks until nothing is reported.
    void answerEverything(int limit) {
        for (int i = 0;
             i < limit && bl::spool::FindFirstRequest(spoolDir(), bl::spool::RequestState::Pending); ++i)
            reportTick();
        for (int i = 0;
             i < limit && bl::spool::FindFirstRequest(spoolDir(), bl::spool::RequestState::Reported); ++i)
            smtpTick();
    }

    QTemporaryDir dir;
    QString stationDir;
    QString archiveDb;
    QString user;
    QString maildir;
    faults::SmtpServer smtp;
    bl::tags::IoTags library;
    bl::report::ProviderRegistry providers;
    RecordedBoxes boxes;
    bl::FixedClock clock{QDateTime(QDate(2011, 7, 15), QTime(8, 30, 20))};
    bl::shell::EventLog log{clock};
    std::unique_ptr<bl::shell::TMainForm> form;
    bool mounted = false;
    QString skipWhy;
};

TEST_F(Faults, SmtpServerDownForAWhileTheReportGoesOutOnceWhenItIsBack) {
    deliver({requestMail(5, 9)});
    writeIni(realServers().pop3Port(), smtp.port());
    startForm();
    ASSERT_EQ(spool(), QStringList{folderOf(5, 9)});
    reportTick();
    ASSERT_EQ(spool(), QStringList{folderOf(5, 9, '1')});

    const quint16 port = smtp.port();
    smtp.stop();
    for (int i = 0; i < 3; ++i) smtpTick();
    EXPECT_EQ(spool(), QStringList{folderOf(5, 9, '1')}) << "stays Reported while the server is down";
    EXPECT_EQ(logLinesEndingWith(kNoSmtp), 3) << qPrintable(logTail());
    EXPECT_TRUE(faults::deliveredReplies(maildir).isEmpty());

    ASSERT_EQ(smtp.start(dir.path(), maildir, port), QString()) << "the server back on its port";
    smtpTick();
    EXPECT_EQ(spool(), QStringList{folderOf(5, 9, '2')});
    smtpTick();
    smtpTick();
    const QMap<QString, int> replies = faults::repliesPerRequest(maildir);
    EXPECT_EQ(replies, (QMap<QString, int>{{faults::requestKey(folderOf(5, 9)), 1}})) << "exactly once";
    EXPECT_EQ(logLinesEndingWith(kNoSmtp), 3);
    EXPECT_TRUE(boxes.texts.isEmpty()) << qPrintable(boxes.texts.join("\n"));
}

TEST_F(Faults, Pop3ServerDownAtStartUpTheMailIsFiledAtTheNextTick) {
    FaultProxy pop3(realServers().pop3Port(), /*listening=*/false);
    deliver({requestMail(5, 9)});
    writeIni(pop3.port(), smtp.port());
    startForm();
    EXPECT_TRUE(spool().isEmpty());
    EXPECT_EQ(logLinesEndingWith(kNoPop3), 1) << qPrintable(logTail());

    pop3.up();
    pop3Tick();
    ASSERT_EQ(spool(), QStringList{folderOf(5, 9)}) << qPrintable(logTail());
    EXPECT_EQ(readAll(spoolDir() + "/" + folderOf(5, 9) + "/request.txt"), kTagRequestFiled);
    answerEverything(5);
    EXPECT_EQ(spool(), QStringList{folderOf(5, 9, '2')});
    EXPECT_EQ(faults::repliesPerRequest(maildir).value(faults::requestKey(folderOf(5, 9))), 1);
    EXPECT_TRUE(boxes.texts.isEmpty()) << qPrintable(boxes.texts.join("\n"));
}

TEST_F(Faults, ConnectionCutDuringAScanAndInsideAMessageFilesNothingHalfAndTheRestLater) {
    FaultProxy pop3(realServers().pop3Port());
    deliver({requestMail(1, 0), requestMail(2, 0), requestMail(3, 0)});
    writeIni(pop3.port(), smtp.port());

    // Newest first: message 3 is filed, then the connection goes as message 2 is asked for.
    pop3.dropWhenClientSends("RETR 2");
    startForm();
    EXPECT_EQ(pop3.drops(), 1);
    EXPECT_EQ(spool(), QStringList{folderOf(3, 0)});
    EXPECT_EQ(logLinesEndingWith(kNoPop3), 1) << qPrintable(logTail());

    // Next tick: message 2 is filed, message 1 comes only half-way before the connection goes.
    pop3.dropWhenClientSends("RETR 1", 200);
    pop3Tick();
    EXPECT_EQ(pop3.drops(), 2);
    EXPECT_EQ(spool(), (QStringList{folderOf(2, 0), folderOf(3, 0)}));
    EXPECT_EQ(spoolWithHidden(), spool()) << "no build folder left behind";
    EXPECT_EQ(logLinesEndingWith(kNoPop3), 2);

    pop3Tick();
    EXPECT_EQ(spool(), (QStringList{folderOf(1, 0), folderOf(2, 0), folderOf(3, 0)}))
        << qPrintable(logTail());
    for (const QString& name : spool())
        EXPECT_EQ(readAll(spoolDir() + "/" + name + "/request.txt"), kTagRequestFiled) << qPrintable(name);
    EXPECT_TRUE(foldersWithoutRequest().isEmpty());
    EXPECT_TRUE(boxes.texts.isEmpty()) << qPrintable(boxes.texts.join("\n"));
}

TEST_F(Faults, ConnectionCutDuringASendTheReportGoesOutOnceAtTheNextTick) {
    FaultProxy relay(smtp.port());
    deliver({requestMail(5, 9)});
    writeIni(realServers().pop3Port(), relay.port());
    startForm();
    reportTick();
    ASSERT_EQ(spool(), QStringList{folderOf(5, 9, '1')});

    // Cut while the message itself travels: the server never gets the end of it.
    relay.dropWhenClientSends("Content-Disposition: attachment");
    smtpTick();
    EXPECT_EQ(relay.drops(), 1);
    EXPECT_EQ(spool(), QStringList{folderOf(5, 9, '1')});
    EXPECT_EQ(logLinesEndingWith(kNoSmtp), 1) << qPrintable(logTail());
    EXPECT_TRUE(faults::deliveredReplies(maildir).isEmpty());

    smtpTick();
    EXPECT_EQ(spool(), QStringList{folderOf(5, 9, '2')});
    EXPECT_EQ(faults::repliesPerRequest(maildir),
              (QMap<QString, int>{{faults::requestKey(folderOf(5, 9)), 1}}));
}

TEST_F(Faults, ServerTookTheMailButItsAnswerWasLostTheReportIsMailedAgain) {
    // At-least-once: the program cannot tell this from a mail the server never got.
    FaultProxy relay(smtp.port());
    deliver({requestMail(5, 9)});
    writeIni(realServers().pop3Port(), relay.port());
    startForm();
    reportTick();
    relay.dropWhenClientSends("\r\n.\r\n", 0);
    smtpTick();
    EXPECT_EQ(relay.drops(), 1);
    EXPECT_EQ(spool(), QStringList{folderOf(5, 9, '1')});
    EXPECT_EQ(logLinesEndingWith(kNoSmtp), 1) << qPrintable(logTail());
    smtpTick();
    EXPECT_EQ(spool(), QStringList{folderOf(5, 9, '2')});
    const QList<faults::DeliveredReply> replies = faults::deliveredReplies(maildir);
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(replies[0].folder, replies[1].folder);
    EXPECT_EQ(replies[0].attachments, replies[1].attachments);
}

TEST_F(Faults, ArchiveDatabaseMissingTheRequestStaysPendingUntilItIsBack) {
    deliver({requestMail(5, 9)});
    writeIni(realServers().pop3Port(), smtp.port());
    startForm();
    ASSERT_TRUE(QFile::rename(archiveDb, archiveDb + ".away"));
    reportTick();
    reportTick();
    EXPECT_EQ(spool(), QStringList{folderOf(5, 9)});
    EXPECT_FALSE(QFile::exists(spoolDir() + "/" + folderOf(5, 9) + "/report.txt"));
    ASSERT_EQ(boxes.texts.size(), 2);
    EXPECT_TRUE(boxes.texts[0].contains("there is no archive database")) << qPrintable(boxes.texts[0]);

    ASSERT_TRUE(QFile::rename(archiveDb + ".away", archiveDb));
    reportTick();
    ASSERT_EQ(spool(), QStringList{folderOf(5, 9, '1')});
    EXPECT_TRUE(readAll(spoolDir() + "/" + folderOf(5, 9, '1') + "/report.txt").contains(" 12.5\r\n"))
        << "the report from the archive, not the failed-request line";
    smtpTick();
    EXPECT_EQ(faults::repliesPerRequest(maildir).value(faults::requestKey(folderOf(5, 9))), 1);
    EXPECT_EQ(boxes.texts.size(), 2);
}

TEST_F(Faults, ArchiveDatabaseLockedTheRequestStaysPendingUntilItIsReleased) {
    deliver({requestMail(5, 9), requestMail(6, 0)});
    writeIni(realServers().pop3Port(), smtp.port());
    startForm();
    ASSERT_EQ(spool(), (QStringList{folderOf(5, 9), folderOf(6, 0)}));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(archiveDb).constData(), &other), SQLITE_OK);
    // A writer's transaction alone does not hold a report back: the archive is read in WAL mode.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    reportTick();
    EXPECT_EQ(spool(), (QStringList{folderOf(6, 0), folderOf(5, 9, '1')}));
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

    sqlite3_close(other);

    // A connection that takes the file for itself: no reader gets in.
    ASSERT_EQ(sqlite3_open(QFile::encodeName(archiveDb).constData(), &other), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
        SQLITE_OK);
    reportTick();
    EXPECT_EQ(spool(), (QStringList{folderOf(6, 0), folderOf(5, 9, '1')}));
    EXPECT_FALSE(QFile::exists(spoolDir() + "/" + folderOf(6, 0) + "/report.txt"));
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains("is locked by another process")) << qPrintable(boxes.texts[0]);

    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    reportTick();
    EXPECT_EQ(spool(), (QStringList{folderOf(5, 9, '1'), folderOf(6, 0, '1')}));
    EXPECT_TRUE(readAll(spoolDir() + "/" + folderOf(6, 0, '1') + "/report.txt").contains(" 12.5\r\n"));
    answerEverything(5);
    EXPECT_EQ(spool(), (QStringList{folderOf(5, 9, '2'), folderOf(6, 0, '2')}));
    EXPECT_EQ(boxes.texts.size(), 1);
}

TEST_F(Faults, SpoolOnAFullFileSystemNothingHalfWrittenIsTakenAndAllIsFiledOnceThereIsRoom) {
    // Two pages of a tmpfs: room for a request file or two, then the file system is full.
    if (!mountSpool("size=8k,mode=0755"))
        GTEST_SKIP() << qPrintable(skipWhy);
    deliver({requestMail(1, 0), requestMail(2, 0), requestMail(3, 0), requestMail(4, 0)});
    writeIni(realServers().pop3Port(), smtp.port());
    startForm();
    const QStringList filedFirst = spool();
    ASSERT_FALSE(filedFirst.isEmpty()) << qPrintable(logTail());
    ASSERT_LT(filedFirst.size(), 4) << "the file system filled up";
    EXPECT_EQ(filedFirst.last(), folderOf(4, 0)) << "newest first";
    EXPECT_EQ(spoolWithHidden(), filedFirst) << "no build folder left behind";
    for (const QString& name : filedFirst)
        EXPECT_EQ(readAll(spoolDir() + "/" + name + "/request.txt"), kTagRequestFiled) << qPrintable(name);
    const QStringList lines = logLines();
    ASSERT_GE(lines.size(), 2);
    // The no-connection line, then the spool's own text as its cause.
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(kNoPop3)) << qPrintable(logTail());
    EXPECT_TRUE(lines.last().contains(": Причина: ") &&
                lines.last().contains("/request.txt\": No space left on device"))
        << qPrintable(logTail());

    // A tag change cannot be filed: the box says why. The report cannot be written: it stays Pending.
    ASSERT_EQ(station({"set-tag", stationDir, "Pump1_Fault", "1"}), 0);
    tagTick();
    reportTick();
    ASSERT_EQ(boxes.texts.size(), 2);
    EXPECT_TRUE(boxes.texts[0].startsWith("Ошибка записи файла") &&
                boxes.texts[0].contains("No space left on device"))
        << qPrintable(boxes.texts[0]);
    EXPECT_TRUE(boxes.texts[1].startsWith("Cannot write file") && boxes.texts[1].contains(filedFirst.first()))
        << qPrintable(boxes.texts[1]);
    EXPECT_EQ(spool(), filedFirst);
    EXPECT_EQ(spoolWithHidden(), spool());
    EXPECT_TRUE(foldersWithoutRequest().isEmpty());

    ASSERT_TRUE(remountSpool(0, "size=1m"));
    pop3Tick();
    answerEverything(20);
    EXPECT_EQ(spool(), (QStringList{folderOf(1, 0, '2'), folderOf(2, 0, '2'), folderOf(3, 0, '2'),
                                    folderOf(4, 0, '2')}))
        << qPrintable(logTail());
    QMap<QString, int> once;
    for (int minute : {1, 2, 3, 4}) once[faults::requestKey(folderOf(minute, 0))] = 1;
    EXPECT_EQ(faults::repliesPerRequest(maildir), once);
    EXPECT_TRUE(readAll(spoolDir() + "/2" + filedFirst.first().mid(1) + "/report.txt").contains(" 12.5\r\n"))
        << "the report the full disk held back";
    EXPECT_EQ(boxes.texts.size(), 2);
}

TEST_F(Faults, SpoolOnAReadOnlyFileSystemNothingIsFiledOrMailedTwiceAndAllGoesOnOnceWritable) {
    if (!mountSpool("size=1m,mode=0755"))
        GTEST_SKIP() << qPrintable(skipWhy);
    deliver({requestMail(1, 0), requestMail(2, 0)});
    writeIni(realServers().pop3Port(), smtp.port());
    startForm();
    reportTick();
    ASSERT_EQ(spool(), (QStringList{folderOf(2, 0), folderOf(1, 0, '1')}));
    ASSERT_TRUE(remountSpool(MS_RDONLY, "size=1m"));

    deliver({requestMail(3, 0)});
    pop3Tick();
    QStringList lines = logLines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(kNoPop3)) << qPrintable(logTail());
    EXPECT_TRUE(lines.last().contains(": Причина: Невозможно создать каталог") &&
                lines.last().contains("0__2011_07_15__08_03_00"))
        << qPrintable(logTail());

    reportTick();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith("Cannot create file") && boxes.texts[0].contains(folderOf(2, 0)))
        << qPrintable(boxes.texts[0]);

    // Mailed once; the folder cannot become Sent, and later ticks do not mail it again.
    for (int i = 0; i < 3; ++i) smtpTick();
    EXPECT_EQ(faults::repliesPerRequest(maildir),
              (QMap<QString, int>{{faults::requestKey(folderOf(1, 0)), 1}}));
    EXPECT_EQ(logLinesEndingWith(QStringLiteral(": Невозможно переименовать каталог ") + spoolDir() + "/" +
                                 folderOf(1, 0, '1')),
              1)
        << qPrintable(logTail());

    ASSERT_EQ(station({"set-tag", stationDir, "Pump1_Fault", "1"}), 0);
    tagTick();
    ASSERT_EQ(boxes.texts.size(), 2);
    EXPECT_TRUE(boxes.texts[1].startsWith("Невозможно создать каталог")) << qPrintable(boxes.texts[1]);
    EXPECT_EQ(spoolWithHidden(), (QStringList{folderOf(2, 0), folderOf(1, 0, '1')}));

    ASSERT_TRUE(remountSpool(0, "size=1m"));
    pop3Tick();
    answerEverything(20);
    EXPECT_EQ(spool(), (QStringList{folderOf(1, 0, '2'), folderOf(2, 0, '2'), folderOf(3, 0, '2')}))
        << qPrintable(logTail());
    QMap<QString, int> once;
    for (int minute : {1, 2, 3}) once[faults::requestKey(folderOf(minute, 0))] = 1;
    EXPECT_EQ(faults::repliesPerRequest(maildir), once);
    EXPECT_EQ(boxes.texts.size(), 2);
}

// A mail of about 50 MB: its whole text comes into memory once (RETR), so the bound is a few times
// its size, not more.
class BigMail : public Faults {
  protected:
    // Files the mail at start-up; the peak growth of the resident set over it, in MiB.
    qint64 fileAtStartUp(const QString& kind) {
        QJsonObject mail = requestMail(5, 9, kTagRequest, kind);
        mail["size"] = 50 * 1024 * 1024;
        deliver({mail});
        writeIni(realServers().pop3Port(), smtp.port());
        const bool reset = faults::resetPeakMemory();
        const qint64 before = reset ? faults::residentKiB() : faults::peakResidentKiB();
        startForm();
        const qint64 growth = (faults::peakResidentKiB() - before) / 1024;
        std::printf("%s mail of 50 MB: peak resident set grew by %lld MiB while it was filed%s\n",
                    qPrintable(kind), static_cast<long long>(growth),
                    reset ? "" : " (peak of the whole process)");
        return growth;
    }
    static constexpr qint64 kBoundMiB = 300;
    // The sanitizer build's allocator pads every block and keeps freed ones in quarantine (up to
    // 256 MiB), so there the resident set measures the sanitizer, not the program: the plain build
    // holds the bound.
#ifdef __SANITIZE_ADDRESS__
    static constexpr bool kResidentSetIsOurs = false;
#else
    static constexpr bool kResidentSetIsOurs = true;
#endif
};

TEST_F(BigMail, AnAttachmentOf50MBIsFiledWithItsRequestTextInBoundedMemory) {
    const qint64 growth = fileAtStartUp("big-attachment");
    if (kResidentSetIsOurs) {
        EXPECT_LT(growth, kBoundMiB);
    }
    ASSERT_EQ(spool(), QStringList{folderOf(5, 9)}) << qPrintable(logTail());
    EXPECT_EQ(readAll(spoolDir() + "/" + folderOf(5, 9) + "/request.txt"), kTagRequestFiled);
    answerEverything(3);
    EXPECT_EQ(spool(), QStringList{folderOf(5, 9, '2')});
    EXPECT_EQ(faults::repliesPerRequest(maildir).value(faults::requestKey(folderOf(5, 9))), 1);
}

TEST_F(BigMail, ATextOf50MBIsFiledInBoundedMemoryAndItsRefusedReplyHoldsNothingBack) {
    deliver({requestMail(6, 0)});
    const qint64 growth = fileAtStartUp("big-text");
    if (kResidentSetIsOurs) {
        EXPECT_LT(growth, kBoundMiB);
    }
    ASSERT_EQ(spool(), (QStringList{folderOf(5, 9), folderOf(6, 0)})) << qPrintable(logTail());
    const QByteArray filed = readAll(spoolDir() + "/" + folderOf(5, 9) + "/request.txt");
    EXPECT_GT(filed.size(), 50'000'000);
    EXPECT_TRUE(filed.startsWith(kTagRequestFiled));

    // Answered like any other request; its reply, with the 50 MB request attached, is more than
    // the SMTP server takes (32 MiB): refused, it stays Reported and the next reply still goes.
    faults::resetPeakMemory();
    qint64 before = faults::residentKiB();
    reportTick();
    reportTick();
    std::printf("the two report ticks: peak resident set grew by %lld MiB\n",
                static_cast<long long>((faults::peakResidentKiB() - before) / 1024));
    ASSERT_EQ(spool(), (QStringList{folderOf(5, 9, '1'), folderOf(6, 0, '1')}));
    faults::resetPeakMemory();
    before = faults::residentKiB();
    smtpTick();
    std::printf("the refused reply: peak resident set grew by %lld MiB\n",
                static_cast<long long>((faults::peakResidentKiB() - before) / 1024));
    EXPECT_EQ(logLinesEndingWith(kNoSmtp), 1) << qPrintable(logTail());
    smtpTick();
    EXPECT_EQ(spool(), (QStringList{folderOf(5, 9, '1'), folderOf(6, 0, '2')}));
    EXPECT_EQ(faults::repliesPerRequest(maildir),
              (QMap<QString, int>{{faults::requestKey(folderOf(6, 0)), 1}}));
    EXPECT_TRUE(boxes.texts.isEmpty()) << qPrintable(boxes.texts.join("\n"));
}

// Many at once: nothing lost, nothing mailed twice.
TEST_F(Faults, FiveHundredRequestMailsAndFiveHundredTagChangesAreAllFiledAndAnsweredOnce) {
    constexpr int kMails = 500;
    constexpr int kRounds = 100;
    const QStringList tags{"Valve1", "Valve2", "Valve3", "Valve4", "Valve5"};
    bl::station::StationStore store = bl::station::StationStore::open(stationDir.toStdString());
    for (const QString& tag : tags) store.setTag(tag.toStdString(), std::int64_t(0));

    QJsonArray mails;
    QStringList expected;
    // Sent from midnight on, 37 s apart, at UTC + 4 h: the station's local time.
    const QDateTime first(QDate(2011, 7, 15), QTime(0, 0, 0), Qt::OffsetFromUTC, 4 * 3600);
    for (int i = 0; i < kMails; ++i) {
        const QDateTime at = first.addSecs(i * 37);
        QJsonObject mail = requestMail(0, 0);
        mail["date"] = at.toString(Qt::RFC2822Date);
        mails.append(mail);
        expected << "__" + at.toString("yyyy_MM_dd__HH_mm_ss");
    }
    deliver(mails);
    writeIni(realServers().pop3Port(), smtp.port(), tags);
    QElapsedTimer phase;
    phase.start();
    startForm();
    ASSERT_EQ(spool().size(), kMails) << qPrintable(logTail());
    std::printf("%d mails filed at start-up in %lld ms\n", kMails, static_cast<long long>(phase.restart()));

    for (int round = 1; round <= kRounds; ++round) {
        for (const QString& tag : tags) store.setTag(tag.toStdString(), std::int64_t(round));
        clock.advanceSeconds(1);
        tagTick();
        for (const QString& tag : tags)
            expected << "__" + tag + "__" + clock.now().toString("yyyy_MM_dd__HH_mm_ss");
    }
    ASSERT_EQ(spool().size(), kMails + kRounds * tags.size());
    std::printf("%lld tag changes filed in %lld ms\n", static_cast<long long>(kRounds * tags.size()),
                static_cast<long long>(phase.restart()));

    const int all = kMails + kRounds * int(tags.size());
    for (int i = 0; i < all + 10 && bl::spool::FindFirstRequest(spoolDir(), bl::spool::RequestState::Pending);
         ++i)
        reportTick();
    std::printf("%d reports written in %lld ms\n", all, static_cast<long long>(phase.restart()));
    for (int i = 0;
         i < all + 10 && bl::spool::FindFirstRequest(spoolDir(), bl::spool::RequestState::Reported); ++i)
        smtpTick();
    std::printf("%d replies mailed in %lld ms\n", all, static_cast<long long>(phase.restart()));
    QStringList sent;
    for (const QString& name : spool()) {
        EXPECT_TRUE(name.startsWith(u'2')) << qPrintable(name);
        sent << faults::requestKey(name);
    }
    expected.sort();
    sent.sort();
    EXPECT_EQ(sent, expected);
    QMap<QString, int> once;
    for (const QString& key : expected) once[key] = 1;
    EXPECT_EQ(faults::repliesPerRequest(maildir), once);
    EXPECT_TRUE(boxes.texts.isEmpty()) << qPrintable(boxes.texts.join("\n"));
}

TEST_F(Faults, TheCannotCreateMessageNamesTheRequestsOwnFolderForEveryCaller) {
    writeIni(realServers().pop3Port(), smtp.port());
    startForm();
    // The spool gone: no request can be filed, whoever files it.
    ASSERT_TRUE(QDir().rename(spoolDir(), spoolDir() + ".away"));
    const struct {
        const char* caller;
        std::function<void()> file;
        QString folder;
    } rows[] = {
        {"tag watch",
         [this] {
             ASSERT_EQ(station({"set-tag", stationDir, "Pump1_Fault", "1"}), 0);
             tagTick();
         },
         "0__Pump1_Fault__2011_07_15__08_30_20"},
        {"mail intake",
         [this] {
             deliver({requestMail(6, 10)});
             pop3Tick();
         },
         folderOf(6, 10)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.caller);
        row.file();
        const QString said = (boxes.texts + logLines()).join("\n");
        EXPECT_TRUE(said.contains(
            QStringLiteral("Невозможно создать каталог: \" %1/%2\"").arg(spoolDir(), row.folder)))
            << qPrintable(said);
        EXPECT_FALSE(said.contains("/." + row.folder)) << "never the hidden build folder";
    }
}

// The station as it runs unattended: the real error box, never pressed; the real timers and the
// real message loop (a minute of CheckTime lasts 100 ms); the program's own run() from start-up
// to its end. 99 is the watchdog's exit code: the program did not end by itself.
class UnattendedStation : public Faults {
  protected:
    void makeForm(qint64 minuteMs) {
        bl::shell::TMainForm::Environment env;
        env.library = &library;
        env.programDir = dir.path();
        env.errors = &realBoxes;
        env.clock = &clock;
        env.standardBias = [] { return -180; };
        env.providers = &providers;
        env.minuteMs = minuteMs;
        form = std::make_unique<bl::shell::TMainForm>(log, env);
    }
    QStringList openBoxTexts() const {
        QStringList texts;
        for (const QMessageBox* box : form->findChildren<QMessageBox*>()) {
            if (box->isVisible())
                texts << box->text();
        }
        return texts;
    }
    // Lets the real loop run until `done` holds or `ms` have passed; whether it holds.
    static bool runUntil(const std::function<bool()>& done, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return done();
    }
    // Runs the program from start-up to its end, with `step` called every 50 ms inside the loop.
    int runProgram(const std::function<void()>& step, int watchdogMs) {
        QTimer steps;
        QObject::connect(&steps, &QTimer::timeout, step);
        steps.start(50);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(watchdogMs);
        return form->run();
    }
    int stationClients() {
        bool ok = false;
        const QString out = faults::shell(
            faults::quoted(faults::buildDir() + "/station") + " clients " + faults::quoted(stationDir), &ok);
        return ok ? out.trimmed().toInt() : -1;
    }

    bl::shell::MessageBoxPresenter realBoxes;
};

TEST_F(UnattendedStation, ArchiveMissingItsOpenBoxHoldsNoTimerAndTheRequestIsReportedOnceTheArchiveIsBack) {
    deliver({requestMail(5, 9)});
    writeIni(realServers().pop3Port(), smtp.port());
    ASSERT_TRUE(QFile::rename(archiveDb, archiveDb + ".away"));
    makeForm(100);
    form->start();
    ASSERT_EQ(spool(), QStringList{folderOf(5, 9)}) << qPrintable(logTail());
    ASSERT_TRUE(runUntil([&] { return !openBoxTexts().isEmpty(); }, 10000)) << qPrintable(logTail());
    EXPECT_TRUE(openBoxTexts().at(0).contains("there is no archive database"))
        << qPrintable(openBoxTexts().at(0));

    ASSERT_TRUE(QFile::rename(archiveDb + ".away", archiveDb));
    EXPECT_TRUE(runUntil([&] { return spool() == QStringList{folderOf(5, 9, '2')}; }, 15000))
        << "reported and mailed while the box stays open:\n"
        << qPrintable(logTail());
    EXPECT_EQ(openBoxTexts().size(), 1) << "nobody pressed OK";
    EXPECT_TRUE(readAll(spoolDir() + "/" + folderOf(5, 9, '2') + "/report.txt").contains(" 12.5\r\n"));
    EXPECT_EQ(faults::repliesPerRequest(maildir).value(faults::requestKey(folderOf(5, 9))), 1);
}

TEST_F(UnattendedStation,
       ATagTicksOpenBoxHoldsNothingBackAChangeIsStillFiledAndAShutdownStillEndsTheProgram) {
    writeIni(realServers().pop3Port(), smtp.port());
    makeForm(60000);  // only the tag watch runs during this test
    const QString away = spoolDir() + ".away";
    const QString filed = "0__Pump1_Fault__2011_07_15__08_30_20";
    int stage = 0;
    bool filedWhileBoxOpen = false;
    const int code = runProgram(
        [&] {
            if (stage == 0 && test_support::windowTimer(*form, "Timer_Tag")->isFiring()) {
                // The spool gone: the next change cannot be filed, and its tick ends in the box.
                ASSERT_TRUE(QDir().rename(spoolDir(), away));
                ASSERT_EQ(station({"set-tag", stationDir, "Pump1_Fault", "1"}), 0);
                stage = 1;
            } else if (stage == 1 && !openBoxTexts().isEmpty()) {
                ASSERT_TRUE(QDir().rename(away, spoolDir()));
                ASSERT_EQ(station({"set-tag", stationDir, "Pump1_Fault", "2"}), 0);
                stage = 2;
            } else if (stage == 2 && QFileInfo(spoolDir() + "/" + filed + "/request.txt").isFile()) {
                filedWhileBoxOpen = openBoxTexts().size() == 1;
                ASSERT_EQ(station({"status", stationDir, "shutdown"}), 0);
                stage = 3;
            }
        },
        30000);
    EXPECT_EQ(code, 0) << "stage " << stage << "\n" << qPrintable(logTail());
    EXPECT_EQ(stage, 3);
    EXPECT_TRUE(filedWhileBoxOpen);
    // The folder the request was to be filed in, not the hidden one it is built in, and why the
    // file system refused it.
    EXPECT_EQ(openBoxTexts(),
              QStringList{QStringLiteral("Невозможно создать каталог: \" %1/%2\": %3.")
                              .arg(spoolDir(), filed, QString::fromLocal8Bit(std::strerror(ENOENT)))});
    form.reset();
    EXPECT_EQ(stationClients(), 0) << "disconnected on the way out";
}

TEST_F(UnattendedStation, StationConnectionFailedWithMailsWaitingTheProgramEndsByItself) {
    deliver({requestMail(5, 9), requestMail(6, 10), requestMail(7, 11)});
    writeIni(realServers().pop3Port(), smtp.port());
    ASSERT_EQ(station({"fail-connect", stationDir, "1"}), 0);
    makeForm(60000);
    const int code = runProgram([] {}, 20000);
    EXPECT_EQ(code, 0) << qPrintable(logTail());
    EXPECT_EQ(openBoxTexts(), QStringList{QStringLiteral("Соединение с WinCC не может быть установлено!")});
    EXPECT_EQ(spool().size(), 3) << "the first fetch ran all the same";
}

TEST_F(UnattendedStation, WindowClosedDuringTheFirstFetchTheProgramEndsDisconnected) {
    deliver({requestMail(5, 9), requestMail(6, 10), requestMail(7, 11)});
    writeIni(realServers().pop3Port(), smtp.port());
    makeForm(60000);
    // Handled at the first moment the fetch lets events run, before its first message.
    bool closedDuringFetch = false;
    QTimer::singleShot(0, form.get(), [this, &closedDuringFetch] {
        closedDuringFetch = logLinesEndingWith(": Связь c почтовым сервером установлена") == 1 &&
                            logLinesEndingWith(": Почта с сервера загружена") == 0;
        form->close();
    });
    const int code = runProgram([] {}, 20000);
    EXPECT_EQ(code, 0) << qPrintable(logTail());
    EXPECT_TRUE(closedDuringFetch) << qPrintable(logTail());
    EXPECT_EQ(stationClients(), 1) << "still connected until the window is gone";
    form.reset();
    EXPECT_EQ(stationClients(), 0);
}

}  // namespace
