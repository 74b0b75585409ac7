#pragma once
// Where the mail sessions get an OAuth 2.0 access token when they sign in with one (SASL XOAUTH2 or
// OAUTHBEARER) instead of a password.
#include <string>

namespace bl::net {

struct AccessToken {
    std::string value;
    // Issued by the token endpoint for this very sign-in: a server that refuses it will refuse a
    // second new one just as well, so it is not renewed.
    bool justIssued = false;
};

class AccessTokenSource {
  public:
    virtual ~AccessTokenSource() = default;

    // A token to sign in with: the one held while it is good for a while yet, otherwise a new one.
    // Throws MailError, whose cause says why no token could be had.
    virtual AccessToken accessToken() = 0;
    // A server refused `refused`: a new token from the token endpoint (or one another sign-in got
    // since). Throws MailError.
    virtual AccessToken renewedAccessToken(const std::string& refused) = 0;
};

}  // namespace bl::net
