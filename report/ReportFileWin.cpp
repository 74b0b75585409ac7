// The report file's calls on Windows: a file handle, WriteFile and FlushFileBuffers. Windows has no
// request to start writing a range early; the lazy writer does that on its own.
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "base/SystemErrorWin.h"
#include "report/ReportFile.h"

namespace bl::report {

namespace {

// The C runtime hands a descriptor's handle out as an integer (_get_osfhandle).
HANDLE fileOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

ReportFile::ReportFile(const QString& path) : path_(path) {
    // Shared for reading, as the mail dispatch and the operator may read a report while it is
    // written; an existing file is emptied.
    const HANDLE file =
        CreateFileW(nativeName(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failWith(GetLastError());
        throw ReportFileError("Cannot create file", path, errno);
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    stream_.exceptions(std::ios::badbit);
}

ReportFile::~ReportFile() {
    if (handle_ != -1)
        CloseHandle(fileOf(handle_));
}

bool ReportFile::writeAll(const char* bytes, std::int64_t size) {
    std::int64_t done = 0;
    while (done < size) {
        // WriteFile takes at most 4 GiB - 1 at a time.
        const auto piece = static_cast<DWORD>(std::min<std::int64_t>(size - done, 1 << 30));
        DWORD n = 0;
        if (!WriteFile(fileOf(handle_), bytes + done, piece, &n, nullptr))
            return failWith(GetLastError());
        if (n == 0)
            return failWith(ERROR_WRITE_FAULT);
        done += n;
    }
    return true;
}

void ReportFile::startWriteBack(std::int64_t /*from*/, std::int64_t /*length*/) {}

bool ReportFile::forceAndClose() {
    const HANDLE file = fileOf(handle_);
    const bool written = FlushFileBuffers(file) != 0;
    const DWORD error = GetLastError();
    const bool closed = CloseHandle(file) != 0;
    const DWORD closeError = GetLastError();
    handle_ = -1;
    if (!written)
        return failWith(error);
    return closed || failWith(closeError);
}

}  // namespace bl::report
