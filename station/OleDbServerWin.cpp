// The provider as a COM server (OleDbServer.h): its class factory, its registration and the error
// objects of its calls.
//
// OLE DB's constants (DBPROPSET_DBINIT, DBGUID_DEFAULT, ...) are defined here for the whole
// provider; the linker keeps one copy.
#define DBINITCONSTANTS
#include <oledb.h>
#include <oledberr.h>
// After oledb.h: it defines what the error codes below need.
#include <olectl.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "station/OleDbCom.h"

namespace bl::station::oledb {
namespace {

// Hands COM new data sources. The factory and the data sources it makes share one copy of the
// provider description, so that copy lives until the last of them is gone, even when the factory
// is released first.
class ClassFactory final : public ComObject<IClassFactory> {
  public:
    explicit ClassFactory(std::shared_ptr<const ProviderClass> provider) : provider_(std::move(provider)) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        // Making the data source allocates and so may throw, and no C++ exception may cross a COM
        // method. The call therefore runs inside guarded(), with the ProgID as the source of any
        // error.
        return guarded(IID_IUnknown, provider_->progId, E_FAIL,
                       [&] { return createDataSource(provider_, iid, out); });
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        // A lock goes into the same counter that canUnloadNow() reads, so each LockServer(TRUE)
        // needs its LockServer(FALSE) before the DLL can be unloaded.
        if (lock) {
            ++moduleReferences();
        } else {
            --moduleReferences();
        }
        return S_OK;
    }

  protected:
    void* find(REFIID iid) override {
        return IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)
                   ? static_cast<IClassFactory*>(this)
                   : nullptr;
    }

  private:
    std::shared_ptr<const ProviderClass> provider_;
};

// An error object of several records, each an error object of its own text. As an IErrorInfo it
// describes the first record, as OLE DB's own error objects do.
class RecordsObject final : public ComObject<IErrorInfo, IErrorRecords> {
  public:
    // Takes over one reference to each record. `records` must hold at least one, because the
    // IErrorInfo methods below call front() without a check.
    RecordsObject(std::vector<IErrorInfo*> records, HRESULT hr, const IID& iid)
        : records_(std::move(records)), hr_(hr), iid_(iid) {}
    ~RecordsObject() override {
        for (IErrorInfo* record : records_) {
            record->Release();
        }
    }
    // A copy would release the same records a second time in its destructor.
    RecordsObject(const RecordsObject&) = delete;
    RecordsObject& operator=(const RecordsObject&) = delete;
    RecordsObject(RecordsObject&&) = delete;
    RecordsObject& operator=(RecordsObject&&) = delete;

    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override { return records_.front()->GetGUID(guid); }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override { return records_.front()->GetSource(source); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override {
        return records_.front()->GetDescription(text);
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* file) override { return records_.front()->GetHelpFile(file); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override {
        return records_.front()->GetHelpContext(context);
    }

    HRESULT STDMETHODCALLTYPE AddErrorRecord(ERRORINFO*, DWORD, DISPPARAMS*, IUnknown*, DWORD) override {
        return E_NOTIMPL;
    }
    // The records all give the same HRESULT and interface, since they come from one failed call;
    // the other ERRORINFO fields stay zero. Records count from 0: with two of them, 0 and 1 are
    // valid and 2 gives DB_E_BADRECORDNUM.
    HRESULT STDMETHODCALLTYPE GetBasicErrorInfo(ULONG record, ERRORINFO* info) override {
        if (info == nullptr) {
            return E_INVALIDARG;
        }
        if (record >= records_.size()) {
            return DB_E_BADRECORDNUM;
        }
        *info = ERRORINFO{};
        info->hrError = hr_;
        info->iid = iid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCustomErrorObject(ULONG record, REFIID, IUnknown** object) override {
        if (object == nullptr) {
            return E_INVALIDARG;
        }
        *object = nullptr;
        // For a record that exists, success with a null object means that it has no custom error
        // object.
        return record < records_.size() ? S_OK : DB_E_BADRECORDNUM;
    }
    HRESULT STDMETHODCALLTYPE GetErrorInfo(ULONG record, LCID, IErrorInfo** info) override {
        if (info == nullptr) {
            return E_INVALIDARG;
        }
        *info = nullptr;
        if (record >= records_.size()) {
            return DB_E_BADRECORDNUM;
        }
        // The caller gets a reference of its own to release; the one in records_ stays with this
        // object.
        records_[record]->AddRef();
        *info = records_[record];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetErrorParameters(ULONG, DISPPARAMS*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRecordCount(ULONG* count) override {
        if (count == nullptr) {
            return E_INVALIDARG;
        }
        *count = static_cast<ULONG>(records_.size());
        return S_OK;
    }

  protected:
    void* find(REFIID iid) override {
        // The casts matter because the result leaves as a bare void*, and the two interfaces are
        // separate bases with different addresses. IUnknown is answered through IErrorInfo each
        // time, as COM tells objects apart by comparing that pointer.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IErrorInfo)) {
            return static_cast<IErrorInfo*>(this);
        }
        if (IsEqualIID(iid, IID_IErrorRecords)) {
            return static_cast<IErrorRecords*>(this);
        }
        return nullptr;
    }

  private:
    std::vector<IErrorInfo*> records_;  // held; never empty
    HRESULT hr_;
    IID iid_;
};

// A plain error object of `text`; nullptr when none can be made.
IErrorInfo* errorObject(const QString& text, REFIID iid, const QString& source) {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) {
        return nullptr;
    }
    const std::wstring description = text.toStdWString();
    const std::wstring from = source.toStdWString();
    // The const_casts only satisfy the signatures: the setters copy the text.
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    create->SetSource(const_cast<LPOLESTR>(from.c_str()));
    create->SetGUID(iid);
    IErrorInfo* info = nullptr;
    if (FAILED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        info = nullptr;
    }
    // `info` holds its own reference from QueryInterface, so the object outlives this release and
    // belongs to the caller. If QueryInterface failed, this was the last reference and the object
    // goes.
    create->Release();
    return info;
}

std::wstring clsidText(const CLSID& clsid) {
    // The text form takes 32 hex digits, 4 hyphens and 2 braces, 38 characters, and a terminating
    // null makes 39, so 40 is enough.
    std::array<wchar_t, 40> text{};
    StringFromGUID2(clsid, text.data(), static_cast<int>(text.size()));
    return text.data();
}

// Creates `path` under `root` and sets its value `name` (the default value when empty).
LSTATUS setValue(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                 nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // The size is in bytes and includes the terminating null: "Both" gives (4 + 1) * 2 = 10.
    rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc;
}

// Writes the values in the order listed and stops at the first that fails, handing back its code
// so that registerServer() can go on to the next hive. The InprocServer32 key appears twice
// because it carries two values; the second call opens the key the first one made.
LSTATUS registerUnder(HKEY classes, const ProviderClass& provider, const std::wstring& file) {
    const std::wstring progId = provider.progId.toStdWString();
    const std::wstring description = provider.description.toStdWString();
    const std::wstring clsid = clsidText(provider.clsid);
    const std::wstring classKey = L"CLSID\\" + clsid;
    const std::array<std::pair<std::wstring, std::pair<const wchar_t*, std::wstring>>, 7> values = {{
        {progId, {nullptr, description}},
        {progId + L"\\CLSID", {nullptr, clsid}},
        {classKey, {nullptr, description}},
        {classKey + L"\\ProgID", {nullptr, progId}},
        {classKey + L"\\InprocServer32", {nullptr, file}},
        {classKey + L"\\InprocServer32", {L"ThreadingModel", L"Both"}},
        {classKey + L"\\OLE DB Provider", {nullptr, description}},
    }};
    for (const auto& [path, value] : values) {
        const LSTATUS rc = setValue(classes, path, value.first, value.second);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    return ERROR_SUCCESS;
}

// Software\Classes of the machine or of the user; nullptr when it cannot be opened for writing.
HKEY openClasses(HKEY hive) {
    HKEY classes = nullptr;
    // One set of rights serves both users of this handle: creating subkeys for registration, and
    // enumerating and deleting them for RegDeleteTreeW. The caller closes the handle.
    if (RegOpenKeyExW(hive, L"Software\\Classes", 0,
                      KEY_CREATE_SUB_KEY | KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | DELETE,
                      &classes) != ERROR_SUCCESS) {
        return nullptr;
    }
    return classes;
}

}  // namespace

// A single counter for the whole DLL. Being a function-local static, it is initialised on first
// use, whichever caller comes first.
std::atomic<long>& moduleReferences() {
    static std::atomic<long> references{0};
    return references;
}

// Returns `hr` unchanged, so a method can fail and leave its text in one return statement. If no
// error object can be made, the caller still gets the code.
HRESULT setError(HRESULT hr, const QString& text, REFIID iid, const QString& source) {
    IErrorInfo* info = errorObject(text, iid, source);
    if (info != nullptr) {
        SetErrorInfo(0, info);
        info->Release();
    }
    return hr;
}

HRESULT setErrorRecords(HRESULT hr, const std::vector<QString>& texts, REFIID iid, const QString& source) {
    std::vector<IErrorInfo*> records;
    for (const QString& text : texts) {
        if (IErrorInfo* record = errorObject(text, iid, source)) {
            records.push_back(record);
        }
    }
    // Texts whose object could not be made were skipped above. Stopping here when none is left
    // keeps RecordsObject's list from being empty.
    if (records.empty()) {
        return hr;
    }
    RecordsObject* object = nullptr;
    try {
        // `records` is copied, not moved: if the allocation or the copy throws, no RecordsObject
        // exists to release the references, and the handler below still has the list to do it.
        object = new RecordsObject(records, hr, iid);
    } catch (...) {
        for (IErrorInfo* record : records) {
            record->Release();
        }
        throw;
    }
    // This function holds a reference of its own across SetErrorInfo, which takes another. After
    // the Release the thread's error slot alone keeps the object alive.
    object->AddRef();
    SetErrorInfo(0, static_cast<IErrorInfo*>(object));
    object->Release();
    return hr;
}

HRESULT getClassObject(const ProviderClass& provider, REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!IsEqualCLSID(clsid, provider.clsid)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    try {
        // The description is copied, so the factory does not depend on how long the caller's
        // `provider` lives.
        return handOut(new ClassFactory(std::make_shared<const ProviderClass>(provider)), iid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT canUnloadNow() {
    return moduleReferences() == 0 ? S_OK : S_FALSE;
}

HRESULT registerServer(const ProviderClass& provider, HMODULE module) {
    std::wstring file(MAX_PATH, L'\0');
    for (;;) {
        // A truncated path returns the full buffer size, so only a result below it proves that the
        // path fitted. Otherwise the buffer doubles, from 260 to 520 to 1040 characters and so on.
        const DWORD n = GetModuleFileNameW(module, file.data(), static_cast<DWORD>(file.size()));
        if (n == 0) {
            return SELFREG_E_CLASS;
        }
        if (n < file.size()) {
            file.resize(n);
            break;
        }
        file.resize(file.size() * 2);
    }
    // The order is the preference: the first hive that takes all the values ends the loop, and the
    // user's is tried only when the machine's cannot be opened or written.
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY classes = openClasses(hive);
        if (classes == nullptr) {
            continue;
        }
        const LSTATUS rc = registerUnder(classes, provider, file);
        RegCloseKey(classes);
        if (rc == ERROR_SUCCESS) {
            return S_OK;
        }
    }
    return SELFREG_E_CLASS;
}

HRESULT unregisterServer(const ProviderClass& provider) {
    const std::wstring progId = provider.progId.toStdWString();
    const std::wstring classKey = L"CLSID\\" + clsidText(provider.clsid);
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY classes = openClasses(hive);
        if (classes == nullptr) {
            continue;
        }
        // The results are ignored, so a key that is already absent does not make unregistering
        // fail.
        RegDeleteTreeW(classes, progId.c_str());
        RegDeleteTreeW(classes, classKey.c_str());
        RegCloseKey(classes);
    }
    return S_OK;
}

}  // namespace bl::station::oledb
