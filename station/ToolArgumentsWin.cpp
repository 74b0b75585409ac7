/*
 * Splits the process's own wide command line into words and converts each to UTF-8, measuring
 * first and then filling.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "station/ToolArguments.h"

namespace bl::station {

namespace {

std::string utf8Of(const wchar_t* text) {
    const int length = static_cast<int>(std::wcslen(text));
    // An empty word (`""`) stops here, because WideCharToMultiByte fails on a zero length.
    if (length == 0)
        return {};
    // With an explicit length no terminator is counted: two Cyrillic letters give 4.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    return result;
}

}  // namespace

std::vector<std::string> toolArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr)  // out of memory: the narrow words are better than none
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) result.push_back(utf8Of(words[i]));
    // Pointers and words share one block, so this single call, after the copying, frees both.
    LocalFree(words);
    return result;
}

}  // namespace bl::station
