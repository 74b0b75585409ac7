#include <windows.h>

#include <QDir>

#include "tests/support/FileTimes.h"

namespace test_support {

bool setLastWriteTime(const QString& path, const QDateTime& time) {
    // A folder opens only with backup semantics; a link is opened as itself.
    const HANDLE entry =
        CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    // FILETIME counts 100 ns steps from 1601-01-01 UTC.
    constexpr qint64 kFrom1601ToUnixMs = 11644473600000LL;
    const auto steps = static_cast<quint64>(time.toMSecsSinceEpoch() + kFrom1601ToUnixMs) * 10000ULL;
    FILETIME written{static_cast<DWORD>(steps & 0xFFFFFFFFULL), static_cast<DWORD>(steps >> 32)};
    const bool set = SetFileTime(entry, nullptr, &written, &written) != 0;
    CloseHandle(entry);
    return set;
}

}  // namespace test_support
