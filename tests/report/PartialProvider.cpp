// A library named like the archive provider but lacking its entry point: it exports a function of
// another name only.
extern "C" __attribute__((visibility("default"))) int OpenArchive() {
    return 0;
}
