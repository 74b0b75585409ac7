#pragma once
// Reads a profile (.ini) file the way the Windows profile functions read it, so that existing
// configuration files keep their meaning:
//   - "[section]" lines open a section; "key=value" lines belong to the section above them;
//   - section and key names match without regard to letter case; the first match wins;
//   - a value is the text after the first '=' with surrounding blanks removed and then one
//     enclosing pair of single or double quotes removed; at most 2047 characters are kept;
//   - a missing file, section or key yields the default; a key present with an empty value
//     yields an empty text, not the default.
// The file is code page 1251 text; CR LF and LF line ends are read alike. It is read once, when
// the object is made, and never written.
#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace bl::shell {

class ProfileFile {
  public:
    // Reads `path`; a missing or unreadable file gives an empty profile (every key defaults).
    static ProfileFile load(const QString& path);
    // Parses the raw bytes of a profile file.
    static ProfileFile fromBytes(const QByteArray& cp1251Text);

    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;

    // Read as text first. A text longer than two characters that begins with 0x or 0X is
    // hexadecimal; otherwise a signed decimal number, or hexadecimal after '$'. Empty,
    // non-numeric or out-of-range (32-bit) texts yield the default.
    qint32 readInteger(const QString& section, const QString& key, qint32 defaultValue) const;

    // The integer rule alone, for tests and for callers that already hold the text.
    static std::optional<qint32> parseInteger(const QString& text);

    static constexpr int kMaxValueLength = 2047;

    // Whether the file was there and could be read.
    bool exists() const { return exists_; }

    // What the reads so far make of the file, for telling the operator about mistakes that
    // would otherwise pass unnoticed (a typo in a section or key name silently gives a default).
    struct IntegerNotRead {
        QString section;
        QString key;
        QString text;  // the value as written
        qint32 defaultTaken;
    };
    // Sections of the file of which no key was ever asked for, in file order.
    QStringList sectionsNeverRead() const;
    // Keys of the other sections that were never asked for, as (section, key), in file order.
    std::vector<std::pair<QString, QString>> keysNeverRead() const;
    // Integer keys present with a text that is not a number; each took its default.
    const std::vector<IntegerNotRead>& integersNotRead() const { return integersNotRead_; }

  private:
    std::optional<QString> find(const QString& section, const QString& key) const;

    struct Section {
        QString name;
        std::vector<std::pair<QString, QString>> entries;  // key, raw value after the first '='
    };
    std::vector<Section> sections_;
    bool exists_ = false;
    // Filled by the reads (which are otherwise const): the section and key names asked for,
    // folded to lower case, and the integers that could not be read.
    mutable QSet<QString> sectionsAsked_;
    mutable QSet<QString> keysAsked_;  // "section\nkey"
    mutable std::vector<IntegerNotRead> integersNotRead_;
};

}  // namespace bl::shell
