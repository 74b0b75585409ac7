/*
 * Translates the start-up settings into the structures the mail modules take. One token source
 * from accessTokens() is meant for both intakeEnvironment() and dispatchEnvironment(), which build
 * their server part through pop3Server() and smtpServer(). Those two pass the source on only for a
 * direction that signs in with OAuth 2.0.
 */
#include "shell/Wiring.h"

namespace bl::shell {

std::shared_ptr<signin::OAuthTokens> accessTokens(const Settings& s, const bl::Clock* clock,
                                                  net::EventLogFn log) {
    // One direction on OAuth 2.0 is enough to need the source.
    if (s.Pop3SignIn != net::SignIn::OAuth2 && s.SmtpSignIn != net::SignIn::OAuth2)
        return nullptr;
    return std::make_shared<signin::OAuthTokens>(s.OAuth, clock, std::move(log));
}

net::MailServerSettings pop3Server(const Settings& s, std::shared_ptr<net::AccessTokenSource> tokens) {
    // Values are matched by position, so their order must follow the members of
    // net::MailServerSettings.
    return {s.Pop3Host,
            s.Pop3Port,
            s.UserLogin,
            s.UserPassword,
            s.Pop3Security,
            s.Pop3CAFile,
            s.Pop3TimeoutSeconds,
            s.Pop3SignIn,
            s.Pop3SignIn == net::SignIn::OAuth2 ? std::move(tokens) : nullptr};
}

// With POP3 on OAuth 2.0 and SMTP on another sign-in, a non-null source arrives here and is
// dropped.
net::MailServerSettings smtpServer(const Settings& s, std::shared_ptr<net::AccessTokenSource> tokens) {
    return {s.SmtpHost,
            s.SmtpPort,
            s.UserLogin,
            s.UserPassword,
            s.SmtpSecurity,
            s.SmtpCAFile,
            s.SmtpTimeoutSeconds,
            s.SmtpSignIn,
            s.SmtpSignIn == net::SignIn::OAuth2 ? std::move(tokens) : nullptr};
}

mail::IntakeEnvironment intakeEnvironment(const Settings& s, const bl::Clock* clock,
                                          std::shared_ptr<net::AccessTokenSource> tokens) {
    mail::IntakeEnvironment intake;
    intake.pop3 = pop3Server(s, std::move(tokens));
    intake.peerAddress = s.PeerAddress;
    intake.requestSubject = s.RequestSubject;
    intake.spoolDir = s.SpoolDir();
    // A raw pointer passes no ownership: the clock must outlive its use by the intake.
    intake.clock = clock;
    intake.trustedAuthServId = s.TrustedAuthServId;
    return intake;
}

mail::DispatchEnvironment dispatchEnvironment(const Settings& s, const bl::Clock* clock,
                                              std::shared_ptr<net::AccessTokenSource> tokens) {
    mail::DispatchEnvironment dispatch;
    dispatch.smtp = smtpServer(s, std::move(tokens));
    dispatch.userLogin = s.UserLogin;
    dispatch.userServer = s.UserServer;
    dispatch.peerAddress = s.PeerAddress;
    // The same spool as the intake's, provided both are built from the same settings.
    dispatch.spoolDir = s.SpoolDir();
    dispatch.clock = clock;
    return dispatch;
}

}  // namespace bl::shell
