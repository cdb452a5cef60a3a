// The owners of COM resources: one COM reference, one CoTaskMem block, one
// registration of a notification client.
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

// One registration of a notification client with a platform object, undone
// once by the object's own unregistering method (`unregister`). The
// registration holds a reference on the object of its own, so that it can be
// undone whatever else has let the object go; it releases it after the
// unregistering call.
template <class Source, class Client, auto unregister>
struct ClientRegistrationTraits {
    struct type {
        Source* source; // one reference, the registration's
        Client* client;
    };
    static constexpr type invalid() noexcept { return {nullptr, nullptr}; }
    static bool valid(type registration) noexcept { return registration.source != nullptr; }
    static void close(type registration) noexcept {
        (registration.source->*unregister)(registration.client);
        registration.source->Release();
    }
};
template <class Source, class Client, auto unregister>
using ClientRegistration = Unique<ClientRegistrationTraits<Source, Client, unregister>>;

// The registration (a ClientRegistration) of `client` that `source` has just
// made, with the registration's own reference on `source`.
template <class Registration, class Source, class Client>
[[nodiscard]] Registration registered(Source& source, Client& client) noexcept {
    source.AddRef();
    return Registration({&source, &client});
}

} // namespace platform
