#include "shell/ProfileFile.h"

#include <QFile>
#include <limits>

#include "base/Cp1251Text.h"

namespace bl::shell {

namespace {

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// Removes spaces and tabs at both ends. Other control characters are kept: the profile
// functions only treat spaces and tabs as blanks here.
QStringView trimBlanks(QStringView s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s[begin])) ++begin;
    while (end > begin && isBlank(s[end - 1])) --end;
    return s.sliced(begin, end - begin);
}

// The one byte code page 1251 leaves undefined (0x98) comes out as a replacement character.
// It is kept as it is: it can only appear in a value, and the caller sees it there.
QString decodeCp1251(QByteArrayView bytes) {
    return bl::fromCp1251(bytes);
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Hexadecimal digits only, at least one. Any number of leading zeros; at most 32 significant
// bits. The full 32 bits are allowed, so FFFFFFFF is returned as 0xFFFFFFFF.
std::optional<quint32> parseHexDigits(QStringView s) {
    if (s.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (QChar c : s) {
        const int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        value = value * 16 + quint64(d);
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return quint32(value);
}

// ASCII decimal digits only, at least one; any number of leading zeros.
std::optional<quint64> parseDecimalDigits(QStringView s, quint64 limit) {
    if (s.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        value = value * 10 + quint64(u - u'0');
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

}  // namespace

ProfileFile ProfileFile::load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ProfileFile();
    ProfileFile profile = fromBytes(file.readAll());
    profile.exists_ = true;
    return profile;
}

ProfileFile ProfileFile::fromBytes(const QByteArray& cp1251Text) {
    QByteArrayView bytes(cp1251Text);
    // A UTF-8 byte order mark (left by some editors) is skipped so that the first section header
    // is still recognised. The rest of the file is read as code page 1251 regardless.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    const QString text = decodeCp1251(bytes);

    ProfileFile profile;
    Section* current = nullptr;  // lines before the first section header belong to none

    const QStringView all(text);
    qsizetype pos = 0;
    while (pos <= all.size()) {
        qsizetype eol = all.indexOf(u'\n', pos);
        if (eol < 0)
            eol = all.size();
        QStringView line = all.sliced(pos, eol - pos);
        pos = eol + 1;

        // CR LF and LF line ends read alike.
        if (line.endsWith(u'\r'))
            line.chop(1);
        line = trimBlanks(line);

        if (line.isEmpty() || line.startsWith(u';'))
            continue;

        if (line.startsWith(u'[')) {
            // The name runs to the first ']'; a header without one takes the rest of the line.
            QStringView name = line.sliced(1);
            const qsizetype close = name.indexOf(u']');
            if (close >= 0)
                name.truncate(close);
            profile.sections_.push_back(Section{trimBlanks(name).toString(), {}});
            current = &profile.sections_.back();
            continue;
        }

        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0 || current == nullptr)
            continue;
        current->entries.emplace_back(trimBlanks(line.first(eq)).toString(), line.sliced(eq + 1).toString());
    }
    return profile;
}

std::optional<QString> ProfileFile::find(const QString& section, const QString& key) const {
    sectionsAsked_.insert(section.toLower());
    keysAsked_.insert(section.toLower() + u'\n' + key.toLower());
    // Only the first section of a given name is searched: a key that appears only in a later
    // section of the same name is not found.
    for (const Section& s : sections_) {
        if (QString::compare(s.name, section, Qt::CaseInsensitive) != 0)
            continue;
        for (const auto& [k, raw] : s.entries) {
            if (QString::compare(k, key, Qt::CaseInsensitive) != 0)
                continue;
            QStringView value = trimBlanks(raw);
            if (value.size() >= 2) {
                const QChar q = value.front();
                if ((q == u'"' || q == u'\'') && value.back() == q)
                    value = value.sliced(1, value.size() - 2);
            }
            // The old interface hands values over in a 2048-byte buffer: the processed value is
            // cut to 2047 characters (one byte each in code page 1251).
            if (value.size() > kMaxValueLength)
                value.truncate(kMaxValueLength);
            return value.toString();
        }
        return std::nullopt;
    }
    return std::nullopt;
}

QString ProfileFile::readString(const QString& section, const QString& key,
                                const QString& defaultValue) const {
    std::optional<QString> value = find(section, key);
    return value ? *value : defaultValue;
}

qint32 ProfileFile::readInteger(const QString& section, const QString& key, qint32 defaultValue) const {
    const std::optional<QString> text = find(section, key);
    if (!text)
        return defaultValue;
    const std::optional<qint32> value = parseInteger(*text);
    // An empty value taking the default is the documented rule, not a mistake worth a note.
    if (!value && !text->isEmpty())
        integersNotRead_.push_back({section, key, *text, defaultValue});
    return value.value_or(defaultValue);
}

QStringList ProfileFile::sectionsNeverRead() const {
    QStringList names;
    for (const Section& s : sections_) {
        if (!sectionsAsked_.contains(s.name.toLower()) && !names.contains(s.name, Qt::CaseInsensitive))
            names << s.name;
    }
    return names;
}

std::vector<std::pair<QString, QString>> ProfileFile::keysNeverRead() const {
    std::vector<std::pair<QString, QString>> keys;
    for (const Section& s : sections_) {
        const QString section = s.name.toLower();
        if (!sectionsAsked_.contains(section))
            continue;
        for (const auto& entry : s.entries) {
            if (!keysAsked_.contains(section + u'\n' + entry.first.toLower()))
                keys.emplace_back(s.name, entry.first);
        }
    }
    return keys;
}

std::optional<qint32> ProfileFile::parseInteger(const QString& text) {
    QStringView s(text);

    // "0x1F" style, checked on the whole text first: more than two characters, no sign.
    if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        const std::optional<quint32> hex = parseHexDigits(s.sliced(2));
        if (!hex)
            return std::nullopt;
        return qint32(*hex);  // the full 32 bits: 0xFFFFFFFF is -1
    }

    bool negative = false;
    if (!s.isEmpty() && (s.front() == u'+' || s.front() == u'-')) {
        negative = s.front() == u'-';
        s = s.sliced(1);
    }

    if (!s.isEmpty() && s.front() == u'$') {
        const std::optional<quint32> hex = parseHexDigits(s.sliced(1));
        if (!hex)
            return std::nullopt;
        // Negation wraps in 32 bits, as the old runtime's did: -$1 is -1, -$FFFFFFFF is 1.
        return qint32(negative ? quint32(0) - *hex : *hex);
    }

    const quint64 limit = negative ? quint64(std::numeric_limits<qint32>::max()) + 1
                                   : quint64(std::numeric_limits<qint32>::max());
    const std::optional<quint64> magnitude = parseDecimalDigits(s, limit);
    if (!magnitude)
        return std::nullopt;
    return negative ? qint32(-qint64(*magnitude)) : qint32(*magnitude);
}

}  // namespace bl::shell
