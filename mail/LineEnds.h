#pragma once
// Line ends as mail and the spool files want them.
#include <QByteArray>

namespace bl::mail {

// Every line of `text` ended by CR LF. CR LF, a bare LF and a lone CR each end one line; a last
// line without a line end gets one; empty text stays empty. Written files and the text handed to
// the SMTP session both go through this, so neither ever holds a bare LF.
QByteArray crlfLines(const QByteArray& text);

}  // namespace bl::mail
