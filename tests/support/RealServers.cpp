/*
 * Brings up the mail servers once for a whole test program and takes them down at its end. A
 * GoogleTest environment registered during static initialisation calls start() before the first
 * test and stop() after the last, and start()'s error text is kept for tests to query through
 * realServersUnavailable(). The servers are Python scripts run through the shell, which print
 * their ports; these and the process ids are stored for the accessors and for stop(). They share
 * one temporary folder, where the Maildirs also live.
 */
#include "tests/support/RealServers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <cstdio>

#include "tests/support/FaultSupport.h"

namespace {

const QString kScripts = QStringLiteral(BL_MAIL_SERVERS_DIR);
// Debian's Python, which has aiosmtpd; not whatever python3 comes first on the PATH.
const QString kPython = QStringLiteral("/usr/bin/python3 ");

using faults::isRunning;
using faults::quoted;

// Runs a command through the shell; its standard output, and whether it exited with 0.
QString run(const QString& command, bool* ok) {
    return faults::shell(command, ok);
}

// Why the servers cannot be used; empty once start() has succeeded. It is written in SetUp(), so
// its value means something just from then on.
QString gQuit;

class RealServersEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (::geteuid() != 0) {
            gQuit = QStringLiteral("the real mail servers need root (dovecot reads mail as nobody)");
            return;
        }
        gQuit = realServers().start();
    }
    // GoogleTest calls this even when SetUp() gave up half-way, so stop() goes by what start() had
    // recorded until then.
    void TearDown() override { realServers().stop(); }
};

// GoogleTest takes ownership of the environment and deletes it, hence the plain new. The variable
// exists to make the registration run before main().
[[maybe_unused]] const auto* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new RealServersEnvironment);

}  // namespace

RealServers& realServers() {
    // Built on first use, so it does not depend on the order in which static objects of different
    // sources are initialised.
    static RealServers servers;
    return servers;
}

const QString& realServersUnavailable() {
    return gQuit;
}

QString RealServers::start() {
    if (!dir_.isValid())
        return QStringLiteral("no temporary folder");
    ::setenv("BL_POP3_PASSWORD", kPop3Password, 1);
    ::setenv("BL_SMTP_PASSWORD", kSmtpPassword, 1);
    // First the authorization server, which dovecot and the SMTP servers ask about tokens.
    const QString oauthDir = dir() + QStringLiteral("/oauth");
    QDir().mkpath(oauthDir);
    // The introspection address exists once this server runs, and the scripts started below
    // inherit it through the environment. Starting them earlier would leave them without it.
    if (const QString failed = oauth_.start(oauthDir); !failed.isEmpty())
        return failed;
    ::setenv("BL_OAUTH_INTROSPECTION_URL", oauth_.introspectionUrl().toLocal8Bit().constData(), 1);
    bool ok = false;
    const QString ports = run(kPython + quoted(kScripts + QStringLiteral("/dovecot.py")) +
                                  QStringLiteral(" start ") + quoted(dir()),
                              &ok);
    if (!ok)
        return QStringLiteral("dovecot did not start: ") + ports;
    dovecotStarted_ = true;
    // "pop3s=40003" does not begin with "pop3=", because the equals sign is part of the prefix, so
    // the two tests cannot be confused.
    for (const QString& kv : ports.split(u' ')) {
        if (kv.startsWith(u"pop3="))
            pop3_ = kv.mid(5).toUShort();
        else if (kv.startsWith(u"pop3s="))
            pop3s_ = kv.mid(6).toUShort();
    }
    // The SMTP servers deliver into u40's Maildir (u39's for those that take tokens); tests that read
    // the reply back take it from there.
    for (const QString& mode : {QStringLiteral("auth"), QStringLiteral("noauth"), QStringLiteral("starttls"),
                                QStringLiteral("oauth"), QStringLiteral("oauthbearer")}) {
        const QString out = run(kPython + quoted(kScripts + QStringLiteral("/smtp_server.py")) +
                                    QStringLiteral(" start ") + quoted(dir()) + u' ' + mode + u' ' +
                                    quoted(smtpMaildir(mode)) + QStringLiteral(" nobody"),
                                &ok);
        const QStringList portPid = out.split(u' ');
        if (!ok || portPid.size() != 2)
            return QStringLiteral("smtp server (") + mode + QStringLiteral(") did not start: ") + out;
        // Recorded at once: if a later mode fails to start, stop() can still end the servers that
        // did.
        smtpPids_.append(portPid[1].toLongLong());
        smtpPorts_[mode] = portPid[0].toUShort();
    }
    return {};
}

void RealServers::stop() {
    // The servers are ended one after another, each given about 5 seconds.
    for (qint64 pid : smtpPids_) {
        ::kill(pid_t(pid), SIGTERM);
        for (int i = 0; i < 500 && isRunning(pid); ++i) QThread::msleep(10);
    }
    smtpPids_.clear();
    oauth_.stop();
    if (dovecotStarted_) {
        bool ok = false;
        run(kPython + quoted(kScripts + QStringLiteral("/dovecot.py")) + QStringLiteral(" stop ") +
                quoted(dir()),
            &ok);
        dovecotStarted_ = false;
    }
}

quint16 RealServers::smtpPort(const QString& mode) const {
    // A mode that was not started gives port 0.
    return smtpPorts_.value(mode);
}

QString RealServers::smtpMaildir(const QString& mode) const {
    // The prefix covers both "oauth" and "oauthbearer".
    return maildirOf(mode.startsWith(u"oauth") ? QStringLiteral("u39") : QStringLiteral("u40"));
}

// Each call hands out the next number, padded to two digits: 7 gives "u07". A test thus gets a
// mailbox no earlier call returned.
QString RealServers::freshUser() {
    // u39 and u40 receive what the SMTP servers deliver.
    return QStringLiteral("u%1").arg(nextUser_++, 2, 10, QChar(u'0'));
}

QString RealServers::maildirOf(const QString& user) const {
    return dir() + QStringLiteral("/home/") + user + QStringLiteral("/Maildir");
}

QString RealServers::deliver(const QString& user, const QJsonArray& mails) {
    QJsonArray list;
    for (const QJsonValue& v : mails) {
        QJsonObject m = v.toObject();
        // Set on a copy of the caller's object, replacing any "maildir" it already had, so `user`
        // alone decides where the mail goes.
        m[QStringLiteral("maildir")] = maildirOf(user);
        list.append(m);
    }
    const QString path = dir() + QStringLiteral("/mails-") + user + QStringLiteral(".json");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write ") + path;
    f.write(QJsonDocument(list).toJson());
    // Closing flushes the buffered JSON to disk; the script, another process, opens the file by
    // its path right after.
    f.close();
    bool ok = false;
    // Standard error is merged into the output because shell() captures standard output alone; a
    // Python traceback then appears in the returned message.
    const QString out = run(kPython + quoted(kScripts + QStringLiteral("/make_mail.py")) + u' ' +
                                quoted(path) + QStringLiteral(" 2>&1"),
                            &ok);
    return ok ? QString() : QStringLiteral("make_mail.py failed: ") + out;
}
