#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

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

}  // namespace bl
