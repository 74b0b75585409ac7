#pragma once
// Forcing a folder to disk, the one platform call the spool and the token file need besides plain
// file calls: a create, rename or unlink in a folder survives a power loss only once the folder
// itself was forced. The POSIX version is ForceToDiskPosix.cpp; another platform supplies its own.
#include <QString>

namespace bl {

// Forces the entry at `path` (a folder, or a plain file) to disk: its own list of entries for a
// folder, its data for a file. False, with errno set, when it could not be opened or forced.
bool forceToDisk(const QString& path);

}  // namespace bl
