// The token file on Windows: a handle opened without following links, WriteFile and
// FlushFileBuffers, a file created new with an access list for the program's own user only, and
// MoveFileExW replacing the old file with MOVEFILE_WRITE_THROUGH.
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/ForceToDisk.h"
#include "base/SystemErrorWin.h"
#include "net/MailError.h"
#include "signin/TokenFile.h"

namespace bl::signin {

using net::MailError;
using net::MailFailure;

namespace {

[[noreturn]] void fail(const QString& what, const QString& path, const QString& why) {
    throw MailError(MailFailure::NoToken, (what + QStringLiteral(" %1: %2").arg(path, why)).toStdString());
}

// Closes the handle on every way out.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&&) = delete;
    Handle& operator=(Handle&&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Closes now and says whether that went well.
    bool close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) != 0;
    }

  private:
    HANDLE handle_;
};

// A security descriptor whose access list lets the program's own user, and nobody else, at the
// file (what mode 0600 says on Linux). Null when the user's identity cannot be had; the file then
// takes its folder's access list.
std::unique_ptr<void, decltype(&LocalFree)> ownerOnlyDescriptor() {
    std::unique_ptr<void, decltype(&LocalFree)> none(nullptr, &LocalFree);
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return none;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
    const bool known = GetTokenInformation(token, TokenUser, buffer.get(), size, &size) != 0;
    CloseHandle(token);
    if (!known)
        return none;
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid))
        return none;
    // A protected list (nothing inherited) with one entry: all access for this user.
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return none;
    return {descriptor, &LocalFree};
}

}  // namespace

std::optional<std::string> readRefreshToken(const QString& path) {
    const QString what = QStringLiteral("не удалось прочитать файл токена");
    const std::wstring name = nativeName(path);
    // Never through a link: one planted at the token's place would hand over the first line of any
    // file the program may read, as a token, to the token endpoint.
    Handle file(CreateFileW(name.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        // A folder does not open as a file at all.
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            fail(what, path, QStringLiteral("это не обычный файл"));
        fail(what, path, systemErrorText(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info))
        fail(what, path, systemErrorText(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        fail(what, path, QStringLiteral("это символьная ссылка, а токен читается только из самого файла"));
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(file.get()) != FILE_TYPE_DISK)
        fail(what, path, QStringLiteral("это не обычный файл"));
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr))
            fail(what, path, systemErrorText(GetLastError()));
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<qsizetype>(n));
        if (bytes.size() > kMaxTokenFile)
            fail(QStringLiteral("файл токена"), path,
                 QStringLiteral("больше %1 КБ").arg(kMaxTokenFile / 1024));
    }
    const QByteArray token = bytes.split('\n').value(0).trimmed();
    if (token.isEmpty())
        return std::nullopt;
    return token.toStdString();
}

bool readableByOthers(const QString& /*path*/) {
    // The file is saved with an access list for its user alone (saveRefreshToken); Windows has no
    // mode bits to look at, and one given to others by hand is not told apart here.
    return false;
}

void saveRefreshToken(const QString& path, const std::string& token) {
    const QString temporary = path + QStringLiteral(".new");
    const std::wstring temporaryName = nativeName(temporary);
    const QString what = QStringLiteral("не удалось сохранить токен в файл");
    // What could not be read back must not replace what can.
    if (qint64(token.size()) + 1 > kMaxTokenFile)
        fail(what, path,
             QStringLiteral("токен длиннее %1 КБ, больше, чем файл токена может хранить")
                 .arg(kMaxTokenFile / 1024));
    // A file left by a crash half-way held nothing that was ever in use.
    DeleteFileW(temporaryName.c_str());
    // Created new, never through a link planted under the temporary name, with the user's own
    // access list from the start, so the token is never readable by others.
    auto descriptor = ownerOnlyDescriptor();
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    Handle file(CreateFileW(temporaryName.c_str(), GENERIC_WRITE, 0, descriptor ? &security : nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        fail(what, path, systemErrorText(GetLastError()));
    const std::string content = token + "\n";
    DWORD written = 0;
    DWORD error = ERROR_SUCCESS;
    const bool wrote =
        WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) != 0;
    if (wrote && written != content.size())
        error = ERROR_WRITE_FAULT;
    else if (!wrote || !FlushFileBuffers(file.get()) || !file.close())
        error = GetLastError();
    if (error != ERROR_SUCCESS) {
        if (file.valid())
            file.close();
        DeleteFileW(temporaryName.c_str());
        fail(what, path, systemErrorText(error));
    }
    if (!MoveFileExW(temporaryName.c_str(), nativeName(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD moveError = GetLastError();
        DeleteFileW(temporaryName.c_str());
        fail(what, path, systemErrorText(moveError));
    }
    // The rename is on disk (write-through); the folder's list is forced as on Linux.
    if (!bl::forceToDisk(QFileInfo(path).canonicalPath()))
        fail(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace bl::signin
