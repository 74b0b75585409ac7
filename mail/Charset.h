#pragma once
// Bytes in the charset a mail names, as text. One file per platform, chosen by CMake: on Linux Qt
// converts, which Debian builds with ICU, so every charset ICU knows is read; Qt for Windows is built
// here without ICU and knows only the Unicode forms, Latin-1 and the system's code page, so there the
// system's code pages read the rest (windows-1251, KOI8-R, ISO-8859-5, code page 866 and the others
// the correspondents' mail clients name).
#include <QByteArray>
#include <QString>

namespace bl::mail {

// `ok` is false for a charset the platform does not know and for bytes that are not valid in it.
// The name is compared without regard to case.
QString decodeCharset(const QByteArray& bytes, const QByteArray& charset, bool* ok);

}  // namespace bl::mail
