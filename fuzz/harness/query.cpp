// Whole runs of the tool in process against a fuzzed simulated audio system:
// endpoints with fuzzed IDs, formats and effect lists, injected outcomes
// (failure codes, null results, success codes, error information with fuzzed
// texts) and fuzzed message tables. Every run must leave the ledger clean and
// end in one of the two documented ways: status 0 with the report on standard
// output and nothing on standard error, or status 1 with nothing on standard
// output and one error line on standard error.
#include "oracle.hpp"

#include "entry.hpp"

#include <sim/control.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

constexpr std::uint32_t CODES[] = {
    0x00000000, 0x00000001, 0x80004005, 0x80004002, 0x80004003, 0x80004001, 0x8007000E, 0x80070057,
    0x88890008, 0x88890001, 0x80010106, 0x80070490, 0xD0000022, 0x8000FFFF, 0x800401F0, 0x80040154,
};

HRESULT code(oracle::Input& in) {
    const std::uint8_t pick = in.byte();
    return static_cast<HRESULT>(pick < 224 ? CODES[pick % std::size(CODES)] : in.u32());
}

// Every fuzzed text, to tell whether a line break in an error line has a source.
struct Texts {
    bool line_break = false;
    std::u16string note(std::u16string text) {
        line_break = line_break || text.find_first_of(u"\r\n") != std::u16string::npos;
        return text;
    }
};

void put16(sim::FormatBytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
void put32(sim::FormatBytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// A format block as the platform hands them out: 18 bytes and cbSize more.
// Mostly a well-formed PCM or float format, plain or extensible, sometimes
// fuzzed bytes with cbSize cut to what follows.
sim::FormatBytes format_block(oracle::Input& in) {
    if (in.byte() < 48) {
        sim::FormatBytes b = in.bytes(in.below(64));
        if (b.size() < 18) b.resize(18, 0);
        const std::size_t cb = std::min<std::size_t>(static_cast<std::size_t>(b[16] | (b[17] << 8)), b.size() - 18);
        put16(b, 16, static_cast<std::uint32_t>(cb));
        b.resize(18 + cb);
        return b;
    }
    static constexpr std::uint32_t RATES[] = {48000, 44100, 22050, 16000, 96000, 8000};
    const std::uint8_t r = in.byte();
    const std::uint32_t rate = r < 240 ? RATES[r % std::size(RATES)] : in.u32();
    const std::uint8_t c = in.byte();
    const std::uint32_t channels = c < 240 ? 1u + c % 8 : in.u16();
    const bool is_float = in.flag();
    const std::uint32_t bits = is_float ? 32 : (in.flag() ? 16 : 24);
    const bool extensible = in.flag();
    sim::FormatBytes b(extensible ? 40 : 18, 0);
    const std::uint32_t tag = is_float ? 3 : 1;
    put16(b, 0, extensible ? 0xFFFE : tag);
    put16(b, 2, channels);
    put32(b, 4, rate);
    put32(b, 8, rate * channels * bits / 8);
    put16(b, 12, channels * bits / 8);
    put16(b, 14, bits);
    if (extensible) {
        put16(b, 16, 22);
        put16(b, 18, bits);
        put32(b, 20, channels == 2 ? 3 : channels == 1 ? 4 : 0);
        put32(b, 24, tag);
        constexpr std::uint8_t TAIL[] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        std::copy(std::begin(TAIL), std::end(TAIL), b.begin() + 28);
    }
    return b;
}

// An endpoint of the run, with the sim's knobs for it.
struct Scripted {
    audio_model::Endpoint endpoint;
    sim::Quirks quirks;
};

Scripted endpoint(oracle::Input& in, const std::u16string& id) {
    Scripted s;
    audio_model::Endpoint& e = s.endpoint;
    e.id = id;
    if (!in.flag() || in.flag()) e.mix_format = format_block(in);
    switch (in.below(4)) {
    case 0: break; // every format accepted
    case 1: e.formats = sim::accept_none(); break;
    default: {
        std::vector<sim::FormatBytes> accepted(1 + in.below(3));
        for (auto& f : accepted) f = format_block(in);
        if (e.mix_format && in.flag()) accepted.push_back(*e.mix_format);
        e.formats = sim::accept_only(std::move(accepted));
    }
    }
    if (in.flag()) e.closest_match = format_block(in);
    e.has_effects_manager = in.byte() >= 16;
    std::vector<AUDIO_EFFECT> effects(in.below(10));
    for (auto& record : effects) record = oracle::effect_record(in);
    e.lists = {{.effects = std::move(effects)}};
    s.quirks.effects_null_array = in.byte() < 16;
    if (in.byte() < 32) s.quirks.effects_count = static_cast<UINT32>(in.below(16));
    s.quirks.effects_array_on_failure = in.flag();
    return s;
}

struct Injected {
    sim::Call call;
    sim::Outcome outcome;
    int occurrence;
};

Injected injection(oracle::Input& in, Texts& texts) {
    Injected i{static_cast<sim::Call>(in.below(10)), {}, 1 + static_cast<int>(in.below(3))};
    i.outcome.hr = code(in);
    // A failing CoInitializeEx is a fatal stop, which ends the process: only its success codes.
    if (i.call == sim::Call::CoInitializeEx) i.outcome.hr = in.flag() ? S_OK : S_FALSE;
    else i.outcome.null_out = in.byte() < 64;
    // Servers leave error information with their failures only; what a call
    // that succeeds leaves on the thread is nobody's to take.
    if (in.byte() < 96 && FAILED(i.outcome.hr))
        i.outcome.error_info = sim::ErrorInfoScript{
            .description = texts.note(in.text16()), .restricted = in.flag(), .restricted_description = texts.note(in.text16())};
    return i;
}

std::u16string endpoint_id(oracle::Input& in, Texts& texts) {
    static const std::u16string IDS[] = {u"{0.0.1.00000000}.{8d3c4a7e-2b1f-4e6a-9c0d-5f7e8a9b1c2d}", u"mic", u""};
    const std::uint8_t pick = in.byte();
    return pick < 128 ? IDS[pick % std::size(IDS)] : texts.note(in.text16());
}

// The records the endpoint's GetAudioEffects hands out on a successful run.
std::vector<AUDIO_EFFECT> handed_out(const Scripted& s, const std::vector<Injected>& injections) {
    const auto first = std::find_if(injections.begin(), injections.end(), [](const Injected& i) {
        return i.call == sim::Call::GetAudioEffects && i.occurrence == 1;
    });
    if (s.quirks.effects_null_array || (first != injections.end() && first->outcome.null_out)) return {};
    std::vector<AUDIO_EFFECT> records = s.endpoint.lists.front().effects;
    records.resize(s.quirks.effects_count.value_or(static_cast<UINT32>(records.size())), AUDIO_EFFECT{});
    return records;
}

// A failure shows what the run asked of the platform.
void check(bool holds, const std::string& what) {
    if (holds) return;
    for (const std::string& line : sim::trace_lines()) std::fprintf(stderr, "  %s\n", line.c_str());
    oracle::fail(what);
}

bool is_utf8(const std::string& text) { return oracle::encode_utf8(oracle::decode_utf8(text)) == text; }

std::string show(const std::u16string& text) { return oracle::utf16_to_utf8_lossy(text); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    oracle::Input in(data, size);
    sim::reset();
    Texts texts;

    std::vector<Scripted> endpoints;
    for (std::size_t n = in.below(3); n-- > 0;) {
        endpoints.push_back(endpoint(in, endpoint_id(in, texts)));
        sim::add_endpoint(endpoints.back().endpoint, endpoints.back().quirks);
    }
    std::vector<Injected> injections(in.below(5));
    for (auto& i : injections) {
        i = injection(in, texts);
        sim::inject(i.call, i.outcome, i.occurrence);
    }
    for (std::size_t n = in.below(3); n-- > 0;) {
        const auto id = static_cast<DWORD>(code(in));
        const std::u16string text = texts.note(in.text16());
        if (in.flag()) sim::set_ntdll_message(id & ~0x10000000u, text);
        else sim::set_system_message(id, text);
    }

    // The command line: the tool and one endpoint's ID, or fuzzed units.
    std::u16string command_line;
    std::optional<std::size_t> target;
    const std::uint8_t line_kind = in.byte();
    if (line_kind < 32) {
        command_line = texts.note(in.text16());
    } else {
        const std::u16string id = !endpoints.empty() && line_kind < 224 ? endpoints[line_kind % endpoints.size()].endpoint.id
                                                                         : endpoint_id(in, texts);
        const std::string utf8 = oracle::utf16_to_utf8_lossy(id);
        command_line = sim::command_line_for({"sonoquery", utf8});
        // The first endpoint of that ID, if the ID can reach it: well-formed
        // UTF-16 without NUL.
        const std::u32string cps = oracle::decode_utf16(id);
        const bool reachable = std::none_of(cps.begin(), cps.end(), [](char32_t cp) { return cp == 0 || oracle::is_surrogate(cp); });
        for (std::size_t i = 0; i < endpoints.size() && reachable && !target; ++i)
            if (endpoints[i].endpoint.id == id) target = i;
    }
    texts.note(command_line);

    sim::set_command_line(command_line);
    const int status = sonoquery::run();
    const std::string out = sim::stream_bytes(STD_OUTPUT_HANDLE);
    const std::string err = sim::stream_bytes(STD_ERROR_HANDLE);
    const std::string what = "command line \"" + show(command_line) + "\", status " + std::to_string(status) +
                             "\n  stdout \"" + out + "\"\n  stderr \"" + err + "\"";

    const std::string problems = sim::ledger_problems();
    check(problems.empty(), what + "\n  ledger:\n" + problems);
    check(status == 0 || status == 1, what + ": exit status");
    if (status == 0) {
        check(err.empty(), what + ": standard error after success");
        if (target) {
            const std::string expected = oracle::expected_report(handed_out(endpoints[*target], injections));
            check(out == expected, what + ": report, expected " + expected);
        } else {
            // A fuzzed command line: the report of one of the endpoints.
            check(std::any_of(endpoints.begin(), endpoints.end(),
                                      [&](const Scripted& e) {
                                          return out == oracle::expected_report(handed_out(e, injections));
                                      }),
                          what + ": a report of no endpoint");
        }
        return 0;
    }
    check(out.empty(), what + ": standard output after failure");
    const auto writes = sim::stream_writes(STD_ERROR_HANDLE);
    check(writes.size() == 1, what + ": one write to standard error");
    check((err.starts_with("error: ") || err == "Usage: sonoquery <device_guid>\n") && err.ends_with("\n"),
                  what + ": error line");
    check(is_utf8(err), what + ": error line in UTF-8");
    const std::string_view body = std::string_view(err).substr(0, err.size() - 1);
    // A line break inside comes from a text the run was given.
    const bool ntdll_break = std::any_of(injections.begin(), injections.end(),
                                         [](const Injected& i) { return static_cast<std::uint32_t>(i.outcome.hr) == 0xD0000022; });
    if (body.find_first_of("\r\n") != std::string_view::npos)
        check(texts.line_break || ntdll_break, what + ": a line break from nowhere");
    return 0;
}
