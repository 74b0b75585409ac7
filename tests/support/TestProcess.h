#pragma once
// What every test program sets up for itself before anything reads it, so that it runs the same
// under ctest and started by hand from any folder: the time zone, the locale, Qt's platform and the
// build folder. The programs the tests start (the program, the station tool, the crash harness)
// inherit all of it.

namespace test_support {

// The zone this test program runs in, an IANA name ("Europe/Berlin"); set by its build
// (bl_add_test's ZONE, UTC by default).
extern const char* const kTestZone;

// Sets TZ to `zone` and LC_ALL to C.UTF-8, both over what the environment says; QT_QPA_PLATFORM to
// offscreen unless it is set (a developer may watch the windows on a screen); and BL_BUILD_DIR to
// the build folder, the folder above the test program's own, unless it is set. Call first in main,
// before Qt or the C library reads any of them.
void prepareTestProcess(const char* zone);

}  // namespace test_support
