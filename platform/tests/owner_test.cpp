// The owners' contracts, watched through the simulated Windows' trace and
// ledger: every operation lets go of what the owner held, exactly once.
#include <platform/com.hpp>
#include <platform/handle.hpp>
#include <platform/propvariant.hpp>

#include <sim/control.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using platform::ComPtr;
using platform::CoTaskMemPtr;

// How the resources of one owner kind are made and how their end is traced.
struct References {
    using Owner = ComPtr<IErrorInfo>;
    // Each case starts from sim::reset(), so the two error infos made first are numbered 1 and 2
    // in the trace, and one made by the operation is 3.
    static IErrorInfo* make() { return sim::make_error_info({}); }
    static std::string end_of(int n) { return "errorinfo#" + std::to_string(n) + " Release() -> 0"; }
    static constexpr std::string_view ending_call = "Release";
};

// The block's end is its CoTaskMemFree line; the trace shows the result as 0x00000000.
struct Blocks {
    using Owner = CoTaskMemPtr<std::uint32_t>;
    static std::uint32_t* make() { return static_cast<std::uint32_t*>(CoTaskMemAlloc(sizeof(std::uint32_t))); }
    static std::string end_of(int n) { return "CoTaskMemFree(block#" + std::to_string(n) + ") -> 0x00000000"; }
    static constexpr std::string_view ending_call = "CoTaskMemFree";
};

// An unnamed manual-reset event that starts unsignaled; the trace shows CloseHandle's TRUE result
// as 0x00000001.
struct Handles {
    using Owner = platform::Handle;
    static HANDLE make() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    static std::string end_of(int n) { return "CloseHandle(event#" + std::to_string(n) + ") -> 0x00000001"; }
    static constexpr std::string_view ending_call = "CloseHandle";
};

// Slot 0 of a case's resources holds null, so the holds fields can use 0 for an owner that holds
// nothing and 1 to 3 to index the resources directly.
template <class Kind>
using Resources = std::vector<decltype(Kind::make())>;

// Two owners, holding resources 1 and 2, then one operation, which may make
// resource 3 (0 stands for none).
template <class Kind>
struct OwnerCase {
    const char* name;
    std::function<void(typename Kind::Owner& first, typename Kind::Owner& second, Resources<Kind>& made)> operation;
    std::vector<int> ended_by_operation; // resources that the operation let go of, in order
    std::size_t first_holds;
    std::size_t second_holds;
    std::vector<int> ended_with_owners; // when the owners go, second then first
};

template <class Kind>
std::vector<std::string> ends(const std::vector<int>& resources) {
    std::vector<std::string> lines;
    for (const int n : resources) lines.push_back(Kind::end_of(n));
    return lines;
}

template <class Kind>
void check(const std::vector<OwnerCase<Kind>>& cases) {
    // Each case gets a fresh simulator and owners that are destroyed at the end of the inner
    // block, before the trace is read for ends caused by destruction.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        {
            Resources<Kind> resources = {nullptr, Kind::make(), Kind::make()};
            typename Kind::Owner first(resources[1]);
            typename Kind::Owner second(resources[2]);
            // Making the two resources is traced too; clearing here leaves only what the operation
            // itself ends.
            sim::clear_trace();

            c.operation(first, second, resources);

            EXPECT_EQ(sim::trace_lines_of({Kind::ending_call}), ends<Kind>(c.ended_by_operation));
            EXPECT_EQ(first.get(), resources[c.first_holds]);
            EXPECT_EQ(second.get(), resources[c.second_holds]);
            EXPECT_EQ(static_cast<bool>(first), c.first_holds != 0);
            sim::clear_trace();
        }
        // Second is declared after first, so it is destroyed first; a case where both still hold
        // resources expects {2, 1}.
        EXPECT_EQ(sim::trace_lines_of({Kind::ending_call}), ends<Kind>(c.ended_with_owners));
        EXPECT_EQ(sim::ledger_problems(), "");
    }
}

// The operations every owner has.
template <class Kind>
std::vector<OwnerCase<Kind>> moves_and_resets() {
    using Owner = typename Kind::Owner;
    using Made = Resources<Kind>;
    // For example, move assignment over a held resource makes first end resource 1 and take 2,
    // leaving second empty, so only 2 ends when the owners go.
    return {
        {"nothing", [](Owner&, Owner&, Made&) {}, {}, 1, 2, {2, 1}},
        {"move assignment over a held resource",
         [](Owner& first, Owner& second, Made&) { first = std::move(second); }, {1}, 2, 0, {2}},
        {"move assignment to itself",
         [](Owner& first, Owner&, Made&) {
             // Moving through a reference to itself must keep resource 1 and end nothing.
             Owner& alias = first;
             first = std::move(alias);
         },
         {}, 1, 2, {2, 1}},
        {"move construction",
         [](Owner& first, Owner&, Made&) {
             Owner taken(std::move(first));
             EXPECT_FALSE(first);
         },
         {1}, 0, 2, {2}},
        {"reset twice",
         [](Owner& first, Owner&, Made&) {
             first.reset();
             first.reset();
         },
         {1}, 0, 2, {2}},
    };
}

// The operations of the owners that calls fill in through put().
template <class Kind>
std::vector<OwnerCase<Kind>> shared_cases() {
    using Owner = typename Kind::Owner;
    using Made = Resources<Kind>;
    auto cases = moves_and_resets<Kind>();
    // put() must let go of the held resource before it hands out the slot, which it hands out
    // null.
    cases.push_back({"put over a held resource", [](Owner& first, Owner&, Made&) { EXPECT_EQ(*first.put(), nullptr); },
                     {1}, 0, 2, {2}});
    cases.push_back({"put, then a new resource through it",
                     [](Owner& first, Owner&, Made& made) {
                         // The resource written through the slot is appended as resource 3; first
                         // now owns it and ends it after second ends 2.
                         auto** out = first.put();
                         made.push_back(*out = Kind::make());
                     },
                     {1}, 3, 2, {2, 3}});
    return cases;
}

TEST(OwnerContract, ComPtrLetsGoOfItsReferenceOnce) {
    using Owner = References::Owner;
    using Made = Resources<References>;
    auto cases = shared_cases<References>();
    // put_void() follows the same rule as put(), for calls that take a void** out parameter.
    cases.push_back({"put_void over a held reference",
                     [](Owner& first, Owner&, Made&) { EXPECT_EQ(*first.put_void(), nullptr); }, {1}, 0, 2, {2}});
    // detach() ends nothing itself; the Release here is the one trace line, so resource 1 ends
    // exactly once.
    cases.push_back({"detach hands the reference over",
                     [](Owner& first, Owner&, Made&) { first.detach()->Release(); }, {1}, 0, 2, {2}});
    check(cases);
}

// Handle is checked only with moves and resets, since its cases use no put().
TEST(OwnerContract, CoTaskMemPtrFreesItsBlockOnce) { check(shared_cases<Blocks>()); }

TEST(OwnerContract, HandleClosesItsHandleOnce) { check(moves_and_resets<Handles>()); }

TEST(OwnerContract, HandleHoldsNothingForNullOrAnInvalidValue) {
    sim::reset();
    // Both null and INVALID_HANDLE_VALUE make an empty owner, and resetting one must not call
    // CloseHandle.
    for (const HANDLE nothing : {HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
        platform::Handle owner(nothing);
        EXPECT_FALSE(owner);
        owner.reset();
    }
    EXPECT_EQ(sim::trace_lines_of({"CloseHandle"}), std::vector<std::string>{});
}

// A PropVariant starts empty wherever it is made, and clears a value it holds
// once, whatever its type.
TEST(OwnerContract, PropVariantStartsEmptyAndClearsItsValueOnce) {
    sim::reset();
    // The storage is filled with a nonzero pattern, so the empty type read back must come from the
    // constructor, and destroying that empty value must call no PropVariantClear.
    alignas(platform::PropVariant) unsigned char storage[sizeof(platform::PropVariant)];
    std::memset(storage, 0xA5, sizeof storage);
    auto* value = new (storage) platform::PropVariant;
    EXPECT_EQ(value->get().vt, VT_EMPTY);
    value->~PropVariant();
    EXPECT_EQ(sim::trace_lines_of({"PropVariantClear"}), std::vector<std::string>{});

    platform::PropVariant number;
    // VT_UI4 is 19, the vt in the trace line; the second reset finds VT_EMPTY and clears nothing
    // more.
    number.put()->vt = VT_UI4;
    number.reset();
    number.reset();
    EXPECT_EQ(sim::trace_lines_of({"PropVariantClear"}), std::vector<std::string>{"PropVariantClear(vt=19) -> 0x00000000"});
    EXPECT_EQ(number.get().vt, VT_EMPTY);
    EXPECT_EQ(sim::ledger_problems(), "");
}

} // namespace
