/*
 * Wraps a stream client's effects manager. open fetches the manager through GetService and must
 * succeed before read or follow can be called. read copies the current platform records into
 * EffectRecords. follow registers a change callback with the same manager. Failed calls come back
 * as WindowsErrors.
 */
#include "effects_source.hpp"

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
        if (!records) return {};
        return {records.get(), count};
    }
};

} // namespace

std::expected<EffectsSource, WindowsError> EffectsSource::open(IAudioClient2& client) {
    platform::ComPtr<IAudioEffectsManager> manager;
    const HRESULT hr = client.GetService(platform::IID_IAudioEffectsManager, manager.put_void());
    if (FAILED(hr)) return std::unexpected(WindowsError::from_failed_call(hr));
    // A successful call that still hands back no manager is reported as an error, so read and
    // follow never call through a null pointer.
    if (!manager) return std::unexpected(WindowsError::null_result());
    return EffectsSource(std::move(manager));
}

std::expected<std::vector<EffectRecord>, WindowsError> EffectsSource::read() const {
    EffectArray array;
    // GetAudioEffects fills the array pointer and the count together.
    const HRESULT hr = manager_->GetAudioEffects(array.records.put(), &array.count);
    if (FAILED(hr)) return std::unexpected(WindowsError::from_failed_call(hr));
    // With no array, view gives an empty span, so whatever count came back reads as zero records.
    // The records are copied before array goes out of scope.
    return records_of(array.view());
}

std::expected<EffectsRegistration, WindowsError> EffectsSource::follow(
    IAudioEffectsChangedNotificationClient& client) const {
    const HRESULT hr = manager_->RegisterAudioEffectsChangedNotificationCallback(&client);
    if (FAILED(hr)) return std::unexpected(WindowsError::from_failed_call(hr));
    // A registration is made only after the callback has been registered.
    return EffectsRegistration({manager_.get(), &client});
}

} // namespace sonoquery::detail
