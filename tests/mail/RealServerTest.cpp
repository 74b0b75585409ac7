// The main roads against real servers: request mails as real clients build them, fetched from
// dovecot; reports sent through aiosmtpd into a Maildir and read back from dovecot byte for byte;
// TLS and STARTTLS with the server's certificate verified.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTemporaryDir>

#include "mail/MailHeader.h"
#include "mail/MailIntake.h"
#include "mail/MimeText.h"
#include "mail/PocoPop3Session.h"
#include "mail/ReportDispatch.h"
#include "spool/Spool.h"
#include "tests/mail/FakeSmtp.h"
#include "tests/mail/TestSupport.h"
#include "tests/support/RealServers.h"

using namespace bl::mail;
using Reply = FakeServer::Reply;

namespace {

// The log texts are compared whole, so a change of wording in the intake has to be repeated here.
// This one is expected as the last line of a fetch that went through; a line logged after it would
// fail the tests.
const QString kLoaded = u": Почта с сервера загружена"_qs;
const QString kNoConnection = u": Нет связи c почтовым сервером"_qs;
const QString kSubject = u"Запрос отчета о температуре насоса номер один"_qs;
// One header field in two physical lines: the tab that opens the second marks it as a
// continuation. Where this field stands among the lines given to withTop() decides which results
// the sender check believes.
const QString kReceived =
    u"Received: from mail.example.com (mail.example.com [192.0.2.7])\r\n"
    u"\tby mx.plant.example with ESMTPS id 4Xy; Wed, 15 Jun 2011 11:00:00 +0200"_qs;
// The start of a result field under the server name that the sender-check tests put into
// trustedAuthServId. It ends in "; " so that a test can append the results straight away.
const QString kOurs = u"Authentication-Results: mx.plant.example; "_qs;

QByteArray utf8(const QString& s) {
    return s.toUtf8();
}

class RealServerTest : public ::testing::Test {
  protected:
    // A skip or a failed ASSERT here keeps the test body from running, so the tests can rely on
    // running servers, an existing spool folder and a mailbox of their own.
    void SetUp() override {
        // Only a developer's machine without root skips; as root (CI) a server that did not start fails.
        if (!realServersUnavailable().isEmpty() && ::geteuid() != 0)
            GTEST_SKIP() << realServersUnavailable().toStdString();
        ASSERT_EQ(realServersUnavailable(), QString());
        ASSERT_TRUE(dir_.isValid());
        // The trailing slash is part of the value; the tests hand this same string to the intake,
        // the dispatch and the spool path functions.
        spoolDir_ = dir_.path() + u"/requests/"_qs;
        ASSERT_TRUE(QDir().mkdir(spoolDir_));
        // A new mailbox for every test: message numbers start at 1, and the counts and the numbers
        // in the log lines can be written down as constants.
        user_ = realServers().freshUser();
    }

    // The plain port and no explicit security; the TLS and failure tests overwrite host, port,
    // security and CA file. The user is a parameter because the last test reads a mailbox other
    // than user_.
    MailServerSettings pop3(const QString& user) const {
        MailServerSettings s;
        s.host = u"127.0.0.1"_qs;
        s.port = realServers().pop3Port();
        s.user = user;
        s.password = QString::fromLatin1(RealServers::kPop3Password);
        s.timeoutSeconds = 5;
        return s;
    }
    // The environment points at clock_ and its log callback captures the fixture, so a MailIntake
    // made from it must not outlive the test. Lines pile up in log_ from run to run until a test
    // clears it. trustedAuthServId stays unset here; the sender-check tests fill it in.
    IntakeEnvironment intakeEnv() {
        IntakeEnvironment e;
        e.pop3 = pop3(user_);
        e.peerAddress = u"operator@example.com"_qs;
        e.requestSubject = kSubject;
        e.spoolDir = spoolDir_;
        e.clock = &clock_;
        e.log = [this](const QString& t) { log_.append(t); };
        return e;
    }
    // Describes a mail for deliver(); `kind` selects how the body is packed and encoded. The date
    // is counted back from the fixed clock: 90 minutes ago is 10:30:00 on 15 June 2011.
    QJsonObject mail(const QString& from, const QString& subject, int minutesAgo, const QString& kind,
                     const QString& body) const {
        return QJsonObject{{u"from"_qs, from},
                           {u"subject"_qs, subject},
                           {u"date"_qs, QString::fromLatin1(rfcDateOf(minutesAgo))},
                           {u"kind"_qs, kind},
                           {u"body"_qs, body}};
    }
    // `m` with the header lines `top` above all of its own, as receiving servers add theirs.
    static QJsonObject withTop(QJsonObject m, const QStringList& top) {
        // `m` is a copy, so the caller's mail is left as it was. The order of `top` is kept, and
        // it matters: a result field before the Received line is judged differently from one after
        // it.
        m[u"top"_qs] = QJsonArray::fromStringList(top);
        return m;
    }
    // Has to count back exactly as folderFor() does: the Date header written here is what the
    // intake names the folder by, and the tests look the folder up by the same number of minutes.
    // The format carries whole seconds, which the fixed clock has anyway.
    QByteArray rfcDateOf(int minutesAgo) const {
        return clock_.now().addSecs(-60 * minutesAgo).toString(Qt::RFC2822Date).toLatin1();
    }
    // The folder a filed request is expected in, named by the mail's own date and not by the time
    // of the fetch. Mails of one test therefore need different minutes, or their names would
    // coincide.
    QString folderFor(int minutesAgo) const {
        return bl::spool::MailRequestName(bl::spool::RequestState::Pending,
                                          clock_.now().addSecs(-60 * minutesAgo));
    }
    // An absent file gives a marker text instead of empty bytes, so a request that was never filed
    // can't pass for one with an empty body.
    QByteArray requestFile(int minutesAgo) const {
        QFile f(bl::spool::filePath(spoolDir_, folderFor(minutesAgo), bl::spool::kRequestFileName));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Hidden entries are listed too, so a stray temporary file or folder in the spool breaks the
    // comparison. Sorting by name puts the folders of one day oldest first, the order in which the
    // tests write them.
    QStringList spoolEntries() const {
        return QDir(spoolDir_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir dir_;
    QString spoolDir_;
    QString user_;
    // Time stands still at noon, so a mail's date and its folder name come out the same however
    // long the servers take.
    bl::FixedClock clock_{local(2011, 6, 15, 12, 0, 0)};
    QStringList log_;
};

// Nine mails, five of them to be filed. What is checked is the whole spool folder and the exact
// bytes of each request, which stay in the charset the mail came in.
TEST_F(RealServerTest, RequestMailsOfRealClientsAreFiledWithTheirTextAsItArrived) {
    const QString peer = u"operator@example.com"_qs;
    const QString body = u"tlg\nНасос1\n01.06.2011 10:00\n01.06.2011 11:00\n"_qs;
    // Sixty letters make 120 bytes in UTF-8 and 360 characters in quoted-printable, far beyond the
    // 76 a line may have. The encoded line must be broken up on its way, and the file has to hold
    // it in one piece again.
    const QString longLine = u"tlg\nНасос1 "_qs + QString(60, u'ж') + u"\n"_qs;
    // The place in this list is the message number in the fresh mailbox, which is how the log
    // names a mail. Subject and address follow different rules: the address matches whatever the
    // case of its ASCII letters (mail 7), while the subject must match whole and in its own case
    // (mails 5 and 8).
    const QJsonArray mails{
        mail(peer, kSubject, 90, u"alt-1251-b64"_qs, body),  // 1 filed, windows-1251
        mail(peer, kSubject, 80, u"qp-utf8"_qs, longLine),   // 2 filed, utf-8
        mail(u"Оператор <operator@example.com>"_qs, kSubject, 70, u"mixed-alt"_qs, body),  // 3 filed, nested
        mail(peer, kSubject, 60, u"koi8r"_qs, body),                                       // 4 filed, koi8-r
        mail(peer, u"Re: "_qs + kSubject, 50, u"plain"_qs, body),                          // 5 a reply
        mail(u"someone@example.com"_qs, kSubject, 40, u"plain"_qs, body),                  // 6 another sender
        mail(u"Оператор <OPERATOR@Example.COM>"_qs, kSubject, 30, u"plain"_qs, body),  // 7 filed: ASCII case
        mail(peer, u"запрос отчета о температуре насоса номер один"_qs, 20, u"plain"_qs,
             body),                                     // 8 Cyrillic case
        mail(peer, kSubject, 10, u"no-text"_qs, body),  // 9 no text part
    };
    ASSERT_EQ(realServers().deliver(user_, mails), QString());

    MailIntake intake(intakeEnv());
    intake.InitialFetch();
    ASSERT_EQ(log_.last(), kLoaded) << log_.join(u'\n').toStdString();
    // Mails 5, 6, 8 and 9 leave nothing behind, not even an empty folder.
    EXPECT_EQ(spoolEntries(),
              (QStringList{folderFor(90), folderFor(80), folderFor(70), folderFor(60), folderFor(30)}));
    // The bodies were given with bare \n, but the text arrives with the CRLF line ends of mail,
    // and these are what the files hold.
    const QByteArray crlfBody = u"tlg\r\nНасос1\r\n01.06.2011 10:00\r\n01.06.2011 11:00\r\n"_qs.toUtf8();
    // Compared in windows-1251, the charset of this mail: the intake stores the text part's bytes
    // without converting them to UTF-8.
    EXPECT_EQ(requestFile(90), cp1251(QString::fromUtf8(crlfBody)));
    EXPECT_EQ(requestFile(80), utf8(u"tlg\r\nНасос1 "_qs + QString(60, u'ж') + u"\r\n"_qs));
    EXPECT_EQ(requestFile(70), crlfBody);
    // Here the file's bytes are decoded first and the texts compared, which shows that they are
    // still KOI8-R.
    QStringDecoder koi8("KOI8-R");
    EXPECT_EQ(QString(koi8(requestFile(60))), QString::fromUtf8(crlfBody));
    EXPECT_TRUE(log_.contains(u": Сообщение №9 без текста пропущено"_qs));
    // The mark covers skipped mails as well: it stands at message 9 and its date, 11:50, though
    // that mail had no text and was not filed. Otherwise the next tick would take it for a new
    // one.
    EXPECT_EQ(intake.mark().LastMessageCount, 9);
    EXPECT_EQ(intake.mark().LastMessageDate, clock_.now().addSecs(-10 * 60));

    // Nothing new: the tick only checks. A new request: the tick files it.
    log_.clear();
    // Comparing the whole log shows that the tick neither filed a mail, nor skipped one a second
    // time, nor lost its connection.
    intake.Timer_POP3Timer();
    EXPECT_EQ(log_, QStringList{u": Проверка почты..."_qs});
    // This becomes message 10, dated 11:55, so it is past the mark in both number and date.
    ASSERT_EQ(realServers().deliver(user_, {mail(peer, kSubject, 5, u"plain"_qs, u"alg\n"_qs)}), QString());
    log_.clear();
    intake.Timer_POP3Timer();
    EXPECT_EQ(log_.last(), kLoaded);
    EXPECT_EQ(requestFile(5), QByteArray("alg\r\n"));
}

// One way to connect and its expected outcome. `tlsPort` selects the port that speaks TLS from the
// first byte; STARTTLS begins on the plain port. Rows may mismatch port and security on purpose.
struct TlsRow {
    const char* name;
    const char* host;
    Security security;
    bool tlsPort;
    int ca;  // 0 none, 1 the signing CA, 2 a CA that signed nothing
    bool connects;
    // Passed to isCauseLine(). The … stands where the wording comes from the TLS library and is
    // not spelled out here.
    QString cause;  // when it does not
};

// With a trusted server name set, a matching sender address is not enough: a result field of that
// server must stand above the Received line and confirm the domain. DKIM does so for mail 1 and
// DMARC for mail 4, whose display name does not get in the way.
TEST_F(RealServerTest, SenderCheckFilesOnlyMailsOurServerVouchedFor) {
    const QString peer = u"operator@example.com"_qs;
    const QString body = u"tlg\nНасос1\n01.06.2011 10:00\n01.06.2011 11:00\n"_qs;
    const QJsonArray mails{
        withTop(mail(peer, kSubject, 50, u"plain"_qs, body),
                {kOurs + u"dkim=pass (good signature) header.d=example.com"_qs, kReceived}),  // 1 filed
        withTop(mail(peer, kSubject, 40, u"plain"_qs, body),
                {kReceived, kOurs + u"dmarc=pass header.from=example.com"_qs}),  // 2 forged below Received
        withTop(mail(peer, kSubject, 30, u"plain"_qs, body),
                {kOurs + u"spf=fail smtp.mailfrom=example.com"_qs, kReceived}),  // 3 failed
        withTop(mail(u"Оператор <operator@example.com>"_qs, kSubject, 20, u"mixed-alt"_qs, body),
                {kOurs + u"dmarc=pass header.from=example.com"_qs, kReceived}),  // 4 filed
    };
    ASSERT_EQ(realServers().deliver(user_, mails), QString());

    IntakeEnvironment e = intakeEnv();
    // Must be the name that kOurs begins with. Left empty, as in the test before, mails without
    // any result field are filed.
    e.trustedAuthServId = u"mx.plant.example"_qs;
    MailIntake intake(e);
    intake.InitialFetch();
    ASSERT_EQ(log_.last(), kLoaded) << log_.join(u'\n').toStdString();
    EXPECT_EQ(spoolEntries(), (QStringList{folderFor(50), folderFor(20)}));
    const QStringList refusals = log_.filter(u" отклонено: "_qs);
    // Number 3 comes before number 2 because the intake works from the newest message down. The
    // two reasons differ: mail 3 has a valid field with a bad result, which the line quotes, while
    // the field of mail 2 is not counted because of its place.
    EXPECT_EQ(refusals,
              (QStringList{u": Сообщение №3 отклонено: mx.plant.example не подтвердил отправителя из домена "
                           u"example.com (spf=fail smtp.mailfrom=example.com)"_qs,
                           u": Сообщение №2 отклонено: заголовок Authentication-Results от mx.plant.example "
                           u"стоит ниже строки Received и не учитывается"_qs}));
    const QByteArray crlfBody = u"tlg\r\nНасос1\r\n01.06.2011 10:00\r\n01.06.2011 11:00\r\n"_qs.toUtf8();
    EXPECT_EQ(requestFile(50), crlfBody);
    EXPECT_EQ(requestFile(20), crlfBody);
}

// The forgeries that got through when every field above the first Received line counted (all of
// them, in a mail without one) and each method was taken from whichever field named it first.
TEST_F(RealServerTest, SenderCheckRefusesAForgedPassWithoutReceivedLineOrBelowOurField) {
    const QString peer = u"operator@example.com"_qs;
    const QString body = u"tlg\nНасос1\n01.06.2011 10:00\n01.06.2011 11:00\n"_qs;
    // Two results in one field, neither of them a pass. The refusal below lists them as dkim, then
    // spf, not in the order written here.
    const QString ourFail = kOurs + u"spf=fail smtp.mailfrom=example.com; dkim=none"_qs;
    // Letter for letter what the receiving server itself would write, so nothing but its place can
    // tell it from a real one. Mail 4 shows this: on top and followed by a Received line, the same
    // text is accepted.
    const QString forged = kOurs + u"dmarc=pass header.from=example.com"_qs;
    const QJsonArray mails{
        withTop(mail(peer, kSubject, 40, u"plain"_qs, body), {forged}),           // 1 no Received at all
        withTop(mail(peer, kSubject, 30, u"plain"_qs, body), {ourFail, forged}),  // 2 the same, below ours
        withTop(mail(peer, kSubject, 20, u"plain"_qs, body),
                {ourFail, forged, kReceived}),  // 3 with Received: ours alone decides
        withTop(mail(peer, kSubject, 10, u"plain"_qs, body), {forged, kReceived}),  // 4 filed
    };
    ASSERT_EQ(realServers().deliver(user_, mails), QString());

    IntakeEnvironment e = intakeEnv();
    e.trustedAuthServId = u"mx.plant.example"_qs;
    MailIntake intake(e);
    intake.InitialFetch();
    ASSERT_EQ(log_.last(), kLoaded) << log_.join(u'\n').toStdString();
    EXPECT_EQ(spoolEntries(), QStringList{folderFor(10)});
    // Shared by mails 1 and 2. Mail 2 carries a failing field on top, yet the missing Received
    // line is the reason given: without that line no field's origin can be told, so the results
    // are not weighed.
    const QString noReceived =
        u" отклонено: в письме нет строки Received: заголовок Authentication-Results от mx.plant.example "
        u"мог написать сам отправитель"_qs;
    // The reason for mail 3 names dkim and spf and no dmarc: the second field adds nothing to the
    // first, although it names a method the first leaves out.
    EXPECT_EQ(log_.filter(u" отклонено: "_qs),
              (QStringList{u": Сообщение №3 отклонено: mx.plant.example не подтвердил отправителя из домена "
                           u"example.com (dkim=none; spf=fail smtp.mailfrom=example.com)"_qs,
                           u": Сообщение №2"_qs + noReceived, u": Сообщение №1"_qs + noReceived}));
}

TEST_F(RealServerTest, TlsAndStartTlsVerifyTheServersCertificate) {
    // One mail waits in the box so that a connection that succeeds has something to fetch.
    ASSERT_EQ(
        realServers().deliver(user_, {mail(u"operator@example.com"_qs, kSubject, 5, u"plain"_qs, u"x\n"_qs)}),
        QString());
    const QString badCertificate = u"сертификат сервера не прошёл проверку: …"_qs;
    const QString otherName = u"сертификат сервера не прошёл проверку: в нём нет имени 127.0.0.1 (…"_qs;
    // The last two rows fail for different reasons. A TLS client on the plain port gets a text
    // greeting where it expects a handshake, and gives up at once. A plain client on the TLS port
    // waits for a greeting while the server waits for the handshake, so nothing but the timeout
    // ends it.
    const TlsRow rows[] = {
        // The server's certificate names localhost.
        {"tls, trusted CA file", "localhost", Security::Tls, true, 1, true, {}},
        {"starttls, trusted CA file", "localhost", Security::StartTls, false, 1, true, {}},
        {"tls, certificate not trusted by the system", "localhost", Security::Tls, true, 0, false,
         badCertificate},
        {"starttls, another CA", "localhost", Security::StartTls, false, 2, false, badCertificate},
        {"tls, another host name", "127.0.0.1", Security::Tls, true, 1, false, otherName},
        {"starttls, another host name", "127.0.0.1", Security::StartTls, false, 1, false, otherName},
        {"tls against the plain port", "localhost", Security::Tls, false, 1, false,
         u"не удалось установить TLS-соединение с сервером: …"_qs},
        {"plain against the tls port", "localhost", Security::None, true, 0, false,
         u"сервер не ответил за 2 с"_qs},
    };
    for (const TlsRow& row : rows) {
        SCOPED_TRACE(row.name);
        IntakeEnvironment e = intakeEnv();
        e.pop3.host = QString::fromLatin1(row.host);
        e.pop3.security = row.security;
        e.pop3.port = row.tlsPort ? realServers().pop3sPort() : realServers().pop3Port();
        // An empty path leaves the decision to the system's certificates, which don't include the
        // test CA.
        e.pop3.caFile = row.ca == 1   ? realServers().caFile()
                        : row.ca == 2 ? realServers().otherCaFile()
                                      : QString();
        // The timeout row quotes this number in its cause ("за 2 с"); change both together.
        e.pop3.timeoutSeconds = 2;
        log_.clear();
        MailIntake intake(e);
        intake.InitialFetch();
        if (row.connects) {
            EXPECT_EQ(log_.last(), kLoaded);
            continue;
        }
        // Three lines make up a failed fetch: the attempt, the missing connection and the cause.
        // The ASSERT also guards the indexes below.
        ASSERT_EQ(log_.size(), 3) << log_.join(u'\n').toStdString();
        EXPECT_EQ(log_[1], kNoConnection);
        EXPECT_TRUE(isCauseLine(log_[2], row.cause));
    }
}

// The TLS context of a CA file is kept from one connection to the next; a CA file that has changed
// since is read anew, its certificates trusted from the next connection on and the old ones no more.
TEST_F(RealServerTest, ACaFileThatChangedIsReadAnew) {
    ASSERT_EQ(
        realServers().deliver(user_, {mail(u"operator@example.com"_qs, kSubject, 5, u"plain"_qs, u"x\n"_qs)}),
        QString());
    // The path stays the same in all rows while the content changes, so a context kept by path
    // alone would give the wrong answer in the third row.
    const QString caFile = dir_.path() + u"/trusted.pem"_qs;
    // An empty `copyOf` leaves the file untouched, the case in which the kept context may serve
    // again. The last row brings back the first content under a later time.
    const struct {
        const char* name;
        QString copyOf;
        bool connects;
    } rows[] = {
        {"the server's CA", realServers().caFile(), true},
        {"the same file again", QString(), true},
        {"another CA in its place", realServers().otherCaFile(), false},
        {"the server's CA back", realServers().caFile(), true},
    };
    // Starts a day back and moves on by 60 seconds per copy, so the three copies get three
    // different times, all in the past.
    QDateTime stamp = QDateTime::currentDateTime().addDays(-1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.copyOf.isEmpty()) {
            // QFile::copy() does not overwrite an existing file. In the first row there is nothing
            // to remove, so the result is not checked.
            QFile::remove(caFile);
            ASSERT_TRUE(QFile::copy(row.copyOf, caFile));
            // Another time of last change for every new content, whatever the file system's clock.
            stamp = stamp.addSecs(60);
            QFile file(caFile);
            // setFileTime() works on an open file only. ReadWrite keeps the content, where
            // WriteOnly alone would empty it.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        IntakeEnvironment e = intakeEnv();
        // The name in the server's certificate, so the CA file alone decides whether the
        // connection succeeds.
        e.pop3.host = u"localhost"_qs;
        e.pop3.security = Security::Tls;
        e.pop3.port = realServers().pop3sPort();
        e.pop3.caFile = caFile;
        e.pop3.timeoutSeconds = 2;
        log_.clear();
        MailIntake intake(e);
        intake.InitialFetch();
        // Compares two truth values, so a row fails both when a connection is wrongly refused and
        // when one is wrongly accepted.
        EXPECT_EQ(log_.last() == kLoaded, row.connects) << log_.join(u'\n').toStdString();
    }
}

// A connection that fails, and the cause the event log gives for it after the no-connection line.
struct CauseRow {
    const char* name;
    QString host;
    quint16 port;
    Security security;
    QString caFile;
    QString password;
    int timeoutSeconds;
    // Used by the dispatch test, where the failure can come at two different points. The intake
    // test leaves it empty and checks its first line itself.
    QStringList log;  // from the first line up to the no-connection line
    QString cause;
};

// No logged line holds the password, as typed or as AUTH LOGIN sends it.
void expectNoPassword(const QStringList& log, const QString& password) {
    // The password must not be empty: every line contains the empty string. Base64 is checked too
    // because it can be turned back into the password by anyone who reads the log.
    for (const QString& line : log) {
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
        EXPECT_FALSE(line.contains(QString::fromLatin1(password.toUtf8().toBase64()))) << line.toStdString();
    }
}

TEST_F(RealServerTest, TheIntakeLogsWhyItHasNoConnection) {
    // Accepts the connection but never greets, so the client has to run into its own timeout.
    FakeServer silent(Reply{"", Reply::Then::Stall}, [](const std::string&) { return Reply{}; });
    const QString right = QString::fromLatin1(RealServers::kPop3Password);
    const QString wrong = u"wrong-pop3-pw"_qs;
    // Fetched once, because the same number goes into the row's port and into the cause it
    // expects.
    const quint16 closed = closedPort();
    const quint16 pop3 = realServers().pop3Port();
    const quint16 pop3s = realServers().pop3sPort();
    const QString ca = realServers().caFile();
    const QString otherCa = realServers().otherCaFile();
    // Names under .invalid are reserved and never resolve, so the first row does not depend on the
    // network.
    const CauseRow rows[] = {
        {"unknown host", u"pop.brisklane.invalid"_qs, pop3, Security::None, QString(), right, 5,
         QStringList(), u"сервер pop.brisklane.invalid не найден (…"_qs},
        {"connection refused", u"127.0.0.1"_qs, closed, Security::None, QString(), right, 5, QStringList(),
         u"сервер 127.0.0.1:%1 не принимает соединения (…"_qs.arg(closed)},
        // dovecot answers a failed login only after a delay that grows with each failure from the
        // same address, up to 15 s.
        {"wrong password", u"127.0.0.1"_qs, pop3, Security::None, QString(), wrong, 20, QStringList(),
         u"сервер отклонил вход пользователя %1: -ERR …"_qs.arg(user_)},
        {"certificate of another CA", u"localhost"_qs, pop3s, Security::Tls, otherCa, right, 5, QStringList(),
         u"сертификат сервера не прошёл проверку: …"_qs},
        {"certificate for another name", u"127.0.0.1"_qs, pop3s, Security::Tls, ca, right, 5, QStringList(),
         u"сертификат сервера не прошёл проверку: в нём нет имени 127.0.0.1 (…"_qs},
        {"silent server", u"127.0.0.1"_qs, silent.port(), Security::None, QString(), right, 1, QStringList(),
         u"сервер не ответил за 1 с"_qs},
    };
    for (const CauseRow& row : rows) {
        SCOPED_TRACE(row.name);
        IntakeEnvironment e = intakeEnv();
        e.pop3.host = row.host;
        e.pop3.port = row.port;
        e.pop3.security = row.security;
        e.pop3.caFile = row.caFile;
        e.pop3.password = row.password;
        e.pop3.timeoutSeconds = row.timeoutSeconds;
        // One intake serves both calls, so the tick also shows that a failed start-up fetch does
        // not stop later attempts. In the wrong-password row this means two refused logins in a
        // row, which is why its timeout of 20 s lies above the server's longest delay.
        MailIntake intake(e);
        // The start-up fetch and the tick alike.
        for (bool tick : {false, true}) {
            log_.clear();
            tick ? intake.Timer_POP3Timer() : intake.InitialFetch();
            ASSERT_EQ(log_.size(), 3) << log_.join(u'\n').toStdString();
            EXPECT_EQ(log_[0], tick ? u": Проверка почты..."_qs : u": Подключение к почтовому серверу..."_qs);
            EXPECT_EQ(log_[1], kNoConnection);
            EXPECT_TRUE(isCauseLine(log_[2], row.cause));
            // Checked with the password of the row, so a mistyped one must stay out of the log as
            // well.
            expectNoPassword(log_, row.password);
        }
    }
}

TEST_F(RealServerTest, TheDispatchLogsWhyItHasNoConnection) {
    FakeServer silent(Reply{"", Reply::Then::Stall}, [](const std::string&) { return Reply{}; });
    const QString kConnecting = u": Подключение к почтовому серверу (SMTP)..."_qs;
    const QString kSending = u": Отправка отчета..."_qs;
    const QString kNoSmtp = u": Нет связи c почтовым сервером (SMTP)"_qs;
    const QString right = QString::fromLatin1(RealServers::kSmtpPassword);
    const QString wrong = u"wrong-smtp-pw"_qs;
    const quint16 closed = closedPort();
    const quint16 auth = realServers().smtpPort(u"auth"_qs);
    const quint16 starttls = realServers().smtpPort(u"starttls"_qs);
    const QString ca = realServers().caFile();
    const QString otherCa = realServers().otherCaFile();
    // Where the log stops before the no-connection line: at the connection, or at the sending.
    const QStringList opening{kConnecting};
    // The wrong password is noticed this late because the login belongs to the sending step; name
    // lookup, connection, STARTTLS and the certificate check come before it.
    const QStringList sending{kConnecting, kSending};
    const CauseRow rows[] = {
        {"unknown host", u"smtp.brisklane.invalid"_qs, auth, Security::None, QString(), right, 5, opening,
         u"сервер smtp.brisklane.invalid не найден (…"_qs},
        {"connection refused", u"127.0.0.1"_qs, closed, Security::None, QString(), right, 5, opening,
         u"сервер 127.0.0.1:%1 не принимает соединения (…"_qs.arg(closed)},
        {"wrong password", u"localhost"_qs, auth, Security::None, QString(), wrong, 5, sending,
         u"сервер отклонил вход пользователя brisk: 535 …"_qs},
        {"certificate of another CA", u"localhost"_qs, starttls, Security::StartTls, otherCa, right, 5,
         opening, u"сертификат сервера не прошёл проверку: …"_qs},
        {"certificate for another name", u"127.0.0.1"_qs, starttls, Security::StartTls, ca, right, 5, opening,
         u"сертификат сервера не прошёл проверку: в нём нет имени 127.0.0.1 (…"_qs},
        {"silent server", u"127.0.0.1"_qs, silent.port(), Security::None, QString(), right, 1, opening,
         u"сервер не ответил за 1 с"_qs},
    };
    // One reported request serves all rows. That works because a failed dispatch leaves the folder
    // under its name, which the end of the loop checks after every row.
    const QString folder = u"1__2011_03_27__14_05_09"_qs;
    ASSERT_TRUE(QDir(spoolDir_).mkdir(folder));
    for (const QString& name : {u"request.txt"_qs, u"report.txt"_qs}) {
        QFile f(bl::spool::filePath(spoolDir_, folder, name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("tlg\r\n");
    }
    for (const CauseRow& row : rows) {
        SCOPED_TRACE(row.name);
        DispatchEnvironment e;
        e.smtp.host = row.host;
        e.smtp.port = row.port;
        e.smtp.user = u"brisk"_qs;
        e.smtp.password = row.password;
        e.smtp.security = row.security;
        e.smtp.caFile = row.caFile;
        e.smtp.timeoutSeconds = row.timeoutSeconds;
        e.userLogin = u"brisk"_qs;
        e.userServer = u"plant.example"_qs;
        e.peerAddress = u"operator@example.com"_qs;
        e.spoolDir = spoolDir_;
        e.clock = &clock_;
        e.log = [this](const QString& t) { log_.append(t); };
        log_.clear();
        ReportDispatch(e).Timer_SMTPTimer();
        // The row's own lines plus two, the missing connection and its cause: three lines for a
        // failure at the connection, four for the refused login.
        ASSERT_EQ(log_.size(), row.log.size() + 2) << log_.join(u'\n').toStdString();
        EXPECT_EQ(log_.mid(0, row.log.size()), row.log);
        EXPECT_EQ(log_[row.log.size()], kNoSmtp);
        EXPECT_TRUE(isCauseLine(log_.last(), row.cause));
        expectNoPassword(log_, row.password);
        EXPECT_TRUE(QFileInfo(bl::spool::folderPath(spoolDir_, folder)).isDir()) << "stays Reported";
    }
}

// `mode` selects one of the SMTP servers by name through smtpPort(); `security` has to suit that
// server.
struct DispatchRow {
    const char* mode;
    Security security;
    bool rightPassword;
    bool delivered;
};

TEST_F(RealServerTest, ReportsGoThroughAiosmtpdAndReadBackExact) {
    // Seven bytes of text and then every byte value once, 263 in all. With NUL, lone CR and LF and
    // the upper half among them, a change of line ends or charset on the way would show.
    QByteArray report = cp1251(u"Отчет\r\n"_qs);
    for (int i = 0; i < 256; ++i) report.append(char(i));
    const QByteArray request = cp1251(u"tlg\r\nНасос1\r\n"_qs);
    const DispatchRow rows[] = {
        {"auth", Security::None, true, true},
        {"noauth", Security::None, true, true},
        {"starttls", Security::StartTls, true, true},
        {"auth", Security::None, false, false},
    };
    // Counts the reports sent so far and has three uses: the last digit of the folder name, the
    // number of mails expected in the box, and the number of the newest one.
    int delivered = 0;
    for (const DispatchRow& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + (row.rightPassword ? "" : ", wrong password"));
        // Gives 14_05_00, 14_05_01 and so on, a name of its own for each row. The single digit has
        // room for ten rows.
        const QString folder = u"1__Pump1_Fault__2011_03_27__14_05_0"_qs + QString::number(delivered);
        ASSERT_TRUE(QDir(spoolDir_).mkdir(folder));
        for (const auto& [name, bytes] :
             {std::pair{u"request.txt"_qs, request}, std::pair{u"report.txt"_qs, report}}) {
            QFile f(bl::spool::filePath(spoolDir_, folder, name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        DispatchEnvironment e;
        e.smtp.host = u"localhost"_qs;  // the name in the server's certificate
        e.smtp.port = realServers().smtpPort(QString::fromLatin1(row.mode));
        e.smtp.user = u"brisk"_qs;
        e.smtp.password =
            row.rightPassword ? QString::fromLatin1(RealServers::kSmtpPassword) : u"wrong-password"_qs;
        e.smtp.security = row.security;
        e.smtp.caFile = realServers().caFile();
        e.smtp.timeoutSeconds = 5;
        e.userLogin = u"brisk"_qs;
        e.userServer = u"plant.example"_qs;
        e.peerAddress = u"operator@example.com"_qs;
        e.spoolDir = spoolDir_;
        e.clock = &clock_;
        e.log = [this](const QString& t) { log_.append(t); };
        log_.clear();
        ReportDispatch(e).Timer_SMTPTimer();
        if (!row.delivered) {
            ASSERT_GE(log_.size(), 2);
            EXPECT_EQ(log_[log_.size() - 2], u": Нет связи c почтовым сервером (SMTP)"_qs);
            EXPECT_TRUE(isCauseLine(log_.last(), u"сервер отклонил вход пользователя brisk: 535 …"_qs));
            EXPECT_TRUE(QFileInfo(bl::spool::folderPath(spoolDir_, folder)).isDir());
            // Removed because an unsent report stays in the spool and would still be waiting at
            // the tick of a row added after this one.
            ASSERT_TRUE(QDir(bl::spool::folderPath(spoolDir_, folder)).removeRecursively());
            continue;
        }
        ++delivered;
        EXPECT_EQ(log_.last(), u": Отчет отправлен. "_qs + bl::spool::shownFolderPath(spoolDir_, folder));
        // Sending renames the folder to its Sent state; the old name is what the log line and the
        // mail text still show.
        EXPECT_TRUE(QFileInfo(bl::spool::folderPath(
                                  spoolDir_, bl::spool::withState(folder, bl::spool::RequestState::Sent)))
                        .isDir());

        // Read the reply back from the Maildir the SMTP servers deliver into.
        auto session = PocoPop3Session::open(pop3(u"u40"_qs));
        // This mailbox is not a fresh one: the count holds only while nothing else delivers into
        // it. A further test that sends reports successfully would upset it.
        ASSERT_EQ(session->messageCount(), delivered);
        const QByteArray back = session->message(delivered);
        // Closed before the next row opens the box again; a POP3 session holds the mailbox for
        // itself while it lasts.
        session->close();
        const MailHeader h = MailHeader::parse(back);
        EXPECT_EQ(h.subject(), u"report"_qs);
        // Put together from userLogin and userServer, not from the SMTP user, which merely has the
        // same name here.
        EXPECT_EQ(h.senderAddress(), u"brisk@plant.example"_qs);
        // The text part is windows-1251 and names the folder as it was before the renaming. It is
        // compared as bytes, closing line end included.
        EXPECT_EQ(firstTextPart(back), cp1251(u"Отчет на запрос от "_qs + folder) + "\r\n");
        EXPECT_EQ(attachmentOf(back, "request.txt"), request);
        EXPECT_EQ(attachmentOf(back, "report.txt"), report);
    }
}

}  // namespace
