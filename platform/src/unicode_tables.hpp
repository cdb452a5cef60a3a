// Unicode data used by the text helpers; the table itself is generated.
#pragma once

#include <span>

namespace platform::unicode {

// A closed range of code points, first <= last.
struct CodePointRange {
    char32_t first;
    char32_t last;
};

// Sorted, disjoint ranges of the code points that debug text shows as \u{...}:
// grapheme extenders and the general categories Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs.
std::span<const CodePointRange> debug_escaped_ranges() noexcept;

} // namespace platform::unicode
