#!/usr/bin/perl
# Writes platform/src/unicode_tables.cpp: the code point ranges that the debug
# text of an error value shows as \u{...}, that is every grapheme extender and
# every character of the general categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs.
# The data comes from the Unicode Character Database that ships with Perl.
#
#   perl scripts/gen-unicode-tables.pl > platform/src/unicode_tables.cpp
use v5.36;
use Unicode::UCD qw(prop_invlist);

use constant MAX_CODE_POINT => 0x10FFFF;

my @properties = qw(Grapheme_Extend gc=Cc gc=Cf gc=Cs gc=Co gc=Cn gc=Zl gc=Zp gc=Zs);

# Marks every code point that has one of the properties.
my @marked;
for my $property (@properties) {
    my @invlist = prop_invlist($property);
    die "unknown property $property\n" unless @invlist;
    push @invlist, MAX_CODE_POINT + 1 if @invlist % 2;
    for (my $i = 0; $i < @invlist; $i += 2) {
        my ($first, $end) = @invlist[$i, $i + 1];
        $end = MAX_CODE_POINT + 1 if $end > MAX_CODE_POINT + 1;
        $marked[$_] = 1 for $first .. $end - 1;
    }
}

# Merges the marks into sorted, disjoint, non-adjacent ranges.
my @ranges;
for my $cp (0 .. MAX_CODE_POINT) {
    next unless $marked[$cp];
    if (@ranges && $ranges[-1][1] == $cp - 1) {
        $ranges[-1][1] = $cp;
    } else {
        push @ranges, [$cp, $cp];
    }
}

my $version = Unicode::UCD::UnicodeVersion();
my $perl = sprintf '%vd', $^V;
print <<"HEADER";
// Generated file, do not edit. Unicode $version, from the character database of
// Perl $perl (Unicode::UCD), by:
//   perl scripts/gen-unicode-tables.pl > platform/src/unicode_tables.cpp
//
// The code points that debug text escapes as \\u{...}: Grapheme_Extend, or a
// general category among Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs.
#include "unicode_tables.hpp"

namespace platform::unicode {

namespace {

constexpr CodePointRange DEBUG_ESCAPED[] = {
HEADER
printf "    {0x%04X, 0x%04X},\n", @$_ for @ranges;
print <<"FOOTER";
};

} // namespace

std::span<const CodePointRange> debug_escaped_ranges() noexcept { return DEBUG_ESCAPED; }

} // namespace platform::unicode
FOOTER
