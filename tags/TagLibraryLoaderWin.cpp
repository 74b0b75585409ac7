#include <windows.h>

#include "base/SystemErrorWin.h"
#include "tags/TagLibraryLoader.h"

namespace bl::tags::loader {

void* load(const QString& file, QString& error) {
    // The system shows no box of its own when the file cannot be opened; the program says so
    // itself. The error mode before the load is put back after it, whatever its outcome.
    const UINT previous = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    const HMODULE library = LoadLibraryW(nativeName(file).c_str());
    const DWORD code = GetLastError();
    SetErrorMode(previous);
    if (library == nullptr)
        error = file + QStringLiteral(": ") + systemErrorText(code);
    return reinterpret_cast<void*>(library);
}

void* lookUp(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unload(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace bl::tags::loader
