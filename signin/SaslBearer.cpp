/*
 * Holds the text side of a bearer sign-in and does no network work of its own. The server's
 * capability text goes through offeredAuthMechanisms (SMTP) or offeredSaslMechanisms (POP3), and
 * the resulting list feeds chooseBearer. The mechanism chosen there must also be passed to
 * bearerResponse and bearerErrorAcknowledgement, since the two mechanisms differ in both messages.
 * Responses are returned raw, so base64 is still to be applied, while bearerChallengeText takes
 * base64 and decodes it. The functions share no state.
 */
#include "signin/SaslBearer.h"

#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <QByteArray>
#include <algorithm>
#include <cctype>

namespace bl::signin {

namespace {

bool offers(const std::vector<std::string>& offered, const char* name) {
    return std::any_of(offered.begin(), offered.end(),
                       [name](const std::string& m) { return Poco::icompare(m, name) == 0; });
}

// A name inside OAUTHBEARER's GS2 header: "," and "=" are written as "=2C" and "=3D" (RFC 5801).
std::string gs2Name(const std::string& name) {
    // One pass over the input, so the "=" of an escape just written is not escaped again: "a=b,c"
    // becomes "a=3Db=2Cc".
    std::string out;
    for (char c : name) {
        if (c == ',')
            out += "=2C";
        else if (c == '=')
            out += "=3D";
        else
            out.push_back(c);
    }
    return out;
}

std::vector<std::string> upperWords(const std::string& text) {
    Poco::StringTokenizer words(Poco::toUpper(text), " ", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    return {words.begin(), words.end()};
}

}  // namespace

const char* mechanismName(BearerMechanism mechanism) {
    return mechanism == BearerMechanism::XOAuth2 ? "XOAUTH2" : "OAUTHBEARER";
}

std::optional<BearerMechanism> chooseBearer(const std::vector<std::string>& offered) {
    // The order of these two tests is the preference; the server's own order plays no part.
    if (offers(offered, "XOAUTH2"))
        return BearerMechanism::XOAuth2;
    if (offers(offered, "OAUTHBEARER"))
        return BearerMechanism::OAuthBearer;
    return std::nullopt;
}

std::string bearerResponse(BearerMechanism mechanism, const std::string& user, const std::string& token) {
    // The literal is split after \x01 because a hex escape takes every hex digit that follows: in
    // "\x01auth" the "a" would become part of the escape.
    if (mechanism == BearerMechanism::XOAuth2)
        return "user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01";
    return "n,a=" + gs2Name(user) + ",\x01" + "auth=Bearer " + token + "\x01\x01";
}

std::string bearerErrorAcknowledgement(BearerMechanism mechanism) {
    return mechanism == BearerMechanism::XOAuth2 ? std::string() : std::string("\x01");
}

std::string bearerChallengeText(const std::string& base64) {
    // Strict decoding: one character outside the base64 alphabet gives an empty text instead of
    // half-decoded bytes. Trimming first keeps a trailing CR or LF from counting as such a
    // character.
    const auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64).trimmed(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return {};
    const QByteArray& decoded = *result;
    std::string text;
    for (char c : decoded) {
        const auto u = static_cast<unsigned char>(c);
        // Control bytes are dropped, which puts JSON sent over several lines on one; bytes from
        // 0x80 up stay, so UTF-8 text survives.
        if (u >= 0x20 && u != 0x7f)
            text.push_back(c);
    }
    return text;
}

std::vector<std::string> offeredAuthMechanisms(const std::string& ehloReply) {
    std::vector<std::string> mechanisms;
    Poco::StringTokenizer lines(ehloReply, "\n", Poco::StringTokenizer::TOK_TRIM);
    for (std::string line : lines) {
        // Strips the status code: "250-AUTH PLAIN XOAUTH2" becomes "AUTH PLAIN XOAUTH2". A line
        // without a code is taken as it stands.
        if (line.size() >= 4 && std::all_of(line.begin(), line.begin() + 3, ::isdigit) &&
            (line[3] == '-' || line[3] == ' '))
            line = line.substr(4);
        std::vector<std::string> words = upperWords(line);
        if (words.empty())
            continue;
        if (words[0] == "AUTH") {
            words.erase(words.begin());
        } else if (words[0].rfind("AUTH=", 0) == 0) {
            // The old form "AUTH=LOGIN PLAIN": the first mechanism is glued to the keyword.
            words[0] = words[0].substr(5);
        } else {
            continue;
        }
        for (const std::string& word : words) {
            // A server may send both the "AUTH" and the "AUTH=" line, so repeats are skipped and
            // first-seen order is kept. A bare "AUTH=" leaves an empty word, skipped too.
            if (!word.empty() && !offers(mechanisms, word.c_str()))
                mechanisms.push_back(word);
        }
    }
    return mechanisms;
}

std::vector<std::string> offeredSaslMechanisms(const std::vector<std::string>& capaLines) {
    for (const std::string& line : capaLines) {
        std::vector<std::string> words = upperWords(line);
        // The first SASL line decides; a bare "SASL" gives an empty list.
        if (!words.empty() && words[0] == "SASL")
            return {words.begin() + 1, words.end()};
    }
    return {};
}

std::string joinedNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty())
            out.push_back(' ');
        out += name;
    }
    // The fallback word keeps a message from ending in a blank where the names belong.
    return out.empty() ? std::string("ничего") : out;
}

}  // namespace bl::signin
