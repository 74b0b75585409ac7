#pragma once
// The provider's two OAuth 2.0 endpoints, as this program uses them: the token endpoint for the
// refresh-token grant (RFC 6749 section 6) and the device-code grant (RFC 8628 section 3.4), and
// the device authorization endpoint (RFC 8628 section 3.1). The client authenticates with its id
// and, when it has one, its secret in the form (RFC 6749 section 2.3.1).
#include <QtGlobal>
#include <optional>
#include <string>

#include "net/MailError.h"
#include "signin/EndpointReplies.h"
#include "signin/OAuthSettings.h"

namespace bl::signin {

class OAuthClient {
  public:
    explicit OAuthClient(OAuthSettings settings);

    // grant_type=refresh_token. Throws MailError when the endpoint cannot be reached or does not
    // answer in time; a refusal is a TokenReply with its error.
    TokenReply refresh(const std::string& refreshToken) const;
    // Asks for a device code. Throws MailError, also when the endpoint refuses.
    DeviceCode requestDeviceCode() const;
    // grant_type=urn:ietf:params:oauth:grant-type:device_code. As refresh().
    TokenReply pollDeviceToken(const std::string& deviceCode) const;

    // "the endpoint refused: <error> (<description>)", worded for a cause, secrets masked.
    std::string refusalText(const TokenReply& reply) const;
    // Texts of the endpoints fit for a cause: on one line, short, every secret the client knows
    // (its secret, the tokens it has seen) masked.
    std::string shown(const std::string& text) const { return context_.shown(text); }
    // A further secret to mask in what the endpoints say.
    void addSecret(const std::string& secret) const { context_.addSecret(secret); }

    const OAuthSettings& settings() const { return settings_; }

  private:
    TokenReply tokenReply(const std::string& grantType, const std::string& field,
                          const std::string& value) const;

    OAuthSettings settings_;
    // Only for wording and masking; the client's calls change nothing else in it.
    mutable net::MailContext context_;
};

// Whether `url` is an https URL with a host, as the endpoints must be.
bool isHttpsUrl(const QString& url);

}  // namespace bl::signin
