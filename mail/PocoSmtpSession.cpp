/*
 * Sends mail over SMTP on a POCO socket, with optional STARTTLS and a sign-in by password or
 * access token. open connects, reads the greeting, says EHLO and upgrades if asked; the sign-in
 * waits until send, which follows it with the envelope and the body, and close says QUIT. greet
 * leaves the offered mechanisms in members that the sign-in reads later. The exchanges before QUIT
 * run through guarded, and broken_ marks a connection on which no further command makes sense.
 */
#include "mail/PocoSmtpSession.h"

#include <Poco/Exception.h>
#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/SMTPClientSession.h>
#include <Poco/Timespan.h>

#include <QSysInfo>
#include <algorithm>

#include "mail/LineEnds.h"
#include "mail/NetNames.h"
#include "mail/SessionGuard.h"
#include "net/SecureChannel.h"

namespace bl::mail {

namespace {

// The session never calls open() or close() of SMTPClientSession, so it never sends QUIT on its own
// (not from its destructor either): the greeting is read through the socket, QUIT is sent here.
class SmtpDialog final : public Poco::Net::SMTPClientSession {
  public:
    explicit SmtpDialog(const Poco::Net::StreamSocket& socket) : SMTPClientSession(socket) {}
    using SMTPClientSession::socket;
};

// The cast holds because attach fills dialog_ with an SmtpDialog; storing another kind of session
// there would break it.
SmtpDialog& dialogOf(const std::unique_ptr<Poco::Net::SMTPClientSession>& d) {
    return static_cast<SmtpDialog&>(*d);
}

// The longest AUTH line with its initial response, CR LF included (RFC 4954); a longer one sends
// the response on a line of its own after the server's 334.
constexpr std::size_t kMaxAuthLine = 12288;

// One digit stands for a whole reply class, three digits for one exact code: 250 matches 2 because
// 250 / 100 = 2, while 354 is matched by 354 alone.
bool matches(int status, int expected) {
    return expected < 10 ? status / 100 == expected : status == expected;
}

// EHLO and HELO need an argument, so a machine without a host name still sends one.
std::string heloName() {
    const std::string name = QSysInfo::machineHostName().toStdString();
    return name.empty() ? std::string("localhost") : name;
}

}  // namespace

bool offersAuthLogin(const std::string& ehloReply) {
    const std::vector<std::string> offered = signin::offeredAuthMechanisms(ehloReply);
    return std::find(offered.begin(), offered.end(), "LOGIN") != offered.end();
}

QByteArray smtpData(const QByteArray& message) {
    const QByteArray lines = crlfLines(message);
    QByteArray out;
    out.reserve(lines.size() + lines.size() / 64 + 8);
    bool lineStart = true;
    for (char c : lines) {
        // A leading dot is doubled, since the server takes a line holding a single dot as the end
        // of the mail: ".a" goes out as "..a", and "a.b" is unchanged.
        if (lineStart && c == '.')
            out.append('.');
        out.append(c);
        lineStart = c == '\n';
    }
    out.append(".\r\n");
    return out;
}

template <typename F>
auto PocoSmtpSession::guarded(F&& f, std::int64_t bodyBytes) {
    return guardedStep(context_, closed_, broken_, socket_, std::forward<F>(f), bodyBytes);
}

// The credentials are copied because they are first used in send, after open has returned.
PocoSmtpSession::PocoSmtpSession(const MailServerSettings& settings)
    : user_(settings.user.toStdString()),
      password_(settings.password.toStdString()),
      signIn_(settings.signIn),
      tokens_(settings.tokens),
      context_(settings) {}

// This also runs when open throws halfway, so a session that got past its greeting still goes
// through close.
PocoSmtpSession::~PocoSmtpSession() {
    close();
}

// POCO socket copies share one connection, so socket_ and the dialog speak on the same one. Both
// must be replaced together after the TLS upgrade, or commands would still go out through the old
// socket.
void PocoSmtpSession::attach(const Poco::Net::StreamSocket& socket) {
    socket_ = socket;
    dialog_ = std::make_unique<SmtpDialog>(socket_);
}

std::unique_ptr<SmtpSession> PocoSmtpSession::open(const MailServerSettings& settings) {
    refuseTokenInClear(settings);
    std::unique_ptr<PocoSmtpSession> session(new PocoSmtpSession(settings));
    session->attach(net::connectMailSocket(settings));
    session->guarded([&] {
        std::string reply;
        const int status = dialogOf(session->dialog_).socket().receiveStatusMessage(reply);
        if (status == 0)
            throw session->unreadable(reply);
        if (!matches(status, 2))
            throw MailError(MailFailure::Refused,
                            "сервер отказал в обслуживании: " + session->context_.shown(reply));
    });
    session->greet();
    if (settings.security == Security::StartTls) {
        session->command("STARTTLS", 220, "STARTTLS");
        // A failed handshake leaves nothing to say QUIT on.
        session->broken_ = true;
        session->attach(net::startTls(session->socket_, settings));
        session->broken_ = false;
        // What the server offered before TLS no longer counts (RFC 3207); the second EHLO replaces
        // the mechanism list with the one valid under encryption.
        session->greet();
    }
    return session;
}

// Returns the error for the caller to throw, and marks the connection broken first, because the
// next reply could no longer be matched to its command.
MailError PocoSmtpSession::unreadable(const std::string& reply) {
    broken_ = true;
    // No status code: nothing came before the connection ended, or the reply is not SMTP.
    if (reply.empty())
        return context_.closed();
    return MailError(MailFailure::Other, "ответ сервера не по протоколу SMTP: " + context_.shown(reply));
}

// The line may carry the encoded password, so an error is worded from the name and the reply, not
// from the line itself.
int PocoSmtpSession::command(const std::string& line, int expected, const char* name, bool login) {
    return guarded([&] {
        std::string reply;
        const int status = dialog_->sendCommand(line, reply);
        if (status == 0)
            throw unreadable(reply);
        if (!matches(status, expected))
            throw login ? context_.loginRefused(reply) : context_.refused(name, reply);
        return status;
    });
}

void PocoSmtpSession::greet() {
    guarded([&] {
        std::string reply;
        int status = dialog_->sendCommand("EHLO " + heloName(), reply);
        if (matches(status, 2)) {
            loginOffered_ = offersAuthLogin(reply);
            mechanisms_ = signin::offeredAuthMechanisms(reply);
            return;
        }
        // Checked before HELO is tried: only a real refusal of EHLO earns the fallback, not a lost
        // connection.
        if (status == 0)
            throw unreadable(reply);
        status = dialog_->sendCommand("HELO " + heloName(), reply);
        if (status == 0)
            throw unreadable(reply);
        if (!matches(status, 2))
            throw context_.refused("HELO", reply);
        // A HELO reply announces no extensions, so anything remembered from an earlier EHLO must
        // go.
        loginOffered_ = false;
        mechanisms_.clear();
    });
}

void PocoSmtpSession::signInWithToken() {
    // A server that asks for no sign-in takes the mail without one, as with a password.
    if (mechanisms_.empty())
        return;
    // The mechanism is settled before a token is requested, so a server that cannot take one costs
    // no token request.
    const std::optional<signin::BearerMechanism> mechanism = signin::chooseBearer(mechanisms_);
    if (!mechanism)
        throw MailError(MailFailure::LoginRefused,
                        "сервер не предлагает вход по токену (XOAUTH2, OAUTHBEARER), только: " +
                            context_.shown(signin::joinedNames(mechanisms_)));
    if (!tokens_)
        throw MailError(MailFailure::NoToken, "вход по токену не настроен");
    AccessToken token = tokens_->accessToken();
    std::string refusal;
    if (authenticate(*mechanism, token.value, refusal))
        return;
    // A token the server refuses may have expired early or been revoked: a new one, once.
    if (!token.justIssued) {
        token = tokens_->renewedAccessToken(token.value);
        if (authenticate(*mechanism, token.value, refusal))
            return;
    }
    throw context_.loginRefused(refusal);
}

bool PocoSmtpSession::authenticate(signin::BearerMechanism mechanism, const std::string& token,
                                   std::string& refusal) {
    // Token and response are registered as secrets before the exchange whose errors context_
    // words.
    context_.addSecret(token);
    const std::string response =
        QByteArray::fromStdString(signin::bearerResponse(mechanism, user_, token)).toBase64().toStdString();
    context_.addSecret(response);
    const std::string auth = std::string("AUTH ") + signin::mechanismName(mechanism);
    // The 1 is the blank and the 2 is CR LF. With the 12 characters of "AUTH XOAUTH2", a response
    // of up to 12288 - 15 = 12273 characters goes on the same line.
    const bool initial = auth.size() + 1 + response.size() + 2 <= kMaxAuthLine;
    return guarded([&] {
        std::string reply;
        int status = dialog_->sendCommand(initial ? auth + " " + response : auth, reply);
        // Here 334 is the server's prompt for the response. Past this point a 334 is an error
        // challenge in both forms.
        if (!initial && status == 334)
            status = dialog_->sendCommand(response, reply);
        if (status == 0)
            throw unreadable(reply);
        if (status == 235)
            return true;
        std::string detail;
        if (status == 334) {
            // The server's error challenge: the reason as JSON, answered with the mechanism's dummy
            // response, after which the server gives its refusal.
            detail = signin::bearerChallengeText(reply.size() > 4 ? reply.substr(4) : std::string());
            status =
                dialog_->sendCommand(QByteArray::fromStdString(signin::bearerErrorAcknowledgement(mechanism))
                                         .toBase64()
                                         .toStdString(),
                                     reply);
            if (status == 0)
                throw unreadable(reply);
            if (status == 235)
                return true;
        }
        refusal = detail.empty() ? reply : reply + " (" + detail + ")";
        return false;
    });
}

// Signing in is part of each call, and SMTP allows no second AUTH after a successful one, so a
// signed-in session is good for one mail. Without a token sign-in or an offered LOGIN, the mail
// goes out with no sign-in.
void PocoSmtpSession::send(const QByteArray& from, const QByteArray& to, const QByteArray& message) {
    if (signIn_ == SignIn::OAuth2) {
        signInWithToken();
    } else if (loginOffered_) {
        // The server prompts with 334 for the user name and again for the password, both sent in
        // base64; 235 means accepted.
        command("AUTH LOGIN", 334, "AUTH", true);
        command(QByteArray::fromStdString(user_).toBase64().toStdString(), 334, "AUTH", true);
        command(QByteArray::fromStdString(password_).toBase64().toStdString(), 235, "AUTH", true);
    }
    command("MAIL FROM:<" + from.toStdString() + ">", 2, "MAIL");
    command("RCPT TO:<" + to.toStdString() + ">", 2, "RCPT");
    command("DATA", 354, "DATA");
    const QByteArray data = smtpData(message);
    guarded(
        [&] {
            Poco::Net::DialogSocket& socket = dialogOf(dialog_).socket();
            qsizetype sent = 0;
            while (sent < data.size()) {
                // sendBytes takes an int and may send less than asked, so the loop advances by its
                // result. If every call sends in full, 150000 bytes go as 65536, 65536 and 18928.
                const int n = socket.sendBytes(data.constData() + sent,
                                               int(std::min<qsizetype>(data.size() - sent, 1 << 16)));
                if (n <= 0) {
                    broken_ = true;
                    throw context_.closed();
                }
                sent += n;
            }
            std::string reply;
            const int status = socket.receiveStatusMessage(reply);
            if (status == 0)
                throw unreadable(reply);
            // The last argument is true for 5xx, which SMTP defines as a permanent failure; a 451
            // leaves it false.
            if (!matches(status, 2))
                throw MailError(MailFailure::Refused, "сервер не принял письмо: " + context_.shown(reply),
                                status >= 500 && status < 600);
        },
        data.size());
}

void PocoSmtpSession::close() noexcept {
    // Without a dialog, as when connecting itself failed, there is nothing to send QUIT through,
    // so that case is passed as broken.
    closeSession(closed_, broken_ || !dialog_, socket_, [this] {
        const net::ExchangeDeadline deadline(socket_, net::Deadline::in(context_.timeoutSeconds()));
        std::string reply;
        dialog_->sendCommand("QUIT", reply);
    });
}

}  // namespace bl::mail
