// Report dispatch against the scripted fake SMTP server: which folder goes, what goes on the wire,
// what is logged, and what stays Reported after a failure.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstring>

#include "mail/MailHeader.h"
#include "mail/MimeText.h"
#include "mail/PocoSmtpSession.h"
#include "mail/ReportDispatch.h"
#include "spool/Spool.h"
#include "tests/mail/FakeSmtp.h"
#include "tests/mail/TestSupport.h"

using namespace bl::mail;
using Reply = FakeServer::Reply;

namespace {

// Expected log texts, with the leading ": " that the log callback receives. A tick that connects
// logs kConnecting first and kSending once the session is open, then either sentLine() or
// kNoConnection followed by a cause line.
const QString kConnecting = u": Подключение к почтовому серверу (SMTP)..."_qs;
const QString kSending = u": Отправка отчета..."_qs;
// Logged for a failed mail as well as a failed connection: a refused RCPT gives kConnecting,
// kSending, kNoConnection and the cause.
const QString kNoConnection = u": Нет связи c почтовым сервером (SMTP)"_qs;
// The leading digit of a folder name is its state: 1 is Reported, 2 is Sent. The rest is a date
// and time, so name order is time order within one state and kFolder1 comes before kFolder2.
const QString kFolder1 = u"1__2011_03_27__14_05_09"_qs;
const QString kFolder2 = u"1__2011_03_28__08_00_00"_qs;

// The envelope that follows from env(): the sender is userLogin@userServer and the recipient is
// peerAddress. The order matters to the refusal rows, which cut it with mid(): mid(0, 2) stops
// after RCPT.
QStringList envelope() {
    return {u"MAIL FROM:<brisk@plant.example>"_qs, u"RCPT TO:<operator@example.com>"_qs, u"DATA"_qs};
}
// Three entries, one for each line the client sends: the command, the user name in base64, and the
// password step, which shows in the fake server's record as "***". A wrong password looks the same
// here.
QStringList authLogin() {
    return {u"AUTH LOGIN"_qs, QString::fromLatin1(QByteArray("brisk").toBase64()), u"***"_qs};
}

// Each test gets its own temporary spool, fake server and log, so command lists and connection
// counts start from nothing. Tests adjust env() or smtp_, build a ReportDispatch, and call
// Timer_SMTPTimer() by hand in place of a running timer.
class DispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The path ends in a slash, and the helpers rely on that: they append folder names to it
        // directly.
        spoolDir_ = dir_.path() + u"/requests/"_qs;
        ASSERT_TRUE(QDir().mkdir(spoolDir_));
        // The script stays tied to smtp_, so a test can change smtp_.offerLogin or smtp_.refuse
        // later and the running server follows.
        server_ = std::make_unique<FakeServer>(smtpGreeting(), smtp_.script());
    }

    // Builds a fresh set of settings at each call, so a test can alter its own before constructing
    // the dispatch. It reads the port of server_, so it works only after SetUp. The clock pointer
    // and the log callback refer to the fixture, which therefore has to outlive any dispatch built
    // from the result.
    DispatchEnvironment env() {
        DispatchEnvironment e;
        e.smtp.host = u"127.0.0.1"_qs;
        e.smtp.port = server_->port();
        e.smtp.user = u"brisk"_qs;
        e.smtp.password = QString::fromLatin1(FakeSmtp::kPassword);
        // Short, so that a test with a server that stops answering fails soon; the silent-server
        // test lowers it to 1.
        e.smtp.timeoutSeconds = 2;
        e.userLogin = u"brisk"_qs;
        e.userServer = u"plant.example"_qs;
        e.peerAddress = u"operator@example.com"_qs;
        e.spoolDir = spoolDir_;
        e.clock = &clock_;
        e.log = [this](const QString& text) { log_.append(text); };
        return e;
    }

    // Creates a spool folder under the exact name given, state digit included. Passing false for a
    // file gives an incomplete folder. A failed ASSERT here returns from the helper alone and
    // marks the test failed, but the test body runs on.
    void makeFolder(const QString& name, bool withRequest = true, bool withReport = true) {
        ASSERT_TRUE(QDir(spoolDir_).mkdir(name));
        if (withRequest)
            write(name + u"/request.txt"_qs, "tlg\r\nPump1\r\n");
        if (withReport)
            write(name + u"/report.txt"_qs, report());
    }
    // Replaces the file's content with exactly these bytes: there is no Text flag, so line ends
    // are not translated. The file is closed on return, so the next tick reads it complete. The
    // path is relative to the spool, so it can also put a plain file beside the folders.
    void write(const QString& relative, const QByteArray& bytes) {
        QFile f(spoolDir_ + relative);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A line of Cyrillic in cp1251 followed by every byte value from 0 to 255, 7 + 256 = 263
    // bytes. It holds NUL, lone CR and LF, dots and bytes above 127, so a text conversion anywhere
    // on the way would show up in the attachment.
    static QByteArray report() {
        QByteArray all = cp1251(u"Отчет\r\n"_qs);
        for (int i = 0; i < 256; ++i) all.append(char(i));
        return all;
    }
    // Hidden entries are listed too, so a stray file left at the top of the spool would break the
    // comparison. Sorting by name puts all state 1 folders before state 2, whatever their dates.
    QStringList spoolEntries() const {
        return QDir(spoolDir_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // The folder is named as it was before the rename, with state 1, since callers pass the
    // original name.
    QString sentLine(const QString& folder) const {
        return u": Отчет отправлен. "_qs + bl::spool::shownFolderPath(spoolDir_, folder);
    }
    // The commands with the message data replaced by "<data>".
    QStringList wire() const {
        // The list covers all connections since the server started. Tests that look at one tick
        // note the size beforehand and compare mid(before).
        QStringList l = server_->commands();
        for (QString& c : l) {
            if (c.startsWith(u"<data>"_qs))
                c = u"<data>"_qs;
        }
        return l;
    }
    // Counts messages, not commands, over all connections: index 1 is the second mail that got as
    // far as its data. If there is no such mail the result is empty, so the test fails on a
    // comparison instead of reading past the list.
    QByteArray sentMail(int index = 0) const {
        const QStringList data = server_->commands().filter(QRegularExpression(u"^<data>"_qs));
        return data.size() > index ? dataOf(data[index]) : QByteArray();
    }

    QTemporaryDir dir_;
    QString spoolDir_;
    // Later than both folder stamps. The mail's Date field is expected to show this time, not the
    // folder's.
    bl::FixedClock clock_{local(2011, 3, 28, 9, 30, 0)};
    // Declared before server_ so that it is destroyed after it: the server's script uses this
    // object while it runs.
    FakeSmtp smtp_;
    std::unique_ptr<FakeServer> server_;
    QStringList log_;
};

TEST_F(DispatchTest, AChartBesideTheReportGoesThird) {
    // A folder with chart.png and one without: the chart is attached third, after the two files,
    // only where it is.
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // The PNG signature followed by all 256 byte values: no valid picture, but enough to show that
    // the chart is attached byte for byte.
    for (int i = 0; i < 256; ++i) png.append(char(i));
    makeFolder(kFolder1);
    write(kFolder1 + u"/chart.png"_qs, png);
    makeFolder(kFolder2);
    ReportDispatch dispatch(env());
    // One tick mails one folder, the first by name, so sentMail(0) is the folder with the chart
    // and sentMail(1) the one without.
    dispatch.Timer_SMTPTimer();
    dispatch.Timer_SMTPTimer();

    const QByteArray withChart = sentMail(0);
    EXPECT_EQ(attachmentOf(withChart, "chart.png"), png);
    EXPECT_EQ(attachmentOf(withChart, "report.txt"), report());
    // File names can occur more than once in a part's headers. Taking the last report.txt and the
    // first chart.png shows that the chart part stands wholly after the report.
    EXPECT_LT(withChart.lastIndexOf("report.txt"), withChart.indexOf("chart.png"));
    const QByteArray without = sentMail(1);
    EXPECT_EQ(attachmentOf(without, "report.txt"), report());
    EXPECT_FALSE(without.contains("chart.png"));
}

TEST_F(DispatchTest, TheFirstReportedFolderIsMailedAndBecomesSent) {
    // Created in reverse, so that the expected result can come only from the order of names and
    // not from the order of creation.
    makeFolder(kFolder2);
    makeFolder(kFolder1);
    ReportDispatch dispatch(env());
    dispatch.Timer_SMTPTimer();

    EXPECT_EQ(log_, (QStringList{kConnecting, kSending, sentLine(kFolder1)}));
    // Only the first digit of the mailed folder changes. It now sorts after the folder still
    // waiting, although its date is earlier.
    EXPECT_EQ(spoolEntries(), (QStringList{u"1__2011_03_28__08_00_00"_qs, u"2__2011_03_27__14_05_09"_qs}));
    // The whole conversation of one connection: greeting, login, envelope, data, then an orderly
    // QUIT. A missing or extra command fails the comparison.
    EXPECT_EQ(wire(), (QStringList{u"EHLO <host>"_qs} + authLogin() + envelope() +
                       QStringList{u"<data>"_qs, u"QUIT"_qs}));

    const QByteArray mail = sentMail();
    const MailHeader h = MailHeader::parse(mail);
    EXPECT_EQ(h.senderAddress(), u"brisk@plant.example"_qs);
    EXPECT_EQ(h.field("To").value_or(""), QByteArray("<operator@example.com>"));
    EXPECT_EQ(h.subject(), u"report"_qs);
    EXPECT_EQ(h.date().value_or(QDateTime()), clock_.now());
    // The body line names the folder with its state 1, since the mail is composed before the
    // rename.
    EXPECT_EQ(firstTextPart(mail), cp1251(u"Отчет на запрос от 1__2011_03_27__14_05_09\r\n"_qs));
    EXPECT_EQ(attachmentOf(mail, "request.txt"), QByteArray("tlg\r\nPump1\r\n"));
    EXPECT_EQ(attachmentOf(mail, "report.txt"), report());
    EXPECT_LT(mail.indexOf("request.txt"), mail.indexOf("report.txt"));

    // The files are sent as they are, and left as they were.
    QFile kept(spoolDir_ + u"2__2011_03_27__14_05_09/report.txt"_qs);
    // Opened under the new name: the rename has already happened by the time the tick returns.
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), report());

    // The next tick takes the next folder.
    log_.clear();
    // The same dispatch object goes on, over a second connection.
    dispatch.Timer_SMTPTimer();
    EXPECT_EQ(log_, (QStringList{kConnecting, kSending, sentLine(kFolder2)}));
    EXPECT_EQ(spoolEntries(), (QStringList{u"2__2011_03_27__14_05_09"_qs, u"2__2011_03_28__08_00_00"_qs}));
}

// A request for a tag has an extra piece between state and time. The body line takes the whole
// name, and the rename still changes the leading digit alone.
TEST_F(DispatchTest, ATagRequestIsNamedInTheBodyLine) {
    makeFolder(u"1__Pump1_Fault__2011_03_27__14_05_09"_qs);
    ReportDispatch dispatch(env());
    dispatch.Timer_SMTPTimer();
    EXPECT_EQ(firstTextPart(sentMail()),
              cp1251(u"Отчет на запрос от 1__Pump1_Fault__2011_03_27__14_05_09\r\n"_qs));
    EXPECT_EQ(spoolEntries(), (QStringList{u"2__Pump1_Fault__2011_03_27__14_05_09"_qs}));
}

TEST_F(DispatchTest, NothingReportedMeansNoConnectionAndNoLine) {
    // States 0 and 2 are both passed over. The spool is looked at before the server is contacted,
    // so an idle tick leaves neither a kConnecting line nor a connection.
    makeFolder(u"0__2011_03_27__14_05_09"_qs);
    makeFolder(u"2__2011_03_26__14_05_09"_qs);
    ReportDispatch dispatch(env());
    dispatch.Timer_SMTPTimer();
    EXPECT_EQ(log_, QStringList());
    EXPECT_EQ(server_->connections(), 0);
}

TEST_F(DispatchTest, WithoutLoginOfferedOrWithEhloRefusedNoAuthIsSent) {
    // A user and password are set in env(), yet without LOGIN in the server's offer the mail goes
    // out unauthenticated and still counts as sent.
    smtp_.offerLogin = false;
    makeFolder(kFolder1);
    makeFolder(kFolder2);
    ReportDispatch dispatch(env());
    dispatch.Timer_SMTPTimer();
    EXPECT_EQ(wire(), (QStringList{u"EHLO <host>"_qs} + envelope() + QStringList{u"<data>"_qs, u"QUIT"_qs}));

    // LOGIN is on offer again, but the session falls back from EHLO to HELO. The reply to HELO
    // carries no list of extensions, so AUTH is left out here too.
    smtp_.offerLogin = true;
    smtp_.refuseEhlo = true;
    // Six entries stand from the first tick: EHLO, three of the envelope, data and QUIT.
    const qsizetype before = wire().size();
    dispatch.Timer_SMTPTimer();
    EXPECT_EQ(wire().mid(before), (QStringList{u"EHLO <host>"_qs, u"HELO <host>"_qs} + envelope() +
                                   QStringList{u"<data>"_qs, u"QUIT"_qs}));
    EXPECT_EQ(spoolEntries(), (QStringList{u"2__2011_03_27__14_05_09"_qs, u"2__2011_03_28__08_00_00"_qs}));
}

// One refused step: the command the fake server turns down, what the client is expected to send
// after EHLO, and the cause text expected in the log. The expected commands run up to and
// including the refused one, then go straight to QUIT.
struct RefusalRow {
    const char* name;
    std::string refuse;
    QStringList wireAfterEhlo;
    QString cause;
};

TEST_F(DispatchTest, ARefusedStepKeepsTheFolderReportedAndQuits) {
    const RefusalRow rows[] = {
        {"refused RCPT", "RCPT", authLogin() + envelope().mid(0, 2) + QStringList{u"QUIT"_qs},
         u"сервер отклонил команду RCPT: 550 5.0.0 refused"_qs},
        {"refused MAIL", "MAIL", authLogin() + envelope().mid(0, 1) + QStringList{u"QUIT"_qs},
         u"сервер отклонил команду MAIL: 550 5.0.0 refused"_qs},
        {"refused AUTH", "AUTH", QStringList{u"AUTH LOGIN"_qs, u"QUIT"_qs},
         u"сервер отклонил вход пользователя brisk: 550 5.0.0 refused"_qs},
        {"refused DATA", "DATA", authLogin() + envelope() + QStringList{u"QUIT"_qs},
         u"сервер отклонил команду DATA: 550 5.0.0 refused"_qs},
    };
    makeFolder(kFolder1);
    // One dispatch object serves all rows, so each row also shows that the refusal before it left
    // the object able to connect again.
    ReportDispatch dispatch(env());
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        smtp_.refuse = row.refuse;
        const qsizetype before = wire().size();
        log_.clear();
        dispatch.Timer_SMTPTimer();
        // kSending comes before the login, so a refused AUTH logs the same lines as a refused RCPT
        // and differs only in the cause.
        EXPECT_EQ(log_, (QStringList{kConnecting, kSending, kNoConnection, causeLine(row.cause)}));
        // For the RCPT row that makes seven entries: EHLO, three of the login, MAIL, RCPT and
        // QUIT.
        EXPECT_EQ(wire().mid(before), (QStringList{u"EHLO <host>"_qs} + row.wireAfterEhlo));
        EXPECT_EQ(spoolEntries(), (QStringList{kFolder1}));
    }
}

TEST_F(DispatchTest, AWrongPasswordKeepsTheFolderReported) {
    makeFolder(kFolder1);
    DispatchEnvironment e = env();
    // The user name step still passes; the server answers 535 only to the password line. The login
    // therefore appears in full on the wire, and no MAIL follows it.
    e.smtp.password = u"wrong-password"_qs;
    ReportDispatch dispatch(e);
    dispatch.Timer_SMTPTimer();
    const QString cause = u"сервер отклонил вход пользователя brisk: 535 5.7.8 Authentication failed"_qs;
    EXPECT_EQ(log_, (QStringList{kConnecting, kSending, kNoConnection, causeLine(cause)}));
    EXPECT_EQ(wire(), (QStringList{u"EHLO <host>"_qs} + authLogin() + QStringList{u"QUIT"_qs}));
    EXPECT_EQ(spoolEntries(), (QStringList{kFolder1}));
}

TEST_F(DispatchTest, AServersEchoOfThePasswordNeverReachesTheLog) {
    const std::string password = FakeSmtp::kPassword;
    // The form in which AUTH LOGIN sends the password. A server may echo this line or its decoded
    // text, so both must be masked before the reply is logged.
    const std::string base64 = QByteArray(FakeSmtp::kPassword).toBase64().toStdString();
    struct Row {
        const char* name;
        std::string reply;  // the answer to the password step of AUTH LOGIN
        QString cause;
    };
    // The second row has a reply of two lines: the log joins them with a space, and the plain word
    // "password" stays while the real value becomes "***". The third row takes the path for
    // replies without a status code, which quotes the server as well.
    const Row rows[] = {
        {"the base64 line echoed", "535 5.7.8 bad credentials " + base64 + "\r\n",
         u"сервер отклонил вход пользователя brisk: 535 5.7.8 bad credentials ***"_qs},
        {"the password echoed decoded", "535-5.7.8 password\r\n535 5.7.8 " + password + " is wrong\r\n",
         u"сервер отклонил вход пользователя brisk: 535-5.7.8 password 535 5.7.8 *** is wrong"_qs},
        {"not SMTP at all, with the line in it", "what is " + base64 + "?\r\n",
         u"ответ сервера не по протоколу SMTP: what is ***?"_qs},
    };
    makeFolder(kFolder1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeSmtp smtp;
        // Answers the password line itself and passes every other command to the normal script.
        // The comparison is with the whole line, so the user name step is not caught. The script
        // refers to smtp, which is therefore declared before the server.
        FakeServer echoing(smtpGreeting(), [&](const std::string& c) {
            return c == base64 ? Reply{row.reply, Reply::Then::Go, "***"} : smtp.script()(c);
        });
        DispatchEnvironment e = env();
        e.smtp.port = echoing.port();
        log_.clear();
        ReportDispatch(e).Timer_SMTPTimer();
        EXPECT_TRUE(isCauseLine(log_.last(), row.cause));
        // Every line of the tick is checked, not just the cause line, and for both forms of the
        // password.
        for (const QString& line : log_) {
            EXPECT_FALSE(line.contains(QString::fromStdString(password))) << line.toStdString();
            EXPECT_FALSE(line.contains(QString::fromStdString(base64))) << line.toStdString();
        }
    }
}

TEST_F(DispatchTest, NoServerOrASilentOneKeepsTheFolderAndTriesAgain) {
    makeFolder(kFolder1);
    // Accepts the connection but sends no greeting, so the client runs into its timeout while
    // still opening the session.
    FakeServer silent(Reply{"", Reply::Then::Stall}, [](const std::string&) { return Reply{}; });
    // Behaves normally up to the message data, then says nothing. The rfind with position 0 is a
    // starts-with test, as the record of the data begins with "<data>".
    FakeServer silentAfterData(smtpGreeting(), [this](const std::string& c) {
        return c.rfind("<data>", 0) == 0 ? Reply{"", Reply::Then::Stall} : smtp_.script()(c);
    });
    // Greets, then drops the connection at the first command, which is EHLO.
    FakeServer hangsUp(smtpGreeting(), [](const std::string&) { return Reply{"", Reply::Then::Drop}; });
    const quint16 closed = closedPort();
    struct Row {
        const char* name;
        quint16 port;
        QStringList log;  // up to the no-connection line
        QString cause;
    };
    // Without kSending: the greeting and EHLO belong to opening the session, so a failure there is
    // logged before any sending starts.
    const QStringList unconnected{kConnecting, kNoConnection};
    const QStringList unsent{kConnecting, kSending, kNoConnection};
    const Row rows[] = {
        {"unreachable", closed, unconnected,
         u"сервер 127.0.0.1:%1 не принимает соединения (…"_qs.arg(closed)},
        {"silent", silent.port(), unconnected, u"сервер не ответил за 1 с"_qs},
        {"hangs up after the greeting", hangsUp.port(), unconnected, u"сервер закрыл соединение"_qs},
        {"silent after the data", silentAfterData.port(), unsent, u"сервер не ответил за 1 с"_qs},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DispatchEnvironment e = env();
        e.smtp.port = row.port;
        // Must agree with the "1 с" in the expected causes. It also bounds the running time, since
        // a silent server costs one full timeout at each tick.
        e.smtp.timeoutSeconds = 1;
        ReportDispatch dispatch(e);
        // The second tick gives the same lines as the first, so a failure of the connection does
        // not set the folder aside.
        for (int tick = 0; tick < 2; ++tick) {
            log_.clear();
            dispatch.Timer_SMTPTimer();
            // Stops the test if lines are missing, because last() and mid() below need them. The
            // one line added is the cause.
            ASSERT_EQ(log_.size(), row.log.size() + 1) << log_.join(u'\n').toStdString();
            EXPECT_EQ(log_.mid(0, row.log.size()), row.log);
            EXPECT_TRUE(isCauseLine(log_.last(), row.cause));
            // Holds for the server that went silent after the data as well: a mail without a final
            // reply counts as not sent and is tried again, even though the server had already
            // received it.
            EXPECT_EQ(spoolEntries(), (QStringList{kFolder1}));
        }
    }
}

TEST_F(DispatchTest, AnIncompleteFolderIsReportedEachTickAndDoesNotHoldBackTheNext) {
    makeFolder(kFolder1, true, false);  // report.txt deleted
    makeFolder(kFolder2);
    ReportDispatch dispatch(env());
    const QString problem =
        u": Нет файла report.txt, отчет не отправлен: "_qs + bl::spool::shownFolderPath(spoolDir_, kFolder1);

    // One tick does both: it logs the missing file and goes on to the next complete folder.
    dispatch.Timer_SMTPTimer();
    EXPECT_EQ(log_, (QStringList{problem, kConnecting, kSending, sentLine(kFolder2)}));
    EXPECT_EQ(spoolEntries(), (QStringList{kFolder1, u"2__2011_03_28__08_00_00"_qs}));

    log_.clear();
    dispatch.Timer_SMTPTimer();
    EXPECT_EQ(log_, (QStringList{problem}));
    // Still the one connection of the first tick: with only an incomplete folder left, the server
    // is not contacted.
    EXPECT_EQ(server_->connections(), 1);

    // Restored, it goes out on the next tick.
    write(kFolder1 + u"/report.txt"_qs, report());
    log_.clear();
    dispatch.Timer_SMTPTimer();
    EXPECT_EQ(log_, (QStringList{kConnecting, kSending, sentLine(kFolder1)}));
}

TEST_F(DispatchTest, AFolderMailedButNotAdvancedIsNotMailedAgainAndAdvancesLater) {
    // The Sent name taken already: the rename is refused, as on a read-only spool.
    makeFolder(kFolder1);
    ASSERT_TRUE(QDir(spoolDir_).mkdir(u"2__2011_03_27__14_05_09"_qs));
    ReportDispatch dispatch(env());
    // The sent line comes before the rename error because the rename is tried only after the
    // server has taken the mail.
    dispatch.Timer_SMTPTimer();
    // The cause in the system's words on the line after.
    EXPECT_EQ(log_, (QStringList{kConnecting, kSending, sentLine(kFolder1),
                                 u": Невозможно переименовать каталог "_qs +
                                     bl::spool::shownFolderPath(spoolDir_, kFolder1),
                                 u": Причина: "_qs + QString::fromLocal8Bit(std::strerror(EEXIST))}));
    EXPECT_EQ(spoolEntries(), (QStringList{kFolder1, u"2__2011_03_27__14_05_09"_qs}));

    // Later ticks mail the next folder, never this one again.
    makeFolder(kFolder2);
    log_.clear();
    // Two ticks, one mail: the first takes kFolder2, the second finds nothing left to mail. The
    // rename that is still refused adds no further lines to the log.
    dispatch.Timer_SMTPTimer();
    dispatch.Timer_SMTPTimer();
    EXPECT_EQ(log_, (QStringList{kConnecting, kSending, sentLine(kFolder2)}));
    EXPECT_EQ(server_->connections(), 2);

    // Once the rename can be done, the next tick does it, without mailing.
    ASSERT_TRUE(QDir(spoolDir_).rmdir(u"2__2011_03_27__14_05_09"_qs));
    log_.clear();
    // The dispatch object has remembered that this folder was mailed. It finishes the rename
    // silently, and the connection count stays at 2.
    dispatch.Timer_SMTPTimer();
    EXPECT_TRUE(log_.isEmpty()) << log_.join(u'\n').toStdString();
    EXPECT_EQ(server_->connections(), 2);
    EXPECT_EQ(spoolEntries(), (QStringList{u"2__2011_03_27__14_05_09"_qs, u"2__2011_03_28__08_00_00"_qs}));
}

TEST_F(DispatchTest, AMailTheServerRefusesDoesNotHoldBackTheReportsBehindIt) {
    // The server never takes the first folder's mail (too large for it, say).
    FakeServer picky(smtpGreeting(), [this](const std::string& c) {
        // Picks out the first folder's mail by its time, which the body line carries; the second
        // folder's time is 08_00_00.
        if (c.rfind("<data>", 0) == 0 && c.find("14_05_09") != std::string::npos)
            return Reply{"552 5.3.4 message too big\r\n"};
        return smtp_.script()(c);
    });
    makeFolder(kFolder1);
    makeFolder(kFolder2);
    DispatchEnvironment e = env();
    e.smtp.port = picky.port();
    ReportDispatch dispatch(e);
    // One mail is tried in a tick, so after the refusal the second folder has to wait for the next
    // one.
    dispatch.Timer_SMTPTimer();
    const QString tooBig = causeLine(u"сервер не принял письмо: 552 5.3.4 message too big"_qs);
    EXPECT_EQ(log_, (QStringList{kConnecting, kSending, kNoConnection, tooBig}));
    EXPECT_EQ(spoolEntries(), (QStringList{kFolder1, kFolder2}));

    log_.clear();
    dispatch.Timer_SMTPTimer();
    // A 5xx reply to the data puts the folder behind the others, although it still comes first by
    // name and stays Reported.
    EXPECT_EQ(log_, (QStringList{kConnecting, kSending, sentLine(kFolder2)}));
    EXPECT_EQ(spoolEntries(), (QStringList{kFolder1, u"2__2011_03_28__08_00_00"_qs}));

    // Alone, it is tried at every tick.
    log_.clear();
    dispatch.Timer_SMTPTimer();
    dispatch.Timer_SMTPTimer();
    EXPECT_EQ(log_, (QStringList{kConnecting, kSending, kNoConnection, tooBig, kConnecting, kSending,
                                 kNoConnection, tooBig}));
    // One connection for the first refusal, one for the second folder, and two for the retries of
    // the folder left alone.
    EXPECT_EQ(picky.connections(), 4);
}

TEST_F(DispatchTest, APassingRefusalKeepsTheFirstFolderFirst) {
    // The server refuses for the moment (4xx) at the first try: the same folder goes next.
    int tries = 0;
    // The counter is outside the server and taken by reference, so it lasts over both connections.
    // It goes up only for message data, because && skips the increment for other commands.
    FakeServer busy(smtpGreeting(), [this, &tries](const std::string& c) {
        if (c.rfind("<data>", 0) == 0 && tries++ == 0)
            return Reply{"451 4.3.0 try again later\r\n"};
        return smtp_.script()(c);
    });
    makeFolder(kFolder1);
    makeFolder(kFolder2);
    DispatchEnvironment e = env();
    e.smtp.port = busy.port();
    ReportDispatch dispatch(e);
    dispatch.Timer_SMTPTimer();
    EXPECT_EQ(log_, (QStringList{kConnecting, kSending, kNoConnection,
                                 causeLine(u"сервер не принял письмо: 451 4.3.0 try again later"_qs)}));
    log_.clear();
    dispatch.Timer_SMTPTimer();
    // Unlike after a 552, the folder keeps its place: a 4xx reply speaks of the moment, not of
    // this mail, so the order by date is kept.
    EXPECT_EQ(log_, (QStringList{kConnecting, kSending, sentLine(kFolder1)}));
}

TEST_F(DispatchTest, AReportedPlainFileIsPassedOverLikeAnIncompleteFolder) {
    // A file, not a folder, whose name begins like a Reported folder. request.txt cannot be found
    // under it, so it gets the same line as an incomplete folder.
    write(u"1__junk"_qs, "x");
    makeFolder(kFolder1, false, true);
    ReportDispatch dispatch(env());
    dispatch.Timer_SMTPTimer();
    // Both are logged in one tick, in name order: digits sort before letters, so 1__2011 comes
    // before 1__junk.
    EXPECT_EQ(log_, (QStringList{u": Нет файла request.txt, отчет не отправлен: "_qs +
                                     bl::spool::shownFolderPath(spoolDir_, kFolder1),
                                 u": Нет файла request.txt, отчет не отправлен: "_qs +
                                     bl::spool::shownFolderPath(spoolDir_, u"1__junk"_qs)}));
    EXPECT_EQ(server_->connections(), 0);
}

TEST_F(DispatchTest, TheSessionSendsCrLfLinesAndStuffsDotsAfterEveryLineEnd) {
    MailServerSettings s = env().smtp;
    auto session = PocoSmtpSession::open(s);
    // Mixes bare LF with CR LF and leaves the last line open. Each line end becomes CR LF, ".one"
    // becomes "..one", the lone "." becomes "..", and "three" gains its line end. Unstuffed, the
    // lone dot would end the message in SMTP and cut off "three".
    session->send("a@example.com", "b@example.com", "Subject: x\n\n.one\r\ntwo\n.\nthree");
    // QUIT is sent here and not by send(), so a caller has to close the session after sending.
    session->close();
    EXPECT_EQ(server_->commands().filter(QRegularExpression(u"^<data>"_qs)),
              QStringList{u"<data>Subject: x\r\n\r\n..one\r\ntwo\r\n..\r\nthree\r\n"_qs});
    EXPECT_EQ(server_->commands().last(), u"QUIT"_qs);
}

TEST_F(DispatchTest, AFakeSessionShowsTheSeam) {
    // The dispatch logic with no network at all: the opener and session are the test's own.
    struct Session : SmtpSession {
        // Points to the test's list, because the session belongs to the dispatch and may be gone
        // when the calls are checked.
        QStringList* calls;
        explicit Session(QStringList* c) : calls(c) {}
        void send(const QByteArray& from, const QByteArray& to, const QByteArray& message) override {
            // The last argument is a bool and prints as 1 when the report is attached. The
            // addresses arrive bare; the angle brackets seen on the wire are added by the real
            // session.
            calls->append(u"send %1 %2 %3"_qs.arg(QString::fromLatin1(from), QString::fromLatin1(to))
                              .arg(message.contains("filename=report.txt")));
        }
        void close() noexcept override { calls->append(u"close"_qs); }
    };
    QStringList calls;
    makeFolder(kFolder1);
    // Takes the place of the default opener and receives the settings from env(), which the
    // recorded port shows.
    ReportDispatch dispatch(env(), [&](const MailServerSettings& s) -> std::unique_ptr<SmtpSession> {
        calls.append(u"open %1"_qs.arg(s.port));
        return std::make_unique<Session>(&calls);
    });
    dispatch.Timer_SMTPTimer();
    // One open, one send and one close, in that order: the dispatch closes the session itself
    // after a successful send.
    EXPECT_EQ(calls, (QStringList{u"open %1"_qs.arg(server_->port()),
                                  u"send brisk@plant.example operator@example.com 1"_qs, u"close"_qs}));
    EXPECT_EQ(spoolEntries(), (QStringList{u"2__2011_03_27__14_05_09"_qs}));
}

}  // namespace
