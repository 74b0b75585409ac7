#pragma once
// The value of one hexadecimal digit, as quoted-printable bodies and Q-encoded header words use
// them ("=C0"); -1 for anything else.

namespace bl::mail {

inline int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace bl::mail
