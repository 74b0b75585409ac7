#include "mail/SenderCheck.h"

#include <optional>

#include "mail/AuthenticationResults.h"

namespace bl::mail {

namespace {

// A domain as compared: small ASCII letters, no final dot.
QByteArray domainKey(QByteArray domain) {
    domain = domain.trimmed().toLower();
    while (domain.endsWith('.')) domain.chop(1);
    return domain;
}

// The domain of an address (after its last "@"), or the text itself when it holds none.
QByteArray domainOf(const QByteArray& addressOrDomain) {
    return domainKey(addressOrDomain.mid(addressOrDomain.lastIndexOf('@') + 1));
}

// One label up; empty when that would leave a bare top-level domain ("example.com" -> "").
QByteArray parentOf(const QByteArray& domain) {
    const qsizetype dot = domain.indexOf('.');
    const QByteArray parent = dot < 0 ? QByteArray() : domain.mid(dot + 1);
    return parent.contains('.') ? parent : QByteArray();
}

// The results of `method` in the topmost field that reports it.
QList<AuthenticationResult> topmostResults(const QList<AuthenticationResultsField>& trusted,
                                           const QByteArray& method) {
    for (const AuthenticationResultsField& field : trusted) {
        QList<AuthenticationResult> found;
        for (const AuthenticationResult& r : field.results) {
            if (r.method == method)
                found.append(r);
        }
        if (!found.isEmpty())
            return found;
    }
    return {};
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
    const QByteArray from = senderAddress.contains(u'@') ? domainOf(senderAddress.toUtf8()) : QByteArray();
    if (from.isEmpty())
        return {false, QStringLiteral("в адресе отправителя нет домена")};

    QList<AuthenticationResultsField> trusted;
    bool trustedBelow = false;
    bool aboveReceived = true;
    for (const auto& [name, value] : fields) {
        if (name.compare("Received", Qt::CaseInsensitive) == 0)
            aboveReceived = false;
        if (name.compare("Authentication-Results", Qt::CaseInsensitive) != 0)
            continue;
        const std::optional<AuthenticationResultsField> parsed = parseAuthenticationResults(value);
        if (!parsed || domainKey(parsed->authservId) != trustedId)
            continue;
        if (aboveReceived)
            trusted.append(*parsed);
        else
            trustedBelow = true;
    }
    const QString& id = trustedAuthServId;
    if (trusted.isEmpty())
        return {false, trustedBelow
                           ? QStringLiteral("заголовок Authentication-Results от %1 стоит ниже строки "
                                            "Received и не учитывается")
                                 .arg(id)
                           : QStringLiteral("нет заголовка Authentication-Results от %1").arg(id)};

    const QList<AuthenticationResult> dmarc = topmostResults(trusted, "dmarc");
    const QList<AuthenticationResult> dkim = topmostResults(trusted, "dkim");
    const QList<AuthenticationResult> spf = topmostResults(trusted, "spf");
    for (const AuthenticationResult& r : dmarc) {
        if (r.result == "fail")
            return {false, QStringLiteral("%1: %2").arg(id, shown(r, "header.from"))};
    }
    for (const AuthenticationResult& r : dmarc) {
        const auto headerFrom = r.property("header.from");
        if (r.result == "pass" && (!headerFrom || domainOf(*headerFrom) == from))
            return {true, shown(r, "header.from")};
    }
    for (const AuthenticationResult& r : dkim) {
        const auto d = r.property("header.d");
        if (r.result == "pass" && d && (domainKey(*d) == from || domainKey(*d) == parentOf(from)))
            return {true, shown(r, "header.d")};
    }
    for (const AuthenticationResult& r : spf) {
        const auto mailFrom = r.property("smtp.mailfrom");
        if (r.result == "pass" && mailFrom && domainOf(*mailFrom) == from)
            return {true, shown(r, "smtp.mailfrom")};
    }

    QStringList seen;
    for (const AuthenticationResult& r : dmarc) seen << shown(r, "header.from");
    for (const AuthenticationResult& r : dkim) seen << shown(r, "header.d");
    for (const AuthenticationResult& r : spf) seen << shown(r, "smtp.mailfrom");
    return {false,
            QStringLiteral("%1 не подтвердил отправителя из домена %2 (%3)")
                .arg(id, QString::fromUtf8(from),
                     seen.isEmpty() ? QStringLiteral("нет проверок dmarc, dkim, spf") : seen.join(u"; "))};
}

}  // namespace bl::mail
