// A disk that fills up, or fails, at a chosen call: loaded into a program with LD_PRELOAD, it
// stands between the program and the C library for the calls that change what is on disk, on the
// paths it is told to watch (the spool, the event-log file, the token file), and makes one of them
// fail as a full or failing disk would. Linux only.
//
// Why a preloaded layer and not strace, which the power-loss explorer records with: a recorder
// only watches, it cannot make a call fail. seccomp can make a system call fail, but its filter
// sees numbers and pointers, not paths (it cannot tell a write to request.txt from a write to a
// socket, nor count the calls on the spool alone), and a filter cannot be changed once loaded, so
// "fail the 17th call on the spool, then let the disk free up" is out of its reach. strace's own
// fault injection (-e inject=...:error=ENOSPC:when=N) counts per system call name, over every path.
// Here the wrapper sees each call with its path, in the program's own order, and decides.
//
// Counted, on a watched path (the path itself, or anything below it): write, pwrite, writev and
// pwritev; an open that creates or truncates (O_CREAT, O_TRUNC, creat); mkdir; rename (both
// names, either one watched); unlink and rmdir of an entry that is there; fsync and fdatasync. A
// descriptor's path is read from /proc/self/fd. Calls made inside the C library itself (stdio's
// own writes) do not pass here; the program's spool, report, event-log and token-file code calls
// these functions itself.
//
// Set by the environment:
//   BL_FAULT_PATHS   watched paths, absolute, separated by ':' (without them nothing is counted)
//   BL_FAULT_AT      the first call to fail, counting from 1; 0 or unset: count only
//   BL_FAULT_FOR     how many counted calls fail from there (default 1: one failing call); 0: every
//                    one until BL_FAULT_SPACE_BACK exists (a disk that stays full until space is freed)
//   BL_FAULT_ERRNO   ENOSPC (default) or EIO. With ENOSPC an unlink or rmdir is counted but never
//                    fails, as on a full disk (it frees space); with EIO it fails like the others.
//   BL_FAULT_SPACE_BACK  a file whose existence ends the failing stretch; a stretch of BL_FAULT_FOR
//                    calls that has run out makes it, so that whoever waits for space knows
//   BL_FAULT_RECORD  a file to which every counted call is appended as one line:
//                    "<n> <call> <path>" and, for a call made to fail, " failed <ENOSPC|EIO>"
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---- Settings, read once when the library is loaded ------------------------------------------

constexpr int kMaxWatched = 8;
constexpr std::size_t kPathMax = PATH_MAX;

struct Settings {
    char watched[kMaxWatched][kPathMax] = {};
    std::size_t watchedLength[kMaxWatched] = {};
    int watchedCount = 0;
    long failAt = 0;
    long failFor = 1;
    int error = ENOSPC;
    char spaceBack[kPathMax] = {};
    int recordFd = -1;
};

Settings gSettings;
std::atomic<long> gCounted{0};
std::atomic<bool> gReady{false};

// The next definition of a C library function, past this library.
template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

#define BL_REAL(name) static const auto real = next<decltype(&::name)>(#name)

// Writes all of `text` to the record, past this layer.
void writeRecord(const char* text, std::size_t size) {
    static const auto realWrite = next<decltype(&::write)>("write");
    if (gSettings.recordFd < 0 || realWrite == nullptr)
        return;
    realWrite(gSettings.recordFd, text, size);
}

// `path` made absolute (against the working folder, or the folder `dirFd` names) and free of
// "//", "/./" and "/../", lexically; links are not followed. False when it does not fit.
bool absolutePath(int dirFd, const char* path, char* out) {
    char joined[2 * kPathMax];
    if (path == nullptr)
        return false;
    if (path[0] == '/') {
        if (std::strlen(path) >= sizeof joined)
            return false;
        std::strcpy(joined, path);
    } else {
        char base[kPathMax];
        if (dirFd == AT_FDCWD) {
            if (::getcwd(base, sizeof base) == nullptr)
                return false;
        } else {
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
            const ssize_t n = ::readlink(link, base, sizeof base - 1);
            if (n <= 0)
                return false;
            base[n] = '\0';
        }
        if (std::snprintf(joined, sizeof joined, "%s/%s", base, path) >= int(sizeof joined))
            return false;
    }
    // Component by component into `out`.
    std::size_t length = 0;
    const char* p = joined;
    while (*p != '\0') {
        while (*p == '/') ++p;
        const char* end = p;
        while (*end != '\0' && *end != '/') ++end;
        const std::size_t part = std::size_t(end - p);
        if (part == 0 || (part == 1 && p[0] == '.')) {
            // nothing to add
        } else if (part == 2 && p[0] == '.' && p[1] == '.') {
            while (length > 0 && out[length - 1] != '/') --length;
            if (length > 0)
                --length;
        } else {
            if (length + 1 + part >= kPathMax)
                return false;
            out[length++] = '/';
            std::memcpy(out + length, p, part);
            length += part;
        }
        p = end;
    }
    if (length == 0)
        out[length++] = '/';
    out[length] = '\0';
    return true;
}

// The path a descriptor stands for, as the kernel names it; false for sockets, pipes and the like.
bool descriptorPath(int fd, char* out) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, out, kPathMax - 1);
    if (n <= 0 || out[0] != '/')
        return false;
    out[n] = '\0';
    static const char kDeleted[] = " (deleted)";
    const std::size_t length = std::size_t(n);
    if (length > sizeof kDeleted - 1 && std::strcmp(out + length - (sizeof kDeleted - 1), kDeleted) == 0)
        out[length - (sizeof kDeleted - 1)] = '\0';
    return true;
}

bool watched(const char* path) {
    for (int i = 0; i < gSettings.watchedCount; ++i) {
        const std::size_t n = gSettings.watchedLength[i];
        if (std::strncmp(path, gSettings.watched[i], n) == 0 && (path[n] == '\0' || path[n] == '/'))
            return true;
    }
    return false;
}

const char* errorName(int error) {
    return error == EIO ? "EIO" : "ENOSPC";
}

enum class Kind { Write, Create, Mkdir, Rename, Unlink, Rmdir, Force };

// Counts a call on a watched path and says whether it is to fail (errno is then set).
bool countAndDecide(Kind kind, const char* call, const char* path, const char* secondPath = nullptr) {
    if (!gReady.load(std::memory_order_acquire))
        return false;
    const long n = gCounted.fetch_add(1) + 1;
    bool fail = false;
    if (gSettings.failAt > 0 && n >= gSettings.failAt) {
        const bool inStretch = gSettings.failFor == 0 || n < gSettings.failAt + gSettings.failFor;
        struct stat ignored;
        const bool spaceBack = gSettings.spaceBack[0] != '\0' && ::stat(gSettings.spaceBack, &ignored) == 0;
        // A full disk still lets a file or folder go: that frees space.
        const bool freesSpace = (kind == Kind::Unlink || kind == Kind::Rmdir) && gSettings.error == ENOSPC;
        fail = inStretch && !spaceBack && !freesSpace;
    }
    char line[3 * kPathMax];
    const int size = std::snprintf(line, sizeof line, "%ld %s %s%s%s%s%s\n", n, call, path,
                                   secondPath ? " -> " : "", secondPath ? secondPath : "",
                                   fail ? " failed " : "", fail ? errorName(gSettings.error) : "");
    if (size > 0)
        writeRecord(line, std::size_t(size) < sizeof line ? std::size_t(size) : sizeof line - 1);
    // The last call of a stretch: space is back from the next one on.
    if (gSettings.failAt > 0 && gSettings.failFor > 0 && n == gSettings.failAt + gSettings.failFor - 1 &&
        gSettings.spaceBack[0] != '\0') {
        static const auto realOpen = next<int (*)(const char*, int, ...)>("open");
        static const auto realClose = next<int (*)(int)>("close");
        const int fd = realOpen ? realOpen(gSettings.spaceBack, O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
        if (fd >= 0 && realClose)
            realClose(fd);
    }
    if (fail)
        errno = gSettings.error;
    return fail;
}

// For calls on a descriptor.
bool failsOnDescriptor(Kind kind, const char* call, int fd) {
    if (!gReady.load(std::memory_order_relaxed) || gSettings.watchedCount == 0)
        return false;
    const int saved = errno;
    char path[kPathMax];
    const bool ours = descriptorPath(fd, path) && watched(path);
    errno = saved;
    return ours && countAndDecide(kind, call, path);
}

// For calls on a path (relative to `dirFd`). An unlink or rmdir of a path that is not there
// changes nothing on disk, whatever the disk's state: it is not counted (a clean-up "just in case").
bool failsOnPath(Kind kind, const char* call, int dirFd, const char* path) {
    if (!gReady.load(std::memory_order_relaxed) || gSettings.watchedCount == 0)
        return false;
    const int saved = errno;
    char absolute[kPathMax];
    struct stat entry;
    const bool ours = absolutePath(dirFd, path, absolute) && watched(absolute) &&
                      ((kind != Kind::Unlink && kind != Kind::Rmdir) || ::lstat(absolute, &entry) == 0);
    errno = saved;
    return ours && countAndDecide(kind, call, absolute);
}

bool createsOrTruncates(int flags) {
    return (flags & (O_CREAT | O_TRUNC)) != 0;
}

mode_t modeArgument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(args, unsigned)) : 0;
}

__attribute__((constructor)) void loadSettings() {
    Settings& s = gSettings;
    if (const char* paths = std::getenv("BL_FAULT_PATHS")) {
        const char* p = paths;
        while (*p != '\0' && s.watchedCount < kMaxWatched) {
            const char* end = std::strchr(p, ':');
            const std::size_t n = end ? std::size_t(end - p) : std::strlen(p);
            char one[kPathMax];
            if (n > 0 && n < sizeof one) {
                std::memcpy(one, p, n);
                one[n] = '\0';
                if (absolutePath(AT_FDCWD, one, s.watched[s.watchedCount])) {
                    s.watchedLength[s.watchedCount] = std::strlen(s.watched[s.watchedCount]);
                    ++s.watchedCount;
                }
            }
            p = end ? end + 1 : p + n;
        }
    }
    if (const char* at = std::getenv("BL_FAULT_AT"))
        s.failAt = std::atol(at);
    if (const char* length = std::getenv("BL_FAULT_FOR"))
        s.failFor = std::atol(length);
    if (const char* error = std::getenv("BL_FAULT_ERRNO"))
        s.error = std::strcmp(error, "EIO") == 0 ? EIO : ENOSPC;
    if (const char* back = std::getenv("BL_FAULT_SPACE_BACK"))
        std::snprintf(s.spaceBack, sizeof s.spaceBack, "%s", back);
    if (const char* record = std::getenv("BL_FAULT_RECORD")) {
        static const auto realOpen = next<int (*)(const char*, int, ...)>("open");
        if (realOpen != nullptr)
            s.recordFd = realOpen(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    gReady.store(true, std::memory_order_release);
}

}  // namespace

// ---- The wrappers ---------------------------------------------------------------------------

extern "C" {

ssize_t write(int fd, const void* buffer, size_t size) {
    BL_REAL(write);
    return failsOnDescriptor(Kind::Write, "write", fd) ? -1 : real(fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    BL_REAL(pwrite);
    return failsOnDescriptor(Kind::Write, "pwrite", fd) ? -1 : real(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
    BL_REAL(pwrite64);
    return failsOnDescriptor(Kind::Write, "pwrite", fd) ? -1 : real(fd, buffer, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    BL_REAL(writev);
    return failsOnDescriptor(Kind::Write, "writev", fd) ? -1 : real(fd, parts, count);
}

ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset) {
    BL_REAL(pwritev);
    return failsOnDescriptor(Kind::Write, "pwritev", fd) ? -1 : real(fd, parts, count, offset);
}

int fsync(int fd) {
    BL_REAL(fsync);
    return failsOnDescriptor(Kind::Force, "fsync", fd) ? -1 : real(fd);
}

int fdatasync(int fd) {
    BL_REAL(fdatasync);
    return failsOnDescriptor(Kind::Force, "fdatasync", fd) ? -1 : real(fd);
}

// The opens: plain, 64-bit and the checked forms the compiler calls when flags are not constant.
#define BL_OPEN_AT(name)                                                                   \
    int name(int dirFd, const char* path, int flags, ...) {                                \
        va_list args;                                                                      \
        va_start(args, flags);                                                             \
        const mode_t mode = modeArgument(flags, args);                                     \
        va_end(args);                                                                      \
        static const auto real = next<int (*)(int, const char*, int, ...)>(#name);         \
        if (createsOrTruncates(flags) && failsOnPath(Kind::Create, "create", dirFd, path)) \
            return -1;                                                                     \
        return real(dirFd, path, flags, mode);                                             \
    }
#define BL_OPEN(name)                                                                         \
    int name(const char* path, int flags, ...) {                                              \
        va_list args;                                                                         \
        va_start(args, flags);                                                                \
        const mode_t mode = modeArgument(flags, args);                                        \
        va_end(args);                                                                         \
        static const auto real = next<int (*)(const char*, int, ...)>(#name);                 \
        if (createsOrTruncates(flags) && failsOnPath(Kind::Create, "create", AT_FDCWD, path)) \
            return -1;                                                                        \
        return real(path, flags, mode);                                                       \
    }
BL_OPEN(open)
BL_OPEN(open64)
BL_OPEN_AT(openat)
BL_OPEN_AT(openat64)
#undef BL_OPEN
#undef BL_OPEN_AT

int __open_2(const char* path, int flags) {
    static const auto real = next<int (*)(const char*, int)>("__open_2");
    return createsOrTruncates(flags) && failsOnPath(Kind::Create, "create", AT_FDCWD, path)
               ? -1
               : real(path, flags);
}

int __open64_2(const char* path, int flags) {
    static const auto real = next<int (*)(const char*, int)>("__open64_2");
    return createsOrTruncates(flags) && failsOnPath(Kind::Create, "create", AT_FDCWD, path)
               ? -1
               : real(path, flags);
}

int __openat_2(int dirFd, const char* path, int flags) {
    static const auto real = next<int (*)(int, const char*, int)>("__openat_2");
    return createsOrTruncates(flags) && failsOnPath(Kind::Create, "create", dirFd, path)
               ? -1
               : real(dirFd, path, flags);
}

int __openat64_2(int dirFd, const char* path, int flags) {
    static const auto real = next<int (*)(int, const char*, int)>("__openat64_2");
    return createsOrTruncates(flags) && failsOnPath(Kind::Create, "create", dirFd, path)
               ? -1
               : real(dirFd, path, flags);
}

int creat(const char* path, mode_t mode) {
    BL_REAL(creat);
    return failsOnPath(Kind::Create, "create", AT_FDCWD, path) ? -1 : real(path, mode);
}

int creat64(const char* path, mode_t mode) {
    BL_REAL(creat64);
    return failsOnPath(Kind::Create, "create", AT_FDCWD, path) ? -1 : real(path, mode);
}

int mkdir(const char* path, mode_t mode) {
    BL_REAL(mkdir);
    return failsOnPath(Kind::Mkdir, "mkdir", AT_FDCWD, path) ? -1 : real(path, mode);
}

int mkdirat(int dirFd, const char* path, mode_t mode) {
    BL_REAL(mkdirat);
    return failsOnPath(Kind::Mkdir, "mkdir", dirFd, path) ? -1 : real(dirFd, path, mode);
}

int unlink(const char* path) {
    BL_REAL(unlink);
    return failsOnPath(Kind::Unlink, "unlink", AT_FDCWD, path) ? -1 : real(path);
}

int unlinkat(int dirFd, const char* path, int flags) {
    BL_REAL(unlinkat);
    const bool folder = (flags & AT_REMOVEDIR) != 0;
    return failsOnPath(folder ? Kind::Rmdir : Kind::Unlink, folder ? "rmdir" : "unlink", dirFd, path)
               ? -1
               : real(dirFd, path, flags);
}

int rmdir(const char* path) {
    BL_REAL(rmdir);
    return failsOnPath(Kind::Rmdir, "rmdir", AT_FDCWD, path) ? -1 : real(path);
}

}  // extern "C"

namespace {

// A rename is counted once, by whichever of its names is watched.
bool renameFails(const char* call, int fromDir, const char* from, int toDir, const char* to) {
    if (!gReady.load(std::memory_order_relaxed) || gSettings.watchedCount == 0)
        return false;
    const int saved = errno;
    char a[kPathMax];
    char b[kPathMax];
    const bool haveA = absolutePath(fromDir, from, a);
    const bool haveB = absolutePath(toDir, to, b);
    errno = saved;
    if (!((haveA && watched(a)) || (haveB && watched(b))))
        return false;
    return countAndDecide(Kind::Rename, call, haveA ? a : from, haveB ? b : to);
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
    BL_REAL(rename);
    return renameFails("rename", AT_FDCWD, from, AT_FDCWD, to) ? -1 : real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    BL_REAL(renameat);
    return renameFails("rename", fromDir, from, toDir, to) ? -1 : real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    BL_REAL(renameat2);
    return renameFails("rename", fromDir, from, toDir, to) ? -1 : real(fromDir, from, toDir, to, flags);
}

}  // extern "C"
