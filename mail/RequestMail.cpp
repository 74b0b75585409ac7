/*
 * Folds ASCII capitals in a copy of the text, then requires both sender and subject to match.
 */
#include "mail/RequestMail.h"

namespace bl::mail {

QString asciiLower(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        // A capital moves up by 32: 'Q' (81) becomes 'q' (113).
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return out;
}

bool isRequestMail(const QString& senderAddress, const QString& subject, const QString& peerAddress,
                   const QString& requestSubject) {
    return asciiLower(senderAddress) == asciiLower(peerAddress) &&
           asciiLower(subject) == asciiLower(requestSubject);
}

}  // namespace bl::mail
