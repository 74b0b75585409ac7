#pragma once
// The SMTP session over POCO's SMTPClientSession, used for its command and reply handling only:
// greeting, EHLO/HELO, STARTTLS, AUTH (LOGIN with the password, XOAUTH2 or OAUTHBEARER with an
// OAuth 2.0 access token), the envelope and the data are driven here, because
// its own login decides LOGIN is offered by finding "LOGIN" anywhere in the reply and fails
// silently with servers whose 334 prompt is not "Username:", and its data path sends bare LF
// unchanged and does not dot-stuff a "." after one.
#include <Poco/Net/StreamSocket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/NetNames.h"
#include "mail/SmtpSession.h"
#include "signin/SaslBearer.h"

namespace Poco::Net {
class SMTPClientSession;
}

namespace bl::mail {

class PocoSmtpSession final : public SmtpSession {
  public:
    // Connects, reads the greeting and greets; with StartTls sends STARTTLS, makes the handshake
    // and greets again. Throws MailError; nothing stays open then.
    static std::unique_ptr<SmtpSession> open(const MailServerSettings& settings);

    ~PocoSmtpSession() override;
    PocoSmtpSession(const PocoSmtpSession&) = delete;
    PocoSmtpSession& operator=(const PocoSmtpSession&) = delete;
    PocoSmtpSession(PocoSmtpSession&&) = delete;
    PocoSmtpSession& operator=(PocoSmtpSession&&) = delete;

    void send(const QByteArray& from, const QByteArray& to, const QByteArray& message) override;
    void close() noexcept override;

  private:
    explicit PocoSmtpSession(const MailServerSettings& settings);

    void attach(const Poco::Net::StreamSocket& socket);
    void greet();
    // Sends a command and returns the reply's status; throws MailError when it is not `expected`
    // (a class digit 2 or 3, or a full code). `name` names the command in the error, never its
    // arguments; `login`: a refusal is a refused login (the steps of AUTH).
    int command(const std::string& line, int expected, const char* name, bool login = false);
    // AUTH with an access token when the server's EHLO reply offers any mechanism (nothing when it
    // offers none, as with a password), and once more with a renewed token when the server refused
    // one that was not new. Throws MailError.
    void signInWithToken();
    // One AUTH exchange; true when the server let us in, otherwise `refusal` holds its answer.
    bool authenticate(signin::BearerMechanism mechanism, const std::string& token, std::string& refusal);
    // The MailError for a reply without a status code: the connection ended, or the server does not
    // speak SMTP.
    MailError unreadable(const std::string& reply);
    template <typename F>
    auto guarded(F&& f, std::int64_t bodyBytes = 0);

    std::string user_;
    std::string password_;
    SignIn signIn_;
    std::shared_ptr<AccessTokenSource> tokens_;
    MailContext context_;
    Poco::Net::StreamSocket socket_;
    std::unique_ptr<Poco::Net::SMTPClientSession> dialog_;
    bool loginOffered_ = false;
    std::vector<std::string> mechanisms_;  // the AUTH mechanisms the EHLO reply offered
    bool broken_ = false;
    bool closed_ = false;
};

// True when an EHLO reply (lines joined by '\n', each with its status code) offers AUTH LOGIN:
// an "AUTH" line (or the old "AUTH=" form) naming the mechanism LOGIN as a word of its own.
bool offersAuthLogin(const std::string& ehloReply);

// `message` as it goes after DATA: CR LF line ends, a dot doubled at the start of every line that
// begins with one, and the closing ".".
QByteArray smtpData(const QByteArray& message);

}  // namespace bl::mail
