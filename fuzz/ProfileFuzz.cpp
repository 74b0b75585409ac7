// The profile-file reader on arbitrary bytes: the file is parsed, then every section and key name
// that the text itself names (and the keys the program reads at start-up) is asked for as text and
// as integer. Besides the sanitizers, the reader's own promises are checked: a value is never
// longer than the cut length, a missing key gives whatever default is passed, a present one never
// depends on the default, and an integer is either the parsed text or the default.
#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

#include "shell/ProfileFile.h"

namespace {

using bl::shell::ProfileFile;

void check(bool condition) {
    if (!condition)
        std::abort();
}

// Names the text itself uses: section names from "[...]" lines, key names from "...=" lines.
// Few of each, so that one input costs little whatever its size.
void namesOf(const QString& text, QStringList& sections, QStringList& keys) {
    constexpr qsizetype kMaxNames = 12;
    const QStringList lines = text.split(u'\n');
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[') && sections.size() < kMaxNames) {
            const qsizetype close = line.indexOf(u']');
            sections << line.mid(1, close < 0 ? -1 : close - 1).trimmed();
        } else if (const qsizetype eq = line.indexOf(u'='); eq >= 0 && keys.size() < kMaxNames) {
            keys << line.left(eq).trimmed();
        }
    }
}

bool isAscii(const QString& s) {
    for (QChar c : s)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

void probe(const ProfileFile& ini, const QString& section, const QString& key) {
    static const QString kDefaultA = QStringLiteral("\x01missing-a");
    static const QString kDefaultB = QStringLiteral("\x01missing-b");
    const QString a = ini.readString(section, key, kDefaultA);
    const QString b = ini.readString(section, key, kDefaultB);
    const bool missing = a == kDefaultA && b == kDefaultB;
    if (!missing) {
        check(a == b);
        check(a.size() <= ProfileFile::kMaxValueLength);
    }
    // Names that differ only in the case of ASCII letters find the same value.
    if (isAscii(section) && isAscii(key))
        check(ini.readString(section.toUpper(), key.toLower(), kDefaultA) == a);

    const qint32 i1 = ini.readInteger(section, key, 17);
    const qint32 i2 = ini.readInteger(section, key, -4711);
    if (missing) {
        check(i1 == 17 && i2 == -4711);
        return;
    }
    const std::optional<qint32> parsed = ProfileFile::parseInteger(a);
    if (parsed)
        check(i1 == *parsed && i2 == *parsed);
    else
        check(i1 == 17 && i2 == -4711);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const ProfileFile ini = ProfileFile::fromBytes(bytes);

    QStringDecoder cp1251("windows-1251");
    const QString text = cp1251.decode(bytes);
    QStringList sections{QStringLiteral("pop3"), QStringLiteral("TAGS"), QStringLiteral("SaveDirectory")};
    QStringList keys{QStringLiteral("Address"), QStringLiteral("Port"), QStringLiteral("Count"),
                     QStringLiteral("Tag_1"), QStringLiteral("Dir")};
    namesOf(text, sections, keys);
    for (const QString& section : sections)
        for (const QString& key : keys) probe(ini, section, key);

    // The integer rule alone, on the first line of the input.
    (void)ProfileFile::parseInteger(text.left(text.indexOf(u'\n')));
    return 0;
}
