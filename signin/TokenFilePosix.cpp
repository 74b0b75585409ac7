#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "base/ForceToDisk.h"
#include "net/MailError.h"
#include "signin/TokenFile.h"

namespace bl::signin {

using net::MailError;
using net::MailFailure;

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void fail(const QString& what, const QString& path, const QString& why) {
    throw MailError(MailFailure::NoToken, (what + QStringLiteral(" %1: %2").arg(path, why)).toStdString());
}

// Closes the descriptor on every way out.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return fd_; }
    // Closes now and says whether that went well (a late write error shows here).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

}  // namespace

std::optional<std::string> readRefreshToken(const QString& path) {
    const QString what = QStringLiteral("не удалось прочитать файл токена");
    const QByteArray name = QFile::encodeName(path);
    // Never through a link: one planted at the token's place would hand over the first line of any
    // file the program may read, as a token, to the token endpoint.
    Descriptor fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT)
            return std::nullopt;
        if (error == ELOOP)
            fail(what, path,
                 QStringLiteral("это символьная ссылка, а токен читается только из самого файла"));
        fail(what, path, systemError(error));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        fail(what, path, systemError(errno));
    if (!S_ISREG(status.st_mode))
        fail(what, path, QStringLiteral("это не обычный файл"));
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(what, path, systemError(errno));
        if (n == 0)
            break;
        bytes.append(buffer, n);
        if (bytes.size() > kMaxTokenFile)
            fail(QStringLiteral("файл токена"), path,
                 QStringLiteral("больше %1 КБ").arg(kMaxTokenFile / 1024));
    }
    const QByteArray token = bytes.split('\n').value(0).trimmed();
    if (token.isEmpty())
        return std::nullopt;
    return token.toStdString();
}

bool readableByOthers(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return (status.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

void saveRefreshToken(const QString& path, const std::string& token) {
    const QString temporary = path + QStringLiteral(".new");
    const QByteArray temporaryName = QFile::encodeName(temporary);
    const QString what = QStringLiteral("не удалось сохранить токен в файл");
    // What could not be read back must not replace what can.
    if (qint64(token.size()) + 1 > kMaxTokenFile)
        fail(what, path,
             QStringLiteral("токен длиннее %1 КБ, больше, чем файл токена может хранить")
                 .arg(kMaxTokenFile / 1024));
    // A file left by a crash half-way held nothing that was ever in use.
    ::unlink(temporaryName.constData());
    // Created with mode 0600 from the start, so the token is never readable by others, and never
    // through a link planted under the temporary name.
    Descriptor fd(
        ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        fail(what, path, systemError(errno));
    const std::string content = token + "\n";
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno;
            ::unlink(temporaryName.constData());
            fail(what, path, systemError(error));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0 || !fd.close()) {
        const int error = errno;
        ::unlink(temporaryName.constData());
        fail(what, path, systemError(error));
    }
    if (::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(temporaryName.constData());
        fail(what, path, systemError(error));
    }
    // The rename itself is on disk only once the folder is (the folder itself, where a link names it).
    if (!bl::forceToDisk(QFileInfo(path).canonicalPath()))
        fail(what, path, systemError(errno));
}

}  // namespace bl::signin
