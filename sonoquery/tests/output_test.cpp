/*
 * Checks StdoutBuffer against the simulated stdout with a 1024-byte capacity. Shorter text waits
 * for flush_at_exit, and text of the full capacity or more is written at once. A line end writes
 * the buffer through the newline, and text that would overflow first writes what is buffered.
 */
#include "output.hpp"

#include <sim/control.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Writes = std::vector<std::string>;

class StdoutBufferTest : public testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    static Writes writes() { return sim::stream_writes(STD_OUTPUT_HANDLE); }
};

TEST_F(StdoutBufferTest, TextBelowTheCapacityWaitsForTheEndAndLargerTextGoesThrough) {
    struct Case {
        std::size_t size;
        bool at_once;
    };
    // Sizes on either side of 1024 bytes; 1024 is the smallest written at once.
    for (const Case c : {Case{1, false}, Case{1023, false}, Case{1024, true}, Case{5000, true}}) {
        SCOPED_TRACE(c.size);
        sim::reset();
        const std::string text(c.size, 'r');
        sonoquery::StdoutBuffer out;

        out.write(text);
        EXPECT_EQ(writes(), c.at_once ? Writes{text} : Writes{});

        out.flush_at_exit();
        EXPECT_EQ(writes(), Writes{text});
    }
}

TEST_F(StdoutBufferTest, LineEndsAndOverflowWriteWhatIsBuffered) {
    sonoquery::StdoutBuffer out;

    out.write("one\ntwo");
    EXPECT_EQ(writes(), Writes{"one\n"});

    const std::string filler(1022, 'f'); // with "two", one byte over the capacity
    out.write(filler);
    EXPECT_EQ(writes(), (Writes{"one\n", "two"}));

    out.flush_at_exit();
    EXPECT_EQ(writes(), (Writes{"one\n", "two", filler}));
}

} // namespace
