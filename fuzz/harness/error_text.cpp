// Error texts of Windows errors from arbitrary messages: the system's and
// ntdll's message tables and error-information objects of the simulated
// Windows hold fuzzed texts; the display and debug texts must follow from them.
#include "oracle.hpp"

#include <platform/windows_error.hpp>
#include <sim/control.hpp>

#include <cstdint>
#include <map>
#include <optional>

namespace {

constexpr std::uint32_t NT_STATUS_BIT = 0x10000000;

enum class Kind { FailedCall, FromCode, NullResult };

struct Case {
    Kind kind;
    std::uint32_t code;
    std::optional<sim::ErrorInfoScript> info;
};

// Trailing U+0009 to U+000D and spaces go; the rest is converted, unpaired
// surrogates as U+FFFD.
std::string message_from(std::u16string text) {
    while (!text.empty() && (text.back() == u' ' || (text.back() >= 0x09 && text.back() <= 0x0D))) text.pop_back();
    return oracle::utf16_to_utf8_lossy(text);
}

std::string code_text(std::uint32_t code) {
    std::string out = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) out += "0123456789ABCDEF"[(code >> shift) & 0xF];
    return out;
}

std::string show(const std::u16string& text) { return oracle::utf16_to_utf8_lossy(text); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    oracle::Input in(data, size);
    sim::reset();
    sim::clear_messages();

    Case c{static_cast<Kind>(in.below(3)), in.u32(), std::nullopt};
    if (c.kind == Kind::NullResult) c.code = 0;
    // The error value keeps code 0 as the letters "S_OK" and reads them back as
    // 0, so that one value cannot stand for itself.
    if (c.code == 0x535F4F4B) return 0;

    // Texts in either table, for the code's own ID or, now and then, for another one.
    const bool nt = (c.code & NT_STATUS_BIT) != 0;
    const DWORD own_id = c.code & ~NT_STATUS_BIT;
    std::map<DWORD, std::u16string> system_table;
    std::map<DWORD, std::u16string> ntdll_table;
    for (std::size_t n = in.below(3); n-- > 0;) {
        const bool in_ntdll = in.flag();
        const DWORD id = in.byte() < 200 ? (in_ntdll ? own_id : c.code) : in.u32();
        const std::u16string text = in.text16();
        (in_ntdll ? ntdll_table : system_table)[id] = text;
        (in_ntdll ? sim::set_ntdll_message : sim::set_system_message)(id, text);
    }
    // An NT status's text is ntdll's, else the system's for the same ID (the
    // documented search order of both sources); any other code's is the system's.
    std::optional<std::u16string> table_text;
    const auto look_up = [](const std::map<DWORD, std::u16string>& table, DWORD id) {
        const auto it = table.find(id);
        return it == table.end() ? std::nullopt : std::optional(it->second);
    };
    if (nt) {
        table_text = look_up(ntdll_table, own_id);
        if (!table_text) table_text = look_up(system_table, own_id);
    } else {
        table_text = look_up(system_table, c.code);
    }
    if (c.kind != Kind::NullResult && in.flag()) {
        c.info = sim::ErrorInfoScript{.description = in.text16(), .restricted = in.flag(), .restricted_description = in.text16()};
        IErrorInfo* info = sim::make_error_info(*c.info);
        SetErrorInfo(0, info);
        info->Release();
    }

    std::optional<platform::WindowsError> error;
    switch (c.kind) {
    case Kind::FailedCall: error = platform::WindowsError::from_failed_call(static_cast<HRESULT>(c.code)); break;
    case Kind::FromCode: error = platform::WindowsError::from_code(static_cast<HRESULT>(c.code)); break;
    case Kind::NullResult: error = platform::WindowsError::null_result(); break;
    }

    // The error information's text when a failed call took some (its
    // restricted description first when it has one), else the table's text.
    const bool takes_info = c.info && c.kind == Kind::FailedCall;
    std::string expected;
    if (takes_info)
        expected = message_from(c.info->restricted && !c.info->restricted_description.empty() ? c.info->restricted_description
                                                                                               : c.info->description);
    else if (table_text)
        expected = message_from(*table_text);
    const std::string what = "code " + code_text(c.code) + " kind " + std::to_string(static_cast<int>(c.kind)) +
                             (table_text ? " table \"" + show(*table_text) + "\"" : "") +
                             (c.info ? " info \"" + show(c.info->description) + "\" restricted " +
                                           std::to_string(c.info->restricted) + " \"" +
                                           show(c.info->restricted_description) + "\""
                                     : "");

    oracle::check(static_cast<std::uint32_t>(error->code()) == c.code, what + ": code " + code_text(static_cast<std::uint32_t>(error->code())));
    oracle::check(error->message() == expected, what + ": message \"" + error->message() + "\"");
    const std::string display = expected.empty() ? code_text(c.code) : expected + " (" + code_text(c.code) + ")";
    oracle::check(error->display_text() == display, what + ": display " + error->display_text());

    const std::string debug = error->debug_text();
    const std::string head = "Error { code: HRESULT(" + code_text(c.code) + "), message: ";
    oracle::check(debug.starts_with(head) && debug.ends_with(" }"), what + ": debug " + debug);
    const auto chars = oracle::parse_debug_form(std::string_view(debug).substr(head.size(), debug.size() - head.size() - 2));
    oracle::check(chars.has_value(), what + ": debug message form " + debug);
    std::u32string back;
    for (const oracle::DebugChar ch : *chars) back.push_back(ch.cp);
    oracle::check(back == oracle::decode_utf8(expected), what + ": debug message " + debug);

    error.reset();
    // An error made from a code alone leaves the thread's error information where it was.
    if (c.info && !takes_info) {
        IErrorInfo* left = nullptr;
        oracle::check(GetErrorInfo(0, &left) == S_OK && left != nullptr, what + ": error information taken");
        left->Release();
    }
    const std::string problems = sim::ledger_problems();
    oracle::check(problems.empty(), what + ": ledger\n" + problems);
    return 0;
}
