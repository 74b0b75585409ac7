#include "base/Cp1251Text.h"

#include "base/Cp1251.h"

namespace bl {

QByteArray toCp1251(QStringView text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const int b = cp1251ByteOf(c.unicode());
        out.append(b >= 0 ? static_cast<char>(b) : '?');
        if (b < 0 && c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    }
    return out;
}

QString fromCp1251(QByteArrayView bytes) {
    QString out;
    out.reserve(bytes.size());
    for (const char byte : bytes) {
        const char16_t c = cp1251CharOf(static_cast<unsigned char>(byte));
        out.append(c == 0 && byte != 0 ? QChar(QChar::ReplacementCharacter) : QChar(c));
    }
    return out;
}

}  // namespace bl
