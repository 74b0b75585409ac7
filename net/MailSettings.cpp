/*
 * Maps words to the security and sign-in enums by comparing the lowered text whole: "TLS" is
 * accepted, while an empty text or "tls" with a blank around it gives nullopt.
 */
#include "net/MailSettings.h"

namespace bl::net {

std::optional<Security> parseSecurity(const QString& text) {
    const QString t = text.toLower();
    if (t == u"none")
        return Security::None;
    if (t == u"tls")
        return Security::Tls;
    if (t == u"starttls")
        return Security::StartTls;
    return std::nullopt;
}

std::optional<SignIn> parseSignIn(const QString& text) {
    const QString t = text.toLower();
    if (t == u"password")
        return SignIn::Password;
    if (t == u"oauth2")
        return SignIn::OAuth2;
    return std::nullopt;
}

}  // namespace bl::net
