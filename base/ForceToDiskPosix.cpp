#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdio>  // renameat2 and RENAME_NOREPLACE

#include "base/ForceToDisk.h"

namespace bl {

bool forceToDisk(const QString& path) {
    // Read-only is enough for fsync, on a folder as on a file; a link is not followed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool forced = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return forced;
}

bool forceFileToDisk(QFile& file) {
    return ::fsync(file.handle()) == 0;
}

bool makeFolder(const QString& path) {
    return ::mkdir(QFile::encodeName(path).constData(), 0777) == 0;
}

// rename(2) silently replaces an existing file, and an existing empty directory when the
// source is a directory. RENAME_NOREPLACE makes the kernel refuse instead, atomically; on file
// systems that do not support the flag, a look at the target first is the best we can do.
bool renameWithoutReplacing(const QString& fromPath, const QString& toPath) {
    const QByteArray from = QFile::encodeName(fromPath);
    const QByteArray to = QFile::encodeName(toPath);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    struct stat target;
    if (::lstat(to.constData(), &target) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT)
        return false;
    return ::rename(from.constData(), to.constData()) == 0;
}

}  // namespace bl
