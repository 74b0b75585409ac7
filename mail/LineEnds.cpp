/*
 * Copies the text byte by byte in one pass, writing CR LF for whichever line end it meets.
 */
#include "mail/LineEnds.h"

namespace bl::mail {

QByteArray crlfLines(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size() + text.size() / 32 + 2);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\r') {
            out.append("\r\n");
            // Skips the LF of a pair, or one CR LF would come out as two.
            if (i + 1 < n && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out.append("\r\n");
        } else {
            out.append(c);
        }
    }
    if (!out.isEmpty() && !out.endsWith("\r\n"))
        out.append("\r\n");
    return out;
}

}  // namespace bl::mail
