#include "shell/Startup.h"

#include <QDir>
#include <QFileInfo>

namespace bl::shell {

QString connectFailureMessage(qint32 result) {
    switch (result) {
        case 2:
            return QStringLiteral("Библиотека DMClient.DLL не может быть загружена!");
        case 3:
            return QStringLiteral("Проект WinCC не найден!");
        default:
            return QStringLiteral("Соединение с WinCC не может быть установлено!");
    }
}

namespace {

void readTagTable(const ProfileFile& ini, tags::TagAccess& library, tags::MonitoredTags& table) {
    using D = SettingDefaults;
    const qint32 count = ini.readInteger(QStringLiteral("TAGS"), QStringLiteral("Count"), D::TagCount);
    table.setStandardHeadings();
    table.setRowCount(count);
    for (int row = 1; row <= table.rowCount(); ++row) {
        const QString index = QString::number(row);
        table.setCell(row, tags::MonitoredTags::NameColumn,
                      ini.readString(QStringLiteral("TAGS"), QStringLiteral("Tag_") + index, D::TagName));
        const qint32 value = library.readTagInteger(table.cell(row, tags::MonitoredTags::NameColumn));
        table.setCell(row, tags::MonitoredTags::ValueColumn, QString::number(value));
        table.setCell(
            row, tags::MonitoredTags::MessageColumn,
            ini.readString(QStringLiteral("TAGS"), QStringLiteral("Message_") + index, D::TagMessage));
    }
}

// Creates the spool directory when missing, one level only: a configured directory whose parent
// does not exist is a configuration error the operator must see, not something to paper over.
void prepareSpoolDirectory(const Settings& s) {
    QString spool = s.SpoolDir();
    if (spool.endsWith(QLatin1Char('/'))) {
        spool.chop(1);
    }
    if (QFileInfo(spool).isDir()) {
        return;
    }
    if (spool.isEmpty() || !QDir().mkdir(spool)) {
        throw StartupError(QStringLiteral("Невозможно создать каталог \"%1\"")
                               .arg(QDir::toNativeSeparators(spool))
                               .toStdString());
    }
}

}  // namespace

void FormCreate(ProgramState& state, tags::TagAccess* library, const QString& programDir, EventLog& log,
                StartupHost& host) {
    log.append(QStringLiteral(": Запуск приложения"));
    if (library == nullptr) {
        return;
    }

    const qint32 connected = library->connect();
    state.WinCCConnected = connected == 0;
    if (!state.WinCCConnected) {
        host.showError(connectFailureMessage(connected));
        // Start-up carries on: the tag values are read and the window shown before the loop ends.
        host.requestQuit();
    }

    state.ArchiveCatalog = library->dataSourceName();
    log.append(QStringLiteral(": WinCC Проект - ") + state.ArchiveCatalog);

    Settings& s = state.settings;
    s.BaseDir = programDir;
    const QString iniPath = programDir + QStringLiteral("/Brisklane.ini");
    const ProfileFile ini = ProfileFile::load(iniPath);
    log.useFile(readEventLogFile(ini, programDir));
    readMailSettings(ini, s);
    readMailOptions(ini, programDir, s);
    readOptionalFeatures(ini, s);
    readTagTable(ini, *library, state.MonitoredTags);

    using D = SettingDefaults;
    if (ini.readInteger(QStringLiteral("SaveDirectory"), QStringLiteral("External"), D::External) == 1) {
        s.BaseDir = ini.readString(QStringLiteral("SaveDirectory"), QStringLiteral("Dir"), s.BaseDir);
    }
    s.SpoolSubDir = ini.readString(QStringLiteral("SaveDirectory"), QStringLiteral("SubDir"), D::SpoolSubDir);

    // Every key has been read: now say what of the file was not used as written. After the
    // project line, so that the start-up lines keep their order.
    for (const QString& note : s.problems + configurationNotes(ini, iniPath)) log.append(note);

    prepareSpoolDirectory(s);
    state.settingsShown = true;
}

}  // namespace bl::shell
