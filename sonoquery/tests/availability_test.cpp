// Whether the chain is there, asked without an endpoint; and the code of
// each kind of query error.
#include <sonoquery/error.hpp>
#include <sonoquery/stream.hpp>

#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

namespace wad = win_audio_device;

// Each case starts from a reset simulation and changes one piece of the system. It then checks
// three things: that chain_available answers with the case's value, that the simulation's ledger
// reports no problems, and that no capture effects manager was created along the way.
TEST(ChainAvailable, TheRuntimeAndTheClassesFactoryGivenBackAtOnce) {
    const struct {
        const char* name;
        // Runs right after sim::reset, so the empty lambda leaves the default simulated system, in
        // which the chain is expected to be available.
        std::function<void()> system;
        bool available;
    } cases[] = {
        {"the runtime with the class", [] {}, true},
        {"the class not registered", [] { sim::set_chain_class_registered(false); }, false},
        {"no runtime", [] { sim::set_runtime_module_present(false); }, false},
        {"an entry point missing", [] { sim::inject(sim::Call::GetProcAddress, sim::fail(E_FAIL), 2); }, false},
        {"the factory failing otherwise", [] { sim::inject(sim::Call::RoGetActivationFactory, sim::fail(E_FAIL)); },
         false},
        {"the factory missing", [] { sim::inject(sim::Call::RoGetActivationFactory, sim::null_out()); }, false},
        {"no apartment", [] { sim::inject(sim::Call::CoInitializeEx, sim::fail(E_FAIL)); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset comes first in each pass so that an injection or setting from the previous case
        // cannot carry over into this one.
        sim::reset();
        c.system();

        EXPECT_EQ(sonoquery::chain_available(), c.available);
        EXPECT_EQ(sim::ledger_problems(), "");
        // No manager is made: the factory alone tells.
        EXPECT_TRUE(sim::trace_lines_of({"CreateAudioCaptureEffectsManagerWithMode"}).empty());
    }
}

// Pairs each kind of query error with what code_of must give. That is the failing call's HRESULT
// where the error carries one, a fixed code for an ID that names no endpoint, and nullopt for
// kinds that carry no call.
TEST(QueryErrorCode, TheFailingCallsCodeWhereThereIsOne) {
    constexpr auto NOT_FOUND = static_cast<HRESULT>(0x80070490u);
    constexpr auto INVALIDATED = static_cast<HRESULT>(0x88890004u);
    const auto windows = [](HRESULT hr) { return platform::WindowsError::from_code(hr); };
    // Wraps a device error kind into a QueryError; client does the same for client error kinds.
    const auto device = [&](auto kind) { return sonoquery::QueryError{wad::DeviceError{std::move(kind)}}; };
    const auto client = [&](auto kind) { return sonoquery::QueryError{wad::ClientError{std::move(kind)}}; };
    const struct {
        const char* name;
        std::function<sonoquery::QueryError()> error;
        // nullopt where the kind has no code at all; a call that returned a null object instead
        // expects S_OK, which is a value and not nullopt.
        std::optional<HRESULT> code;
    } cases[] = {
        {"a failed call", [&] { return sonoquery::QueryError{windows(INVALIDATED)}; }, INVALIDATED},
        {"a call without its object", [&] { return sonoquery::QueryError{platform::WindowsError::null_result()}; },
         S_OK},
        {"a device's failed call", [&] { return device(wad::DeviceError::WinError{windows(E_FAIL)}); }, E_FAIL},
        {"an ID that names no endpoint", [&] { return device(wad::DeviceError::GuidNotFound{"x"}); }, NOT_FOUND},
        {"a render endpoint", [&] { return device(wad::DeviceError::NotCaptureEndpoint{"x"}); }, std::nullopt},
        {"an ID that is not text", [&] {
             return device(wad::DeviceError::StringFfiError{wad::WideStringError{wad::WideStringError::ContainsNul16{}}});
         }, std::nullopt},
        {"properties refused",
         [&] { return client(wad::ClientError::FailedToSetProperties{windows(E_INVALIDARG)}); }, E_INVALIDARG},
        {"initialization failed", [&] { return client(wad::ClientError::InitFailed{windows(E_OUTOFMEMORY)}); },
         E_OUTOFMEMORY},
        {"no client", [&] { return client(wad::ClientError::FailedToGetClient{windows(INVALIDATED)}); }, INVALIDATED},
        {"no format", [&] { return client(wad::ClientError::NoFormatFound{}); }, std::nullopt},
        {"a category without a media category",
         [] { return sonoquery::QueryError{sonoquery::CategoryError{AudioCategory_Alerts}}; }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The error is built fresh for each case by calling the stored function.
        EXPECT_EQ(sonoquery::code_of(c.error()), c.code);
    }
}

} // namespace
