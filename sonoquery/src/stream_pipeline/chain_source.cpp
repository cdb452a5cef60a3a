// The chain source: the Windows Runtime's capture effects manager of an
// endpoint, in a file of its own so that only the programs that use it (the
// stream query and the watch, not sonoquery's query) carry it and its imports.
#include "chain_source.hpp"

#include <chain/tables.hpp>
#include <win_audio_device/device.hpp>

#include "failures.hpp"

#include <utility>

namespace sonoquery::detail {
namespace {

using platform::WindowsError;

std::unexpected<ChainFailure> chain_failure(WindowsError error, bool class_missing = false) {
    return std::unexpected(ChainFailure{std::move(error), class_missing});
}

// The device interface ID the chain takes for an endpoint ID, as the platform
// gave it: \\?\SWD#MMDEVAPI#<endpoint ID>#{2eef81be-33fa-4800-9670-1cd474972c3f}.
platform::WideString device_interface_id(platform::WideView endpoint_id) {
    constexpr auto PREFIX = chain::wide_ascii("\\\\?\\SWD#MMDEVAPI#");
    constexpr auto SUFFIX = chain::wide_ascii("#{2eef81be-33fa-4800-9670-1cd474972c3f}");
    platform::WideString id(PREFIX.data(), PREFIX.size() - 1);
    id += endpoint_id;
    id.append(SUFFIX.data(), SUFFIX.size() - 1);
    return id;
}

// The record of one effect type the chain lists: always on, never settable;
// the stream pipeline names it by its GUID, as it names the stream's records.
EffectRecord chain_record(AudioEffectType type) {
    return EffectRecord{chain::effect_type_id(type), std::nullopt, AUDIO_EFFECT_STATE_ON, false};
}

// The activation factory of the capture effects manager's class.
[[nodiscard]] std::expected<platform::ComPtr<IAudioEffectsManagerStatics>, ChainFailure> statics_of(
    const chain::Runtime& runtime) {
    const platform::WideString class_name(chain::AUDIO_EFFECTS_MANAGER_CLASS.data(),
                                          chain::AUDIO_EFFECTS_MANAGER_CLASS.size() - 1);
    chain::StringReference class_id;
    if (auto referred = class_id.refer_to(runtime, class_name); !referred)
        return chain_failure(std::move(referred.error()));
    platform::ComPtr<IAudioEffectsManagerStatics> statics;
    const HRESULT hr = runtime.get_activation_factory(class_id.get(), chain::IID_IAudioEffectsManagerStatics,
                                                      statics.put_void());
    if (FAILED(hr)) return chain_failure(WindowsError::from_failed_call(hr), hr == REGDB_E_CLASSNOTREG);
    if (!statics) return chain_failure(WindowsError::null_result());
    return statics;
}

// The manager for the endpoint, the media category and the mode.
[[nodiscard]] std::expected<platform::ComPtr<IAudioCaptureEffectsManager>, WindowsError> manager_for(
    const chain::Runtime& runtime, IAudioEffectsManagerStatics& statics, platform::WideView endpoint_id,
    MediaCategory category, bool raw) {
    const platform::WideString device_id = device_interface_id(endpoint_id);
    chain::StringReference device;
    if (auto referred = device.refer_to(runtime, device_id); !referred)
        return std::unexpected(std::move(referred.error()));
    platform::ComPtr<IAudioCaptureEffectsManager> manager;
    const HRESULT hr = statics.CreateAudioCaptureEffectsManagerWithMode(
        device.get(), category, raw ? AudioProcessing::Raw : AudioProcessing::Default, manager.put());
    if (FAILED(hr)) return failed_call(hr);
    if (!manager) return std::unexpected(WindowsError::null_result());
    return manager;
}

// The record of the list's item at `index`; the item is released on every path.
[[nodiscard]] std::expected<EffectRecord, WindowsError> item_record(IAudioEffectVectorView& list, UINT32 index) {
    platform::ComPtr<IAudioEffect> item;
    HRESULT hr = list.GetAt(index, item.put());
    if (FAILED(hr)) return failed_call(hr);
    if (!item) return std::unexpected(WindowsError::null_result());
    AudioEffectType type{};
    hr = item->get_AudioEffectType(&type);
    if (FAILED(hr)) return failed_call(hr);
    return chain_record(type);
}

} // namespace

bool chain_class_available() {
    const auto runtime = chain::load_runtime();
    return runtime && statics_of(*runtime).has_value();
}

std::expected<ChainSource, ChainFailure> ChainSource::open(IMMDevice& device, MediaCategory category, bool raw) {
    auto endpoint_id = win_audio_device::endpoint_id(device);
    if (!endpoint_id) return chain_failure(std::move(endpoint_id.error()));
    auto runtime = chain::load_runtime();
    if (!runtime) return chain_failure(std::move(runtime.error()), true);
    auto statics = statics_of(*runtime);
    if (!statics) return std::unexpected(std::move(statics.error()));
    auto manager = manager_for(*runtime, *statics->get(), *endpoint_id, category, raw);
    if (!manager) return chain_failure(std::move(manager.error()));
    return ChainSource(std::move(*runtime), std::move(*manager));
}

std::expected<std::vector<EffectRecord>, WindowsError> ChainSource::read() const {
    platform::ComPtr<IAudioEffectVectorView> list;
    HRESULT hr = manager_->GetAudioCaptureEffects(list.put());
    if (FAILED(hr)) return failed_call(hr);
    if (!list) return std::unexpected(WindowsError::null_result());
    UINT32 size = 0;
    hr = list->get_Size(&size);
    if (FAILED(hr)) return failed_call(hr);
    std::vector<EffectRecord> records;
    for (UINT32 index = 0; index < size; ++index) {
        auto record = item_record(*list.get(), index);
        if (!record) return std::unexpected(std::move(record.error()));
        records.push_back(std::move(*record));
    }
    return records;
}

void ChainRegistrationTraits::close(type registration) noexcept {
    // The result decides nothing: a manager that refuses the removal keeps
    // the handler only until its last release (the source's, after this
    // one), and the handler tolerates a call until then; the watch ends the
    // same either way.
    [[maybe_unused]] const HRESULT removed =
        registration.manager->remove_AudioCaptureEffectsChanged(registration.token);
    registration.manager->Release();
}

std::expected<ChainRegistration, WindowsError> ChainSource::follow(IAudioCaptureEffectsChangedHandler& handler) const {
    EventRegistrationToken token{};
    const HRESULT hr = manager_->add_AudioCaptureEffectsChanged(&handler, &token);
    if (FAILED(hr)) return failed_call(hr);
    manager_->AddRef();
    return ChainRegistration({manager_.get(), token});
}

} // namespace sonoquery::detail
