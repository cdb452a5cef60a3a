/*
 * Implements the stream source: open asks an initialized audio client for its effects manager,
 * read copies the manager's current effect array into EffectRecords, and follow registers a
 * notification client and returns the registration that undoes it.
 */
#include "stream_source.hpp"

#include "failures.hpp"

#include <span>
#include <utility>

namespace sonoquery::detail {
namespace {

using platform::WindowsError;

// The stream's effect records, as the platform allocated them.
struct EffectArray {
    platform::CoTaskMemPtr<AUDIO_EFFECT> records;
    UINT32 count = 0;

    std::span<const AUDIO_EFFECT> view() const {
        // A null array gives an empty view, whatever count holds.
        if (!records) return {};
        return {records.get(), count};
    }
};

} // namespace

// ---- The stream's effects manager ---------------------------------------------

std::expected<StreamSource, WindowsError> StreamSource::open(IAudioClient2& client) {
    platform::ComPtr<IAudioEffectsManager> manager;
    const HRESULT hr = client.GetService(platform::IID_IAudioEffectsManager, manager.put_void());
    if (FAILED(hr)) return failed_call(hr);
    // A success code that returns no interface is still treated as an error, null_result.
    if (!manager) return std::unexpected(WindowsError::null_result());
    return StreamSource(std::move(manager));
}

std::expected<std::vector<EffectRecord>, WindowsError> StreamSource::read() const {
    EffectArray array;
    const HRESULT hr = manager_->GetAudioEffects(array.records.put(), &array.count);
    if (FAILED(hr)) return failed_call(hr);
    return records_of(array.view());
}

std::expected<StreamRegistration, WindowsError> StreamSource::follow(
    IAudioEffectsChangedNotificationClient& client) const {
    const HRESULT hr = manager_->RegisterAudioEffectsChangedNotificationCallback(&client);
    if (FAILED(hr)) return failed_call(hr);
    // The registration is wrapped only after the call has succeeded, so a failed registration is
    // never undone.
    return platform::registered<StreamRegistration>(*manager_.get(), client);
}

} // namespace sonoquery::detail
