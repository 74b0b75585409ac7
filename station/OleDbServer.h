#pragma once
// An OLE DB provider as an in-process COM server, with just the objects and interfaces the
// program's consumer uses (report/ArchiveOleDb.h), over a catalog that gives each query's columns
// and rows as a bl::report::RecordSet. Windows only. Our archive stand-in
// (ArchiveOleDbProviderWin.cpp) is one such provider; the consumer's tests build another.
//
//   data source  IDBInitialize, IDBProperties (SetProperties of DBPROP_INIT_DATASOURCE,
//                DBPROP_INIT_CATALOG and DBPROP_INIT_PROVIDERSTRING as texts; nothing else is
//                settable), IDBCreateSession. Initialize opens the catalog.
//   session      IDBCreateCommand.
//   command      ICommandText (DBGUID_DEFAULT or DBGUID_SQL; the text goes to the catalog as it
//                stands), ICommand::Execute for a rowset; no parameters.
//   rowset       IRowset forwards only (RestartPosition runs through the record set's
//                moveFirst()), IAccessor (row data, client-owned memory, no BYREF, ARRAY or
//                VECTOR), IColumnsInfo. A fetched row is held as copied values until released.
// Every object has ISupportErrorInfo. A failure leaves an error object (CreateErrorInfo,
// SetErrorInfo) whose description is the catalog's own text (what() of the exception, UTF-8), or
// one with a record of each text (ErrorRecords below).
//
// GetData gives a column of type T bound as T or as a VARIANT; whole numbers also as any other
// whole-number type, BOOL, R4 or R8; reals as R4 or R8; texts as WSTR or BSTR; instants as
// DBTIMESTAMP, DATE or FILETIME (report/OleDbTime.h). A VARIANT carries VT_I8, VT_R8, VT_BSTR or
// VT_DATE. A VARIANT column gives whatever its row holds, each value as far as the bound type can
// take it (otherwise DBSTATUS_E_CANTCONVERTVALUE). Nulls are DBSTATUS_S_ISNULL.
//
// The objects count for DllCanUnloadNow. Their threading model is Both: one thread at a time
// uses a data source and everything made from it, which is how the consumer uses them.
#include <objbase.h>
#include <oledb.h>
#include <windows.h>

#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "report/ArchiveChannel.h"

namespace bl::station::oledb {

// A column as the rowset declares it.
struct Column {
    QString name;
    DBTYPE type = DBTYPE_VARIANT;
};

// A failure the provider reports as several records, each with its own text, in one error object
// that has IErrorRecords (as OLE DB providers report a failure of more than one cause); what() is
// the first text. Any other exception leaves a plain error object of its what().
class ErrorRecords : public std::runtime_error {
  public:
    explicit ErrorRecords(std::vector<QString> texts)
        : std::runtime_error(texts.empty() ? std::string() : texts.front().toStdString()),
          texts_(std::move(texts)) {}
    const std::vector<QString>& texts() const { return texts_; }

  private:
    std::vector<QString> texts_;
};

// What the consumer set on the data source.
struct InitProperties {
    QString dataSource;
    QString catalog;
    QString providerString;
};

// An open catalog: a query text gives its result's columns and rows. Throws an exception whose
// what() (UTF-8) the consumer is given as the provider's text.
class Catalog {
  public:
    virtual ~Catalog() = default;
    struct Result {
        std::vector<Column> columns;
        std::unique_ptr<bl::report::RecordSet> rows;  // its fields by position match `columns`
    };
    virtual Result execute(const QString& text) = 0;
};

// Opens the catalog for IDBInitialize::Initialize; throws as Catalog does.
using OpenCatalog = std::function<std::unique_ptr<Catalog>(const InitProperties&)>;

// The one provider class a DLL serves.
struct ProviderClass {
    CLSID clsid;
    QString progId;
    QString description;
    OpenCatalog open;
};

// What the DLL's entry points do.
HRESULT getClassObject(const ProviderClass& provider, REFCLSID clsid, REFIID iid, void** out);
HRESULT canUnloadNow();
// Writes the ProgID and the class under Software\Classes of HKEY_LOCAL_MACHINE, or of
// HKEY_CURRENT_USER where the machine's are not writable: <ProgID>\CLSID, and
// CLSID\{...}\InprocServer32 naming `module`'s file (ThreadingModel Both), ProgID and
// OLE DB Provider. Unregistering removes both keys from both places.
HRESULT registerServer(const ProviderClass& provider, HMODULE module);
HRESULT unregisterServer(const ProviderClass& provider);

}  // namespace bl::station::oledb
