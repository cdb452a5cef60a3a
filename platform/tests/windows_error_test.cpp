/*
 * Tests WindowsError against the sim layer, which records each platform call in a trace with its
 * arguments and tracks objects and buffers so that ledger_problems() can report what was left
 * over. The tests cover the code's text, messages looked up in the system table or in ntdll for NT
 * status codes, messages taken from the thread's error information, and how that information is
 * taken over, moved and released. Each test starts from sim::reset(), and the table-driven tests
 * reset again for each case. Traces are inspected by call name through calls_among and
 * events_named.
 */
#include <platform/windows_error.hpp>

#include <sim/control.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::WindowsError;

// Lets codes be written as unsigned bit patterns: 0x80004005 becomes the negative HRESULT with
// those same bits, and 0xFFFFFFFF becomes -1.
constexpr HRESULT hr_of(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

// The script's fields in order: the description, whether a restricted interface is offered, and
// its restricted description; plain information offers none.
sim::ErrorInfoScript plain_info(std::u16string description) { return {std::move(description), false, u""}; }
sim::ErrorInfoScript restricted_info(std::u16string description, std::u16string restricted_description) {
    return {std::move(description), true, std::move(restricted_description)};
}

sim::ErrorInfoScript allocated_empty(sim::ErrorInfoScript script) {
    // Empty texts then come back as allocated strings of length 0 rather than null, so the
    // expected call lists gain a SysFreeString for each.
    script.empty_texts_allocated = true;
    return script;
}
sim::ErrorInfoScript answering(sim::ErrorInfoScript script, sim::RestrictedQuery query) {
    // Sets how the query for the restricted interface answers, for the cases where it breaks the
    // rules.
    script.restricted_query = query;
    return script;
}

// Leaves an error-information object on the thread, as a failing server does.
void set_thread_error(const sim::ErrorInfoScript& script) {
    IErrorInfo* info = sim::make_error_info(script);
    // The thread keeps its own reference, so after the Release below it is the object's only
    // holder; later checks expect 1 reference while a WindowsError holds it and 0 after.
    SetErrorInfo(0, info);
    info->Release();
}

// The calls of the trace, by name, that are among the wanted ones.
std::vector<std::string> calls_among(std::initializer_list<std::string_view> wanted) {
    // Keeps trace order and repeats, so the expected lists compare the exact sequence of calls.
    std::vector<std::string> calls;
    for (const sim::Event& e : sim::trace())
        if (std::find(wanted.begin(), wanted.end(), e.call) != wanted.end()) calls.push_back(e.call);
    return calls;
}

std::vector<sim::Event> events_named(std::string_view call) {
    // Whole events are kept so their traced arguments can be compared.
    std::vector<sim::Event> events;
    for (const sim::Event& e : sim::trace())
        if (e.call == call) events.push_back(e);
    return events;
}

class WindowsErrorTest : public testing::Test {
protected:
    // Each test starts with an empty trace, the default message table and no error information on
    // the thread.
    void SetUp() override { sim::reset(); }
};

TEST_F(WindowsErrorTest, CodeTextIsEightUpperCaseHexDigitsOfTheBits) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0x00000000, "0x00000000"}, {0x00000001, "0x00000001"}, {0x7FFFFFFF, "0x7FFFFFFF"},
        {0x88890008, "0x88890008"}, {0x8007000E, "0x8007000E"}, {0xFFFFFFFF, "0xFFFFFFFF"},
    };
    // "0x" and eight upper-case hex digits, zero-padded: hr_of(1) gives "0x00000001", and E_FAIL's
    // negative value gives "0x80004005".
    for (const auto& [bits, text] : cases) EXPECT_EQ(platform::code_text(hr_of(bits)), text);
}

TEST_F(WindowsErrorTest, CodeZeroReadsBackAsZero) {
    EXPECT_EQ(WindowsError::null_result().code(), 0);
    EXPECT_EQ(WindowsError::from_code(0).code(), 0);
    EXPECT_EQ(WindowsError::from_code(E_FAIL).code(), E_FAIL);
    EXPECT_EQ(WindowsError::from_failed_call(AUDCLNT_E_UNSUPPORTED_FORMAT).code(), AUDCLNT_E_UNSUPPORTED_FORMAT);
}

struct TableCase {
    const char* what;
    HRESULT code;
    // The system message is set only when present; otherwise the sim's default table answers,
    // which has E_FAIL's message and none for the audio client code.
    std::optional<std::u16string> system_message; // set for the code before the lookup
    bool found;                                   // the lookup hands out a buffer
    std::string message;
    std::string display;
    std::string debug;
    std::string format_args; // the FormatMessageW call's arguments as traced
};

// The display text is the message, a space and the code in parentheses, or the code alone when the
// message is empty; trimming removes trailing white space and line ends only.
const std::vector<TableCase> TABLE_CASES = {
    {"system message with its CR LF trimmed", E_FAIL, std::nullopt, true, "Unspecified error",
     "Unspecified error (0x80004005)", R"(Error { code: HRESULT(0x80004005), message: "Unspecified error" })",
     "flags=0x00001300 source=null id=0x80004005 lang=0"},
    {"no message for the code", AUDCLNT_E_UNSUPPORTED_FORMAT, std::nullopt, false, "", "0x88890008",
     R"(Error { code: HRESULT(0x88890008), message: "" })", "flags=0x00001300 source=null id=0x88890008 lang=0"},
    {"trailing spaces and tabs go, inner white space stays", hr_of(0x80070005),
     u"  Access\tis  denied.\r\nTry again. \t\r\n  ", true, "  Access\tis  denied.\r\nTry again.",
     "  Access\tis  denied.\r\nTry again. (0x80070005)",
     R"(Error { code: HRESULT(0x80070005), message: "  Access\tis  denied.\r\nTry again." })",
     "flags=0x00001300 source=null id=0x80070005 lang=0"},
    {"a message of white space alone is empty", hr_of(0x80070006), u"\r\n \r\n", true, "", "0x80070006",
     R"(Error { code: HRESULT(0x80070006), message: "" })", "flags=0x00001300 source=null id=0x80070006 lang=0"},
    {"a message of one character", hr_of(0x80070008), u"X", true, "X", "X (0x80070008)",
     R"(Error { code: HRESULT(0x80070008), message: "X" })", "flags=0x00001300 source=null id=0x80070008 lang=0"},
    {"a message of one line end", hr_of(0x80070009), u"\n", true, "", "0x80070009",
     R"(Error { code: HRESULT(0x80070009), message: "" })", "flags=0x00001300 source=null id=0x80070009 lang=0"},
    {"a lone surrogate becomes U+FFFD, shown as is", hr_of(0x80070007), u"bad \xD800 unit\r\n", true,
     "bad \xEF\xBF\xBD unit", "bad \xEF\xBF\xBD unit (0x80070007)",
     "Error { code: HRESULT(0x80070007), message: \"bad \xEF\xBF\xBD unit\" }",
     "flags=0x00001300 source=null id=0x80070007 lang=0"},
};

TEST_F(WindowsErrorTest, MessagesFromTheSystemTable) {
    for (const auto& c : TABLE_CASES) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, so each case resets the sim itself.
        sim::reset();
        if (c.system_message) sim::set_system_message(static_cast<DWORD>(c.code), *c.system_message);
        {
            const WindowsError error = WindowsError::from_code(c.code);
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.display_text(), c.display);
            EXPECT_EQ(error.debug_text(), c.debug);
        }
        // Nothing is cached: each text looked the message up again.
        const auto lookups = events_named("FormatMessageW");
        // One lookup for each of message(), display_text() and debug_text().
        ASSERT_EQ(lookups.size(), 3u);
        for (const auto& lookup : lookups) EXPECT_EQ(lookup.args, c.format_args);
        // One free per buffer handed out; a lookup that finds nothing frees nothing.
        EXPECT_EQ(events_named("LocalFree").size(), c.found ? 3u : 0u);
        // These codes are looked up in the system table only; no module is loaded.
        EXPECT_TRUE(events_named("LoadLibraryExA").empty());
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

TEST_F(WindowsErrorTest, NullResultShowsTheSystemMessageForCodeZero) {
    const WindowsError error = WindowsError::null_result();
    EXPECT_EQ(error.display_text(), "The operation completed successfully. (0x00000000)");
    EXPECT_EQ(error.debug_text(),
              R"(Error { code: HRESULT(0x00000000), message: "The operation completed successfully." })");
    for (const auto& lookup : events_named("FormatMessageW"))
        EXPECT_EQ(lookup.args, "flags=0x00001300 source=null id=0x00000000 lang=0");
    // null_result never asks the thread for error information.
    EXPECT_TRUE(events_named("GetErrorInfo").empty());

    sim::clear_messages();
    // With the table emptied, the same value now shows its code alone, so display_text() looked
    // the message up again.
    EXPECT_EQ(error.display_text(), "0x00000000");
    EXPECT_EQ(sim::ledger_problems(), "");
}

TEST_F(WindowsErrorTest, NtStatusCodesTakeTheirMessageFromNtdllWithTheBitCleared) {
    sim::set_ntdll_message(0xC0000022, u"{Access Denied}\r\nA process was refused.\r\n");
    // The system table holds a message for the uncleared code too, so a lookup that skipped the
    // clearing would show that text instead.
    sim::set_system_message(0xD0000022, u"not the message of the cleared code\r\n");
    const WindowsError error = WindowsError::from_code(hr_of(0xD0000022));

    EXPECT_EQ(error.display_text(), "{Access Denied}\r\nA process was refused. (0xD0000022)");
    EXPECT_EQ(error.debug_text(),
              R"(Error { code: HRESULT(0xD0000022), message: "{Access Denied}\r\nA process was refused." })");

    const auto loads = events_named("LoadLibraryExA");
    // One load for each of the two texts asked for.
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].args, "\"ntdll.dll\" flags=0x00001000");
    for (const auto& lookup : events_named("FormatMessageW"))
        EXPECT_EQ(lookup.args, "flags=0x00001B00 source=ntdll.dll id=0xC0000022 lang=0");
    EXPECT_EQ(sim::ledger_problems(), "");
}

struct InfoCase {
    const char* what;
    sim::ErrorInfoScript info;
    std::string message;
    // The calls that one message() makes on the object and its strings.
    std::vector<std::string> calls;
};

// A text that is empty and not allocated is not freed, so the allocated variants each add one
// SysFreeString; when every text is empty, the object's own GetDescription is asked last.
const std::vector<InfoCase> INFO_CASES = {
    {"plain error information",
     plain_info(u"Device is busy.\r\n"),
     "Device is busy.",
     {"QueryInterface", "IErrorInfo::GetDescription", "SysFreeString"}},
    {"plain error information without a description",
     plain_info(u""),
     "",
     {"QueryInterface", "IErrorInfo::GetDescription"}},
    {"restricted description first; every string freed, the interface released",
     restricted_info(u"Generic text", u"Microphone access is off. "),
     "Microphone access is off.",
     {"QueryInterface", "IRestrictedErrorInfo::GetErrorDetails", "SysFreeString", "SysFreeString", "Release",
      "SysFreeString"}},
    {"empty restricted description: the description",
     restricted_info(u"Described\t", u""),
     "Described",
     {"QueryInterface", "IRestrictedErrorInfo::GetErrorDetails", "SysFreeString", "Release", "SysFreeString"}},
    {"all texts empty: the object's own description is asked, and is empty too",
     restricted_info(u"", u""),
     "",
     {"QueryInterface", "IRestrictedErrorInfo::GetErrorDetails", "SysFreeString", "Release",
      "IErrorInfo::GetDescription"}},
    {"a lone surrogate becomes U+FFFD",
     plain_info(u"half \xDBFF pair"),
     "half \xEF\xBF\xBD pair",
     {"QueryInterface", "IErrorInfo::GetDescription", "SysFreeString"}},
    // Texts allocated with length 0 read as empty, and are freed all the same.
    {"an allocated, empty description",
     allocated_empty(plain_info(u"")),
     "",
     {"QueryInterface", "IErrorInfo::GetDescription", "SysFreeString"}},
    {"an allocated, empty restricted description: the description",
     allocated_empty(restricted_info(u"Described", u"")),
     "Described",
     {"QueryInterface", "IRestrictedErrorInfo::GetErrorDetails", "SysFreeString", "SysFreeString", "Release",
      "SysFreeString"}},
    {"all texts allocated and empty",
     allocated_empty(restricted_info(u"", u"")),
     "",
     {"QueryInterface", "IRestrictedErrorInfo::GetErrorDetails", "SysFreeString", "SysFreeString", "Release",
      "SysFreeString", "IErrorInfo::GetDescription", "SysFreeString"}},
    // A restricted interface that answers against the rules is not used, and
    // nothing it wrote is released.
    {"the restricted interface given as success with a null pointer",
     answering(restricted_info(u"Plain text", u"Restricted text"), sim::RestrictedQuery::SucceedsWithNull),
     "Plain text",
     {"QueryInterface", "IErrorInfo::GetDescription", "SysFreeString"}},
    {"the restricted interface refused, but a pointer written",
     answering(restricted_info(u"Plain text", u"Restricted text"), sim::RestrictedQuery::FailsButWrites),
     "Plain text",
     {"QueryInterface", "IErrorInfo::GetDescription", "SysFreeString"}},
};

TEST_F(WindowsErrorTest, MessagesFromErrorInformation) {
    for (const auto& c : INFO_CASES) {
        SCOPED_TRACE(c.what);
        sim::reset();
        // The system table has a message for E_FAIL; error information never falls back to it.
        set_thread_error(c.info);
        {
            const WindowsError error = WindowsError::from_failed_call(E_FAIL);
            // The trace is cleared after construction so the call lists count only what message()
            // does.
            sim::clear_trace();
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(calls_among({"QueryInterface", "IRestrictedErrorInfo::GetErrorDetails",
                                   "IErrorInfo::GetDescription", "SysFreeString", "Release"}),
                      c.calls);

            const std::string code = "0x80004005";
            EXPECT_EQ(error.display_text(), c.message.empty() ? code : c.message + " (" + code + ")");
            EXPECT_EQ(error.debug_text(), "Error { code: HRESULT(" + code + "), message: \"" + c.message + "\" }");
            // A message from error information, empty or not, is never looked up in the system
            // table.
            EXPECT_TRUE(events_named("FormatMessageW").empty());
            // The value keeps the single reference it took from the thread, and gives it up when
            // destroyed.
            EXPECT_EQ(sim::live_references("errorinfo#1"), 1);
        }
        EXPECT_EQ(sim::live_references("errorinfo#1"), 0);
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

TEST_F(WindowsErrorTest, FromFailedCallTakesOverTheThreadsErrorInformation) {
    set_thread_error(plain_info(u"first"));
    const WindowsError first = WindowsError::from_failed_call(E_FAIL);
    const auto fetches = events_named("GetErrorInfo");
    ASSERT_EQ(fetches.size(), 1u);
    // The one fetch passes reserved=0 and takes the object the thread held.
    EXPECT_EQ(fetches[0].args, "reserved=0 -> errorinfo#1");

    // The thread has none left: the next value has only its code.
    const WindowsError second = WindowsError::from_failed_call(E_FAIL);
    EXPECT_EQ(first.message(), "first");
    // The second value found no information on the thread, so its message comes from the system
    // table.
    EXPECT_EQ(second.message(), "Unspecified error");
}

TEST_F(WindowsErrorTest, FromCodeLeavesTheThreadAlone) {
    set_thread_error(plain_info(u"kept on the thread"));
    const WindowsError error = WindowsError::from_code(E_FAIL);
    EXPECT_EQ(error.message(), "Unspecified error");
    // from_code never takes the thread's error information.
    EXPECT_TRUE(events_named("GetErrorInfo").empty());

    // Clears the thread's information, which drops its reference, so the ledger finds nothing left
    // over.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(sim::ledger_problems(), "");
}

TEST_F(WindowsErrorTest, MovingCarriesTheErrorInformationAndReleasesItOnce) {
    set_thread_error(plain_info(u"moved along"));
    {
        WindowsError original = WindowsError::from_failed_call(E_FAIL);
        WindowsError constructed = std::move(original);
        WindowsError assigned = WindowsError::from_code(E_INVALIDARG);
        assigned = std::move(constructed);
        EXPECT_EQ(assigned.display_text(), "moved along (0x80004005)");
        EXPECT_EQ(sim::live_references("errorinfo#1"), 1);

        // The value assigned to lets go of its own error information.
        set_thread_error(plain_info(u"replaced"));
        WindowsError other = WindowsError::from_failed_call(E_FAIL);
        other = std::move(assigned);
        // other took errorinfo#2 from the thread; assigning over it must release that one.
        EXPECT_EQ(sim::live_references("errorinfo#2"), 0);
        EXPECT_EQ(other.message(), "moved along");
    }
    // The moved-from values release nothing, so the information is released exactly once, when
    // other goes.
    EXPECT_EQ(sim::live_references("errorinfo#1"), 0);
    EXPECT_EQ(sim::ledger_problems(), "");
}

} // namespace
