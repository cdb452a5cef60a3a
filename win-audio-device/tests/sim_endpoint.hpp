// Test helper: one simulated capture endpoint, opened as the effects query
// opens it (COM initialized, device obtained), with an empty trace.
#pragma once

#include <platform/com.hpp>
#include <platform/win.hpp>
#include <sim/control.hpp>
#include <win_audio_device/waveformat.hpp>

#include <published_values.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace win_audio_device::testing {

inline constexpr char16_t ENDPOINT_ID[] = u"{0.0.1.00000000}.{5a1e7c0d-test-endpoint}";

inline sim::FormatBytes bytes_of(const FlexibleWaveFormat& format) {
    return {format.bytes().begin(), format.bytes().end()};
}
inline sim::FormatBytes s16(std::uint32_t rate, std::uint16_t channels, bool extensible) {
    return bytes_of(FlexibleWaveFormat::build(SampleType::S16, rate, channels, extensible));
}
inline sim::FormatBytes f32(std::uint32_t rate, std::uint16_t channels, bool extensible) {
    return bytes_of(FlexibleWaveFormat::build(SampleType::F32, rate, channels, extensible));
}
// The bytes with one little-endian 16-bit field replaced.
inline sim::FormatBytes with16(sim::FormatBytes bytes, std::size_t offset, std::uint16_t value) {
    bytes.at(offset) = static_cast<std::uint8_t>(value & 0xFF);
    bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
    return bytes;
}
inline FlexibleWaveFormat format_of(const sim::FormatBytes& bytes) {
    return FlexibleWaveFormat::copy_from(reinterpret_cast<const WAVEFORMATEX*>(bytes.data()));
}

class SimEndpoint {
public:
    // Resets the simulated system; messages are cleared so that error texts
    // show codes and the descriptions that a test scripts.
    explicit SimEndpoint(audio_model::Endpoint endpoint = {}) {
        sim::reset();
        sim::clear_messages();
        endpoint.id = ENDPOINT_ID;
        sim::add_endpoint(std::move(endpoint));
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        platform::ComPtr<IMMDeviceEnumerator> enumerator;
        EXPECT_EQ(CoCreateInstance(published::CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   published::IID_IMMDeviceEnumerator, enumerator.put_void()),
                  S_OK);
        if (enumerator) {
            EXPECT_EQ(enumerator->GetDevice(ENDPOINT_ID, device_.put()), S_OK);
        }
        enumerator.reset();
        sim::clear_trace();
    }
    SimEndpoint(const SimEndpoint&) = delete;
    SimEndpoint& operator=(const SimEndpoint&) = delete;
    ~SimEndpoint() { close(); }

    IMMDevice* device() const { return device_.get(); }

    // A client activated directly, for the operations that are lent one.
    // The activation is left out of the trace.
    platform::ComPtr<IAudioClient2> activate() {
        platform::ComPtr<IAudioClient2> client;
        EXPECT_EQ(device_->Activate(published::IID_IAudioClient2, CLSCTX_ALL, nullptr, client.put_void()), S_OK);
        sim::clear_trace();
        return client;
    }

    // Releases the device and ends COM; returns what the ledger still finds wrong.
    std::string close() {
        if (open_) {
            open_ = false;
            device_.reset();
            CoUninitialize();
        }
        return sim::ledger_problems();
    }

private:
    platform::ComPtr<IMMDevice> device_;
    bool open_ = true;
};

} // namespace win_audio_device::testing
