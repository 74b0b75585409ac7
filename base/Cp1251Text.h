#pragma once
// Texts in Windows code page 1251 as QString, through the table of Cp1251.h.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace bl {

// Each character the code page lacks becomes one '?' (a surrogate pair counts as one character).
QByteArray toCp1251(QStringView text);
// Byte 0x98, undefined in the code page, becomes U+FFFD.
QString fromCp1251(QByteArrayView bytes);

}  // namespace bl
