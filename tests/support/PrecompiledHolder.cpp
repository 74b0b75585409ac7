// The program that owns the test programs' precompiled headers (tests/support/Precompiled.h). It
// is built as a program so that its headers are compiled with the same flags as the test programs'
// sources; it does nothing.
int main() {
    return 0;
}
