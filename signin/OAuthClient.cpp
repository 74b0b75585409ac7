#include "signin/OAuthClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "signin/HttpsPost.h"

namespace bl::signin {

using net::MailError;
using net::MailFailure;

namespace {

const char* const kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

std::string textOf(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString().toStdString();
}

// A number the endpoint may write as a JSON number or, as some do, as a string.
std::optional<qint64> secondsOf(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isDouble() && value.toDouble() >= 0)
        return static_cast<qint64>(value.toDouble());
    bool ok = false;
    const qint64 n = value.toString().toLongLong(&ok);
    if (value.isString() && ok && n >= 0)
        return n;
    return std::nullopt;
}

std::optional<QJsonObject> objectOf(const std::string& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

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
    context_.addSecret(value);
    FormFields form{{"grant_type", grantType}, {field, value}};
    for (auto& f : clientFields(settings_)) form.push_back(std::move(f));
    // The scope may narrow what a refresh grants; some providers want it named every time.
    if (field == "refresh_token" && !settings_.scope.isEmpty())
        form.emplace_back("scope", settings_.scope.toStdString());
    const HttpsReply reply =
        postForm(settings_.tokenEndpoint.toStdString(), form, settings_.caFile, settings_.timeoutSeconds);

    TokenReply out;
    const std::optional<QJsonObject> object = objectOf(reply.body);
    if (reply.status == 200 && object) {
        out.accessToken = textOf(*object, "access_token");
        out.refreshToken = textOf(*object, "refresh_token");
        out.expiresInSeconds = secondsOf(*object, "expires_in");
        context_.addSecret(out.accessToken);
        context_.addSecret(out.refreshToken);
        const std::string type = textOf(*object, "token_type");
        if (out.accessToken.empty()) {
            out.error = "invalid_response";
            out.description = "в ответе нет access_token";
        } else if (!type.empty() &&
                   QString::fromStdString(type).compare(u"bearer", Qt::CaseInsensitive) != 0) {
            out.error = "invalid_response";
            out.description = "тип токена " + type + " не поддерживается (нужен Bearer)";
        }
        return out;
    }
    if (object && object->contains(QLatin1String("error"))) {
        out.error = textOf(*object, "error");
        out.description = textOf(*object, "error_description");
        if (out.error.empty())
            out.error = "invalid_response";
        return out;
    }
    out.error = "invalid_response";
    out.description = "HTTP " + std::to_string(reply.status) + " " + reply.reason;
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
    const std::optional<QJsonObject> object = objectOf(reply.body);
    if (reply.status != 200 || !object) {
        TokenReply refused;
        refused.error = object ? textOf(*object, "error") : std::string();
        refused.description = object ? textOf(*object, "error_description") : std::string();
        if (refused.error.empty()) {
            refused.error = "invalid_response";
            refused.description = "HTTP " + std::to_string(reply.status) + " " + reply.reason;
        }
        throw MailError(MailFailure::Refused, refusalText(refused));
    }
    DeviceCode code;
    code.deviceCode = textOf(*object, "device_code");
    context_.addSecret(code.deviceCode);
    code.userCode = textOf(*object, "user_code");
    code.verificationUri = textOf(*object, "verification_uri");
    // Some providers spell it verification_url.
    if (code.verificationUri.empty())
        code.verificationUri = textOf(*object, "verification_url");
    code.verificationUriComplete = textOf(*object, "verification_uri_complete");
    code.expiresInSeconds = secondsOf(*object, "expires_in").value_or(0);
    code.intervalSeconds = secondsOf(*object, "interval").value_or(5);
    if (code.deviceCode.empty() || code.userCode.empty() || code.verificationUri.empty() ||
        code.expiresInSeconds <= 0)
        throw MailError(MailFailure::Other,
                        "сервер авторизации прислал неполный ответ: нет device_code, "
                        "user_code, verification_uri или expires_in");
    return code;
}

std::string OAuthClient::refusalText(const TokenReply& reply) const {
    std::string text = "сервер авторизации отказал: " + context_.shown(reply.error);
    if (!reply.description.empty())
        text += " (" + context_.shown(reply.description) + ")";
    return text;
}

}  // namespace bl::signin
