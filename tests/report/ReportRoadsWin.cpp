// The report tests' roads on Windows: the rows in memory, and the station's archive read through
// our stand-in's OLE DB provider, registered with regsvr32 and opened by the program's own
// registration of the station's providers (report/ArchiveProviders.h).
#include "report/ArchiveProviders.h"
#include "tests/report/ArchiveRoad.h"
#include "tests/report/ComServers.h"
#include "tests/report/ReportRoad.h"

namespace report_test {

const std::vector<std::unique_ptr<ReportRoad>>& reportRoads() {
    static const std::vector<std::unique_ptr<ReportRoad>> roads = [] {
        std::vector<std::unique_ptr<ReportRoad>> list;
        list.push_back(std::make_unique<MemoryRoad>(TextViews::Converted));
        list.push_back(std::make_unique<MemoryRoad>(TextViews::AsStored));
        list.push_back(std::make_unique<ArchiveRoad>(
            "the archive through the OLE DB provider", [](bl::report::ProviderRegistry& registry) {
                registerStandInProvider();
                bl::report::registerArchiveProviders(registry, testProgramDir());
            }));
        return list;
    }();
    return roads;
}

}  // namespace report_test
