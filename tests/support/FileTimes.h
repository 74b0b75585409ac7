#pragma once
// Setting an entry's last-write time in a test, on either platform (FileTimesPosix.cpp,
// FileTimesWin.cpp): the spool's fresh-request rule reads it.
#include <QDateTime>
#include <QString>

namespace test_support {

// Sets the last-write time of the entry at `path`, a file or a folder (a link itself, never what it
// names). False when that failed.
bool setLastWriteTime(const QString& path, const QDateTime& time);

}  // namespace test_support
