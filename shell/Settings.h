#pragma once
// The configuration values, read once at start-up from Brisklane.ini beside the program and
// read-only afterwards. Before start-up has read them every text is empty and every number 0;
// that is what the program runs with when the tag library could not be loaded.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "net/MailSettings.h"
#include "shell/ProfileFile.h"
#include "signin/OAuthSettings.h"

namespace bl::shell {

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

    // Optional, for today's mail servers: how each connection is protected, further trusted
    // certificates, and the time-out of every connect, read and write.
    net::Security Pop3Security = net::Security::None;
    QString Pop3CAFile;
    qint32 Pop3TimeoutSeconds = 60;
    net::Security SmtpSecurity = net::Security::None;
    QString SmtpCAFile;
    qint32 SmtpTimeoutSeconds = 60;
    // Optional, for hosted mail accounts: how each direction signs in, and the OAuth 2.0 client
    // that gets the access tokens.
    net::SignIn Pop3SignIn = net::SignIn::Password;
    net::SignIn SmtpSignIn = net::SignIn::Password;
    signin::OAuthSettings OAuth;
    // Optional, each off unless configured: a trend chart with every tag report ([Report] Chart=1),
    // the minutes a tag waits after filing a request before it files the next ([TAGS] HoldMinutes),
    // and the authserv-id of our own mail server whose Authentication-Results a request mail must
    // pass ([From_Name] TrustedAuthServId; empty: not checked).
    bool ReportChart = false;
    qint32 HoldMinutes = 0;
    QString TrustedAuthServId;

    // Event texts about optional keys whose values could not be used, to be logged once.
    QStringList problems;

    // BaseDir followed directly by SpoolSubDir, with backslashes read as folder separators so
    // that configuration files written for the original platform keep working.
    QString SpoolDir() const;
};

// Backslashes turned into '/', the separator of this platform.
QString nativeSeparators(const QString& configuredPath);

// The mail and timing keys, in the order they are read at start-up.
void readMailSettings(const ProfileFile& ini, Settings& s);

// [pop3] and [smtp] Security, CAFile, TimeoutSeconds and Auth, then the [OAuth2] section. An
// unknown Security value is taken as "tls": a mistyped setting must never send the password in
// clear; an unknown Auth value as "oauth2", for the same reason. Each problem is noted, and so are
// [OAuth2] keys missing for a direction that signs in with a token.
void readMailOptions(const ProfileFile& ini, const QString& programDir, Settings& s);

// The [OAuth2] section: TokenEndpoint, DeviceEndpoint, ClientId, ClientSecret, Scope, TokenFile
// (absent or empty: defaultTokenFile), CAFile, TimeoutSeconds (default 30); files relative to the
// program's directory.
signin::OAuthSettings readOAuthSettings(const ProfileFile& ini, const QString& programDir);
// Brisklane.token in the service's state folder when a service manager gave one (the first folder
// of STATE_DIRECTORY, systemd's StateDirectory=, writable under the unit's read-only system),
// otherwise beside the program.
QString defaultTokenFile(const QString& programDir);
// [Report] Chart, [TAGS] HoldMinutes and [From_Name] TrustedAuthServId. Chart is on for 1 only; a
// negative HoldMinutes is 0.
void readOptionalFeatures(const ProfileFile& ini, Settings& s);

// Event texts that tell the operator what in the configuration file was not used as written: the
// file missing, a section or key that nothing reads (a typo such as [pop]), an integer that is
// not a number (with the default taken). Call after every key has been read. Values are never
// shown except those of unreadable integers, so no password can reach the log.
QStringList configurationNotes(const ProfileFile& ini, const QString& path);

// [EventLog] File, resolved against the program's directory when relative; empty when absent.
QString readEventLogFile(const ProfileFile& ini, const QString& programDir);

}  // namespace bl::shell
