#pragma once
// What the provider's OAuth 2.0 endpoints answer, read from their JSON replies: the token
// endpoint's tokens or error (RFC 6749 section 5), the device authorization endpoint's code (RFC
// 8628 section 3.2). Apart from the HTTPS calls, so that the reading can be tried on any bytes.
#include <QtGlobal>
#include <optional>
#include <string>

#include "signin/HttpsPost.h"

namespace bl::signin {

// What the token endpoint answered: the tokens, or the error it gave (RFC 6749 section 5.2).
struct TokenReply {
    // Granted:
    std::string accessToken;
    std::optional<qint64> expiresInSeconds;  // absent when the endpoint does not say
    std::string refreshToken;                // a new one (rotation); empty when the old one stays good
    // Refused:
    std::string error;        // "invalid_grant", "authorization_pending", ...; "" when granted
    std::string description;  // the endpoint's error_description, or what was wrong with its reply

    bool granted() const { return error.empty(); }
};

// What the device authorization endpoint answered (RFC 8628 section 3.2).
struct DeviceCode {
    std::string deviceCode;  // a secret, never shown
    std::string userCode;
    std::string verificationUri;
    std::string verificationUriComplete;  // may be empty
    qint64 expiresInSeconds = 0;
    qint64 intervalSeconds = 5;
};

// The longest lifetime or wait taken from an endpoint, in seconds (a year); a larger number counts
// as this.
constexpr qint64 kMaxSeconds = qint64(365) * 24 * 3600;

// What the token endpoint's reply says: the tokens, or the error (also when the reply is not the
// JSON it should be). Never throws.
TokenReply parseTokenReply(const HttpsReply& reply);
// What the device authorization endpoint's reply says. Throws MailError of kind Refused when it
// refused or its answer lacks a field the grant needs (the endpoint did answer).
DeviceCode parseDeviceCode(const HttpsReply& reply);

// "the endpoint refused: <error> (<description>)", as the endpoint wrote them (not yet masked).
std::string refusalWords(const TokenReply& reply);

}  // namespace bl::signin
