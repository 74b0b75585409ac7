#pragma once
// The system's dynamic loader as the tag library's binding uses it: one file per platform
// (TagLibraryLoaderPosix.cpp: dlopen and dlsym; TagLibraryLoaderWin.cpp: LoadLibraryW and
// GetProcAddress).
#include <QString>

namespace bl::tags::loader {

// Loads `file`: a path names one file; a bare name goes through the system's own search order.
// Null when it cannot be loaded, with the loader's own text in `error`.
void* load(const QString& file, QString& error);

// The address of the entry point `name` (its exported name exactly); null when there is none.
void* lookUp(void* library, const char* name);

// Releases a library `load` gave.
void unload(void* library);

}  // namespace bl::tags::loader
