// Power loss: what the program called saved must be there when the power comes back.
//
// A busy run of the window (crash_harness, built as the program builds it, against dovecot, aiosmtpd
// and the stand-in station: request mails filed, reported and sent, a tag change filed) is recorded
// with strace: every create, write, rename, unlink and forcing call on the spool, and the writes to
// the event log and to the harness's trace. From the record the explorer builds the disk states a
// power loss may leave, under a model no kinder than ext4 with data=ordered:
//   - a crash may fall before any recorded call on the spool;
//   - file data written but not forced (fsync of that file) may be lost, or cut at half;
//   - a create, mkdir, rename, unlink or rmdir is durable only once its folder (both folders, for a
//     rename) was forced after it; each one that is not may be undone. Taken: all done, all undone,
//     and each one undone alone (a later call that needs an undone one is undone with it);
//   - what was forced stays.
// Each state is checked for the promises: every request whose filing the event log announced is
// there with its whole request.txt (a mail's would be filed again by the next scan: counted, not
// broken; a tag change's has no second source); no Pending folder without a whole request.txt, no
// Reported or Sent folder without a whole report.txt, nor chart.png where the run drew one (a cut
// report must never be mailed); a reply that went out and was not cut is not made to go again (its
// folder stays Sent). A few states, spread over the run, are also started again: the harness runs
// on a copy until it is idle, and then every request must be Sent and mailed back once, with a
// report as long as the one the run wrote.
//
// BL_POWER_RUNS (default 3) is the number of states started again; BL_POWER_MAILS (default 3) the
// request mails. scripts/power-loss.sh runs the long version (more mails, every state started).
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "station/StationStore.h"
#include "tests/support/FaultSupport.h"
#include "tests/support/RealServers.h"

namespace {

using faults::readAll;
using faults::station;

int setting(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value >= 0 ? value : fallback;
}

// ---- The record -----------------------------------------------------------------------------

// One recorded call, its paths relative to the run's folder.
struct Call {
    enum Kind { Mkdir, Create, Write, Truncate, Rename, Unlink, Rmdir, Fsync, LogWrite, TraceWrite } kind;
    QString path;
    QString to;  // Rename
    QByteArray data;
    qint64 offset = -1;  // Write: -1 appends at the current end
};

// A C string as strace prints it with -xx ("\x2f\x74..."), decoded.
QByteArray unescape(QStringView s) {
    QByteArray out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] != u'\\' || i + 1 >= s.size()) {
            out += s[i].toLatin1();
            continue;
        }
        const QChar c = s[++i];
        if (c == u'x' && i + 2 < s.size()) {
            out += char(s.mid(i + 1, 2).toString().toInt(nullptr, 16));
            i += 2;
        } else if (c == u'n') {
            out += '\n';
        } else if (c == u't') {
            out += '\t';
        } else if (c == u'r') {
            out += '\r';
        } else {
            out += c.toLatin1();
        }
    }
    return out;
}

// The arguments of a call: quoted strings decoded, fds given as their decorated path ("5</a/b>").
QStringList splitArgs(const QString& args) {
    QStringList out;
    QString cur;
    bool quoted = false;
    int angle = 0;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QChar c = args[i];
        if (quoted) {
            if (c == u'\\' && i + 1 < args.size()) {
                cur += c;
                cur += args[++i];
                continue;
            }
            if (c == u'"')
                quoted = false;
            cur += c;
        } else if (c == u'"') {
            quoted = true;
            cur += c;
        } else if (c == u'<') {
            ++angle;
            cur += c;
        } else if (c == u'>') {
            --angle;
            cur += c;
        } else if (c == u',' && angle == 0) {
            out << cur.trimmed();
            cur.clear();
        } else {
            cur += c;
        }
    }
    out << cur.trimmed();
    return out;
}

QString stringArg(const QString& arg) {  // "..." possibly followed by "..." when cut
    const qsizetype end = arg.lastIndexOf(u'"');
    if (!arg.startsWith(u'"') || end <= 0)
        return {};
    return QString::fromUtf8(unescape(QStringView(arg).mid(1, end - 1)));
}

QString fdPath(const QString& arg) {  // 5</a/b> or AT_FDCWD</a>
    const qsizetype open = arg.indexOf(u'<');
    if (open < 0 || !arg.endsWith(u'>'))
        return {};
    return QString::fromUtf8(unescape(QStringView(arg).mid(open + 1, arg.size() - open - 2)));
}

// The recorded calls on the run's folder, in the order they returned; only calls that succeeded.
std::vector<Call> readRecord(const QString& traceFile, const QString& root) {
    static const QRegularExpression callLine(R"(^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+)(<.*>)?\s*$)");
    const QString prefix = root + u'/';
    const auto rel = [&](const QString& path) -> QString {
        const QString clean = QDir::cleanPath(path);
        return clean.startsWith(prefix) ? clean.mid(prefix.size()) : QString();
    };
    const auto atPath = [&](const QString& dirArg, const QString& nameArg) {
        const QString name = stringArg(nameArg);
        if (name.startsWith(u'/'))
            return rel(name);
        const QString base = fdPath(dirArg);
        return rel(base + u'/' + name);
    };
    std::vector<Call> calls;
    std::map<QString, QString> unfinished;  // by pid
    const QStringList lines = QString::fromLatin1(readAll(traceFile)).split(u'\n');
    for (QString line : lines) {
        static const QRegularExpression pidHead(R"(^(\d+)\s+)");
        const QString pid = pidHead.match(line).captured(1);
        if (line.endsWith(QLatin1String(" <unfinished ...>"))) {
            unfinished[pid] = line.chopped(17);
            continue;
        }
        const qsizetype resumed = line.indexOf(QLatin1String(" resumed>"));
        if (resumed >= 0 && line.contains(QLatin1String("<... "))) {
            line = unfinished[pid] + line.mid(resumed + 9);
            unfinished.erase(pid);
        }
        const auto m = callLine.match(line);
        if (!m.hasMatch() || m.captured(4).toLongLong() < 0)
            continue;
        const QString name = m.captured(2);
        const QStringList a = splitArgs(m.captured(3));
        const QString result = m.captured(5);
        Call c{};
        if (name == "mkdir" || name == "mkdirat") {
            c = {Call::Mkdir, name == "mkdir" ? rel(stringArg(a[0])) : atPath(a[0], a[1]), {}, {}, -1};
        } else if (name == "openat" || name == "open") {
            const QString flags = name == "open" ? a.value(1) : a.value(2);
            const QString path = rel(fdPath(result));
            if (path.isEmpty() || (!flags.contains("O_CREAT") && !flags.contains("O_TRUNC")))
                continue;
            // A create is told apart from opening a file that exists when the state is replayed.
            calls.push_back({Call::Create, path, {}, {}, -1});
            if (flags.contains("O_TRUNC"))
                calls.push_back({Call::Truncate, path, {}, {}, 0});
            continue;
        } else if (name == "write" || name == "pwrite64") {
            const QString path = rel(fdPath(a.value(0)));
            if (path.isEmpty())
                continue;
            const QByteArray bytes =
                unescape(QStringView(a.value(1)).mid(1, a.value(1).lastIndexOf(u'"') - 1))
                    .left(m.captured(4).toLongLong());
            const Call::Kind kind = path == "events.log" ? Call::LogWrite
                                    : path == "trace"    ? Call::TraceWrite
                                                         : Call::Write;
            c = {kind, path, {}, bytes, name == "pwrite64" ? a.value(3).toLongLong() : -1};
        } else if (name == "ftruncate") {
            c = {Call::Truncate, rel(fdPath(a.value(0))), {}, {}, a.value(1).toLongLong()};
        } else if (name == "rename" || name == "renameat" || name == "renameat2") {
            if (name == "rename")
                c = {Call::Rename, rel(stringArg(a[0])), rel(stringArg(a[1])), {}, -1};
            else
                c = {Call::Rename, atPath(a[0], a[1]), atPath(a[2], a[3]), {}, -1};
        } else if (name == "unlink" || name == "unlinkat") {
            const bool dir = name == "unlinkat" && a.value(2).contains("AT_REMOVEDIR");
            c = {dir ? Call::Rmdir : Call::Unlink,
                 name == "unlink" ? rel(stringArg(a[0])) : atPath(a[0], a[1]),
                 {},
                 {},
                 -1};
        } else if (name == "rmdir") {
            c = {Call::Rmdir, rel(stringArg(a[0])), {}, {}, -1};
        } else if (name == "fsync" || name == "fdatasync") {
            const QString path = fdPath(a.value(0));
            c = {Call::Fsync, path == root ? QStringLiteral(".") : rel(path), {}, {}, -1};
        } else {
            continue;
        }
        if (c.path.isEmpty() || (c.kind == Call::Rename && c.to.isEmpty()))
            continue;
        calls.push_back(c);
    }
    return calls;
}

// ---- The model ------------------------------------------------------------------------------

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QStringLiteral(".") : path.left(slash);
}

// A tree of the run's folder: path -> inode (folders and files); inode contents apart.
struct Tree {
    std::map<QString, int> entries;
    std::map<int, bool> isDir;
    int nextInode = 1;

    bool has(const QString& p) const { return p == "." || entries.count(p) > 0; }
    int inode(const QString& p) const {
        const auto it = entries.find(p);
        return p == "." ? 0 : it == entries.end() ? -1 : it->second;
    }
    bool dirExists(const QString& p) const { return p == "." || (has(p) && isDir.at(inode(p))); }
    std::vector<QString> under(const QString& p) const {
        std::vector<QString> out;
        for (const auto& [path, ino] : entries) {
            if (path.startsWith(p + u'/'))
                out.push_back(path);
        }
        return out;
    }
    // Applies a directory call when it can be; returns whether it did, and the inodes of the
    // folders it changed.
    bool apply(const Call& c, int fixedInode, std::vector<int>* parents) {
        const auto parentInode = [&](const QString& p) { return inode(parentOf(p)); };
        switch (c.kind) {
            case Call::Mkdir:
            case Call::Create: {
                if (has(c.path) || !dirExists(parentOf(c.path)))
                    return false;
                const int ino = fixedInode > 0 ? fixedInode : nextInode++;
                entries[c.path] = ino;
                isDir[ino] = c.kind == Call::Mkdir;
                if (parents)
                    parents->push_back(parentInode(c.path));
                return true;
            }
            case Call::Rename: {
                if (!has(c.path) || !dirExists(parentOf(c.to)))
                    return false;
                if (has(c.to) && isDir[inode(c.to)] && !under(c.to).empty())
                    return false;
                if (parents) {
                    parents->push_back(parentInode(c.path));
                    parents->push_back(parentInode(c.to));
                }
                const int ino = inode(c.path);
                for (const QString& p : under(c.path)) {
                    entries[c.to + p.mid(c.path.size())] = entries[p];
                    entries.erase(p);
                }
                entries.erase(c.path);
                entries[c.to] = ino;
                return true;
            }
            case Call::Unlink:
            case Call::Rmdir:
                if (!has(c.path) || !under(c.path).empty())
                    return false;
                if (parents)
                    parents->push_back(parentInode(c.path));
                entries.erase(c.path);
                return true;
            default:
                return false;
        }
    }
};

enum class Data { Kept, Lost, Cut };

// What the full record says, computed once.
struct Record {
    std::vector<Call> calls;
    std::vector<int> inode;                    // per call: the inode it acts on (-1: none)
    std::vector<bool> dirOp;                   // a create/mkdir/rename/unlink/rmdir that changed the tree
    std::vector<std::vector<int>> parents;     // per directory call: the folders it changed
    std::map<int, QByteArray> finalData;       // every file's content at the end of the run
    Tree finalTree;                            // the run's folder at the end of the run
    std::map<QString, int> filedAt;            // request key -> the log write announcing its filing
    std::map<QString, int> sentAt;             // request key -> the trace's "done" after its send
    std::vector<std::pair<int, int>> sending;  // [smtp line, done line) of each send, as call indexes
    std::map<int, QString> sendingKey;

    explicit Record(std::vector<Call> all, const Tree& start) : calls(std::move(all)) {
        Tree t = start;
        inode.assign(calls.size(), -1);
        dirOp.assign(calls.size(), false);
        parents.resize(calls.size());
        int pendingClaim = -1;
        QString claimKey;
        QString mailing;
        int mailingFrom = -1;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            Call& c = calls[i];
            switch (c.kind) {
                case Call::Mkdir:
                case Call::Create:
                case Call::Rename:
                case Call::Unlink:
                case Call::Rmdir: {
                    const int before = t.inode(c.path);
                    dirOp[i] = t.apply(c, 0, &parents[i]);
                    inode[i] = dirOp[i] ? t.inode(c.kind == Call::Rename ? c.to : c.path) : before;
                    if (c.kind == Call::Unlink || c.kind == Call::Rmdir)
                        inode[i] = before;
                    // Filed: a build folder renamed into place as Pending.
                    if (dirOp[i] && c.kind == Call::Rename && c.to.startsWith("requests/0") &&
                        c.path.startsWith("requests/.")) {
                        pendingClaim = int(i);
                        claimKey = c.to.mid(10);
                    }
                    break;
                }
                case Call::Write:
                case Call::Truncate:
                case Call::Fsync:
                    inode[i] = t.inode(c.path);
                    break;
                case Call::LogWrite:
                    if (pendingClaim >= 0 && !filedAt.count(claimKey))
                        filedAt[claimKey] = int(i);
                    pendingClaim = -1;
                    break;
                case Call::TraceWrite:
                    if (c.data.startsWith("smtp ")) {
                        mailing = QString::fromUtf8(c.data.mid(5).trimmed()).mid(1);
                        mailingFrom = int(i);
                    } else if (c.data.startsWith("done") && mailingFrom >= 0) {
                        sentAt.emplace(mailing, int(i));
                        sending.emplace_back(mailingFrom, int(i));
                        sendingKey[mailingFrom] = mailing;
                        mailingFrom = -1;
                    }
                    break;
            }
        }
        for (const auto& [path, ino] : t.entries) {
            if (!t.isDir[ino])
                finalData[ino] = contentAt(ino, int(calls.size()));
        }
        finalTree = t;
    }

    QByteArray contentAt(int ino, int end) const {
        QByteArray d;
        for (int i = 0; i < end; ++i) {
            const Call& c = calls[std::size_t(i)];
            if (inode[std::size_t(i)] != ino)
                continue;
            if (c.kind == Call::Truncate)
                d.truncate(c.offset);
            else if (c.kind == Call::Write) {
                const qint64 at = c.offset < 0 ? d.size() : c.offset;
                if (d.size() < at + c.data.size())
                    d.resize(at + c.data.size(), '\0');
                d.replace(at, c.data.size(), c.data);
            }
        }
        return d;
    }
    int lastFsync(int ino, int end) const {
        for (int i = end - 1; i >= 0; --i) {
            if (calls[std::size_t(i)].kind == Call::Fsync && inode[std::size_t(i)] == ino)
                return i + 1;
        }
        return 0;
    }
    // Whether directory call i is durable by `end`: each folder it changed forced after it.
    bool durable(int i, int end) const {
        for (const int dir : parents[std::size_t(i)]) {
            bool forced = false;
            for (int j = i + 1; j < end && !forced; ++j)
                forced = calls[std::size_t(j)].kind == Call::Fsync && inode[std::size_t(j)] == dir;
            if (!forced)
                return false;
        }
        return true;
    }
    // The key of the send in progress at `end`, if any.
    QString cutSend(int end) const {
        for (const auto& [from, to] : sending) {
            if (from < end && end <= to)
                return sendingKey.at(from);
        }
        return {};
    }
};

// One disk state after a power loss.
struct State {
    int point = 0;
    QString variant;
    Tree tree;
    std::map<int, QByteArray> data;
};

State buildState(const Record& r, const Tree& start, int point, const std::set<int>& undone, Data mode,
                 const QString& variant) {
    State s{point, variant, start, {}};
    for (int i = 0; i < point; ++i) {
        if (r.dirOp[std::size_t(i)] && !undone.count(i))
            s.tree.apply(r.calls[std::size_t(i)], r.inode[std::size_t(i)], nullptr);
    }
    for (const auto& [path, ino] : s.tree.entries) {
        if (s.tree.isDir[ino])
            continue;
        const QByteArray full = r.contentAt(ino, point);
        const QByteArray synced = r.contentAt(ino, r.lastFsync(ino, point));
        QByteArray kept = full;
        if (mode != Data::Kept && full != synced) {
            kept = synced;
            if (mode == Data::Cut && full.startsWith(synced))
                kept = full.left(synced.size() + (full.size() - synced.size()) / 2);
        }
        s.data[ino] = kept;
    }
    return s;
}

QByteArray signature(const State& s) {
    QCryptographicHash h(QCryptographicHash::Sha1);
    for (const auto& [path, ino] : s.tree.entries) {
        h.addData(path.toUtf8() + '\0');
        if (!s.tree.isDir.at(ino))
            h.addData(QCryptographicHash::hash(s.data.at(ino), QCryptographicHash::Sha1));
    }
    return h.result();
}

// The promises a state can be checked for without running anything. Each broken one is a line.
QStringList brokenPromises(const Record& r, const State& s, int* mailsToRefile) {
    QStringList broken;
    std::map<QString, QString> byKey;  // request key -> folder name
    const auto whole = [&](const QString& folder, const QString& file) {
        const QString path = "requests/" + folder + "/" + file;
        const int ino = s.tree.inode(path);
        return ino > 0 && !s.tree.isDir.at(ino) && s.data.at(ino) == r.finalData.at(ino);
    };
    for (const auto& [path, ino] : s.tree.entries) {
        if (!path.startsWith("requests/") || path.indexOf(u'/', 9) >= 0)
            continue;
        const QString name = path.mid(9);
        if (name.isEmpty() || !name[0].isDigit())
            continue;
        byKey[name.mid(1)] = name;
        if (!whole(name, "request.txt"))
            broken << "a visible request without a whole request.txt: " + name;
        if (name[0] != u'0' && !whole(name, "report.txt"))
            broken << "a Reported or Sent request without a whole report.txt: " + name;
        // The trend chart, where the run drew one, is whole once the report is.
        if (name[0] != u'0' && r.finalTree.has("requests/2" + name.mid(1) + "/chart.png") &&
            !whole(name, "chart.png"))
            broken << "a Reported or Sent request without a whole chart.png: " + name;
    }
    for (const auto& [key, at] : r.filedAt) {
        if (at >= s.point || byKey.count(key))
            continue;
        if (key.startsWith("__2"))
            ++*mailsToRefile;  // the mailbox still holds it: the next scan files it again
        else
            broken << "a tag change logged as filed is gone: " + key;
    }
    const QString cut = r.cutSend(s.point);
    for (const auto& [key, at] : r.sentAt) {
        if (at < s.point && key != cut && byKey.count(key) && !byKey[key].startsWith(u'2'))
            broken << "a reply that went out whole would go again: " + byKey[key];
    }
    return broken;
}

// Every state the model allows at every crash point; only distinct states are kept.
std::vector<State> explore(const Record& r, const Tree& start) {
    std::vector<State> states;
    QSet<QByteArray> seen;
    const auto add = [&](State s) {
        if (!seen.contains(signature(s))) {
            seen.insert(signature(s));
            states.push_back(std::move(s));
        }
    };
    const int n = int(r.calls.size());
    for (int point = 0; point <= n; ++point) {
        // A crash point before every call on the spool, and at the end.
        if (point < n) {
            const Call::Kind k = r.calls[std::size_t(point)].kind;
            if (k == Call::LogWrite || k == Call::TraceWrite ||
                (k == Call::Create && !r.dirOp[std::size_t(point)]))
                continue;
        }
        std::set<int> open;
        for (int i = 0; i < point; ++i) {
            if (r.dirOp[std::size_t(i)] && !r.durable(i, point))
                open.insert(i);
        }
        add(buildState(r, start, point, {}, Data::Kept, "all done"));
        add(buildState(r, start, point, {}, Data::Lost, "all done, unforced data lost"));
        add(buildState(r, start, point, {}, Data::Cut, "all done, unforced data cut at half"));
        add(buildState(r, start, point, open, Data::Lost, "every unforced folder change undone, data lost"));
        for (const int i : open) {
            const Call& c = r.calls[std::size_t(i)];
            add(buildState(r, start, point, {i}, Data::Kept,
                           "undone alone: " + QString::number(i) + " " + c.path +
                               (c.to.isEmpty() ? "" : " -> " + c.to)));
        }
    }
    return states;
}

// ---- The workload ---------------------------------------------------------------------------

class PowerLoss : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!realServersUnavailable().isEmpty())
            GTEST_SKIP() << qPrintable(realServersUnavailable());
        QProcess probe;
        probe.setStandardOutputFile(QProcess::nullDevice());
        probe.start("strace", {"-V"});
        if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
            GTEST_SKIP() << "no strace (scripts/setup.sh installs it)";
        ASSERT_TRUE(dir.isValid());
        stationDir = dir.filePath("station-data");
        ASSERT_EQ(station({"init", stationDir, "--dsn", "CC_Plant_11_07_15"}), 0);
        ASSERT_EQ(station({"log-tag", stationDir, "Line_Pressure", "2011-07-15 04:10:00.005", "12.5"}), 0);
        ASSERT_EQ(station({"set-tag", stationDir, "Power_1", "0"}), 0);
        ASSERT_TRUE(QFile::copy(faults::buildDir() + "/Vantorel.Dll", dir.filePath("Vantorel.Dll")));
        // The spool is there before the program starts, as the package makes it.
        ASSERT_TRUE(QDir(dir.path()).mkdir("requests"));
        user = realServers().freshUser();
        maildir = dir.filePath("replies/Maildir");
        ASSERT_EQ(smtp.start(dir.path(), maildir), QString());
        ASSERT_TRUE(faults::writeHarnessIni(
            dir.path(), realServers().pop3Port(), smtp.port(), user, RealServers::kPop3Password,
            QStringLiteral(
                "[Report]\r\nChart=1\r\n[TAGS]\r\nCount=1\r\nTag_1=Power_1\r\nMessage_1=101\r\n")));
    }
    void TearDown() override { smtp.stop(); }

    void deliverMails(int count) {
        QJsonArray mails;
        const QDateTime base =
            QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch()).addSecs(-3 * 3600);
        for (int i = 0; i < count; ++i) {
            mails.append(QJsonObject{{"from", "Operator <operator@plant.local>"},
                                     {"subject", "Запрос"},
                                     {"date", base.addSecs(i * 3).toString(Qt::RFC2822Date)},
                                     {"kind", "plain"},
                                     {"body", "tlg\nLine_Pressure\n15.07.2011 08:00\n15.07.2011 09:00\n"}});
        }
        ASSERT_EQ(realServers().deliver(user, mails), QString());
    }

    // Runs the harness on `programDir` until it is idle; under strace into `record` when given.
    // While it runs, the tag changes once as soon as the first request was filed.
    bool runHarness(const QString& programDir, const QString& record, bool changeTag) {
        QProcess harness;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("STATION_DIR", stationDir);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", dir.path());
        // The sanitizer build's leak check cannot run under ptrace (strace): it would end the harness
        // with a fatal error of its own. The other checks stay on; elsewhere the leak check runs.
        if (!record.isEmpty())
            env.insert("ASAN_OPTIONS", "detect_leaks=0");
        harness.setProcessEnvironment(env);
        harness.setStandardOutputFile(QProcess::nullDevice());
        harness.setStandardErrorFile(dir.filePath("harness.err"), QIODevice::Append);
        QStringList args{faults::buildDir() + "/tests/crash_harness", programDir, programDir + "/trace",
                         "--until-idle", "90"};
        if (!record.isEmpty())
            args = QStringList{"-f",
                               "-qq",
                               "-y",
                               "-xx",
                               "-s",
                               "1048576",
                               "-o",
                               record,
                               "-e",
                               "trace=open,openat,write,pwrite64,ftruncate,rename,renameat,renameat2,mkdir,"
                               "mkdirat,unlink,unlinkat,rmdir,fsync,fdatasync"} +
                   args;
        harness.start(record.isEmpty() ? args.takeFirst() : QStringLiteral("strace"), args);
        if (!harness.waitForStarted(10000))
            return false;
        bool changed = !changeTag;
        while (!harness.waitForFinished(50)) {
            if (!changed &&
                !QDir(programDir + "/requests").entryList({"0*", "1*", "2*"}, QDir::Dirs).isEmpty()) {
                changed = station({"set-tag", stationDir, "Power_1", "7"}) == 0;
            }
        }
        return harness.exitStatus() == QProcess::NormalExit && harness.exitCode() == 0 && changed;
    }

    // Writes the state's files into a fresh program folder beside the run's (the library and the
    // configuration copied), for the harness to start on.
    QString materialize(const State& st, int n) {
        const QString programDir = dir.filePath(QStringLiteral("state-%1").arg(n));
        QDir().mkpath(programDir);
        for (const char* name : {"Vantorel.Dll", "Brisklane.ini"})
            QFile::copy(dir.filePath(name), programDir + "/" + name);
        for (const auto& [path, ino] : st.tree.entries) {
            if (!path.startsWith("requests"))
                continue;
            if (st.tree.isDir.at(ino)) {
                QDir().mkpath(programDir + "/" + path);
                continue;
            }
            QFile f(programDir + "/" + path);
            if (f.open(QIODevice::WriteOnly))
                f.write(st.data.at(ino));
        }
        return programDir;
    }

    QTemporaryDir dir;
    QString stationDir;
    QString user;
    QString maildir;
    faults::SmtpServer smtp;
};

TEST_F(PowerLoss, EveryStateAPowerLossMayLeaveKeepsWhatWasCalledSaved) {
    const int mails = std::max(1, setting("BL_POWER_MAILS", 3));
    deliverMails(mails);
    ASSERT_TRUE(runHarness(dir.path(), dir.filePath("record"), true))
        << readAll(dir.filePath("harness.err")).toStdString();

    Tree start;
    start.entries["requests"] = start.nextInode++;
    start.isDir[start.entries["requests"]] = true;
    const Record record(readRecord(dir.filePath("record"), QDir(dir.path()).canonicalPath()), start);
    int fsyncs = 0;
    for (const Call& c : record.calls) fsyncs += c.kind == Call::Fsync ? 1 : 0;
    // The workload did what it is for: every mail and the tag change filed, reported and sent.
    int tagRequests = 0;
    for (const auto& [key, at] : record.filedAt) tagRequests += key.startsWith("__Power_1") ? 1 : 0;
    ASSERT_EQ(int(record.filedAt.size()), mails + tagRequests);
    ASSERT_GE(tagRequests, 1);
    ASSERT_EQ(record.sentAt.size(), record.filedAt.size());

    const std::vector<State> states = explore(record, start);
    int broken = 0;
    int refiled = 0;
    QMap<QString, int> kinds;
    for (const State& s : states) {
        const QStringList found = brokenPromises(record, s, &refiled);
        for (const QString& f : found) {
            // The first two states that break each promise are shown; all are counted.
            ++broken;
            if (++kinds[f.section(u':', 0, 0)] <= 2)
                std::printf("  broken at call %d (%s): %s\n", s.point, qUtf8Printable(s.variant),
                            qUtf8Printable(f));
        }
    }
    for (auto it = kinds.begin(); it != kinds.end(); ++it)
        std::printf("  %d x %s\n", it.value(), qUtf8Printable(it.key()));
    std::printf(
        "power loss: workload of %d request mails and %d tag change(s): %d calls recorded (%d forcing), %d "
        "distinct states explored, %d broken promises, %d mail requests to be filed again by the next scan\n",
        mails, tagRequests, int(record.calls.size()), fsyncs, int(states.size()), broken, refiled);
    EXPECT_EQ(broken, 0);

    // A few states, spread over the run, started again until idle: every request filed before the
    // cut and every mail is then Sent and mailed back once (unless its reply had gone out whole
    // before the cut), each reply's report as long as the one the run wrote.
    const int runs = std::min(int(states.size()), setting("BL_POWER_RUNS", 3));
    QMap<QString, qint64> fullReport;
    for (const QString& name : QDir(dir.filePath("requests")).entryList({"2*"}, QDir::Dirs))
        fullReport[name.mid(1)] = QFileInfo(dir.filePath("requests/" + name + "/report.txt")).size();
    int restarted = 0;
    for (int k = 0; k < runs; ++k) {
        const State& st = states[std::size_t((std::size_t(k) * states.size()) / std::size_t(runs))];
        const QString where = QStringLiteral("state at call %1 (%2)").arg(st.point).arg(st.variant);
        QSet<QString> before;
        for (const auto& reply : faults::deliveredReplies(maildir)) before.insert(reply.file);
        std::map<QString, QChar> stateOf;  // request key -> its state digit in the state
        for (const auto& [path, ino] : st.tree.entries) {
            const QString name = path.mid(9);
            if (path.startsWith("requests/") && !name.contains(u'/') && !name.isEmpty() && name[0].isDigit())
                stateOf[name.mid(1)] = name[0];
        }
        const QString programDir = materialize(st, k);
        ASSERT_TRUE(runHarness(programDir, {}, false)) << qPrintable(where);
        ++restarted;
        QMap<QString, int> replies;
        for (const auto& reply : faults::deliveredReplies(maildir)) {
            if (before.contains(reply.file))
                continue;
            const QString key = faults::requestKey(reply.folder);
            ++replies[key];
            EXPECT_GE(reply.attachments.value("report.txt").size(), fullReport.value(key))
                << "a cut report mailed for " << qPrintable(key) << " from the " << qPrintable(where);
        }
        const QStringList after = QDir(programDir + "/requests").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        const QString cut = record.cutSend(st.point);
        for (const auto& [key, at] : record.filedAt) {
            const bool mail = key.startsWith("__2");
            if (!mail && at >= st.point && !stateOf.count(key))
                continue;  // a tag change not yet filed at the cut: the station's value is already seen
            EXPECT_TRUE(after.contains("2" + key))
                << qPrintable(key) << " not Sent after the " << qPrintable(where);
            const bool sentBefore =
                record.sentAt.count(key) && record.sentAt.at(key) < st.point && key != cut;
            const int expected = sentBefore ? 0 : 1;
            // A reply cut on its way may have reached the server: then it goes once more at most.
            if (key == cut)
                EXPECT_LE(replies.value(key), 1) << qPrintable(key) << " from the " << qPrintable(where);
            else
                EXPECT_EQ(replies.value(key), expected)
                    << qPrintable(key) << " from the " << qPrintable(where);
        }
    }
    std::printf("power loss: %d states started again, each run until idle and checked\n", restarted);
}

}  // namespace
