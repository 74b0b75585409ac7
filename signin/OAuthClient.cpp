/*
 * Builds the form for each grant, posts it and hands the reply to the parsers. Along the way it
 * registers each secret it sends or receives in context_, so that provider texts worded later
 * through the same client come out masked. Keep one client for a whole sign-in, since a new one
 * starts out knowing only the client secret.
 */
#include "signin/OAuthClient.h"

#include <QUrl>

#include "signin/HttpsPost.h"

namespace bl::signin {

using net::MailError;
using net::MailFailure;

namespace {

const char* const kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

// The client's own fields: its id, and its secret when it has one.
FormFields clientFields(const OAuthSettings& s) {
    FormFields fields{{"client_id", s.clientId.toStdString()}};
    if (!s.clientSecret.isEmpty())
        fields.emplace_back("client_secret", s.clientSecret.toStdString());
    return fields;
}

}  // namespace

bool isHttpsUrl(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme().compare(u"https", Qt::CaseInsensitive) == 0 &&
           !parsed.host().isEmpty();
}

OAuthClient::OAuthClient(OAuthSettings settings) : settings_(std::move(settings)) {
    context_.addSecret(settings_.clientSecret.toStdString());
}

TokenReply OAuthClient::tokenReply(const std::string& grantType, const std::string& field,
                                   const std::string& value) const {
    // Registered before the request, so that a refusal echoing the value is masked by refusalText.
    context_.addSecret(value);
    FormFields form{{"grant_type", grantType}, {field, value}};
    for (auto& f : clientFields(settings_)) form.push_back(std::move(f));
    // The scope may narrow what a refresh grants; some providers want it named every time.
    if (field == "refresh_token" && !settings_.scope.isEmpty())
        form.emplace_back("scope", settings_.scope.toStdString());
    const HttpsReply reply =
        postForm(settings_.tokenEndpoint.toStdString(), form, settings_.caFile, settings_.timeoutSeconds);
    TokenReply out = parseTokenReply(reply);
    context_.addSecret(out.accessToken);
    context_.addSecret(out.refreshToken);
    return out;
}

TokenReply OAuthClient::refresh(const std::string& refreshToken) const {
    return tokenReply("refresh_token", "refresh_token", refreshToken);
}

TokenReply OAuthClient::pollDeviceToken(const std::string& deviceCode) const {
    return tokenReply(kDeviceGrant, "device_code", deviceCode);
}

DeviceCode OAuthClient::requestDeviceCode() const {
    FormFields form = clientFields(settings_);
    if (!settings_.scope.isEmpty())
        form.emplace_back("scope", settings_.scope.toStdString());
    const HttpsReply reply =
        postForm(settings_.deviceEndpoint.toStdString(), form, settings_.caFile, settings_.timeoutSeconds);
    DeviceCode code;
    try {
        code = parseDeviceCode(reply);
    } catch (const MailError& e) {
        // What the endpoint said, with every secret the client knows masked.
        throw MailError(e.kind(), context_.shown(e.what()));
    }
    // From here on shown() masks the device code; the user code is left out because the user has
    // to read it.
    context_.addSecret(code.deviceCode);
    return code;
}

std::string OAuthClient::refusalText(const TokenReply& reply) const {
    return context_.shown(refusalWords(reply));
}

}  // namespace bl::signin
