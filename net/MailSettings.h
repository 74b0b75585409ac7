#pragma once
// Where a mail client connects, who it logs in as, and how the connection is protected.
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

#include "net/AccessTokenSource.h"

namespace bl::net {

// How the connection to a mail server is protected.
//   None:     plain text (the default).
//   Tls:      TLS from the first byte (POP3S, usually port 995; SMTPS, usually port 465).
//   StartTls: plain connection upgraded before login (POP3 STLS, SMTP STARTTLS).
// With Tls and StartTls the server's certificate is verified against the system's trust store and,
// when caFile is set, the certificates in that file; the name in the certificate must match host.
enum class Security { None, Tls, StartTls };

// How a mail client signs in.
//   Password: USER and PASS (POP3), AUTH LOGIN when offered (SMTP), with the one password.
//   OAuth2:   an OAuth 2.0 access token, SASL XOAUTH2, or OAUTHBEARER where only that is offered.
enum class SignIn { Password, OAuth2 };

struct MailServerSettings {
    QString host;
    qint32 port = 0;
    QString user;
    QString password;
    Security security = Security::None;
    QString caFile;           // optional PEM file of further trusted certificates
    int timeoutSeconds = 60;  // the deadline of each exchange (net/ExchangeDeadline.h); at least 1
    SignIn signIn = SignIn::Password;
    // With SignIn::OAuth2: where the access token comes from, shared by both directions.
    std::shared_ptr<AccessTokenSource> tokens = nullptr;
};

// "none", "tls" or "starttls", without regard to case; nullopt for anything else.
std::optional<Security> parseSecurity(const QString& text);
// "password" or "oauth2", without regard to case; nullopt for anything else.
std::optional<SignIn> parseSignIn(const QString& text);

}  // namespace bl::net
