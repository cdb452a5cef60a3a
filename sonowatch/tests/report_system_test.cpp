// The report's system facts from the simulated Windows: the version with and
// without its update build revision, the machine from IsWow64Process2 or
// GetNativeSystemInfo, the process's architecture, the clock, and the calls
// that read them.
#include "report/system.hpp"

#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using sonowatch::report::Architecture;
using testing::ElementsAre;

// IMAGE_FILE_MACHINE numbers, this test's own copies.
constexpr USHORT I386 = 0x014C;
constexpr USHORT ARMNT = 0x01C4;
constexpr USHORT AMD64 = 0x8664;
constexpr USHORT ARM64 = 0xAA64;
// A machine that never comes out by name in the cases below, so it is reported by number or as
// unknown.
constexpr USHORT IA64 = 0x0200;
// HRESULT_FROM_WIN32 of ERROR_ACCESS_DENIED, ERROR_MOD_NOT_FOUND and ERROR_PROC_NOT_FOUND.
constexpr auto ACCESS_DENIED = static_cast<HRESULT>(0x80070005u);
constexpr auto MOD_NOT_FOUND = static_cast<HRESULT>(0x8007007Eu);
constexpr auto PROC_NOT_FOUND = static_cast<HRESULT>(0x8007007Fu);

// Only the name of each traced call, in order, so tests can compare call sequences.
std::vector<std::string> calls() {
    std::vector<std::string> names;
    for (const sim::Event& event : sim::trace()) names.push_back(event.call);
    return names;
}

// By default this yields version "10.0.22631.4602". Passing std::nullopt for ubr drops the fourth
// part, giving "10.0.22631". process_machine is 0 in every case.
audio_model::Windows windows(USHORT native, bool has_is_wow64_process2 = true, std::optional<DWORD> ubr = 4602) {
    return {.major = 10, .minor = 0, .build = 22631, .ubr = ubr, .native_machine = native,
            .has_is_wow64_process2 = has_is_wow64_process2, .process_machine = 0};
}

// Every test starts from a fresh simulator and must end with nothing left on the ledger.
class SystemFacts : public testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { EXPECT_EQ(sim::ledger_problems(), ""); }
};

// SetUp runs once per test, not once per case. So each case resets the simulator itself and checks
// the ledger, which ties a leak to the case that caused it.
TEST_F(SystemFacts, VersionAndMachineFromEitherSource) {
    struct Case {
        const char* name;
        audio_model::Windows windows;
        std::optional<std::pair<sim::Call, sim::Outcome>> injected;
        std::optional<std::string> version;
        std::optional<std::uint32_t> build;
        Architecture machine;
    };
    const Case cases[] = {
        {"x64 with its UBR", windows(AMD64), {}, "10.0.22631.4602", 22631, "x64"},
        {"without a UBR", windows(AMD64, true, std::nullopt), {}, "10.0.22631", 22631, "x64"},
        {"a UBR that cannot be read", windows(AMD64), {{sim::Call::RegGetValue, sim::fail(ACCESS_DENIED)}}, "10.0.22631",
         22631, "x64"},
        {"an x64 process on an arm64 machine", windows(ARM64), {}, "10.0.22631.4602", 22631, "arm64"},
        {"x86", windows(I386), {}, "10.0.22631.4602", 22631, "x86"},
        {"arm", windows(ARMNT), {}, "10.0.22631.4602", 22631, "arm"},
        {"another machine, by its number", windows(IA64), {}, "10.0.22631.4602", 22631, Architecture{IA64}},
        {"without IsWow64Process2: arm64", windows(ARM64, false), {}, "10.0.22631.4602", 22631, "arm64"},
        {"without IsWow64Process2: x64", windows(AMD64, false), {}, "10.0.22631.4602", 22631, "x64"},
        {"without IsWow64Process2: x86", windows(I386, false), {}, "10.0.22631.4602", 22631, "x86"},
        {"without IsWow64Process2: arm", windows(ARMNT, false), {}, "10.0.22631.4602", 22631, "arm"},
        // The processor architecture has no number for this machine: unknown.
        {"without IsWow64Process2: another machine", windows(IA64, false), {}, "10.0.22631.4602", 22631,
         Architecture{std::uint16_t{0}}},
        {"IsWow64Process2 failing", windows(ARM64), {{sim::Call::IsWow64Process2, sim::fail(ACCESS_DENIED)}}, "10.0.22631.4602",
         22631, "arm64"},
        {"ntdll.dll not found", windows(AMD64), {{sim::Call::GetModuleHandle, sim::fail(MOD_NOT_FOUND)}}, std::nullopt,
         std::nullopt, "x64"},
        {"RtlGetVersion missing", windows(AMD64), {{sim::Call::GetProcAddress, sim::fail(PROC_NOT_FOUND)}}, std::nullopt,
         std::nullopt, "x64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::set_windows(c.windows);
        // At most one call is made to fail per case. A failing RegGetValue loses only the UBR. A
        // failing GetModuleHandle or GetProcAddress loses both version and build, yet the machine
        // is still found.
        if (c.injected) sim::inject(c.injected->first, c.injected->second);

        const sonowatch::report::System system = sonowatch::report::system_facts();

        EXPECT_EQ(system.version, c.version);
        EXPECT_EQ(system.build, c.build);
        EXPECT_EQ(system.machine, c.machine);
        // Built for the host's architecture: x64 here.
        EXPECT_EQ(system.process, Architecture{"x64"});
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// The version is read before the machine. Both lookups use GetModuleHandleW on a module already
// loaded, never a load.
TEST_F(SystemFacts, TheVersionThenTheMachineFromModulesAlreadyLoaded) {
    sim::set_windows(windows(AMD64));
    (void)sonowatch::report::system_facts();
    EXPECT_THAT(calls(), ElementsAre("GetModuleHandleW", "GetProcAddress", "RtlGetVersion", "RegGetValueW",
                                     "GetModuleHandleW", "GetProcAddress", "GetCurrentProcess", "IsWow64Process2"));
    EXPECT_THAT(sim::trace_lines_of({"GetModuleHandleW", "GetProcAddress", "RtlGetVersion", "RegGetValueW"}),
                ElementsAre(R"(GetModuleHandleW("ntdll.dll") -> 0x00000001)",
                            R"(GetProcAddress(module=ntdll.dll name="RtlGetVersion") -> 0x00000001)",
                            "RtlGetVersion(size=276) -> 0x00000000",
                            testing::StartsWith(R"(RegGetValueW(key=HKEY_LOCAL_MACHINE subkey="SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion" value="UBR" flags=0x00000010 type=null data=ptr size=4))"),
                            R"(GetModuleHandleW("kernel32.dll") -> 0x00000001)",
                            R"(GetProcAddress(module=kernel32.dll name="IsWow64Process2") -> 0x00000001)"));

    // Without IsWow64Process2 its lookup still happens. GetNativeSystemInfo then takes the place
    // of GetCurrentProcess and IsWow64Process2.
    sim::reset();
    sim::set_windows(windows(AMD64, false));
    (void)sonowatch::report::system_facts();
    EXPECT_THAT(calls(), ElementsAre("GetModuleHandleW", "GetProcAddress", "RtlGetVersion", "RegGetValueW",
                                     "GetModuleHandleW", "GetProcAddress", "GetNativeSystemInfo"));
}

// SYSTEMTIME's third member (4 here) does not appear in the text, and 999 milliseconds are dropped
// rather than rounded. So {2026, 3, 4, 5, 7, 8, 9, 999} gives "2026-03-05T07:08:09Z".
TEST_F(SystemFacts, GeneratedInUtcFromTheSystemTime) {
    const struct {
        SYSTEMTIME time;
        const char* text;
    } cases[] = {
        {{2026, 3, 4, 5, 7, 8, 9, 999}, "2026-03-05T07:08:09Z"},
        {{2031, 12, 3, 31, 23, 59, 59, 0}, "2031-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        sim::set_system_time(c.time);
        EXPECT_EQ(sonowatch::report::generated_now(), c.text);
    }
    // One GetSystemTime per generated_now call and nothing else.
    EXPECT_THAT(calls(), ElementsAre("GetSystemTime", "GetSystemTime"));
}

} // namespace
