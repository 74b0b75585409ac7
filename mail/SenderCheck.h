#pragma once
// Whether our own mail server vouched for a mail's sender. Anyone can write the correspondent's
// address into From; only the receiving server can tell whether the mail really came from that
// domain, and it says so in Authentication-Results header fields (RFC 8601) under its authserv-id.
//
// The rules:
//  - Only the fields above the first Received line count: the server adds its own on top, and
//    everything below it came with the mail, where a sender may have forged it. Only fields with
//    the trusted authserv-id (compared without regard to case or a final dot) count.
//  - For each method the topmost trusted field that reports it decides; a lower one cannot
//    overrule it. (A server with several checks may add one field per check.)
//  - dmarc=fail refuses the mail whatever else passed.
//  - Vouched: dmarc=pass (with header.from, when given, equal to the From domain); or dkim=pass with
//    header.d equal to the From domain or its parent domain (one label up, never a bare top-level
//    domain); or spf=pass with the domain of smtp.mailfrom equal to the From domain.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace bl::mail {

struct SenderVerdict {
    bool vouched = false;
    QString reason;  // why it was refused, or which result vouched (for the log)
};

// `fields` are the mail's header fields in their order (MailHeader::fields()), `senderAddress`
// the bare From address.
SenderVerdict checkSender(const QList<QPair<QByteArray, QByteArray>>& fields, const QString& senderAddress,
                          const QString& trustedAuthServId);

}  // namespace bl::mail
