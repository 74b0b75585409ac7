#include <dlfcn.h>

#include <QFile>

#include "tags/TagLibraryLoader.h"

namespace bl::tags::loader {

void* load(const QString& file, QString& error) {
    // No system dialog to silence while loading: the dynamic loader here shows none.
    void* library = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        error = QString::fromLocal8Bit(dlerror());
    return library;
}

void* lookUp(void* library, const char* name) {
    return dlsym(library, name);
}

void unload(void* library) {
    dlclose(library);
}

}  // namespace bl::tags::loader
