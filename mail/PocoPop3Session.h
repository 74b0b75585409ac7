#pragma once
// The POP3 session over a POCO socket. It speaks the few commands the intake needs itself (USER,
// PASS, STAT, TOP, RETR, QUIT, STLS for STARTTLS, and CAPA and AUTH for a sign-in with an OAuth 2.0
// access token) rather than through POP3ClientSession, which
// gives TOP only as an already-parsed header (its encoded-word decoding is faulty), has no STLS,
// and waits one more full time-out in its destructor after an error.
#include <Poco/Net/DialogSocket.h>

#include <string>

#include "mail/NetNames.h"
#include "mail/Pop3Session.h"
#include "signin/SaslBearer.h"

namespace bl::mail {

class PocoPop3Session final : public Pop3Session {
  public:
    // Connects, reads the greeting, upgrades with STLS when settings ask for StartTls, and logs in
    // with USER and PASS, or with an access token (SignIn::OAuth2). Throws MailError; nothing stays
    // open then.
    static std::unique_ptr<Pop3Session> open(const MailServerSettings& settings);

    ~PocoPop3Session() override;
    PocoPop3Session(const PocoPop3Session&) = delete;
    PocoPop3Session& operator=(const PocoPop3Session&) = delete;
    PocoPop3Session(PocoPop3Session&&) = delete;
    PocoPop3Session& operator=(PocoPop3Session&&) = delete;

    int messageCount() override;
    QByteArray header(int number) override;
    QByteArray message(int number) override;
    void close() noexcept override;

  private:
    PocoPop3Session(const Poco::Net::StreamSocket& socket, const MailServerSettings& settings);

    // How a negative reply is worded in the MailError.
    enum class Step {
        Greeting,  // the server does not serve us at all
        Login,     // USER or PASS: the login was refused
        Command    // any other command, named by its first word
    };
    // Sends `line` and returns the positive status line; throws MailError on -ERR. One exchange.
    std::string command(const std::string& line, Step step);
    // CAPA, AUTH with an access token, and AUTH once more with a renewed one when the server refused
    // a token that was not new. Throws MailError.
    void signInWithToken(const MailServerSettings& settings);
    // The token mechanism the server's CAPA offers; XOAUTH2 when it names no SASL mechanisms.
    signin::BearerMechanism tokenMechanism();
    // One AUTH exchange; true when the server let us in, otherwise `refusal` holds its answer.
    bool authenticate(signin::BearerMechanism mechanism, const std::string& user, const std::string& token,
                      std::string& refusal);
    // The status line of the greeting, as one exchange.
    std::string greeting();
    // Reads the status line that answers `line`; throws MailError on -ERR.
    std::string statusLine(Step step, const std::string& line);
    std::string readLine();
    // The lines up to "." of a listing or a message, as one exchange with a body's deadline.
    QByteArray readMultiline();
    template <typename F>
    auto guarded(F&& f);

    MailContext context_;
    Poco::Net::DialogSocket socket_;
    bool broken_ = false;
    bool closed_ = false;
};

}  // namespace bl::mail
