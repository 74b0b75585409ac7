#include "mail/MailDate.h"

#include <QList>
#include <QString>

namespace mail {

namespace {

QByteArray withoutComments(const QByteArray& raw) {
    QByteArray out;
    int depth = 0;
    for (char c : raw) {
        if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
            out.append(' ');
        } else if (depth == 0) {
            out.append(c);
        }
    }
    return out;
}

bool allDigits(const QByteArray& t) {
    if (t.isEmpty())
        return false;
    for (char c : t) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

QByteArray zoneOffset(const QByteArray& zone) {
    if ((zone.startsWith('+') || zone.startsWith('-')) && zone.size() == 5 && allDigits(zone.mid(1)))
        return zone;
    static const struct {
        const char* name;
        const char* offset;
    } named[] = {{"UT", "+0000"},  {"GMT", "+0000"}, {"Z", "+0000"},   {"EST", "-0500"},
                 {"EDT", "-0400"}, {"CST", "-0600"}, {"CDT", "-0500"}, {"MST", "-0700"},
                 {"MDT", "-0600"}, {"PST", "-0800"}, {"PDT", "-0700"}};
    const QByteArray upper = zone.toUpper();
    for (const auto& z : named) {
        if (upper == z.name)
            return z.offset;
    }
    return "-0000";
}

}  // namespace

std::optional<QDateTime> parseMailDate(const QByteArray& raw) {
    QByteArray text = withoutComments(raw).simplified();
    // The day name, when there is one, ends with the first comma.
    const qsizetype comma = text.indexOf(',');
    if (comma >= 0)
        text = text.mid(comma + 1).simplified();
    QList<QByteArray> t = text.split(' ');
    if (t.size() < 4 || t.size() > 5)
        return std::nullopt;
    // day month year time [zone]
    if (!allDigits(t[0]) || t[0].size() > 2 || !allDigits(t[2]))
        return std::nullopt;
    int year = t[2].toInt();
    if (t[2].size() == 2)
        year += year < 50 ? 2000 : 1900;
    else if (t[2].size() == 3)
        year += 1900;
    t[2] = QByteArray::number(year);
    if (t[3].indexOf(':') == 1)
        t[3].prepend('0');
    t.append(t.size() == 5 ? zoneOffset(t.takeLast()) : QByteArray("-0000"));
    const QDateTime parsed = QDateTime::fromString(QString::fromLatin1(t.join(' ')), Qt::RFC2822Date);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toLocalTime();
}

}  // namespace mail
