#pragma once
// An owned reference to a COM interface: released when the holder goes. Windows only; shared by
// the program's OLE DB consumer and our stand-in provider.
#include <unknwn.h>

#include <utility>

namespace bl::report {

template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller holds.
    explicit ComPtr(T* owned) noexcept : p_(owned) {}
    ~ComPtr() { reset(); }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Where a call that hands out a reference writes it; whatever was held is released first.
    T** put() noexcept {
        reset();
        return &p_;
    }
    // The same, typed as the out-parameter of QueryInterface and its kind (void**).
    void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }
    // The same, typed as the IUnknown** out-parameter of OLE DB's creating calls.
    IUnknown** putUnknown() noexcept { return reinterpret_cast<IUnknown**>(put()); }

    void reset() noexcept {
        if (p_ != nullptr) {
            p_->Release();
            p_ = nullptr;
        }
    }
    // Hands the reference to the caller.
    T* release() noexcept { return std::exchange(p_, nullptr); }

  private:
    T* p_ = nullptr;
};

}  // namespace bl::report
