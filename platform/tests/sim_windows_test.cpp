// Windows itself in the simulated Windows: the modules every process has,
// RtlGetVersion, the registry's UBR value, IsWow64Process2,
// GetNativeSystemInfo and the clock, each traced and answered from the
// scripted Windows.
#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The test's own values: the documented codes and machines.
constexpr DWORD FILE_NOT_FOUND = 2, INVALID_HANDLE = 6, ACCESS_DENIED = 5, MOD_NOT_FOUND = 126,
                PROC_NOT_FOUND = 127, MORE_DATA = 234, UNSUPPORTED_TYPE = 1630;
// The IMAGE_FILE_MACHINE values that IsWow64Process2 reports. I386 as the process on AMD64 is the
// 32-bit-on-x64 case tested below.
constexpr USHORT I386 = 0x014C, AMD64 = 0x8664, ARM64 = 0xAA64;
// RegGetValueW type filters. REG_DWORD_ONLY equals RRF_RT_REG_DWORD, which the trace prints as
// flags=0x00000010.
constexpr DWORD REG_DWORD_ONLY = 0x10, REG_SZ_ONLY = 0x02;
// The only place the scripted Windows keeps UBR. Another root or another value name under this key
// answers FILE_NOT_FOUND, as the UBR cases show.
constexpr char16_t CURRENT_VERSION[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

using RtlGetVersionFunction = NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW);
using IsWow64Process2Function = decltype(&IsWow64Process2);

template <class Function>
Function resolved(FARPROC entry) {
    // FARPROC becomes the typed pointer by way of the plain void (*)() function-pointer type, so
    // the conversion stays between function-pointer types.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(entry));
}

// Every test starts from the demo Windows. Any misuse the simulation recorded during the test
// fails it in TearDown.
class SimWindows : public testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override {
        // The ledger is read before the reset, because the next test starts with a fresh one.
        EXPECT_EQ(sim::ledger_problems(), "");
        sim::reset();
    }

    static FARPROC entry(const char16_t* module, const char* name) {
        // Both lookups go through the simulated calls, so each entry() adds a GetModuleHandleW
        // line and a GetProcAddress line to the trace, as the report test expects.
        return GetProcAddress(GetModuleHandleW(module), name);
    }

    // RegGetValueW of a DWORD with a buffer of `size` bytes: the status, the size and the value it gives.
    struct Read {
        LSTATUS status;
        DWORD size;
        DWORD value;
        // The value's type. 4 is REG_DWORD. The cases show it set on success and on MORE_DATA, and
        // left 0 when the type filter misses or the value is absent.
        DWORD type;
    };
    static Read read(HKEY key, const char16_t* subkey, const char16_t* value, DWORD flags, DWORD size = 4) {
        // 0xDEADBEEF shows whether the call wrote the value. Every failing case expects it
        // unchanged.
        Read result{0, size, 0xDEADBEEF, 0};
        result.status = RegGetValueW(key, subkey, value, flags, &result.type, &result.value, &result.size);
        return result;
    }
};

TEST_F(SimWindows, ModulesAreFoundByNameInAnyCaseAndOthersAreNot) {
    const struct {
        const char16_t* name;
        bool found;
    } cases[] = {{u"ntdll.dll", true}, {u"NTDLL", true},         {u"Kernel32.DLL", true},
                 {u"kernel32", true},  {u"combase.dll", false}, {u"user32.dll", false}};
    for (const auto& c : cases) {
        const HMODULE module = GetModuleHandleW(c.name);
        // Subtracting the array start gives the failing case's index in the message.
        EXPECT_EQ(module != nullptr, c.found) << &c - cases;
        if (!c.found) {
            EXPECT_EQ(GetLastError(), MOD_NOT_FOUND);
        }
    }
    // ntdll.dll is one module, loaded or looked up; each module has its one handle.
    EXPECT_EQ(GetModuleHandleW(u"NtDll.dll"), LoadLibraryExA("ntdll.dll", nullptr, 0));
    EXPECT_EQ(GetModuleHandleW(u"kernel32.dll"), GetModuleHandleW(u"KERNEL32"));
    EXPECT_NE(GetModuleHandleW(u"kernel32.dll"), GetModuleHandleW(u"ntdll.dll"));
    // The trace gives 0x00000001 for any found module and 0x00000000 for a miss, not the handle
    // itself. kernel32.dll is also traced as 0x00000001, although its handle differs from ntdll's.
    EXPECT_THAT(sim::trace_lines_of({"GetModuleHandleW"}),
                testing::Contains("GetModuleHandleW(\"combase.dll\") -> 0x00000000"));
    EXPECT_THAT(sim::trace_lines_of({"GetModuleHandleW"}),
                testing::Contains("GetModuleHandleW(\"ntdll.dll\") -> 0x00000001"));
}

TEST_F(SimWindows, TheEntryPointsAreFoundWhereWindowsHasThem) {
    const struct {
        bool has_is_wow64_process2;
        const char16_t* module;
        const char* name;
        bool found;
    } cases[] = {
        {true, u"ntdll.dll", "RtlGetVersion", true},     {false, u"ntdll.dll", "RtlGetVersion", true},
        {true, u"kernel32.dll", "IsWow64Process2", true}, {false, u"kernel32.dll", "IsWow64Process2", false},
        {true, u"kernel32.dll", "isWow64Process2", false}, {true, u"ntdll.dll", "IsWow64Process2", false},
        {true, u"ntdll.dll", "NtQuerySystemInformation", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script is set before each lookup. With has_is_wow64_process2 false, kernel32 lacks
        // the export. Names match case-sensitively and only in their own module.
        sim::set_windows({.major = 10, .has_is_wow64_process2 = c.has_is_wow64_process2});
        EXPECT_EQ(entry(c.module, c.name) != nullptr, c.found);
        if (!c.found) {
            EXPECT_EQ(GetLastError(), PROC_NOT_FOUND);
        }
    }
    EXPECT_THAT(sim::trace_lines_of({"GetProcAddress"}),
                testing::Contains("GetProcAddress(module=kernel32.dll name=\"IsWow64Process2\") -> 0x00000001"));
}

// The calls in the order that a support report makes them, answered from the scripted Windows.
TEST_F(SimWindows, AReportsCallsAreAnsweredFromTheScriptedWindowsAndTraced) {
    // An x64 process on an ARM64 machine. GetNativeSystemInfo must report ARM64, not the process's
    // machine.
    sim::set_windows({.major = 10, .minor = 0, .build = 26100, .ubr = 2894, .native_machine = ARM64,
                      .has_is_wow64_process2 = true, .process_machine = AMD64});
    // The SYSTEMTIME field order is year, month, day of week, day. So 2 is the weekday and 4 the
    // day, and both come back as set.
    sim::set_system_time(SYSTEMTIME{2025, 3, 2, 4, 15, 30, 45, 123});

    SYSTEMTIME now{};
    GetSystemTime(&now);
    EXPECT_EQ(std::vector<WORD>({now.wYear, now.wMonth, now.wDayOfWeek, now.wDay, now.wHour, now.wMinute,
                                 now.wSecond, now.wMilliseconds}),
              std::vector<WORD>({2025, 3, 2, 4, 15, 30, 45, 123}));

    RTL_OSVERSIONINFOW version{};
    // 276 is sizeof(RTL_OSVERSIONINFOW): five DWORDs (20 bytes) plus 128 WCHARs (256 bytes). The
    // trace prints it as size=276.
    version.dwOSVersionInfoSize = sizeof version;
    // A mark that RtlGetVersion must clear, so an empty service-pack string is shown to be
    // written.
    version.szCSDVersion[0] = u'x';
    const auto get_version = resolved<RtlGetVersionFunction>(entry(u"ntdll.dll", "RtlGetVersion"));
    ASSERT_NE(get_version, nullptr);
    EXPECT_EQ(get_version(&version), STATUS_SUCCESS);
    EXPECT_EQ(std::vector<DWORD>({version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber,
                                  version.dwPlatformId}),
              std::vector<DWORD>({10, 0, 26100, 2}));
    EXPECT_EQ(version.szCSDVersion[0], u'\0');

    DWORD ubr = 0;
    DWORD size = sizeof ubr;
    // A null type pointer is allowed. size goes in as 4 and comes back as the bytes written.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"UBR", RRF_RT_REG_DWORD, nullptr, &ubr, &size),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    EXPECT_EQ(ubr, 2894u);
    EXPECT_EQ(size, 4u);

    const auto is_wow64 = resolved<IsWow64Process2Function>(entry(u"kernel32.dll", "IsWow64Process2"));
    ASSERT_NE(is_wow64, nullptr);
    USHORT process = 0, native = 0;
    // The pseudo handle of the current process is traced as 0xFFFFFFFF, and IsWow64Process2 prints
    // it as process=current.
    EXPECT_EQ(is_wow64(GetCurrentProcess(), &process, &native), TRUE);
    EXPECT_EQ(process, AMD64); // an x64 process emulated on ARM64
    EXPECT_EQ(native, ARM64);

    SYSTEM_INFO info{};
    // 77 is no architecture the call gives, so the check proves the field was overwritten.
    info.wProcessorArchitecture = 77;
    GetNativeSystemInfo(&info);
    EXPECT_EQ(info.wProcessorArchitecture, 12); // PROCESSOR_ARCHITECTURE_ARM64

    // ElementsAre demands exactly these lines in this order. The sim:: setup calls add none, and
    // each entry() adds a GetModuleHandleW and a GetProcAddress line.
    EXPECT_THAT(
        sim::trace_lines(),
        ElementsAre("GetSystemTime(time=ptr) -> 0x00000000", "GetModuleHandleW(\"ntdll.dll\") -> 0x00000001",
                    "GetProcAddress(module=ntdll.dll name=\"RtlGetVersion\") -> 0x00000001",
                    "RtlGetVersion(size=276) -> 0x00000000",
                    "RegGetValueW(key=HKEY_LOCAL_MACHINE subkey=\"SOFTWARE\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\" "
                    "value=\"UBR\" flags=0x00000010 type=null data=ptr size=4) -> 0x00000000",
                    "GetModuleHandleW(\"kernel32.dll\") -> 0x00000001",
                    "GetProcAddress(module=kernel32.dll name=\"IsWow64Process2\") -> 0x00000001",
                    "GetCurrentProcess() -> 0xFFFFFFFF",
                    "IsWow64Process2(process=current process_machine=ptr native_machine=ptr) -> 0x00000001",
                    "GetNativeSystemInfo(info=ptr -> architecture=12) -> 0x00000000"));
}

TEST_F(SimWindows, TheUpdateBuildRevisionIsReadAsRegGetValueDocuments) {
    // HKEY_CURRENT_USER, built the way the predefined keys are: 0x80000001 sign-extended through
    // LONG to pointer width.
    const HKEY current_user = reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<LONG>(0x80000001u)));
    const struct {
        const char* what;
        std::optional<DWORD> ubr;
        HKEY key;
        const char16_t* subkey;
        const char16_t* value;
        DWORD flags;
        DWORD size;
        Read read;
    } cases[] = {
        {"read", 4602, HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"UBR", REG_DWORD_ONLY, 4, {0, 4, 4602, 4}},
        {"in any case", 4602, HKEY_LOCAL_MACHINE, u"software\\microsoft\\windows nt\\currentversion", u"ubr",
         REG_DWORD_ONLY, 4, {0, 4, 4602, 4}},
        {"too small", 4602, HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"UBR", REG_DWORD_ONLY, 2, {MORE_DATA, 4, 0xDEADBEEF, 4}},
        {"another type", 4602, HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"UBR", REG_SZ_ONLY, 4,
         {UNSUPPORTED_TYPE, 4, 0xDEADBEEF, 0}},
        {"missing", std::nullopt, HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"UBR", REG_DWORD_ONLY, 4,
         {FILE_NOT_FOUND, 4, 0xDEADBEEF, 0}},
        {"another root", 4602, current_user, CURRENT_VERSION, u"UBR", REG_DWORD_ONLY, 4,
         {FILE_NOT_FOUND, 4, 0xDEADBEEF, 0}},
        {"another value", 4602, HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"CurrentBuild", REG_DWORD_ONLY, 4,
         {FILE_NOT_FOUND, 4, 0xDEADBEEF, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A nullopt ubr leaves the value out of the registry, which gives the "missing" case its
        // FILE_NOT_FOUND.
        sim::set_windows({.major = 10, .ubr = c.ubr});
        // In "too small" a 2-byte buffer gets MORE_DATA, the needed size 4 and the type, but no
        // value. A REG_SZ filter on a DWORD gives UNSUPPORTED_TYPE with type 0.
        const Read got = read(c.key, c.subkey, c.value, c.flags, c.size);
        EXPECT_EQ(std::vector<DWORD>({static_cast<DWORD>(got.status), got.size, got.value, got.type}),
                  std::vector<DWORD>({static_cast<DWORD>(c.read.status), c.read.size, c.read.value, c.read.type}));
    }
    // Without a buffer the size alone.
    DWORD size = 0;
    // With no data buffer the call succeeds and only reports the 4 bytes the value needs.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"UBR", RRF_RT_REG_DWORD, nullptr, nullptr, &size),
              0);
    EXPECT_EQ(size, 4u);
}

TEST_F(SimWindows, IsWow64Process2AnswersForTheCurrentProcessOnly) {
    // A 32-bit process under WOW64 on x64. Fields not given take the demo Windows's values, and
    // the export is present.
    sim::set_windows({.native_machine = AMD64, .process_machine = I386});
    const auto is_wow64 = resolved<IsWow64Process2Function>(entry(u"kernel32.dll", "IsWow64Process2"));
    ASSERT_NE(is_wow64, nullptr);
    USHORT process = 1, native = 1;
    EXPECT_EQ(is_wow64(GetCurrentProcess(), &process, nullptr), TRUE); // the native machine is optional
    EXPECT_EQ(process, I386);
    // A null handle is not the current process. The call fails with INVALID_HANDLE and leaves
    // native at its prior 1.
    EXPECT_EQ(is_wow64(nullptr, &process, &native), FALSE);
    EXPECT_EQ(GetLastError(), INVALID_HANDLE);
    EXPECT_EQ(native, 1);
}

TEST_F(SimWindows, InjectedFailuresComeThroughTheLastErrorOrTheStatus) {
    // An injected failure hits only the next call of that kind. The lookup right after it succeeds
    // again.
    sim::inject(sim::Call::GetModuleHandle, sim::fail(HRESULT_FROM_WIN32(ACCESS_DENIED)));
    EXPECT_EQ(GetModuleHandleW(u"ntdll.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ACCESS_DENIED);
    EXPECT_NE(GetModuleHandleW(u"ntdll.dll"), nullptr);

    sim::inject(sim::Call::RegGetValue, sim::fail(HRESULT_FROM_WIN32(ACCESS_DENIED)));
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"UBR", REG_DWORD_ONLY).status,
              static_cast<LSTATUS>(ACCESS_DENIED));
    // The second read is no longer failed and returns the demo UBR, 4602.
    EXPECT_EQ(read(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"UBR", REG_DWORD_ONLY).value, 4602u);

    const auto is_wow64 = resolved<IsWow64Process2Function>(entry(u"kernel32.dll", "IsWow64Process2"));
    ASSERT_NE(is_wow64, nullptr);
    sim::inject(sim::Call::IsWow64Process2, sim::fail(E_FAIL));
    USHORT process = 1, native = 1;
    EXPECT_EQ(is_wow64(GetCurrentProcess(), &process, &native), FALSE);
    // The injected HRESULT itself becomes the last error, cast to DWORD.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_FAIL));
    // A failed call leaves both outputs untouched.
    EXPECT_EQ(std::vector<USHORT>({process, native}), std::vector<USHORT>({1, 1}));
    EXPECT_EQ(is_wow64(GetCurrentProcess(), &process, &native), TRUE);
    // Each function traces its own result: RegGetValueW its status (5, then 0), IsWow64Process2
    // its BOOL (0, then 1).
    EXPECT_THAT(sim::trace_lines_of({"RegGetValueW", "IsWow64Process2"}),
                ElementsAre(HasSubstr("-> 0x00000005"), HasSubstr("-> 0x00000000"), HasSubstr("-> 0x00000000"),
                            HasSubstr("-> 0x00000001")));
}

// The reset goes back to the demo system's Windows and to the real clock.
TEST_F(SimWindows, AResetGoesBackToTheDemoWindowsAndTheRealClock) {
    // An older Windows without IsWow64Process2 and a fixed clock. The reset must undo both.
    sim::set_windows({.major = 6, .minor = 3, .build = 9600, .has_is_wow64_process2 = false});
    sim::set_system_time(SYSTEMTIME{2001, 1, 1, 1, 0, 0, 0, 0});
    sim::reset();
    EXPECT_NE(entry(u"kernel32.dll", "IsWow64Process2"), nullptr);
    DWORD ubr = 0;
    DWORD size = sizeof ubr;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, CURRENT_VERSION, u"UBR", RRF_RT_REG_DWORD, nullptr, &ubr, &size), 0);
    EXPECT_EQ(ubr, 4602u);

    // Floored to milliseconds, the resolution of SYSTEMTIME. Otherwise a truncated but correct
    // time could fall before `before`.
    const auto before = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    SYSTEMTIME now{};
    GetSystemTime(&now);
    const auto after = std::chrono::system_clock::now();
    using namespace std::chrono;
    // Rebuilds the moment from the fields, so a wrong field puts it outside [before, after].
    const auto given = sys_days{year{now.wYear} / month{now.wMonth} / day{now.wDay}} + hours{now.wHour} +
                       minutes{now.wMinute} + seconds{now.wSecond} + milliseconds{now.wMilliseconds};
    EXPECT_LE(before, given);
    EXPECT_LE(given, after);
    // wDayOfWeek counts from Sunday as 0, the same encoding as c_encoding().
    EXPECT_EQ(now.wDayOfWeek, weekday{floor<days>(given)}.c_encoding());
}

// What a caller must not do is in the ledger: an RtlGetVersion without the
// structure's size, and a FreeLibrary of a handle that GetModuleHandleW gave.
TEST(SimWindowsLedger, MisusesAreFaults) {
    // A plain TEST, not the fixture, so TearDown's check for an empty ledger does not run. It
    // resets at both ends itself.
    sim::reset();
    const auto get_version = resolved<RtlGetVersionFunction>(GetProcAddress(GetModuleHandleW(u"ntdll"), "RtlGetVersion"));
    RTL_OSVERSIONINFOW version{};
    // dwOSVersionInfoSize is still 0. The call records a fault and writes no version, so
    // dwMajorVersion stays 0.
    get_version(&version);
    EXPECT_EQ(version.dwMajorVersion, 0u);
    FreeLibrary(GetModuleHandleW(u"kernel32.dll"));
    // The ledger lists one line per misuse, in the order they happened.
    EXPECT_EQ(sim::ledger_problems(), "RtlGetVersion with a structure of size 0\n"
                                      "FreeLibrary of kernel32.dll, whose handle GetModuleHandleW gave without a load\n");
    sim::reset();
}

} // namespace
