// The OAuth 2.0 endpoints' replies on arbitrary bytes, as the sign-in reads them: the token
// endpoint's tokens or error, the device authorization endpoint's code, under several HTTP
// statuses. A lifetime or a wait is never negative and never beyond a year, however the endpoint
// writes it; a device code comes out only whole; nothing but MailError comes out of the reading.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/MailError.h"
#include "signin/EndpointReplies.h"

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bl::signin;
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (const int status : {200, 400, 401, 500}) {
        const HttpsReply reply{status, "reason", body};
        const TokenReply token = parseTokenReply(reply);
        if (token.expiresInSeconds)
            check(*token.expiresInSeconds >= 0 && *token.expiresInSeconds <= kMaxSeconds);
        check(token.granted() == token.error.empty());
        if (token.granted())
            check(status == 200 && !token.accessToken.empty());
        try {
            const DeviceCode code = parseDeviceCode(reply);
            check(status == 200);
            check(!code.deviceCode.empty() && !code.userCode.empty() && !code.verificationUri.empty());
            check(code.expiresInSeconds > 0 && code.expiresInSeconds <= kMaxSeconds);
            check(code.intervalSeconds >= 0 && code.intervalSeconds <= kMaxSeconds);
        } catch (const bl::net::MailError& e) {
            check(e.kind() == bl::net::MailFailure::Refused);
        }
    }
    return 0;
}
