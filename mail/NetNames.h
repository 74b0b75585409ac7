#pragma once
// The connection layer's names as the mail sessions use them: the server settings, a failure and
// its wording, the event log and the source of access tokens live in net/, shared with the sign-in.
#include "net/AccessTokenSource.h"
#include "net/EventLogSink.h"
#include "net/MailError.h"
#include "net/MailSettings.h"

namespace bl::mail {

using net::AccessToken;
using net::AccessTokenSource;
using net::appendToLog;
using net::EventLogFn;
using net::MailContext;
using net::MailError;
using net::MailFailure;
using net::MailServerSettings;
using net::parseSecurity;
using net::parseSignIn;
using net::Security;
using net::SignIn;

}  // namespace bl::mail
