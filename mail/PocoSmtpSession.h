#pragma once
// The SMTP session over POCO's SMTPClientSession, used for its command and reply handling only:
// greeting, EHLO/HELO, STARTTLS, AUTH LOGIN, the envelope and the data are driven here, because
// its own login decides LOGIN is offered by finding "LOGIN" anywhere in the reply and fails
// silently with servers whose 334 prompt is not "Username:", and its data path sends bare LF
// unchanged and does not dot-stuff a "." after one.
#include <Poco/Net/StreamSocket.h>

#include <memory>
#include <string>

#include "mail/SmtpSession.h"

namespace Poco::Net {
class SMTPClientSession;
}

namespace mail {

class PocoSmtpSession final : public SmtpSession {
  public:
    // Connects, reads the greeting and greets; with StartTls sends STARTTLS, makes the handshake
    // and greets again. Throws MailError; nothing stays open then.
    static std::unique_ptr<SmtpSession> open(const MailServerSettings& settings);

    ~PocoSmtpSession() override;
    PocoSmtpSession(const PocoSmtpSession&) = delete;
    PocoSmtpSession& operator=(const PocoSmtpSession&) = delete;

    void send(const QByteArray& from, const QByteArray& to, const QByteArray& message) override;
    void close() noexcept override;

  private:
    explicit PocoSmtpSession(const MailServerSettings& settings);

    void attach(const Poco::Net::StreamSocket& socket);
    void greet();
    // Sends a command and returns the reply's status; throws MailError when it is not `expected`
    // (a class digit 2 or 3, or a full code). `what` names the step in the error, never the data.
    int command(const std::string& line, int expected, const char* what);
    template <typename F>
    auto guarded(F&& f) -> decltype(f());

    std::string user_;
    std::string password_;
    Poco::Net::StreamSocket socket_;
    std::unique_ptr<Poco::Net::SMTPClientSession> dialog_;
    bool loginOffered_ = false;
    bool broken_ = false;
    bool closed_ = false;
};

// True when an EHLO reply (lines joined by '\n', each with its status code) offers AUTH LOGIN:
// an "AUTH" line (or the old "AUTH=" form) naming the mechanism LOGIN as a word of its own.
bool offersAuthLogin(const std::string& ehloReply);

// `message` as it goes after DATA: CR LF line ends, a dot doubled at the start of every line that
// begins with one, and the closing ".".
QByteArray smtpData(const QByteArray& message);

}  // namespace mail
