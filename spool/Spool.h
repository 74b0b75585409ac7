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
#include <QStringList>
#include <optional>
#include <stdexcept>

#include "spool/RequestName.h"

namespace bl::spool {

class SpoolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Full path of a folder in the spool: spoolDir and the name joined with a '/' unless spoolDir
// already ends with one (or is empty, when the path is relative to the working directory).
QString folderPath(const QString& spoolDir, const QString& folderName);
// The folder's full path as the event log shows it: with the system's own separators ('\\' on
// Windows), as an operator would type it into a file manager.
QString shownFolderPath(const QString& spoolDir, const QString& folderName);
// Full path of a file (request.txt, report.txt) in a folder of the spool.
QString filePath(const QString& spoolDir, const QString& folderName, const QString& fileName);

// True when a directory exists under any of the three mail-request names (states 0, 1, 2) for
// `mailDate`: a mail once filed is never filed again, whatever its folder's state.
bool MailRequestExists(const QString& spoolDir, const QDateTime& mailDate);

// Creates the one directory spoolDir/folderName (no intermediate directories). Throws SpoolError
// with the text
//   Невозможно создать каталог: "<blank><full path>"
// when it cannot be created, already exists, or when the name could reach outside the spool
// (a path separator, ".", "..", an empty name or a NUL character) or holds another control
// character (U+0001 to U+001F, which Windows file names cannot hold either). A tag-request name
// whose tag part fails isSafeTagName (e.g. a tag named "." or "..") is refused the same way.
// Nothing is created when the call throws. A NUL character in the path shows as U+FFFD in the
// text, so that what() keeps the whole message.
void CreateRequestFolder(const QString& spoolDir, const QString& folderName);

// Files a new request atomically: the folder is built under a hidden name (a dot in front), gets
// request.txt with `requestBytes` (flushed to disk), and is then renamed to `folderName`. A crash
// or a failure at any point leaves either the whole request or no visible folder at all, so a
// request is never taken up without its file. Throws SpoolError with the cannot-create text when
// the folder cannot be made (refused name, a folder of that name in any state, missing spool: a
// name once filed is never filed again, for the request could never become Sent; where the file
// system refused it, the text goes on with ": " and the system's words for why, such as
// "No space left on device"), or with a write error
// text naming request.txt when the file cannot be written (a full disk, say). The build folder is
// forced to disk before the rename and the spool directory after it, so that a request once filed
// survives a power loss; when the spool cannot be forced the request is in place but the write
// error text (naming the folder) is thrown.
void fileRequest(const QString& spoolDir, const QString& folderName, const QByteArray& requestBytes);

// The first entry (folder or plain file) whose name begins with the state's digit, in ascending
// order of names compared without regard to letter case. Names beginning with a dot are hidden
// (folders being built) and are never returned. nullopt when there is none.
std::optional<QString> FindFirstRequest(const QString& spoolDir, RequestState state);

// Every entry of that state, in the same order: FindFirstRequest gives the first of these.
QStringList listRequests(const QString& spoolDir, RequestState state);

// Renames the folder to the same name with its first character replaced by the new state's digit.
// Never replaces an existing entry of the new name (nor the entry itself, when the state does not
// change), and refuses a name that is not a single entry of the spool (empty, ".", "..", a path
// separator or NUL). Works on plain files too. Returns whether the rename happened; callers
// following the Pending/Reported/Sent protocol may ignore it (the next tick finds the folder again).
// The folder is forced to disk before the rename (what was made in it is there once the new state
// shows) and the spool directory after it (a state once reached is not undone by a power loss);
// a folder that cannot be forced is not renamed.
// `failure`, when given, receives what went wrong in the system's words for it (strerror), empty
// when nothing did: why the folder did not move, or, when it did move, why the spool could not be
// forced to disk after it (the new state is then there, but a power loss may undo it).
bool AdvanceRequest(const QString& spoolDir, const QString& folderName, RequestState newState,
                    QString* failure = nullptr);

// At project shutdown: every Pending entry whose last-write time (local, in 2-second steps as the
// listing reports it) is later than now minus 5 seconds loses request.txt, report.txt and chart.png
// and is removed. Each failure is ignored; an entry that still holds anything stays. Entries are those
// FindFirstRequest chooses from; a symbolic link is left alone, so nothing outside the spool is
// ever deleted through one.
void RemoveFreshPending(const QString& spoolDir, const QDateTime& now);

}  // namespace bl::spool
