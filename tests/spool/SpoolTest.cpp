/*
 * Runs the spool functions against real directories under a temporary folder and compares what is
 * on disk before and after a call. A request is an entry whose name begins with its state, 0 for
 * Pending, 1 for Reported and 2 for Sent, so moving it on changes only its name. The table tests
 * build entries with make(), record them with snapshot() or tree(), make the call and compare, so
 * a refused call must leave the disk as it was. Failures are also checked by the text of
 * SpoolError or the system's reason. The last test covers forceToDisk() on its own.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <vector>

#include "base/ForceToDisk.h"
#include "spool/Spool.h"
#include "tests/spool/TestSupport.h"
#include "tests/support/FileTimes.h"

using bl::spool::RequestState;

namespace {

const QDateTime kStamp = local(2011, 3, 27, 14, 5, 9);

// An entry to put into a spool. A folder holds the listed files; every file's text names the
// entry and the file, so a moved or surviving file can be told apart from any other.
struct Entry {
    enum Kind { Folder, File };
    QString name;
    Kind kind = Folder;
    // Left out, this means one request.txt. Given as {} it means an empty folder, because an
    // explicit empty list replaces the default. It plays no part for a plain file.
    QStringList files = {bl::spool::kRequestFileName};
};

QString fileText(const QString& entry, const QString& file) {
    return entry + u'/' + file;
}

void writeFile(const QString& path, const QString& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(text.toUtf8());
}

// Gives a marker instead of an empty text when the file cannot be opened, so that a comparison
// tells an unreadable file from an empty one.
QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<unreadable>");
}

void make(const QString& dir, const Entry& e) {
    const QString path = dir + u'/' + e.name;
    if (e.kind == Entry::File) {
        writeFile(path, fileText(e.name, QString()));
        return;
    }
    ASSERT_TRUE(QDir().mkdir(path)) << path.toStdString();
    for (const QString& file : e.files) writeFile(path + u'/' + file, fileText(e.name, file));
}

// Hidden is needed to see the dot-named build folders, and System to list links whose target is
// gone. Without them such a leftover would go unnoticed.
constexpr QDir::Filters kEverything = QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot;

// What a spool holds: entry name -> its kind and, for a folder, its files and their texts.
QMap<QString, QString> snapshot(const QString& dir) {
    QMap<QString, QString> result;
    for (const QFileInfo& info : QDir(dir).entryInfoList(kEverything, QDir::Name)) {
        if (!info.isDir()) {
            result[info.fileName()] = QStringLiteral("file:") + readFile(info.filePath());
            continue;
        }
        QStringList inside;
        // Sorted by name so that the joined text is fixed. A folder 0__a with both files gives
        // "folder:report.txt=0__a/report.txt|request.txt=0__a/request.txt".
        for (const QFileInfo& f : QDir(info.filePath()).entryInfoList(kEverything, QDir::Name))
            inside << f.fileName() + u'=' + (f.isDir() ? QStringLiteral("<folder>") : readFile(f.filePath()));
        result[info.fileName()] = QStringLiteral("folder:") + inside.join(u'|');
    }
    return result;
}

// The snapshot value `e` has right after make(); `files` overrides the files it still holds.
QString described(const Entry& e, std::optional<QStringList> files = std::nullopt) {
    if (e.kind == Entry::File)
        return QStringLiteral("file:") + fileText(e.name, QString());
    QStringList names = files.value_or(e.files);
    // snapshot() lists files by name, so the same order is needed here: the pair request.txt,
    // report.txt has to become report.txt, request.txt, or equal folders would compare unequal.
    names.sort();
    QStringList inside;
    for (const QString& file : names) inside << file + u'=' + fileText(e.name, file);
    return QStringLiteral("folder:") + inside.join(u'|');
}

// Every path below `root`, to show that a refused call created nothing anywhere.
QStringList tree(const QString& root) {
    QStringList paths;
    QDirIterator it(root, kEverything, QDirIterator::Subdirectories);
    while (it.hasNext()) paths << it.next();
    paths.sort();
    return paths;
}

void setLastWrite(const QString& path, const QDateTime& time) {
    ASSERT_TRUE(test_support::setLastWriteTime(path, time)) << path.toStdString();
}

class Spool : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        // The spool, like the row directories, sits one level below the temporary folder, so that
        // a call that climbs out of it, as with "../escape", still lands where tree(tmp_.path())
        // can see it.
        dir_ = tmp_.path() + QStringLiteral("/spool");
        ASSERT_TRUE(QDir().mkdir(dir_));
    }
    // A fresh spool directory for one table row.
    QString rowSpool(size_t row) {
        const QString dir = tmp_.path() + QStringLiteral("/row") + QString::number(row);
        EXPECT_TRUE(QDir().mkdir(dir));
        return dir;
    }

    QTemporaryDir tmp_;
    QString dir_;
};

// A trailing slash on the spool directory must not be doubled, and an empty directory must give
// the bare folder name: "" and "0__x" give "0__x", not "/0__x", which would point at the root of
// the file system.
TEST_F(Spool, Paths) {
    const struct {
        QString spoolDir;
        QString folder;
        QString expectedFolder;
    } rows[] = {
        {QStringLiteral("/data/requests"), QStringLiteral("0__x"), QStringLiteral("/data/requests/0__x")},
        {QStringLiteral("/data/requests/"), QStringLiteral("0__x"), QStringLiteral("/data/requests/0__x")},
        {QStringLiteral("C:/base/requests/"), QStringLiteral("1__x"),
         QStringLiteral("C:/base/requests/1__x")},
        {QString(), QStringLiteral("0__x"), QStringLiteral("0__x")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.spoolDir.toStdString());
        EXPECT_EQ(bl::spool::folderPath(row.spoolDir, row.folder), row.expectedFolder);
        EXPECT_EQ(bl::spool::filePath(row.spoolDir, row.folder, bl::spool::kReportFileName),
                  row.expectedFolder + QStringLiteral("/report.txt"));
    }
    EXPECT_EQ(bl::spool::kRequestFileName, QStringLiteral("request.txt"));
}

// A missing directory is no error for the search: it answers with no value, the same as an empty
// one.
TEST_F(Spool, NothingToFindInAnEmptyOrMissingSpool) {
    for (const QString& dir : {dir_, tmp_.path() + QStringLiteral("/missing")}) {
        for (RequestState s : {RequestState::Pending, RequestState::Reported, RequestState::Sent})
            EXPECT_FALSE(bl::spool::FindFirstRequest(dir, s).has_value()) << dir.toStdString();
    }
}

// The consumers take the first entry of the listing order, one per tick. Each name below is
// taken in turn and moved on to Sent, which must hand the consumer the next one.
TEST_F(Spool, ListingOrderIsCaseInsensitiveAndSkipsHiddenEntries) {
    // These two names differ in case and year. Compared without case they tie up to the year, so
    // 2010 comes first; compared with case, 'P' sorts before 'p' and the 2011 one would win.
    const QString pumpOld = QStringLiteral("0__pump__2010_01_01__00_00_00");
    const QString pumpNew = QStringLiteral("0__Pump__2011_01_01__00_00_00");
    const QString alpha = QStringLiteral("0__alpha__2011_03_27__14_05_09");
    const QString zeta = QStringLiteral("0__Zeta__2011_03_27__14_05_09");
    const QString underscore = QStringLiteral("0___x__2011_03_27__14_05_09");
    const QString cyrillic = QStringLiteral("0__Насос__2011_03_27__14_05_09");
    // A leading 0 is enough to count as pending, so this plain file is a request too. It comes
    // first because 'A' (0x41) sorts before '_' (0x5F); compared in lower case, 'a' (0x61) would
    // put it last.
    const QString plainFile = QStringLiteral("0abc");
    const QString mailLate = QStringLiteral("0__2011_03_27__14_05_09");
    const QString mailEarly = QStringLiteral("0__2011_03_26__23_00_00");
    const QString hidden = QStringLiteral(".0__2000_01_01__00_00_00");
    const QString reported = QStringLiteral("1__2000_01_01__00_00_00");

    for (const QString& name :
         {cyrillic, underscore, zeta, pumpNew, mailLate, alpha, hidden, reported, pumpOld, mailEarly})
        make(dir_, {name});
    make(dir_, {plainFile, Entry::File});

    // Upper-case order, as NTFS lists: 'A' < '_' and 'Z' < '_'; Cyrillic after Latin.
    const QStringList expected = {plainFile, mailEarly, mailLate,   alpha,   pumpOld,
                                  pumpNew,   zeta,      underscore, cyrillic};
    const QString withSlash = dir_ + u'/';
    EXPECT_EQ(bl::spool::listRequests(dir_, RequestState::Pending), expected);
    EXPECT_EQ(bl::spool::FindFirstRequest(withSlash, RequestState::Reported), reported);
    for (const QString& name : expected) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(bl::spool::FindFirstRequest(withSlash, RequestState::Pending), name);
        ASSERT_TRUE(bl::spool::AdvanceRequest(withSlash, name, RequestState::Sent));
    }
    EXPECT_FALSE(bl::spool::FindFirstRequest(dir_, RequestState::Pending).has_value());
    EXPECT_TRUE(QFileInfo(dir_ + u'/' + hidden).isDir());
    EXPECT_EQ(bl::spool::FindFirstRequest(dir_, RequestState::Sent), QStringLiteral("2abc"));
}

// Each row fills its own directory, asks for one move and compares the whole directory with the
// expected picture. A taken target must be refused even where a POSIX rename() would silently
// replace it, as it does with an empty folder under a folder or a file under a file.
TEST_F(Spool, StateMoves) {
    const QString pending = bl::spool::MailRequestName(RequestState::Pending, kStamp);
    const QString reported = bl::spool::MailRequestName(RequestState::Reported, kStamp);
    const QString tagReported = bl::spool::withState(
        bl::spool::TagRequestName(QStringLiteral("Pump"), kStamp), RequestState::Reported);
    // Not creatable, but one made by hand must not stall the requests behind it.
    const QString withLineBreak = bl::spool::TagRequestName(QStringLiteral("Pump\nFault"), kStamp);
    // `error`: the system's reason the call gives for not moving (0: it moved, nothing to tell).
    const struct {
        const char* label;
        std::vector<Entry> before;
        QString folder;
        RequestState to;
        bool moves;
        // A taken target is EEXIST, whatever lies there, and so is a move to the state the entry
        // already has, since the target is then the entry itself. A missing source is ENOENT. A
        // name that is empty or has a slash in it is EINVAL, even if the folder it seems to mean
        // exists.
        int error;
    } rows[] = {
        {"pending to reported",
         {{pending, Entry::Folder, {"request.txt", "report.txt"}}},
         pending,
         RequestState::Reported,
         true,
         0},
        {"reported tag request to sent",
         {{tagReported, Entry::Folder, {"request.txt", "report.txt"}}},
         tagReported,
         RequestState::Sent,
         true,
         0},
        {"empty pending folder", {{pending, Entry::Folder, {}}}, pending, RequestState::Reported, true, 0},
        {"folder made by hand with a line break in its name",
         {{withLineBreak, Entry::Folder, {"request.txt"}}},
         withLineBreak,
         RequestState::Reported,
         true,
         0},
        {"plain file taken as a request", {{"0abc", Entry::File}}, "0abc", RequestState::Reported, true, 0},
        {"target is an empty folder",
         {{pending}, {reported, Entry::Folder, {}}},
         pending,
         RequestState::Reported,
         false,
         EEXIST},
        {"target is a folder with files",
         {{pending}, {reported}},
         pending,
         RequestState::Reported,
         false,
         EEXIST},
        {"target is a plain file",
         {{pending}, {reported, Entry::File}},
         pending,
         RequestState::Reported,
         false,
         EEXIST},
        {"plain file onto plain file",
         {{"0abc", Entry::File}, {"1abc", Entry::File}},
         "0abc",
         RequestState::Reported,
         false,
         EEXIST},
        {"source missing", {{reported}}, pending, RequestState::Sent, false, ENOENT},
        {"same state", {{pending}}, pending, RequestState::Pending, false, EEXIST},
        {"name with a trailing slash", {{pending}}, pending + u'/', RequestState::Reported, false, EINVAL},
        {"empty name", {{pending}}, QString(), RequestState::Reported, false, EINVAL},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.label);
#ifdef _WIN32
        // Windows refuses control characters in file names: no such folder can exist there.
        if (row.folder.contains(u'\n'))
            continue;
#endif
        const QString dir = rowSpool(i);
        for (const Entry& e : row.before) make(dir, e);
        auto expected = snapshot(dir);
        // Only the key changes. The entry 0abc becomes 1abc while its text stays "0abc/", which
        // shows that the file was moved and not made anew.
        if (row.moves)
            expected[bl::spool::withState(row.folder, row.to)] = expected.take(row.folder);

        // Preset so that success is seen to clear it: a call that left the argument alone would
        // leave this text and fail the comparison with an empty string.
        QString failure = QStringLiteral("not told");
        EXPECT_EQ(bl::spool::AdvanceRequest(dir, row.folder, row.to, &failure), row.moves);
        EXPECT_EQ(failure, row.error == 0 ? QString() : QString::fromLocal8Bit(std::strerror(row.error)));
        EXPECT_EQ(snapshot(dir), expected);
    }
}

// A mail counts as filed if a folder with its time exists in Pending, Reported or Sent, empty or
// not. A plain file of that name, a tag request of the same time and a dot-named build folder do
// not count.
TEST_F(Spool, MailAlreadyFiledInAnyState) {
    const struct {
        const char* label;
        std::vector<Entry> existing;
        // Matched as local time to the whole second. With a folder for 14:05:09, a mail of
        // 14:05:09.500 is found, and so is the same instant given in UTC; a folder for 14:05:10 is
        // no match.
        QDateTime mailDate;
        bool exists;
    } rows[] = {
        {"nothing filed", {}, kStamp, false},
        {"pending folder", {{bl::spool::MailRequestName(RequestState::Pending, kStamp)}}, kStamp, true},
        {"reported folder", {{bl::spool::MailRequestName(RequestState::Reported, kStamp)}}, kStamp, true},
        {"sent folder, empty",
         {{bl::spool::MailRequestName(RequestState::Sent, kStamp), Entry::Folder, {}}},
         kStamp,
         true},
        {"same second, mail date with a fraction",
         {{bl::spool::MailRequestName(RequestState::Sent, kStamp)}},
         kStamp.addMSecs(500),
         true},
        {"mail date given in UTC",
         {{bl::spool::MailRequestName(RequestState::Reported, kStamp)}},
         kStamp.toUTC(),
         true},
        {"folder of the next second",
         {{bl::spool::MailRequestName(RequestState::Pending, kStamp.addSecs(1))}},
         kStamp,
         false},
        {"plain file of the pending name",
         {{bl::spool::MailRequestName(RequestState::Pending, kStamp), Entry::File}},
         kStamp,
         false},
        {"tag request of the same time",
         {{bl::spool::TagRequestName(QStringLiteral("Pump"), kStamp)}},
         kStamp,
         false},
        {"hidden folder being built",
         {{u'.' + bl::spool::MailRequestName(RequestState::Pending, kStamp)}},
         kStamp,
         false},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        const QString dir = rowSpool(i);
        for (const Entry& e : row.existing) make(dir, e);
        EXPECT_EQ(bl::spool::MailRequestExists(dir, row.mailDate), row.exists) << "row: " << row.label;
    }
}

// Names that must be accepted as they stand: Cyrillic letters, a double underscore inside the tag,
// a tag ending in a dot, and a name beginning with a dot.
TEST_F(Spool, CreateRequestFolder) {
    const QString names[] = {
        bl::spool::MailRequestName(RequestState::Pending, kStamp),
        bl::spool::TagRequestName(QStringLiteral("Pump1_Fault"), kStamp),
        bl::spool::TagRequestName(QStringLiteral("Насос_Авария"), kStamp),
        bl::spool::TagRequestName(QStringLiteral("Line__A"), kStamp),
        bl::spool::TagRequestName(QStringLiteral("x."), kStamp),
        QStringLiteral(".0__building"),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        bl::spool::CreateRequestFolder(dir_, name);
        EXPECT_TRUE(QFileInfo(dir_ + u'/' + name).isDir());
    }
    bl::spool::CreateRequestFolder(dir_ + u'/', QStringLiteral("1__with_slash"));
    EXPECT_TRUE(QFileInfo(dir_ + QStringLiteral("/1__with_slash")).isDir());
    // The six names and the one made just above give 7, the hidden one included, so no extra
    // folder was made on the way.
    EXPECT_EQ(QDir(dir_).entryList(kEverything).size(), qsizetype(std::size(names)) + 1);
}

// Each refusal must give the same cannot-create text. A tag is checked although it is only part of
// the folder name: "." and ".." as whole tags are refused, while "x." in the test above is
// accepted.
TEST_F(Spool, CreateRequestFolderFailures) {
    const QString name = bl::spool::MailRequestName(RequestState::Pending, kStamp);
    const QString missing = tmp_.path() + QStringLiteral("/missing/spool");
    const struct {
        const char* label;
        // dir_ here stands for a fresh directory made for the row; another value is used as it is,
        // which is how the missing parent reaches the call.
        QString spoolDir;
        QString folder;
        // For the slash rows the part before the slash is made beforehand. With folder a in place,
        // a plain mkdir of a/b would succeed, so only a check of the name can refuse it.
        std::vector<Entry> existing;
    } rows[] = {
        {"folder exists", dir_, name, {{name}}},
        {"empty folder exists", dir_, name, {{name, Entry::Folder, {}}}},
        {"plain file of that name exists", dir_, name, {{name, Entry::File}}},
        {"spool's parent missing", missing, name, {}},
        {"empty name", dir_, QString(), {}},
        {"dot", dir_, QStringLiteral("."), {}},
        {"dot dot", dir_, QStringLiteral(".."), {}},
        {"slash", dir_, QStringLiteral("a/b"), {{"a", Entry::Folder, {}}}},
        {"climbing out", dir_, QStringLiteral("../escape"), {}},
        {"backslash", dir_, QStringLiteral("a\\b"), {}},
        {"NUL", dir_, QStringLiteral("0__a") + QChar(u'\0') + QStringLiteral("b"), {}},
        {"tag named dot", dir_, bl::spool::TagRequestName(QStringLiteral("."), kStamp), {}},
        {"tag named dot dot", dir_, bl::spool::TagRequestName(QStringLiteral(".."), kStamp), {}},
        {"tag with slash",
         dir_,
         bl::spool::TagRequestName(QStringLiteral("0__a/b"), kStamp),
         {{"0__0__a", Entry::Folder, {}}}},
        {"tag with backslash", dir_, bl::spool::TagRequestName(QStringLiteral("a\\b"), kStamp), {}},
        // Control characters were taken into folder names as they stood.
        {"tag with line break", dir_, bl::spool::TagRequestName(QStringLiteral("Pump\nFault"), kStamp), {}},
        {"tag with carriage return", dir_, bl::spool::TagRequestName(QStringLiteral("Pump\r"), kStamp), {}},
        {"tag with tab", dir_, bl::spool::TagRequestName(QStringLiteral("Pump\tFault"), kStamp), {}},
        {"tag with escape sequence",
         dir_,
         bl::spool::TagRequestName(QStringLiteral("\x1b[31mPump"), kStamp),
         {}},
        {"tag of U+0001", dir_, bl::spool::TagRequestName(QString(QChar(1)), kStamp), {}},
        {"tag with U+001F", dir_, bl::spool::TagRequestName(QStringLiteral("Pump\x1f"), kStamp), {}},
        {"control character in another name", dir_, QStringLiteral("1__a\x7f\x1f"), {}},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.label);
        const QString dir = row.spoolDir == dir_ ? rowSpool(i) : row.spoolDir;
        for (const Entry& e : row.existing) make(dir, e);
        // Taken after the row's own entries are made and over the whole temporary folder, so that
        // "../escape" would show up beside the row directory.
        const QStringList before = tree(tmp_.path());

        QString shownPath = dir + u'/' + row.folder;
        // what() is a C string and would end at a NUL, so the message is expected to show U+FFFD
        // in its place: 0__a, the mark, then b.
        shownPath.replace(QChar(u'\0'), QChar(0xFFFD));
        const QString expected = QStringLiteral("Невозможно создать каталог: \" ") + shownPath + u'"';
        try {
            bl::spool::CreateRequestFolder(dir, row.folder);
            ADD_FAILURE() << "row: " << row.label << ": no error";
        } catch (const bl::spool::SpoolError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), expected) << "row: " << row.label;
        }
        EXPECT_EQ(tree(tmp_.path()), before) << "row: " << row.label;
    }
}

// Compares the raw bytes of what() with a literal, without the detour through QString that the
// other failure tests take. This pins the encoding too: UTF-8 text, with the path as
// QFile::encodeName() writes it.
TEST_F(Spool, CannotCreateMessageText) {
    const QString name = QStringLiteral("0__2011_03_27__14_05_09");
    make(dir_, {name});
    try {
        bl::spool::CreateRequestFolder(dir_, name);
        FAIL() << "no error";
    } catch (const bl::spool::SpoolError& e) {
        const std::string expected = "Невозможно создать каталог: \" " +
                                     QFile::encodeName(dir_).toStdString() + "/0__2011_03_27__14_05_09\"";
        EXPECT_EQ(std::string(e.what()), expected);
    }
}

// The rows share one spool and one call, so fresh pending folders must go while their neighbours
// stay. A plain file, a hidden folder and the later states stay although they are just as fresh.
TEST_F(Spool, RemoveFreshPending) {
    enum After { Removed, Untouched, Emptied };
    // For this time the limit lies between 14:05:04 and 14:05:06. Written times count in steps of
    // two seconds, rounded down: 14:05:05.5 counts as 14:05:04 and stays, 14:05:07.9 counts as
    // 14:05:06 and goes. A time after now, such as 14:05:30, goes too.
    const QDateTime now = local(2011, 3, 27, 14, 5, 10);
    const QStringList both = {bl::spool::kRequestFileName, bl::spool::kReportFileName};
    const struct {
        const char* label;
        Entry entry;
        // Without a time set by hand the entries would carry the real time of the run, long after
        // now, and even the folder meant to be 10 s old would count as fresh.
        QDateTime written;
        After after;
    } rows[] = {
        {"pending, 3 s old", {"0__2011_03_27__14_05_07", Entry::Folder, both}, now.addSecs(-3), Removed},
        {"pending, 10 s old", {"0__2011_03_27__14_05_00", Entry::Folder, both}, now.addSecs(-10), Untouched},
        {"pending tag request, 3 s old", {"0__Pump__2011_03_27__14_05_07"}, now.addSecs(-3), Removed},
        {"pending, empty, 3 s old", {"0__2011_03_27__14_05_06", Entry::Folder, {}}, now.addSecs(-3), Removed},
        {"pending, 3 s old, holding another file",
         {"0__2011_03_27__14_05_08", Entry::Folder, {"request.txt", "report.txt", "notes.txt"}},
         now.addSecs(-3),
         Emptied},
        {"pending, 14:05:05.5 reads as 14:05:04",
         {"0__a__2011_03_27__14_05_05"},
         now.addMSecs(-4500),
         Untouched},
        {"pending, 14:05:06.0 first step past the limit",
         {"0__b__2011_03_27__14_05_06"},
         now.addSecs(-4),
         Removed},
        {"pending, 14:05:07.9 reads as 14:05:06",
         {"0__c__2011_03_27__14_05_07"},
         now.addMSecs(-2100),
         Removed},
        {"pending, written after now", {"0__d__2011_03_27__14_05_30"}, now.addSecs(20), Removed},
        {"reported, 3 s old", {"1__2011_03_27__14_05_07", Entry::Folder, both}, now.addSecs(-3), Untouched},
        {"sent, 3 s old", {"2__2011_03_27__14_05_07", Entry::Folder, both}, now.addSecs(-3), Untouched},
        {"plain file 0abc, 3 s old", {"0abc", Entry::File}, now.addSecs(-3), Untouched},
        {"hidden folder being built, 3 s old", {".0__2011_03_27__14_05_07"}, now.addSecs(-3), Untouched},
    };
    for (const auto& row : rows) make(dir_, row.entry);
    for (const auto& row : rows)  // after the files are written, which touches the folder
        setLastWrite(dir_ + u'/' + row.entry.name, row.written);

    bl::spool::RemoveFreshPending(dir_, now);

    const auto after = snapshot(dir_);
    // Counts the entries that should stay, so that the final size check catches one that appears
    // under a name no row lists. Six Untouched rows and one Emptied row make 7.
    qsizetype remaining = 0;
    for (const auto& row : rows) {
        const QString name = row.entry.name;
        switch (row.after) {
            case Removed:
                EXPECT_FALSE(after.contains(name)) << "row: " << row.label;
                break;
            case Untouched:
                ++remaining;
                EXPECT_EQ(after.value(name), described(row.entry)) << "row: " << row.label;
                break;
            case Emptied:
                ++remaining;
                EXPECT_EQ(after.value(name), described(row.entry, QStringList{"notes.txt"}))
                    << "row: " << row.label;
                break;
        }
    }
    EXPECT_EQ(after.size(), remaining);
}

// The link has a pending name and leads to a folder outside the spool that holds a request.txt, a
// name the clean-up deletes in real pending folders. Neither that file nor the link itself may go.
TEST_F(Spool, RemoveFreshPendingDeletesNothingThroughASymbolicLink) {
#ifdef _WIN32
    GTEST_SKIP() << "QFile::link makes a shell shortcut (.lnk) on Windows, not a link the file system "
                    "follows; a symbolic link needs a privilege a user has not by default";
#endif
    // The real clock is used because the link's own time is that of its creation just below. Link
    // and target are then both fresh, whichever of the two times is read.
    const QDateTime now = QDateTime::currentDateTime();
    const QString outside = tmp_.path() + QStringLiteral("/outside");
    make(tmp_.path(), {QStringLiteral("outside")});
    ASSERT_TRUE(QFile::link(outside, dir_ + QStringLiteral("/0__link")));
    setLastWrite(outside, now.addSecs(-1));

    bl::spool::RemoveFreshPending(dir_, now);

    EXPECT_EQ(readFile(outside + QStringLiteral("/request.txt")), fileText("outside", "request.txt"));
    EXPECT_TRUE(QFileInfo(dir_ + QStringLiteral("/0__link")).isSymLink());
}

}  // namespace

namespace {

TEST_F(Spool, FileRequestShowsTheWholeRequestOrNothing) {
    const QString name = bl::spool::TagRequestName(QStringLiteral("Pump1_Fault"), kStamp);
    // The lines end in CR LF and are compared as bytes. The file is read back without the Text
    // flag, which would turn CR LF into LF and hide a change.
    const QByteArray bytes("AlarmTag\r\nRus\r\n27.03.2011 14:04\r\n27.03.2011 14:06\r\n101\r\n");
    bl::spool::fileRequest(dir_, name, bytes);
    QFile file(bl::spool::filePath(dir_, name, bl::spool::kRequestFileName));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    EXPECT_EQ(QDir(dir_).entryList(kEverything), QStringList{name}) << "no build folder is left";

    // The same name again, and a refused tag name: the cannot-create text, nothing new.
    for (const QString& refused : {name, bl::spool::TagRequestName(QStringLiteral(".."), kStamp)}) {
        SCOPED_TRACE(refused.toStdString());
        const QStringList before = tree(tmp_.path());
        try {
            bl::spool::fileRequest(dir_, refused, bytes);
            ADD_FAILURE() << "no error";
        } catch (const bl::spool::SpoolError& e) {
            EXPECT_TRUE(
                QString::fromUtf8(e.what()).startsWith(QStringLiteral("Невозможно создать каталог: \" ")));
        }
        EXPECT_EQ(tree(tmp_.path()), before);
    }
}

TEST_F(Spool, FileRequestRefusesANameFiledBeforeWhateverItsStateNow) {
    // The same tag at the same second once more (a restart within that second, or the hour a
    // clock turned back repeats): the first request went on to Reported or Sent meanwhile.
    const QString name = bl::spool::TagRequestName(QStringLiteral("Pump1_Fault"), kStamp);
    for (const RequestState state : {RequestState::Reported, RequestState::Sent}) {
        SCOPED_TRACE(int(state));
        // Only the moved-on folder exists in this round, so the pending name itself is free and
        // making it would succeed. The refusal has to come from looking at the other states.
        const QString movedOn = bl::spool::withState(name, state);
        ASSERT_TRUE(QDir(dir_).mkdir(movedOn));
        const QStringList before = tree(tmp_.path());
        try {
            bl::spool::fileRequest(dir_, name, "AlarmTag\r\n");
            ADD_FAILURE() << "no error";
        } catch (const bl::spool::SpoolError& e) {
            // The text names the pending folder that was asked for, not the moved-on one that
            // blocks it, and ends at the quote with no system reason.
            EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Невозможно создать каталог: \" ") +
                                                       bl::spool::folderPath(dir_, name) + u'"');
        }
        EXPECT_EQ(tree(tmp_.path()), before);
        // Removed so that the next round tests Sent alone. rmdir() takes only an empty folder, so
        // this would also fail if the refused call had written something into it.
        ASSERT_TRUE(QDir(dir_).rmdir(movedOn));
    }
}

// A folder the file system refuses (a full, failing or read-only disk; here a spool that is gone, or
// a plain file) gets the cannot-create text followed by the system's words for why; a name that is
// taken gets the text alone (above).
#ifdef _WIN32
// Windows tells a path through a plain file as one not found (ERROR_PATH_NOT_FOUND).
constexpr int kNotAFolderOnTheWay = ENOENT;
#else
constexpr int kNotAFolderOnTheWay = ENOTDIR;
#endif

TEST_F(Spool, FileRequestTheFileSystemRefusesSaysWhy) {
    const QString name = bl::spool::MailRequestName(RequestState::Pending, kStamp);
    QFile plain(tmp_.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const struct {
        const char* label;
        QString spool;
        int error;
    } rows[] = {{"spool gone", tmp_.filePath("gone"), ENOENT},
                {"spool a plain file", plain.fileName(), kNotAFolderOnTheWay}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        QString error;
        try {
            bl::spool::fileRequest(row.spool, name, "tlg\r\n");
        } catch (const bl::spool::SpoolError& e) {
            error = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(error, QStringLiteral("Невозможно создать каталог: \" ") +
                             bl::spool::folderPath(row.spool, name) + QStringLiteral("\": ") +
                             QString::fromLocal8Bit(std::strerror(row.error)));
    }
}

TEST_F(Spool, FileRequestThatCannotWriteItsFileLeavesNoVisibleFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "a full disk is made with a file-size limit (setrlimit), which Windows has not";
#else
    // A file-size limit makes the write fail the way a full disk does.
    const QString name = bl::spool::MailRequestName(RequestState::Pending, kStamp);
    ::signal(SIGXFSZ, SIG_IGN);
    // Going over RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, as set just above, the write fails with an error instead.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard one stays as it was, because an unprivileged
    // process can raise its soft limit again only up to the hard one.
    small.rlim_cur = 8;
    // The limit holds for the whole process, so just the one call runs before it is put back. Its
    // 100 bytes exceed the 8 allowed, while making a folder is not affected.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    try {
        bl::spool::fileRequest(dir_, name, QByteArray(100, 'x'));
    } catch (const bl::spool::SpoolError& e) {
        error = QString::fromUtf8(e.what());
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Ошибка записи файла \""))) << error.toStdString();
    EXPECT_TRUE(QDir(dir_).entryList(kEverything).isEmpty())
        << "neither the folder nor its build folder stays";
#endif
}

}  // namespace

namespace {

// The one platform call of the spool: a folder or a file is forced, a missing entry or a link is
// not (a link is never followed: nothing outside the spool is touched through one).
TEST(ForceToDisk, FoldersAndFilesAreForcedMissingEntriesAndLinksAreNot) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    QFile file(dir.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct Row {
        const char* entry;
        bool forced;
        int error;
    };
    std::vector<Row> rows = {{"folder", true, 0}, {"file", true, 0}, {"missing", false, ENOENT}};
#ifndef _WIN32
    // On Windows QFile::link makes a shell shortcut (.lnk), an ordinary file.
    ASSERT_TRUE(QFile::link(dir.filePath("folder"), dir.filePath("link")));
    // ELOOP is what POSIX open() gives for a link when told by O_NOFOLLOW not to follow it.
    rows.push_back({"link", false, ELOOP});
#endif
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entry);
        // Cleared so that a value left by an earlier row cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(bl::forceToDisk(dir.filePath(row.entry)), row.forced);
        // errno means something only after a refusal; a call that succeeds may leave a value in
        // it, so the forced rows compare 0 with 0.
        EXPECT_EQ(row.forced ? 0 : errno, row.error);
    }
}

}  // namespace
