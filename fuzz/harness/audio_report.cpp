// Whole runs of `sonowatch --report` (plain, --redact, --html, or both) in
// process against a fuzzed simulated system: the Windows version, UBR and
// machines, the clock, the runtime and its chain class present or not, and up
// to four endpoints (IDs and names of hostile text: markup, quotes, direction
// marks, lone surrogates, long strings; flows and states; default roles; facts
// as property values of any type; mix formats of any bytes; effect lists per
// category and raw; chain lists; refused categories and raw mode; no effects
// manager), with outcomes injected anywhere along the run.
//
// Where each injected outcome landed is read from the run's trace: in the
// system's facts, the listing, an endpoint's mix format, one cell's stream, or
// the chain's check. What must hold: the ledger is clean after every run;
// status 1 with an error line and nothing on standard output exactly when the
// listing was made to fail, status 0 with the document otherwise; the
// document's layout is json.dumps(indent=2) with a final LF, its members in
// order; the system's facts, the endpoints listed (capture, in the three
// states, with a valid ID, in order) with their state, facts, roles and mix
// format as the oracle has them; each cell is what `sonowatch --once
// --category C [--raw] -- ID` answers on the same system with the outcomes
// that landed in that cell; the warnings follow from the cells. --redact: the
// same document with endpoint N as `Capture endpoint N` / `endpoint-N` and
// their texts replaced in error messages, no name or ID left. --html: the page
// reads as HTML with one data block and no markup from a name, every name
// there HTML-escaped, and the block is the JSON document of the same run.
#include "html.hpp"
#include "json.hpp"
#include "oracle.hpp"
#include "sonowatch_inputs.hpp"

#include <entry.hpp>

#include <sim/control.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using json::Value;
using sonowatch_inputs::CATEGORIES;
using sonowatch_inputs::property_value;
using sonowatch_inputs::ROLES;

constexpr std::uint32_t CODES[] = {
    0x00000000, 0x00000001, 0x80004005, 0x80004002, 0x80004003, 0x8007000E, 0x80070057, 0x88890004,
    0x80040154, 0x8007007E, 0x8007007F, 0x80070490, 0x80010106, 0x88890008,
};

HRESULT code(oracle::Input& in) {
    const std::uint8_t pick = in.byte();
    return static_cast<HRESULT>(pick < 224 ? CODES[pick % std::size(CODES)] : in.u32());
}

// ---- The system -------------------------------------------------------------------

struct System {
    audio_model::Windows windows;
    SYSTEMTIME time{};
    bool runtime = true;
    bool chain_class = true;
    std::vector<audio_model::Endpoint> endpoints;
};

// Hostile texts: markup, quotes, references, direction marks, a lone
// surrogate, escapes as text, the redacted forms themselves, a long one.
const std::u16string HOSTILE[] = {
    u"Microphone (USB Audio Device)",
    u"<script>alert(\"mic\")</script>",
    u"\"Studio\" & 'Booth' <b>Mic</b>",
    u"\u202Eenilno\u202C Headset \u2066\u05D0\u2069",
    u"</script><!-- comment -->",
    u"Line\n\tIn \\u003c/script\\u003e &amp;",
    u"Mic \xD800 lone high, \xDFFF lone low",
    u"endpoint-1",
    u"Capture endpoint 2",
    u"Headset Microphone",
    u"Mic",
    u"\U0001F3A4 Podcast mic \u00E9\u00E8",
};

std::u16string long_text() {
    std::u16string out;
    for (int i = 0; i < 40; ++i) out += u"Microphone <Array> & ";
    return out;
}

std::u16string text_of(oracle::Input& in, bool as_id) {
    const std::uint8_t pick = in.byte();
    std::u16string text;
    if (pick < 128) text = HOSTILE[pick % std::size(HOSTILE)];
    else if (pick < 140) text = long_text();
    else text = in.text16();
    // Not even a hostile platform hands out a NUL inside an ID: the text would end there.
    if (as_id) std::ranges::replace(text, u'\0', u'x');
    return text;
}

std::u16string id_of(oracle::Input& in, std::size_t index) {
    if (in.byte() < 96) return u"{0.0.1.00000000}.{" + text_of(in, true) + u"}";
    const std::string plain = "{0.0.1.00000000}.{mic-" + std::to_string(index) + "}";
    return {plain.begin(), plain.end()};
}

std::vector<AUDIO_EFFECT> effects(oracle::Input& in) {
    std::vector<AUDIO_EFFECT> records(in.below(5));
    for (auto& record : records) record = oracle::effect_record(in);
    return records;
}

// A mix format: PCM, float or extensible (any SubFormat, any cbSize), or any tag.
audio_model::Format mix_format(oracle::Input& in) {
    static constexpr std::uint16_t TAGS[] = {1, 3, 0xFFFE, 0xFFFE};
    const std::uint8_t pick = in.byte();
    const std::uint16_t tag = pick < 224 ? TAGS[pick % 4] : in.u16();
    std::uint16_t cb = tag == 0xFFFE ? 22 : 0;
    if (in.byte() >= 224) cb = static_cast<std::uint16_t>(in.below(40));
    audio_model::Format bytes(18u + cb);
    const auto put16 = [&](std::size_t at, std::uint16_t v) {
        bytes[at] = static_cast<std::uint8_t>(v);
        bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, static_cast<std::uint16_t>(v));
        put16(at + 2, static_cast<std::uint16_t>(v >> 16));
    };
    put16(0, tag);
    put16(2, static_cast<std::uint16_t>(in.byte() < 200 ? 1 + in.below(8) : in.u16()));
    static constexpr std::uint32_t RATES[] = {48000, 44100, 16000, 96000};
    put32(4, in.byte() < 200 ? RATES[in.below(4)] : in.u32());
    put16(14, static_cast<std::uint16_t>(in.byte() < 200 ? 8 * (1 + in.below(4)) : in.u16()));
    put16(16, cb);
    for (std::size_t i = 18; i < bytes.size(); ++i) bytes[i] = in.byte();
    if (cb >= 22 && in.byte() < 192) {
        // A KSDATAFORMAT_SUBTYPE_* GUID: PCM (1), IEEE float (3), or another of the series.
        static constexpr std::uint8_t TAIL[] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        static constexpr std::uint32_t SUB[] = {1, 3, 1, 3, 2, 0xFFFE};
        put32(24, SUB[in.below(std::size(SUB))]);
        std::ranges::copy(TAIL, bytes.begin() + 28);
    }
    return bytes;
}

audio_model::Endpoint endpoint(oracle::Input& in, std::size_t index) {
    audio_model::Endpoint e;
    e.id = id_of(in, index);
    if (const std::uint8_t name = in.byte(); name >= 24) e.name = text_of(in, false);
    else if (name >= 8) e.name = u"";
    e.flow = in.byte() < 16 ? eRender : eCapture;
    constexpr DWORD STATES[] = {DEVICE_STATE_DISABLED, DEVICE_STATE_UNPLUGGED, DEVICE_STATE_NOTPRESENT};
    const std::uint8_t state = in.byte();
    e.state = state < 176 ? DEVICE_STATE_ACTIVE : STATES[state % 3];
    e.form_factor = property_value(in);
    e.disable_sysfx = property_value(in);
    e.raw_processing_supported = property_value(in);
    e.has_effects_manager = in.byte() >= 64;
    for (std::size_t n = in.below(4); n-- > 0;) {
        audio_model::EffectList list;
        if (const std::size_t category = in.below(20); category < std::size(CATEGORIES))
            list.category = static_cast<AUDIO_STREAM_CATEGORY>(category);
        list.raw = in.flag();
        list.effects = effects(in);
        e.lists.push_back(std::move(list));
    }
    for (std::size_t n = in.below(4); n-- > 0;) {
        audio_model::ChainList list;
        if (const std::size_t category = in.below(10); category < 8) list.category = static_cast<std::int32_t>(category);
        list.mode = in.flag() ? 1 : 0;
        list.types.resize(in.below(5));
        for (auto& type : list.types) type = static_cast<std::int32_t>(in.below(24));
        e.chain.push_back(std::move(list));
    }
    for (std::size_t n = in.below(3); n-- > 0;)
        e.refused_categories.push_back(static_cast<AUDIO_STREAM_CATEGORY>(in.below(std::size(CATEGORIES))));
    if (in.byte() >= 192) e.raw_refusal = code(in);
    if (in.byte() >= 96) e.mix_format = mix_format(in);
    return e;
}

System system_of(oracle::Input& in) {
    System s;
    static constexpr DWORD BUILDS[] = {10240, 19045, 22000, 22621, 22631, 26100};
    static constexpr USHORT MACHINES[] = {IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_MACHINE_ARM64, IMAGE_FILE_MACHINE_I386,
                                          IMAGE_FILE_MACHINE_ARMNT, 0x0200, IMAGE_FILE_MACHINE_UNKNOWN};
    s.windows.major = in.byte() < 224 ? 10 : in.u32();
    s.windows.minor = in.byte() < 224 ? 0 : in.u32();
    s.windows.build = in.byte() < 224 ? BUILDS[in.below(std::size(BUILDS))] : in.u32();
    if (in.byte() >= 48) s.windows.ubr = in.byte() < 200 ? in.u16() : in.u32();
    s.windows.native_machine = in.byte() < 224 ? MACHINES[in.below(std::size(MACHINES))] : in.u16();
    s.windows.has_is_wow64_process2 = in.byte() >= 48;
    s.time = {.wYear = static_cast<WORD>(1601 + in.u16() % 8399), .wMonth = static_cast<WORD>(1 + in.below(12)),
              .wDayOfWeek = 0, .wDay = static_cast<WORD>(1 + in.below(31)), .wHour = static_cast<WORD>(in.below(24)),
              .wMinute = static_cast<WORD>(in.below(60)), .wSecond = static_cast<WORD>(in.below(60)),
              .wMilliseconds = static_cast<WORD>(in.below(250) * 4)};
    s.runtime = in.byte() >= 32;
    s.chain_class = in.byte() >= 32;
    for (std::size_t n = in.below(5), i = 1; n-- > 0; ++i) {
        audio_model::Endpoint e = endpoint(in, i);
        // IDs are unique on a system.
        while (std::ranges::any_of(s.endpoints, [&](const auto& other) { return other.id == e.id; })) e.id += u"+";
        s.endpoints.push_back(std::move(e));
    }
    // Each role the capture default of an active capture endpoint, or of none.
    for (std::size_t role = 0; role < 3; ++role) {
        const std::size_t pick = in.below(s.endpoints.size() + 1);
        if (pick == s.endpoints.size()) continue;
        audio_model::Endpoint& e = s.endpoints[pick];
        if (e.state == DEVICE_STATE_ACTIVE && e.flow == eCapture) e.default_for.push_back(static_cast<ERole>(role));
    }
    return s;
}

struct Injection {
    sim::Call call;
    int occurrence;
    sim::Outcome outcome;
};

// The calls of a report's run that the simulated Windows can make fail.
constexpr sim::Call CALLS[] = {
    sim::Call::Activate,       sim::Call::GetMixFormat,        sim::Call::SetClientProperties,
    sim::Call::GetService,     sim::Call::GetValue,            sim::Call::EnumAudioEndpoints,
    sim::Call::GetAudioEffects, sim::Call::Initialize,         sim::Call::GetDevice,
    sim::Call::GetId,          sim::Call::DeviceCollectionItem, sim::Call::OpenPropertyStore,
    sim::Call::GetDataFlow,    sim::Call::CoCreateInstance,    sim::Call::CoInitializeEx,
    sim::Call::GetDefaultAudioEndpoint, sim::Call::LoadRuntimeModule, sim::Call::GetProcAddress,
    sim::Call::RoGetActivationFactory, sim::Call::CreateCaptureEffectsManager, sim::Call::GetAudioCaptureEffects,
    sim::Call::VectorGetSize,  sim::Call::VectorGetAt,         sim::Call::GetAudioEffectType,
    sim::Call::GetModuleHandle, sim::Call::RegGetValue,        sim::Call::IsWow64Process2,
    sim::Call::CreateStringReference, sim::Call::IsFormatSupported,
};

std::vector<Injection> injections_of(oracle::Input& in) {
    std::vector<Injection> out;
    for (std::size_t n = in.below(5); n-- > 0;) {
        Injection i{CALLS[in.below(std::size(CALLS))], 0, {}};
        // Early calls most often: the listing's and the first cells'.
        const std::uint8_t when = in.byte();
        i.occurrence = 1 + (when < 160 ? when % 8 : when);
        i.outcome.hr = code(in);
        i.outcome.null_out = in.byte() < 48;
        // RegGetValueW's status is the injected value: a success would fill nothing, which Windows never does.
        if (i.call == sim::Call::RegGetValue && (SUCCEEDED(i.outcome.hr) || i.outcome.null_out)) continue;
        // A call takes the first outcome injected for it.
        if (std::ranges::any_of(out, [&](const Injection& o) { return o.call == i.call && o.occurrence == i.occurrence; }))
            continue;
        out.push_back(i);
    }
    return out;
}

// Whether the outcome replaces the call's work: a failure, or a success that
// hands out nothing (CoInitializeEx has nothing to hand out).
bool replaces(const Injection& i) {
    return FAILED(i.outcome.hr) || (i.outcome.null_out && i.call != sim::Call::CoInitializeEx);
}

// ---- Runs ---------------------------------------------------------------------------

struct Run {
    std::string what;
    int status = 0;
    std::string out;
    std::string err;
    std::vector<sim::Event> trace;
};

std::string trace_text(const std::vector<sim::Event>& trace) {
    std::string text;
    for (const sim::Event& e : trace)
        text += "  " + (e.object.empty() ? "" : e.object + " ") + e.call + "(" + e.args + ") -> " +
                std::to_string(e.result) + "\n";
    return text;
}

Run run(const System& s, const std::vector<std::string>& args, const std::vector<Injection>& injections) {
    sim::reset();
    sim::clear_messages();
    sim::set_windows(s.windows);
    sim::set_system_time(s.time);
    sim::set_runtime_module_present(s.runtime);
    sim::set_chain_class_registered(s.chain_class);
    for (const audio_model::Endpoint& e : s.endpoints) sim::add_endpoint(e);
    for (const Injection& i : injections) sim::inject(i.call, i.outcome, i.occurrence);
    sim::set_command_line(sim::command_line_for(args));
    Run r;
    r.status = sonowatch::run();
    r.out = sim::stream_bytes(STD_OUTPUT_HANDLE);
    r.err = sim::stream_bytes(STD_ERROR_HANDLE);
    r.trace = sim::trace();
    for (const std::string& arg : args) r.what += arg + " ";
    r.what += "-> status " + std::to_string(r.status);
    const std::string problems = sim::ledger_problems();
    if (!problems.empty()) {
        std::fputs(trace_text(r.trace).c_str(), stderr);
        oracle::fail(r.what + "\n  ledger:\n" + problems);
    }
    return r;
}

// ---- Where the injected outcomes landed -----------------------------------------------

bool method(const sim::Event& e, std::string_view name) {
    return e.call == name || (e.call.ends_with(name) && e.call.size() > name.size() + 1 &&
                              e.call.substr(e.call.size() - name.size() - 2, 2) == "::");
}

// Whether the simulated Windows counts the traced call as one of that kind.
bool of_kind(const sim::Event& e, sim::Call call) {
    using C = sim::Call;
    switch (call) {
    case C::CoInitializeEx: return e.call == "CoInitializeEx";
    case C::CoCreateInstance: return e.call == "CoCreateInstance";
    case C::GetDevice: return method(e, "GetDevice");
    case C::Activate: return method(e, "Activate");
    case C::SetClientProperties: return method(e, "SetClientProperties");
    case C::GetMixFormat: return method(e, "GetMixFormat");
    case C::IsFormatSupported: return method(e, "IsFormatSupported");
    case C::Initialize: return method(e, "Initialize");
    case C::GetService: return method(e, "GetService");
    case C::GetAudioEffects: return method(e, "GetAudioEffects");
    case C::EnumAudioEndpoints: return method(e, "EnumAudioEndpoints");
    case C::GetDefaultAudioEndpoint: return method(e, "GetDefaultAudioEndpoint");
    case C::DeviceCollectionItem: return method(e, "Item");
    case C::GetId: return method(e, "GetId");
    case C::OpenPropertyStore: return method(e, "OpenPropertyStore");
    case C::GetValue: return method(e, "GetValue");
    case C::GetDataFlow: return method(e, "GetDataFlow");
    case C::LoadRuntimeModule: {
        std::string lower = e.args.substr(0, 13);
        std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
        return e.call == "LoadLibraryExA" && lower == "\"combase.dll\"";
    }
    case C::GetProcAddress: return e.call == "GetProcAddress";
    case C::CreateStringReference: return e.call == "WindowsCreateStringReference";
    case C::RoGetActivationFactory: return e.call == "RoGetActivationFactory";
    case C::CreateCaptureEffectsManager: return e.call.contains("::CreateAudioCaptureEffectsManager");
    case C::GetAudioCaptureEffects: return method(e, "GetAudioCaptureEffects");
    case C::VectorGetSize: return method(e, "get_Size");
    case C::VectorGetAt: return method(e, "GetAt");
    case C::GetAudioEffectType: return method(e, "get_AudioEffectType");
    case C::GetModuleHandle: return e.call == "GetModuleHandleW";
    case C::RegGetValue: return e.call == "RegGetValueW";
    case C::IsWow64Process2: return e.call == "IsWow64Process2";
    default: return false;
    }
}

// The trace index of the call an injection replaced, if the run got that far.
std::optional<std::size_t> landing(const std::vector<sim::Event>& trace, const Injection& i) {
    int seen = 0;
    for (std::size_t at = 0; at < trace.size(); ++at)
        if (of_kind(trace[at], i.call) && ++seen == i.occurrence) return at;
    return std::nullopt;
}

// The parts of a report's run, as index ranges of its trace [from, to).
struct Span {
    std::size_t from = 0, to = 0;
    bool holds(std::size_t at) const { return at >= from && at < to; }
};
struct Parts {
    Span system;                  // before the listing's apartment
    Span listing;                 // the apartment, enumerator, listing and roles
    std::vector<Span> mix;        // per active endpoint listed
    std::vector<Span> cells;      // per cell, in document order
    Span chain;                   // after the listing's apartment ends
};

Parts parts_of(const std::vector<sim::Event>& trace, std::size_t active) {
    Parts p;
    std::size_t at = 0;
    while (at < trace.size() && trace[at].call != "CoInitializeEx") ++at;
    p.system = {0, at};
    const std::size_t listing_from = at;
    if (at == trace.size() || FAILED(trace[at].result)) {
        p.listing = {listing_from, trace.size()};
        return p;
    }
    ++at;
    const auto ends_listing = [&](const sim::Event& e) {
        return method(e, "GetDevice") || e.call == "CoInitializeEx" || e.call == "CoUninitialize";
    };
    while (at < trace.size() && !ends_listing(trace[at])) ++at;
    p.listing = {listing_from, at};
    for (std::size_t n = 0; n < active && at < trace.size(); ++n) {
        const std::size_t mix_from = at;
        while (at < trace.size() && trace[at].call != "CoInitializeEx" && trace[at].call != "CoUninitialize") ++at;
        p.mix.push_back({mix_from, at});
        for (std::size_t c = 0; c < std::size(CATEGORIES) * 2; ++c) {
            // A cell's error text is made after its apartment ended (FormatMessageW, LocalFree).
            while (at < trace.size() && trace[at].call != "CoInitializeEx" && trace[at].call != "CoUninitialize") ++at;
            if (at == trace.size() || trace[at].call != "CoInitializeEx") break;
            // The cell's apartment, up to its end (the stream's code may enter it again).
            const std::size_t cell_from = at++;
            for (int depth = SUCCEEDED(trace[cell_from].result) ? 1 : 0; depth > 0 && at < trace.size(); ++at) {
                if (trace[at].call == "CoInitializeEx" && SUCCEEDED(trace[at].result)) ++depth;
                if (trace[at].call == "CoUninitialize") --depth;
            }
            p.cells.push_back({cell_from, at});
        }
    }
    // The listing's apartment ends; the chain's check follows.
    if (at < trace.size() && trace[at].call == "CoUninitialize") ++at;
    p.chain = {at, trace.size()};
    return p;
}

// ---- The oracle's expectations --------------------------------------------------------

bool valid_utf16(std::u16string_view text) {
    return std::ranges::none_of(oracle::decode_utf16(text), oracle::is_surrogate);
}

std::string utf8(std::u16string_view text) { return oracle::utf16_to_utf8_lossy(text); }

// The name as a reader of the property sees it: up to its first NUL.
std::string name_of(const audio_model::Endpoint& e) {
    if (!e.name) return {};
    return utf8(std::u16string_view(*e.name).substr(0, e.name->find(u'\0')));
}

std::vector<const audio_model::Endpoint*> listed(const System& s) {
    std::vector<const audio_model::Endpoint*> out;
    for (const audio_model::Endpoint& e : s.endpoints)
        if (e.flow == eCapture && e.state != DEVICE_STATE_NOTPRESENT && valid_utf16(e.id)) out.push_back(&e);
    return out;
}

std::string state_name(DWORD state) {
    return state == DEVICE_STATE_ACTIVE ? "active" : state == DEVICE_STATE_DISABLED ? "disabled" : "unplugged";
}

std::string architecture(USHORT machine) {
    switch (machine) {
    case IMAGE_FILE_MACHINE_AMD64: return "\"x64\"";
    case IMAGE_FILE_MACHINE_I386: return "\"x86\"";
    case IMAGE_FILE_MACHINE_ARM64: return "\"arm64\"";
    case IMAGE_FILE_MACHINE_ARMNT: return "\"arm\"";
    default: return std::to_string(machine);
    }
}

std::string two(WORD v, std::size_t width = 2) {
    std::string text = std::to_string(v);
    return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

std::string guid_text(const std::uint8_t* b) {
    char text[40];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3], b[2],
                  b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

// The mix format object of a format block, compact.
std::string expected_mix_format(const std::optional<audio_model::Format>& scripted) {
    if (!scripted) return R"({"sample_rate":48000,"channels":2,"bits":32,"format":"float"})";
    const audio_model::Format& f = *scripted;
    const auto u16 = [&](std::size_t at) { return static_cast<unsigned>(f[at] | f[at + 1] << 8); };
    const auto u32 = [&](std::size_t at) { return u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16; };
    std::string format;
    const unsigned tag = u16(0);
    if (tag == 0xFFFE && u16(16) >= 22) {
        const std::string sub = guid_text(&f[24]);
        format = sub == "00000001-0000-0010-8000-00AA00389B71"   ? "\"pcm\""
                 : sub == "00000003-0000-0010-8000-00AA00389B71" ? "\"float\""
                                                                  : "\"" + sub + "\"";
    } else {
        format = tag == 1 ? "\"pcm\"" : tag == 3 ? "\"float\"" : std::to_string(tag);
    }
    return "{\"sample_rate\":" + std::to_string(u32(4)) + ",\"channels\":" + std::to_string(u16(2)) +
           ",\"bits\":" + std::to_string(u16(14)) + ",\"format\":" + format + "}";
}

oracle::FactValue fact(const audio_model::PropertyValue& value) { return {.type = value.type, .number = value.number}; }

// Replaces each occurrence of a (name or ID, its redacted form), longest first, in one pass over the text.
std::string redact_text(std::string_view text, std::vector<std::pair<std::string, std::string>> pairs) {
    std::erase_if(pairs, [](const auto& p) { return p.first.empty(); });
    std::ranges::stable_sort(pairs, [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto hit = std::ranges::find_if(pairs, [&](const auto& p) { return text.substr(at).starts_with(p.first); });
        if (hit == pairs.end()) {
            out += text[at++];
        } else {
            out += hit->second;
            at += hit->first.size();
        }
    }
    return out;
}

// Every decoded string of a value, and its keys, one after the other.
void strings_of(const Value& v, std::string& out) {
    for (const std::string& key : v.keys) out += key + '\x01';
    if (v.is(Value::Kind::String)) out += v.text + '\x01';
    for (const Value& item : v.items) strings_of(item, out);
}

// ---- The check of one input ---------------------------------------------------------

class Check {
public:
    Check(const System& s, const std::vector<Injection>& injections) : s_(s), injections_(injections) {}

    void that(bool holds, const std::string& fault) const {
        if (holds) return;
        if (trace_) std::fputs(trace_text(*trace_).c_str(), stderr);
        oracle::fail(context_ + "\n  " + fault);
    }

    void about(const Run& r) {
        context_ = r.what + "\n  stdout \"" + r.out.substr(0, 4000) + "\"\n  stderr \"" + r.err + "\"";
        trace_ = &r.trace;
    }

    // The run of a report: where the outcomes landed, and the status and streams
    // that follow. Whether it gave a document.
    bool report(const Run& r) {
        about(r);
        report_trace_ = r.trace;
        const std::vector<const audio_model::Endpoint*> endpoints = listed(s_);
        const std::size_t active = static_cast<std::size_t>(std::ranges::count_if(
            endpoints, [](const auto* e) { return e->state == DEVICE_STATE_ACTIVE; }));
        parts_ = parts_of(r.trace, active);
        landed_.clear();
        for (const Injection& i : injections_)
            if (const auto at = landing(r.trace, i)) landed_.push_back({&i, *at});
        const bool listing_fails = std::ranges::any_of(landed_, [&](const Landed& l) {
            return parts_.listing.holds(l.at) && fails_listing(*l.injection, r.trace[l.at]);
        });
        if (listing_fails) {
            that(r.status == 1, "the listing failed, yet not status 1");
            that(r.out.empty(), "standard output after a failed listing");
            that(r.err.starts_with("error: ") && r.err.find('\n') == r.err.size() - 1, "not one error line");
            return false;
        }
        that(r.status == 0 && r.err.empty(), "status 0 and nothing on standard error, without a failed listing");
        return true;
    }

    // The JSON document of a run: its layout, its members, the system and each endpoint.
    Value document(const Run& r, bool redacted) {
        about(r);
        const auto doc = json::parse(r.out);
        that(doc.has_value(), "not JSON");
        that(r.out == json::indented(*doc) + "\n", "not the layout of json.dumps(indent=2) with a final LF");
        members(*doc, {"tool", "generated", "system", "endpoints"}, "the document");
        const Value& tool = *doc->get("tool");
        that(tool.is(Value::Kind::String) && tool.text.starts_with("sonowatch ") &&
                 tool.text.find_first_not_of("0123456789.", 10) == std::string::npos,
             "tool");
        const SYSTEMTIME& t = s_.time;
        that(doc->get("generated")->text == two(t.wYear, 4) + "-" + two(t.wMonth) + "-" + two(t.wDay) + "T" +
                                                two(t.wHour) + ":" + two(t.wMinute) + ":" + two(t.wSecond) + "Z",
             "generated");
        const Value& endpoints = *doc->get("endpoints");
        that(endpoints.is(Value::Kind::Array) && endpoints.items.size() == listed(s_).size(),
             "the endpoints listed: expected " + std::to_string(listed(s_).size()));
        check_system(*doc->get("system"), endpoints);
        for (std::size_t n = 0; n < endpoints.items.size(); ++n) check_endpoint(endpoints.items[n], n, redacted);
        return *doc;
    }

    // Each cell of each active endpoint against a run of --once on the same system with the outcomes that landed in it.
    void cells(const Value& doc) {
        const std::vector<const audio_model::Endpoint*> endpoints = listed(s_);
        std::size_t cell_number = 0;
        for (std::size_t n = 0; n < endpoints.size(); ++n) {
            if (endpoints[n]->state != DEVICE_STATE_ACTIVE) continue;
            const Value& object = doc.get("endpoints")->items[n];
            for (const Value& cell : object.get("streams")->items) {
                const std::string category = cell.get("category")->text;
                const bool raw = cell.get("raw_asked")->boolean;
                std::vector<std::string> args = {"sonowatch", "--once", "--category", category};
                if (raw) args.push_back("--raw");
                args.insert(args.end(), {"--", utf8(endpoints[n]->id)});
                const std::vector<Injection> outcomes = shifted(cell_number++);
                const Run once = run(s_, args, outcomes);
                about(once);
                // The run of --once makes none of these calls before its query's apartment.
                const auto first = std::ranges::find(once.trace, std::string("CoInitializeEx"), &sim::Event::call);
                for (const Injection& i : outcomes)
                    that(std::none_of(once.trace.begin(), first, [&](const sim::Event& e) { return of_kind(e, i.call); }),
                         "harness: --once calls that kind before its query");
                const std::string what = " (cell " + category + (raw ? " raw" : "") + " of endpoint " +
                                         std::to_string(n + 1) + ": " + json::compact(cell) + ")";
                if (const Value* error = cell.get("error")) {
                    that(once.status == 1 && once.out.empty(), "an error cell, yet --once answered" + what);
                    that(once.err == "error: " + error->get("message")->text + "\n", "the error's text" + what);
                    // A call's own result: a failure, or the success of one that handed out nothing.
                    const Value& code = *error->get("code");
                    if (!code.is(Value::Kind::Null))
                        that(std::ranges::any_of(once.trace, [&](const sim::Event& e) {
                                 char text[16];
                                 std::snprintf(text, sizeof text, "\"0x%08X\"", static_cast<std::uint32_t>(e.result));
                                 return code.token == text;
                             }),
                             "the error's code is no call's result" + what);
                    continue;
                }
                Value tail = cell;
                tail.keys.erase(tail.keys.begin(), tail.keys.begin() + 2);
                tail.key_tokens.erase(tail.key_tokens.begin(), tail.key_tokens.begin() + 2);
                tail.items.erase(tail.items.begin(), tail.items.begin() + 2);
                const std::string expected = "{\"endpoint\":" + object.get("id")->token + ",\"category\":\"" +
                                             category + "\"," + json::compact(tail).substr(1) + "\n";
                that(once.status == 0 && once.out == expected, "the line of --once, expected " + expected + what);
            }
        }
        trace_ = nullptr;
    }

    // The pairs of each listed endpoint's name and ID with their redacted forms.
    std::vector<std::pair<std::string, std::string>> redactions() const {
        std::vector<std::pair<std::string, std::string>> pairs;
        const auto endpoints = listed(s_);
        for (std::size_t n = 0; n < endpoints.size(); ++n) {
            pairs.emplace_back(utf8(endpoints[n]->id), "endpoint-" + std::to_string(n + 1));
            pairs.emplace_back(expected_name(n), "Capture endpoint " + std::to_string(n + 1));
        }
        return pairs;
    }

    // The plain document with the names, IDs and error messages as --redact must write them.
    Value redacted(Value doc) const {
        const auto pairs = redactions();
        Value& endpoints = doc.items[3];
        for (std::size_t n = 0; n < endpoints.items.size(); ++n) {
            Value& e = endpoints.items[n];
            e.items[0].text = "endpoint-" + std::to_string(n + 1);
            e.items[1].text = "Capture endpoint " + std::to_string(n + 1);
            for (Value& cell : e.items[8].items)
                if (cell.keys.size() == 3) {
                    Value& message = cell.items[2].items[1];
                    message.text = redact_text(message.text, pairs);
                }
        }
        return doc;
    }

    // No name or ID of the system in the output, but for those that the redacted document itself holds.
    void nothing_named(const std::string& out, const Value& expected) const {
        std::string own;
        strings_of(expected, own);
        for (const audio_model::Endpoint& e : s_.endpoints)
            for (const std::string& text : {utf8(e.id), name_of(e)}) {
                if (text.size() < 8 || own.contains(text)) continue;
                that(!out.contains(text) && !out.contains(html::escaped(text)), "a name or ID left: " + text);
            }
    }

private:
    struct Landed {
        const Injection* injection;
        std::size_t at;
    };
    const System& s_;
    const std::vector<Injection>& injections_;
    Parts parts_;
    std::vector<Landed> landed_;
    std::string context_;
    const std::vector<sim::Event>* trace_ = nullptr; // of the run checked now, for a failure's report
    std::vector<sim::Event> report_trace_;          // of the report's run, where the outcomes landed

    // The listing's reads of property values of the n-th listed endpoint: its name's read and those after it.
    std::vector<std::size_t> value_reads(std::size_t n) const {
        std::vector<std::size_t> out;
        std::size_t names = 0;
        for (std::size_t at = parts_.listing.from; at < parts_.listing.to; ++at) {
            const sim::Event& e = report_trace_[at];
            if (!method(e, "GetValue")) continue;
            if (e.args.contains("FriendlyName")) ++names;
            if (names == n + 1) out.push_back(at);
        }
        return out;
    }

    // The n-th listed endpoint's name: none when its read succeeded without a value.
    std::string expected_name(std::size_t n) const {
        const auto reads = value_reads(n);
        if (!reads.empty() && std::ranges::any_of(landed_in({reads[0], reads[0] + 1}), [](const Landed* l) {
                return l->injection->call == sim::Call::GetValue && l->injection->outcome.null_out;
            }))
            return {};
        return name_of(*listed(s_)[n]);
    }

    void members(const Value& v, std::vector<std::string> keys, const std::string& of) const {
        that(v.is(Value::Kind::Object) && v.keys == keys, of + ": not the members in order");
    }

    // Whether the outcome makes the listing fail, by the documented reading of
    // each call: facts never fail it, a role without a default neither.
    static bool fails_listing(const Injection& i, const sim::Event& e) {
        using C = sim::Call;
        if (!replaces(i)) return false;
        switch (i.call) {
        case C::GetValue: return FAILED(i.outcome.hr) && e.args.contains("FriendlyName");
        case C::GetDefaultAudioEndpoint: return i.outcome.hr != static_cast<HRESULT>(0x80070490u);
        default: return true;
        }
    }

    std::vector<const Landed*> landed_in(const Span& span) const {
        std::vector<const Landed*> out;
        for (const Landed& l : landed_)
            if (span.holds(l.at)) out.push_back(&l);
        return out;
    }

    bool replaced_in(const Span& span) const {
        return std::ranges::any_of(landed_in(span), [](const Landed* l) { return replaces(*l->injection); });
    }

    bool replaced_where(const Span& span, sim::Call call, std::string_view args) const {
        return std::ranges::any_of(landed_in(span), [&](const Landed* l) {
            return l->injection->call == call && replaces(*l->injection) && report_trace_[l->at].args.contains(args);
        });
    }

    // The outcomes that landed in a cell, as injections into a run of --once of it alone.
    std::vector<Injection> shifted(std::size_t cell) const {
        std::vector<Injection> out;
        if (cell >= parts_.cells.size()) return out;
        const Span& span = parts_.cells[cell];
        for (const Landed* l : landed_in(span)) {
            int before = 0;
            for (std::size_t at = span.from; at < l->at; ++at) before += of_kind(report_trace_[at], l->injection->call);
            out.push_back({l->injection->call, before + 1, l->injection->outcome});
        }
        return out;
    }

    void check_system(const Value& system, const Value& endpoints) const {
        members(system, {"version", "build", "architecture", "stream_effects_manager", "chain"}, "system");
        const audio_model::Windows& w = s_.windows;
        const bool no_version = replaced_where(parts_.system, sim::Call::GetModuleHandle, "ntdll") ||
                                replaced_where(parts_.system, sim::Call::GetProcAddress, "RtlGetVersion");
        const bool no_ubr = !w.ubr || replaced_where(parts_.system, sim::Call::RegGetValue, "");
        const std::string version = std::to_string(w.major) + "." + std::to_string(w.minor) + "." +
                                    std::to_string(w.build) + (no_ubr ? "" : "." + std::to_string(*w.ubr));
        that(json::compact(*system.get("version")) == (no_version ? "null" : "\"" + version + "\""),
             "version, expected " + version);
        that(json::compact(*system.get("build")) == (no_version ? "null" : std::to_string(w.build)), "build");
        const bool wow64 = w.has_is_wow64_process2 && !replaced_where(parts_.system, sim::Call::GetModuleHandle, "kernel32") &&
                           !replaced_where(parts_.system, sim::Call::GetProcAddress, "IsWow64Process2") &&
                           !replaced_where(parts_.system, sim::Call::IsWow64Process2, "");
        // GetNativeSystemInfo names the four architectures only; another machine is unknown (0).
        const std::string four = architecture(w.native_machine);
        const std::string machine = wow64 || four.starts_with('"') ? four : "0";
#if defined(__aarch64__)
        const std::string process = "\"arm64\"";
#else
        const std::string process = "\"x64\"";
#endif
        that(json::compact(*system.get("architecture")) == "{\"process\":" + process + ",\"machine\":" + machine + "}",
             "architecture, expected machine " + machine);
        bool any_active = false;
        bool any_stream = false;
        for (const Value& e : endpoints.items) {
            if (e.get("state")->text != "active") continue;
            any_active = true;
            for (const Value& cell : e.get("streams")->items)
                if (const Value* source = cell.get("source")) any_stream |= source->text == "stream";
        }
        that(json::compact(*system.get("stream_effects_manager")) ==
                 (any_active ? any_stream ? "true" : "false" : "null"),
             "stream_effects_manager");
        const bool chain = s_.runtime && s_.chain_class && !replaced_in(parts_.chain);
        that(system.get("chain")->boolean == chain && system.get("chain")->is(Value::Kind::Boolean), "chain");
    }

    void check_endpoint(const Value& object, std::size_t n, bool redacted) const {
        const std::string of = "endpoint " + std::to_string(n + 1);
        members(object, {"id", "name", "state", "default_for", "form_factor", "enhancements", "raw_supported",
                         "mix_format", "streams", "warnings"},
                of);
        const audio_model::Endpoint& e = *listed(s_)[n];
        if (!redacted) {
            that(object.get("id")->text == utf8(e.id), of + ": id");
            that(object.get("name")->text == expected_name(n), of + ": name, expected " + expected_name(n));
        }
        that(object.get("state")->text == state_name(e.state), of + ": state");
        check_facts(object, n, e, of);
        const bool active = e.state == DEVICE_STATE_ACTIVE;
        const auto endpoints = listed(s_);
        const std::size_t nth_active = static_cast<std::size_t>(std::count_if(
            endpoints.begin(), endpoints.begin() + static_cast<std::ptrdiff_t>(n),
            [](const auto* other) { return other->state == DEVICE_STATE_ACTIVE; }));
        const bool no_format = !active || nth_active >= parts_.mix.size() || replaced_in(parts_.mix[nth_active]);
        that(json::compact(*object.get("mix_format")) == (no_format ? "null" : expected_mix_format(e.mix_format)),
             of + ": mix_format, expected " + (no_format ? "null" : expected_mix_format(e.mix_format)));
        const Value& streams = *object.get("streams");
        that(streams.items.size() == (active ? 2 * std::size(CATEGORIES) : 0), of + ": the number of cells");
        for (std::size_t c = 0; c < streams.items.size(); ++c) {
            const Value& cell = streams.items[c];
            const std::string head = "{\"category\":\"" + std::string(CATEGORIES[c / 2]) + "\",\"raw_asked\":" +
                                     (c % 2 ? "true" : "false");
            that(json::compact(cell).starts_with(head), of + ": cell " + std::to_string(c) + " is not " + head);
            if (cell.keys.size() == 3) {
                members(cell, {"category", "raw_asked", "error"}, of + ": an error cell");
                members(*cell.get("error"), {"code", "message"}, of + ": an error");
            } else {
                members(cell, {"category", "raw_asked", "raw", "source", "active", "available", "effects"},
                        of + ": a cell");
            }
        }
        that(json::compact(*object.get("warnings")) == expected_warnings(object), of + ": warnings, expected " +
                                                                               expected_warnings(object));
    }

    void check_facts(const Value& object, std::size_t n, const audio_model::Endpoint& e, const std::string& of) const {
        std::array<oracle::FactValue, 3> facts = {fact(e.form_factor), fact(e.disable_sysfx),
                                                  fact(e.raw_processing_supported)};
        // The listing reads each endpoint's name, then its three facts: the n-th name's read starts its reads.
        static constexpr std::string_view KEYS[] = {"FormFactor", "Disable_SysFx", "RawProcessingSupported"};
        for (const std::size_t at : value_reads(n)) {
            const sim::Event& ev = report_trace_[at];
            for (const Landed* l : landed_in({at, at + 1})) {
                if (l->injection->call != sim::Call::GetValue) continue;
                for (std::size_t k = 0; k < 3; ++k) {
                    if (!ev.args.contains(KEYS[k])) continue;
                    if (FAILED(l->injection->outcome.hr)) facts[k].readable = false;
                    else if (l->injection->outcome.null_out) facts[k] = {};
                }
            }
        }
        std::string roles;
        for (std::size_t role = 0; role < 3; ++role) {
            if (std::ranges::find(e.default_for, static_cast<ERole>(role)) == e.default_for.end()) continue;
            if (role_not_found(role)) continue;
            roles += std::string(roles.empty() ? "" : ",") + "\"" + ROLES[role] + "\"";
        }
        const std::string expected = "{\"default_for\":[" + roles + "]," +
                                     oracle::expected_facts(facts[0], facts[1], facts[2]) + "}";
        Value these = object;
        these.keys = {"default_for", "form_factor", "enhancements", "raw_supported"};
        these.key_tokens = {"\"default_for\"", "\"form_factor\"", "\"enhancements\"", "\"raw_supported\""};
        these.items = {object.items[3], object.items[4], object.items[5], object.items[6]};
        that(json::compact(these) == expected, of + ": facts, expected " + expected);
    }

    // Whether the listing's request for the role's default was answered "not found" by an injection.
    bool role_not_found(std::size_t role) const {
        std::size_t asked = 0;
        for (std::size_t at = parts_.listing.from; at < parts_.listing.to; ++at) {
            if (!method(report_trace_[at], "GetDefaultAudioEndpoint")) continue;
            if (asked++ != role) continue;
            return std::ranges::any_of(landed_in({at, at + 1}), [](const Landed* l) {
                return l->injection->call == sim::Call::GetDefaultAudioEndpoint && replaces(*l->injection);
            });
        }
        return false;
    }

    // The warnings that the endpoint's facts and cells call for, compact.
    static std::string expected_warnings(const Value& object) {
        static constexpr std::string_view VOICE[] = {"aec", "noise_suppression", "deep_noise_suppression", "agc"};
        std::string out;
        const auto warn = [&](std::string_view kind, const Value& cell, const std::vector<std::string>& names) {
            std::string list;
            for (const std::string& name : names) list += (list.empty() ? "\"" : ",\"") + name + "\"";
            out += std::string(out.empty() ? "" : ",") + "{\"kind\":\"" + std::string(kind) + "\",\"category\":" +
                   cell.get("category")->token + ",\"raw_asked\":" + json::compact(*cell.get("raw_asked")) +
                   ",\"effects\":[" + list + "]}";
        };
        for (const Value& cell : object.get("streams")->items) {
            if (cell.get("error")) continue;
            std::vector<std::string> on;
            for (const Value& name : cell.get("active")->items) on.push_back(name.text);
            std::vector<std::string> voice;
            for (const std::string& name : on)
                if (std::ranges::find(VOICE, name) != std::end(VOICE)) voice.push_back(name);
            const bool raw = cell.get("raw")->boolean;
            const bool asked = cell.get("raw_asked")->boolean;
            if (raw && !voice.empty()) warn("raw_with_voice_processing", cell, voice);
            if (json::compact(*object.get("raw_supported")) == "true" && asked && !raw)
                warn("raw_refused_though_supported", cell, on);
            if (json::compact(*object.get("enhancements")) == "false" && !asked && !on.empty())
                warn("enhancements_off_with_effects", cell, on);
        }
        return "[" + out + "]";
    }
};

// The data block's text with \u003c, \u003e and \u0026 read back, every other escape kept.
std::string unescaped_block(std::string_view block) {
    std::string out;
    for (std::size_t at = 0; at < block.size();) {
        if (block[at] != '\\' || at + 1 == block.size()) {
            out += block[at++];
            continue;
        }
        const std::string_view escape = block.substr(at, 6);
        if (escape == "\\u003c") out += '<';
        else if (escape == "\\u003e") out += '>';
        else if (escape == "\\u0026") out += '&';
        else {
            out += block.substr(at, 2);
            at += 2;
            continue;
        }
        at += 6;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    oracle::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const bool redact = (mode & 1) != 0;
    const bool page = (mode & 2) != 0;
    const System s = system_of(in);
    const std::vector<Injection> injections = injections_of(in);

    std::vector<std::string> args = {"sonowatch", "--report"};
    if (redact) args.push_back("--redact");
    if (page) args.push_back("--html");
    Check check(s, injections);
    const Run asked = run(s, args, injections);
    if (!check.report(asked)) return 0;

    // The plain document of the same system and outcomes, checked whole, with its cells.
    const Run plain = redact || page ? run(s, {"sonowatch", "--report"}, injections) : asked;
    check.that(check.report(plain), "the plain report failed where the asked one did not");
    const Value doc = check.document(plain, false);
    check.cells(doc);

    std::string json_text = asked.out;
    if (page) {
        check.about(asked);
        const html::Reading reading = html::read(asked.out);
        check.that(reading.problem.empty(), "the page: " + reading.problem);
        check.that(reading.data_block.find_first_of("<>&") == std::string::npos, "a < > or & in the data block");
        json_text = unescaped_block(reading.data_block);
        const std::string same_json = redact ? run(s, {"sonowatch", "--report", "--redact"}, injections).out : plain.out;
        check.that(json_text == same_json, "the data block is not the document of the same run:\n" + same_json);
        if (!redact)
            for (const auto& [text, _] : check.redactions())
                check.that(text.empty() || asked.out.contains(html::escaped(text)), "not on the page: " + text);
    }
    if (redact) {
        Run as_json = asked;
        as_json.out = json_text;
        const Value got = check.document(as_json, true);
        const Value expected = check.redacted(doc);
        check.about(asked);
        check.that(json::same(got, expected), "not the redacted document:\n" + json::indented(expected));
        const auto& endpoints = got.get("endpoints")->items;
        for (std::size_t n = 0; n < endpoints.size(); ++n)
            check.that(endpoints[n].get("id")->text == "endpoint-" + std::to_string(n + 1) &&
                           endpoints[n].get("name")->text == "Capture endpoint " + std::to_string(n + 1),
                       "endpoint " + std::to_string(n + 1) + " not redacted");
        check.nothing_named(asked.out, expected);
    }
    return 0;
}
