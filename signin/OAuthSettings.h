#pragma once
// The OAuth 2.0 client as configured: where tokens come from, who the program is to the provider,
// and where the refresh token is kept.
#include <QString>

namespace bl::signin {

struct OAuthSettings {
    QString tokenEndpoint;   // https URL: refresh-token and device-code grants
    QString deviceEndpoint;  // https URL: the device authorization request
    QString clientId;
    QString clientSecret;     // empty for a public client
    QString scope;            // blank-separated, as the provider names them
    QString tokenFile;        // absolute path of the file that keeps the refresh token
    QString caFile;           // optional PEM file of further trusted certificates
    int timeoutSeconds = 60;  // the deadline of one whole call to an endpoint; at least 1
};

}  // namespace bl::signin
