// Blocks that the server hands to the tool, allocated with CoTaskMemAlloc. A
// malloc spy names each of them in the trace ("alloc <name>" when handed out,
// "free <name>" when the tool frees it with CoTaskMemFree).
#pragma once

#include <cstddef>
#include <string_view>

namespace audio_server {

// Registers the spy; a failure is traced as a problem.
void watch_frees();

// A new block holding a copy of `size` bytes (at least one byte is allocated,
// so the block is never null).
void* allocate_block(std::string_view name, const void* data, std::size_t size);

} // namespace audio_server
