#pragma once
// The configuration values, read once at start-up from Brisklane.ini beside the program and
// read-only afterwards. Before start-up has read them every text is empty and every number 0;
// that is what the program runs with when the tag library could not be loaded.
#include <QString>
#include <QtGlobal>

#include "shell/ProfileFile.h"

namespace shell {

// Placeholders for a missing configuration. They name no real service: the operator is expected
// to configure the real mail server and correspondent.
struct SettingDefaults {
    static inline const QString Pop3Host = QStringLiteral("pop.example.com");
    static constexpr qint32 Pop3Port = 110;
    static inline const QString SmtpHost = QStringLiteral("smtp.example.com");
    static constexpr qint32 SmtpPort = 25;
    static inline const QString UserLogin = QStringLiteral("User");
    static inline const QString UserServer = QStringLiteral("User");
    static inline const QString UserPassword = QStringLiteral("password");
    static inline const QString PeerAddress = QStringLiteral("operator@example.com");
    static inline const QString RequestSubject = QStringLiteral("request");
    static constexpr qint32 CheckTimeMinutes = 10;
    static constexpr qint32 TagCount = 4;
    static inline const QString TagName = QStringLiteral("NewTag");
    static inline const QString TagMessage = QStringLiteral("1");
    static constexpr qint32 External = 1;
    static inline const QString SpoolSubDir = QStringLiteral("\\requests\\");
};

struct Settings {
    QString Pop3Host;
    qint32 Pop3Port = 0;
    QString SmtpHost;
    qint32 SmtpPort = 0;
    QString UserLogin;
    QString UserServer;
    QString UserPassword;
    QString PeerAddress;
    QString RequestSubject;
    qint32 CheckTimeMinutes = 0;
    QString BaseDir;      // no trailing separator
    QString SpoolSubDir;  // expected to begin and end with a separator, as "\requests\" does

    // Optional: a file to which every event-log line is also appended; empty for none.
    QString EventLogFile;

    // BaseDir followed directly by SpoolSubDir, with backslashes read as folder separators so
    // that configuration files written for the original platform keep working.
    QString SpoolDir() const;
};

// Backslashes turned into '/', the separator of this platform.
QString nativeSeparators(const QString& configuredPath);

// The mail and timing keys, in the order they are read at start-up.
void readMailSettings(const ProfileFile& ini, Settings& s);

// [EventLog] File, resolved against the program's directory when relative; empty when absent.
QString readEventLogFile(const ProfileFile& ini, const QString& programDir);

}  // namespace shell
