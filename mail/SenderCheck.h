#pragma once
// Whether our own mail server vouched for a mail's sender. Anyone can write the correspondent's
// address into From; only the receiving server can tell whether the mail really came from that
// domain, and it says so in Authentication-Results header fields (RFC 8601) under its authserv-id.
//
// The rules, each failing closed (when in doubt, the mail is refused):
//  - A mail with more than one From field is refused: which of them a reader shows is anyone's guess.
//  - Only one field counts: the topmost Authentication-Results field with the trusted authserv-id
//    (compared without regard to case or a final dot). The server adds its own on top; everything
//    else came with the mail or from another server. Its results decide alone: a lower field, even
//    one of the same id, never adds a method or overrules one.
//  - That field counts only when a Received line stands below it: the receiving server's own hop
//    then lies between it and whatever the sender wrote. A field below the first Received line came
//    with the mail, and a mail without any Received line cannot show where the server's part ends:
//    both are refused.
//  - With a version other than 1, or with a comment or quoted string never closed (which swallows
//    whatever results follow it), that field does not count, and the mail is refused.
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
