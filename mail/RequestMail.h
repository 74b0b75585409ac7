#pragma once
// Which mails are requests: those from the one correspondent with the configured subject.
#include <QString>

namespace bl::mail {

// `text` with the ASCII capitals A to Z turned into small letters; nothing else changes (Cyrillic
// letters keep their case).
QString asciiLower(const QString& text);

// A request mail: its sender's bare address equals the correspondent's address and its decoded
// subject equals the request subject, both compared whole after asciiLower on both sides. No
// trimming, no other case folding, no reply prefixes: "Re: request" is not "request".
bool isRequestMail(const QString& senderAddress, const QString& subject, const QString& peerAddress,
                   const QString& requestSubject);

}  // namespace bl::mail
