/*
 * Cuts the text first and replaces control characters afterwards, so the ellipsis comes on top of
 * the maxChars characters kept.
 */
#include "base/LogText.h"

namespace bl {

QString printableLine(const QString& text, qsizetype maxChars, QChar replacement) {
    QString line = text.left(maxChars);
    for (QChar& c : line) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = replacement;
    }
    if (text.size() > maxChars)
        line += QStringLiteral("…");
    return line;
}

}  // namespace bl
