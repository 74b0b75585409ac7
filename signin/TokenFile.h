#pragma once
// The file that keeps the OAuth 2.0 refresh token between runs: the token alone on one line,
// readable by the program's own user only.
#include <QString>
#include <optional>
#include <string>

namespace bl::signin {

// The refresh token in `path`; nullopt when there is no such file or it holds no token. Throws
// MailError when the file exists but cannot be read.
std::optional<std::string> readRefreshToken(const QString& path);

// Replaces the token in `path` so that a crash or a full disk leaves either the old file or the
// new one whole: written beside it under a temporary name with mode 0600, forced to disk, renamed
// over it, and the folder's entry forced to disk too. Throws MailError (the old file stays).
void saveRefreshToken(const QString& path, const std::string& token);

}  // namespace bl::signin
