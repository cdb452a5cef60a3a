// The notification clients of a watch.
#pragma once

#include <chain/winrt_effects.hpp>
#include <platform/com.hpp>
#include <platform/handle.hpp>
#include <platform/text.hpp>
#include <platform/win.hpp>

#include <atomic>
#include <cstddef>
#include <utility>

namespace sonoquery::detail {

// One registration of an endpoint notification client, undone once.
using EndpointRegistration = platform::ClientRegistration<IMMDeviceEnumerator, IMMNotificationClient,
                                                          &IMMDeviceEnumerator::UnregisterEndpointNotificationCallback>;

// The notification clients of a watch, one COM object: the stream's effects
// client, the endpoint client and the chain's change handler. The platform may
// keep a reference after unregistering, and call once more after a removal
// returned (as a runtime event source may), so everything a call touches is
// the object's own and lives as long as it. The callbacks run on platform threads; they only compare the
// endpoint ID, set the flag and the event, and return: no allocation, no lock,
// no other platform call. So the object is agile (IAgileObject): the chain may
// call its handler from any thread without marshalling.
class Notifier final : public IAudioEffectsChangedNotificationClient,
                       public IMMNotificationClient,
                       public IAudioCaptureEffectsChangedHandler {
public:
    // Takes the event and the endpoint's ID; one reference for the caller.
    Notifier(platform::Handle event, platform::WideString endpoint_id) noexcept
        : event_(std::move(event)), endpoint_id_(std::move(endpoint_id)) {}
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    HANDLE event() const noexcept { return event_.get(); }
    bool gone() const noexcept { return gone_.load(std::memory_order_acquire); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        // IAgileObject has no methods of its own: any IUnknown of the object answers it.
        if (IsEqualGUID(iid, platform::IID_IUnknown) ||
            IsEqualGUID(iid, platform::IID_IAudioEffectsChangedNotificationClient) ||
            IsEqualGUID(iid, chain::IID_IAgileObject)) {
            *object = static_cast<IAudioEffectsChangedNotificationClient*>(this);
        } else if (IsEqualGUID(iid, platform::IID_IMMNotificationClient)) {
            *object = static_cast<IMMNotificationClient*>(this);
        } else if (IsEqualGUID(iid, chain::IID_IAudioCaptureEffectsChangedHandler)) {
            *object = static_cast<IAudioCaptureEffectsChangedHandler*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE OnAudioEffectsChanged() override {
        SetEvent(event_.get());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(IAudioCaptureEffectsManager*, IInspectable*) override {
        SetEvent(event_.get());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR device_id, DWORD new_state) override {
        if (new_state != DEVICE_STATE_ACTIVE && is_ours(device_id)) mark_gone();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR device_id) override {
        if (is_ours(device_id)) mark_gone();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

private:
    ~Notifier() = default;

    bool is_ours(LPCWSTR device_id) const noexcept {
        if (device_id == nullptr) return false;
        const WCHAR* ours = endpoint_id_.c_str();
        for (std::size_t i = 0; i <= endpoint_id_.size(); ++i)
            if (device_id[i] != ours[i]) return false; // stops at the first differing unit or at its NUL
        return true;
    }
    void mark_gone() noexcept {
        gone_.store(true, std::memory_order_release);
        SetEvent(event_.get());
    }

    std::atomic<ULONG> references_{1};
    std::atomic<bool> gone_{false};
    platform::Handle event_;
    const platform::WideString endpoint_id_;
};

// An endpoint notification client that sets an event of its own, the COM
// object of the two watches below. Like Notifier, its callbacks run on
// platform threads and only compare and set the event: no allocation, no
// lock, no other platform call. By default a callback does nothing.
class EventClient : public IMMNotificationClient {
public:
    EventClient(const EventClient&) = delete;
    EventClient& operator=(const EventClient&) = delete;

    HANDLE event() const noexcept { return event_.get(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (!IsEqualGUID(iid, platform::IID_IUnknown) && !IsEqualGUID(iid, platform::IID_IMMNotificationClient)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IMMNotificationClient*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

protected:
    // Takes the event; one reference for the caller.
    explicit EventClient(platform::Handle event) noexcept : event_(std::move(event)) {}
    virtual ~EventClient() = default;

    HRESULT signal() noexcept {
        SetEvent(event_.get());
        return S_OK;
    }

private:
    std::atomic<ULONG> references_{1};
    platform::Handle event_;
};

// The endpoint notification client of a watch of the endpoint list: any
// notification that can change the list or an endpoint in it sets the event
// (an endpoint added, removed or changing its state, a capture default
// changing, a property of the listing changing).
class EndpointListNotifier final : public EventClient {
public:
    explicit EndpointListNotifier(platform::Handle event) noexcept : EventClient(std::move(event)) {}

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return signal(); }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return signal(); }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return signal(); }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole, LPCWSTR) override {
        return flow == eCapture ? signal() : S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY key) override {
        return listed(key) ? signal() : S_OK;
    }

private:
    ~EndpointListNotifier() override = default;

    // The keys whose values the listing reads.
    static bool listed(const PROPERTYKEY& key) noexcept {
        for (const PROPERTYKEY* read : {&platform::PKEY_Device_FriendlyName, &platform::PKEY_AudioEndpoint_FormFactor,
                                        &platform::PKEY_AudioEndpoint_Disable_SysFx,
                                        &platform::PKEY_Devices_AudioDevice_RawProcessingSupported})
            if (key.pid == read->pid && IsEqualGUID(key.fmtid, read->fmtid)) return true;
        return false;
    }
};

// The endpoint notification client of a watch of a role's default: sets the
// event when the capture default of its role changes (to an endpoint or to none).
class DefaultNotifier final : public EventClient {
public:
    DefaultNotifier(platform::Handle event, ERole role) noexcept : EventClient(std::move(event)), role_(role) {}

    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
        return flow == eCapture && role == role_ ? signal() : S_OK;
    }

private:
    ~DefaultNotifier() override = default;

    const ERole role_;
};

} // namespace sonoquery::detail
