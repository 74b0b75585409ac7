/*
 * Registration only records the candidate paths; a missing library first shows when a connection
 * is opened.
 */
#include "report/ArchiveProviderLibrary.h"
#include "report/ArchiveProviders.h"

namespace bl::report {

void registerArchiveProviders(ProviderRegistry& registry, const QString& programDir) {
    registerProviderLibrary(registry, kArchiveProviderProgId, programDir);
}

}  // namespace bl::report
