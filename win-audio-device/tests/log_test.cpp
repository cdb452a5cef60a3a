/*
 * Tests of the logging facade: filtering against a global maximum level, rendering of arguments
 * only when a record is both admitted and has a sink, the target and call site a record carries,
 * the placeholder formatter and TimeSpan text. The maximum level and the sink are global, so every
 * test that changes them sets them back to Off and no sink, directly or through LogCapture's
 * destructor. The first test asserts that state as the starting one. Counted shows whether an
 * argument was ever formatted.
 */
#include <win_audio_device/log.hpp>

#include "log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace win_audio_device {
namespace {

using log::Level;
using testing::Captured;
using testing::LogCapture;
using ::testing::ElementsAre;

constexpr std::string_view TARGET = "win_audio_device::test";

// Counts how often it is rendered.
struct Counted {
    // Points at a counter owned by the test, so each by-value copy of Counted that the facade
    // makes still increments the same count.
    int* renders;
    // Called when the facade formats the argument; each call adds one, so a count of zero proves
    // the argument was never rendered.
    void render_to(std::string& out) const {
        ++*renders;
        out += "counted";
    }
};

// Holds only if every earlier test restored level Off and no sink; with those, even an error
// record never renders its argument.
TEST(Log, ToolDefaultsAdmitNothingAndRenderNothing) {
    ASSERT_EQ(log::max_level(), Level::Off);
    ASSERT_EQ(log::sink(), nullptr);
    int renders = 0;
    log::error(TARGET, "{}", Counted{&renders});
    EXPECT_EQ(renders, 0);
}

TEST(Log, MaximumLevelAdmitsItsLevelAndTheMoreSevereOnes) {
    const Level levels[] = {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};
    const Level maxima[] = {Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};
    // Off orders below Error and Trace above Debug, so `level <= max` admits a level and the more
    // severe ones; with max Info, Error, Warn and Info pass, giving three records and three
    // renders.
    for (Level max : maxima) {
        LogCapture capture(max);
        int renders = 0;
        log::error(TARGET, "e {}", Counted{&renders});
        log::warn(TARGET, "w {}", Counted{&renders});
        log::info(TARGET, "i {}", Counted{&renders});
        log::debug(TARGET, "d {}", Counted{&renders});
        log::trace(TARGET, "t {}", Counted{&renders});

        std::vector<Captured> expected;
        for (Level level : levels) {
            if (level <= max) {
                // The expected message starts with the lowercased first character of the level's
                // name, which must match the letters written above.
                const char letter = static_cast<char>(std::tolower(log::level_name(level)[0]));
                expected.push_back({level, std::string(TARGET), std::string{letter} + " counted"});
            }
        }
        EXPECT_EQ(capture.records, expected) << log::level_name(max);
        // Only admitted records render, so refused records add nothing to the count.
        EXPECT_EQ(renders, static_cast<int>(expected.size())) << "arguments of refused records stay unrendered";
    }
}

// Even with every level admitted, a missing sink keeps arguments unrendered; the level goes back
// to Off before the check so a failure cannot leak it.
TEST(Log, WithoutSinkNothingIsRendered) {
    log::set_max_level(Level::Trace);
    int renders = 0;
    log::info(TARGET, "{}", Counted{&renders});
    log::set_max_level(Level::Off);
    EXPECT_EQ(renders, 0);
}

TEST(Log, RecordCarriesTargetAndCallSite) {
    LogCapture capture;
    // The call sits on the next line, so the record's location must be the caller's line, not one
    // inside the facade.
    const auto line = __LINE__ + 1;
    log::warn("win_audio_device::client", "record: plain message");
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0], (Captured{Level::Warn, "win_audio_device::client", "record: plain message"}));
    EXPECT_EQ(capture.lines[0], line);
}

TEST(Log, SinkReceivesItsContextAndFileName) {
    struct Seen {
        std::string file;
        int calls = 0;
    } seen;
    // A captureless lambda converts to the plain function the sink takes; the context pointer
    // carries `&seen`.
    log::set_sink([](const log::Record& record, void* context) {
        auto* s = static_cast<Seen*>(context);
        s->file = record.location.file_name();
        ++s->calls;
    }, &seen);
    log::set_max_level(Level::Error);
    log::error(TARGET, "x");
    // Once the sink is cleared, "dropped" reaches nobody, so calls stays 1.
    log::set_sink(nullptr);
    log::error(TARGET, "dropped");
    log::set_max_level(Level::Off);
    EXPECT_EQ(seen.calls, 1);
    // The file name may carry a directory, so only its ending is compared.
    EXPECT_THAT(seen.file, ::testing::EndsWith("log_test.cpp"));
}

TEST(Log, PlaceholdersTakeTheArgumentsInOrder) {
    LogCapture capture;
    const std::string owned = "owned";
    const char* pointer = "pointer";
    // string_view, std::string, a C string and a char each render as their plain text.
    log::info(TARGET, "{}: {} {} {}", std::string_view("record"), owned, pointer, 'c');
    // The int minimum is written as `-2147483647 - 1` because the literal 2147483648 alone is not
    // an int; bool renders as "true".
    log::info(TARGET, "{} {} {} {} {}", -2147483647 - 1, 4294967295u, std::uint64_t{18446744073709551615u},
              std::int16_t{-7}, true);
    // Doubled braces escape: "{{}}" gives "{}", "{{{}}}" gives "{1}" and "}}{{" gives "}{".
    log::info(TARGET, "{{}} {{{}}} }}{{", 1);
    // An unfilled placeholder stays literally "{}"; surplus arguments are dropped; a brace not
    // forming "{}" or a doubled pair is copied as is.
    log::info(TARGET, "missing {} {}", 1);
    log::info(TARGET, "extra {}", 1, 2);
    log::info(TARGET, "{ } {x} }");
    // The lambda runs only when the record is formatted, and its result is rendered.
    log::info(TARGET, "lazy {}", log::lazy([] { return std::string("text"); }));
    std::vector<std::string> messages;
    for (const Captured& record : capture.records) messages.push_back(record.message);
    EXPECT_THAT(messages, ElementsAre("record: owned pointer c",
                                      "-2147483648 4294967295 18446744073709551615 -7 true",
                                      "{} {1} }{",
                                      "missing 1 {}",
                                      "extra 1",
                                      "{ } {x} }",
                                      "lazy text"));
}

// Each value uses the largest unit it reaches, with trailing zeros trimmed. Some examples:
// 1'230'000 ns gives 1.23ms, and 2 s with 1 ns keeps all nine digits. Nanoseconds of exactly
// 1'000'000'000 count as one second. The largest seconds value plus 10 ns still prints whole, with
// the fraction 00000001.
TEST(Log, TimeSpanUsesTheLargestFittingUnitAndShortestFraction) {
    struct Case {
        std::uint64_t seconds;
        std::uint32_t nanoseconds;
        const char* text;
    };
    const Case cases[] = {
        {0, 100'000'000, "100ms"},
        {1, 500'000'000, "1.5s"},
        {0, 150, "150ns"},
        {0, 1'000, "1\xC2\xB5s"},
        {0, 0, "0ns"},
        {0, 999, "999ns"},
        {0, 1'500, "1.5\xC2\xB5s"},
        {0, 1'230'000, "1.23ms"},
        {0, 999'999'999, "999.999999ms"},
        {1, 0, "1s"},
        {2, 1, "2.000000001s"},
        {0, 1'000'000'000, "1s"},
        {18446744073709551615u, 10, "18446744073709551615.00000001s"},
    };
    for (const Case& c : cases) {
        std::string out;
        log::TimeSpan{c.seconds, c.nanoseconds}.render_to(out);
        EXPECT_EQ(out, c.text) << c.seconds << " s " << c.nanoseconds << " ns";
    }
}

} // namespace
} // namespace win_audio_device
