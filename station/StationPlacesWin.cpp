/*
 * Gets the program's folder, environment and command line from the wide Windows calls and turns
 * them into UTF-8 with utf8Of, so characters outside the ANSI code page survive. Only
 * toolArguments can fall back on narrow words.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "station/StationPlaces.h"

namespace bl::station {

namespace {

// The first call only measures, the second fills. As the length is explicit, no terminator is
// counted or written; length 0 makes the call fail and gives an empty string.
std::string utf8Of(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    return result;
}

}  // namespace

std::string programFolder() {
    // Long enough for any path the system gives (32767 characters and the terminator).
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A result equal to the buffer's size means the path was cut.
    if (n == 0 || n >= path.size())
        return {};
    path.resize(n);
    const auto separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos)
        return ".";
    path.resize(separator);
    return utf8Of(path.c_str(), static_cast<int>(path.size()));
}

std::string environmentText(const char* name) {
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    // This size counts the terminator, the second call's result does not: for "abc" 4, then 3. A
    // second result of size or more means the variable grew in between.
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    if (n == 0 || n >= size)
        return {};
    return utf8Of(value.c_str(), static_cast<int>(n));
}

std::vector<std::string> toolArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr)  // out of memory: the narrow words are better than none
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        result.push_back(utf8Of(words[i], static_cast<int>(std::wcslen(words[i]))));
    LocalFree(words);
    return result;
}

}  // namespace bl::station
