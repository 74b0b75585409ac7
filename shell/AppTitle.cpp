#include "shell/AppTitle.h"

#include <QFileInfo>

namespace shell {

QString applicationTitle(const QString& executableFileName) {
    const QString name = QFileInfo(executableFileName).fileName();
    const QString stem = name.left(name.indexOf(QLatin1Char('.')));
    if (stem.isEmpty()) {
        return stem;
    }
    return stem.left(1) + stem.mid(1).toLower();
}

QString errorBoxText(const QString& errorText) {
    if (!errorText.isEmpty() && errorText.back() > QLatin1Char('.')) {
        return errorText + QLatin1Char('.');
    }
    return errorText;
}

}  // namespace shell
