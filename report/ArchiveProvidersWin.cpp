/*
 * Defines the same function as ArchiveProvidersPosix.cpp, so a program links only one of them.
 */
#include "report/ArchiveOleDb.h"
#include "report/ArchiveProviders.h"

namespace bl::report {

void registerArchiveProviders(ProviderRegistry& registry, const QString& /*programDir*/) {
    registerOleDbProvider(registry, kArchiveProviderProgId);
}

}  // namespace bl::report
