/*
 * Turns the parsed profile into a Settings object and into Russian event texts about values that
 * could not be used as written. readMailSettings has to run before readMailOptions, because the
 * check for sign-in in clear looks at the password the former stores. Unusable option values are
 * replaced, and the unknown words and unworkable combinations among them are gathered in
 * Settings::problems. configurationNotes relies on the record ProfileFile keeps of what was asked
 * for, so it comes after all the other readers; a section read later would be reported as unused.
 */
#include "shell/Settings.h"

#include <QDir>
#include <algorithm>

#include "base/LogText.h"
#include "signin/OAuthClient.h"

namespace bl::shell {

// Replaces every backslash, wherever it stands, so "logs\mail\a.txt" becomes "logs/mail/a.txt". A
// text that already uses '/' comes back unchanged.
QString nativeSeparators(const QString& configuredPath) {
    QString path = configuredPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

QString Settings::SpoolDir() const {
    // Nothing is inserted at the joint: "/opt/app" and "\requests\" give "/opt/app/requests/",
    // while a SpoolSubDir without its leading separator would run into the last folder name.
    return nativeSeparators(BaseDir + SpoolSubDir);
}

void readMailSettings(const ProfileFile& ini, Settings& s) {
    using D = SettingDefaults;
    // A default replaces only an absent key. A key written with nothing after '=' gives an empty
    // text here, but an integer key left empty takes its default.
    s.Pop3Host = ini.readString(QStringLiteral("pop3"), QStringLiteral("Address"), D::Pop3Host);
    s.Pop3Port = ini.readInteger(QStringLiteral("pop3"), QStringLiteral("Port"), D::Pop3Port);
    s.SmtpHost = ini.readString(QStringLiteral("smtp"), QStringLiteral("Address"), D::SmtpHost);
    s.SmtpPort = ini.readInteger(QStringLiteral("smtp"), QStringLiteral("Port"), D::SmtpPort);
    s.UserLogin = ini.readString(QStringLiteral("UserName"), QStringLiteral("Login"), D::UserLogin);
    s.UserServer = ini.readString(QStringLiteral("UserName"), QStringLiteral("Server"), D::UserServer);
    s.UserPassword = ini.readString(QStringLiteral("Password"), QStringLiteral("Value"), D::UserPassword);
    s.PeerAddress = ini.readString(QStringLiteral("From_Name"), QStringLiteral("Value"), D::PeerAddress);
    s.RequestSubject = ini.readString(QStringLiteral("Subject"), QStringLiteral("Value"), D::RequestSubject);
    s.CheckTimeMinutes =
        ini.readInteger(QStringLiteral("CheckTime"), QStringLiteral("Value"), D::CheckTimeMinutes);
}

namespace {

// The name of the default TokenFile.
const QString kTokenFile = QStringLiteral("Brisklane.token");
// The token endpoint is asked in the middle of a mail tick, which holds the window meanwhile.
constexpr qint32 kOAuthTimeoutSeconds = 30;

// A file named in the configuration, relative to the program's directory; empty stays empty.
QString configuredFile(const QString& configured, const QString& programDir) {
    // Empty must be caught first, since resolving an empty name would give the program's directory
    // itself. "certs\ca.pem" under "/opt/app" becomes "/opt/app/certs/ca.pem"; an absolute path is
    // kept.
    return configured.isEmpty() ? QString() : QDir(programDir).absoluteFilePath(nativeSeparators(configured));
}

// An absent Auth key means "password", so older configuration files keep signing in as before. An
// unrecognised word selects OAuth2 and adds a note to problems.
net::SignIn readSignIn(const ProfileFile& ini, const QString& section, QStringList& problems) {
    const QString word = ini.readString(section, QStringLiteral("Auth"), QStringLiteral("password"));
    if (const auto parsed = net::parseSignIn(word))
        return *parsed;
    // The word comes straight from the file, so it is cut down to a short printable line before it
    // enters the note.
    problems << QStringLiteral(": Неизвестное значение [%1] Auth=%2, используется oauth2")
                    .arg(section, bl::printableLine(word, 64, u'?'));
    return net::SignIn::OAuth2;
}

void readServerOptions(const ProfileFile& ini, const QString& section, const QString& programDir,
                       net::Security& security, QString& caFile, qint32& timeoutSeconds,
                       QStringList& problems) {
    // The default "none" is a word parseSecurity is given like any other, so an absent key means
    // an unencrypted connection, whereas a mistyped one ends up as Tls below.
    const QString word = ini.readString(section, QStringLiteral("Security"), QStringLiteral("none"));
    if (const auto parsed = net::parseSecurity(word)) {
        security = *parsed;
    } else {
        security = net::Security::Tls;
        problems
            << QStringLiteral(": Неизвестное значение [%1] Security=%2, используется tls").arg(section, word);
    }
    caFile = configuredFile(ini.readString(section, QStringLiteral("CAFile"), QString()), programDir);
    const qint32 seconds = ini.readInteger(section, QStringLiteral("TimeoutSeconds"), 60);
    // Zero and negative numbers fall back to 60 without a note; a text that is not a number has
    // already become 60 in readInteger, which records it for configurationNotes.
    timeoutSeconds = seconds > 0 ? seconds : 60;
}

// What travels in clear over an unencrypted connection: a token is never sent so (the sign-in fails
// and says why), a password is, as it always was, but the operator is told (one line for both
// directions).
void noteClearSignIn(const Settings& s, QStringList& problems) {
    // Collects the section names so that both directions share one line, for example "[pop3],
    // [smtp]". The token case is reported separately for each direction.
    QStringList passwordInClear;
    const auto note = [&](const QString& section, net::Security security, net::SignIn signIn) {
        if (security != net::Security::None)
            return;
        // The token case comes first because it holds whatever the password is. An empty password
        // exposes nothing and is not mentioned; the built-in default password counts as one.
        if (signIn == net::SignIn::OAuth2)
            problems << QStringLiteral(
                            ": [%1] Auth=oauth2 при Security=none: токен без шифрования не "
                            "передаётся, вход невозможен; укажите Security=tls или starttls")
                            .arg(section);
        else if (!s.UserPassword.isEmpty())
            passwordInClear << QStringLiteral("[%1]").arg(section);
    };
    note(QStringLiteral("pop3"), s.Pop3Security, s.Pop3SignIn);
    note(QStringLiteral("smtp"), s.SmtpSecurity, s.SmtpSignIn);
    if (!passwordInClear.isEmpty())
        problems << QStringLiteral(": %1 Security=none: пароль передаётся по сети открытым текстом")
                        .arg(passwordInClear.join(QStringLiteral(", ")));
}

}  // namespace

void readMailOptions(const ProfileFile& ini, const QString& programDir, Settings& s) {
    readServerOptions(ini, QStringLiteral("pop3"), programDir, s.Pop3Security, s.Pop3CAFile,
                      s.Pop3TimeoutSeconds, s.problems);
    readServerOptions(ini, QStringLiteral("smtp"), programDir, s.SmtpSecurity, s.SmtpCAFile,
                      s.SmtpTimeoutSeconds, s.problems);
    s.Pop3SignIn = readSignIn(ini, QStringLiteral("pop3"), s.problems);
    s.SmtpSignIn = readSignIn(ini, QStringLiteral("smtp"), s.problems);
    // Needs the security and the sign-in of both directions, so it follows the four reads above.
    noteClearSignIn(s, s.problems);
    // Read whatever the sign-in, so that no key of the section is reported as unused.
    s.OAuth = readOAuthSettings(ini, programDir);
    // One direction using a token is enough to require these keys; with passwords on both sides an
    // empty [OAuth2] section is no problem. An endpoint that is not an https address is listed
    // like a missing one, and all the names go into a single note.
    if (s.Pop3SignIn == net::SignIn::OAuth2 || s.SmtpSignIn == net::SignIn::OAuth2) {
        QStringList missing;
        if (!signin::isHttpsUrl(s.OAuth.tokenEndpoint))
            missing << QStringLiteral("TokenEndpoint (адрес https://...)");
        if (s.OAuth.clientId.isEmpty())
            missing << QStringLiteral("ClientId");
        if (!missing.isEmpty())
            s.problems << QStringLiteral(": В разделе [OAuth2] не задан ключ %1: вход по токену невозможен")
                              .arg(missing.join(QStringLiteral(", ")));
    }
}

QString defaultTokenFile(const QString& programDir) {
    // systemd lists the unit's state folders separated by colons; the first is the unit's own.
    const QString stateDirs = qEnvironmentVariable("STATE_DIRECTORY");
    // "/var/lib/a:/var/lib/b" gives "/var/lib/a"; an unset variable gives an empty text, which is
    // not an absolute path and so leads to the program's directory.
    const QString stateDir = stateDirs.section(QLatin1Char(':'), 0, 0);
    const QString folder = QDir::isAbsolutePath(stateDir) ? stateDir : programDir;
    return QDir(folder).absoluteFilePath(kTokenFile);
}

signin::OAuthSettings readOAuthSettings(const ProfileFile& ini, const QString& programDir) {
    const QString section = QStringLiteral("OAuth2");
    signin::OAuthSettings o;
    o.tokenEndpoint = ini.readString(section, QStringLiteral("TokenEndpoint"), QString());
    o.deviceEndpoint = ini.readString(section, QStringLiteral("DeviceEndpoint"), QString());
    o.clientId = ini.readString(section, QStringLiteral("ClientId"), QString());
    o.clientSecret = ini.readString(section, QStringLiteral("ClientSecret"), QString());
    o.scope = ini.readString(section, QStringLiteral("Scope"), QString());
    const QString tokenFile = ini.readString(section, QStringLiteral("TokenFile"), QString());
    // Unlike the CA file, which may stay empty, the token file ends up with a path in either case.
    o.tokenFile = tokenFile.isEmpty() ? defaultTokenFile(programDir) : configuredFile(tokenFile, programDir);
    o.caFile = configuredFile(ini.readString(section, QStringLiteral("CAFile"), QString()), programDir);
    const qint32 seconds = ini.readInteger(section, QStringLiteral("TimeoutSeconds"), kOAuthTimeoutSeconds);
    // TimeoutSeconds=0 or -5 becomes 30, so the value handed on is at least 1.
    o.timeoutSeconds = seconds > 0 ? seconds : kOAuthTimeoutSeconds;
    return o;
}

void readOptionalFeatures(const ProfileFile& ini, Settings& s) {
    s.ReportChart = ini.readInteger(QStringLiteral("Report"), QStringLiteral("Chart"), 0) == 1;
    // HoldMinutes=-5 becomes 0, which is also the value for an absent key.
    s.HoldMinutes = std::max(0, ini.readInteger(QStringLiteral("TAGS"), QStringLiteral("HoldMinutes"), 0));
    s.TrustedAuthServId =
        ini.readString(QStringLiteral("From_Name"), QStringLiteral("TrustedAuthServId"), QString());
}

namespace {

// A name or value from the file as a note shows it: one short line of printable text, whatever
// the file holds (a 100 KB section name, NUL bytes, line breaks).
QString shownInNote(const QString& text) {
    return bl::printableLine(text, 64, u'?');
}

}  // namespace

QStringList configurationNotes(const ProfileFile& ini, const QString& path) {
    QStringList notes;
    // exists() is true only for a profile that load could open, so one built with fromBytes gets
    // just this note as well.
    if (!ini.exists()) {
        notes << QStringLiteral(": Файл настроек %1 не найден, используются значения по умолчанию")
                     .arg(QDir::toNativeSeparators(path));
        return notes;
    }
    // Sections nobody asked for are named once and their keys are left out of the next loop, so a
    // mistyped header does not produce a note for each key under it.
    for (const QString& section : ini.sectionsNeverRead())
        notes << QStringLiteral(": Файл настроек: раздел [%1] не используется").arg(shownInNote(section));
    // Both texts go into one arg call, which fills the markers in a single pass: a key that itself
    // contains "%2" is shown as it is.
    for (const auto& [section, key] : ini.keysNeverRead())
        notes << QStringLiteral(": Файл настроек: ключ %1 в разделе [%2] не используется")
                     .arg(shownInNote(key), shownInNote(section));
    // There is one entry for each failed read, so a key read twice is noted twice. CheckTime
    // Value=abc, for instance, is reported with the default 10.
    for (const ProfileFile::IntegerNotRead& bad : ini.integersNotRead())
        notes << QStringLiteral(
                     ": Файл настроек: значение %1=%2 в разделе [%3] не является числом, "
                     "используется %4")
                     .arg(shownInNote(bad.key), shownInNote(bad.text), shownInNote(bad.section))
                     .arg(bad.defaultTaken);
    return notes;
}

// Reading the key also marks [EventLog] as asked for, so this call belongs before
// configurationNotes.
QString readEventLogFile(const ProfileFile& ini, const QString& programDir) {
    const QString configured = ini.readString(QStringLiteral("EventLog"), QStringLiteral("File"), QString());
    if (configured.isEmpty()) {
        return QString();
    }
    return QDir(programDir).absoluteFilePath(nativeSeparators(configured));
}

}  // namespace bl::shell
