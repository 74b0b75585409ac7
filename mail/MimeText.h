#pragma once
// The request text of a mail.
#include <QByteArray>
#include <optional>

namespace bl::mail {

// The body of the first text part of `mail` (its whole RETR text), transfer-decoded (base64 or
// quoted-printable), in the charset in which it arrived: no charset conversion. Parts are looked at
// depth first through nested multiparts (mixed holding alternative holding text/plain, as common
// clients send), and the first text part that is not an attachment wins. A single-part mail whose
// type is text (or missing, which means text/plain) gives its body. nullopt when there is no such
// part, or when the multipart structure cannot be read.
std::optional<QByteArray> firstTextPart(const QByteArray& mail);

// Quoted-printable decoding: "=XX" is a byte, "=" at a line's end is a soft line break (the line
// end goes), every other byte stays.
QByteArray decodeQuotedPrintable(const QByteArray& text);

}  // namespace bl::mail
