#pragma once
// The request spool: one folder per request directly inside the spool directory, its state the
// first character of the folder's name (see RequestName.h). These are plain functions over the
// file system; none keeps state between calls, so another handler (or another run of the
// program) may change the directory between any two calls.
//
// `spoolDir` is the spool directory's path, with or without a trailing separator. Failures that
// the callers must see are thrown as SpoolError, whose what() is the user-visible text (UTF-8).
#include <QDateTime>
#include <QString>
#include <optional>
#include <stdexcept>

#include "spool/RequestName.h"

namespace spool {

class SpoolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Full path of a folder in the spool.
QString folderPath(const QString& spoolDir, const QString& folderName);
// Full path of a file (request.txt, report.txt) in a folder of the spool.
QString filePath(const QString& spoolDir, const QString& folderName, const QString& fileName);

// True when a directory exists under any of the three mail-request names (states 0, 1, 2) for
// `mailDate`: a mail once filed is never filed again, whatever its folder's state.
bool mailRequestExists(const QString& spoolDir, const QDateTime& mailDate);

// Creates the one directory spoolDir/folderName (no intermediate directories). Throws SpoolError
// with the text
//   Невозможно создать каталог: "<blank><full path>"
// when it cannot be created, already exists, or when the name could reach outside the spool
// (a path separator, ".", "..", an empty name or a NUL character).
void createRequestFolder(const QString& spoolDir, const QString& folderName);

// The first entry (folder or plain file) whose name begins with the state's digit, in ascending
// order of names compared without regard to letter case. Names beginning with a dot are hidden
// (folders being built) and are never returned. nullopt when there is none.
std::optional<QString> findFirstRequest(const QString& spoolDir, RequestState state);

// Renames the folder to the same name with its first character replaced by the new state's digit.
// Never replaces an existing entry of the new name. Returns whether the rename happened; callers
// following the Pending/Reported/Sent protocol may ignore it (the next tick finds the folder again).
bool advanceRequest(const QString& spoolDir, const QString& folderName, RequestState newState);

// At project shutdown: every Pending entry whose last-write time (local, in 2-second steps as the
// listing reports it) is later than now minus 5 seconds loses request.txt and report.txt and is
// removed. Each failure is ignored; an entry that still holds anything stays.
void removeFreshPending(const QString& spoolDir, const QDateTime& now);

}  // namespace spool
