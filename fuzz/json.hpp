// A small JSON reader for the harnesses: values with their decoded strings and
// the tokens as written, so that a document's layout can be written again
// from its own tokens (Python's json.dumps with indent=2, or without any
// space as the lines are) and compared byte for byte. Written from RFC 8259;
// strings must be well-formed UTF-8 and escape no lone surrogate.
#pragma once

#include "oracle.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// One JSON value; which fields are used depends on kind, and the rest keep their defaults (false,
// empty), so same can compare every field whatever the kind.
struct Value {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;               // a string's characters (UTF-8); a number's token
    std::string token;              // a string's token as written, quotes included
    std::vector<std::string> keys;  // an object's keys (decoded), in order
    // Each key as written, quotes and escapes included, one per entry of keys; write prints these,
    // so an escaped key comes out exactly as it was read.
    std::vector<std::string> key_tokens;
    std::vector<Value> items;       // an array's items, or an object's values

    bool is(Kind k) const { return kind == k; }
    // An object's member, null when there is none.
    const Value* get(std::string_view key) const {
        // Linear scan from the front, so with duplicate keys the first one wins; the pointer is
        // into items and is only valid while items is unchanged.
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &items[i];
        return nullptr;
    }
};

// The same value: kinds, numbers' tokens, decoded strings, members in order.
inline bool same(const Value& a, const Value& b) {
    if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text || a.keys != b.keys ||
        a.items.size() != b.items.size())
        return false;
    for (std::size_t i = 0; i < a.items.size(); ++i)
        if (!same(a.items[i], b.items[i])) return false;
    return true;
}

namespace detail {

// Recursive descent over the text with one cursor, at_: each read_ method starts at its value's
// first character and leaves at_ just past it on success; on failure at_ is left wherever it
// stopped, so a failed Reader is only good for discarding.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<Value> document() {
        skip_space();
        auto value = read_value(0);
        skip_space();
        // Anything but white space after the value fails, e.g. "1 2" or "[]x".
        if (!value || at_ != text_.size()) return std::nullopt;
        return value;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;

    bool more() const { return at_ < text_.size(); }
    // Past the end peek gives '\0', which matches no case in the callers' switches, so running out
    // of text becomes a failure.
    char peek() const { return more() ? text_[at_] : '\0'; }
    void skip_space() {
        while (more() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t')) ++at_;
    }
    bool take(std::string_view word) {
        // substr clamps at the end of the text, so a cut-off word such as "tru" compares unequal
        // instead of reading past the end.
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    std::optional<Value> read_value(int depth) {
        // Any value deeper than 64 is rejected whatever its kind, so 65 nested empty arrays still
        // parse but 66 do not; this bounds the recursion.
        if (depth > 64) return std::nullopt;
        Value v;
        switch (peek()) {
        case 'n':
            if (!take("null")) return std::nullopt;
            return v;
        case 't':
        case 'f':
            v.kind = Value::Kind::Boolean;
            // The kind is known from the first character, and take then checks the whole word.
            v.boolean = peek() == 't';
            if (!take(v.boolean ? "true" : "false")) return std::nullopt;
            return v;
        case '"': {
            v.kind = Value::Kind::String;
            // from is at the opening quote, so token keeps both quotes and every escape as
            // written.
            const std::size_t from = at_;
            auto s = read_string();
            if (!s) return std::nullopt;
            v.text = std::move(*s);
            v.token = std::string(text_.substr(from, at_ - from));
            return v;
        }
        case '[': return read_array(depth);
        case '{': return read_object(depth);
        // Everything else goes to read_number, which fails at once on a non-digit because the
        // whole part is empty.
        default: return read_number();
        }
    }

    std::optional<Value> read_number() {
        const std::size_t from = at_;
        take("-");
        const auto digits = [&] {
            const std::size_t start = at_;
            while (more() && peek() >= '0' && peek() <= '9') ++at_;
            return at_ - start;
        };
        const std::size_t whole = digits();
        // A whole part needs a digit and no leading zero: "0" and "-0" pass, "01" has whole = 2
        // with text_[at_ - 2] == '0' and fails, and "-" alone has whole = 0.
        if (whole == 0 || (whole > 1 && text_[at_ - whole] == '0')) return std::nullopt;
        // A fraction needs at least one digit: "1." fails, "1.5" passes.
        if (take(".") && digits() == 0) return std::nullopt;
        if (more() && (peek() == 'e' || peek() == 'E')) {
            ++at_;
            if (!take("+")) take("-");
            // One optional sign, then at least one digit: "1e" fails, "1E+05" passes.
            if (digits() == 0) return std::nullopt;
        }
        Value v;
        v.kind = Value::Kind::Number;
        // The token is kept verbatim, never converted, so "-0.50E+01" is written back unchanged.
        v.text = std::string(text_.substr(from, at_ - from));
        return v;
    }

    std::optional<unsigned> hex4() {
        if (at_ + 4 > text_.size()) return std::nullopt;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            // The table lists each digit twice, lower then upper case; digit % 16 folds the second
            // half, e.g. 'A' is found at 26 and gives 10.
            const auto digit = std::string_view("0123456789abcdef0123456789ABCDEF").find(c);
            if (digit == std::string_view::npos) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit % 16);
        }
        return value;
    }

    std::optional<std::string> read_string() {
        ++at_; // "
        // Code points are gathered and encoded back to UTF-8 only at the closing quote.
        std::u32string chars;
        while (true) {
            if (!more()) return std::nullopt;
            const char c = peek();
            if (c == '"') {
                ++at_;
                return oracle::encode_utf8(chars);
            }
            // Raw control characters must be escaped; a literal tab or LF inside a string fails.
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                const oracle::Decoded d = oracle::decode_utf8_at(text_, at_);
                // The decoder gives U+FFFD for ill-formed bytes, so a U+FFFD that is not the three
                // bytes of a real U+FFFD marks ill-formed UTF-8 and fails.
                if (d.cp == 0xFFFD && text_.substr(at_, d.bytes) != "\xEF\xBF\xBD") return std::nullopt;
                chars.push_back(d.cp);
                at_ += d.bytes;
                continue;
            }
            ++at_;
            // A backslash at the end of the text gives '\0' here and falls to the default.
            const char kind = peek();
            ++at_;
            switch (kind) {
            case '"': chars.push_back(U'"'); break;
            case '\\': chars.push_back(U'\\'); break;
            case '/': chars.push_back(U'/'); break;
            case 'b': chars.push_back(U'\b'); break;
            case 'f': chars.push_back(U'\f'); break;
            case 'n': chars.push_back(U'\n'); break;
            case 'r': chars.push_back(U'\r'); break;
            case 't': chars.push_back(U'\t'); break;
            case 'u': {
                const auto unit = hex4();
                if (!unit) return std::nullopt;
                char32_t cp = *unit;
                // A low surrogate without a high one before it is rejected.
                if (cp >= 0xDC00 && cp < 0xE000) return std::nullopt;
                if (cp >= 0xD800 && cp < 0xDC00) {
                    if (!take("\\u")) return std::nullopt;
                    const auto low = hex4();
                    if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
                    cp = 0x10000 + (cp - 0xD800) * 0x400 + (*low - 0xDC00);
                }
                chars.push_back(cp);
                break;
            }
            // Other escapes such as \x or \' are not JSON and fail.
            default: return std::nullopt;
            }
        }
    }

    std::optional<Value> read_array(int depth) {
        ++at_;
        Value v;
        v.kind = Value::Kind::Array;
        skip_space();
        // An empty array is fine; a trailing comma as in "[1,]" fails because "]" then goes to
        // read_number.
        if (take("]")) return v;
        while (true) {
            skip_space();
            auto item = read_value(depth + 1);
            if (!item) return std::nullopt;
            v.items.push_back(std::move(*item));
            skip_space();
            if (take("]")) return v;
            if (!take(",")) return std::nullopt;
        }
    }

    std::optional<Value> read_object(int depth) {
        ++at_;
        Value v;
        v.kind = Value::Kind::Object;
        skip_space();
        if (take("}")) return v;
        while (true) {
            skip_space();
            // Keys must be strings. Duplicate keys are all kept, in order.
            if (peek() != '"') return std::nullopt;
            const std::size_t from = at_;
            auto key = read_string();
            if (!key) return std::nullopt;
            v.keys.push_back(std::move(*key));
            v.key_tokens.emplace_back(text_.substr(from, at_ - from));
            skip_space();
            if (!take(":")) return std::nullopt;
            skip_space();
            auto item = read_value(depth + 1);
            if (!item) return std::nullopt;
            v.items.push_back(std::move(*item));
            skip_space();
            if (take("}")) return v;
            if (!take(",")) return std::nullopt;
        }
    }
};

// With indent < 0 nothing is added between tokens; otherwise each member and the closing bracket
// of a non-empty container go on a new line with indent * level spaces, so [1,[]] with indent 2
// becomes "[\n  1,\n  []\n]", commas ending lines as Python writes them.
inline void write(const Value& v, std::string& out, int indent, int level) {
    const auto line = [&](int at) {
        if (indent < 0) return;
        out += '\n';
        out.append(static_cast<std::size_t>(indent * at), ' ');
    };
    switch (v.kind) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Boolean: out += v.boolean ? "true" : "false"; return;
    case Value::Kind::Number: out += v.text; return;
    // Strings are written from their tokens, so escapes reappear exactly as they were read.
    case Value::Kind::String: out += v.token; return;
    case Value::Kind::Array:
    case Value::Kind::Object: {
        const bool object = v.kind == Value::Kind::Object;
        out += object ? '{' : '[';
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (i > 0) out += ',';
            line(level + 1);
            // Needs one key token per item, as Reader builds objects; the separator is ": " when
            // indented and ":" when compact.
            if (object) out += v.key_tokens[i] + (indent < 0 ? ":" : ": ");
            write(v.items[i], out, indent, level + 1);
        }
        // An empty container stays on one line as [] or {}.
        if (!v.items.empty()) line(level);
        out += object ? '}' : ']';
        return;
    }
    }
}

} // namespace detail

// The whole text as one value (surrounding white space allowed); none when it is not JSON.
inline std::optional<Value> parse(std::string_view text) { return detail::Reader(text).document(); }

// The value in Python's json.dumps(value, indent=2) layout, from its own tokens, without a final LF.
inline std::string indented(const Value& v) {
    std::string out;
    detail::write(v, out, 2, 0);
    return out;
}

// The value without any white space, as the lines are written, from its own tokens.
inline std::string compact(const Value& v) {
    std::string out;
    detail::write(v, out, -1, 0);
    return out;
}

} // namespace json
