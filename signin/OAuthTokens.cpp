#include "signin/OAuthTokens.h"

#include <algorithm>

#include "net/MailError.h"
#include "signin/TokenFile.h"

namespace bl::signin {

using net::AccessToken;
using net::appendToLog;
using net::EventLogFn;
using net::MailError;
using net::MailFailure;

namespace {

// An access token is renewed this long before it expires, so that it does not expire in the middle
// of a sign-in; a short-lived one half-way through its life.
constexpr qint64 kRenewAheadSeconds = 60;

std::string noTokenHint() {
    return "; выполните Brisklane --authorize";
}

}  // namespace

OAuthTokens::OAuthTokens(OAuthSettings settings, const bl::Clock* clock, EventLogFn log)
    : settings_(std::move(settings)),
      client_(settings_),
      clock_(clock != nullptr ? clock : &bl::Clock::system()),
      log_(std::move(log)) {}

bool OAuthTokens::accessTokenGood() const {
    return !accessToken_.empty() && (!renewAt_.isValid() || clock_->now() < renewAt_);
}

AccessToken OAuthTokens::accessToken() {
    if (accessTokenGood())
        return {accessToken_, false};
    return refresh();
}

AccessToken OAuthTokens::renewedAccessToken(const std::string& refused) {
    // Another sign-in may have renewed it since this one got the token the server refused.
    if (accessToken_ != refused && accessTokenGood())
        return {accessToken_, false};
    accessToken_.clear();
    return refresh();
}

std::string OAuthTokens::currentRefreshToken() {
    if (unsaved_)
        saveRotated();
    if (!unsaved_) {
        const std::optional<std::string> onDisk = readRefreshToken(settings_.tokenFile);
        if (onDisk && *onDisk != lastOnDisk_) {
            refreshToken_ = *onDisk;
            lastOnDisk_ = *onDisk;
            client_.addSecret(refreshToken_);
            // Whoever can read the file can read the mail: said once for each token taken from it.
            if (readableByOthers(settings_.tokenFile))
                appendToLog(log_, QStringLiteral(": Файл токена %1 могут читать и другие пользователи: "
                                                 "оставьте доступ только владельцу (chmod 600)")
                                      .arg(settings_.tokenFile));
        }
    }
    if (refreshToken_.empty())
        throw MailError(MailFailure::NoToken,
                        "нет токена обновления в файле " + settings_.tokenFile.toStdString() + noTokenHint());
    return refreshToken_;
}

AccessToken OAuthTokens::refresh() {
    if (!isHttpsUrl(settings_.tokenEndpoint))
        throw MailError(MailFailure::NoToken, "в настройках [OAuth2] TokenEndpoint не задан адрес https://");
    const std::string presented = currentRefreshToken();
    TokenReply reply;
    try {
        reply = client_.refresh(presented);
    } catch (const MailError& e) {
        throw MailError(MailFailure::NoToken, "токен доступа не получен: " + std::string(e.what()));
    }
    if (!reply.granted()) {
        std::string cause = "токен доступа не получен: " + client_.refusalText(reply);
        // The refresh token is dead (revoked, expired, or rotated away): only a new sign-in helps.
        if (reply.error == "invalid_grant")
            cause += noTokenHint();
        throw MailError(MailFailure::NoToken, cause);
    }
    accessToken_ = reply.accessToken;
    renewAt_ = QDateTime();
    if (reply.expiresInSeconds) {
        const qint64 lifetime = *reply.expiresInSeconds;
        renewAt_ = clock_->now().addSecs(lifetime - std::min(kRenewAheadSeconds, lifetime / 2));
    }
    if (!reply.refreshToken.empty() && reply.refreshToken != refreshToken_) {
        // Rotation: the endpoint may have retired the old token already, so the new one goes to
        // disk before anything else happens.
        refreshToken_ = reply.refreshToken;
        unsaved_ = true;
        saveRotated();
    }
    return {accessToken_, true};
}

void OAuthTokens::saveRotated() {
    try {
        saveRefreshToken(settings_.tokenFile, refreshToken_);
        lastOnDisk_ = refreshToken_;
        unsaved_ = false;
    } catch (const MailError& e) {
        // The token stays in memory and is used from there; the file is written at the next use.
        appendToLog(log_, QStringLiteral(": Новый токен обновления не сохранён"));
        appendToLog(log_, QStringLiteral(": Причина: ") + e.cause());
    }
}

}  // namespace bl::signin
