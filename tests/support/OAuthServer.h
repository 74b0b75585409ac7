#pragma once
// The local OAuth 2.0 authorization server of the tests (scripts/mail-servers/oauth_server.py):
// HTTPS token and device-authorization endpoints with a certificate from a throw-away CA, token
// introspection for the mail servers, and a control port through which a test issues, expires,
// rotates and revokes tokens and scripts the answers to device-code polls.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class OAuthServer {
  public:
    // The client id the endpoints know.
    static constexpr const char* kClientId = "brisklane-test";

    ~OAuthServer() { stop(); }
    // Starts it with its files in `dir`; "" on success, otherwise what went wrong.
    QString start(const QString& dir);
    void stop();

    quint16 httpsPort() const { return https_; }
    // https://localhost:PORT/token and .../device: the name the certificate holds.
    QString tokenEndpoint() const;
    QString deviceEndpoint() const;
    // The throw-away CA that signed the endpoints' certificate.
    QString caFile() const { return dir_ + QStringLiteral("/oauth-ca.pem"); }
    // Where the mail servers check tokens.
    QString introspectionUrl() const;

    // A new refresh token for `user`.
    QString issueRefreshToken(const QString& user);
    // Settings of the endpoints (see the script): "lifetime", "rotate", "silent", "drip" ("headers"
    // or "body": the reply sent a byte at a time), "token_length", "client_secret".
    void set(const QJsonObject& settings);
    // Every access token issued so far is dead from now on.
    void expireAccessTokens();
    // Every refresh token of `user` is revoked.
    void revoke(const QString& user);
    // The next device authorization: its polls answered with `answers` in turn, then tokens for
    // `user`; the fields named in `omit` are left out of the endpoint's reply.
    void planDevice(const QString& user, const QStringList& answers, qint64 intervalSeconds = 1,
                    int expiresInSeconds = 600, const QStringList& omit = {});
    // The refresh tokens presented to the token endpoint so far, in order.
    QStringList refreshGrants();
    // How many device-code polls the token endpoint has answered.
    int devicePolls();

  private:
    QJsonObject control(const QJsonObject& command);

    QString dir_;
    quint16 https_ = 0, http_ = 0;
    qint64 pid_ = 0;
};
