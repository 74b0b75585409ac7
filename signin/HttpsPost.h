#pragma once
// One HTTPS request as the OAuth 2.0 endpoints take it: a form POSTed to an https URL. POCO's
// blocking client, like the mail sessions: the calls come from a mail tick on the window's thread,
// which must not run the window's loop in the middle (the dispatch promises not to), and from the
// window-less authorization command; the TLS context is the mail sessions' own.
#include <QString>
#include <string>
#include <utility>
#include <vector>

namespace bl::signin {

using FormFields = std::vector<std::pair<std::string, std::string>>;

struct HttpsReply {
    int status = 0;      // the HTTP status code
    std::string reason;  // its reason phrase
    std::string body;
};

// POSTs `form` (application/x-www-form-urlencoded) to `url` and returns the reply, whatever its
// status. The connection is made within the time-out, the server's certificate is checked against
// the system's trust store and caFile and must name the URL's host, and every read and write waits
// at most the time-out. Throws MailError: a URL that is not https, no connection, a certificate
// that does not verify, a time-out, a reply that is not HTTP or larger than any token reply.
HttpsReply postForm(const std::string& url, const FormFields& form, const QString& caFile,
                    int timeoutSeconds);

// `form` encoded as a request body: name=value pairs joined by "&", every byte but letters, digits
// and "-._~" percent-encoded.
std::string encodedForm(const FormFields& form);

}  // namespace bl::signin
