// The test process on Windows (under wine, make test-windows). The zone comes from the system: wine
// takes it from the TZ its own process was started with, which ctest sets to the program's zone
// (bl_add_test). The C runtime would read that TZ as a rule of its own kind and get it wrong, so it
// is taken out of the program's environment before anything reads it. Qt takes the locale from
// the system too, not from LC_ALL.
#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/TestProcess.h"

namespace test_support {

void prepareTestProcess(const char* /*zone*/) {
    _putenv("TZ=");
    SetEnvironmentVariableW(L"TZ", nullptr);
    // A local time made before main (a test's static constant) has had the C runtime read the TZ
    // of the start already, and it keeps what it read: it reads the zone again, now the system's.
    _tzset();
    if (GetEnvironmentVariableW(L"QT_QPA_PLATFORM", nullptr, 0) == 0)
        _putenv("QT_QPA_PLATFORM=offscreen");
    // Test programs sit in <build>/tests.
    if (GetEnvironmentVariableW(L"BL_BUILD_DIR", nullptr, 0) == 0) {
        std::wstring path(32768, L'\0');
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        path.resize(n);
        for (int up = 0; up < 2; ++up) {
            const auto separator = path.find_last_of(L"\\/");
            path.resize(separator == std::wstring::npos ? 0 : separator);
        }
        // With Qt's separators, as the tests join names to it.
        for (wchar_t& c : path)
            if (c == L'\\')
                c = L'/';
        SetEnvironmentVariableW(L"BL_BUILD_DIR", path.c_str());
        _wputenv_s(L"BL_BUILD_DIR", path.c_str());
    }
}

}  // namespace test_support
