// One owner for every handle-like platform resource: a kernel handle, a block
// of task memory, a BSTR, a LocalAlloc buffer, a notification registration.
// What differs between them is a traits type:
//
//   struct Traits {
//       using type = ...;                        // the resource as the platform gives it
//       static constexpr type invalid() noexcept; // what holds nothing; also what put() hands out
//       static bool valid(type) noexcept;       // optional: when more than invalid() holds nothing
//       static void close(type) noexcept;       // gives a valid resource back
//   };
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

namespace platform {

template <class Traits>
class Unique {
public:
    using type = typename Traits::type;

    Unique() noexcept = default;
    // Takes over a resource that the caller owns.
    explicit Unique(type owned) noexcept : value_(owned) {}
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    Unique(Unique&& other) noexcept : value_(other.release()) {}
    Unique& operator=(Unique&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = other.release();
        }
        return *this;
    }
    ~Unique() { reset(); }

    type get() const noexcept { return value_; }
    type operator->() const noexcept
        requires std::is_pointer_v<type>
    {
        return value_;
    }
    explicit operator bool() const noexcept { return holds(value_); }

    // Gives the resource back now, if there is one.
    void reset() noexcept {
        const type old = release();
        if (holds(old)) Traits::close(old);
    }
    // An out-parameter for calls that hand over a new resource.
    type* put() noexcept {
        reset();
        return &value_;
    }
    // Hands the resource over to the caller, who gives it back.
    [[nodiscard]] type detach() noexcept { return release(); }

private:
    static bool holds(const type& value) noexcept {
        if constexpr (requires { { Traits::valid(value) } -> std::same_as<bool>; })
            return Traits::valid(value);
        else
            return value != Traits::invalid();
    }
    type release() noexcept { return std::exchange(value_, Traits::invalid()); }

    type value_ = Traits::invalid();
};

} // namespace platform
