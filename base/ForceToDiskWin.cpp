// Durable files on Windows: FlushFileBuffers on a handle of the entry, and MoveFileExW with
// MOVEFILE_WRITE_THROUGH (it returns once the rename is on disk) and without
// MOVEFILE_REPLACE_EXISTING. Names go to the system as UTF-16.
#include <io.h>
#include <windows.h>

#include <QFile>
#include <cerrno>

#include "base/ForceToDisk.h"
#include "base/SystemErrorWin.h"

namespace bl {

bool forceToDisk(const QString& path) {
    // A folder opens only with backup semantics; FlushFileBuffers asks for write access. A link (a
    // reparse point) is opened as itself, never followed, and then refused.
    const HANDLE entry =
        CreateFileW(nativeName(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry == INVALID_HANDLE_VALUE)
        return failWith(GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(entry, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(entry);
        errno = ELOOP;
        return false;
    }
    const bool forced = FlushFileBuffers(entry) != 0;
    const DWORD error = GetLastError();
    CloseHandle(entry);
    return forced || failWith(error);
}

bool forceFileToDisk(QFile& file) {
    // QFile gives a C runtime descriptor over its own handle; the runtime hands the handle out as
    // an integer, which is how Windows handles travel through it.
    const auto handle =
        reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));  // NOLINT(performance-no-int-to-ptr)
    if (handle == INVALID_HANDLE_VALUE)
        return failWith(ERROR_INVALID_HANDLE);
    return FlushFileBuffers(handle) != 0 || failWith(GetLastError());
}

bool makeFolder(const QString& path) {
    return CreateDirectoryW(nativeName(path).c_str(), nullptr) != 0 || failWith(GetLastError());
}

bool renameWithoutReplacing(const QString& from, const QString& to) {
    const std::wstring target = nativeName(to);
    // MoveFileExW refuses a taken name, but moves an entry onto itself (or onto its own name in
    // another case) without a word: that rename is refused here.
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        errno = EEXIST;
        return false;
    }
    return MoveFileExW(nativeName(from).c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0 ||
           failWith(GetLastError());
}

}  // namespace bl
