#include "tags/TagWatch.h"

#include "base/Cp1251Text.h"
#include "spool/Spool.h"

namespace bl::tags {

QByteArray alarmRequestText(const QString& messageNumber, const QDateTime& now) {
    // Minutes only: the seconds are dropped, not rounded.
    const auto minute = [](const QDateTime& t) { return t.toString(QStringLiteral("dd.MM.yyyy HH:mm")); };
    const QString text = QStringLiteral("AlarmTag\r\nRus\r\n") + minute(now.addSecs(-60)) +
                         QStringLiteral("\r\n") + minute(now.addSecs(60)) + QStringLiteral("\r\n") +
                         messageNumber + QStringLiteral("\r\n");
    return bl::toCp1251(text);
}

void Timer_TagTimer(const TagWatchEnvironment& env) {
    if (env.library == nullptr) {
        return;
    }
    MonitoredTags& table = *env.table;
    const int rows = table.rowCount();
    for (int row = 1; row <= rows && row <= table.rowCount(); ++row) {
        const QString name = table.cell(row, MonitoredTags::NameColumn);
        const QString value = QString::number(env.library->readTagInteger(name));
        if (value == table.cell(row, MonitoredTags::ValueColumn)) {
            continue;
        }
        table.setCell(row, MonitoredTags::ValueColumn, value);
        if (env.rowChanged) {
            env.rowChanged(row);
        }
        const QString folder = spool::TagRequestName(name, env.clock->now());
        env.log(QStringLiteral(": Формирование запроса по тегу ") + name);
        spool::fileRequest(env.spoolDir, folder,
                           alarmRequestText(table.cell(row, MonitoredTags::MessageColumn), env.clock->now()));
        env.log(QStringLiteral(": Запрос сформирован"));
    }

    if (env.library->projectStatus() != 1) {
        return;
    }
    env.stopWatch();
    spool::RemoveFreshPending(env.spoolDir, env.clock->now());
    env.requestQuit();
}

}  // namespace bl::tags
