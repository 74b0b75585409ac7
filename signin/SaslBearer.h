#pragma once
// Signing in to a mail server with an OAuth 2.0 access token: the SASL mechanisms XOAUTH2 (the
// hosted services' own) and OAUTHBEARER (RFC 7628), as POP3 (RFC 5034) and SMTP (RFC 4954) carry
// them.
#include <optional>
#include <string>
#include <vector>

namespace bl::signin {

enum class BearerMechanism { XOAuth2, OAuthBearer };

// "XOAUTH2" or "OAUTHBEARER".
const char* mechanismName(BearerMechanism mechanism);

// The mechanism to use among those a server offers (names in any case): XOAUTH2 when offered,
// otherwise OAUTHBEARER when offered; nullopt when neither is.
std::optional<BearerMechanism> chooseBearer(const std::vector<std::string>& offered);

// The client's response before base64: the account name and the token in the mechanism's form.
std::string bearerResponse(BearerMechanism mechanism, const std::string& user, const std::string& token);

// What the client answers to the server's error challenge, before base64: nothing for XOAUTH2, the
// single byte %x01 for OAUTHBEARER. The server then ends the exchange with its refusal.
std::string bearerErrorAcknowledgement(BearerMechanism mechanism);

// The server's error challenge (base64, as it follows "+ " or "334 ") as text for a cause: the JSON
// it holds on one line ({"status":"401",...}); empty when there is nothing readable.
std::string bearerChallengeText(const std::string& base64);

// The SASL mechanisms an SMTP EHLO reply offers (its lines joined by '\n', each with its status
// code): the words of the "AUTH" line, or of the old form "AUTH=", upper-cased.
std::vector<std::string> offeredAuthMechanisms(const std::string& ehloReply);

// The SASL mechanisms of a POP3 CAPA listing (its lines without the status line and the final "."):
// the words after "SASL", upper-cased; empty when the server names none.
std::vector<std::string> offeredSaslMechanisms(const std::vector<std::string>& capaLines);

// The names joined by blanks, for a cause that says what the server offers instead.
std::string joinedNames(const std::vector<std::string>& names);

}  // namespace bl::signin
