#pragma once
// Texts from outside (a provider's error, a name from the configuration file) as the event log
// shows them.
#include <QChar>
#include <QString>

namespace bl {

// `text` as one short line of printable text, whatever it holds: cut after `maxChars` characters
// (an ellipsis marks the cut), each control character replaced by `replacement`.
QString printableLine(const QString& text, qsizetype maxChars, QChar replacement = u' ');

}  // namespace bl
