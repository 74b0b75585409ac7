/*
 * Fills the process environment with setenv, whose last argument decides whether a value already
 * set is replaced (1) or kept (0).
 */
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "tests/support/TestProcess.h"

namespace test_support {

void prepareTestProcess(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Test programs sit in <build>/tests.
    std::error_code error;
    // The link names the running binary whatever the current folder; from <build>/tests/name, two
    // parent_path() steps give <build>.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        ::setenv("BL_BUILD_DIR", self.parent_path().parent_path().c_str(), 0);
}

}  // namespace test_support
