// The report file's calls on Linux: a descriptor, write(2), sync_file_range(2) and fsync(2).
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "report/ReportFile.h"

namespace bl::report {

ReportFile::ReportFile(const QString& path) : path_(path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw ReportFileError("Cannot create file", path, errno);
    handle_ = fd;
    // The ostream catches what xsputn throws and sets badbit; with badbit in the mask it rethrows,
    // so the ReportFileError reaches the report maker.
    stream_.exceptions(std::ios::badbit);
}

ReportFile::~ReportFile() {
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

bool ReportFile::writeAll(const char* bytes, std::int64_t size) {
    const int fd = static_cast<int>(handle_);
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, std::size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero return sets no errno, so one is supplied for the caller's message.
            if (n == 0)
                errno = EIO;
            return false;
        }
        // A write may be partial: if 60 of 100 bytes go out, the next call starts at 60 and asks
        // for 40.
        done += n;
    }
    return true;
}

void ReportFile::startWriteBack(std::int64_t from, std::int64_t length) {
    ::sync_file_range(static_cast<int>(handle_), from, length, SYNC_FILE_RANGE_WRITE);
}

bool ReportFile::forceAndClose() {
    const int fd = static_cast<int>(handle_);
    const bool written = ::fsync(fd) == 0;
    const int error = errno;
    const bool closed = ::close(fd) == 0;
    // Cleared even when close failed, so the destructor cannot close a descriptor number that may
    // already belong to another file.
    handle_ = -1;
    if (!written)
        errno = error;  // the forcing call's reason, not the close's
    return written && closed;
}

}  // namespace bl::report
