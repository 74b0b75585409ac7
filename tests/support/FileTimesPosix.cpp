/*
 * Sets an entry's access and write times together through utimensat, to the millisecond.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>

#include "tests/support/FileTimes.h"

namespace test_support {

bool setLastWriteTime(const QString& path, const QDateTime& time) {
    const qint64 ms = time.toMSecsSinceEpoch();
    // Splits milliseconds into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
    const timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    const timespec times[2] = {t, t};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace test_support
