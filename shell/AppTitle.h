#pragma once
// Texts the application shows about itself.
#include <QString>

namespace shell {

// The application's title, shown in the task bar and on error boxes: the executable's file name
// up to its first dot, every letter after the first in lower case ("Brisklane").
QString applicationTitle(const QString& executableFileName);

// The text of an error box: the error's text with a full stop added, unless it is empty or
// already ends in a full stop or a character that sorts below it (a quote, a blank, "!", ...).
QString errorBoxText(const QString& errorText);

}  // namespace shell
