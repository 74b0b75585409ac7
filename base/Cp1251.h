#pragma once
// Windows code page 1251 (Cyrillic), the code page of every text the program writes and of the
// station's interfaces, from one table of our own: the same bytes everywhere, whatever the
// system's converters offer. The station's stand-in (no Qt) uses the byte and UTF-8 functions;
// the program the QString ones in Cp1251Text.h.
#include <string>
#include <string_view>

namespace bl {

// The byte of a UTF-16 unit in the code page, or -1 when the code page lacks it.
int cp1251ByteOf(char16_t unit);
// The character of a byte; byte 0x98, the one the code page leaves undefined, gives 0.
char16_t cp1251CharOf(unsigned char byte);

// Each character that code page 1251 cannot hold, and each byte that is not part of a valid UTF-8
// sequence, becomes one '?'.
std::string utf8ToCp1251(std::string_view utf8);

// Byte 0x98 becomes '?'.
std::string cp1251ToUtf8(std::string_view cp1251);

}  // namespace bl
