// Mail intake against the scripted fake POP3 server: what it files, what it logs, the mark, and the
// exact commands it sends (never DELE, never APOP).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "mail/MailIntake.h"
#include "spool/Spool.h"
#include "tests/mail/FakeMailbox.h"
#include "tests/mail/TestSupport.h"

using namespace bl::mail;
using Reply = FakeServer::Reply;

namespace {

// Drives MailIntake through InitialFetch and Timer_POP3Timer over a local connection to a server
// that answers from box_. A scan walks from the newest message down, reads each header with TOP,
// retrieves the requests with RETR and files each in a spool folder named after its date. The
// mark, a count and a newest date, lets a tick decide whether to scan at all. Tests fill box_
// first, build an intake from env(), run it, and then compare the log, the spool entries, the mark
// and the recorded commands. Expected dates are offsets from a clock that stands still.
const QString kConnecting = u": Подключение к почтовому серверу..."_qs;
// Logged by InitialFetch once the login has succeeded; a refused password gives kNoConnection
// instead. Ticks do not log it.
const QString kConnected = u": Связь c почтовым сервером установлена"_qs;
const QString kLoaded = u": Почта с сервера загружена"_qs;
// Comes next to last when a fetch or tick fails, with the cause on the line after it.
const QString kNoConnection = u": Нет связи c почтовым сервером"_qs;
// Opens a tick's log, and is its whole log when nothing has changed.
const QString kChecking = u": Проверка почты..."_qs;
const QByteArray kPeer = "operator@example.com";
// Matched as a whole and without regard to case: "REQUEST" is a request, "Re: request" is not.
const QByteArray kSubject = "request";

QString count(int n) {
    return u": Количество сообщений "_qs + QString::number(n);
}
QString headerLine(int n) {
    return u": Заголовок №"_qs + QString::number(n);
}
QString messageLine(int n) {
    return u": Сообщение №"_qs + QString::number(n);
}

// Each test gets a fresh fixture, and with it its own spool directory, mailbox, server and clock,
// so nothing filed in one test is seen by another.
class IntakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The trailing slash matters to the tests that append a folder name straight to spoolDir_.
        spoolDir_ = dir_.path() + u"/requests/"_qs;
        ASSERT_TRUE(QDir().mkdir(spoolDir_));
        // The server starts while the mailbox is still empty. Its script answers from box_ as it
        // stands at that moment, so tests can change messages and faults while it runs.
        server_ = std::make_unique<FakeServer>(pop3Greeting(), box_.script());
    }

    // Builds a complete working environment that a test may alter before passing it on. It needs
    // server_ from SetUp, and its callbacks and clock pointer refer to the fixture, so it must not
    // outlive the test.
    IntakeEnvironment env() {
        IntakeEnvironment e;
        e.pop3.host = u"127.0.0.1"_qs;
        e.pop3.port = server_->port();
        e.pop3.user = u"brisk"_qs;
        e.pop3.password = QString::fromLatin1(FakeMailbox::kPassword);
        // Bounds how long a stalled reply can hold up a test.
        e.pop3.timeoutSeconds = 2;
        e.peerAddress = QString::fromLatin1(kPeer);
        e.requestSubject = QString::fromLatin1(kSubject);
        e.spoolDir = spoolDir_;
        // A pointer, so a running intake sees the clock move when a test advances it.
        e.clock = &clock_;
        e.log = [this](const QString& text) { log_.append(text); };
        // Called once per message scanned, before that message's header line is logged.
        e.processEvents = [this] {
            ++pendingEventCalls_;
            // Calling an empty std::function throws, and most tests leave duringScan_ unset.
            if (duringScan_)
                duringScan_();
        };
        return e;
    }

    // A request mail dated `minutesAgo` before the clock's now, its body `body`.
    QByteArray request(int minutesAgo, const QByteArray& body = "tlg\nPump1") {
        // The clock stands at 12:00, so request(10) is dated 11:50 on 15 June 2011.
        return textMail(kPeer, kSubject, rfcDate(clock_.now().addSecs(-60 * minutesAgo)), body);
    }
    // Differs from a request in both sender and subject, so a scan reads its header and goes on
    // without retrieving it.
    QByteArray other(int minutesAgo) {
        return textMail("someone@example.com", "hello", rfcDate(clock_.now().addSecs(-60 * minutesAgo)),
                        "hi");
    }
    // The name a mail of that age is filed under: folderFor(10) is 0__2011_06_15__11_50_00. The
    // state character becomes the first character of the name. The result follows the clock, so it
    // changes once a test advances it.
    QString folderFor(int minutesAgo, char state = '0') {
        return bl::spool::MailRequestName(bl::spool::RequestState(state),
                                          clock_.now().addSecs(-60 * minutesAgo));
    }
    // Names the Pending folder, the state in which new requests are filed.
    QString savedLine(int minutesAgo) {
        return u": Сообщение сохранено в "_qs + bl::spool::shownFolderPath(spoolDir_, folderFor(minutesAgo));
    }
    // Hidden entries are included so that a half-built folder, whose name starts with a dot, shows
    // up. Sorting by name puts folders of one state in date order, oldest first.
    QStringList spoolEntries() const {
        return QDir(spoolDir_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QByteArray requestFile(int minutesAgo) {
        QFile f(bl::spool::filePath(spoolDir_, folderFor(minutesAgo), bl::spool::kRequestFileName));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    static QStringList tops(std::initializer_list<int> numbers) {
        QStringList l;
        for (int n : numbers) l << u"TOP %1 0"_qs.arg(n);
        return l;
    }

    QTemporaryDir dir_;
    QString spoolDir_;
    // Does not run by itself, which lets dates be compared for equality to the second.
    bl::FixedClock clock_{local(2011, 6, 15, 12, 0, 0)};
    FakeMailbox box_;
    // Declared after box_ and so destroyed before it, because its script answers from box_.
    std::unique_ptr<FakeServer> server_;
    QStringList log_;
    int pendingEventCalls_ = 0;
    std::function<void()> duringScan_;
    // The password is recorded as "***" whether it is right or wrong, so this also fits a refused
    // login.
    const QStringList login_{u"USER brisk"_qs, u"PASS ***"_qs};
};

// Messages 3 and 4 cost a TOP each and no RETR, since the header already rules them out. The STAT
// and TOP 5 0 after the last message belong to the mark, not to the scan.
TEST_F(IntakeTest, InitialFetchFilesOnlyRequestMailsAndLogsEveryStep) {
    box_.setMessages({
        request(50, "tlg\n.hidden dot\nend"),  // 1
        textMail("Operator@EXAMPLE.com", kSubject, rfcDate(clock_.now().addSecs(-40 * 60)),
                 "a"),                                                                 // 2: ASCII case
        textMail(kPeer, "Re: request", rfcDate(clock_.now().addSecs(-30 * 60)), "b"),  // 3
        other(20),                                                                     // 4
        textMail(kPeer, "REQUEST", rfcDate(clock_.now().addSecs(-10 * 60)), "c"),      // 5
    });
    MailIntake intake(env());
    intake.InitialFetch();

    EXPECT_EQ(log_, (QStringList{kConnecting, kConnected, count(5), headerLine(5), messageLine(5),
                                 savedLine(10), headerLine(4), headerLine(3), headerLine(2), messageLine(2),
                                 savedLine(40), headerLine(1), messageLine(1), savedLine(50), kLoaded}));
    EXPECT_EQ(spoolEntries(), (QStringList{folderFor(50), folderFor(40), folderFor(10)}));
    // POP3 doubles a dot at the start of a line in transit; the file must hold the single one
    // again. Lines end in CRLF, the last one included.
    EXPECT_EQ(requestFile(50), QByteArray("tlg\r\n.hidden dot\r\nend\r\n"));
    EXPECT_EQ(requestFile(40), QByteArray("a\r\n"));
    // Five calls for five messages: mails that are not filed count too.
    EXPECT_EQ(pendingEventCalls_, 5);
    EXPECT_EQ(intake.mark().LastMessageCount, 5);
    // The Date of message 5, the newest, and not the time of the fetch.
    EXPECT_EQ(intake.mark().LastMessageDate, clock_.now().addSecs(-10 * 60));
    EXPECT_EQ(server_->commands(),
              (login_ + QStringList{u"STAT"_qs, u"TOP 5 0"_qs, u"RETR 5"_qs, u"TOP 4 0"_qs, u"TOP 3 0"_qs,
                                    u"TOP 2 0"_qs, u"RETR 2"_qs, u"TOP 1 0"_qs, u"RETR 1"_qs, u"STAT"_qs,
                                    u"TOP 5 0"_qs, u"QUIT"_qs}));
}

// The age is judged after a message has been handled: message 4 is two days old, is still
// retrieved and filed, and then ends the scan. Its place in the mailbox decides, so the later
// dates of messages 1 to 3 do not help them.
TEST_F(IntakeTest, ScanStopsAfterTheFirstMessageOutsideTheWindow) {
    // Messages 5 to 8 today, 4 two days old, 1 to 3 today again: 1 to 3 are never looked at.
    box_.setMessages({request(3), request(2), request(1), request(2 * 24 * 60), request(40), request(30),
                      request(20), request(10)});
    MailIntake intake(env());
    intake.InitialFetch();

    EXPECT_EQ(server_->commands(),
              (login_ + QStringList{u"STAT"_qs} +
               QStringList{u"TOP 8 0"_qs, u"RETR 8"_qs, u"TOP 7 0"_qs, u"RETR 7"_qs, u"TOP 6 0"_qs,
                           u"RETR 6"_qs, u"TOP 5 0"_qs, u"RETR 5"_qs, u"TOP 4 0"_qs, u"RETR 4"_qs} +
               QStringList{u"STAT"_qs, u"TOP 8 0"_qs, u"QUIT"_qs}));
    EXPECT_EQ(spoolEntries(), (QStringList{folderFor(2 * 24 * 60), folderFor(40), folderFor(30),
                                           folderFor(20), folderFor(10)}));
}

// Message 2 is three days old but is handled before its age ends the scan. Message 1 is not asked
// for at all.
TEST_F(IntakeTest, ANewestMessageOutsideTheWindowIsStillFiled) {
    box_.setMessages({request(4 * 24 * 60), request(3 * 24 * 60)});
    MailIntake intake(env());
    intake.InitialFetch();
    EXPECT_EQ(spoolEntries(), (QStringList{folderFor(3 * 24 * 60)}));
    EXPECT_EQ(server_->commands(), (login_ + QStringList{u"STAT"_qs, u"TOP 2 0"_qs, u"RETR 2"_qs, u"STAT"_qs,
                                                         u"TOP 2 0"_qs, u"QUIT"_qs}));
}

TEST_F(IntakeTest, AMailboxOfOneMessage) {
    box_.setMessages({request(5)});
    MailIntake intake(env());
    intake.InitialFetch();
    EXPECT_EQ(log_, (QStringList{kConnecting, kConnected, count(1), headerLine(1), messageLine(1),
                                 savedLine(5), kLoaded}));
    EXPECT_EQ(intake.mark().LastMessageCount, 1);
}

// Both mails map to the same folder name. Message 2 is scanned first and takes it; message 1 is
// retrieved, finds the name taken and leaves the file alone, without a saved line or an error.
TEST_F(IntakeTest, TwoMailsOfOneDateGiveOneRequestTheHigherNumberWins) {
    box_.setMessages({request(5, "first"), request(5, "second")});
    MailIntake intake(env());
    intake.InitialFetch();
    EXPECT_EQ(log_, (QStringList{kConnecting, kConnected, count(2), headerLine(2), messageLine(2),
                                 savedLine(5), headerLine(1), messageLine(1), kLoaded}));
    EXPECT_EQ(requestFile(5), QByteArray("second\r\n"));
}

// A request keeps its date while its state changes, so a folder with the same date in another
// state has to count as already filed. For state 1 that folder is 1__2011_06_15__11_55_00.
TEST_F(IntakeTest, AMailFiledInAnyStateIsPassedOverAndARemovedOneIsFiledAgain) {
    for (char state : {'0', '1', '2'}) {
        SCOPED_TRACE(state);
        const QString existing = folderFor(5, state);
        ASSERT_TRUE(QDir(spoolDir_).mkdir(existing));
        box_.setMessages({request(5)});
        log_.clear();
        MailIntake intake(env());
        intake.InitialFetch();
        EXPECT_EQ(log_,
                  (QStringList{kConnecting, kConnected, count(1), headerLine(1), messageLine(1), kLoaded}));
        EXPECT_EQ(spoolEntries(), (QStringList{existing}));
        // Removes empty folders only, so its success also shows that nothing was written into the
        // existing one.
        ASSERT_TRUE(QDir(spoolDir_).rmdir(existing));
    }
    // With the folder gone, nothing else remembers the mail: a new intake files it again.
    MailIntake intake(env());
    intake.InitialFetch();
    EXPECT_EQ(spoolEntries(), (QStringList{folderFor(5)}));
}

TEST_F(IntakeTest, ATickWithoutChangeCostsOneLoginOneStatAndOneTop) {
    box_.setMessages({other(30), request(20)});
    MailIntake intake(env());
    intake.InitialFetch();
    // The commands of the first fetch are skipped below, leaving those of the tick.
    const qsizetype before = server_->commands().size();
    log_.clear();

    intake.Timer_POP3Timer();
    EXPECT_EQ(log_, (QStringList{kChecking}));
    EXPECT_EQ(server_->commands().mid(before), (login_ + QStringList{u"STAT"_qs, u"TOP 2 0"_qs, u"QUIT"_qs}));
}

// Either half of the mark is enough to start a scan. Message 1 is retrieved again each time but
// gets no saved line, because its folder exists.
TEST_F(IntakeTest, ATickScansWhenTheCountChangedOrTheNewestIsLater) {
    box_.setMessages({request(30)});
    MailIntake intake(env());
    intake.InitialFetch();

    // A new mail: the count differs.
    box_.append(request(10));
    log_.clear();
    intake.Timer_POP3Timer();
    EXPECT_EQ(log_, (QStringList{kChecking, count(2), headerLine(2), messageLine(2), savedLine(10),
                                 headerLine(1), messageLine(1), kLoaded}));
    EXPECT_EQ(intake.mark().LastMessageCount, 2);
    EXPECT_EQ(intake.mark().LastMessageDate, clock_.now().addSecs(-10 * 60));

    // Same count, but the newest message now carries a later date.
    box_.replace(2, request(5));
    log_.clear();
    intake.Timer_POP3Timer();
    EXPECT_EQ(log_, (QStringList{kChecking, count(2), headerLine(2), messageLine(2), savedLine(5),
                                 headerLine(1), messageLine(1), kLoaded}));
    EXPECT_EQ(intake.mark().LastMessageDate, clock_.now().addSecs(-5 * 60));
}

// With a count of 0 there is no newest message to ask for, so no TOP is sent. The later tick finds
// 0 equal to the mark and stops.
TEST_F(IntakeTest, AnEmptyMailboxStartsNoScanAndIsNoFailure) {
    MailIntake intake(env());
    intake.InitialFetch();
    EXPECT_EQ(log_, (QStringList{kConnecting, kConnected, count(0), kLoaded}));
    log_.clear();
    intake.Timer_POP3Timer();
    EXPECT_EQ(log_, (QStringList{kChecking}));
    EXPECT_EQ(server_->commands().filter(u"TOP"_qs), QStringList());
    EXPECT_EQ(intake.mark().LastMessageCount, 0);
}

// The mark says 3 and the mailbox holds 1. The first STAT is the tick's own check, which starts a
// scan without a TOP 3 0; the second opens the scan and the third belongs to the new mark.
TEST_F(IntakeTest, AMarkBeyondTheCountAsksForNoMissingMessageAndRescans) {
    box_.setMessages({request(30), request(20), request(10)});
    MailIntake intake(env());
    intake.InitialFetch();
    // Another client removed two messages.
    box_.setMessages({request(30)});
    const qsizetype before = server_->commands().size();
    log_.clear();
    intake.Timer_POP3Timer();
    EXPECT_EQ(server_->commands().mid(before),
              (login_ + QStringList{u"STAT"_qs, u"STAT"_qs, u"TOP 1 0"_qs, u"RETR 1"_qs, u"STAT"_qs,
                                    u"TOP 1 0"_qs, u"QUIT"_qs}));
    EXPECT_EQ(log_.last(), kLoaded);
    EXPECT_EQ(intake.mark().LastMessageCount, 1);
}

// The scan dies after message 5 was filed and before message 4 was read. What matters is that the
// next tick still finds message 4.
TEST_F(IntakeTest, ADroppedConnectionEndsTheScanKeepingWhatItFiled) {
    box_.setMessages({request(30), request(20), request(10)});
    MailIntake intake(env());
    intake.InitialFetch();
    // Kept to show below that a broken scan leaves the date untouched.
    const MailboxMark first = intake.mark();

    // Two new mails; the connection drops when the scan asks for the header of message 4.
    box_.append(request(5));
    box_.append(request(2));
    box_.setFault([](const std::string& c) -> std::optional<Reply> {
        if (c == "TOP 4 0")
            return Reply{"", Reply::Then::Drop};
        return std::nullopt;
    });
    log_.clear();
    intake.Timer_POP3Timer();
    EXPECT_EQ(log_, (QStringList{kChecking, count(5), headerLine(5), messageLine(5), savedLine(2),
                                 headerLine(4), kNoConnection, causeLine(u"сервер закрыл соединение"_qs)}));
    EXPECT_TRUE(spoolEntries().contains(folderFor(2)));
    EXPECT_FALSE(spoolEntries().contains(folderFor(5)));
    EXPECT_EQ(intake.mark().LastMessageCount, 5);  // read at the start of the scan
    // The date moves on only when a scan completes. Had it been stored at the start, count and
    // date would both match on the next tick, and message 4 would stay unfiled.
    EXPECT_EQ(intake.mark().LastMessageDate, first.LastMessageDate);

    // The count is unchanged now, but message 5 is later than the old mark: the scan runs again.
    box_.setFault(nullptr);
    log_.clear();
    intake.Timer_POP3Timer();
    EXPECT_EQ(log_.last(), kLoaded);
    // The repeated scan passes over message 5, already filed, and goes on to file message 4.
    EXPECT_TRUE(spoolEntries().contains(folderFor(5)));
    EXPECT_EQ(intake.mark().LastMessageDate, clock_.now().addSecs(-2 * 60));
}

struct RefusalRow {
    // Also serves as the name of the row's spool directory, so it must be unique and valid as a
    // file name.
    const char* name;
    // Compared with the whole command, so "TOP 1 0" leaves TOP 2 0 working.
    std::string command;  // the command the server refuses
    QStringList wire;     // every command the intake sends in the InitialFetch
    QString cause;        // the cause logged after the no-connection line
};

// After a refusal the connection still works, so the intake ends it with QUIT. A refused USER
// means PASS is not sent at all.
TEST_F(IntakeTest, EveryRefusalEndsTheFetchWithTheOneLineItsCauseAndQuit) {
    box_.setMessages({request(30), request(20)});
    const RefusalRow rows[] = {
        {"refused TOP", "TOP 1 0",
         login_ + QStringList{u"STAT"_qs, u"TOP 2 0"_qs, u"RETR 2"_qs, u"TOP 1 0"_qs, u"QUIT"_qs},
         u"сервер отклонил команду TOP: -ERR no"_qs},
        {"refused RETR", "RETR 2", login_ + QStringList{u"STAT"_qs, u"TOP 2 0"_qs, u"RETR 2"_qs, u"QUIT"_qs},
         u"сервер отклонил команду RETR: -ERR no"_qs},
        {"refused STAT", "STAT", login_ + QStringList{u"STAT"_qs, u"QUIT"_qs},
         u"сервер отклонил команду STAT: -ERR no"_qs},
        {"refused USER", "USER brisk", QStringList{u"USER brisk"_qs, u"QUIT"_qs},
         u"сервер отклонил вход пользователя brisk: -ERR no"_qs},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        box_.setFault([&](const std::string& c) -> std::optional<Reply> {
            if (c == row.command)
                return Reply{"-ERR no\r\n"};
            return std::nullopt;
        });
        // A server per row, so that commands() holds this row's commands alone.
        FakeServer server(pop3Greeting(), box_.script());
        IntakeEnvironment e = env();
        e.pop3.port = server.port();
        // The "refused TOP" row files message 2 before it fails; separate directories keep that
        // folder out of the other rows.
        e.spoolDir = dir_.path() + u"/"_qs + QString::fromLatin1(row.name);
        QDir().mkdir(e.spoolDir);
        log_.clear();
        MailIntake intake(e);
        intake.InitialFetch();
        EXPECT_EQ(log_.mid(log_.size() - 2), (QStringList{kNoConnection, causeLine(row.cause)}));
        EXPECT_EQ(server.commands(), row.wire);
    }
    // The last fault refers to a row and loop scope that have ended, so it must not stay in box_.
    box_.setFault(nullptr);
}

// The refusal comes after the TCP connection is up, yet kConnected is missing: that line waits for
// the login.
TEST_F(IntakeTest, AWrongPasswordFailsAndQuits) {
    IntakeEnvironment e = env();
    e.pop3.password = u"wrong-password"_qs;
    MailIntake intake(e);
    intake.InitialFetch();
    const QString cause = u"сервер отклонил вход пользователя brisk: -ERR authentication failed"_qs;
    EXPECT_EQ(log_, (QStringList{kConnecting, kNoConnection, causeLine(cause)}));
    EXPECT_EQ(server_->commands(), (login_ + QStringList{u"QUIT"_qs}));
}

// Server replies are quoted in the logged cause, so a server that repeats the password could carry
// it into the log. Each occurrence is replaced with "***".
TEST_F(IntakeTest, AServersEchoOfThePasswordNeverReachesTheLog) {
    const std::string password = FakeMailbox::kPassword;
    struct Row {
        const char* name;
        std::string command;  // the command answered with the echo
        std::string reply;
        QString cause;
    };
    // Two passwords back to back give "******", which shows that replacement does not stop at the
    // first. The last row is a positive reply whose count cannot be read, a different path to the
    // same kind of line.
    const Row rows[] = {
        {"PASS refused with the line echoed", "PASS " + password, "-ERR unknown: PASS " + password + "\r\n",
         u"сервер отклонил вход пользователя brisk: -ERR unknown: PASS ***"_qs},
        {"STAT refused with the password in it", "STAT", "-ERR " + password + password + " locked\r\n",
         u"сервер отклонил команду STAT: -ERR ****** locked"_qs},
        {"an unreadable count with the password in it", "STAT", "+OK " + password + "\r\n",
         u"непонятный ответ сервера на команду STAT: +OK ***"_qs},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        box_.setFault([&](const std::string& c) -> std::optional<Reply> {
            if (c == row.command)
                return Reply{row.reply, Reply::Then::Go, "<echoed>"};
            return std::nullopt;
        });
        log_.clear();
        MailIntake intake(env());
        intake.InitialFetch();
        EXPECT_TRUE(isCauseLine(log_.last(), row.cause));
        // Looks through the whole log, not just the cause line.
        for (const QString& line : log_)
            EXPECT_FALSE(line.contains(QString::fromStdString(password))) << line.toStdString();
    }
    box_.setFault(nullptr);
}

TEST_F(IntakeTest, NoServerOrASilentOneEndsWithTheOneLineAndItsCause) {
    box_.setMessages({request(10)});
    // STAT gets no answer, so a login on server_ succeeds and the wait that follows times out.
    box_.setFault([](const std::string& c) -> std::optional<Reply> {
        if (c == "STAT")
            return Reply{"", Reply::Then::Stall};
        return std::nullopt;
    });
    // Accepts the connection and then sends nothing, not even a greeting. It serves the plain and
    // the TLS row alike.
    FakeServer silent(Reply{"", Reply::Then::Stall}, [](const std::string&) { return Reply{}; });
    FakeServer hangsUp(Reply{"", Reply::Then::Drop}, [](const std::string&) { return Reply{}; });
    const quint16 closed = closedPort();
    struct Row {
        const char* name;
        quint16 port;
        Security security;
        QStringList fetchLog;  // up to the no-connection line
        QString cause;
    };
    const QStringList unconnected{kConnecting, kNoConnection};
    const Row rows[] = {
        {"nothing listens", closed, Security::None, unconnected,
         u"сервер 127.0.0.1:%1 не принимает соединения (…"_qs.arg(closed)},
        {"no greeting", silent.port(), Security::None, unconnected, u"сервер не ответил за 1 с"_qs},
        {"no TLS handshake", silent.port(), Security::Tls, unconnected, u"сервер не ответил за 1 с"_qs},
        {"hangs up at once", hangsUp.port(), Security::None, unconnected, u"сервер закрыл соединение"_qs},
        {"no answer to STAT", server_->port(), Security::None,
         QStringList{kConnecting, kConnected, kNoConnection}, u"сервер не ответил за 1 с"_qs},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        IntakeEnvironment e = env();
        e.pop3.port = row.port;
        e.pop3.security = row.security;
        // Shorter than the two seconds of env(), and the number the expected causes quote.
        e.pop3.timeoutSeconds = 1;
        log_.clear();
        MailIntake intake(e);
        intake.InitialFetch();
        // Fatal, so that log_.last() below is not reached with an empty log.
        ASSERT_EQ(log_.size(), row.fetchLog.size() + 1) << log_.join(u'\n').toStdString();
        EXPECT_EQ(log_.mid(0, row.fetchLog.size()), row.fetchLog);
        EXPECT_TRUE(isCauseLine(log_.last(), row.cause));
    }
    // The same stall met by a tick, whose log opens with kChecking and has no connected line.
    // server_ then shows two logins: this one and that of the last table row.
    IntakeEnvironment e = env();
    e.pop3.timeoutSeconds = 1;
    MailIntake intake(e);
    log_.clear();
    intake.Timer_POP3Timer();
    EXPECT_EQ(log_, (QStringList{kChecking, kNoConnection, causeLine(u"сервер не ответил за 1 с"_qs)}));
    // After a time-out the connection is dropped without a QUIT, which would only wait again.
    EXPECT_EQ(server_->commands(), login_ + QStringList{u"STAT"_qs} + login_ + QStringList{u"STAT"_qs});
}

// The intake lets pending events run during a scan, so a timer tick can arrive in the middle of
// one. It must neither open a second connection nor disturb the scan.
TEST_F(IntakeTest, ATickDuringAScanFailsAtOnceAndTheScanGoesOn) {
    box_.setMessages({request(30), request(20), request(10)});
    MailIntake intake(env());
    bool nested = false;
    duringScan_ = [&] {
        // The callback runs for each of the three messages; the flag limits the test to one nested
        // tick.
        if (!nested) {
            nested = true;
            intake.Timer_POP3Timer();
        }
    };
    intake.InitialFetch();
    // The tick's three lines fall between the count and the first header line, because events run
    // before that header is logged.
    EXPECT_EQ(log_, (QStringList{kConnecting, kConnected, count(3), kChecking, kNoConnection,
                                 causeLine(u"предыдущая проверка почты ещё идёт"_qs), headerLine(3),
                                 messageLine(3), savedLine(10), headerLine(2), messageLine(2), savedLine(20),
                                 headerLine(1), messageLine(1), savedLine(30), kLoaded}));
    // One connection in all: the nested tick gave up before connecting.
    EXPECT_EQ(server_->connections(), 1);
    EXPECT_EQ(intake.mark().LastMessageCount, 3);
}

// A mail without a readable date has no age and no folder name. It does not end the scan as an old
// mail would, and the header alone settles it, so no RETR is sent for messages 2 and 3.
TEST_F(IntakeTest, ADatelessMailIsPassedOverWithALineAndTheScanGoesOn) {
    box_.setMessages({request(30), textMail(kPeer, kSubject, QByteArray(), "no date"),
                      textMail(kPeer, kSubject, "yesterday-ish", "bad date"), request(10)});
    MailIntake intake(env());
    intake.InitialFetch();
    EXPECT_EQ(log_, (QStringList{kConnecting, kConnected, count(4), headerLine(4), messageLine(4),
                                 savedLine(10), headerLine(3), u": Сообщение №3 без даты пропущено"_qs,
                                 headerLine(2), u": Сообщение №2 без даты пропущено"_qs, headerLine(1),
                                 messageLine(1), savedLine(30), kLoaded}));
    EXPECT_EQ(server_->commands().filter(u"RETR"_qs), (QStringList{u"RETR 4"_qs, u"RETR 1"_qs}));
}

// Day and month names are read without regard to case: a mail that writes them in other letters
// is a request like any other, not a dateless mail passed over on every scan.
TEST_F(IntakeTest, ARequestMailWithTheMonthInSmallOrCapitalLettersIsFiled) {
    // Changing the case of the whole text covers the day and month names together.
    box_.setMessages({textMail(kPeer, kSubject, rfcDate(clock_.now().addSecs(-20 * 60)).toUpper(), "a"),
                      textMail(kPeer, kSubject, rfcDate(clock_.now().addSecs(-10 * 60)).toLower(), "b")});
    MailIntake intake(env());
    intake.InitialFetch();
    EXPECT_EQ(spoolEntries(), (QStringList{folderFor(20), folderFor(10)}));
    EXPECT_EQ(requestFile(20), QByteArray("a\r\n"));
    EXPECT_EQ(requestFile(10), QByteArray("b\r\n"));
}

TEST_F(IntakeTest, ARequestMailWithoutTextIsPassedOverWithALine) {
    QByteArray m = request(10);
    // Relies on textMail writing exactly this header line. If it did not, the replacement would
    // change nothing and the mail would be filed as usual.
    m.replace("Content-Type: text/plain; charset=us-ascii", "Content-Type: image/png");
    box_.setMessages({m});
    MailIntake intake(env());
    intake.InitialFetch();
    // The missing text shows only once the mail is retrieved, so the message line comes first. The
    // fetch still ends as a success.
    EXPECT_EQ(log_, (QStringList{kConnecting, kConnected, count(1), headerLine(1), messageLine(1),
                                 u": Сообщение №1 без текста пропущено"_qs, kLoaded}));
    EXPECT_EQ(spoolEntries(), QStringList());
}

TEST_F(IntakeTest, FilingIsAllOrNothing) {
    box_.setMessages({request(10)});
    // A half-built folder of a run that died is removed and the mail filed.
    const QString hidden = u"."_qs + folderFor(10);
    ASSERT_TRUE(QDir(spoolDir_).mkdir(hidden));
    QFile junk(spoolDir_ + hidden + u"/request.txt"_qs);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("half");
    junk.close();
    MailIntake intake(env());
    intake.InitialFetch();
    // The list includes hidden entries, so a match also proves that the dotted folder is gone.
    EXPECT_EQ(spoolEntries(), (QStringList{folderFor(10)}));
    // The mail's text, not the leftover "half".
    EXPECT_EQ(requestFile(10), QByteArray("tlg\r\nPump1\r\n"));

    // A plain file in the way of the folder's name: the filing fails and leaves nothing behind.
    ASSERT_TRUE(QDir(spoolDir_ + folderFor(10)).removeRecursively());
    // Has the name of the request's folder but is a plain file, so it does not count as a request
    // already filed and creating the folder fails.
    QFile blocker(spoolDir_ + folderFor(10));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    log_.clear();
    MailIntake again(env());
    again.InitialFetch();
    ASSERT_GE(log_.size(), 2);
    EXPECT_EQ(log_[log_.size() - 2], kNoConnection);
    EXPECT_TRUE(isCauseLine(log_.last(), u"Невозможно создать каталог: \" "_qs + spoolDir_ + u"…"_qs));
    // One entry, the blocking file itself: the failed attempt left no dotted folder.
    EXPECT_EQ(spoolEntries(), (QStringList{folderFor(10)}));
    EXPECT_TRUE(QFileInfo(spoolDir_ + folderFor(10)).isFile());
}

TEST_F(IntakeTest, AMissingSpoolDirectoryFailsTheFetch) {
    box_.setMessages({request(10)});
    IntakeEnvironment e = env();
    e.spoolDir = dir_.path() + u"/absent/"_qs;
    MailIntake intake(e);
    intake.InitialFetch();
    ASSERT_GE(log_.size(), 2);
    EXPECT_EQ(log_[log_.size() - 2], kNoConnection);
    // The intake does not create the spool directory itself.
    EXPECT_FALSE(QFileInfo::exists(e.spoolDir));
}

TEST_F(IntakeTest, AFilingFailureIsTheCauseAfterTheNoConnectionLine) {
    box_.setMessages({request(10)});
    IntakeEnvironment e = env();
    e.spoolDir = dir_.path() + u"/absent/"_qs;
    MailIntake intake(e);
    intake.InitialFetch();
    // The spool's own text, naming the folder the request was to be filed in, and nothing before the
    // no-connection line.
    ASSERT_GE(log_.size(), 2);
    // Filing fails after the message was retrieved, so the log runs normally up to the message
    // line and has no saved line.
    EXPECT_EQ(log_.mid(0, log_.size() - 2),
              (QStringList{kConnecting, kConnected, count(1), headerLine(1), messageLine(1)}));
    EXPECT_EQ(log_[log_.size() - 2], kNoConnection);
    EXPECT_TRUE(isCauseLine(log_.last(), u"Невозможно создать каталог: \" "_qs + e.spoolDir + u"…"_qs));
    EXPECT_TRUE(log_.last().contains(folderFor(10))) << log_.last().toStdString();
}

TEST_F(IntakeTest, SenderCheckPassesOverUnvouchedRequestsLoggingEachOnce) {
    const QByteArray ours = "Authentication-Results: mx.plant.example; ";
    const QByteArray received =
        "Received: from mail.example.com by mx.plant.example; Wed, 15 Jun 2011 11:59:00 +0200\r\n";
    // The extra header lines go in front of the finished mail, so the Authentication-Results field
    // stands above Received. Message 3 has the field but with a failed result, message 2 has none,
    // and each gets its own wording.
    box_.setMessages({
        ours + "dkim=pass header.d=example.com\r\n" + received + request(30, "tlg\nA"),  // 1 vouched: filed
        received + request(20, "tlg\nB"),  // 2 no field: refused
        ours + "dkim=fail header.d=example.com\r\n" + received + request(10, "tlg\nC"),  // 3 failed: refused
    });
    IntakeEnvironment e = env();
    // env() leaves this unset, and the other tests' mails are filed without any such field;
    // setting it turns the check on.
    e.trustedAuthServId = u"mx.plant.example"_qs;
    MailIntake intake(e);
    intake.InitialFetch();

    const QString refused3 =
        u": Сообщение №3 отклонено: mx.plant.example не подтвердил отправителя из домена "
        u"example.com (dkim=fail header.d=example.com)"_qs;
    const QString refused2 =
        u": Сообщение №2 отклонено: нет заголовка Authentication-Results от mx.plant.example"_qs;
    EXPECT_EQ(log_, (QStringList{kConnecting, kConnected, count(3), headerLine(3), refused3, headerLine(2),
                                 refused2, headerLine(1), messageLine(1), savedLine(30), kLoaded}));
    EXPECT_EQ(spoolEntries(), QStringList{folderFor(30)});
    // A refused mail is judged by its header alone: it is never retrieved.
    EXPECT_FALSE(server_->commands().contains(u"RETR 2"_qs));
    EXPECT_FALSE(server_->commands().contains(u"RETR 3"_qs));

    // The next scan passes them over again, without a second line for either.
    box_.append(other(5));
    log_.clear();
    intake.Timer_POP3Timer();
    // Header lines for 3 and 2 appear again without their refusal lines. Message 1 is retrieved
    // once more but was already filed.
    EXPECT_EQ(log_, (QStringList{kChecking, count(4), headerLine(4), headerLine(3), headerLine(2),
                                 headerLine(1), messageLine(1), kLoaded}));
    EXPECT_EQ(spoolEntries(), QStringList{folderFor(30)});
}

TEST_F(IntakeTest, RefusedMailsAreRememberedOnlyWhileTheScanWindowHoldsThemAndLoggedOnce) {
    // A month of days on one running intake, each day bringing a refused mail and a vouched request:
    // the refusals it remembers (to log each once) must not pile up with the days.
    const QByteArray ours = "Authentication-Results: mx.plant.example; dkim=pass header.d=example.com\r\n";
    const QByteArray received =
        "Received: from mail.example.com by mx.plant.example; Wed, 15 Jun 2011 11:59:00 +0200\r\n";
    IntakeEnvironment e = env();
    e.trustedAuthServId = u"mx.plant.example"_qs;
    MailIntake intake(e);
    // The mailbox is still empty, so the month starts from a mark of 0.
    intake.InitialFetch();
    constexpr int kDays = 30;
    for (int day = 1; day <= kDays; ++day) {
        // The intake keeps running and sees the new day through its pointer to clock_.
        clock_.advanceSeconds(24 * 3600);
        // Carries no Authentication-Results field and is therefore refused; the request appended
        // next is vouched for.
        box_.append(received + request(20, "tlg\nB"));
        box_.append(ours + received + request(10, "tlg\nA"));
        intake.Timer_POP3Timer();
        // The scan met today's refused mail and stopped at yesterday's request.
        EXPECT_EQ(intake.refusalsHeld(), 1) << "day " << day;
        // A second scan of the same mailbox logs nothing new.
        box_.append(other(5));
        intake.Timer_POP3Timer();
    }
    // Each day has two scans and one refused mail: 30 lines in all, where logging on every scan
    // would give 60.
    EXPECT_EQ(log_.filter(u" отклонено: "_qs).size(), kDays);
    // One vouched request a day gives 30 folders, each named after the mail's own Date, as the
    // Received line is the same throughout.
    EXPECT_EQ(spoolEntries().size(), kDays);
}

}  // namespace
