#include "mail/PocoPop3Session.h"

#include <Poco/Exception.h>

#include <QList>

#include "mail/NetNames.h"
#include "mail/SessionGuard.h"
#include "net/SecureChannel.h"

namespace bl::mail {

namespace {

// Longer reply lines than any mail server sends; a guard against a server that never ends a line.
constexpr std::size_t kMaxLineLength = 1 << 20;
// Larger than any request mail; a guard against a runaway message.
constexpr qsizetype kMaxMessageSize = qsizetype(256) << 20;
// The longest POP3 command line, CR LF included (RFC 2449); an AUTH whose initial response would
// make it longer sends the response on a line of its own after the server's "+" (RFC 5034).
constexpr std::size_t kMaxCommandLine = 255;

bool isPositive(const std::string& status) {
    return status.rfind("+OK", 0) == 0;
}

}  // namespace

template <typename F>
auto PocoPop3Session::guarded(F&& f) {
    return guardedStep(context_, closed_, broken_, socket_, std::forward<F>(f));
}

PocoPop3Session::PocoPop3Session(const Poco::Net::StreamSocket& socket, const MailServerSettings& settings)
    : context_(settings), socket_(socket) {}

PocoPop3Session::~PocoPop3Session() {
    close();
}

std::unique_ptr<Pop3Session> PocoPop3Session::open(const MailServerSettings& settings) {
    refuseTokenInClear(settings);
    std::unique_ptr<PocoPop3Session> session(new PocoPop3Session(net::connectMailSocket(settings), settings));
    session->greeting();
    if (settings.security == Security::StartTls) {
        session->command("STLS", Step::Command);
        // A failed handshake leaves nothing to say QUIT on.
        session->broken_ = true;
        session->socket_ = Poco::Net::DialogSocket(net::startTls(session->socket_, settings));
        session->broken_ = false;
    }
    if (settings.signIn == SignIn::OAuth2) {
        session->signInWithToken(settings);
    } else {
        session->command("USER " + settings.user.toStdString(), Step::Login);
        session->command("PASS " + settings.password.toStdString(), Step::Login);
    }
    return session;
}

void PocoPop3Session::signInWithToken(const MailServerSettings& settings) {
    if (!settings.tokens)
        throw MailError(MailFailure::NoToken, "вход по токену не настроен");
    const signin::BearerMechanism mechanism = tokenMechanism();
    const std::string user = settings.user.toStdString();
    AccessToken token = settings.tokens->accessToken();
    std::string refusal;
    if (authenticate(mechanism, user, token.value, refusal))
        return;
    // A token the server refuses may have expired early or been revoked: a new one, once.
    if (!token.justIssued) {
        token = settings.tokens->renewedAccessToken(token.value);
        if (authenticate(mechanism, user, token.value, refusal))
            return;
    }
    throw context_.loginRefused(refusal);
}

signin::BearerMechanism PocoPop3Session::tokenMechanism() {
    std::vector<std::string> capabilities;
    const bool listed = guarded([&] {
        socket_.sendMessage("CAPA");
        return isPositive(readLine());
    });
    if (listed) {
        const QByteArray listing = readMultiline();
        for (const QByteArray& line : listing.split('\n'))
            capabilities.push_back(line.trimmed().toStdString());
    }
    const std::vector<std::string> offered = signin::offeredSaslMechanisms(capabilities);
    // A server without CAPA, or one that keeps its mechanisms to itself, is asked for XOAUTH2.
    if (offered.empty())
        return signin::BearerMechanism::XOAuth2;
    if (const auto mechanism = signin::chooseBearer(offered))
        return *mechanism;
    throw MailError(MailFailure::LoginRefused,
                    "сервер не предлагает вход по токену (XOAUTH2, OAUTHBEARER), только: " +
                        context_.shown(signin::joinedNames(offered)));
}

bool PocoPop3Session::authenticate(signin::BearerMechanism mechanism, const std::string& user,
                                   const std::string& token, std::string& refusal) {
    context_.addSecret(token);
    const std::string response =
        QByteArray::fromStdString(signin::bearerResponse(mechanism, user, token)).toBase64().toStdString();
    context_.addSecret(response);
    const std::string auth = std::string("AUTH ") + signin::mechanismName(mechanism);
    const bool initial = auth.size() + 1 + response.size() + 2 <= kMaxCommandLine;
    return guarded([&] {
        socket_.sendMessage(initial ? auth + " " + response : auth);
        std::string reply = readLine();
        if (!initial && reply.rfind('+', 0) == 0) {
            socket_.sendMessage(response);
            reply = readLine();
        }
        if (isPositive(reply))
            return true;
        std::string detail;
        if (reply.rfind('+', 0) == 0) {
            // The server's error challenge: the reason as JSON, answered with the mechanism's dummy
            // response, after which the server gives its refusal.
            detail = signin::bearerChallengeText(reply.substr(1));
            socket_.sendMessage(QByteArray::fromStdString(signin::bearerErrorAcknowledgement(mechanism))
                                    .toBase64()
                                    .toStdString());
            reply = readLine();
            if (isPositive(reply))
                return true;
        }
        refusal = detail.empty() ? reply : reply + " (" + detail + ")";
        return false;
    });
}

std::string PocoPop3Session::readLine() {
    std::string line;
    for (;;) {
        const int c = socket_.get();
        if (c < 0) {
            broken_ = true;
            throw context_.closed();
        }
        if (c == '\n')
            break;
        line.push_back(char(c));
        if (line.size() > kMaxLineLength) {
            broken_ = true;
            throw MailError(MailFailure::Other,
                            "сервер прислал строку длиннее " + std::to_string(kMaxLineLength) + " байт");
        }
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::string PocoPop3Session::statusLine(Step step, const std::string& line) {
    std::string status = readLine();
    if (isPositive(status))
        return status;
    switch (step) {
        case Step::Greeting:
            throw MailError(MailFailure::Refused, "сервер отказал в обслуживании: " + context_.shown(status));
        case Step::Login:
            throw context_.loginRefused(status);
        case Step::Command:
            break;
    }
    // The command's name only: its arguments are of no help, and PASS must never show.
    throw context_.refused(line.substr(0, line.find(' ')), status);
}

std::string PocoPop3Session::greeting() {
    return guarded([&] { return statusLine(Step::Greeting, {}); });
}

std::string PocoPop3Session::command(const std::string& line, Step step) {
    return guarded([&] {
        socket_.sendMessage(line);
        return statusLine(step, line);
    });
}

QByteArray PocoPop3Session::readMultiline() {
    return guarded([&](net::ExchangeDeadline& deadline) {
        QByteArray out;
        for (;;) {
            std::string line = readLine();
            if (line == ".")
                return out;
            const std::size_t from = line.rfind('.', 0) == 0 ? 1 : 0;
            out.append(line.data() + from, qsizetype(line.size() - from));
            out.append("\r\n");
            // A body that keeps coming at the lowest rate or faster is never cut off.
            deadline.allowBody(context_.timeoutSeconds(), out.size());
            if (out.size() > kMaxMessageSize) {
                broken_ = true;
                throw MailError(MailFailure::Other,
                                "письмо на сервере больше " + std::to_string(kMaxMessageSize >> 20) + " МБ");
            }
        }
    });
}

int PocoPop3Session::messageCount() {
    const std::string status = command("STAT", Step::Command);
    // "+OK <count> <size>": the count is the text up to the first blank after "+OK ".
    const std::size_t from = status.find_first_not_of(' ', 3);
    const std::size_t to = status.find(' ', from == std::string::npos ? status.size() : from);
    bool ok = false;
    const int count =
        from == std::string::npos ? -1 : QByteArray::fromStdString(status.substr(from, to - from)).toInt(&ok);
    if (!ok || count < 0)
        throw MailError(MailFailure::Other,
                        "непонятный ответ сервера на команду STAT: " + context_.shown(status));
    return count;
}

QByteArray PocoPop3Session::header(int number) {
    command("TOP " + std::to_string(number) + " 0", Step::Command);
    return readMultiline();
}

QByteArray PocoPop3Session::message(int number) {
    command("RETR " + std::to_string(number), Step::Command);
    return readMultiline();
}

void PocoPop3Session::close() noexcept {
    closeSession(closed_, broken_, socket_, [this] {
        const net::ExchangeDeadline deadline(socket_, net::Deadline::in(context_.timeoutSeconds()));
        socket_.sendMessage("QUIT");
        readLine();
    });
}

}  // namespace bl::mail
