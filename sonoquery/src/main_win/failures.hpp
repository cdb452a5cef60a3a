// The two ways the stream pipeline hands back an error: a failed call's code
// as a WindowsError, and any of the query's errors as a QueryError.
#pragma once

#include <platform/windows_error.hpp>
#include <sonoquery/error.hpp>

#include <expected>
#include <utility>

namespace sonoquery::detail {

// A failed call: its code with the thread's error information.
inline std::unexpected<platform::WindowsError> failed_call(HRESULT hr) {
    return std::unexpected(platform::WindowsError::from_failed_call(hr));
}

// Any error of the query's, as a QueryError.
inline std::unexpected<QueryError> failure(auto error) { return std::unexpected(QueryError{std::move(error)}); }

} // namespace sonoquery::detail
