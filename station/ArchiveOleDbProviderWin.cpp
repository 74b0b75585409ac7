// Our archive provider stand-in as a Windows program reaches it: an OLE DB provider in an
// in-process COM server, WinCCOLEDBProvider.1.dll, registered (regsvr32) under the ProgID
// "WinCCOLEDBProvider.1" and a class of our own. Its catalog is the Linux stand-in's
// (ArchiveStandIn.h): the same archive files, query texts, rows and error texts; only the road to
// the program differs. The station folder is looked up on every open, as there: $STATION_DIR, else
// station-data beside the program that loaded the provider.
//
// The catalog is DBPROP_INIT_CATALOG, or the Catalog item of the provider string when that is not
// set. Columns, by query kind:
//   TAG:R,...      id (I8), ts (DBTIMESTAMP, milliseconds kept), value (VARIANT)
//   ALARMVIEW:...  the 65 columns of kAlarmColumns: DateTime a DBTIMESTAMP (whole seconds), every
//                  other one a VARIANT, since the archive keeps each value with the type it was
//                  given (the report reads 0, 1 and 3 as whole numbers all the same).
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <array>
#include <string>
#include <variant>

#include "station/ArchiveQuery.h"
#include "station/ArchiveStandIn.h"
#include "station/ArchiveStore.h"
#include "station/OleDbServer.h"

namespace {

using bl::station::oledb::Catalog;
using bl::station::oledb::Column;

HMODULE thisModule = nullptr;

// {B69FCE72-A3B8-400A-8E04-22CCF6246717}: our stand-in's class, none of the station's own.
constexpr CLSID kStandInClass = {
    0xb69fce72, 0xa3b8, 0x400a, {0x8e, 0x04, 0x22, 0xcc, 0xf6, 0x24, 0x67, 0x17}};

// The folder of the program that loaded the provider.
QString programDir() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationDirPath();
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return QFileInfo(QDir::fromNativeSeparators(QString::fromStdWString(path))).absolutePath();
}

std::vector<Column> tagColumns() {
    return {{QStringLiteral("id"), DBTYPE_I8},
            {QStringLiteral("ts"), DBTYPE_DBTIMESTAMP},
            {QStringLiteral("value"), DBTYPE_VARIANT}};
}

std::vector<Column> alarmColumns() {
    std::vector<Column> columns;
    columns.reserve(bl::station::kAlarmColumns.size());
    for (const char* name : bl::station::kAlarmColumns) {
        columns.push_back({QString::fromLatin1(name), DBTYPE_VARIANT});
    }
    columns[2].type = DBTYPE_DBTIMESTAMP;
    return columns;
}

class StandInCatalog final : public Catalog {
  public:
    explicit StandInCatalog(std::unique_ptr<bl::report::ArchiveConnection> connection)
        : connection_(std::move(connection)) {}

    Result execute(const QString& text) override {
        // The stand-in refuses a text it cannot read, with its own words, before anything else.
        Result result;
        result.rows = connection_->execute(text);
        const bl::station::ArchiveQuery query = bl::station::parseArchiveQuery(text.toStdString());
        result.columns = std::holds_alternative<bl::station::TagQuery>(query) ? tagColumns() : alarmColumns();
        return result;
    }

  private:
    std::unique_ptr<bl::report::ArchiveConnection> connection_;
};

const bl::station::oledb::ProviderClass& standIn() {
    static const bl::station::oledb::ProviderClass provider{
        kStandInClass, bl::report::kArchiveProviderProgId,
        QStringLiteral("Brisklane stand-in archive provider"),
        [](const bl::station::oledb::InitProperties& init) -> std::unique_ptr<Catalog> {
            QString catalog = init.catalog;
            if (catalog.isEmpty()) {
                catalog = bl::report::ConnectionString::parse(init.providerString).catalog;
            }
            return std::make_unique<StandInCatalog>(
                bl::station::openArchiveCatalog(bl::station::defaultStationDir(programDir()), catalog));
        }};
    return provider;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        thisModule = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    return bl::station::oledb::getClassObject(standIn(), clsid, iid, out);
}

STDAPI DllCanUnloadNow() {
    return bl::station::oledb::canUnloadNow();
}

STDAPI DllRegisterServer() {
    return bl::station::oledb::registerServer(standIn(), thisModule);
}

STDAPI DllUnregisterServer() {
    return bl::station::oledb::unregisterServer(standIn());
}
