// OAuth 2.0 sign-in against real parts: dovecot with its oauth2 passdb and aiosmtpd taking XOAUTH2
// and OAUTHBEARER, both checking tokens with the local authorization server, whose HTTPS endpoints
// (a certificate from a throw-away CA, given as CAFile) issue, expire, rotate and revoke tokens. A
// token travels over TLS only: dovecot is reached on its POP3S port, aiosmtpd through a TLS front.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "mail/MailIntake.h"
#include "mail/ReportDispatch.h"
#include "signin/DeviceAuthorization.h"
#include "signin/OAuthTokens.h"
#include "signin/TokenFile.h"
#include "spool/Spool.h"
#include "tests/mail/TestSupport.h"
#include "tests/support/FakeServer.h"
#include "tests/support/FaultSupport.h"
#include "tests/support/RealServers.h"
#include "tests/support/TlsFront.h"

using namespace bl::mail;
using namespace bl::signin;
using Reply = FakeServer::Reply;

namespace {

// Runs the mail fetch, the report dispatch and the device sign-in against running local servers,
// with a clock that the tests move by hand. The fixture builds the settings and environments; a
// test stores a refresh token with authorize(), makes a token source with tokens(), and hands it
// to an intake, a dispatch or both. Results are read from the log lines, the state in the spool
// folder's name, the token file and the server's list of refresh grants. The servers are shared
// between tests, so counts are compared with a value taken beforehand, and settings changed at the
// authorization server have to be put back.
const QString kSubject = u"request"_qs;
const QString kPeer = u"operator@example.com"_qs;
const QString kLoaded = u": Почта с сервера загружена"_qs;
const QString kNoPop3 = u": Нет связи c почтовым сервером"_qs;
// This line begins with the whole text of the POP3 one, so tests compare complete lines; a search
// for the shorter text would take one for the other.
const QString kNoSmtp = u": Нет связи c почтовым сервером (SMTP)"_qs;

// Each test has its own directory, user, clock and log. Token sources and environments hold a
// pointer to `clock_` and lambdas that capture `this`, so they must not outlive the fixture.
class OAuthRealTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Missing servers skip the test for an ordinary user. For root the next line turns the
        // same condition into a failure, so a run as root cannot pass without having tested
        // anything.
        if (!realServersUnavailable().isEmpty() && ::geteuid() != 0)
            GTEST_SKIP() << realServersUnavailable().toStdString();
        ASSERT_EQ(realServersUnavailable(), QString());
        ASSERT_TRUE(dir_.isValid());
        spoolDir_ = dir_.path() + u"/requests/"_qs;
        ASSERT_TRUE(QDir().mkdir(spoolDir_));
        user_ = realServers().freshUser();
        // Each test starts from the server's plain ways.
        server().set({{"lifetime", 3600}, {"rotate", false}, {"silent", false}, {"token_length", 40}});
        // Just the name: the file appears when authorize() or a successful authorizeDevice()
        // writes it, which lets tests check that a failed sign-in leaves none.
        tokenFile_ = dir_.path() + u"/Brisklane.token"_qs;
    }

    static OAuthServer& server() { return realServers().oauth(); }

    // Returned by value, so a test can spoil one field of its copy without touching the settings
    // of others. `caFile` is the authorization server's own; the mail servers are given theirs in
    // the environments below.
    OAuthSettings oauth() const {
        OAuthSettings o;
        o.tokenEndpoint = server().tokenEndpoint();
        o.deviceEndpoint = server().deviceEndpoint();
        o.clientId = QString::fromLatin1(OAuthServer::kClientId);
        o.scope = u"mail offline_access"_qs;
        o.tokenFile = tokenFile_;
        o.caFile = server().caFile();
        o.timeoutSeconds = 5;
        return o;
    }
    // The token file holding a new refresh token for `user`, as `Brisklane --authorize` leaves it.
    void authorize(const QString& user) {
        saveRefreshToken(tokenFile_, server().issueRefreshToken(user).toStdString());
    }
    // Each call makes a source with no access token in memory, which is how a restarted program
    // begins. Pass one result to several environments to have them share a token.
    std::shared_ptr<OAuthTokens> tokens(const OAuthSettings& o) {
        return std::make_shared<OAuthTokens>(o, &clock_, [this](const QString& t) { log_ << t; });
    }

    IntakeEnvironment intakeEnv(std::shared_ptr<AccessTokenSource> source) {
        IntakeEnvironment e;
        e.pop3.host = u"localhost"_qs;
        e.pop3.port = realServers().pop3sPort();
        e.pop3.security = Security::Tls;
        e.pop3.caFile = realServers().caFile();
        e.pop3.user = user_;
        // Filled in although the sign-in is OAuth2: code that used the password in place of the
        // token would send this text.
        e.pop3.password = u"not-the-password"_qs;
        e.pop3.timeoutSeconds = 10;
        e.pop3.signIn = SignIn::OAuth2;
        e.pop3.tokens = std::move(source);
        e.peerAddress = kPeer;
        e.requestSubject = kSubject;
        e.spoolDir = spoolDir_;
        e.clock = &clock_;
        e.log = [this](const QString& t) { log_ << t; };
        return e;
    }
    DispatchEnvironment dispatchEnv(std::shared_ptr<AccessTokenSource> source,
                                    const QString& mode = u"oauth"_qs) {
        // aiosmtpd's token modes speak plain text: a TLS front of their own stands before each.
        std::unique_ptr<TlsFront>& front = smtpFronts_[mode];
        // operator[] has just put an empty pointer into the map for a new mode, and the reference
        // fills it in place. The map keeps the front alive for the whole test, since the returned
        // environment carries nothing but its port.
        if (!front)
            front = std::make_unique<TlsFront>(realServers().smtpPort(mode));
        DispatchEnvironment e;
        e.smtp.host = u"localhost"_qs;
        e.smtp.port = front->port();
        e.smtp.security = Security::Tls;
        // The TLS front is what the client meets here, so its CA is the one needed, not the CA of
        // the real servers.
        e.smtp.caFile = TlsFront::caFile();
        e.smtp.user = user_;
        e.smtp.password = u"not-the-password"_qs;
        e.smtp.timeoutSeconds = 10;
        e.smtp.signIn = SignIn::OAuth2;
        e.smtp.tokens = std::move(source);
        e.userLogin = user_;
        e.userServer = u"plant.example"_qs;
        e.peerAddress = kPeer;
        e.spoolDir = spoolDir_;
        e.clock = &clock_;
        e.log = [this](const QString& t) { log_ << t; };
        return e;
    }

    // A Reported folder with both files; its name.
    QString reported(int n) {
        // `n` is the last digit of the seconds, so it has to be 0 to 9: 3 gives "11_00_03". Take a
        // new number for each folder in a test, because one already marked Sent would make sent()
        // true before the new one has gone out.
        QString folder = u"1__2011_06_15__11_00_0"_qs + QString::number(n);
        EXPECT_TRUE(QDir(spoolDir_).mkdir(folder));
        for (const QString& name : {u"request.txt"_qs, u"report.txt"_qs}) {
            QFile f(bl::spool::filePath(spoolDir_, folder, name));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("tlg\r\n");
        }
        return folder;
    }
    // A dispatched folder is known by its name: the state in it changes from Reported to Sent, so
    // it is enough to look for the folder under the new name.
    bool sent(const QString& folder) const {
        return QFileInfo(bl::spool::folderPath(spoolDir_,
                                               bl::spool::withState(folder, bl::spool::RequestState::Sent)))
            .isDir();
    }
    void deliverRequest(int minutesAgo) {
        // The Date field is counted back from the test clock, not from real time, because the name
        // of the spool folder is made from it.
        const QJsonObject mail{
            {"from", kPeer},
            {"subject", kSubject},
            {"date", clock_.now().addSecs(qint64(-60) * minutesAgo).toString(Qt::RFC2822Date)},
            {"kind", "plain"},
            {"body", "tlg\nPump1\n"}};
        ASSERT_EQ(realServers().deliver(user_, QJsonArray{mail}), QString());
    }
    // Uses the same sum as deliverRequest, so the same `minutesAgo` gives the folder of that mail:
    // 5 at the starting time of 12:00 means 11:55. Do not move the clock between the two calls.
    QString pendingFor(int minutesAgo) const {
        return bl::spool::MailRequestName(bl::spool::RequestState::Pending,
                                          clock_.now().addSecs(qint64(-60) * minutesAgo));
    }
    // The permission bits alone, or -1 when the file cannot be read, which no comparison with 0600
    // can mistake for a match.
    static int modeOf(const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    }
    // No line of the log holds a token the server issued or a secret of the client.
    void expectNoTokenInLog() const {
        // Tokens are recognised by the prefixes "at-", "rt-" and "dc-". The log is searched as it
        // stands, so lines removed by an earlier log_.clear() are not covered.
        for (const QString& line : log_) {
            EXPECT_FALSE(line.contains(u"at-"_qs) || line.contains(u"rt-"_qs) || line.contains(u"dc-"_qs))
                << line.toStdString();
        }
    }

    QTemporaryDir dir_;
    QString spoolDir_;
    QString user_;
    QString tokenFile_;
    std::map<QString, std::unique_ptr<TlsFront>> smtpFronts_;
    // Stands still until a test calls advanceSeconds, so the age of a token and the dates in
    // folder names do not depend on how long the servers take.
    bl::FixedClock clock_{local(2011, 6, 15, 12, 0, 0)};
    QStringList log_;
};

TEST_F(OAuthRealTest, BothDirectionsSignInWithOneAccessTokenKeptInMemory) {
    struct Row {
        const char* name;
        int tokenLength;
        const char* smtpMode;
    };
    const Row rows[] = {
        {"a short token, XOAUTH2 both ways", 40, "oauth"},
        // Longer than a POP3 command line may carry: the response goes after dovecot's "+".
        {"a token of hosted-service length; OAUTHBEARER where only that is offered", 1500, "oauthbearer"},
    };
    // Keeps the rows apart: the first uses a mail 5 minutes old and folder 00, the second 6
    // minutes and folder 01.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set before authorize() and the environments, since all of them take the user from this
        // field.
        user_ = realServers().freshUser();
        server().set({{"token_length", row.tokenLength}});
        authorize(user_);
        // The server's list also holds grants of earlier rows and tests, so the check below is on
        // the growth.
        const qsizetype grantsBefore = server().refreshGrants().size();
        auto shared = tokens(oauth());

        deliverRequest(5 + n);
        log_.clear();
        MailIntake intake(intakeEnv(shared));
        intake.InitialFetch();
        EXPECT_EQ(log_.last(), kLoaded) << log_.join(u'\n').toStdString();
        EXPECT_TRUE(QFileInfo(bl::spool::folderPath(spoolDir_, pendingFor(5 + n))).isDir());

        const QString folder = reported(n++);
        ReportDispatch dispatch(dispatchEnv(shared, QString::fromLatin1(row.smtpMode)));
        dispatch.Timer_SMTPTimer();
        EXPECT_TRUE(sent(folder)) << log_.join(u'\n').toStdString();
        // The same intake signs in a second time with the token still in memory. The mail fetched
        // before must not be loaded again.
        intake.Timer_POP3Timer();
        EXPECT_EQ(log_.last(), u": Проверка почты..."_qs) << "the tick signed in and found nothing new";

        // Three sign-ins over two protocols, one refresh: a second grant would mean that the
        // intake and the dispatch do not share the token or that it was not kept.
        EXPECT_EQ(server().refreshGrants().size(), grantsBefore + 1)
            << "one access token for the fetch, the dispatch and the tick";
        expectNoTokenInLog();
    }
    const QList<faults::DeliveredReply> replies =
        faults::deliveredReplies(realServers().smtpMaildir(u"oauth"_qs));
    QStringList folders;
    for (const auto& reply : replies) folders << reply.folder;
    // Replies of both rows are looked for in one maildir, which may hold mail of other tests too,
    // so the check is for these two folders and not for an exact list.
    EXPECT_TRUE(folders.contains(u"1__2011_06_15__11_00_00"_qs) &&
                folders.contains(u"1__2011_06_15__11_00_01"_qs))
        << folders.join(u' ').toStdString();
}

TEST_F(OAuthRealTest, AnExpiredAccessTokenIsRenewedAndTheMailStillGoesInTheSameTick) {
    struct Row {
        const char* name;
        bool byTheClock;  // otherwise the server kills it while the program still holds it good
        bool pop3;
    };
    const Row rows[] = {
        {"refused by aiosmtpd, renewed once", false, false},
        {"due by the clock, renewed before signing in", true, false},
        {"refused by dovecot, renewed once", false, true},
    };
    authorize(user_);
    // One source for the whole table: each row starts with the token the row before it left in
    // memory, so every row begins with a token the program believes to be good.
    auto shared = tokens(oauth());
    // A first sign-in: the access token is held from here on.
    const QString first = reported(9);
    ReportDispatch(dispatchEnv(shared)).Timer_SMTPTimer();
    ASSERT_TRUE(sent(first)) << log_.join(u'\n').toStdString();
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const qsizetype grantsBefore = server().refreshGrants().size();
        // 3600 s is the whole lifetime set in SetUp, so the program finds its token due before it
        // signs in. The server does not see this clock and would still take the old token; the
        // extra grant shows that the program did not wait for a refusal.
        if (row.byTheClock)
            clock_.advanceSeconds(3600);
        else
            server().expireAccessTokens();
        log_.clear();
        if (row.pop3) {
            deliverRequest(30);
            MailIntake intake(intakeEnv(shared));
            intake.InitialFetch();
            EXPECT_EQ(log_.last(), kLoaded) << log_.join(u'\n').toStdString();
        } else {
            const QString folder = reported(n++);
            ReportDispatch(dispatchEnv(shared)).Timer_SMTPTimer();
            EXPECT_TRUE(sent(folder)) << log_.join(u'\n').toStdString();
            // The success line is the last one, so a refusal that was overcome in the same tick
            // leaves no complaint after it.
            EXPECT_EQ(log_.last(), u": Отчет отправлен. "_qs + bl::spool::shownFolderPath(spoolDir_, folder));
        }
        // Exactly one more grant: none would mean the old token was used again, two that it was
        // renewed more often than needed.
        EXPECT_EQ(server().refreshGrants().size(), grantsBefore + 1);
    }
    expectNoTokenInLog();
}

TEST_F(OAuthRealTest, ARotatedRefreshTokenIsSavedAtOnceAndUsedNextTime) {
    // Set before the first refresh, so that the very first grant already replaces the token in the
    // file.
    server().set({{"rotate", true}});
    authorize(user_);
    const std::string first = readRefreshToken(tokenFile_).value_or("");
    ASSERT_FALSE(first.empty());

    const QString folder1 = reported(1);
    // The token source is a temporary and is gone when this statement ends. Whatever was not
    // written to the file is lost with it, so the second dispatch below can succeed only with the
    // saved token.
    ReportDispatch(dispatchEnv(tokens(oauth()))).Timer_SMTPTimer();
    EXPECT_TRUE(sent(folder1)) << log_.join(u'\n').toStdString();
    const std::string second = readRefreshToken(tokenFile_).value_or("");
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first) << "the rotated token is in the file";
    EXPECT_EQ(modeOf(tokenFile_), 0600);
    // Hidden files are listed as well, so a temporary file left over from the save would show. The
    // spool is a directory and does not count.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"Brisklane.token"_qs});

    // The next run: nothing in memory, the file's token is the one presented, and the first is dead.
    const QString folder2 = reported(2);
    ReportDispatch(dispatchEnv(tokens(oauth()))).Timer_SMTPTimer();
    EXPECT_TRUE(sent(folder2)) << log_.join(u'\n').toStdString();
    // Holds the refresh tokens in the order they were presented. The last two must be the one from
    // authorize() and then its replacement.
    const QStringList grants = server().refreshGrants();
    ASSERT_GE(grants.size(), 2);
    EXPECT_EQ(grants.mid(grants.size() - 2),
              (QStringList{QString::fromStdString(first), QString::fromStdString(second)}));
    EXPECT_NE(readRefreshToken(tokenFile_).value_or(""), second);
    expectNoTokenInLog();
}

TEST_F(OAuthRealTest, ARotatedTokenThatCannotBeSavedIsKeptAndSavedAtTheNextUse) {
    // The short lifetime makes the token due again after the 60 s step below, so the second
    // dispatch cannot manage with the access token it holds.
    server().set({{"rotate", true}, {"lifetime", 60}});
    authorize(user_);
    // The temporary file's name taken: the save fails (root may write anywhere, so no permissions).
    ASSERT_TRUE(QDir().mkdir(tokenFile_ + u".new"_qs));
    // Has to live through both dispatches: while the save fails, this object has the only copy of
    // the rotated token, and the one in the file has already been used.
    auto shared = tokens(oauth());
    const QString folder1 = reported(1);
    ReportDispatch(dispatchEnv(shared)).Timer_SMTPTimer();
    EXPECT_TRUE(sent(folder1)) << "the mail goes out with the access token all the same";
    // The failed save is reported with its cause, though the mail went out: a restart at this
    // point would find a used token in the file.
    ASSERT_TRUE(log_.contains(u": Новый токен обновления не сохранён"_qs)) << log_.join(u'\n').toStdString();
    EXPECT_TRUE(std::any_of(log_.begin(), log_.end(), [](const QString& l) {
        return l.startsWith(u": Причина: не удалось сохранить токен в файл "_qs);
    }));

    // With the directory gone the temporary file can be made, so the save at the next use has a
    // chance to succeed.
    ASSERT_TRUE(QDir().rmdir(tokenFile_ + u".new"_qs));
    clock_.advanceSeconds(60);
    const QString folder2 = reported(2);
    ReportDispatch(dispatchEnv(shared)).Timer_SMTPTimer();
    EXPECT_TRUE(sent(folder2)) << log_.join(u'\n').toStdString();
    // The token kept in memory was saved, then presented; the file holds the one rotated last.
    const QString inFile = QString::fromStdString(readRefreshToken(tokenFile_).value_or(""));
    EXPECT_FALSE(inFile.isEmpty());
    // The second dispatch presents the token kept from the first and gets another in return. The
    // file must hold that newest one, which the server has not yet seen in a request.
    EXPECT_FALSE(server().refreshGrants().contains(inFile)) << "not yet presented";
    EXPECT_EQ(modeOf(tokenFile_), 0600);
    expectNoTokenInLog();
}

// Who asks for the token: the sign-in is the same code for both, so most rows take one of them.
enum class Via { Intake, Dispatch, Both };

// `prepare` gets the row's own copy of the settings and its user. A change it makes at the server
// outlasts the row unless the loop undoes it.
struct NoTokenRow {
    const char* name;
    Via via;
    // Makes the fault: in the settings, or at the server for the user.
    std::function<void(OAuthSettings&, const QString& user)> prepare;
    QString cause;  // "%1" stands for the token file
};

TEST_F(OAuthRealTest, NoAccessTokenEndsTheTickWithTheNoConnectionLineAndItsCause) {
    // Takes connections but sends nothing, so the client is stuck before TLS has begun. The row
    // with the "silent" setting stops later, at a server that does take part in TLS.
    FakeServer silentTcp(Reply{"", Reply::Then::Stall}, [](const std::string&) { return Reply{}; });
    const quint16 https = server().httpsPort();
    const quint16 closed = closedPort();
    // Expected just where signing in again would help, which is a revoked or a missing refresh
    // token. Network and certificate causes come without it.
    const QString hint = u"; выполните Brisklane --authorize"_qs;
    const NoTokenRow rows[] = {
        {"the refresh token revoked", Via::Both,
         [](OAuthSettings&, const QString& user) { server().revoke(user); },
         u"токен доступа не получен: сервер авторизации отказал: invalid_grant (Token has been expired or revoked.)"_qs +
             hint},
        {"no token file yet", Via::Dispatch,
         [](OAuthSettings& o, const QString&) { o.tokenFile += u".missing"_qs; },
         u"нет токена обновления в файле %1"_qs + hint},
        {"the token endpoint silent", Via::Intake,
         [](OAuthSettings& o, const QString&) {
             server().set({{"silent", true}});
             // One second keeps the row short, and the number appears in the expected cause, so
             // the two have to change together.
             o.timeoutSeconds = 1;
         },
         u"токен доступа не получен: сервер не ответил за 1 с"_qs},
        {"the token endpoint's port silent from the first byte", Via::Dispatch,
         [&](OAuthSettings& o, const QString&) {
             o.tokenEndpoint = u"https://localhost:%1/token"_qs.arg(silentTcp.port());
             o.timeoutSeconds = 1;
         },
         u"токен доступа не получен: сервер не ответил за 1 с"_qs},
        {"nothing listens", Via::Intake,
         [&](OAuthSettings& o, const QString&) {
             o.tokenEndpoint = u"https://localhost:%1/token"_qs.arg(closed);
         },
         u"токен доступа не получен: сервер localhost:%1 не принимает соединения (…"_qs.arg(closed)},
        {"the certificate not trusted without CAFile", Via::Dispatch,
         [](OAuthSettings& o, const QString&) { o.caFile.clear(); },
         u"токен доступа не получен: сертификат сервера не прошёл проверку: …"_qs},
        {"the certificate names another host", Via::Intake,
         [&](OAuthSettings& o, const QString&) {
             // The same server and port as in the good settings, but reached by an address its
             // certificate does not name, so the name check alone makes the difference.
             o.tokenEndpoint = u"https://127.0.0.1:%1/token"_qs.arg(https);
         },
         u"токен доступа не получен: сертификат сервера не прошёл проверку: в нём нет имени 127.0.0.1 (…"_qs},
        {"not https", Via::Dispatch,
         [&](OAuthSettings& o, const QString&) {
             o.tokenEndpoint = u"http://localhost:%1/token"_qs.arg(https);
         },
         u"в настройках [OAuth2] TokenEndpoint не задан адрес https://"_qs},
        {"a client the endpoint does not know", Via::Intake,
         [](OAuthSettings& o, const QString&) { o.clientId = u"someone-else"_qs; },
         u"токен доступа не получен: сервер авторизации отказал: invalid_client (unknown client)"_qs},
    };
    for (const NoTokenRow& row : rows) {
        SCOPED_TRACE(row.name);
        user_ = realServers().freshUser();
        authorize(user_);
        OAuthSettings o = oauth();
        // Comes after authorize(), because revoking needs a token to revoke, and before the cause
        // is built, because the "no token file" row changes the file name that the cause has to
        // show.
        row.prepare(o, user_);
        const QString cause = row.cause.contains(u"%1"_qs) ? row.cause.arg(o.tokenFile) : row.cause;

        // Each with tokens of its own: nothing is held yet. The call returns: no hang.
        if (row.via != Via::Dispatch) {
            log_.clear();
            MailIntake intake(intakeEnv(tokens(o)));
            intake.InitialFetch();
            // Exactly three lines: the first is not checked here, the second says there is no
            // connection and the third gives the cause. More lines would mean a second attempt or
            // a doubled message.
            ASSERT_EQ(log_.size(), 3) << log_.join(u'\n').toStdString();
            EXPECT_EQ(log_[1], kNoPop3);
            EXPECT_TRUE(isCauseLine(log_[2], cause));
        }
        if (row.via != Via::Intake) {
            const QString folder = reported(0);
            log_.clear();
            ReportDispatch(dispatchEnv(tokens(o))).Timer_SMTPTimer();
            // Only the last two lines are looked at, so the dispatch may log others before them;
            // at least two are needed for the index below.
            ASSERT_GE(log_.size(), 2) << log_.join(u'\n').toStdString();
            EXPECT_EQ(log_[log_.size() - 2], kNoSmtp);
            EXPECT_TRUE(isCauseLine(log_.last(), cause));
            EXPECT_FALSE(sent(folder)) << "stays Reported";
            // Each row that dispatches uses folder 0 again. Left in place, it would make the next
            // mkdir fail.
            ASSERT_TRUE(QDir(bl::spool::folderPath(spoolDir_, folder)).removeRecursively());
        }
        // Done after every row, since the server is shared and a row that silenced it would make
        // the following ones time out as well.
        server().set({{"silent", false}});
        expectNoTokenInLog();
    }
}

TEST_F(OAuthRealTest, TheAccessTokenIsKeptUntilShortlyBeforeItExpires) {
    const struct {
        int lifetime;
        // The long token is renewed 60 s before its end. The 60 s token is renewed 30 s before, as
        // the same margin would leave it no useful life at all.
        int renewAfter;  // seconds after it was issued
    } rows[] = {{3600, 3540}, {60, 30}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lifetime);
        server().set({{"lifetime", row.lifetime}});
        authorize(user_);
        OAuthTokens source(oauth(), &clock_, {});
        const qsizetype before = server().refreshGrants().size();
        const AccessToken first = source.accessToken();
        EXPECT_TRUE(first.justIssued);
        // Both sides of the limit are tried: with a lifetime of 3600 the token is still kept at
        // 3539 s and renewed at 3540 s.
        clock_.advanceSeconds(row.renewAfter - 1);
        const AccessToken kept = source.accessToken();
        EXPECT_EQ(kept.value, first.value);
        EXPECT_FALSE(kept.justIssued);
        clock_.advanceSeconds(1);
        const AccessToken renewed = source.accessToken();
        EXPECT_NE(renewed.value, first.value);
        EXPECT_EQ(server().refreshGrants().size(), before + 2);
        // A refusal renews even a token not yet due, once; one renewed meanwhile is handed out.
        const AccessToken afterRefusal = source.renewedAccessToken(renewed.value);
        EXPECT_NE(afterRefusal.value, renewed.value);
        // The caller names the token that was refused. The source already holds another one, so it
        // hands that out without asking the server; two callers refused with the same token thus
        // cost one grant.
        EXPECT_EQ(source.renewedAccessToken(renewed.value).value, afterRefusal.value);
        EXPECT_EQ(server().refreshGrants().size(), before + 3);
    }
}

struct DeviceRow {
    const char* name;
    QStringList answers;  // the token endpoint's answers to the polls, before the tokens
    int expiresIn;
    AuthorizeOutcome outcome;
    // The seconds passed to env.wait, in order. The interval starts at 1 and each slow_down adds 5
    // for good: after pending it stays 1, after slow_down it is 6, pending leaves it at 6, and the
    // second slow_down makes it 11.
    QList<qint64> waits;
    // Counts the final poll too: four planned answers and then the tokens make five.
    int polls;
    QString complaint;  // the last line about a failure; empty when authorized
};

TEST_F(OAuthRealTest, TheDeviceGrantPollsAtTheGivenIntervalAndKeepsTheRefreshToken) {
    const DeviceRow rows[] = {
        {"pending, slow down twice, then yes",
         {u"authorization_pending"_qs, u"slow_down"_qs, u"authorization_pending"_qs, u"slow_down"_qs},
         600,
         AuthorizeOutcome::Authorized,
         {1, 1, 6, 6, 11},
         5,
         {}},
        {"the user says no",
         {u"authorization_pending"_qs, u"access_denied"_qs},
         600,
         AuthorizeOutcome::AccessDenied,
         {1, 1},
         2,
         u"Вход отклонён: доступ не предоставлен (access_denied)."_qs},
        {"the provider says the code expired",
         {u"expired_token"_qs},
         600,
         AuthorizeOutcome::CodeExpired,
         {1},
         1,
         u"Код устарел: вход не подтверждён вовремя (expired_token). Запустите Brisklane --authorize ещё раз."_qs},
        {"the code expires while the user waits",
         QStringList(20, u"authorization_pending"_qs),
         3,
         // The third wait ends past the code's life: no third poll.
         AuthorizeOutcome::CodeExpired,
         {1, 1, 1},
         2,
         u"Код устарел: вход не подтверждён вовремя. Запустите Brisklane --authorize ещё раз."_qs},
    };
    for (const DeviceRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A row that succeeds leaves its token file, and the next one checks that a failed sign-in
        // has not made any.
        QFile::remove(tokenFile_);
        // The 1 is the polling interval in seconds that the first wait has to follow; the last
        // argument is the life of the code.
        server().planDevice(user_, row.answers, 1, row.expiresIn);
        QStringList said;
        QStringList complaints;
        QList<qint64> waits;
        AuthorizeEnvironment env;
        env.oauth = oauth();
        env.say = [&](const QString& l) { said << l; };
        env.complain = [&](const QString& l) { complaints << l; };
        // Moves the test clock instead of sleeping. Without this step the code with a life of 3 s
        // would not run out: three waits of 1 s reach its end, and the sign-in stops after two
        // polls.
        env.wait = [&](qint64 s) {
            waits << s;
            clock_.advanceSeconds(s);
        };
        env.clock = &clock_;
        const int pollsBefore = server().devicePolls();
        EXPECT_EQ(authorizeDevice(env), row.outcome);
        EXPECT_EQ(waits, row.waits);
        EXPECT_EQ(server().devicePolls() - pollsBefore, row.polls);
        ASSERT_GE(said.size(), 4);
        EXPECT_EQ(said[0], u"Откройте на любом компьютере или телефоне адрес"_qs);
        EXPECT_EQ(said[1], u"    https://localhost/device"_qs);
        EXPECT_EQ(said[3], u"    WDJB-MJHT"_qs);
        // The user code is meant to be read and typed in, but the device code and the tokens must
        // not appear in anything said to the user.
        for (const QString& line : said + complaints)
            EXPECT_FALSE(line.contains(u"rt-"_qs) || line.contains(u"at-"_qs) || line.contains(u"dc-"_qs))
                << line.toStdString();
        if (row.outcome != AuthorizeOutcome::Authorized) {
            // value() gives an empty string for a list without entries, so a missing complaint
            // fails the comparison instead of reading outside the list.
            EXPECT_EQ(complaints.value(complaints.size() - 1), row.complaint);
            EXPECT_FALSE(QFile::exists(tokenFile_));
            continue;
        }
        EXPECT_TRUE(complaints.isEmpty()) << complaints.join(u'\n').toStdString();
        EXPECT_EQ(said.last(), u"Вход подтверждён. Токен обновления сохранён в "_qs + tokenFile_ + u"."_qs);
        EXPECT_EQ(modeOf(tokenFile_), 0600);
        // The token saved signs the station in.
        const QString folder = reported(7);
        // A new token source has nothing in memory, so the mail can go out only with the refresh
        // token that authorizeDevice has just written.
        ReportDispatch(dispatchEnv(tokens(oauth()))).Timer_SMTPTimer();
        EXPECT_TRUE(sent(folder)) << log_.join(u'\n').toStdString();
    }
}

TEST_F(OAuthRealTest, TheDeviceGrantEndsClearlyWithoutItsSettingsOrItsServer) {
    const quint16 closed = closedPort();
    const struct {
        const char* name;
        std::function<void(OAuthSettings&)> configure;
        // A server that cannot be reached has an outcome of its own; missing settings and a
        // refusal by the provider both end as Failed.
        AuthorizeOutcome outcome;
        QString complaint;
    } rows[] = {
        {"no client id", [](OAuthSettings& o) { o.clientId.clear(); }, AuthorizeOutcome::Failed,
         u"В файле настроек в разделе [OAuth2] не задан ключ ClientId"_qs},
        {"no device endpoint", [](OAuthSettings& o) { o.deviceEndpoint.clear(); }, AuthorizeOutcome::Failed,
         u"В файле настроек в разделе [OAuth2] не задан ключ DeviceEndpoint (адрес https://...)"_qs},
        {"a client the provider does not know", [](OAuthSettings& o) { o.clientId = u"someone-else"_qs; },
         AuthorizeOutcome::Failed,
         u"Код для входа не получен: сервер авторизации отказал: invalid_client (unknown client)"_qs},
        {"nothing listens",
         [&](OAuthSettings& o) { o.deviceEndpoint = u"https://localhost:%1/device"_qs.arg(closed); },
         AuthorizeOutcome::NoConnection,
         u"Нет связи с сервером авторизации: сервер localhost:%1 не принимает соединения (Connection refused)"_qs
             .arg(closed)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AuthorizeEnvironment env;
        env.oauth = oauth();
        // Changes the environment's own copy of the settings, so each row starts again from the
        // good ones.
        row.configure(env.oauth);
        QStringList complaints;
        QList<qint64> waits;
        env.complain = [&](const QString& l) { complaints << l; };
        env.wait = [&](qint64 s) { waits << s; };
        EXPECT_EQ(authorizeDevice(env), row.outcome);
        // The whole list is compared: one complaint and no second line after it.
        EXPECT_EQ(complaints, QStringList{row.complaint});
        // There is no code to wait for in these rows, so even the first interval must not begin.
        EXPECT_TRUE(waits.isEmpty());
        EXPECT_FALSE(QFile::exists(tokenFile_));
    }
}

}  // namespace
