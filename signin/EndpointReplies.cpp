/*
 * Turns raw HTTP replies into a TokenReply or a DeviceCode, keeping no state between calls. Both
 * parsers first try the body as a JSON object, then read its members with helpers that tolerate
 * missing or mistyped values. They differ in how they report a refusal: the token parser returns
 * it as a value, since a polling caller must act on errors such as authorization_pending, while
 * the device code parser throws.
 */
#include "signin/EndpointReplies.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <optional>

#include "net/MailError.h"

namespace bl::signin {

using net::MailError;
using net::MailFailure;

namespace {

// A missing member and one that is not a string both give an empty text, so a numeric access_token
// reads as absent.
std::string textOf(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString().toStdString();
}

// A number of seconds the endpoint may write as a JSON number or, as some do, as a string; at most
// kMaxSeconds (a number beyond any sane lifetime, 1e300 say, must not overflow the conversion).
std::optional<qint64> secondsOf(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    // The limit is compared before the cast, because converting a double outside qint64's range is
    // undefined. So 3599.9 gives 3599, and 1e300 gives kMaxSeconds, 31536000. A negative number
    // falls through to the string branch and ends as nullopt.
    if (value.isDouble() && value.toDouble() >= 0)
        return value.toDouble() >= double(kMaxSeconds) ? kMaxSeconds : static_cast<qint64>(value.toDouble());
    bool ok = false;
    const qint64 n = value.toString().toLongLong(&ok);
    if (value.isString() && ok && n >= 0)
        return std::min(n, kMaxSeconds);
    return std::nullopt;
}

std::string refusalWordsOf(const TokenReply& reply) {
    std::string text = "сервер авторизации отказал: " + reply.error;
    if (!reply.description.empty())
        text += " (" + reply.description + ")";
    return text;
}

std::optional<QJsonObject> objectOf(const std::string& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    // Valid JSON of another shape, such as an array, is treated like a body that does not parse.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

}  // namespace

std::string refusalWords(const TokenReply& reply) {
    return refusalWordsOf(reply);
}

TokenReply parseTokenReply(const HttpsReply& reply) {
    TokenReply out;
    const std::optional<QJsonObject> object = objectOf(reply.body);
    if (reply.status == 200 && object) {
        out.accessToken = textOf(*object, "access_token");
        out.refreshToken = textOf(*object, "refresh_token");
        out.expiresInSeconds = secondsOf(*object, "expires_in");
        const std::string type = textOf(*object, "token_type");
        // Setting error is what makes granted() false. With a wrong token type the tokens stay
        // filled in, so callers must ask granted() before using them. A missing token_type is
        // accepted.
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
    // Reached with an object only when the status is not 200.
    if (object && object->contains(QLatin1String("error"))) {
        out.error = textOf(*object, "error");
        out.description = textOf(*object, "error_description");
        // An error member that is null, empty or not a string must not leave error empty, or the
        // refusal would pass for a grant.
        if (out.error.empty())
            out.error = "invalid_response";
        return out;
    }
    out.error = "invalid_response";
    out.description = "HTTP " + std::to_string(reply.status) + " " + reply.reason;
    return out;
}

DeviceCode parseDeviceCode(const HttpsReply& reply) {
    const std::optional<QJsonObject> object = objectOf(reply.body);
    if (reply.status != 200 || !object) {
        // Filled in only to share the wording of token refusals; a 502 page that is not JSON
        // becomes "invalid_response (HTTP 502 Bad Gateway)".
        TokenReply refused;
        refused.error = object ? textOf(*object, "error") : std::string();
        refused.description = object ? textOf(*object, "error_description") : std::string();
        if (refused.error.empty()) {
            refused.error = "invalid_response";
            refused.description = "HTTP " + std::to_string(reply.status) + " " + reply.reason;
        }
        throw MailError(MailFailure::Refused, refusalWordsOf(refused));
    }
    DeviceCode code;
    code.deviceCode = textOf(*object, "device_code");
    code.userCode = textOf(*object, "user_code");
    code.verificationUri = textOf(*object, "verification_uri");
    // Some providers spell it verification_url.
    if (code.verificationUri.empty())
        code.verificationUri = textOf(*object, "verification_url");
    code.verificationUriComplete = textOf(*object, "verification_uri_complete");
    // A missing lifetime becomes 0 and fails the check below, while a missing interval takes the
    // default of 5 seconds. An interval of 0 passes here; the polling loop raises it to 1.
    code.expiresInSeconds = secondsOf(*object, "expires_in").value_or(0);
    code.intervalSeconds = secondsOf(*object, "interval").value_or(5);
    if (code.deviceCode.empty() || code.userCode.empty() || code.verificationUri.empty() ||
        code.expiresInSeconds <= 0)
        throw MailError(MailFailure::Refused,
                        "сервер авторизации прислал неполный ответ: нет device_code, "
                        "user_code, verification_uri или expires_in");
    return code;
}

}  // namespace bl::signin
