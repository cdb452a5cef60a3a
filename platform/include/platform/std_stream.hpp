// Writing text to the process's standard output and standard error.
#pragma once

#include <platform/win.hpp>

#include <expected>
#include <string_view>

namespace platform {

enum class StdStream { Output, Error };

// Writes UTF-8 text to the stream: as UTF-8 bytes to files, pipes and UTF-8
// consoles, through WriteConsoleW to consoles with another output code page.
// A missing handle swallows the text. The error is the system's error code.
[[nodiscard]] std::expected<void, DWORD> write_std(StdStream stream, std::string_view utf8);

} // namespace platform
