#include "tags/TagWatch.h"

#include <QFileInfo>
#include <algorithm>

#include "base/Cp1251Text.h"
#include "spool/Spool.h"

namespace bl::tags {

QByteArray alarmRequestText(const QString& messageNumber, const QDateTime& now) {
    return alarmRequestText(messageNumber, now.addSecs(-60), now.addSecs(60));
}

QByteArray alarmRequestText(const QString& messageNumber, const QDateTime& start, const QDateTime& end) {
    // Minutes only: the seconds are dropped, not rounded.
    const auto minute = [](const QDateTime& t) { return t.toString(QStringLiteral("dd.MM.yyyy HH:mm")); };
    const QString text = QStringLiteral("AlarmTag\r\nRus\r\n") + minute(start) + QStringLiteral("\r\n") +
                         minute(end) + QStringLiteral("\r\n") + messageNumber + QStringLiteral("\r\n");
    return bl::toCp1251(text);
}

namespace {

// Files the alarm request of row `row` for the period from `start` to `end`, announced by the
// log line `announce` and confirmed by ": Запрос сформирован". Quiet: the two lines are logged
// only once the request is filed. On a SpoolError `inPlace` says whether the request got into
// place all the same (it was renamed into place, only the spool could not be forced after it).
void fileRequestOf(const TagWatchEnvironment& env, int row, const QString& announce, const QDateTime& start,
                   const QDateTime& end, bool quiet, bool* inPlace) {
    const MonitoredTags& table = *env.table;
    const QString folder =
        spool::TagRequestName(table.cell(row, MonitoredTags::NameColumn), env.clock->now());
    const QString path = spool::folderPath(env.spoolDir, folder);
    const bool there = QFileInfo::exists(path);
    if (!quiet)
        env.log(announce);
    try {
        spool::fileRequest(env.spoolDir, folder,
                           alarmRequestText(table.cell(row, MonitoredTags::MessageColumn), start, end));
    } catch (const spool::SpoolError&) {
        *inPlace = !there && QFileInfo::exists(path);
        if (quiet && *inPlace)
            env.log(announce);
        throw;
    }
    *inPlace = true;
    if (quiet)
        env.log(announce);
    env.log(QStringLiteral(": Запрос сформирован"));
}

QString announceChange(const TagWatchEnvironment& env, int row) {
    return QStringLiteral(": Формирование запроса по тегу ") +
           env.table->cell(row, MonitoredTags::NameColumn);
}

QString announceHeld(const TagWatchEnvironment& env, int row, int covered) {
    return QStringLiteral(": Формирование запроса по тегу %1 (изменений за время задержки: %2)")
        .arg(env.table->cell(row, MonitoredTags::NameColumn))
        .arg(covered);
}

// The row's place among the holds, made when missing; null without holds.
TagHold* holdOf(const TagWatchEnvironment& env, int row) {
    if (env.holds == nullptr)
        return nullptr;
    if (env.holds->size() < std::size_t(row))
        env.holds->resize(std::size_t(row));
    return &(*env.holds)[std::size_t(row - 1)];
}

// Files `covered` changes of `row` from a minute before `first` to a minute after now (a single
// change at now: a minute either side, announced as a change; more: announced as held). When the
// request cannot be filed, the changes are kept as unfiled (with holds) and the error is thrown.
void fileOrKeep(const TagWatchEnvironment& env, int row, int covered, const QDateTime& first) {
    const QDateTime now = env.clock->now();
    bool inPlace = false;
    try {
        fileRequestOf(
            env, row,
            covered == 1 && first == now ? announceChange(env, row) : announceHeld(env, row, covered),
            first.addSecs(-60), now.addSecs(60), false, &inPlace);
    } catch (const spool::SpoolError&) {
        if (!inPlace) {
            if (TagHold* kept = holdOf(env, row))
                *kept = TagHold{QDateTime(), covered, first, true};
        }
        throw;
    }
}

// The request of one change, filed at once: a minute either side of now.
void fileChange(const TagWatchEnvironment& env, int row) {
    fileOrKeep(env, row, 1, env.clock->now());
}

// The changes kept after a failed filing, with this tick's change, tried again quietly. Filed, a
// new hold begins when the tags are held; not filed, they stay kept for the next tick.
void retryUnfiled(const TagWatchEnvironment& env, int row, bool changed) {
    TagHold& kept = *holdOf(env, row);
    const int covered = kept.changes + (changed ? 1 : 0);
    const QDateTime first = kept.firstChange;
    const QDateTime now = env.clock->now();
    bool inPlace = false;
    try {
        fileRequestOf(env, row, covered == 1 ? announceChange(env, row) : announceHeld(env, row, covered),
                      first.addSecs(-60), now.addSecs(60), true, &inPlace);
    } catch (const spool::SpoolError&) {
        if (!inPlace) {
            kept.changes = covered;
            return;
        }
    }
    kept = env.holdMinutes > 0 ? TagHold{now.addSecs(qint64(env.holdMinutes) * 60), 0, QDateTime(), false}
                               : TagHold{};
}

// The request of `covered` changes held back since `first`: from a minute before the first of
// them to a minute after now.
void fileHeldRequest(const TagWatchEnvironment& env, int row, int covered, const QDateTime& first) {
    bool inPlace = false;
    fileRequestOf(env, row, announceHeld(env, row, covered), first.addSecs(-60), env.clock->now().addSecs(60),
                  false, &inPlace);
}

// A change of a tag whose requests are held back: files at once when the tag is not held, counts
// the change while it is, and files the changes of a hold that has ended (with this one, if any)
// as one request. A hold that ended without changes just ends.
void holdOrFile(const TagWatchEnvironment& env, int row, bool changed) {
    TagHold& hold = *holdOf(env, row);
    const QDateTime now = env.clock->now();
    const QString name = env.table->cell(row, MonitoredTags::NameColumn);

    if (hold.until.isValid() && now < hold.until) {
        if (changed && hold.changes++ == 0) {
            hold.firstChange = now;
            env.log(QStringLiteral(": Изменение тега %1 отложено до %2")
                        .arg(name, hold.until.toString(QStringLiteral("HH:mm:ss"))));
        }
        return;
    }
    const int covered = hold.changes + (changed ? 1 : 0);
    const QDateTime first = hold.changes > 0 ? hold.firstChange : now;
    // The new hold begins before the request is filed; a request that cannot be filed keeps its
    // changes as unfiled instead, for the next tick.
    hold =
        covered > 0 ? TagHold{now.addSecs(qint64(env.holdMinutes) * 60), 0, QDateTime(), false} : TagHold{};
    if (covered == 0)
        return;
    fileOrKeep(env, row, covered, first);
}

bool hasUnfiled(const TagWatchEnvironment& env, int row) {
    return env.holds != nullptr && env.holds->size() >= std::size_t(row) &&
           (*env.holds)[std::size_t(row - 1)].unfiled;
}

}  // namespace

void Timer_TagTimer(const TagWatchEnvironment& env) {
    if (env.library == nullptr) {
        return;
    }
    MonitoredTags& table = *env.table;
    const bool holding = env.holdMinutes > 0 && env.holds != nullptr;
    const int rows = table.rowCount();
    for (int row = 1; row <= rows && row <= table.rowCount(); ++row) {
        const QString name = table.cell(row, MonitoredTags::NameColumn);
        const QString value = QString::number(env.library->readTagInteger(name));
        const bool changed = value != table.cell(row, MonitoredTags::ValueColumn);
        if (changed) {
            table.setCell(row, MonitoredTags::ValueColumn, value);
            if (env.rowChanged) {
                env.rowChanged(row);
            }
        }
        if (hasUnfiled(env, row)) {
            retryUnfiled(env, row, changed);
        } else if (holding) {
            holdOrFile(env, row, changed);
        } else if (changed) {
            fileChange(env, row);
        }
    }

    if (env.library->projectStatus() != 1) {
        return;
    }
    // Held changes filed now would be fresh requests, removed below with the others.
    if (env.holds != nullptr) {
        env.holds->clear();
    }
    env.stopWatch();
    spool::RemoveFreshPending(env.spoolDir, env.clock->now());
    env.requestQuit();
}

void fileHeldChanges(const TagWatchEnvironment& env,
                     const std::function<void(const std::exception_ptr& error)>& failed) {
    if (env.holds == nullptr || env.table == nullptr) {
        return;
    }
    // Taken out first: whatever happens below, nothing is filed twice.
    std::vector<TagHold> holds;
    holds.swap(*env.holds);
    const int rows = std::min(static_cast<int>(holds.size()), env.table->rowCount());
    for (int row = 1; row <= rows; ++row) {
        const TagHold& hold = holds[std::size_t(row - 1)];
        if (hold.changes == 0) {
            continue;
        }
        try {
            fileHeldRequest(env, row, hold.changes, hold.firstChange);
        } catch (...) {
            if (failed) {
                failed(std::current_exception());
            }
        }
    }
}

}  // namespace bl::tags
