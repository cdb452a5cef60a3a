// The report: names from arbitrary effect records against the harness's own
// copy of the catalogue, and the JSON of arbitrary name lists parsed back.
#include "oracle.hpp"

#include <sonoquery/effects.hpp>
#include <sonoquery/report.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace {

// A strict reader of the report's JSON: exactly {"active":[...],"available":[...]},
// no white space, strings with JSON escapes and no raw control characters.
class ReportReader {
public:
    explicit ReportReader(std::string_view text) : text_(text) {}

    // Parses the fixed shape piece by piece and returns nothing if any piece fails or any byte is
    // left after the closing brace, so even a trailing space after {"active":[],"available":[]} is
    // rejected.
    std::optional<sonoquery::EffectsReport> read() {
        sonoquery::EffectsReport report;
        if (!literal("{\"active\":") || !array(report.active) || !literal(",\"available\":") ||
            !array(report.available) || !literal("}") || at_ != text_.size())
            return std::nullopt;
        return report;
    }

private:
    // substr clamps at the end of the text, so a remainder shorter than expected compares unequal.
    // The position moves only on a match, which lets callers probe optional tokens such as "]" and
    // ",".
    bool literal(std::string_view expected) {
        if (text_.substr(at_, expected.size()) != expected) return false;
        at_ += expected.size();
        return true;
    }

    // An empty array is taken at once. Otherwise it reads one string at a time, separated by
    // commas. Items read before a failure stay in out, but read then drops the whole report.
    bool array(std::vector<std::string>& out) {
        if (!literal("[")) return false;
        if (literal("]")) return true;
        do {
            auto s = string();
            if (!s) return false;
            out.push_back(std::move(*s));
        } while (literal(","));
        return literal("]");
    }

    // The first unescaped quote ends the string. Bytes from 0x80 up are copied raw, and bytes
    // below 0x20 must come escaped.
    std::optional<std::string> string() {
        if (!literal("\"")) return std::nullopt;
        std::string out;
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') return out;
            if (c < 0x20) return std::nullopt;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            // A backslash as the last byte cannot start an escape.
            if (at_ == text_.size()) return std::nullopt;
            switch (text_[at_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // Only escapes of single bytes below 0x80 can stand for the bytes of a name.
                if (at_ + 4 > text_.size()) return std::nullopt;
                unsigned value = 0;
                for (const char h : text_.substr(at_, 4)) {
                    const auto digit = std::string_view("0123456789abcdef").find(static_cast<char>(h | 0x20));
                    if (digit == std::string_view::npos) return std::nullopt;
                    value = value * 16 + static_cast<unsigned>(digit);
                }
                if (value >= 0x80) return std::nullopt;
                out += static_cast<char>(value);
                // The position moves past the four digits only after all four are accepted.
                at_ += 4;
                break;
            }
            default: return std::nullopt;
            }
        }
        // The text ended before a closing quote.
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Builds a number of fuzzed effect records chosen by the input. It reports them and compares the
// JSON byte for byte with the oracle's rendering of the same records.
void check_records(oracle::Input& in) {
    std::vector<AUDIO_EFFECT> records(in.below(12));
    for (auto& record : records) record = oracle::effect_record(in);
    // The records in platform memory of exactly their size.
    const auto memory = std::make_unique<AUDIO_EFFECT[]>(records.size());
    std::copy(records.begin(), records.end(), memory.get());
    const std::span<const AUDIO_EFFECT> view(memory.get(), records.size());

    const sonoquery::EffectsReport report = sonoquery::report_of({.raw = false, .effects = sonoquery::records_of(view)});
    const std::string json = sonoquery::report_json(report);
    oracle::check(json == oracle::expected_report(view), "report " + json + "\n  expected " + oracle::expected_report(view));
}

// Round trip: two lists of up to three names each, every name up to fifteen arbitrary bytes, are
// serialised and read back strictly. Both lists must come back identical.
void check_json(oracle::Input& in) {
    sonoquery::EffectsReport report;
    for (auto* list : {&report.active, &report.available}) {
        list->resize(in.below(4));
        for (auto& name : *list) {
            const auto bytes = in.bytes(in.below(16));
            name.assign(bytes.begin(), bytes.end());
        }
    }
    const std::string json = sonoquery::report_json(report);
    const auto back = ReportReader(json).read();
    oracle::check(back.has_value(), "not a report: " + json);
    oracle::check(back->active == report.active && back->available == report.available, "report read back: " + json);
}

} // namespace

// One input flag picks which of the two checks this input drives. Failures surface through
// oracle::check, so the return value stays 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    oracle::Input in(data, size);
    if (in.flag())
        check_records(in);
    else
        check_json(in);
    return 0;
}
