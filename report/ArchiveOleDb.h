#pragma once
// The station's archive reached as a Windows program reaches it: through the OLE DB provider named
// by the connection string's ProgID, an in-process COM server, spoken to with OLE DB's own
// interfaces. Windows only (ArchiveOleDbWin.cpp).
//
// Opening (openOleDbConnection), on the calling thread:
//   - COM is initialised on the thread (apartment-threaded; a thread already in the multithreaded
//     apartment stays there) for as long as any connection or record set made here lives. Every
//     call on them must come from that thread: the program uses them on the window's thread.
//   - CLSIDFromProgID(provider), CoCreateInstance(CLSCTX_INPROC_SERVER) for IDBInitialize.
//   - IDBProperties::SetProperties, the DBINIT set, each property optional: DBPROP_INIT_DATASOURCE
//     (Data Source), DBPROP_INIT_CATALOG (Catalog) and DBPROP_INIT_PROVIDERSTRING (every item of
//     the connection string but Provider and Data Source, "Catalog=...;", as OLE DB's service
//     components hand on the keys they do not know), DBPROP_INIT_PROMPT DBPROMPT_NOPROMPT. No
//     user name, no password.
//   - IDBInitialize::Initialize, then IDBCreateSession::CreateSession for IDBCreateCommand.
// A query (execute): CreateCommand for ICommandText, SetCommandText(DBGUID_DEFAULT, text) so that
// the provider interprets the text, Execute with no parameters for an IRowset.
//
// The record set reads the rowset forwards, one row at a time (GetNextRows, ReleaseRows). The
// columns come from IColumnsInfo (a bookmark column is left out: position 0 is the first column
// of data); one accessor binds them all by their own type: whole numbers (I1 to I8, UI1 to UI8,
// BOOL as 1 or 0), reals (R4, R8), texts (WSTR, read again with a buffer of its length when longer
// than the first; BSTR), instants (DBTIMESTAMP, DATE, FILETIME, all UTC; OleDbTime.h) and VARIANTs
// of those kinds (CY and DECIMAL read as reals). A column of any other type is bound as a VARIANT
// for the provider to convert; one the provider cannot give so cannot be read. A null is a
// column status. An instant that names no day reads as empty text, as RecordSet says.
//
// recordCount() counts: the first call fetches the rows that are left without reading them,
// RestartPosition, and fetches its way back to the row the set stood on; later calls give the same
// number. moveFirst() on the first row does nothing; elsewhere it is RestartPosition. A provider
// must keep the rows of one rowset the same across a restart (our stand-in reads one snapshot).
//
// Errors: every failure is an ArchiveError whose what() is, as UTF-8, the description of the error
// object the provider left (GetErrorInfo; all records of an IErrorRecords, joined by "; "), when
// the failing object says through ISupportErrorInfo that its interface leaves one. Otherwise the
// text names the step and the HRESULT. A ProgID that COM does not know gives the text the registry
// gives for a provider not registered.
#include <QString>
#include <memory>

#include "report/ArchiveChannel.h"

namespace bl::report {

// Throws ArchiveError.
std::unique_ptr<ArchiveConnection> openOleDbConnection(const ConnectionString& where);

// Registers under progId the OLE DB provider that COM finds for the ProgID of each connection
// string (looked up at every open, so a provider registered later is found).
void registerOleDbProvider(ProviderRegistry& registry, const QString& progId);

}  // namespace bl::report
