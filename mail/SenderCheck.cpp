/*
 * Decides whether the Authentication-Results field carrying the trusted id vouches for the domain
 * of a mail's sender, and returns the verdict with a text giving its grounds. One pass over the
 * header fields picks that field and notes where Received lines stand around it; its place,
 * version and completeness are then checked before any result is read. The dmarc, dkim and spf
 * results are weighed in that order, and the first one that settles the matter returns.
 */
#include "mail/SenderCheck.h"

#include <optional>

#include "mail/AuthenticationResults.h"

namespace bl::mail {

namespace {

// A domain as compared: small ASCII letters, no final dot.
QByteArray domainKey(QByteArray domain) {
    // Spaces go first, since one after the final dot would hide it: " Example.COM. " becomes
    // "example.com".
    domain = domain.trimmed().toLower();
    while (domain.endsWith('.')) domain.chop(1);
    return domain;
}

// The domain of an address (after its last "@"), or the text itself when it holds none.
QByteArray domainOf(const QByteArray& addressOrDomain) {
    // Without an "@" lastIndexOf gives -1, so the copy starts at 0 and keeps the whole text.
    return domainKey(addressOrDomain.mid(addressOrDomain.lastIndexOf('@') + 1));
}

// One label up; empty when that would leave a bare top-level domain ("example.com" -> "").
QByteArray parentOf(const QByteArray& domain) {
    const qsizetype dot = domain.indexOf('.');
    const QByteArray parent = dot < 0 ? QByteArray() : domain.mid(dot + 1);
    // "mail.example.com" gives "example.com", which still holds a dot and is kept.
    return parent.contains('.') ? parent : QByteArray();
}

// The results of `method` in `field`.
QList<AuthenticationResult> resultsOf(const AuthenticationResultsField& field, const QByteArray& method) {
    QList<AuthenticationResult> found;
    for (const AuthenticationResult& r : field.results) {
        if (r.method == method)
            found.append(r);
    }
    return found;
}

bool named(const QByteArray& name, const char* wanted) {
    return name.compare(wanted, Qt::CaseInsensitive) == 0;
}

// "dkim=fail header.d=example.com" and the like, for the log.
QString shown(const AuthenticationResult& r, const QByteArray& property) {
    QString text = QString::fromLatin1(r.method + '=' + r.result);
    if (const auto value = r.property(property))
        text += u' ' + QString::fromLatin1(property + '=' + *value);
    return text;
}

}  // namespace

SenderVerdict checkSender(const QList<QPair<QByteArray, QByteArray>>& fields, const QString& senderAddress,
                          const QString& trustedAuthServId) {
    const QByteArray trustedId = domainKey(trustedAuthServId.toUtf8());

    // The topmost field of the trusted id, and the Received lines above and below it.
    std::optional<AuthenticationResultsField> ours;
    // Until `ours` is set each Received line counts as above it, afterwards as below. Servers add
    // their lines on top, so one above means the mail travelled on after the field was written.
    bool receivedAbove = false;
    bool receivedBelow = false;
    int fromFields = 0;
    for (const auto& [name, value] : fields) {
        if (named(name, "From")) {
            ++fromFields;
        } else if (named(name, "Received")) {
            (ours ? receivedBelow : receivedAbove) = true;
        } else if (!ours && named(name, "Authentication-Results")) {
            // A field that does not parse or carries another id leaves `ours` empty and the search
            // goes on; once it is set, later fields are not parsed.
            std::optional<AuthenticationResultsField> parsed = parseAuthenticationResults(value);
            if (parsed && domainKey(parsed->authservId) == trustedId)
                ours = std::move(parsed);
        }
    }
    const QString& id = trustedAuthServId;
    // With several From fields, the address checked here need not be the one a reader is shown.
    if (fromFields > 1)
        return {false, QStringLiteral("в письме больше одного заголовка From")};
    const QByteArray from = senderAddress.contains(u'@') ? domainOf(senderAddress.toUtf8()) : QByteArray();
    if (from.isEmpty())
        return {false, QStringLiteral("в адресе отправителя нет домена")};
    // Must precede the checks below, which read through `ours`.
    if (!ours)
        return {false, QStringLiteral("нет заголовка Authentication-Results от %1").arg(id)};
    if (receivedAbove)
        return {false, QStringLiteral("заголовок Authentication-Results от %1 стоит ниже строки "
                                      "Received и не учитывается")
                           .arg(id)};
    if (!receivedBelow)
        return {false, QStringLiteral("в письме нет строки Received: заголовок Authentication-Results "
                                      "от %1 мог написать сам отправитель")
                           .arg(id)};
    if (ours->version && *ours->version != "1")
        return {false, QStringLiteral("заголовок Authentication-Results от %1 версии %2 не учитывается")
                           .arg(id, QString::fromLatin1(*ours->version))};
    if (!ours->complete)
        return {false, QStringLiteral("в заголовке Authentication-Results от %1 не закрыт комментарий "
                                      "или кавычки; заголовок не учитывается")
                           .arg(id)};

    const QList<AuthenticationResult> dmarc = resultsOf(*ours, "dmarc");
    const QList<AuthenticationResult> dkim = resultsOf(*ours, "dkim");
    const QList<AuthenticationResult> spf = resultsOf(*ours, "spf");
    // Every dmarc result is searched for a fail before a pass counts, so a fail wins over any
    // pass, whatever their order.
    for (const AuthenticationResult& r : dmarc) {
        if (r.result == "fail")
            return {false, QStringLiteral("%1: %2").arg(id, shown(r, "header.from"))};
    }
    for (const AuthenticationResult& r : dmarc) {
        const auto headerFrom = r.property("header.from");
        // A pass naming another domain is skipped, not refused; dkim and spf still get their turn.
        if (r.result == "pass" && (!headerFrom || domainOf(*headerFrom) == from))
            return {true, shown(r, "header.from")};
    }
    for (const AuthenticationResult& r : dkim) {
        const auto d = r.property("header.d");
        // A signature by example.com vouches for a sender at mail.example.com, but not the other
        // way round.
        if (r.result == "pass" && d && (domainKey(*d) == from || domainKey(*d) == parentOf(from)))
            return {true, shown(r, "header.d")};
    }
    for (const AuthenticationResult& r : spf) {
        const auto mailFrom = r.property("smtp.mailfrom");
        // SPF checks the envelope sender, so its domain must equal the From domain; a parent
        // domain is not enough here.
        if (r.result == "pass" && mailFrom && domainOf(*mailFrom) == from)
            return {true, shown(r, "smtp.mailfrom")};
    }

    QStringList seen;
    for (const AuthenticationResult& r : dmarc) seen << shown(r, "header.from");
    for (const AuthenticationResult& r : dkim) seen << shown(r, "header.d");
    for (const AuthenticationResult& r : spf) seen << shown(r, "smtp.mailfrom");
    // The arg call with several strings fills all places in one pass, so a "%1" inside text from
    // the mail stays as it is.
    return {false,
            QStringLiteral("%1 не подтвердил отправителя из домена %2 (%3)")
                .arg(id, QString::fromUtf8(from),
                     seen.isEmpty() ? QStringLiteral("нет проверок dmarc, dkim, spf") : seen.join(u"; "))};
}

}  // namespace bl::mail
