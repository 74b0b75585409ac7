#pragma once
// The platform calls that make file changes durable, besides plain file calls: forcing an entry to
// disk and renaming without replacing. A create, rename or unlink in a folder survives a power loss
// only once the folder itself was forced. Each platform has its own file, chosen by the build:
// ForceToDiskPosix.cpp, ForceToDiskWin.cpp.
#include <QString>

class QFile;

namespace bl {

// Forces the entry at `path` (a folder, or a plain file) to disk: its own list of entries for a
// folder, its data for a file. False, with errno set, when it could not be opened or forced; a link
// is not followed (errno ELOOP where the system says so).
bool forceToDisk(const QString& path);

// Forces what was written through the open `file` to disk. False, with errno set, when it failed.
bool forceFileToDisk(QFile& file);

// Makes the folder `path` (one level). False, with errno set (EEXIST when the name is taken).
bool makeFolder(const QString& path);

// Renames the entry `from` (a file or a folder) to `to` unless `to` exists: an existing entry is
// never replaced, and a rename onto the entry itself is refused too. False, with errno set (EEXIST
// when `to` is taken).
bool renameWithoutReplacing(const QString& from, const QString& to);

}  // namespace bl
