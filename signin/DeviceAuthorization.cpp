/*
 * Signs the station in by polling. The run checks the settings, asks OAuthClient for a device
 * code, shows the user where to enter the code, then alternates waits and polls until the provider
 * decides or the code expires. On success the refresh token goes to the token file, and the access
 * token that came with it is dropped. The outer function turns exceptions that escape the run into
 * Failed, so callers see only an AuthorizeOutcome.
 */
#include "signin/DeviceAuthorization.h"

#include <QDir>
#include <algorithm>

#include "net/MailError.h"
#include "signin/OAuthClient.h"
#include "signin/TokenFile.h"

namespace bl::signin {

using net::MailError;
using net::MailFailure;

namespace {

// RFC 8628 section 3.5: after "slow_down" the interval grows by five seconds, for good.
constexpr qint64 kSlowDownSeconds = 5;

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// The endpoint could not be reached or did not answer in time; anything else it answered.
bool noConnection(const MailError& e) {
    // A kind not listed counts as an answer, and so ends in exit code 1 instead of 4. Refused,
    // which parseDeviceCode throws, goes that way, and so does any kind added to MailFailure but
    // not here.
    switch (e.kind()) {
        case MailFailure::HostNotFound:
        case MailFailure::Unreachable:
        case MailFailure::Certificate:
        case MailFailure::Tls:
        case MailFailure::Timeout:
        case MailFailure::Closed:
            return true;
        default:
            return false;
    }
}

// What in [OAuth2] is missing for the grant, or an empty text.
QString missingSetting(const OAuthSettings& s) {
    if (!isHttpsUrl(s.deviceEndpoint))
        return QStringLiteral("DeviceEndpoint (адрес https://...)");
    if (!isHttpsUrl(s.tokenEndpoint))
        return QStringLiteral("TokenEndpoint (адрес https://...)");
    if (s.clientId.isEmpty())
        return QStringLiteral("ClientId");
    return {};
}

AuthorizeOutcome run(const AuthorizeEnvironment& env) {
    const auto say = [&](const QString& line) {
        if (env.say)
            env.say(line);
    };
    const auto complain = [&](const QString& line) {
        if (env.complain)
            env.complain(line);
    };
    const bl::Clock& clock = env.clock != nullptr ? *env.clock : bl::Clock::system();

    if (const QString missing = missingSetting(env.oauth); !missing.isEmpty()) {
        complain(QStringLiteral("В файле настроек в разделе [OAuth2] не задан ключ ") + missing);
        return AuthorizeOutcome::Failed;
    }
    const OAuthClient client(env.oauth);
    DeviceCode code;
    try {
        code = client.requestDeviceCode();
    } catch (const MailError& e) {
        if (!noConnection(e)) {
            complain(QStringLiteral("Код для входа не получен: ") + e.cause());
            return AuthorizeOutcome::Failed;
        }
        complain(QStringLiteral("Нет связи с сервером авторизации: ") + e.cause());
        return AuthorizeOutcome::NoConnection;
    }

    // Counted from the arrival of the reply. parseDeviceCode lets through one second to a year, so
    // 900 seconds received at 14:00 give a deadline of 14:15.
    const QDateTime deadline = clock.now().addSecs(code.expiresInSeconds);
    say(QStringLiteral("Откройте на любом компьютере или телефоне адрес"));
    // The provider's texts go through client.shown, which by now masks the device code too, as
    // requestDeviceCode registered it.
    say(QStringLiteral("    ") + text(client.shown(code.verificationUri)));
    say(QStringLiteral("войдите в почтовый ящик и введите код"));
    say(QStringLiteral("    ") + text(client.shown(code.userCode)));
    if (!code.verificationUriComplete.empty())
        say(QStringLiteral("(или откройте сразу ") + text(client.shown(code.verificationUriComplete)) +
            QStringLiteral(")"));
    say(QStringLiteral("Ожидание подтверждения до %1...").arg(deadline.toString(QStringLiteral("HH:mm"))));

    // At least a second between polls, whatever the provider says.
    qint64 interval = std::max<qint64>(1, code.intervalSeconds);
    for (;;) {
        // Never past the code's expiry, whatever interval the provider asks for: then it is over.
        const qint64 left = (clock.now().msecsTo(deadline) + 999) / 1000;
        // The first poll waits as well. Rounding left up keeps the last wait from ending just
        // short of the deadline: with an interval of 5, 12 seconds left give a wait of 5, and 2300
        // ms give 3. std::clamp needs its upper bound to be no less than 1, which the minimum set
        // on interval ensures.
        if (env.wait)
            env.wait(std::clamp<qint64>(left, 1, interval));
        // Tested between the wait and the poll, so that a code already past its deadline is not
        // sent.
        if (clock.now() >= deadline) {
            complain(
                QStringLiteral("Код устарел: вход не подтверждён вовремя. Запустите Brisklane "
                               "--authorize ещё раз."));
            return AuthorizeOutcome::CodeExpired;
        }
        TokenReply reply;
        try {
            reply = client.pollDeviceToken(code.deviceCode);
        } catch (const MailError& e) {
            if (!noConnection(e)) {
                complain(QStringLiteral("Вход не выполнен: ") + e.cause());
                return AuthorizeOutcome::Failed;
            }
            // A single poll without a connection ends the run; the user then needs a new code.
            complain(QStringLiteral("Нет связи с сервером авторизации: ") + e.cause());
            return AuthorizeOutcome::NoConnection;
        }
        if (reply.error == "authorization_pending")
            continue;
        if (reply.error == "slow_down") {
            // An interval of 5 becomes 10, then 15 after a second slow_down.
            interval += kSlowDownSeconds;
            continue;
        }
        if (reply.error == "access_denied") {
            complain(QStringLiteral("Вход отклонён: доступ не предоставлен (access_denied)."));
            return AuthorizeOutcome::AccessDenied;
        }
        if (reply.error == "expired_token") {
            complain(
                QStringLiteral("Код устарел: вход не подтверждён вовремя (expired_token). Запустите "
                               "Brisklane --authorize ещё раз."));
            return AuthorizeOutcome::CodeExpired;
        }
        // Has to stay below the errors handled by name, because granted() is false for those too.
        // The invalid_response of parseTokenReply ends here.
        if (!reply.granted()) {
            complain(QStringLiteral("Вход не выполнен: ") + text(client.refusalText(reply)));
            return AuthorizeOutcome::Failed;
        }
        // The refresh token is all this command keeps, so a grant without one counts as Failed.
        if (reply.refreshToken.empty()) {
            complain(
                QStringLiteral("Сервер авторизации не выдал токен обновления (refresh_token): "
                               "проверьте Scope в разделе [OAuth2] (иным провайдерам нужен "
                               "offline_access)."));
            return AuthorizeOutcome::Failed;
        }
        try {
            saveRefreshToken(env.oauth.tokenFile, reply.refreshToken);
        } catch (const MailError& e) {
            complain(QStringLiteral("Вход подтверждён, но токен не сохранён: ") + e.cause());
            return AuthorizeOutcome::Failed;
        }
        say(QStringLiteral("Вход подтверждён. Токен обновления сохранён в ") +
            QDir::toNativeSeparators(env.oauth.tokenFile) + QStringLiteral("."));
        return AuthorizeOutcome::Authorized;
    }
}

}  // namespace

AuthorizeOutcome authorizeDevice(const AuthorizeEnvironment& env) noexcept {
    try {
        return run(env);
    } catch (const std::exception& e) {
        if (env.complain)
            env.complain(QStringLiteral("Вход не выполнен: ") + QString::fromUtf8(e.what()));
    } catch (...) {
    }
    // Both handlers lead here; an exception not derived from std::exception gives no message.
    return AuthorizeOutcome::Failed;
}

}  // namespace bl::signin
