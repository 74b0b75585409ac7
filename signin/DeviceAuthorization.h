#pragma once
// The one-time sign-in of the station's mail account, without a browser on the station: the OAuth
// 2.0 device authorization grant (RFC 8628). The program shows an address and a code; the user
// opens the address on any computer or phone, signs in to the provider and enters the code; the
// program polls the token endpoint until the provider says yes, and keeps the refresh token it
// gets in the token file.
#include <QString>
#include <functional>

#include "base/Clock.h"
#include "signin/OAuthSettings.h"

namespace bl::signin {

// How the authorization ended; the value is the program's exit code.
enum class AuthorizeOutcome : int {
    Authorized = 0,    // the refresh token is saved
    Failed = 1,        // settings missing, the provider refused otherwise, the token not saved
    AccessDenied = 2,  // the user said no
    CodeExpired = 3,   // the code expired before the user said yes
    NoConnection = 4,  // the provider could not be reached, or did not answer in time
};

struct AuthorizeEnvironment {
    OAuthSettings oauth;
    // A line for the user (what to open, what to enter, how it ended).
    std::function<void(const QString&)> say;
    // A line about a failure.
    std::function<void(const QString&)> complain;
    // Waits that many seconds before the next poll.
    std::function<void(qint64 seconds)> wait;
    const bl::Clock* clock = nullptr;  // the system clock when null
};

// Runs the whole grant: the device code, the instructions, the polls at the interval the provider
// gives (five seconds more after each "slow_down"), the refresh token saved. Never throws.
AuthorizeOutcome authorizeDevice(const AuthorizeEnvironment& env) noexcept;

}  // namespace bl::signin
