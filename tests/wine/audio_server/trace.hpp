// The trace that the server appends to the file named by SONOQUERY_TEST_TRACE:
// one line per event, fields separated by single spaces.
//
//   new <object>                      an object was made, with count 1
//   addref <object> <count>           the count after AddRef
//   release <object> <count>          the count after Release (may go below 0)
//   qi <object> <iid> <hr>            QueryInterface and its result
//   call <object> <method> [key=value ...] -> <hr>
//   seterrorinfo <object>             error information set before a call returned
//   alloc <block>                     a block handed out (mix_format, closest_match, effects)
//   free <block>                      the tool freed that block
//   problem <text>                    the scenario or the server went wrong
//   initialize <count>                after a later CoInitializeEx of the thread
//   uninitialize <count>              that first asked for the server, and after
//                                     each of its CoUninitialize: the count left
//   (and the lines of notifications.hpp)
//
// Result codes are eight upper-case hexadecimal digits, GUIDs upper case in
// braces, bytes and UTF-16 units lower-case hexadecimal without separators
// (two digits a byte, four a unit).
#pragma once

#include <audio_model/published.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace audio_server {

// The published values, from the instruments' one copy.
namespace published = audio_model::published;

// Reads the trace file's name from the environment; no name, no trace.
void open_trace();
void trace(std::string_view line);
// From now on only the lines of the server's own thread (step, notify, gone)
// and problems: measurements see no cost of tracing the tool's calls.
void trace_quietly();

std::string hr_text(HRESULT hr);
std::string guid_text(const GUID& guid);
std::string bytes_text(const void* data, std::size_t size);
// The units of a NUL-terminated UTF-16 string, without the terminator.
std::string units_text(const WCHAR* text);
// The bytes of a WAVEFORMATEX: the header and cbSize more; "null" for none.
std::string format_text(const WAVEFORMATEX* format);

} // namespace audio_server
