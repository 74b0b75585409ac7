#include "spool/Spool.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/ForceToDisk.h"

namespace bl::spool {

namespace {

constexpr RequestState kAllStates[] = {RequestState::Pending, RequestState::Reported, RequestState::Sent};

// A name that denotes one entry directly inside the spool and nothing else. The rules are the
// ones a tag name must meet, since a tag name is embedded in a folder name as it is.
bool isSingleEntryName(const QString& name) {
    return isSafeTagName(name);
}

// Control characters (U+0001 to U+001F; NUL is refused with the separators). The station's own
// file system takes no such folder names, and a line break or an escape sequence in a folder name
// would pass into log lines and listings as it stands.
bool hasControlCharacter(const QString& name) {
    return std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20; });
}

// What CreateRequestFolder accepts: a single entry without control characters whose tag part, if
// it is a tag-request name, is a safe tag name as well ("0__..__<stamp>" is refused although it is
// a harmless file name, because the tag ".." behind it is not a name any request may carry).
// Folders of such names that are already there (made by hand) are still found and moved on.
bool isCreatableName(const QString& name) {
    if (!isSingleEntryName(name) || hasControlCharacter(name))
        return false;
    const auto parsed = parseRequestName(name);
    return !(parsed && parsed->isTagRequest() && !isSafeTagName(parsed->tagName));
}

QString cannotCreateMessage(const QString& path) {
    QString shown = path;
    shown.replace(QChar(u'\0'), QChar(QChar::ReplacementCharacter));
    return QStringLiteral("Невозможно создать каталог: \" ") + shown + u'"';
}

// The cannot-create message for a folder the file system refused (a full, failing or read-only
// disk), followed by the system's own words for why. A name that is taken gets the message alone.
QString cannotCreateMessage(const QString& path, int error) {
    if (error == EEXIST)
        return cannotCreateMessage(path);
    return cannotCreateMessage(path) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// The key of the listing order: every UTF-16 unit mapped to upper case on its own, the way
// NTFS orders the names of a directory. Comparing with toCaseFolded() instead would put "_"
// before letters rather than after them.
QString orderKey(const QString& name) {
    QString key = name;
    for (QChar& c : key) c = c.toUpper();
    return key;
}

// The entries of the spool whose names begin with the state's digit, in listing order. Folders,
// plain files and any other kind of entry alike; names beginning with '.' (folders still being
// built by a producer) never begin with a digit, so they are never among them.
// The directory is read one entry at a time and only the names of the state are kept: the spool
// keeps every request ever answered, and a listing of them all (QDir::entryList holds a QFileInfo
// for every entry) would cost, at every tick, memory that grows with the months.
QStringList requestEntries(const QString& spoolDir, RequestState state) {
    const QChar digit(stateDigit(state));
    QDir dir(spoolDir);
    dir.setFilter(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);

    struct Entry {
        QString key;
        QString name;
    };
    std::vector<Entry> matches;
    for (QDirIterator entries(dir); entries.hasNext();) {
        entries.next();
        QString name = entries.fileName();
        if (name.startsWith(digit))
            matches.push_back({orderKey(name), std::move(name)});
    }
    // Names equal but for case (possible here, not on NTFS) fall back to plain ordinal order,
    // so the choice is the same on every call.
    std::sort(matches.begin(), matches.end(), [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.name < b.name;
    });

    QStringList names;
    names.reserve(qsizetype(matches.size()));
    for (const Entry& e : matches) names.append(e.name);
    return names;
}

// The last-write time as the original platform's directory listing gave it: local time in the
// DOS date-and-time form, i.e. rounded down to an even second.
QDateTime inTwoSecondSteps(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    const QTime t = local.time();
    return local.addMSecs(-(t.msec() + (t.second() % 2) * 1000));
}

}  // namespace

QString folderPath(const QString& spoolDir, const QString& folderName) {
    if (spoolDir.isEmpty() || spoolDir.endsWith(u'/'))
        return spoolDir + folderName;
    return spoolDir + u'/' + folderName;
}

QString shownFolderPath(const QString& spoolDir, const QString& folderName) {
    return QDir::toNativeSeparators(folderPath(spoolDir, folderName));
}

QString filePath(const QString& spoolDir, const QString& folderName, const QString& fileName) {
    return folderPath(spoolDir, folderName) + u'/' + fileName;
}

bool MailRequestExists(const QString& spoolDir, const QDateTime& mailDate) {
    return std::any_of(std::begin(kAllStates), std::end(kAllStates), [&](RequestState state) {
        return QFileInfo(folderPath(spoolDir, MailRequestName(state, mailDate))).isDir();
    });
}

void CreateRequestFolder(const QString& spoolDir, const QString& folderName) {
    const QString path = folderPath(spoolDir, folderName);
    // QDir::mkdir creates one level only and fails when the entry exists already.
    if (!isCreatableName(folderName) || !QDir().mkdir(path))
        throw SpoolError(cannotCreateMessage(path).toStdString());
}

namespace {

// Writes the whole file and forces it to disk before the folder becomes visible.
// `shownPath` is the path the messages name: the file's place once the request is filed.
std::string writeErrorMessage(const QString& shownPath, const QString& why) {
    return QStringLiteral("Ошибка записи файла \"%1\": %2").arg(shownPath, why).toStdString();
}

void writeDurably(const QString& path, const QByteArray& bytes, const QString& shownPath) {
    QFile file(path);
    const auto fail = [&](const QString& why) { throw SpoolError(writeErrorMessage(shownPath, why)); };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush())
        fail(file.errorString());
    if (!bl::forceFileToDisk(file))
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    file.close();
}

void removeBuildFolder(const QString& path) {
    QFile::remove(path + u'/' + kRequestFileName);
    QDir().rmdir(path);
}

}  // namespace

void fileRequest(const QString& spoolDir, const QString& folderName, const QByteArray& requestBytes) {
    const QString path = folderPath(spoolDir, folderName);
    // A name taken in any state is refused: a second request under the name of one that moved on
    // could never become Sent (the Sent name is taken), and would be mailed again and again.
    const bool taken = std::any_of(std::begin(kAllStates), std::end(kAllStates), [&](RequestState state) {
        return QFileInfo::exists(folderPath(spoolDir, withState(folderName, state)));
    });
    if (!isCreatableName(folderName) || taken)
        throw SpoolError(cannotCreateMessage(path).toStdString());
    const QString building = folderPath(spoolDir, QLatin1Char('.') + folderName);
    // A build folder left by a crash holds nothing that was ever visible: start it afresh.
    removeBuildFolder(building);
    // The hidden build folder is ours, not the operator's: every message names the folder the
    // request was to be filed in.
    if (!bl::makeFolder(building))
        throw SpoolError(cannotCreateMessage(path, errno).toStdString());
    try {
        writeDurably(building + u'/' + kRequestFileName, requestBytes, path + u'/' + kRequestFileName);
        // request.txt's entry in the build folder: without it a power loss could leave the folder
        // in place but empty.
        if (!bl::forceToDisk(building))
            throw SpoolError(writeErrorMessage(path, QString::fromLocal8Bit(std::strerror(errno))));
    } catch (...) {
        removeBuildFolder(building);
        throw;
    }
    if (!bl::renameWithoutReplacing(building, path)) {
        const int error = errno;
        removeBuildFolder(building);
        throw SpoolError(cannotCreateMessage(path, error).toStdString());
    }
    // The rename into place, on disk before the request is called filed: a tag change's request
    // has no second source.
    if (!bl::forceToDisk(spoolDir.isEmpty() ? QStringLiteral(".") : spoolDir))
        throw SpoolError(writeErrorMessage(path, QString::fromLocal8Bit(std::strerror(errno))));
}

QStringList listRequests(const QString& spoolDir, RequestState state) {
    return requestEntries(spoolDir, state);
}

std::optional<QString> FindFirstRequest(const QString& spoolDir, RequestState state) {
    const QStringList names = requestEntries(spoolDir, state);
    if (names.isEmpty())
        return std::nullopt;
    return names.first();
}

bool AdvanceRequest(const QString& spoolDir, const QString& folderName, RequestState newState,
                    QString* failure) {
    const auto why = [failure](int error) {
        if (failure)
            *failure = QString::fromLocal8Bit(std::strerror(error));
    };
    if (failure)
        failure->clear();
    if (!isSingleEntryName(folderName)) {
        why(EINVAL);
        return false;
    }
    const QString from = folderPath(spoolDir, folderName);
    // What was made in the folder (report.txt, chart.png) is on disk before the new state shows
    // it. An entry that cannot be opened (a link, say) has nothing of ours to force; one that
    // cannot be forced keeps its state until a later tick.
    if (!bl::forceToDisk(from) && errno != ENOENT && errno != ELOOP && errno != EACCES) {
        why(errno);
        return false;
    }
    // Unchanged state: the target is the entry itself, which exists, so the rename is refused.
    if (!bl::renameWithoutReplacing(from, folderPath(spoolDir, withState(folderName, newState)))) {
        why(errno);
        return false;
    }
    // The new state on disk: a reply sent must not be sent again after a power loss. A failure
    // here leaves the rename made; the worst a power loss can then do is what it did before.
    if (!bl::forceToDisk(spoolDir.isEmpty() ? QStringLiteral(".") : spoolDir))
        why(errno);
    return true;
}

void RemoveFreshPending(const QString& spoolDir, const QDateTime& now) {
    const QDateTime limit = now.addSecs(-5);
    for (const QString& name : requestEntries(spoolDir, RequestState::Pending)) {
        const QString path = folderPath(spoolDir, name);
        const QFileInfo info(path);
        if (info.isSymLink())
            continue;
        if (!(inTwoSecondSteps(info.lastModified()) > limit))
            continue;
        // Each step may fail (a plain file has no files inside and is no directory; a folder
        // holding anything else cannot be removed); the entry then simply stays.
        QFile::remove(filePath(spoolDir, name, kRequestFileName));
        QFile::remove(filePath(spoolDir, name, kReportFileName));
        QFile::remove(filePath(spoolDir, name, kChartFileName));
        QDir().rmdir(path);
    }
}

}  // namespace bl::spool
