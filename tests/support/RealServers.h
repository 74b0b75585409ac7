#pragma once
// The real mail servers of the tests: one dovecot (POP3 with STLS, and POP3S; passwords, and OAuth
// 2.0 access tokens checked with the local authorization server) and five aiosmtpd servers (AUTH
// LOGIN, no AUTH, STARTTLS, XOAUTH2 and OAUTHBEARER, OAUTHBEARER alone), started by the scripts in
// scripts/mail-servers/ on free ports of 127.0.0.1 for the whole test program and stopped by pid at
// its end, with the authorization server they ask about tokens. Every test takes a user of its own,
// so mailboxes never mix.
#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include "tests/support/OAuthServer.h"

class RealServers {
  public:
    static constexpr const char* kPop3Password = "real-pop3-pw";
    static constexpr const char* kSmtpPassword = "real-smtp-pw";

    // Starts everything; an empty text on success, otherwise what went wrong.
    QString start();
    void stop();

    QString dir() const { return dir_.path(); }
    quint16 pop3Port() const { return pop3_; }
    quint16 pop3sPort() const { return pop3s_; }
    // "auth", "noauth", "starttls", "oauth" or "oauthbearer" (see smtp_server.py).
    quint16 smtpPort(const QString& mode) const;
    // Where the server of `mode` delivers: u40's Maildir, u39's for the two that take tokens (so
    // that the counts of the password roads stay their own).
    QString smtpMaildir(const QString& mode) const;
    OAuthServer& oauth() { return oauth_; }
    QString caFile() const { return dir() + QStringLiteral("/ca.pem"); }
    QString otherCaFile() const { return dir() + QStringLiteral("/other-ca.pem"); }

    // A dovecot user nobody has used yet in this run, and its Maildir.
    QString freshUser();
    QString maildirOf(const QString& user) const;

    // Builds the mails with make_mail.py and puts them into the user's Maildir, in this order.
    // Each entry: from, subject, date, kind, body (see make_mail.py). Returns an error text or "".
    QString deliver(const QString& user, const QJsonArray& mails);

  private:
    QTemporaryDir dir_;
    quint16 pop3_ = 0, pop3s_ = 0;
    QMap<QString, quint16> smtpPorts_;
    OAuthServer oauth_;
    QList<qint64> smtpPids_;
    int nextUser_ = 1;
    bool dovecotStarted_ = false;
};

// The one instance, started by the test environment before the first test.
RealServers& realServers();
// Why the real-server tests cannot run (not root, a server did not start); empty when they can.
const QString& realServersUnavailable();
