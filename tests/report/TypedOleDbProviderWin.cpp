// A provider for the OLE DB consumer's tests, TypedTestProvider.dll, ProgID
// "Brisklane.TypedTestProvider.1": an in-process COM server built like our stand-in
// (station/OleDbServer.h) whose query text says what it gives.
//
//   <TYPE>=<value>|<TYPE>=<value>|...   one row; column n of the OLE DB type TYPE (I1 I2 I4 I8 UI1
//                                       UI2 UI4 UI8 BOOL R4 R8 CY WSTR BSTR STR DBTIMESTAMP DATE
//                                       FILETIME VARIANT GUID) holding the value: null, i:<whole>,
//                                       r:<real>, t:<text> or d:<yyyy-MM-dd HH:mm:ss.zzz> (UTC)
//   ROWS:<n>                            n rows of one I4 column holding 1 to n
//   PROPERTIES                          one row of three WSTR columns: the data source, the catalog
//                                       and the provider string the consumer set
//   ERROR:<text>                        refused with that text
//   RECORDS:<text>|<text>|...           refused with an error object of one record per text
// A catalog beginning with "refuse:" cannot be opened; the rest is the text.
#include <QDateTime>
#include <QStringList>
#include <map>
#include <stdexcept>
#include <vector>

#include "station/OleDbServer.h"

namespace {

using bl::report::FieldValue;
using bl::station::oledb::Catalog;
using bl::station::oledb::Column;

HMODULE thisModule = nullptr;

// {10438FAE-BF7C-4E3E-992E-239331AE2B47}
constexpr CLSID kTypedClass = {0x10438fae, 0xbf7c, 0x4e3e, {0x99, 0x2e, 0x23, 0x93, 0x31, 0xae, 0x2b, 0x47}};

class Rows final : public bl::report::RecordSet {
  public:
    explicit Rows(std::vector<std::vector<FieldValue>> rows) : rows_(std::move(rows)) {}
    bool eof() const override { return at_ >= rows_.size(); }
    qint64 recordCount() override { return qint64(rows_.size()); }
    void moveFirst() override { at_ = 0; }
    void moveNext() override {
        if (eof())
            throw bl::report::ArchiveError("at the end");
        ++at_;
    }
    FieldValue field(int position) const override {
        if (eof() || position < 0 || std::size_t(position) >= rows_[at_].size())
            throw bl::report::ArchiveError("no such field");
        return rows_[at_][std::size_t(position)];
    }

  private:
    std::vector<std::vector<FieldValue>> rows_;
    std::size_t at_ = 0;
};

DBTYPE typeNamed(const QString& name) {
    static const std::map<QString, DBTYPE> types = {
        {"I1", DBTYPE_I1},
        {"I2", DBTYPE_I2},
        {"I4", DBTYPE_I4},
        {"I8", DBTYPE_I8},
        {"UI1", DBTYPE_UI1},
        {"UI2", DBTYPE_UI2},
        {"UI4", DBTYPE_UI4},
        {"UI8", DBTYPE_UI8},
        {"BOOL", DBTYPE_BOOL},
        {"R4", DBTYPE_R4},
        {"R8", DBTYPE_R8},
        {"CY", DBTYPE_CY},
        {"WSTR", DBTYPE_WSTR},
        {"BSTR", DBTYPE_BSTR},
        {"STR", DBTYPE_STR},
        {"DATE", DBTYPE_DATE},
        {"FILETIME", DBTYPE_FILETIME},
        {"DBTIMESTAMP", DBTYPE_DBTIMESTAMP},
        {"VARIANT", DBTYPE_VARIANT},
        {"GUID", DBTYPE_GUID},
    };
    const auto found = types.find(name);
    if (found == types.end())
        throw std::runtime_error("no type " + name.toStdString());
    return found->second;
}

FieldValue valueOf(const QString& text) {
    if (text == QLatin1String("null"))
        return std::monostate{};
    const QString rest = text.mid(2);
    if (text.startsWith(QLatin1String("i:")))
        return rest.toLongLong();
    if (text.startsWith(QLatin1String("r:")))
        return rest.toDouble();
    if (text.startsWith(QLatin1String("t:")))
        return rest;
    if (text.startsWith(QLatin1String("d:"))) {
        QDateTime t = QDateTime::fromString(rest, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        t.setTimeSpec(Qt::UTC);
        return t;
    }
    throw std::runtime_error("no value " + text.toStdString());
}

class TypedCatalog final : public Catalog {
  public:
    explicit TypedCatalog(bl::station::oledb::InitProperties init) : init_(std::move(init)) {}

    Result execute(const QString& text) override {
        Result result;
        std::vector<std::vector<FieldValue>> rows;
        if (text.startsWith(QLatin1String("ERROR:")))
            throw std::runtime_error(text.mid(6).toStdString());
        if (text.startsWith(QLatin1String("RECORDS:"))) {
            const QStringList texts = text.mid(8).split(QLatin1Char('|'));
            throw bl::station::oledb::ErrorRecords(std::vector<QString>(texts.begin(), texts.end()));
        }
        if (text.startsWith(QLatin1String("ROWS:"))) {
            result.columns = {{QStringLiteral("n"), DBTYPE_I4}};
            for (qint64 n = 1; n <= text.mid(5).toLongLong(); ++n) rows.push_back({n});
        } else if (text == QLatin1String("PROPERTIES")) {
            result.columns = {{QStringLiteral("dataSource"), DBTYPE_WSTR},
                              {QStringLiteral("catalog"), DBTYPE_WSTR},
                              {QStringLiteral("providerString"), DBTYPE_WSTR}};
            rows.push_back({init_.dataSource, init_.catalog, init_.providerString});
        } else {
            std::vector<FieldValue> row;
            for (const QString& column : text.split(QLatin1Char('|'))) {
                const qsizetype eq = column.indexOf(QLatin1Char('='));
                result.columns.push_back({column.left(eq), typeNamed(column.left(eq))});
                row.push_back(valueOf(column.mid(eq + 1)));
            }
            rows.push_back(std::move(row));
        }
        result.rows = std::make_unique<Rows>(std::move(rows));
        return result;
    }

  private:
    bl::station::oledb::InitProperties init_;
};

const bl::station::oledb::ProviderClass& typed() {
    static const bl::station::oledb::ProviderClass provider{
        kTypedClass, QStringLiteral("Brisklane.TypedTestProvider.1"),
        QStringLiteral("Brisklane typed test provider"),
        [](const bl::station::oledb::InitProperties& init) -> std::unique_ptr<Catalog> {
            if (init.catalog.startsWith(QLatin1String("refuse:")))
                throw std::runtime_error(init.catalog.mid(7).toStdString());
            return std::make_unique<TypedCatalog>(init);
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
    return bl::station::oledb::getClassObject(typed(), clsid, iid, out);
}

STDAPI DllCanUnloadNow() {
    return bl::station::oledb::canUnloadNow();
}

STDAPI DllRegisterServer() {
    return bl::station::oledb::registerServer(typed(), thisModule);
}

STDAPI DllUnregisterServer() {
    return bl::station::oledb::unregisterServer(typed());
}
