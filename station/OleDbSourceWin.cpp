// The provider's data source, session and command (OleDbServer.h).
#include <oledberr.h>

#include <cwchar>
#include <utility>

#include "station/OleDbCom.h"

namespace bl::station::oledb {
namespace {

// UTF-16 as it stands: QString::fromWCharArray would take a byte-order mark at the start of a text
// for one and drop it, though it is a character of the text.
QString wideText(const wchar_t* text, std::size_t length) {
    // The cast relies on wchar_t being 16 bits wide, as it is on Windows. `length` counts UTF-16
    // units, so a surrogate pair counts as two. The characters are copied.
    return QString(reinterpret_cast<const QChar*>(text), static_cast<qsizetype>(length));
}

// By COM convention a null BSTR is an empty text. The length comes from the BSTR itself, not from
// a search for a terminator, so null characters inside the text survive.
QString bstrText(BSTR text) {
    return text == nullptr ? QString() : wideText(text, SysStringLen(text));
}

// One command text and its execution. The command keeps its session alive through a counted
// reference and the catalog through a shared pointer, so it goes on working after the consumer has
// released the session. The session keeps no pointer back, so the two form no cycle.
class Command final : public ComObject<ICommandText, ISupportErrorInfo> {
  public:
    Command(std::shared_ptr<Catalog> catalog, QString source, IUnknown* session)
        : catalog_(std::move(catalog)), source_(std::move(source)), session_(session) {
        session_->AddRef();
    }
    ~Command() override { session_->Release(); }
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    Command(Command&&) = delete;
    Command& operator=(Command&&) = delete;

    HRESULT STDMETHODCALLTYPE SetCommandText(REFGUID dialect, LPCOLESTR text) override {
        // A refused dialect returns before text_ is touched, so a text set earlier stays in force.
        if (!IsEqualGUID(dialect, DBGUID_DEFAULT) && !IsEqualGUID(dialect, DBGUID_SQL)) {
            return setError(DB_E_DIALECTNOTSUPPORTED,
                            QStringLiteral("The provider understands no such dialect"), IID_ICommandText,
                            source_);
        }
        return guarded(IID_ICommandText, source_, E_FAIL, [&] {
            text_ = text == nullptr ? QString() : wideText(text, std::wcslen(text));
            // A null or empty text clears the command: GetCommandText and Execute then answer
            // DB_E_NOCOMMAND until another text is set.
            hasText_ = text != nullptr && !text_.isEmpty();
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetCommandText(GUID* dialect, LPOLESTR* text) override {
        if (text == nullptr) {
            return E_INVALIDARG;
        }
        *text = nullptr;
        if (!hasText_) {
            return DB_E_NOCOMMAND;
        }
        // Room for the text and its terminator, in bytes: a text of 8 characters needs (8 + 1) * 2
        // = 18. The memory comes from CoTaskMemAlloc because the consumer frees it with
        // CoTaskMemFree.
        const std::size_t bytes = (static_cast<std::size_t>(text_.size()) + 1) * sizeof(wchar_t);
        auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        const qsizetype written = text_.toWCharArray(copy);
        // toWCharArray writes no terminator and returns the number of characters written, which is
        // the terminator's position.
        copy[written] = L'\0';
        *text = copy;
        if (dialect != nullptr) {
            *dialect = DBGUID_DEFAULT;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Execute(IUnknown* outer, REFIID iid, DBPARAMS* params, DBROWCOUNT* rowsAffected,
                                      IUnknown** rowset) override {
        // The out parameters get their values before any check, so they are defined on every way
        // out, failures included.
        if (rowsAffected != nullptr) {
            *rowsAffected = -1;  // not known
        }
        if (rowset != nullptr) {
            *rowset = nullptr;
        }
        if (outer != nullptr) {
            return DB_E_NOAGGREGATION;
        }
        // A DBPARAMS with no parameter sets counts as no parameters and is let through.
        if (params != nullptr && params->cParamSets > 0) {
            return setError(DB_E_PARAMNOTOPTIONAL, QStringLiteral("The provider takes no parameters"),
                            IID_ICommand, source_);
        }
        if (!hasText_) {
            return setError(DB_E_NOCOMMAND, QStringLiteral("No command text was set"), IID_ICommand, source_);
        }
        // DB_E_ERRORSINCOMMAND stands in for E_FAIL here because a failure inside most likely
        // concerns the query text given to the catalog.
        return guarded(IID_ICommand, source_, DB_E_ERRORSINCOMMAND, [&] {
            Catalog::Result result = catalog_->execute(text_);
            // The consumer wants no rowset. The query has run by now, so its errors are still
            // reported, and the result is dropped.
            if (IsEqualIID(iid, IID_NULL) || rowset == nullptr) {
                return S_OK;
            }
            // The rowset takes over the columns and rows and also shares the catalog, so the
            // catalog stays open while rows are being read, even if the command is released first.
            return createRowset(std::move(result), catalog_, source_, iid, reinterpret_cast<void**>(rowset));
        });
    }

    HRESULT STDMETHODCALLTYPE Cancel() override { return DB_E_CANTCANCEL; }

    HRESULT STDMETHODCALLTYPE GetDBSession(REFIID iid, IUnknown** session) override {
        if (session == nullptr) {
            return E_INVALIDARG;
        }
        // QueryInterface adds the reference that the caller has to release.
        return session_->QueryInterface(iid, reinterpret_cast<void**>(session));
    }

    // A consumer asks this before it reads the error object. S_FALSE tells it that an error object
    // it finds may not belong to a call on that interface.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
        return IsEqualIID(iid, IID_ICommand) || IsEqualIID(iid, IID_ICommandText) ? S_OK : S_FALSE;
    }

  protected:
    void* find(REFIID iid) override {
        // ICommandText derives from ICommand, so one pointer serves both, and IUnknown too.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICommand) ||
            IsEqualIID(iid, IID_ICommandText)) {
            return static_cast<ICommandText*>(this);
        }
        if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
            return static_cast<ISupportErrorInfo*>(this);
        }
        return nullptr;
    }

  private:
    std::shared_ptr<Catalog> catalog_;
    QString source_;
    IUnknown* session_;  // held: GetDBSession hands it out
    QString text_;
    bool hasText_ = false;
};

// Makes commands over the catalog that was open when the session was created. It shares that
// catalog, so uninitialising the data source does not close it under the session.
class Session final : public ComObject<IDBCreateCommand, ISupportErrorInfo> {
  public:
    Session(std::shared_ptr<Catalog> catalog, QString source)
        : catalog_(std::move(catalog)), source_(std::move(source)) {}

    HRESULT STDMETHODCALLTYPE CreateCommand(IUnknown* outer, REFIID iid, IUnknown** command) override {
        if (command == nullptr) {
            return E_INVALIDARG;
        }
        *command = nullptr;
        if (outer != nullptr) {
            return DB_E_NOAGGREGATION;
        }
        return guarded(IID_IDBCreateCommand, source_, E_FAIL, [&] {
            // The cast picks one of two IUnknown bases: Session inherits one through each of its
            // interfaces, and a plain conversion of `this` would be ambiguous. The command takes
            // its own reference to the session.
            return handOut(new Command(catalog_, source_, static_cast<IDBCreateCommand*>(this)), iid,
                           reinterpret_cast<void**>(command));
        });
    }

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
        return IsEqualIID(iid, IID_IDBCreateCommand) ? S_OK : S_FALSE;
    }

  protected:
    void* find(REFIID iid) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDBCreateCommand)) {
            return static_cast<IDBCreateCommand*>(this);
        }
        if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
            return static_cast<ISupportErrorInfo*>(this);
        }
        return nullptr;
    }

  private:
    std::shared_ptr<Catalog> catalog_;
    QString source_;
};

// The root object of a connection. SetProperties collects the texts, Initialize opens the catalog
// with them, and only then does CreateSession work. catalog_ doubles as the state: empty means not
// initialised, and it decides which calls are allowed.
class DataSource final : public ComObject<IDBInitialize, IDBProperties, IDBCreateSession, ISupportErrorInfo> {
  public:
    explicit DataSource(std::shared_ptr<const ProviderClass> provider) : provider_(std::move(provider)) {}

    HRESULT STDMETHODCALLTYPE Initialize() override {
        if (catalog_) {
            return DB_E_ALREADYINITIALIZED;
        }
        return guarded(IID_IDBInitialize, provider_->progId, E_FAIL, [&] {
            // If open() throws, catalog_ stays empty, so the consumer can correct the properties
            // and call Initialize again.
            catalog_ = provider_->open(properties_);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE Uninitialize() override {
        // Drops only this object's share: the catalog closes when the last session, command or
        // rowset using it is gone. properties_ is kept, so a later Initialize opens with the same
        // values unless they are changed.
        catalog_.reset();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetProperties(ULONG setCount, DBPROPSET sets[]) override {
        if (setCount > 0 && sets == nullptr) {
            return E_INVALIDARG;
        }
        // Only Initialize reads properties_, so a change made now would not reach the open
        // catalog.
        if (catalog_) {
            return setError(DB_E_ERRORSOCCURRED,
                            QStringLiteral("The archive is open: its properties are fixed"),
                            IID_IDBProperties, provider_->progId);
        }
        ULONG done = 0;
        ULONG failed = 0;
        for (ULONG s = 0; s < setCount; ++s) {
            // Property ids are unique only within their set, so an id counts only when the set is
            // DBPROPSET_DBINIT.
            const bool initSet = IsEqualGUID(sets[s].guidPropertySet, DBPROPSET_DBINIT);
            for (ULONG p = 0; p < sets[s].cProperties; ++p) {
                // A reference, because the outcome of each property is written back into the
                // caller's array.
                DBPROP& prop = sets[s].rgProperties[p];
                QString* target = nullptr;
                if (initSet && prop.dwPropertyID == DBPROP_INIT_DATASOURCE) {
                    target = &properties_.dataSource;
                } else if (initSet && prop.dwPropertyID == DBPROP_INIT_CATALOG) {
                    target = &properties_.catalog;
                } else if (initSet && prop.dwPropertyID == DBPROP_INIT_PROVIDERSTRING) {
                    target = &properties_.providerString;
                }
                if (target == nullptr) {
                    prop.dwStatus = DBPROPSTATUS_NOTSUPPORTED;
                    ++failed;
                } else if (prop.vValue.vt == VT_BSTR) {
                    *target = bstrText(prop.vValue.bstrVal);
                    prop.dwStatus = DBPROPSTATUS_OK;
                    ++done;
                } else if (prop.vValue.vt == VT_EMPTY) {
                    // VT_EMPTY asks for the default value, which here is an empty text.
                    target->clear();
                    prop.dwStatus = DBPROPSTATUS_OK;
                    ++done;
                } else {
                    prop.dwStatus = DBPROPSTATUS_BADVALUE;
                    ++failed;
                }
            }
        }
        // Accepted properties keep their new values even when others fail. Two texts and one
        // unknown id give done = 2 and failed = 1, so DB_S_ERRORSOCCURRED; the unknown id alone
        // gives DB_E_ERRORSOCCURRED. A call with no properties succeeds.
        if (failed == 0) {
            return S_OK;
        }
        return done > 0 ? DB_S_ERRORSOCCURRED : DB_E_ERRORSOCCURRED;
    }

    // Not used by the consumer: the provider reports nothing about its properties.
    HRESULT STDMETHODCALLTYPE GetProperties(ULONG, const DBPROPIDSET[], ULONG* setCount,
                                            DBPROPSET** sets) override {
        // The outputs are cleared although the call fails, so a consumer that frees them
        // regardless finds nothing to free.
        if (setCount != nullptr) {
            *setCount = 0;
        }
        if (sets != nullptr) {
            *sets = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetPropertyInfo(ULONG, const DBPROPIDSET[], ULONG* setCount,
                                              DBPROPINFOSET** sets, OLECHAR** descriptions) override {
        if (setCount != nullptr) {
            *setCount = 0;
        }
        if (sets != nullptr) {
            *sets = nullptr;
        }
        if (descriptions != nullptr) {
            *descriptions = nullptr;
        }
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE CreateSession(IUnknown* outer, REFIID iid, IUnknown** session) override {
        if (session == nullptr) {
            return E_INVALIDARG;
        }
        *session = nullptr;
        if (outer != nullptr) {
            return DB_E_NOAGGREGATION;
        }
        if (!catalog_) {
            return setError(E_UNEXPECTED, QStringLiteral("The archive is not open"), IID_IDBCreateSession,
                            provider_->progId);
        }
        return guarded(IID_IDBCreateSession, provider_->progId, E_FAIL, [&] {
            return handOut(new Session(catalog_, provider_->progId), iid, reinterpret_cast<void**>(session));
        });
    }

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
        return IsEqualIID(iid, IID_IDBInitialize) || IsEqualIID(iid, IID_IDBProperties) ||
                       IsEqualIID(iid, IID_IDBCreateSession)
                   ? S_OK
                   : S_FALSE;
    }

  protected:
    void* find(REFIID iid) override {
        // Each interface is a separate base with its own address, so the cast must match the
        // interface asked for. IUnknown goes through IDBInitialize every time, which keeps the
        // object's identity stable.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDBInitialize)) {
            return static_cast<IDBInitialize*>(this);
        }
        if (IsEqualIID(iid, IID_IDBProperties)) {
            return static_cast<IDBProperties*>(this);
        }
        if (IsEqualIID(iid, IID_IDBCreateSession)) {
            return static_cast<IDBCreateSession*>(this);
        }
        if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
            return static_cast<ISupportErrorInfo*>(this);
        }
        return nullptr;
    }

  private:
    std::shared_ptr<const ProviderClass> provider_;
    InitProperties properties_;
    std::shared_ptr<Catalog> catalog_;  // while initialised; sessions, commands and rowsets share it
};

}  // namespace

// Allocates without a handler of its own: ClassFactory::CreateInstance calls it inside guarded().
HRESULT createDataSource(std::shared_ptr<const ProviderClass> provider, REFIID iid, void** out) {
    return handOut(new DataSource(std::move(provider)), iid, out);
}

}  // namespace bl::station::oledb
