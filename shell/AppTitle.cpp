/*
 * Turns the executable's path into a display title and error messages into text for the error box,
 * with escaped exceptions passing through the same full-stop rule.
 */
#include "shell/AppTitle.h"

#include <QFileInfo>

namespace bl::shell {

QString applicationTitle(const QString& executableFileName) {
    const QString name = QFileInfo(executableFileName).fileName();
    // Without a dot indexOf() gives -1, and left(-1) keeps the whole name.
    QString stem = name.left(name.indexOf(QLatin1Char('.')));
    if (stem.isEmpty()) {
        return stem;
    }
    return stem.left(1) + stem.mid(1).toLower();
}

QString errorBoxText(const QString& errorText) {
    // The empty test comes first because back() needs a character.
    if (!errorText.isEmpty() && errorText.back() > QLatin1Char('.')) {
        return errorText + QLatin1Char('.');
    }
    return errorText;
}

QString escapedErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorBoxText(QString::fromUtf8(e.what()));
    } catch (...) {
        return errorBoxText(QStringLiteral("Неизвестная ошибка"));
    }
}

}  // namespace bl::shell
