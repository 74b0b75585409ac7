// Binds the tag library the way the program does, from the program directory given as the first
// argument, and prints what happened. Run by the binding tests in a process of its own, because
// a library once loaded into a process would be found again by name and hide mistakes.
#include <QCoreApplication>
#include <cstdio>

#include "tags/IoTags.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bind_probe PROGRAM_DIR\n");
        return 2;
    }
    bl::tags::IoTags library;
    const auto result = library.bind(bl::tags::IoTags::defaultCandidates(QString::fromLocal8Bit(argv[1])));
    switch (result.outcome) {
        case bl::tags::IoTags::Outcome::Bound:
            std::printf("bound %s\n", qUtf8Printable(result.loadedFrom));
            std::printf("connect %d\n", library.connect());
            std::printf("dsn %s\n", qUtf8Printable(library.dataSourceName()));
            break;
        case bl::tags::IoTags::Outcome::LoadFailed:
            std::printf("load-failed\n");
            break;
        case bl::tags::IoTags::Outcome::EntryPointMissing:
            std::printf("missing %s\n", qUtf8Printable(result.missingEntry));
            break;
    }
    std::printf("loaded %d\n", library.loaded() ? 1 : 0);
    library.release();
    std::printf("released %d\n", library.loaded() ? 1 : 0);
    return 0;
}
