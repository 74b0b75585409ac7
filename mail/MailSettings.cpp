/*
 * Maps the words none, tls and starttls, in any letter case, to a Security value, anything else to
 * nullopt.
 */
#include "mail/MailSettings.h"

namespace bl::mail {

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

}  // namespace bl::mail
