// The sanitizer build's settings, linked into every program of that build (cmake/Checks.cmake): the
// tests, the program, the station tool and the crash harness that the tests start. Built into the
// programs rather than taken from the environment, so that a program runs the same under ctest, by
// hand and as a child of a test. ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS still override them.
//
// Each runtime asks for its function by this name when the program starts.

#define BL_SANITIZER_SETTING extern "C" __attribute__((visibility("default"), used)) const char*

// Stop at the first finding and look for leaks when a program ends. A finding ends the program with
// exit code 86, which none of our programs uses, so that a test that starts a program and expects
// one of its failure codes cannot take a finding for that failure.
BL_SANITIZER_SETTING __asan_default_options() {
    return "halt_on_error=1:exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1";
}

BL_SANITIZER_SETTING __ubsan_default_options() {
    return "halt_on_error=1:exitcode=86:print_stacktrace=1";
}

// Leaks that belong to the system libraries under Qt, not to us: each one with its reason in the file.
BL_SANITIZER_SETTING __lsan_default_options() {
    return "suppressions=" BL_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
