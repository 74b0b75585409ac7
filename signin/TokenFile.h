#pragma once
// The file that keeps the OAuth 2.0 refresh token between runs: the token alone on one line,
// readable by the program's own user only.
#include <QString>
#include <QtGlobal>
#include <optional>
#include <string>

namespace bl::signin {

// The largest token file, newline included: refresh tokens are a few hundred characters, and a
// guard against reading some other, large file. Saving and reading keep to the same limit.
constexpr qint64 kMaxTokenFile = qint64(64) * 1024;

// The refresh token in `path`; nullopt when there is no such file or it holds no token. Throws
// MailError when the file exists but cannot be read, is larger than kMaxTokenFile, is not a
// regular file, or is a symbolic link (never followed).
std::optional<std::string> readRefreshToken(const QString& path);

// Whether the file at `path` lets its group or anyone else at it (mode bits beyond 0700).
bool readableByOthers(const QString& path);

// Replaces the token in `path` so that a crash or a full disk leaves either the old file or the
// new one whole: written beside it under a temporary name with mode 0600, forced to disk, renamed
// over it, and the folder's entry forced to disk too. Throws MailError (the old file stays), also
// for a token that would make the file larger than kMaxTokenFile.
void saveRefreshToken(const QString& path, const std::string& token);

}  // namespace bl::signin
