#pragma once
// The station's archive providers as the program registers them when it starts, one way per
// platform, so that the program itself says nothing of either:
//   Linux    the provider library named after the ProgID, beside the program or found through
//            the system's search order (ArchiveProviderLibrary.h; ArchiveProvidersPosix.cpp);
//   Windows  the OLE DB provider that COM finds for the ProgID (ArchiveOleDb.h;
//            ArchiveProvidersWin.cpp). programDir is not used there: COM's registration names the
//            provider's file.
#include <QString>

#include "report/ArchiveChannel.h"

namespace bl::report {

// Registers the provider of kArchiveProviderProgId for a program in programDir.
void registerArchiveProviders(ProviderRegistry& registry, const QString& programDir);

}  // namespace bl::report
