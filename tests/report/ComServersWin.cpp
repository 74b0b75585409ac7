#include <windows.h>

#include <QDir>
#include <QFileInfo>
#include <mutex>
#include <stdexcept>
#include <string>

#include "tests/report/ComServers.h"

namespace report_test {

QString testProgramDir() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        // A cut-off path returns the full buffer size, so only a smaller count is a whole path;
        // otherwise the buffer doubles, 260 to 520 and on.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return QFileInfo(QDir::fromNativeSeparators(QString::fromStdWString(path))).absolutePath();
}

QString runRegsvr32(const QString& dll, bool unregister) {
    if (!QFileInfo::exists(dll))
        return QStringLiteral("no such file: ") + dll;
    std::wstring command = L"regsvr32.exe /s ";
    if (unregister)
        command += L"/u ";
    command += L"\"" + QDir::toNativeSeparators(dll).toStdWString() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the mutable buffer.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return QStringLiteral("regsvr32 could not be started (error %1)").arg(GetLastError());
    WaitForSingleObject(process.hProcess, INFINITE);
    // Starts as a failure, so an exit code that cannot be read never passes for success.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 0 ? QString() : QStringLiteral("regsvr32 %1 ended with %2").arg(dll).arg(code);
}

void registerStandInProvider() {
    static std::once_flag once;
    static QString failure;
    // A failed attempt is not repeated: its text stays in `failure`, and each later call throws it
    // again.
    std::call_once(once, [] {
        failure = runRegsvr32(
            QDir(testProgramDir()).absoluteFilePath(QStringLiteral("../WinCCOLEDBProvider.1.dll")));
    });
    if (!failure.isEmpty())
        throw std::runtime_error("the stand-in archive provider cannot be registered: " +
                                 failure.toStdString());
}

}  // namespace report_test
