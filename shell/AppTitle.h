#pragma once
// Texts the application shows about itself.
#include <QString>
#include <exception>

namespace bl::shell {

// The application's title, shown in the task bar and on error boxes: the executable's file name
// up to its first dot, every letter after the first in lower case ("Brisklane").
QString applicationTitle(const QString& executableFileName);

// The text of an error box: the error's text with a full stop added, unless it is empty or
// already ends in a full stop or a character that sorts below it (a quote, a blank, "!", ...).
QString errorBoxText(const QString& errorText);

// The text of the error box for an error that escaped a handler: its message (UTF-8), or
// "Неизвестная ошибка" for something thrown that is no exception, with the full-stop rule applied.
QString escapedErrorText(const std::exception_ptr& error);

}  // namespace bl::shell
