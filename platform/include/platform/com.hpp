// The two owners of platform resources: one COM reference, one CoTaskMem block.
#pragma once

#include <platform/unique.hpp>
#include <platform/win.hpp>

#include <utility>

namespace platform {

// Owns exactly one reference to a COM interface and releases it once.
template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    // Takes over a reference that the caller already owns.
    explicit ComPtr(T* owned) noexcept : ptr_(owned) {}
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    ~ComPtr() { reset(); }

    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    // Releases the reference now, if there is one.
    void reset() noexcept {
        if (T* p = std::exchange(ptr_, nullptr)) p->Release();
    }
    // An out-parameter for calls that hand over a new reference.
    T** put() noexcept {
        reset();
        return &ptr_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    [[nodiscard]] T* detach() noexcept { return std::exchange(ptr_, nullptr); }

private:
    T* ptr_ = nullptr;
};

template <class T>
struct CoTaskMemTraits {
    using type = T*;
    static constexpr T* invalid() noexcept { return nullptr; }
    static void close(T* block) noexcept { CoTaskMemFree(block); }
};

// Owns a block that the platform allocated with CoTaskMemAlloc.
template <class T>
using CoTaskMemPtr = Unique<CoTaskMemTraits<T>>;

} // namespace platform
