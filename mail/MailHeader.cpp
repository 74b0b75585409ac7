/*
 * Cuts the top of a raw mail into name and value pairs, from which subject, sender and date are
 * read on request. parse() fills the list and the body offset; the readers look their field up
 * through field() and decode it afresh on each call. Values stay raw bytes until then, so encoded
 * words are decoded over the whole unfolded value.
 */
#include "mail/MailHeader.h"

#include "mail/EncodedWords.h"
#include "mail/MailDate.h"

namespace bl::mail {

MailHeader MailHeader::parse(const QByteArray& mail) {
    MailHeader h;
    qsizetype pos = 0;
    const qsizetype n = mail.size();
    while (pos < n) {
        qsizetype eol = mail.indexOf('\n', pos);
        const qsizetype next = eol < 0 ? n : eol + 1;
        if (eol < 0)
            eol = n;
        QByteArray line = mail.mid(pos, eol - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        // Moved on before the test for an empty line, so that the body offset lies past that line.
        pos = next;
        if (line.isEmpty())
            break;
        // The leading blank is kept: "a" and " b" join as "a b". A continuation before any field
        // is dropped.
        if (line[0] == ' ' || line[0] == '\t') {
            if (!h.fields_.isEmpty())
                h.fields_.last().second += line;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        h.fields_.append({line.left(colon).trimmed(), line.mid(colon + 1)});
    }
    h.bodyOffset_ = pos;
    return h;
}

std::optional<QByteArray> MailHeader::field(const QByteArray& name) const {
    for (const auto& f : fields_) {
        if (f.first.compare(name, Qt::CaseInsensitive) == 0)
            return f.second.trimmed();
    }
    return std::nullopt;
}

QString MailHeader::subject() const {
    const auto raw = field("Subject");
    return raw ? decodeHeaderText(*raw) : QString();
}

QString MailHeader::senderAddress() const {
    const auto raw = field("From");
    if (!raw)
        return {};
    // Outside quoted strings and comments, the first "<...>" is the address.
    QByteArray outside;
    bool quoted = false;
    int comment = 0;
    for (qsizetype i = 0; i < raw->size(); ++i) {
        const char c = raw->at(i);
        if (quoted) {
            // Steps over the escaped character, so that \" does not end the quoted string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (comment > 0) {
            if (c == '(')
                ++comment;
            else if (c == ')')
                --comment;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++comment;
        } else if (c == '<') {
            const qsizetype close = raw->indexOf('>', i + 1);
            // Without a closing '>' the length -1 takes the rest of the value.
            const QByteArray inner = raw->mid(i + 1, close < 0 ? -1 : close - i - 1);
            return QString::fromUtf8(inner.trimmed());
        } else {
            outside.append(c);
        }
    }
    const qsizetype comma = outside.indexOf(',');
    return QString::fromUtf8((comma < 0 ? outside : outside.left(comma)).trimmed());
}

std::optional<QDateTime> MailHeader::date() const {
    const auto raw = field("Date");
    return raw ? parseMailDate(*raw) : std::nullopt;
}

}  // namespace bl::mail
