#pragma once
// Archive providers installed as shared libraries, found when the program runs, as the station's
// own provider is: the program links no provider code.
//
// File name: the ProgID followed by ".so", so "WinCCOLEDBProvider.1" is the file
// WinCCOLEDBProvider.1.so. It is looked for beside the program first, then by its bare name
// through the system's library search order (LD_LIBRARY_PATH, the loader cache, the system
// folders), as the tag library is (tags/IoTags.h). It is loaded with RTLD_NOW | RTLD_LOCAL.
//
// The library exports one function with C linkage, kArchiveProviderEntryPoint, declared below:
//   ArchiveConnection* OpenArchiveConnection(const char* connectionStringUtf8, char* error,
//                                            size_t errorSize)
// It is given the whole connection string as UTF-8 and returns a connection the caller owns and
// deletes, or nullptr after writing the reason as UTF-8 into `error` (at most errorSize bytes with
// the terminating NUL). It must not let an exception out. The connection and its record sets throw
// ArchiveError from their member functions, as ArchiveChannel.h says; the program throws each one
// again as its own, so that nothing of the library outlives it. The same compiler and the same Qt
// build both sides, so the C++ interfaces of ArchiveChannel.h may cross.
//
// The library is loaded at the first open, and again at a later open after a failure (the file
// may have been installed in between); it stays loaded while the registry holds it or any
// connection or record set made by it is alive. A library that cannot be loaded or lacks the
// function makes the open fail with an ArchiveError that names the file and the reason.
#include <QString>
#include <QStringList>
#include <cstddef>
#include <memory>
#include <mutex>

#include "report/ArchiveChannel.h"

// The entry point of a provider library. Declared here so that the provider and the program agree
// on its type (and so that the provider exports it whatever its default visibility); the program
// never calls it by name, only through the address it looks up.
extern "C" __attribute__((visibility("default"))) bl::report::ArchiveConnection* OpenArchiveConnection(
    const char* connectionStringUtf8, char* error, std::size_t errorSize);

namespace bl::report {

inline constexpr const char* kArchiveProviderEntryPoint = "OpenArchiveConnection";
using ArchiveProviderEntry = decltype(&OpenArchiveConnection);

// "<progId>.so".
QString providerLibraryFileName(const QString& progId);

// The files tried in order: programDir/<file name>, then the bare file name.
QStringList providerLibraryCandidates(const QString& programDir, const QString& progId);

// One provider library, loaded when a connection is first asked for.
class ProviderLibrary {
  public:
    // `candidates` as providerLibraryCandidates gives them: a path names one file; a bare name
    // goes through the system's search order.
    explicit ProviderLibrary(QStringList candidates);
    ~ProviderLibrary();
    ProviderLibrary(const ProviderLibrary&) = delete;
    ProviderLibrary& operator=(const ProviderLibrary&) = delete;
    ProviderLibrary(ProviderLibrary&&) = delete;
    ProviderLibrary& operator=(ProviderLibrary&&) = delete;

    // Loads the library unless it is loaded, then opens a connection. Throws ArchiveError.
    std::unique_ptr<ArchiveConnection> open(const QString& connectionString);

    // The file that was loaded; empty while none is.
    QString loadedFrom() const;

  private:
    void load();

    const QStringList candidates_;
    mutable std::mutex mutex_;
    std::shared_ptr<void> handle_;  // dlclose when the last holder goes
    ArchiveProviderEntry entry_ = nullptr;
    QString loadedFrom_;
};

// Registers under progId a provider whose connections come from its library, found beside
// programDir or through the system's search order.
void registerProviderLibrary(ProviderRegistry& registry, const QString& progId, const QString& programDir);

}  // namespace bl::report
