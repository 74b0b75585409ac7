#pragma once
// Conversion between UTF-8 and Windows code page 1251 (Cyrillic), with a table of our own so that
// the store and the tag library need neither Qt nor iconv.
//
// Tag names and texts cross the tag library's C interface in code page 1251; inside the station
// they are kept in UTF-8.
#include <string>
#include <string_view>

namespace bl::station {

// Each character that code page 1251 cannot hold, and each byte that is not part of a valid UTF-8
// sequence, becomes one '?'.
std::string utf8ToCp1251(std::string_view utf8);

// Byte 0x98, the one byte that code page 1251 leaves undefined, becomes '?'.
std::string cp1251ToUtf8(std::string_view cp1251);

}  // namespace bl::station
