#pragma once
// What the objects of an OLE DB provider (OleDbServer.h) share: one reference count for all the
// interfaces of an object, the module's count of live objects, and the error object a failing call
// leaves for its caller. Windows only; internal to the provider.
#include <objbase.h>
#include <oleauto.h>
#include <oledb.h>
#include <windows.h>

#include <QString>
#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "station/OleDbServer.h"

namespace bl::station::oledb {

// Live objects and server locks; DllCanUnloadNow answers from it.
std::atomic<long>& moduleReferences();

// An object whose interfaces share one reference count. Each class answers find() with the
// interface of an IID, or nullptr.
template <typename... Interfaces>
class ComObject : public Interfaces... {
  public:
    ComObject() { ++moduleReferences(); }
    virtual ~ComObject() { --moduleReferences(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    ComObject(ComObject&&) = delete;
    ComObject& operator=(ComObject&&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = find(iid);
        if (*out == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

  protected:
    virtual void* find(REFIID iid) = 0;

  private:
    std::atomic<ULONG> references_{0};
};

// Makes a new object and hands out its interface `iid`; the object goes when that fails.
template <typename Object>
HRESULT handOut(Object* made, REFIID iid, void** out) {
    made->AddRef();
    const HRESULT hr = made->QueryInterface(iid, out);
    made->Release();
    return hr;
}

// Leaves an error object with `text` as its description for the caller of the failing interface
// `iid`, and returns hr.
HRESULT setError(HRESULT hr, const QString& text, REFIID iid, const QString& source);

// The same, with an error object of one record for each text (IErrorRecords).
HRESULT setErrorRecords(HRESULT hr, const std::vector<QString>& texts, REFIID iid, const QString& source);

// Runs `body`, turning an exception into `failure` with its what() as the error object's text
// (its texts as records for ErrorRecords).
template <typename Body>
HRESULT guarded(REFIID iid, const QString& source, HRESULT failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const ErrorRecords& e) {
        try {
            return setErrorRecords(failure, e.texts(), iid, source);
        } catch (...) {
            return failure;
        }
    } catch (const std::exception& e) {
        try {
            return setError(failure, QString::fromUtf8(e.what()), iid, source);
        } catch (...) {
            return failure;
        }
    } catch (...) {
        return failure;
    }
}

// The provider's data source (IDBInitialize first), for the class factory.
HRESULT createDataSource(std::shared_ptr<const ProviderClass> provider, REFIID iid, void** out);

// A rowset over a query's result, for the command.
HRESULT createRowset(Catalog::Result result, std::shared_ptr<Catalog> catalog, QString source, REFIID iid,
                     void** out);

}  // namespace bl::station::oledb
