#pragma once
// What the mail modules need, made from the configuration read at start-up, so that the window
// only hands it over. The log and the event processing are the window's and are added by it.
#include "base/Clock.h"
#include "mail/MailIntake.h"
#include "mail/MailSettings.h"
#include "mail/ReportDispatch.h"
#include "shell/Settings.h"

namespace bl::shell {

// The POP3 and SMTP servers as configured: host, port, the one login and password of both,
// security, trusted certificates and time-out.
mail::MailServerSettings pop3Server(const Settings& s);
mail::MailServerSettings smtpServer(const Settings& s);

// The intake: the POP3 server, the correspondent, the subject of request mails, the spool and the
// authserv-id whose Authentication-Results a request mail must pass (none when empty).
mail::IntakeEnvironment intakeEnvironment(const Settings& s, const bl::Clock* clock);
// The dispatch: the SMTP server, the reply's sender (login@server), the correspondent and the spool.
mail::DispatchEnvironment dispatchEnvironment(const Settings& s, const bl::Clock* clock);

}  // namespace bl::shell
