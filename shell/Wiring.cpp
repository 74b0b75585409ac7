#include "shell/Wiring.h"

namespace bl::shell {

mail::MailServerSettings pop3Server(const Settings& s) {
    return {s.Pop3Host,     s.Pop3Port,   s.UserLogin,         s.UserPassword,
            s.Pop3Security, s.Pop3CAFile, s.Pop3TimeoutSeconds};
}

mail::MailServerSettings smtpServer(const Settings& s) {
    return {s.SmtpHost,     s.SmtpPort,   s.UserLogin,         s.UserPassword,
            s.SmtpSecurity, s.SmtpCAFile, s.SmtpTimeoutSeconds};
}

mail::IntakeEnvironment intakeEnvironment(const Settings& s, const bl::Clock* clock) {
    mail::IntakeEnvironment intake;
    intake.pop3 = pop3Server(s);
    intake.peerAddress = s.PeerAddress;
    intake.requestSubject = s.RequestSubject;
    intake.spoolDir = s.SpoolDir();
    intake.clock = clock;
    intake.trustedAuthServId = s.TrustedAuthServId;
    return intake;
}

mail::DispatchEnvironment dispatchEnvironment(const Settings& s, const bl::Clock* clock) {
    mail::DispatchEnvironment dispatch;
    dispatch.smtp = smtpServer(s);
    dispatch.userLogin = s.UserLogin;
    dispatch.userServer = s.UserServer;
    dispatch.peerAddress = s.PeerAddress;
    dispatch.spoolDir = s.SpoolDir();
    dispatch.clock = clock;
    return dispatch;
}

}  // namespace bl::shell
