#include "mail/EncodedWords.h"

#include <QList>
#include <QStringDecoder>
#include <algorithm>

#include "base/Cp1251Text.h"
#include "mail/Charset.h"
#include "mail/Hex.h"

namespace bl::mail {

namespace {

struct Segment {
    bool encoded = false;
    QByteArray charset;  // lower case, without an RFC 2231 language suffix
    QByteArray bytes;    // decoded bytes of an encoded word, or the plain text as it stands
    QByteArray source;   // the text as it stood in the header
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

QByteArray decodeQ(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out.append(' ');
        } else if (c == '=' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out.append(char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

// The next '?', "?=" and blank from a position on, for one header text. split() asks from positions
// that never decrease, so a search that found something beyond the new position (or nothing at
// all) still holds, and the text is searched about once in all. Searching anew for every '='
// took time growing with the square of the text's length: a Subject of 1 MB of "=?a?B?a" or of
// "=" alone held the intake for many seconds on every scan.
class Searches {
  public:
    // `searched`, when given, grows by the bytes each search passes over.
    Searches(const QByteArray& raw, qsizetype* searched) : raw_(raw), searched_(searched) {}

    qsizetype question(qsizetype from) {
        return cached(question_, from, [this](qsizetype at) { return raw_.indexOf('?', at); });
    }
    qsizetype wordEnd(qsizetype from) {
        return cached(wordEnd_, from, [this](qsizetype at) { return raw_.indexOf("?=", at); });
    }
    qsizetype blank(qsizetype from) {
        return cached(blank_, from, [this](qsizetype at) {
            for (qsizetype i = at; i < raw_.size(); ++i) {
                if (isBlank(raw_[i]))
                    return i;
            }
            return qsizetype(-1);
        });
    }

  private:
    struct Last {
        qsizetype from = -1;
        qsizetype found = -1;
    };

    template <typename Search>
    qsizetype cached(Last& last, qsizetype from, Search search) {
        if (last.from < 0 || from < last.from || (last.found >= 0 && from > last.found)) {
            last.from = from;
            last.found = search(from);
            if (searched_)
                *searched_ += std::max<qsizetype>((last.found < 0 ? raw_.size() : last.found) - from, 0);
        }
        return last.found;
    }

    const QByteArray& raw_;
    qsizetype* searched_;
    Last question_;
    Last wordEnd_;
    Last blank_;
};

// Tries to read an encoded word at `from`; on success fills `seg` and returns the index after it.
qsizetype readEncodedWord(const QByteArray& raw, qsizetype from, Segment& seg, Searches& find) {
    if (from + 1 >= raw.size() || raw[from] != '=' || raw[from + 1] != '?')
        return -1;
    const qsizetype q1 = find.question(from + 2);
    if (q1 < 0 || q1 + 2 >= raw.size() || raw[q1 + 2] != '?')
        return -1;
    const char enc = raw[q1 + 1];
    const qsizetype end = find.wordEnd(q1 + 3);
    if (end < 0)
        return -1;
    if (q1 == from + 2)
        return -1;  // no charset
    // No blank in the charset or the text (nor in place of the encoding letter, which fails anyway).
    if (const qsizetype blank = find.blank(from + 2); blank >= 0 && blank < end)
        return -1;
    const QByteArray charset = raw.mid(from + 2, q1 - from - 2);
    const QByteArray text = raw.mid(q1 + 3, end - q1 - 3);
    seg.encoded = true;
    seg.charset = charset.left(charset.indexOf('*') < 0 ? charset.size() : charset.indexOf('*')).toLower();
    seg.source = raw.mid(from, end + 2 - from);
    if (enc == 'B' || enc == 'b') {
        seg.bytes = QByteArray::fromBase64(text);
    } else if (enc == 'Q' || enc == 'q') {
        seg.bytes = decodeQ(text);
    } else {
        return -1;
    }
    return end + 2;
}

QList<Segment> split(const QByteArray& raw, qsizetype* searched) {
    QList<Segment> segments;
    QByteArray plain;
    auto flushPlain = [&] {
        if (!plain.isEmpty()) {
            Segment s;
            s.bytes = plain;
            s.source = plain;
            segments.append(s);
            plain.clear();
        }
    };
    Searches find(raw, searched);
    qsizetype i = 0;
    while (i < raw.size()) {
        Segment word;
        const qsizetype next = raw[i] == '=' ? readEncodedWord(raw, i, word, find) : -1;
        if (next > 0) {
            flushPlain();
            segments.append(word);
            i = next;
        } else {
            plain.append(raw[i]);
            ++i;
        }
    }
    flushPlain();
    return segments;
}

bool onlyBlanks(const QByteArray& text) {
    for (char c : text) {
        if (!isBlank(c))
            return false;
    }
    return true;
}

QString decodePlain(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return bl::fromCp1251(bytes);
}

}  // namespace

QString decodeHeaderText(const QByteArray& raw, HeaderTextWork* work) {
    const QList<Segment> segments = split(raw, work ? &work->bytesSearched : nullptr);
    QString out;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const Segment& seg = segments[i];
        if (!seg.encoded) {
            // Blanks between two encoded words belong to neither.
            const bool between = i > 0 && i + 1 < segments.size() && segments[i - 1].encoded &&
                                 segments[i + 1].encoded && onlyBlanks(seg.bytes);
            if (!between)
                out += decodePlain(seg.bytes);
            continue;
        }
        // Gather the run of adjacent words in this charset (separated by blanks only).
        QByteArray bytes = seg.bytes;
        QByteArray source = seg.source;
        qsizetype j = i;
        while (j + 2 < segments.size() && !segments[j + 1].encoded && onlyBlanks(segments[j + 1].bytes) &&
               segments[j + 2].encoded && segments[j + 2].charset == seg.charset) {
            bytes += segments[j + 2].bytes;
            source += segments[j + 2].source;
            j += 2;
        }
        bool ok = false;
        const QString text = decodeCharset(bytes, seg.charset, &ok);
        out += ok ? text : QString::fromLatin1(source);
        i = j;
    }
    return out;
}

}  // namespace bl::mail
