// The owner template over traits of its own: which values hold nothing, and
// every operation closing each resource exactly once.
#include <platform/unique.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace {

using Value = std::intptr_t;

// Every traits' close() appends here, so the log shows which values an owner closed and in what
// order; each test clears it just before the step it checks.
std::vector<Value> closed;

// Null stands for nothing, as for task memory and BSTRs.
struct ZeroInvalid {
    using type = Value;
    // With no valid() in these traits, the test below expects an owner to hold nothing for 0
    // alone, and to hold and close both -1 and 7.
    static constexpr Value invalid() noexcept { return 0; }
    static void close(Value value) noexcept { closed.push_back(value); }
};

// -1 stands for nothing and 0 is a resource, as INVALID_HANDLE_VALUE for files.
struct MinusOneInvalid {
    using type = Value;
    static constexpr Value invalid() noexcept { return -1; }
    static void close(Value value) noexcept { closed.push_back(value); }
};

// Both stand for nothing, as for kernel handles.
struct EitherInvalid {
    using type = Value;
    static constexpr Value invalid() noexcept { return 0; }
    // Rejects both 0 and -1 while invalid() still gives 0, so a default-constructed owner of these
    // traits is expected to hold 0.
    static bool valid(Value value) noexcept { return value != 0 && value != -1; }
    static void close(Value value) noexcept { closed.push_back(value); }
};

template <class Traits>
std::pair<bool, std::vector<Value>> held_and_closed(Value value) {
    closed.clear();
    bool held = false;
    {
        const platform::Unique<Traits> owner(value);
        held = static_cast<bool>(owner);
    }
    return {held, closed};
}

struct ValueCase {
    const char* traits;
    // A held_and_closed instantiation for one traits type, so that one table can mix traits; the
    // traits field only names the case in the trace.
    std::function<std::pair<bool, std::vector<Value>>(Value)> run;
    Value value;
    bool holds;
};

TEST(Unique, OnlyTheTraitsInvalidValuesHoldNothing) {
    const ValueCase cases[] = {
        {"zero invalid", held_and_closed<ZeroInvalid>, 0, false},
        {"zero invalid", held_and_closed<ZeroInvalid>, -1, true},
        {"zero invalid", held_and_closed<ZeroInvalid>, 7, true},
        {"minus one invalid", held_and_closed<MinusOneInvalid>, -1, false},
        {"minus one invalid", held_and_closed<MinusOneInvalid>, 0, true},
        {"minus one invalid", held_and_closed<MinusOneInvalid>, 7, true},
        {"either invalid", held_and_closed<EitherInvalid>, 0, false},
        {"either invalid", held_and_closed<EitherInvalid>, -1, false},
        {"either invalid", held_and_closed<EitherInvalid>, 7, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.traits) + " holding " + std::to_string(c.value));
        const auto [held, closes] = c.run(c.value);
        EXPECT_EQ(held, c.holds);
        // An owner that holds nothing must close nothing, and one that holds a value must close
        // exactly that value once.
        EXPECT_EQ(closes, c.holds ? std::vector<Value>{c.value} : std::vector<Value>{});
    }
    // A default-constructed owner holds its traits' invalid(): -1 here, not 0.
    EXPECT_EQ(platform::Unique<MinusOneInvalid>().get(), -1);
    EXPECT_EQ(platform::Unique<EitherInvalid>().get(), 0);
}

// Two owners holding 7 and 8, then one operation. The traits' invalid value
// is -1, so that an owner that forgets it and holds 0 instead closes 0.
using Owner = platform::Unique<MinusOneInvalid>;

struct OperationCase {
    const char* name;
    std::function<void(Owner& first, Owner& second)> operation;
    std::vector<Value> closed_by_operation;
    Value first_holds;
    Value second_holds;
    std::vector<Value> closed_with_owners; // second, then first
};

TEST(Unique, EveryOperationClosesEachResourceOnce) {
    const OperationCase cases[] = {
        {"nothing", [](Owner&, Owner&) {}, {}, 7, 8, {8, 7}},
        {"move assignment over a held resource", [](Owner& first, Owner& second) { first = std::move(second); }, {7},
         8, -1, {8}},
        {"move assignment to itself",
         [](Owner& first, Owner&) {
             // Moves first into itself through a reference; the case expects nothing closed and
             // first still holding 7.
             Owner& alias = first;
             first = std::move(alias);
         },
         {}, 7, 8, {8, 7}},
        {"move construction", [](Owner& first, Owner&) { const Owner taken(std::move(first)); }, {7}, -1, 8, {8}},
        {"put over a held resource, then a new one through it",
         [](Owner& first, Owner&) {
             // put() is expected to close 7 first and hand out storage already set to -1; writing
             // 9 through it makes first own 9, which its destructor closes.
             Value* out = first.put();
             EXPECT_EQ(*out, -1);
             *out = 9;
         },
         {7}, 9, 8, {8, 9}},
        {"reset twice",
         [](Owner& first, Owner&) {
             first.reset();
             // The second reset finds -1 and closes nothing, so the operation closes only 7.
             first.reset();
         },
         {7}, -1, 8, {8}},
        {"detach hands the resource over", [](Owner& first, Owner&) { EXPECT_EQ(first.detach(), 7); }, {}, -1, 8, {8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Owner first(7);
            Owner second(8);
            // Cleared after both owners exist, so the log holds only what the operation closed.
            closed.clear();

            c.operation(first, second);

            EXPECT_EQ(closed, c.closed_by_operation);
            EXPECT_EQ(first.get(), c.first_holds);
            EXPECT_EQ(second.get(), c.second_holds);
            // Cleared again so that the check after the scope sees only the destructors; second is
            // destroyed before first, hence {8, 7}.
            closed.clear();
        }
        EXPECT_EQ(closed, c.closed_with_owners);
    }
}

} // namespace
