#!/usr/bin/perl
# Writes platform/src/unicode_tables.cpp: the code point ranges that the debug
# text of an error value shows as \u{...}, that is every grapheme extender and
# every character of the general categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs.
# The data is pinned: the ranges of those properties in Unicode 14.0.0, kept in
# scripts/unicode-14.0.0-ranges.txt, so the table does not depend on the Unicode
# version of the Perl at hand.
#
#   perl scripts/gen-unicode-tables.pl > platform/src/unicode_tables.cpp
#
# The test unicode_table regenerates the table this way and compares. The data
# file was extracted once from a Perl whose character database is Unicode
# 14.0.0 (Perl 5.36, Unicode::UCD) by:
#
#   perl scripts/gen-unicode-tables.pl --extract > scripts/unicode-14.0.0-ranges.txt
use v5.36;
use File::Basename qw(dirname);

use constant UNICODE_VERSION => '14.0.0';
use constant DATA_FILE => 'scripts/unicode-' . UNICODE_VERSION . '-ranges.txt';
use constant MAX_CODE_POINT => 0x10FFFF;

my @properties = qw(Grapheme_Extend gc=Cc gc=Cf gc=Cs gc=Co gc=Cn gc=Zl gc=Zp gc=Zs);

sub extract {
    require Unicode::UCD;
    my $version = Unicode::UCD::UnicodeVersion();
    die "this Perl has Unicode $version, not " . UNICODE_VERSION . "\n" unless $version eq UNICODE_VERSION;
    say "# The code point ranges of the properties that platform/src/unicode_tables.cpp";
    say "# is generated from, Unicode $version, extracted from the character database";
    say "# of Perl " . sprintf('%vd', $^V) . " (Unicode::UCD) by scripts/gen-unicode-tables.pl --extract.";
    say "# One range a line: property, first and last code point (hexadecimal).";
    say "unicode $version";
    for my $property (@properties) {
        my @invlist = Unicode::UCD::prop_invlist($property);
        die "unknown property $property\n" unless @invlist;
        push @invlist, MAX_CODE_POINT + 1 if @invlist % 2;
        for (my $i = 0; $i < @invlist; $i += 2) {
            my ($first, $end) = @invlist[$i, $i + 1];
            $end = MAX_CODE_POINT + 1 if $end > MAX_CODE_POINT + 1;
            printf "%s %04X %04X\n", $property, $first, $end - 1;
        }
    }
}

# The ranges of the data file, per property; dies unless the file is complete.
sub read_ranges($path) {
    open(my $in, '<', $path) or die "$path: $!\n";
    my ($version, %ranges);
    while (my $line = <$in>) {
        next if $line =~ /^#/;
        if ($line =~ /^unicode (\S+)$/) {
            $version = $1;
        } elsif ($line =~ /^(\S+) ([0-9A-F]{4,6}) ([0-9A-F]{4,6})$/) {
            my ($first, $last) = (hex $2, hex $3);
            die "$path:$.: bad range\n" if $first > $last || $last > MAX_CODE_POINT;
            push @{$ranges{$1}}, [$first, $last];
        } else {
            die "$path:$.: not a range\n";
        }
    }
    die "$path: not Unicode " . UNICODE_VERSION . "\n" unless ($version // '') eq UNICODE_VERSION;
    for my $property (@properties) {
        die "$path: no ranges of $property\n" unless $ranges{$property};
    }
    my @unknown = grep { my $p = $_; !grep { $_ eq $p } @properties } sort keys %ranges;
    die "$path: unexpected property @unknown\n" if @unknown;
    return \%ranges;
}

sub generate($path) {
    my $ranges = read_ranges($path);

    # Marks every code point that has one of the properties.
    my @marked;
    for my $property (@properties) {
        for my $range (@{$ranges->{$property}}) {
            $marked[$_] = 1 for $range->[0] .. $range->[1];
        }
    }

    # Merges the marks into sorted, disjoint, non-adjacent ranges.
    my @merged;
    for my $cp (0 .. MAX_CODE_POINT) {
        next unless $marked[$cp];
        if (@merged && $merged[-1][1] == $cp - 1) {
            $merged[-1][1] = $cp;
        } else {
            push @merged, [$cp, $cp];
        }
    }

    my $version = UNICODE_VERSION;
    my $data = DATA_FILE;
    print <<"HEADER";
// Generated file, do not edit. Unicode $version, from the pinned ranges in
// $data, by:
//   perl scripts/gen-unicode-tables.pl > platform/src/unicode_tables.cpp
//
// The code points that debug text escapes as \\u{...}: Grapheme_Extend, or a
// general category among Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs.
#include "unicode_tables.hpp"

namespace platform::unicode {

namespace {

constexpr CodePointRange DEBUG_ESCAPED[] = {
HEADER
    printf "    {0x%04X, 0x%04X},\n", @$_ for @merged;
    print <<"FOOTER";
};

} // namespace

std::span<const CodePointRange> debug_escaped_ranges() noexcept { return DEBUG_ESCAPED; }

} // namespace platform::unicode
FOOTER
}

if (@ARGV == 1 && $ARGV[0] eq '--extract') {
    extract();
} elsif (@ARGV == 0) {
    generate(dirname(__FILE__) . '/../' . DATA_FILE);
} else {
    die "usage: perl scripts/gen-unicode-tables.pl [--extract]\n";
}
