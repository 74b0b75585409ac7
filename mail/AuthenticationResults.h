#pragma once
// The Authentication-Results header field (RFC 8601): what a receiving mail server found when it
// checked a mail's sender (SPF, DKIM, DMARC, ...), under the server's own name, its authserv-id:
//
//   Authentication-Results: mx.example.org; dkim=pass (2048-bit key) header.d=example.com;
//       spf=pass smtp.mailfrom=ops@example.com; dmarc=pass header.from=example.com
//
// Comments in parentheses (nested, with backslash escapes) are dropped, quoted strings are values,
// blanks and folding may stand around ";", "=", "/" and "."; method, result and property names
// are compared without regard to case. The authserv-id may be followed by a version; this reader
// knows version 1, and it reports whatever stands there for the caller to judge.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <optional>

namespace bl::mail {

// One result of one method.
struct AuthenticationResult {
    QByteArray method;  // small letters, without a version ("dkim" for "DKIM/1")
    QByteArray result;  // small letters ("pass", "fail", "none", ...)
    // The properties as "ptype.property" in small letters and the value as written
    // ("header.d" -> "example.com", "smtp.mailfrom" -> "ops@example.com").
    QList<QPair<QByteArray, QByteArray>> properties;

    // The value of the first property of that name (small letters); nullopt when there is none.
    std::optional<QByteArray> property(const QByteArray& name) const;
};

struct AuthenticationResultsField {
    QByteArray authservId;  // as written
    // What stands between the authserv-id and the first ";" (words joined by one blank), "1" in a
    // field of today's form; nullopt when nothing does (which also means version 1).
    std::optional<QByteArray> version;
    // False when a comment or a quoted string is never closed: it swallowed the rest of the field,
    // so the results read cannot be all that the field says.
    bool complete = true;
    QList<AuthenticationResult> results;  // in order; empty for "none"
};

// The value of one Authentication-Results field (unfolded). nullopt when it names no authserv-id.
// A result that cannot be read (no "method=result" at its start) is passed over; the others stay.
std::optional<AuthenticationResultsField> parseAuthenticationResults(const QByteArray& value);

}  // namespace bl::mail
