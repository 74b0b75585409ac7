#pragma once
// What the mail modules need, made from the configuration read at start-up, so that the window
// only hands it over. The log and the event processing are the window's and are added by it.
#include <memory>

#include "base/Clock.h"
#include "mail/MailIntake.h"
#include "mail/ReportDispatch.h"
#include "net/EventLogSink.h"
#include "net/MailSettings.h"
#include "shell/Settings.h"
#include "signin/OAuthTokens.h"

namespace bl::shell {

// The access tokens both directions share when either signs in with OAuth 2.0, so that a token
// renewed (or a refresh token rotated) by one is the other's too; null when neither does. `log`
// takes the lines about a rotated refresh token that could not be saved.
std::shared_ptr<signin::OAuthTokens> accessTokens(const Settings& s, const bl::Clock* clock,
                                                  net::EventLogFn log);

// The POP3 and SMTP servers as configured: host, port, the one login and password of both,
// security, trusted certificates, time-out, and how each signs in (with `tokens` for OAuth 2.0).
net::MailServerSettings pop3Server(const Settings& s,
                                   std::shared_ptr<net::AccessTokenSource> tokens = nullptr);
net::MailServerSettings smtpServer(const Settings& s,
                                   std::shared_ptr<net::AccessTokenSource> tokens = nullptr);

// The intake: the POP3 server, the correspondent, the subject of request mails, the spool and the
// authserv-id whose Authentication-Results a request mail must pass (none when empty).
mail::IntakeEnvironment intakeEnvironment(const Settings& s, const bl::Clock* clock,
                                          std::shared_ptr<net::AccessTokenSource> tokens = nullptr);
// The dispatch: the SMTP server, the reply's sender (login@server), the correspondent and the spool.
mail::DispatchEnvironment dispatchEnvironment(const Settings& s, const bl::Clock* clock,
                                              std::shared_ptr<net::AccessTokenSource> tokens = nullptr);

}  // namespace bl::shell
