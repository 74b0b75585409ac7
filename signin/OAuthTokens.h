#pragma once
// The program's OAuth 2.0 access tokens, shared by the intake and the dispatch: one access token
// kept in memory until shortly before it expires, a new one from the token endpoint's refresh-token
// grant when it is due or when a server refused it, and a new refresh token the endpoint returns
// (rotation) saved to the token file at once. No token is ever logged.
#include <QDateTime>
#include <string>

#include "base/Clock.h"
#include "net/AccessTokenSource.h"
#include "net/EventLogSink.h"
#include "signin/OAuthClient.h"
#include "signin/OAuthSettings.h"

namespace bl::signin {

class OAuthTokens final : public net::AccessTokenSource {
  public:
    // `log` takes the lines about a rotated refresh token that could not be saved; the clock tells
    // when the access token expires (the system clock when null).
    OAuthTokens(OAuthSettings settings, const bl::Clock* clock, net::EventLogFn log);

    net::AccessToken accessToken() override;
    net::AccessToken renewedAccessToken(const std::string& refused) override;

  private:
    // Asks the token endpoint for a new access token with the refresh token. Throws MailError.
    net::AccessToken refresh();
    // The refresh token to present: the file's, unless a rotated one is still waiting to be saved.
    // A file changed since it was last read or written (Brisklane --authorize run meanwhile) is
    // taken as it stands. Throws MailError when there is none.
    std::string currentRefreshToken();
    // Saves the rotated refresh token; a failure is logged and tried again at the next use.
    void saveRotated();
    bool accessTokenGood() const;

    OAuthSettings settings_;
    OAuthClient client_;
    const bl::Clock* clock_;
    net::EventLogFn log_;
    std::string accessToken_;
    QDateTime renewAt_;  // invalid: the endpoint gave no lifetime, kept until a server refuses it
    std::string refreshToken_;
    std::string lastOnDisk_;  // the token file's content as last read or written
    bool unsaved_ = false;    // refreshToken_ is a rotated one the file does not hold yet
};

}  // namespace bl::signin
