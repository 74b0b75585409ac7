// Signing in with an OAuth 2.0 access token, on the wire, against scripted fake servers behind a TLS
// front (a token travels over TLS only; the front lets the server record the plain dialogue): no
// token and no connection at all over an unencrypted one, which mechanism is chosen, the exact AUTH exchange
// (initial response, or the response on its own line when it would make the command too long), the error
// challenge answered and a refused token renewed once, and the cause logged when it is refused for good,
// never with the token in it. Beside it the pieces: the SASL responses, the mechanism lists, the form
// encoding and the token file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "mail/MailIntake.h"
#include "mail/ReportDispatch.h"
#include "net/MailError.h"
#include "signin/HttpsPost.h"
#include "signin/SaslBearer.h"
#include "signin/TokenFile.h"
#include "spool/Spool.h"
#include "tests/mail/FakeMailbox.h"
#include "tests/mail/TestSupport.h"
#include "tests/support/FakeServer.h"
#include "tests/support/TlsFront.h"

using namespace bl::mail;
using namespace bl::signin;
using Reply = FakeServer::Reply;

namespace {

// Turns a client response into the form it has on the wire: base64 on a single line, with padding.
// It returns a QString so that it can be joined straight into the expected command lists.
QString b64(const std::string& s) {
    return QString::fromLatin1(QByteArray::fromStdString(s).toBase64());
}
// Built by hand rather than with bearerResponse, so that the wire tests compare the program with
// an independent spelling of the format. The \x01 stands in a literal of its own because a hex
// escape takes as many hex digits as follow it: "\x01auth" would be read as the one character \x1a
// and then "uth".
std::string xoauth2(const std::string& user, const std::string& token) {
    return "user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01";
}
// The user name goes in as it is, without the =2C and =3D escapes, so this helper holds only for
// names without a comma or an equals sign, such as "brisk". The literal is split after \x01 for
// the same reason as in xoauth2.
std::string oauthbearer(const std::string& user, const std::string& token) {
    return "n,a=" + user + ",\x01" + "auth=Bearer " + token + "\x01\x01";
}
// A scripted server reached through `front`: TLS to the name of the front's certificate, its CA trusted.
void throughFront(MailServerSettings& server, const TlsFront& front) {
    server.host = u"localhost"_qs;
    server.port = front.port();
    server.security = Security::Tls;
    server.caFile = TlsFront::caFile();
}
// The error challenge the hosted services send for a refused token.
const std::string kChallenge = R"({"status":"401","schemes":"bearer","scope":"mail"})";

// Tokens as a test wants them: what it hands out, and every call made.
struct StubTokens final : AccessTokenSource {
    std::string first = "token-1";
    // Handed out with the first token. When true, a refusal must end the sign-in without a
    // renewal, since asking again for a token that is brand new would gain nothing.
    bool firstJustIssued = false;
    std::string renewed = "token-2";
    // When set, accessToken throws it, but only after noting the call, so a test can still see
    // that a token was asked for.
    std::optional<MailError> failure;
    // The calls in the order they came: "access" for a first token, "renew " and the refused token
    // for a renewal. An empty list proves that the source was left alone.
    QStringList calls;

    AccessToken accessToken() override {
        calls << u"access"_qs;
        if (failure)
            throw *failure;
        return {first, firstJustIssued};
    }
    // Notes which token was refused, so a test can tell that the caller passed on the one it had
    // really used. The new token is marked as just issued, which is what keeps a second refusal
    // from leading to another renewal.
    AccessToken renewedAccessToken(const std::string& refused) override {
        calls << u"renew "_qs + QString::fromStdString(refused);
        return {renewed, true};
    }
};

// The expected strings are cut into two literals after \x01, because the "a" of "auth" would
// otherwise be taken as part of the hex escape.
TEST(SaslBearer, ResponsesOfBothMechanisms) {
    EXPECT_EQ(bearerResponse(BearerMechanism::XOAuth2, "station@mail.example", "ya29.x"),
              std::string("user=station@mail.example\x01"
                          "auth=Bearer ya29.x\x01\x01"));
    EXPECT_EQ(bearerResponse(BearerMechanism::OAuthBearer, "station@mail.example", "ya29.x"),
              std::string("n,a=station@mail.example,\x01"
                          "auth=Bearer ya29.x\x01\x01"));
    // RFC 5801: in the GS2 header a comma and an equals sign are written =2C and =3D.
    EXPECT_EQ(bearerResponse(BearerMechanism::OAuthBearer, "a,b=c", "t"),
              std::string("n,a=a=2Cb=3Dc,\x01"
                          "auth=Bearer t\x01\x01"));
    // What the client sends after an error challenge differs by mechanism: nothing for XOAUTH2,
    // which makes an empty line on the wire, and the single byte 0x01 for OAUTHBEARER, which makes
    // "AQ==". The wire tests below expect exactly these two lines.
    EXPECT_EQ(bearerErrorAcknowledgement(BearerMechanism::XOAuth2), "");
    EXPECT_EQ(bearerErrorAcknowledgement(BearerMechanism::OAuthBearer), "\x01");
    EXPECT_EQ(bearerChallengeText(QByteArray::fromStdString(kChallenge).toBase64().toStdString()),
              kChallenge);
    // A challenge that is not base64 gives an empty text, not an exception or half-decoded bytes,
    // so a server's odd answer cannot spoil the message about the refusal.
    EXPECT_EQ(bearerChallengeText("not base64 at all !"), "");
}

// XOAUTH2 wins over OAUTHBEARER wherever it stands in the server's list, and names are matched
// without regard to case. With neither on offer, or with nothing offered at all, the result is
// std::nullopt.
TEST(SaslBearer, TheMechanismFollowsWhatTheServerOffers) {
    const struct {
        std::vector<std::string> offered;
        std::optional<BearerMechanism> chosen;
    } rows[] = {
        {{"PLAIN", "LOGIN", "XOAUTH2", "OAUTHBEARER"}, BearerMechanism::XOAuth2},
        {{"OAUTHBEARER", "XOAUTH2"}, BearerMechanism::XOAuth2},
        {{"LOGIN", "oauthbearer"}, BearerMechanism::OAuthBearer},
        {{"PLAIN", "LOGIN"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(chooseBearer(row.offered), row.chosen) << joinedNames(row.offered);
}

// The names are taken whole and kept in the server's order: PLAIN-CLIENTTOKEN and XOAUTH stay
// names of their own and do not count as PLAIN or XOAUTH2. The "AUTH=" spelling is read like "AUTH
// ", a name given on both lines is listed once, and lower case comes out in upper case. X-AUTH is
// another keyword and adds nothing.
TEST(SaslBearer, MechanismsOfEhloRepliesAndCapaListings) {
    const struct {
        std::string ehlo;
        std::vector<std::string> mechanisms;
    } ehloRows[] = {
        {"250-mx.example\n250-AUTH LOGIN PLAIN XOAUTH2 PLAIN-CLIENTTOKEN OAUTHBEARER XOAUTH\n250 SMTPUTF8",
         {"LOGIN", "PLAIN", "XOAUTH2", "PLAIN-CLIENTTOKEN", "OAUTHBEARER", "XOAUTH"}},
        {"250-mx\n250-AUTH=LOGIN XOAUTH2\n250-AUTH LOGIN XOAUTH2\n250 OK", {"LOGIN", "XOAUTH2"}},
        {"250-mx\n250-auth oauthbearer\n250 OK", {"OAUTHBEARER"}},
        {"250-mx\n250-X-AUTH XOAUTH2\n250 OK", {}},
        {"250 mx", {}},
    };
    for (const auto& row : ehloRows) EXPECT_EQ(offeredAuthMechanisms(row.ehlo), row.mechanisms) << row.ehlo;
    // The CAPA listing comes already cut into lines, and only the one that begins with SASL
    // carries mechanisms. Without such a line the list is empty, the same result as for a server
    // that names none.
    EXPECT_EQ(offeredSaslMechanisms({"CAPA", "TOP", "SASL PLAIN XOAUTH2 OAUTHBEARER", "USER"}),
              (std::vector<std::string>{"PLAIN", "XOAUTH2", "OAUTHBEARER"}));
    EXPECT_EQ(offeredSaslMechanisms({"TOP", "USER"}), std::vector<std::string>{});
}

TEST(HttpsPost, FormFieldsAreFormEncoded) {
    // A plus sign in a token has to become %2B, since a form decoder would read a bare one as a
    // blank. A blank itself is written %20, not "+", and "~" stays as it is. The names and values
    // are encoded, while the "=" and "&" that join them are not.
    EXPECT_EQ(encodedForm({{"grant_type", "refresh_token"}, {"refresh_token", "1//a+b=c&d e/f~g"}}),
              "grant_type=refresh_token&refresh_token=1%2F%2Fa%2Bb%3Dc%26d%20e%2Ff~g");
    EXPECT_EQ(encodedForm({{"scope", "https://mail.example/ offline_access"}}),
              "scope=https%3A%2F%2Fmail.example%2F%20offline_access");
}

TEST(TokenFile, SavedWholeWithModeSixHundredAndReadBack) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Brisklane.token");
    EXPECT_EQ(readRefreshToken(path), std::nullopt) << "no file: no token";

    // A temporary file left by a crash half-way is of no account.
    QFile leftover(path + u".new"_qs);
    // Created with whatever mode the umask gives, so the first pass of the loop also shows that a
    // leftover file passes on neither its content nor its mode to the saved token.
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("half");
    leftover.close();
    // The first pass creates the file and the second replaces an existing one. The mode and the
    // folder listing are checked after both, because a replacement could go wrong where a first
    // save does not.
    for (const std::string token : {"rt-first", "rt-second-longer-than-the-first"}) {
        saveRefreshToken(path, token);
        EXPECT_EQ(readRefreshToken(path), token);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type bits that st_mode also holds, leaving the nine permission
        // bits to compare.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by the program's user only";
        // Hidden files are listed too, so a temporary file would be found even under a name that
        // starts with a dot.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"Brisklane.token"_qs})
            << "nothing left beside it";
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The raw content ends with a newline although readRefreshToken returned the token without it:
    // saving adds the line end and reading takes it off. A change to one of them needs the other
    // changed as well.
    EXPECT_EQ(file.readAll(), QByteArray("rt-second-longer-than-the-first\n"));
}

TEST(TokenFile, AFailedSaveLeavesTheOldFileAndSaysWhy) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Brisklane.token");
    saveRefreshToken(path, "rt-old");
    // The temporary name taken by a folder: the new file cannot be made (root may write anywhere,
    // so permissions would not stop it).
    ASSERT_TRUE(QDir().mkdir(path + u".new"_qs));
    // Reaching the line after the call means that nothing was thrown, and that alone is a failure.
    // An exception of another type is not caught here and fails the test by itself.
    try {
        saveRefreshToken(path, "rt-new");
        ADD_FAILURE() << "saved";
    } catch (const MailError& e) {
        EXPECT_EQ(e.kind(), MailFailure::NoToken);
        // Only the beginning is compared, up to the colon after the path. The reason that follows
        // comes from outside the test and its wording may differ between systems.
        EXPECT_TRUE(e.cause().startsWith(u"не удалось сохранить токен в файл "_qs + path + u": "_qs))
            << e.cause().toStdString();
        // Both the old and the new token start with "rt-", so this one check covers them both.
        EXPECT_FALSE(e.cause().contains(u"rt-"_qs));
    }
    // The old token must still be readable: a failed save may not touch the file it was going to
    // replace.
    EXPECT_EQ(readRefreshToken(path), std::string("rt-old"));
    // A missing folder counts the same as a missing file: no token, and no error.
    EXPECT_EQ(readRefreshToken(dir.filePath("missing/Brisklane.token")), std::nullopt);
}

// ---- POP3 ----

const QString kNoConnection = u": Нет связи c почтовым сервером"_qs;

// A POP3 server that offers `capa` (its SASL line; empty: CAPA refused) and takes the tokens in
// `good`; a refused token gets the error challenge, then -ERR after the client's empty line.
struct Pop3Tokens {
    std::string sasl;                        // e.g. "SASL PLAIN XOAUTH2 OAUTHBEARER"; "" refuses CAPA
    std::vector<std::string> goodResponses;  // decoded client responses it accepts
    // Set when a response has been refused and the challenge sent. The next line, whatever is in
    // it, is then taken as the client's acknowledgement and gets the final -ERR. What the line
    // held is checked through the list of recorded commands.
    bool challenged = false;
    // Set by an AUTH command that carries no response. The next line is then the response itself
    // and not a command.
    bool awaitingResponse = false;

    // Answers only what belongs to the sign-in and returns std::nullopt for other commands, such
    // as STAT and QUIT, which are then the mailbox's to answer. The order of the checks matters:
    // an acknowledgement or a bare response has to be recognised by the state left from the line
    // before, since its text does not look like a command.
    std::optional<Reply> answer(const std::string& c) {
        if (c == "CAPA") {
            if (sasl.empty())
                return Reply{"-ERR unknown command\r\n"};
            return Reply{"+OK\r\nTOP\r\nUSER\r\n" + sasl + "\r\n.\r\n"};
        }
        if (challenged) {
            challenged = false;
            return Reply{"-ERR [AUTH] Authentication failed.\r\n"};
        }
        std::string response;
        if (awaitingResponse) {
            awaitingResponse = false;
            response = c;
        } else if (c.rfind("AUTH ", 0) == 0) {
            // Cuts off "AUTH " and looks for a blank after the mechanism name. "AUTH XOAUTH2 dXNl"
            // leaves "XOAUTH2 dXNl" with the blank at 7, so the response is "dXNl". "AUTH XOAUTH2"
            // has no blank, so the server sends its "+" and waits for the response on the next
            // line.
            const std::string rest = c.substr(5);
            const std::size_t blank = rest.find(' ');
            if (blank == std::string::npos) {
                awaitingResponse = true;
                return Reply{"+ \r\n"};
            }
            response = rest.substr(blank + 1);
        } else {
            return std::nullopt;
        }
        // The whole decoded response is compared, so the user name and the separators have to be
        // right as well as the token. The mechanism named in the AUTH command plays no part here;
        // the expected command list pins that.
        const std::string decoded = QByteArray::fromBase64(QByteArray::fromStdString(response)).toStdString();
        if (std::find(goodResponses.begin(), goodResponses.end(), decoded) != goodResponses.end())
            return Reply{"+OK Logged in.\r\n"};
        // A refusal takes two steps: the challenge now, and the -ERR only after the client has
        // answered. A client that skipped its answer would have its next command swallowed as the
        // acknowledgement.
        challenged = true;
        return Reply{"+ " + QByteArray::fromStdString(kChallenge).toBase64().toStdString() + "\r\n"};
    }
};

// One dialogue: what the server offers and accepts, the token the source hands out first, and what
// must then be seen on the wire, at the token source and in the log.
struct Pop3Row {
    const char* name;
    std::string sasl;
    std::vector<std::string> good;
    std::string firstToken;
    bool firstJustIssued;
    QStringList wire;   // every command
    QStringList calls;  // to the token source
    QString cause;      // empty: signed in
};

TEST(Pop3TokenSignIn, TheExchangeOnTheWire) {
    // With 300 characters of token the XOAUTH2 response is 325 bytes, or 436 in base64. Together
    // with "AUTH XOAUTH2 " that makes 449, over the 255 octets that a POP3 command line may have.
    // The short tokens give a line of 57 and go out with the command.
    const std::string longToken(300, 'L');
    const std::string a = "token-1";
    const std::string b = "token-2";
    // XOAUTH2's answer to the error challenge is an empty response, so it is recorded as an empty
    // command.
    const QString ack = u""_qs;
    // The cause joins two answers of the server: the final -ERR line, and in brackets the decoded
    // text of the challenge that came before it.
    const QString refused =
        u"сервер отклонил вход пользователя brisk: -ERR [AUTH] Authentication failed. "_qs + u"("_qs +
        QString::fromStdString(kChallenge) + u")"_qs;
    // A refused CAPA and a CAPA without a token mechanism are different cases. In the first
    // nothing is known, and XOAUTH2 is tried; in the second the server has said that it cannot do
    // it, and the dialogue ends without asking for a token. Where "good" is empty every response
    // is refused: token-1 fails, token-2 is fetched and fails too, and the sign-in stops there
    // with QUIT.
    const Pop3Row rows[] = {
        {"XOAUTH2 offered: the initial response, no USER or PASS",
         "SASL PLAIN XOAUTH2 OAUTHBEARER",
         {xoauth2("brisk", a)},
         a,
         false,
         {u"CAPA"_qs, u"AUTH XOAUTH2 "_qs + b64(xoauth2("brisk", a)), u"STAT"_qs, u"QUIT"_qs},
         {u"access"_qs},
         {}},
        {"only OAUTHBEARER offered",
         "SASL PLAIN OAUTHBEARER",
         {oauthbearer("brisk", a)},
         a,
         false,
         {u"CAPA"_qs, u"AUTH OAUTHBEARER "_qs + b64(oauthbearer("brisk", a)), u"STAT"_qs, u"QUIT"_qs},
         {u"access"_qs},
         {}},
        {"no CAPA: XOAUTH2 all the same",
         "",
         {xoauth2("brisk", a)},
         a,
         false,
         {u"CAPA"_qs, u"AUTH XOAUTH2 "_qs + b64(xoauth2("brisk", a)), u"STAT"_qs, u"QUIT"_qs},
         {u"access"_qs},
         {}},
        {"a response too long for the command line goes after the server's +",
         "SASL XOAUTH2",
         {xoauth2("brisk", longToken)},
         longToken,
         false,
         {u"CAPA"_qs, u"AUTH XOAUTH2"_qs, b64(xoauth2("brisk", longToken)), u"STAT"_qs, u"QUIT"_qs},
         {u"access"_qs},
         {}},
        {"a refused token is renewed once, on the same connection",
         "SASL XOAUTH2 OAUTHBEARER",
         {xoauth2("brisk", b)},
         a,
         false,
         {u"CAPA"_qs, u"AUTH XOAUTH2 "_qs + b64(xoauth2("brisk", a)), ack,
          u"AUTH XOAUTH2 "_qs + b64(xoauth2("brisk", b)), u"STAT"_qs, u"QUIT"_qs},
         {u"access"_qs, u"renew token-1"_qs},
         {}},
        {"OAUTHBEARER's error challenge is answered with %x01",
         "SASL OAUTHBEARER",
         {oauthbearer("brisk", b)},
         a,
         false,
         {u"CAPA"_qs, u"AUTH OAUTHBEARER "_qs + b64(oauthbearer("brisk", a)), u"AQ=="_qs,
          u"AUTH OAUTHBEARER "_qs + b64(oauthbearer("brisk", b)), u"STAT"_qs, u"QUIT"_qs},
         {u"access"_qs, u"renew token-1"_qs},
         {}},
        {"refused again after the renewal: the server's answer is the cause",
         "SASL XOAUTH2",
         {},
         a,
         false,
         {u"CAPA"_qs, u"AUTH XOAUTH2 "_qs + b64(xoauth2("brisk", a)), ack,
          u"AUTH XOAUTH2 "_qs + b64(xoauth2("brisk", b)), ack, u"QUIT"_qs},
         {u"access"_qs, u"renew token-1"_qs},
         refused},
        {"a token just issued and refused is not renewed",
         "SASL XOAUTH2",
         {},
         a,
         true,
         {u"CAPA"_qs, u"AUTH XOAUTH2 "_qs + b64(xoauth2("brisk", a)), ack, u"QUIT"_qs},
         {u"access"_qs},
         refused},
        {"no token mechanism offered: no AUTH at all",
         "SASL PLAIN LOGIN",
         {},
         a,
         false,
         {u"CAPA"_qs, u"QUIT"_qs},
         {},
         u"сервер не предлагает вход по токену (XOAUTH2, OAUTHBEARER), только: PLAIN LOGIN"_qs},
    };
    for (const Pop3Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        FakeMailbox box;
        Pop3Tokens server{row.sasl, row.good};
        // The server is captured by reference because its two flags have to last from one command
        // to the next; a copy in the lambda would leave this object's state unused.
        box.setFault([&server](const std::string& c) { return server.answer(c); });
        FakeServer fake(pop3Greeting(), box.script());
        const TlsFront front(fake.port());
        auto tokens = std::make_shared<StubTokens>();
        tokens->first = row.firstToken;
        tokens->firstJustIssued = row.firstJustIssued;

        IntakeEnvironment e;
        throughFront(e.pop3, front);
        e.pop3.user = u"brisk"_qs;
        // A password is configured although the sign-in is by token. The wire list shows that no
        // PASS goes out, and the check at the end of the loop that the password is not logged
        // either.
        e.pop3.password = u"never-sent"_qs;
        e.pop3.timeoutSeconds = 2;
        e.pop3.signIn = SignIn::OAuth2;
        e.pop3.tokens = tokens;
        e.spoolDir = dir.path();
        QStringList log;
        e.log = [&log](const QString& t) { log << t; };
        MailIntake intake(e);
        intake.InitialFetch();

        // The full list is compared, so an extra command fails the row just as a missing one does.
        EXPECT_EQ(fake.commands(), row.wire);
        EXPECT_EQ(front.handshakes(), 1) << "the whole dialogue over one TLS connection";
        EXPECT_EQ(tokens->calls, row.calls);
        if (row.cause.isEmpty()) {
            EXPECT_EQ(log.last(), u": Почта с сервера загружена"_qs) << log.join(u'\n').toStdString();
        } else {
            // Stops the row before the next line computes a position from the size, which would be
            // negative for a log of fewer than two lines.
            ASSERT_GE(log.size(), 2);
            EXPECT_EQ(log.mid(log.size() - 2), (QStringList{kNoConnection, causeLine(row.cause)}));
        }
        // Looks through the whole log, not only the cause, and in the rows that succeed as well.
        // "token-" covers both short tokens, "LLLL" any longer piece of the long one.
        for (const QString& line : log) {
            EXPECT_FALSE(line.contains(u"token-"_qs) || line.contains(u"LLLL"_qs)) << line.toStdString();
            EXPECT_FALSE(line.contains(u"never-sent"_qs));
        }
    }
}

TEST(Pop3TokenSignIn, NoTokenToBeHadEndsTheFetchWithItsCauseBeforeAnyAuth) {
    FakeMailbox box;
    Pop3Tokens server{"SASL XOAUTH2", {}};
    box.setFault([&server](const std::string& c) { return server.answer(c); });
    FakeServer fake(pop3Greeting(), box.script());
    const TlsFront front(fake.port());
    auto tokens = std::make_shared<StubTokens>();
    // The source itself fails, so the server's empty list of good responses never comes into play.
    tokens->failure = MailError(MailFailure::NoToken, "токен доступа не получен: сервер авторизации отказал");
    QTemporaryDir dir;
    IntakeEnvironment e;
    throughFront(e.pop3, front);
    e.pop3.user = u"brisk"_qs;
    e.pop3.timeoutSeconds = 2;
    e.pop3.signIn = SignIn::OAuth2;
    e.pop3.tokens = tokens;
    e.spoolDir = dir.path();
    QStringList log;
    e.log = [&log](const QString& t) { log << t; };
    MailIntake intake(e);
    intake.InitialFetch();
    // The complete log: no line says that the connection was established, because the sign-in is
    // part of establishing it. The text of the exception becomes the cause unchanged.
    EXPECT_EQ(log, (QStringList{u": Подключение к почтовому серверу..."_qs, kNoConnection,
                                causeLine(u"токен доступа не получен: сервер авторизации отказал"_qs)}));
    // CAPA comes first because the mechanism is chosen before a token is asked for. After the
    // failure the session is still closed with QUIT instead of being dropped.
    EXPECT_EQ(fake.commands(), (QStringList{u"CAPA"_qs, u"QUIT"_qs}));
}

// ---- SMTP ----

// An SMTP server offering `auth` after EHLO (empty: no AUTH line) and taking the decoded
// responses in `good`; a refused one gets the error challenge, then 535 after the client's answer.
struct SmtpTokens {
    std::string auth;
    std::vector<std::string> good;
    // Works as in Pop3Tokens: the line after a challenge is taken for the acknowledgement without
    // a look at its content, and gets the 535.
    bool challenged = false;
    bool awaitingResponse = false;

    // The script keeps a pointer to this object and changes its flags, so the object must stay
    // where it is for as long as a server may still call the script.
    FakeServer::Script script() {
        return [this](const std::string& c) -> Reply {
            if (challenged) {
                challenged = false;
                return {"535 5.7.8 Username and Password not accepted.\r\n"};
            }
            std::string response;
            // Kept apart from the response because an empty line sent after "334" is a response
            // too; testing the string for emptiness would let it fall through to the ordinary
            // commands.
            bool authStep = false;
            if (awaitingResponse) {
                awaitingResponse = false;
                response = c;
                authStep = true;
            } else if (c.rfind("AUTH ", 0) == 0) {
                const std::string rest = c.substr(5);
                const std::size_t blank = rest.find(' ');
                if (blank == std::string::npos) {
                    awaitingResponse = true;
                    return {"334 \r\n"};
                }
                response = rest.substr(blank + 1);
                authStep = true;
            }
            if (authStep) {
                const std::string decoded =
                    QByteArray::fromBase64(QByteArray::fromStdString(response)).toStdString();
                if (std::find(good.begin(), good.end(), decoded) != good.end())
                    return {"235 2.7.0 Accepted\r\n"};
                challenged = true;
                return {"334 " + QByteArray::fromStdString(kChallenge).toBase64().toStdString() + "\r\n"};
            }
            // The third value of the reply is what gets recorded in place of the real line. The
            // host name in EHLO depends on the machine, so the expected lists can only hold "EHLO
            // <host>".
            if (c.rfind("EHLO ", 0) == 0)
                return {"250-fake\r\n" + (auth.empty() ? std::string() : "250-AUTH " + auth + "\r\n") +
                            "250 HELP\r\n",
                        Reply::Then::Go, "EHLO <host>"};
            if (c.rfind("MAIL FROM:", 0) == 0 || c.rfind("RCPT TO:", 0) == 0)
                return {"250 OK\r\n"};
            // After 354 the server reads the message as a block. It comes back to this script as
            // one call that starts with "<data>" and is recorded under that name alone, so the
            // expected lists do not depend on the text of the mail.
            if (c == "DATA")
                return {"354 go on\r\n", Reply::Then::ReadData};
            if (c.rfind("<data>", 0) == 0)
                return {"250 queued\r\n", Reply::Then::Go, "<data>"};
            if (c == "QUIT")
                return {"221 bye\r\n", Reply::Then::Drop};
            return {"500 unknown\r\n"};
        };
    }
};

// The SMTP counterpart of Pop3Row. It has no flag for a token just issued, so the first token
// always counts as an older one that may be renewed.
struct SmtpRow {
    const char* name;
    std::string auth;
    std::vector<std::string> good;
    std::string firstToken;
    QStringList wire;
    QStringList calls;
    QString cause;  // empty: sent
};

TEST(SmtpTokenSignIn, TheExchangeOnTheWire) {
    const std::string a = "token-1";
    const std::string b = "token-2";
    // The response with this token is 12313 bytes, or 16420 in base64, which is more than the
    // 12288 octets that the SMTP AUTH extension allows for the command line. It therefore has to
    // wait for the 334.
    const std::string huge(12288, 'H');
    // The commands of one report sent, the same in each row that succeeds. The sender is made of
    // userLogin and userServer, the recipient is peerAddress.
    const QStringList envelope{u"MAIL FROM:<brisk@plant.example>"_qs, u"RCPT TO:<operator@example.com>"_qs,
                               u"DATA"_qs, u"<data>"_qs};
    // The two rows without a usable mechanism end differently. With no AUTH line at all the server
    // wants no sign-in, and the mail is sent without one. With an AUTH line that lists only LOGIN
    // and PLAIN, the sign-in fails before MAIL FROM, and no password sign-in is tried in its
    // place.
    const SmtpRow rows[] = {
        {"XOAUTH2 after EHLO, in place of AUTH LOGIN",
         "LOGIN PLAIN XOAUTH2 OAUTHBEARER",
         {xoauth2("brisk", a)},
         a,
         QStringList{u"EHLO <host>"_qs, u"AUTH XOAUTH2 "_qs + b64(xoauth2("brisk", a))} + envelope +
             QStringList{u"QUIT"_qs},
         {u"access"_qs},
         {}},
        {"only OAUTHBEARER offered",
         "LOGIN OAUTHBEARER",
         {oauthbearer("brisk", a)},
         a,
         QStringList{u"EHLO <host>"_qs, u"AUTH OAUTHBEARER "_qs + b64(oauthbearer("brisk", a))} + envelope +
             QStringList{u"QUIT"_qs},
         {u"access"_qs},
         {}},
        {"no AUTH offered: sent without signing in, no token asked for",
         "",
         {},
         a,
         QStringList{u"EHLO <host>"_qs} + envelope + QStringList{u"QUIT"_qs},
         {},
         {}},
        {"a response longer than the AUTH line may be goes after the server's 334",
         "XOAUTH2",
         {xoauth2("brisk", huge)},
         huge,
         QStringList{u"EHLO <host>"_qs, u"AUTH XOAUTH2"_qs, b64(xoauth2("brisk", huge))} + envelope +
             QStringList{u"QUIT"_qs},
         {u"access"_qs},
         {}},
        {"a refused token is renewed once and the mail goes out in the same tick",
         "XOAUTH2",
         {xoauth2("brisk", b)},
         a,
         QStringList{u"EHLO <host>"_qs, u"AUTH XOAUTH2 "_qs + b64(xoauth2("brisk", a)), u""_qs,
                     u"AUTH XOAUTH2 "_qs + b64(xoauth2("brisk", b))} +
             envelope + QStringList{u"QUIT"_qs},
         {u"access"_qs, u"renew token-1"_qs},
         {}},
        {"refused again: the server's answer is the cause, nothing sent",
         "XOAUTH2",
         {},
         a,
         {u"EHLO <host>"_qs, u"AUTH XOAUTH2 "_qs + b64(xoauth2("brisk", a)), u""_qs,
          u"AUTH XOAUTH2 "_qs + b64(xoauth2("brisk", b)), u""_qs, u"QUIT"_qs},
         {u"access"_qs, u"renew token-1"_qs},
         u"сервер отклонил вход пользователя brisk: 535 5.7.8 Username and Password not accepted. ("_qs +
             QString::fromStdString(kChallenge) + u")"_qs},
        {"AUTH offered without a token mechanism",
         "LOGIN PLAIN",
         {},
         a,
         {u"EHLO <host>"_qs, u"QUIT"_qs},
         {},
         u"сервер не предлагает вход по токену (XOAUTH2, OAUTHBEARER), только: LOGIN PLAIN"_qs},
    };
    for (const SmtpRow& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // The path ends in a slash because the folder name is appended to it directly, here and
        // below.
        const QString spoolDir = dir.path() + u"/requests/"_qs;
        // The leading 1 marks a report still to be sent. The check after the tick looks for the
        // same name with a 2 in front.
        const QString folder = u"1__2011_03_27__14_05_09"_qs;
        ASSERT_TRUE(QDir().mkpath(spoolDir + folder));
        for (const QString& file : {u"request.txt"_qs, u"report.txt"_qs}) {
            QFile f(spoolDir + folder + u"/"_qs + file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x\r\n");
        }
        SmtpTokens server{row.auth, row.good};
        FakeServer fake({"220 fake ESMTP\r\n"}, server.script());
        const TlsFront front(fake.port());
        auto tokens = std::make_shared<StubTokens>();
        tokens->first = row.firstToken;

        DispatchEnvironment e;
        throughFront(e.smtp, front);
        e.smtp.user = u"brisk"_qs;
        e.smtp.password = u"never-sent"_qs;
        e.smtp.timeoutSeconds = 2;
        e.smtp.signIn = SignIn::OAuth2;
        e.smtp.tokens = tokens;
        e.userLogin = u"brisk"_qs;
        e.userServer = u"plant.example"_qs;
        e.peerAddress = u"operator@example.com"_qs;
        e.spoolDir = spoolDir;
        QStringList log;
        e.log = [&log](const QString& t) { log << t; };
        ReportDispatch dispatch(e);
        // A single tick has to do everything, including the renewal of a refused token; no second
        // call is made that could repair a first failure.
        dispatch.Timer_SMTPTimer();

        EXPECT_EQ(fake.commands(), row.wire);
        EXPECT_EQ(front.handshakes(), 1) << "the whole dialogue over one TLS connection";
        EXPECT_EQ(tokens->calls, row.calls);
        // Sending renames the folder: "1__2011_03_27__14_05_09" without its first character, put
        // after a "2", gives "2__2011_03_27__14_05_09". That folder must exist exactly in the rows
        // that expect no cause.
        const bool sent = QDir(spoolDir).exists(u"2"_qs + folder.mid(1));
        EXPECT_EQ(sent, row.cause.isEmpty()) << log.join(u'\n').toStdString();
        if (!row.cause.isEmpty()) {
            EXPECT_EQ(log.mid(log.size() - 2),
                      (QStringList{u": Нет связи c почтовым сервером (SMTP)"_qs, causeLine(row.cause)}));
        }
        for (const QString& line : log) {
            EXPECT_FALSE(line.contains(u"token-"_qs) || line.contains(u"HHHH"_qs)) << line.toStdString();
            EXPECT_FALSE(line.contains(u"never-sent"_qs));
        }
    }
}

// A server that echoes the AUTH line back in its refusal: the token and the response never reach the
// log, in any form.
TEST(SmtpTokenSignIn, AServersEchoOfTheTokenNeverReachesTheLog) {
    const std::string token = "ya29.secret-access-token";
    // This server refuses at once with 535 and sends no challenge, so the cause comes from a
    // single line. That line carries the secret twice: encoded within the repeated AUTH command,
    // and plain in the brackets.
    FakeServer fake({"220 fake ESMTP\r\n"}, [&](const std::string& c) -> Reply {
        if (c.rfind("EHLO ", 0) == 0)
            return {"250-fake\r\n250-AUTH XOAUTH2\r\n250 HELP\r\n"};
        if (c.rfind("AUTH ", 0) == 0)
            return {"535 5.7.8 bad: " + c + " (" + token + ")\r\n"};
        if (c == "QUIT")
            return {"221 bye\r\n", Reply::Then::Drop};
        return {"500 unknown\r\n"};
    });
    const TlsFront front(fake.port());
    QTemporaryDir dir;
    const QString spoolDir = dir.path() + u"/"_qs;
    ASSERT_TRUE(QDir().mkpath(spoolDir + u"1__2011_03_27__14_05_09"_qs));
    for (const char* file : {"request.txt", "report.txt"}) {
        QFile f(spoolDir + u"1__2011_03_27__14_05_09/"_qs + QLatin1String(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto tokens = std::make_shared<StubTokens>();
    tokens->first = token;
    // The brackets of the refusal hold the first token even when the AUTH line carries the renewed
    // one. After a renewal both therefore have to be masked, not only the token in use.
    tokens->renewed = token + "-2";
    DispatchEnvironment e;
    throughFront(e.smtp, front);
    e.smtp.user = u"brisk"_qs;
    e.smtp.timeoutSeconds = 2;
    e.smtp.signIn = SignIn::OAuth2;
    e.smtp.tokens = tokens;
    e.userLogin = u"brisk"_qs;
    e.userServer = u"plant.example"_qs;
    e.peerAddress = u"operator@example.com"_qs;
    e.spoolDir = spoolDir;
    QStringList log;
    e.log = [&log](const QString& t) { log << t; };
    ReportDispatch(e).Timer_SMTPTimer();
    // The two secrets are replaced by *** and the rest of the server's answer stays readable, so
    // the log still says why the sign-in was refused.
    ASSERT_TRUE(isCauseLine(
        log.last(), u"сервер отклонил вход пользователя brisk: 535 5.7.8 bad: AUTH XOAUTH2 *** (***)"_qs));
    // The other lines are searched too, for the token as it is and for the encoded response. The
    // part "secret-access" is common to both tokens and would also show one that was masked only
    // in part.
    for (const QString& line : log) {
        EXPECT_FALSE(line.contains(u"secret-access"_qs)) << line.toStdString();
        EXPECT_FALSE(line.contains(b64(xoauth2("brisk", token)))) << line.toStdString();
    }
}

// ---- Over an unencrypted connection ----

// A token is never sent in clear: with Security=none the sign-in by token ends before the connection
// is even made, and before the token source is asked; a password still goes, as it always did.
TEST(TokenSignIn, NeverOverAnUnencryptedConnection) {
    const QString refused =
        u"вход по токену (Auth=oauth2) без шифрования не выполняется: токен передавался бы открытым "
        u"текстом; укажите Security=tls или Security=starttls"_qs;
    enum class Direction { Pop3, Smtp };
    const struct {
        const char* name;
        Direction direction;
        SignIn signIn;
        // Connections the fake server must have seen: 0 proves that the refusal comes before the
        // socket is opened, not merely before AUTH.
        int connections;
        QStringList log;  // the whole log; of a report sent, its first lines
    } rows[] = {
        {"POP3, token",
         Direction::Pop3,
         SignIn::OAuth2,
         0,
         {u": Подключение к почтовому серверу..."_qs, kNoConnection, causeLine(refused)}},
        {"SMTP, token",
         Direction::Smtp,
         SignIn::OAuth2,
         0,
         {u": Подключение к почтовому серверу (SMTP)..."_qs, u": Нет связи c почтовым сервером (SMTP)"_qs,
          causeLine(refused)}},
        {"POP3, password",
         Direction::Pop3,
         SignIn::Password,
         1,
         {u": Подключение к почтовому серверу..."_qs, u": Связь c почтовым сервером установлена"_qs,
          u": Количество сообщений 0"_qs, u": Почта с сервера загружена"_qs}},
        {"SMTP, password (no AUTH offered)",
         Direction::Smtp,
         SignIn::Password,
         1,
         {u": Подключение к почтовому серверу (SMTP)..."_qs, u": Отправка отчета..."_qs}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        FakeMailbox box;
        SmtpTokens smtp{"", {}};
        FakeServer fake(row.direction == Direction::Pop3 ? pop3Greeting() : Reply{"220 fake ESMTP\r\n"},
                        row.direction == Direction::Pop3 ? box.script() : smtp.script());
        auto tokens = std::make_shared<StubTokens>();
        MailServerSettings server;
        server.host = u"127.0.0.1"_qs;
        server.port = fake.port();
        server.user = u"brisk"_qs;
        // The mailbox's own password, so that the POP3 row with a password really signs in and
        // reaches the end of its fetch.
        server.password = FakeMailbox::kPassword;
        server.timeoutSeconds = 2;
        server.security = Security::None;
        server.signIn = row.signIn;
        // The token source is given in the password rows as well; only then does the empty call
        // list at the end say something about them.
        server.tokens = tokens;
        QStringList log;
        const auto keep = [&log](const QString& t) { log << t; };

        if (row.direction == Direction::Pop3) {
            IntakeEnvironment e;
            e.pop3 = server;
            e.spoolDir = dir.path();
            e.log = keep;
            MailIntake(e).InitialFetch();
            EXPECT_EQ(log, row.log);
        } else {
            const QString folder = u"1__2011_03_27__14_05_09"_qs;
            ASSERT_TRUE(QDir(dir.path()).mkdir(folder));
            for (const QString& file : {u"request.txt"_qs, u"report.txt"_qs}) {
                QFile f(dir.path() + u"/"_qs + folder + u"/"_qs + file);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("x\r\n");
            }
            DispatchEnvironment e;
            e.smtp = server;
            e.userLogin = u"brisk"_qs;
            e.userServer = u"plant.example"_qs;
            e.peerAddress = u"operator@example.com"_qs;
            // The dispatch needs the slash at the end of its folder, while the intake above is
            // given the path without one.
            e.spoolDir = dir.path() + u"/"_qs;
            e.log = keep;
            ReportDispatch(e).Timer_SMTPTimer();
            // A refused sign-in ends the tick; a report sent goes on with the line that says so.
            EXPECT_EQ(row.connections == 0 ? log : log.mid(0, row.log.size()), row.log);
            // The folder keeps its "1" name only while the report is unsent, so it must be there
            // after a refusal and gone under that name after a successful sending.
            EXPECT_EQ(QDir(dir.path()).exists(folder), row.connections == 0)
                << "a refused sign-in leaves the report waiting";
        }
        EXPECT_EQ(fake.connections(), row.connections) << "no connection at all for a token";
        EXPECT_EQ(tokens->calls, QStringList()) << "the token source is never asked";
    }
}

}  // namespace
