#pragma once
// Windows' error codes (GetLastError) in the terms the modules use: errno values, as the POSIX
// calls set them, and the system's own text. Only the Windows files of the modules include this.
#include <QString>
#include <string>

namespace bl {

// The errno value closest to the Windows error `code` (EIO when none is closer).
int errnoOf(unsigned long code);

// Sets errno from `code` (GetLastError()) and returns false, for the way out of a failed call.
bool failWith(unsigned long code);

// The system's text of `code`, without the line break it ends with.
QString systemErrorText(unsigned long code);

// `path` as the wide-character name the Windows calls take (backslashes, UTF-16, NUL-terminated).
std::wstring nativeName(const QString& path);

}  // namespace bl
