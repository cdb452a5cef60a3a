// The process: error mode, command line, standard handles, console and exit.
#include "state.hpp"

#include <fstream>
#include <iterator>

#include <unistd.h>

namespace sim::detail {
namespace {

// Distinct, never dereferenced addresses for the two standard handles.
char output_handle_storage;
char error_handle_storage;
HANDLE output_handle() { return &output_handle_storage; }
HANDLE error_handle() { return &error_handle_storage; }

StreamState* stream_for_std(DWORD which) {
    if (which == STD_OUTPUT_HANDLE) return &state().out;
    if (which == STD_ERROR_HANDLE) return &state().err;
    return nullptr;
}

// The stream behind a handle that GetStdHandle gave out, or null.
StreamState* stream_for_handle(HANDLE handle) {
    StreamState* stream = handle == output_handle() ? &state().out : handle == error_handle() ? &state().err : nullptr;
    return stream && stream->setup.kind != StreamKind::Missing ? stream : nullptr;
}

std::string handle_text(HANDLE handle) {
    if (!handle) return "null";
    if (handle == output_handle()) return "stdout";
    if (handle == error_handle()) return "stderr";
    return "unknown";
}

bool pass_through(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// One argument as the Microsoft C runtime reads it back: quoted when it has
// white space or quotes or is empty; backslashes doubled before a quote.
std::string quote_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// The program name is read up to the next white space or the closing quote,
// without backslash escapes.
std::string quote_program_name(const std::string& name) {
    return name.empty() || name.find_first_of(" \t") != std::string::npos ? "\"" + name + "\"" : name;
}

} // namespace

std::u16string process_command_line() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return command_line_for(args);
}

} // namespace sim::detail

namespace sim {

using namespace detail;

std::u16string command_line_for(const std::vector<std::string>& args) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) line += ' ';
        line += i == 0 ? quote_program_name(args[i]) : quote_argument(args[i]);
    }
    return utf8_to_utf16(line);
}

void set_command_line(std::u16string command_line) { state().command_line = std::move(command_line); }

UINT error_mode() { return state().error_mode; }

void set_stream(DWORD which, StreamSetup setup) {
    if (StreamState* stream = stream_for_std(which)) *stream = StreamState{setup, {}, {}, {}};
}

std::string stream_bytes(DWORD which) {
    StreamState* stream = stream_for_std(which);
    return stream ? stream->bytes : std::string();
}

std::u16string console_text(DWORD which) {
    StreamState* stream = stream_for_std(which);
    return stream ? stream->console : std::u16string();
}

std::vector<std::string> stream_writes(DWORD which) {
    StreamState* stream = stream_for_std(which);
    return stream ? stream->writes : std::vector<std::string>();
}

} // namespace sim

using namespace sim::detail;
using sim::StreamKind;

UINT SetErrorMode(UINT mode) {
    UINT previous = std::exchange(state().error_mode, mode);
    record("SetErrorMode", "", hex32(mode), static_cast<HRESULT>(previous));
    return previous;
}

LPWSTR GetCommandLineW() {
    record("GetCommandLineW", "", "", S_OK);
    return state().command_line.data();
}

HANDLE GetStdHandle(DWORD std_handle) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (StreamState* stream = stream_for_std(std_handle))
        handle = stream->setup.kind == StreamKind::Missing ? nullptr
                 : std_handle == STD_OUTPUT_HANDLE         ? output_handle()
                                                           : error_handle();
    else
        state().last_error = ERROR_INVALID_HANDLE;
    std::string which = std_handle == STD_OUTPUT_HANDLE  ? "STD_OUTPUT_HANDLE"
                        : std_handle == STD_ERROR_HANDLE ? "STD_ERROR_HANDLE"
                                                         : std::to_string(static_cast<std::int32_t>(std_handle));
    record("GetStdHandle", "", which + " -> " + handle_text(handle), S_OK);
    return handle;
}

BOOL GetConsoleMode(HANDLE console, LPDWORD mode) {
    StreamState* stream = stream_for_handle(console);
    BOOL ok = stream && stream->setup.kind == StreamKind::Console && mode ? TRUE : FALSE;
    if (ok)
        *mode = 0x3; // ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT
    else
        state().last_error = ERROR_INVALID_HANDLE;
    record("GetConsoleMode", "", handle_text(console), ok);
    return ok;
}

UINT GetConsoleOutputCP() {
    const State& s = state();
    UINT cp = s.out.setup.kind == StreamKind::Console   ? s.out.setup.code_page
              : s.err.setup.kind == StreamKind::Console ? s.err.setup.code_page
                                                       : 437u;
    record("GetConsoleOutputCP", "", "", static_cast<HRESULT>(cp));
    return cp;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written, LPOVERLAPPED) {
    if (bytes_written) *bytes_written = 0;
    StreamState* stream = stream_for_handle(file);
    BOOL ok = FALSE;
    if (!stream) {
        state().last_error = ERROR_INVALID_HANDLE;
    } else if (stream->setup.fail_writes) {
        state().last_error = stream->setup.write_error;
    } else if (stream->setup.kind == StreamKind::PassThrough) {
        ok = pass_through(file == output_handle() ? 1 : 2, buffer, bytes_to_write) ? TRUE : FALSE;
        if (!ok) state().last_error = ERROR_NO_DATA;
    } else {
        std::string bytes(static_cast<const char*>(buffer), bytes_to_write);
        stream->bytes += bytes;
        stream->writes.push_back(std::move(bytes));
        ok = TRUE;
    }
    if (ok && bytes_written) *bytes_written = bytes_to_write;
    record("WriteFile", "", handle_text(file) + " bytes=" + std::to_string(bytes_to_write), ok);
    return ok;
}

BOOL WriteConsoleW(HANDLE console, const VOID* buffer, DWORD chars_to_write, LPDWORD chars_written, LPVOID) {
    if (chars_written) *chars_written = 0;
    StreamState* stream = stream_for_handle(console);
    BOOL ok = FALSE;
    if (!stream || stream->setup.kind != StreamKind::Console) {
        state().last_error = ERROR_INVALID_HANDLE;
    } else if (stream->setup.fail_writes) {
        state().last_error = stream->setup.write_error;
    } else {
        std::u16string text(static_cast<const char16_t*>(buffer), chars_to_write);
        stream->console += text;
        stream->writes.push_back(utf16_to_utf8(text));
        ok = TRUE;
    }
    if (ok && chars_written) *chars_written = chars_to_write;
    record("WriteConsoleW", "", handle_text(console) + " chars=" + std::to_string(chars_to_write), ok);
    return ok;
}

void ExitProcess(UINT exit_code) {
    record("ExitProcess", "", std::to_string(exit_code), S_OK);
    ::_exit(static_cast<int>(exit_code));
}

void __fastfail(unsigned int) { ::_exit(sim::FAIL_FAST_EXIT_STATUS); }
