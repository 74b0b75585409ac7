// Charsets on Linux: Qt with ICU knows them all, by every name ICU knows.
#include <QStringDecoder>

#include "mail/Charset.h"

namespace bl::mail {

QString decodeCharset(const QByteArray& bytes, const QByteArray& charset, bool* ok) {
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid()) {
        *ok = false;
        return {};
    }
    QString text = decoder(bytes);
    *ok = !decoder.hasError();
    return text;
}

}  // namespace bl::mail
