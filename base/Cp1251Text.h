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
// The bytes of the UTF-8 text `utf8` taken as it stands, appended to `out`: each character as
// toCp1251 writes it, a byte-order mark at the start included (a character the code page lacks,
// one '?', as anywhere else), and malformed bytes replaced as QString::fromUtf8 replaces them.
// Well-formed UTF-8 is written without a QString.
void appendCp1251FromUtf8(std::string& out, QByteArrayView utf8);

}  // namespace bl
