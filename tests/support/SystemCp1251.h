#pragma once
// Code page 1251 through the system's own converter: an independent reference for the bytes the
// program writes with its own table (base/Cp1251.h). On Linux Qt's, which Debian builds with ICU;
// on Windows the system's code page 1251, as Qt for Windows is built here without ICU and has no
// such codec. A character the code page lacks becomes '?'.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#ifdef _WIN32
#include <windows.h>
#else
#include <QStringDecoder>
#include <QStringEncoder>
#endif

namespace test_support {

inline QByteArray systemCp1251(const QString& text) {
#ifdef _WIN32
    if (text.isEmpty())
        return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int n =
        WideCharToMultiByte(1251, WC_NO_BEST_FIT_CHARS, wide, int(text.size()), nullptr, 0, "?", nullptr);
    QByteArray bytes(n, '\0');
    WideCharToMultiByte(1251, WC_NO_BEST_FIT_CHARS, wide, int(text.size()), bytes.data(), n, "?", nullptr);
    return bytes;
#else
    QStringEncoder encoder("windows-1251");
    return encoder.encode(text);
#endif
}

inline QString fromSystemCp1251(QByteArrayView bytes) {
#ifdef _WIN32
    if (bytes.isEmpty())
        return {};
    const int n = MultiByteToWideChar(1251, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    QString text(n, QChar());
    MultiByteToWideChar(1251, 0, bytes.data(), int(bytes.size()), reinterpret_cast<wchar_t*>(text.data()), n);
    return text;
#else
    QStringDecoder decoder("windows-1251");
    return decoder.decode(bytes);
#endif
}

}  // namespace test_support
