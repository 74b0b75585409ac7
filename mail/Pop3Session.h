#pragma once
// A logged-in POP3 connection, as the intake uses it. The intake only reads: there is no way to
// delete or mark a message here.
#include <QByteArray>
#include <functional>
#include <memory>

#include "mail/NetNames.h"

namespace bl::mail {

class Pop3Session {
  public:
    virtual ~Pop3Session() = default;

    // STAT: the first number of the positive reply. Throws MailError.
    virtual int messageCount() = 0;
    // TOP n 0: the header lines of message n, each ended by CR LF. Throws MailError, also when the
    // server refuses (no such message).
    virtual QByteArray header(int number) = 0;
    // RETR n: the whole message n, each line ended by CR LF. Throws MailError.
    virtual QByteArray message(int number) = 0;
    // QUIT when the connection is still sound, then the connection is dropped. After a broken
    // connection or a time-out it only drops the connection, so it never waits. Never throws; safe
    // to call twice.
    virtual void close() noexcept = 0;
};

// Connects and logs in with USER and PASS, or with an access token (AUTH XOAUTH2 or OAUTHBEARER),
// after STLS when asked for; throws MailError.
using Pop3Opener = std::function<std::unique_ptr<Pop3Session>(const MailServerSettings&)>;

}  // namespace bl::mail
