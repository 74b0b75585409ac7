#pragma once
// A connection to an SMTP server that has been greeted (EHLO, or HELO when EHLO was refused).
#include <QByteArray>
#include <functional>
#include <memory>

#include "mail/NetNames.h"

namespace bl::mail {

class SmtpSession {
  public:
    virtual ~SmtpSession() = default;

    // Sends one mail: first the sign-in (with a password: AUTH LOGIN when the server's EHLO reply
    // offered LOGIN; with an access token: AUTH XOAUTH2, or OAUTHBEARER when only that is offered;
    // no authentication when the server offers none), then MAIL FROM, one RCPT TO and DATA with `message`,
    // whose line ends are made CR LF and whose lines beginning with a dot are dot-stuffed on the way. Throws
    // MailError when the server refuses any step or the connection fails.
    virtual void send(const QByteArray& from, const QByteArray& to, const QByteArray& message) = 0;
    // QUIT when the connection is still sound, then the connection is dropped. Never throws; safe
    // to call twice.
    virtual void close() noexcept = 0;
};

// Connects, reads the greeting and greets (EHLO, HELO when EHLO is refused; STARTTLS and EHLO again
// when asked for); throws MailError.
using SmtpOpener = std::function<std::unique_ptr<SmtpSession>(const MailServerSettings&)>;

}  // namespace bl::mail
