#pragma once
// Texts in Windows code page 1251 as QString, through the table of Cp1251.h.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <string>

namespace bl {

// Each character the code page lacks becomes one '?' (a surrogate pair counts as one character).
QByteArray toCp1251(QStringView text);
// Byte 0x98, undefined in the code page, becomes U+FFFD.
QString fromCp1251(QByteArrayView bytes);

// The bytes of toCp1251(text), appended to `out`: through a direct table from UTF-16 unit to
// byte, for texts written by the million (report lines).
void appendCp1251(std::string& out, QStringView text);
// The bytes of toCp1251(QString::fromUtf8(utf8)), appended to `out`, without the QString for
// well-formed UTF-8 (anything else, and a leading byte-order mark, which fromUtf8 drops, goes
// through QString::fromUtf8 so that the bytes stay the same).
void appendCp1251FromUtf8(std::string& out, QByteArrayView utf8);

}  // namespace bl
