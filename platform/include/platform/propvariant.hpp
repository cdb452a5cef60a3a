// The owner of a property value that a call fills in.
#pragma once

#include <platform/win.hpp>

namespace platform {

// A PROPVARIANT that starts empty and is cleared once when it holds a value
// (a string or block the platform allocated).
class PropVariant {
public:
    PropVariant() noexcept { PropVariantInit(&value_); }
    PropVariant(const PropVariant&) = delete;
    PropVariant& operator=(const PropVariant&) = delete;
    ~PropVariant() { reset(); }

    const PROPVARIANT& get() const noexcept { return value_; }
    // An out-parameter for calls that fill in a value.
    PROPVARIANT* put() noexcept {
        reset();
        return &value_;
    }
    // Clears the value now, if there is one; it is empty afterwards.
    void reset() noexcept {
        if (value_.vt != VT_EMPTY) PropVariantClear(&value_);
        PropVariantInit(&value_);
    }

private:
    PROPVARIANT value_;
};

} // namespace platform
