// FormatMessageW of the simulated Windows reads the system and ntdll tables.
#include <sim/control.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Each failing case must also set ERROR_MR_MID_NOT_FOUND. The same id can fail in the system table
// and succeed with the module flag, because the flags pick which table is read.
constexpr DWORD FROM_SYSTEM =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
constexpr DWORD FROM_NTDLL = FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE;

class SimMessages : public testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }

    // The message as FormatMessageW hands it out, or nullopt when it gives none;
    // the buffer is freed and its length checked against the result.
    static std::optional<std::u16string> format(DWORD flags, DWORD id) {
        // Only the module flag needs a handle. Loading ntdll on each call leaves nothing for the
        // ledger to report, as the first test's empty ledger check shows.
        HMODULE ntdll = (flags & FORMAT_MESSAGE_FROM_HMODULE)
                            ? LoadLibraryExA("ntdll.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)
                            : nullptr;
        LPWSTR buffer = nullptr;
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a LocalAlloc'd pointer through the
        // address passed as the buffer argument, so &buffer is cast. A size of 0 sets no minimum.
        DWORD length = FormatMessageW(flags, ntdll, id, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
        if (!buffer) {
            EXPECT_EQ(length, 0u);
            return std::nullopt;
        }
        std::u16string text(buffer);
        // The returned length excludes the terminating null, so it must equal the string's size.
        EXPECT_EQ(length, text.size());
        // LocalFree returns null on success. Skipping it would leave the buffer outstanding in the
        // ledger.
        EXPECT_EQ(LocalFree(buffer), nullptr);
        return text;
    }
};

TEST_F(SimMessages, LooksUpTheTableThatTheFlagsName) {
    struct Case {
        DWORD flags;
        DWORD id;
        std::optional<std::u16string> text;
    };
    const Case cases[] = {
        {FROM_SYSTEM, 0x80004005, u"Unspecified error\r\n"},
        {FROM_SYSTEM, 0, u"The operation completed successfully.\r\n"},
        {FROM_SYSTEM, ERROR_NO_DATA, u"The pipe is being closed.\r\n"},
        {FROM_SYSTEM, 0x88890008, std::nullopt},
        {FROM_SYSTEM, 0xC0000022, std::nullopt},
        {FROM_NTDLL, 0xC0000022,
         u"{Access Denied}\r\nA process has requested access to an object, but has not been granted those access "
         u"rights.\r\n"},
        // Not in the module: the system table is searched next.
        {FROM_NTDLL, 0x80070490, u"Element not found.\r\n"},
        {FROM_NTDLL, 0xC0000008, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(format(c.flags, c.id), c.text);
        if (!c.text) {
            EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
        }
    }
    EXPECT_EQ(sim::ledger_problems(), "");
    EXPECT_THAT(sim::trace_lines_of({"FormatMessageW", "LoadLibraryExA", "LocalFree"})[0],
                "FormatMessageW(flags=0x00001300 source=null id=0x80004005 lang=0) -> 0x00000013");
}

TEST_F(SimMessages, TablesCanBeScriptedAndCleared) {
    // Scripted text comes back verbatim, trailing spaces included.
    sim::set_system_message(0x88890008, u"Custom  \r\n");
    sim::set_ntdll_message(0xC0000008, u"Invalid handle.\r\n");
    EXPECT_EQ(format(FROM_SYSTEM, 0x88890008), u"Custom  \r\n");
    EXPECT_EQ(format(FROM_NTDLL, 0xC0000008), u"Invalid handle.\r\n");
    // Clearing also empties the built-in entries: id 0, found in the first test, now gives
    // nothing.
    sim::clear_messages();
    EXPECT_EQ(format(FROM_SYSTEM, 0), std::nullopt);
    EXPECT_EQ(format(FROM_NTDLL, 0xC0000008), std::nullopt);
}

TEST_F(SimMessages, OnlyNtdllLoadsAndBuffersAreAccountedFor) {
    // The name matches regardless of case, and any other library fails to load.
    EXPECT_NE(LoadLibraryExA("NtDll.DLL", nullptr, 0), nullptr);
    EXPECT_EQ(LoadLibraryExA("kernel32.dll", nullptr, 0), nullptr);
    LPWSTR buffer = nullptr;
    // Left unfreed so the ledger reports the buffer, named by its allocation number and byte size.
    FormatMessageW(FROM_SYSTEM, nullptr, 6, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    EXPECT_EQ(sim::ledger_problems(), "outstanding LocalAlloc buffer: message#1 (50 bytes)\n");
    LocalFree(buffer);
    // The second free is recorded as a problem of its own, and the outstanding-buffer report is
    // gone.
    LocalFree(buffer);
    EXPECT_EQ(sim::ledger_problems(), "LocalFree of a freed buffer: message#1\n");
}

} // namespace
