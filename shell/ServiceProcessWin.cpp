// The service side on Windows: the program runs as an ordinary windowed application in the user's
// session. No service manager asks it for news, so ServiceStatus sends none. Its memory is already
// closed to other users' processes by the process's own security descriptor, and Windows writes no
// core file of its own accord: keepMemoryPrivate has nothing to add.
#include <windows.h>

#include <QDir>
#include <string>

#include "shell/ServiceProcess.h"

namespace bl::shell {

QString programFolder() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size())
        return QStringLiteral(".");
    path.resize(n);
    const QString file = QDir::fromNativeSeparators(QString::fromStdWString(path));
    return file.left(file.lastIndexOf(u'/'));
}

void keepMemoryPrivate() {}

ServiceStatus::ServiceStatus() = default;

void ServiceStatus::ready() {}

void ServiceStatus::stopping() {}

void ServiceStatus::send(const char* /*state*/, Wait /*wait*/) const {}

}  // namespace bl::shell
