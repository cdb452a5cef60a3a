// The process: error mode, command line, standard handles, console and exit.
#include "state.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::detail {
namespace {

// Distinct, never dereferenced addresses for the two standard handles.
char input_handle_storage;
char output_handle_storage;
char error_handle_storage;
HANDLE input_handle() { return &input_handle_storage; }
HANDLE output_handle() { return &output_handle_storage; }
HANDLE error_handle() { return &error_handle_storage; }

// Maps the output and error ids to their streams. Input has its own InputState and, like any other
// id, gives null here.
StreamState* stream_for_std(DWORD which) {
    if (which == STD_OUTPUT_HANDLE) return &state().out;
    if (which == STD_ERROR_HANDLE) return &state().err;
    return nullptr;
}

// The stream behind a handle that GetStdHandle gave out, or null.
StreamState* stream_for_handle(HANDLE handle) {
    // The input handle gives null here, so WriteFile and WriteConsoleW on it fail with
    // ERROR_INVALID_HANDLE. A stream set up as Missing also counts as no stream.
    StreamState* stream = handle == output_handle() ? &state().out : handle == error_handle() ? &state().err : nullptr;
    return stream && stream->setup.kind != StreamKind::Missing ? stream : nullptr;
}

std::string handle_text(HANDLE handle) {
    if (!handle) return "null";
    if (handle == input_handle()) return "stdin";
    if (handle == output_handle()) return "stdout";
    if (handle == error_handle()) return "stderr";
    return "unknown";
}

// Writes every byte to the real descriptor: 0, or the error of WriteFile. A
// pipe whose reader has gone answers as WriteFile documents for an anonymous
// pipe whose read handle is closed; SIGPIPE is ignored from the process's
// start, so that the write sees EPIPE instead of ending the process.
DWORD pass_through(int fd, const void* data, std::size_t size) {
    // The loop writes until every byte is out. A partial write advances the pointer and shrinks
    // the remaining count, and EINTR retries.
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EPIPE) return ERROR_BROKEN_PIPE;
        // A zero-byte write, or any error other than EINTR and EPIPE, ends the loop with
        // ERROR_NO_DATA.
        if (written <= 0) return ERROR_NO_DATA;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// One argument as the Microsoft C runtime reads it back: quoted when it has
// white space or quotes or is empty; backslashes doubled before a quote.
std::string quote_argument(const std::string& arg) {
    // Plain arguments pass unchanged. An empty one must be quoted, or it would vanish from the
    // line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are only counted until the next character shows what they precede. Before a
        // quote, each is doubled and one more escapes the quote, so a\"b becomes "a\\\"b". Before
        // anything else, they are kept as they were.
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
    // The program name is quoted when it is empty or contains a space or tab. Any quote inside it
    // is left as it is.
    return name.empty() || name.find_first_of(" \t") != std::string::npos ? "\"" + name + "\"" : name;
}

// A pipe whose one byte wakes a ReadFile that waits on the real standard input.
int* wake_pipe() {
    // Created once, on first use; the function-local static makes the setup run a single time even
    // with several threads. The pipe is non-blocking, so draining stops when it is empty and a
    // wake never blocks the writer. If pipe2 fails, both ends are -1, waking does nothing and
    // readers poll standard input alone.
    static int* fds = [] {
        static int pair[2] = {-1, -1};
        if (::pipe2(pair, O_CLOEXEC | O_NONBLOCK) != 0) pair[0] = pair[1] = -1;
        return pair;
    }();
    return fds;
}

// Finds the caller's live thread object, which is used to see cancel requests. A thread with no
// such object gets null and cannot be cancelled.
KernelObject* current_thread_object() {
    for (auto& k : state().kernel_objects)
        if (k->kind == KernelObject::Kind::Thread && !k->orphaned && k->thread_id == std::this_thread::get_id())
            return k.get();
    return nullptr;
}

enum class ReadEnd { Data, End, BrokenPipe, Aborted };

// Sockets count as pipes here, as they do in file_type_of.
bool is_pipe(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Reads the real standard input; a CancelSynchronousIo on this thread wakes it.
ReadEnd read_passthrough(std::unique_lock<std::recursive_mutex>& lock, KernelObject* me, char* buffer,
                         DWORD size, DWORD& got) {
    // The cancel flag is checked before each wait, so a cancel set while the thread was between
    // polls is still seen.
    for (;;) {
        if (me && me->cancel_io) {
            me->cancel_io = false;
            return ReadEnd::Aborted;
        }
        if (me) me->reading = true;
        // The state lock is released for the blocking poll so other threads can run sim calls and
        // set cancel_io meanwhile. The reading flag marks that this thread is waiting.
        lock.unlock();
        pollfd fds[2] = {{0, POLLIN, 0}, {wake_pipe()[0], POLLIN, 0}};
        // A timeout of -1 blocks until standard input or the wake pipe is ready. Without a wake
        // pipe, only standard input is polled.
        int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
        if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) {
            char drain[16];
            // The wake pipe is non-blocking, so this loop drains every pending wake byte and stops
            // when the pipe is empty.
            while (::read(fds[1].fd, drain, sizeof drain) > 0) {
            }
        }
        ssize_t n = 0;
        bool readable = ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
        if (readable) n = ::read(0, buffer, size);
        lock.lock();
        if (me) me->reading = false;
        // A wake without input, or a read cut short by a signal, loops back to check the cancel
        // flag and wait again.
        if (!readable || (n < 0 && errno == EINTR)) continue;
        if (n > 0) {
            got = static_cast<DWORD>(n);
            return ReadEnd::Data;
        }
        // A read of 0 bytes or a failed read ends the input. It counts as a broken pipe when
        // standard input is a pipe or socket, and as end of file otherwise.
        return is_pipe(0) ? ReadEnd::BrokenPipe : ReadEnd::End;
    }
}

ReadEnd read_scripted(std::unique_lock<std::recursive_mutex>& lock, KernelObject* me, char* buffer, DWORD size,
                      DWORD& got) {
    State& s = state();
    // The generation is taken once at the start. If the state is reset while this thread waits,
    // the read ends as aborted instead of reading from the new script.
    const int generation = s.generation;
    for (;;) {
        if (me && me->cancel_io) {
            me->cancel_io = false;
            return ReadEnd::Aborted;
        }
        if (generation != s.generation) return ReadEnd::Aborted;
        if (!s.in.pending.empty() && size > 0) {
            // At most size bytes are taken and the rest stays queued: with 10 bytes pending and a
            // size of 4, 4 are returned and 6 remain.
            got = static_cast<DWORD>(std::min<std::size_t>(size, s.in.pending.size()));
            std::memcpy(buffer, s.in.pending.data(), got);
            s.in.pending.erase(0, got);
            return ReadEnd::Data;
        }
        // A File stream ends as soon as its pending bytes run out, without end_input. A Pipe that
        // ends reports a broken pipe; any other kind reports end of file.
        if (s.in.ended || s.in.kind == StreamKind::File)
            return s.in.kind == StreamKind::Pipe ? ReadEnd::BrokenPipe : ReadEnd::End;
        if (me) me->reading = true;
        // Waiting releases the lock. send_input, end_input and set_stream notify this condition so
        // the loop checks again.
        state_changed().wait(lock);
        if (me) me->reading = false;
    }
}

// Any handle other than the input and output handles maps to descriptor 2; callers pass only the
// three standard handles.
int descriptor_of(HANDLE handle) { return handle == input_handle() ? 0 : handle == output_handle() ? 1 : 2; }

DWORD file_type_of(HANDLE handle) {
    const State& s = state();
    StreamKind kind = handle == input_handle()    ? s.in.kind
                      : handle == output_handle() ? s.out.setup.kind
                      : handle == error_handle()  ? s.err.setup.kind
                                                  : StreamKind::Missing;
    // Scripted kinds answer from their setup; only PassThrough asks the real descriptor.
    switch (kind) {
    case StreamKind::File: return FILE_TYPE_DISK;
    case StreamKind::Console: return FILE_TYPE_CHAR;
    case StreamKind::Pipe: return FILE_TYPE_PIPE;
    case StreamKind::Missing: return FILE_TYPE_UNKNOWN;
    case StreamKind::PassThrough: break;
    }
    struct stat st {};
    if (::fstat(descriptor_of(handle), &st) != 0) return FILE_TYPE_UNKNOWN;
    // As in is_pipe, a socket reports FILE_TYPE_PIPE. Any other file that is not a character
    // device reports FILE_TYPE_DISK.
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
    if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
    return FILE_TYPE_DISK;
}

// Real signals become console control events: the handler only writes the
// signal's number to a pipe, a sim thread reads it and delivers the event.
int signal_pipe[2] = {-1, -1};

// Only write is called, which is allowed in a signal handler. errno is saved and restored so the
// interrupted code does not see it changed.
void on_signal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

// SIGINT gives CTRL_C_EVENT and SIGQUIT gives CTRL_BREAK_EVENT. Any other signal, here SIGTERM,
// gives CTRL_CLOSE_EVENT.
DWORD event_of_signal(int signal) {
    return signal == SIGINT ? CTRL_C_EVENT : signal == SIGQUIT ? CTRL_BREAK_EVENT : CTRL_CLOSE_EVENT;
}

void install_signal_bridge() {
    static bool installed = false;
    // The bridge is installed at most once. If the pipe cannot be made, the signals keep their
    // previous actions.
    if (installed || ::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
    installed = true;
    // The detached thread reads one signal number at a time and hands delivery to the sim thread.
    // It stops when a read fails with anything other than EINTR.
    std::thread([] {
        char byte = 0;
        while (::read(signal_pipe[0], &byte, 1) == 1 || errno == EINTR) {
            int signal = static_cast<unsigned char>(byte);
            run_on_sim_thread([signal] { deliver_console_event(event_of_signal(signal), signal); });
        }
    }).detach();
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGQUIT, SIGTERM}) ::sigaction(signal, &action, nullptr);
}

// Ends the process as the signal's default action would.
[[noreturn]] void end_by_signal(int signal) {
    // Restoring the default action before raising makes the process end by that signal. The _exit
    // with 128 plus the signal number is reached only if raise returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    ::_exit(128 + signal);
}

} // namespace

void wake_passthrough_reader() {
    // Writes one byte to the wake pipe so a passthrough reader blocked in poll wakes and re-checks
    // its cancel flag. Nothing happens when the pipe could not be created.
    if (int fd = wake_pipe()[1]; fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
}

void deliver_console_event(DWORD event, int signal) {
    // The handlers are copied under the lock and then called without it, so a handler can itself
    // call the sim's functions.
    std::vector<PHANDLER_ROUTINE> handlers;
    int generation = 0;
    {
        SIM_GUARD;
        handlers = state().console_handlers;
        generation = state().generation;
    }
    bool handled = false;
    // Handlers run from the most recently added backwards, and the first one that returns TRUE
    // stops the walk.
    for (auto it = handlers.rbegin(); it != handlers.rend() && !handled; ++it) handled = (*it)(event) != FALSE;
    {
        SIM_GUARD;
        // A delivery is recorded only when no reset happened while the handlers ran, so it never
        // lands in a fresh state.
        if (generation == state().generation) state().console_deliveries.push_back({event, handled});
    }
    // For a real signal, the process ends when no handler took the event, and always for a close
    // event even when a handler did.
    if (signal != 0 && (!handled || event == CTRL_CLOSE_EVENT)) end_by_signal(signal);
}

// Windows ends no process for writing to a pipe without a reader.
void ignore_broken_pipe_signal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

std::u16string process_command_line() {
    // The Linux process file holds the arguments, each followed by a NUL byte.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        // A final argument without a NUL still counts. Because the last NUL moves start past the
        // end, no empty argument follows it. An empty or unreadable file gives no arguments and an
        // empty command line.
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return command_line_for(args);
}

} // namespace sim::detail

namespace sim {

using namespace detail;

// The first argument is quoted by the program-name rule and the others by the argument rule. All
// are joined by single spaces and converted from UTF-8 to UTF-16.
std::u16string command_line_for(const std::vector<std::string>& args) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) line += ' ';
        line += i == 0 ? quote_program_name(args[i]) : quote_argument(args[i]);
    }
    return utf8_to_utf16(line);
}

void set_command_line(std::u16string command_line) {
    SIM_GUARD;
    // Pointers returned earlier by GetCommandLineW point into the replaced string and may no
    // longer be valid.
    state().command_line = std::move(command_line);
}

UINT error_mode() {
    SIM_GUARD;
    return state().error_mode;
}

void set_stream(DWORD which, StreamSetup setup) {
    SIM_GUARD;
    if (which == STD_INPUT_HANDLE) {
        // Resetting input drops any pending bytes and the ended flag. The notify wakes a scripted
        // reader so it re-checks the new setup.
        state().in = InputState{setup.kind, {}, false};
        state_changed().notify_all();
    } else if (StreamState* stream = stream_for_std(which)) {
        *stream = StreamState{setup, {}, {}, {}};
    }
}

// The bytes queue up for ReadFile, and the notify wakes a scripted reader waiting for them.
void send_input(std::string_view bytes) {
    SIM_GUARD;
    state().in.pending += bytes;
    state_changed().notify_all();
}

// After this, a scripted reader ends once the pending bytes are used up: as end of file, or as a
// broken pipe for a Pipe stream.
void end_input() {
    SIM_GUARD;
    state().in.ended = true;
    state_changed().notify_all();
}

// Passes 0 as the signal, so this delivery never ends the process.
void raise_console_event(DWORD event) {
    run_on_sim_thread([event] { deliver_console_event(event, 0); });
}

std::vector<ConsoleDelivery> console_deliveries() {
    SIM_GUARD;
    return state().console_deliveries;
}

std::string stream_bytes(DWORD which) {
    SIM_GUARD;
    StreamState* stream = stream_for_std(which);
    return stream ? stream->bytes : std::string();
}

std::u16string console_text(DWORD which) {
    SIM_GUARD;
    StreamState* stream = stream_for_std(which);
    return stream ? stream->console : std::u16string();
}

std::vector<std::string> stream_writes(DWORD which) {
    SIM_GUARD;
    StreamState* stream = stream_for_std(which);
    return stream ? stream->writes : std::vector<std::string>();
}

} // namespace sim

using namespace sim::detail;
using sim::StreamKind;

UINT SetErrorMode(UINT mode) {
    SIM_GUARD;
    // Returns the mode that was set before and logs it as the result.
    UINT previous = std::exchange(state().error_mode, mode);
    record("SetErrorMode", "", hex32(mode), static_cast<HRESULT>(previous));
    return previous;
}

LPWSTR GetCommandLineW() {
    SIM_GUARD;
    record("GetCommandLineW", "", "", S_OK);
    // The pointer is into the state's string and stays valid until set_command_line replaces it.
    return state().command_line.data();
}

HANDLE GetStdHandle(DWORD std_handle) {
    SIM_GUARD;
    // A Missing stream gives null without setting an error. An unknown id gives
    // INVALID_HANDLE_VALUE with ERROR_INVALID_HANDLE.
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (std_handle == STD_INPUT_HANDLE)
        handle = state().in.kind == StreamKind::Missing ? nullptr : input_handle();
    else if (StreamState* stream = stream_for_std(std_handle))
        handle = stream->setup.kind == StreamKind::Missing ? nullptr
                 : std_handle == STD_OUTPUT_HANDLE         ? output_handle()
                                                           : error_handle();
    else
        thread_last_error() = ERROR_INVALID_HANDLE;
    // An unknown id is logged as a signed number, because the standard ids are negative values
    // cast to DWORD.
    std::string which = std_handle == STD_INPUT_HANDLE   ? "STD_INPUT_HANDLE"
                        : std_handle == STD_OUTPUT_HANDLE ? "STD_OUTPUT_HANDLE"
                        : std_handle == STD_ERROR_HANDLE ? "STD_ERROR_HANDLE"
                                                         : std::to_string(static_cast<std::int32_t>(std_handle));
    record("GetStdHandle", "", which + " -> " + handle_text(handle), S_OK);
    return handle;
}

BOOL GetConsoleMode(HANDLE console, LPDWORD mode) {
    SIM_GUARD;
    StreamState* stream = stream_for_handle(console);
    // Only a Console stream has a mode, and a null mode pointer also fails.
    BOOL ok = stream && stream->setup.kind == StreamKind::Console && mode ? TRUE : FALSE;
    if (ok)
        *mode = 0x3; // ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT
    else
        thread_last_error() = ERROR_INVALID_HANDLE;
    record("GetConsoleMode", "", handle_text(console), ok);
    return ok;
}

UINT GetConsoleOutputCP() {
    SIM_GUARD;
    const State& s = state();
    // The output stream's code page comes first, then the error stream's. With neither set up as
    // Console, the answer is 437.
    UINT cp = s.out.setup.kind == StreamKind::Console   ? s.out.setup.code_page
              : s.err.setup.kind == StreamKind::Console ? s.err.setup.code_page
                                                       : 437u;
    record("GetConsoleOutputCP", "", "", static_cast<HRESULT>(cp));
    return cp;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written, LPOVERLAPPED) {
    SIM_GUARD;
    // Zeroed first so that every failure reports 0 bytes written.
    if (bytes_written) *bytes_written = 0;
    StreamState* stream = stream_for_handle(file);
    BOOL ok = FALSE;
    if (!stream) {
        thread_last_error() = ERROR_INVALID_HANDLE;
    } else if (stream->setup.fail_writes) {
        thread_last_error() = stream->setup.write_error;
    } else if (stream->setup.kind == StreamKind::PassThrough) {
        // Passthrough output goes to the real descriptor 1 or 2, chosen by the handle.
        const DWORD error = pass_through(file == output_handle() ? 1 : 2, buffer, bytes_to_write);
        ok = error == 0 ? TRUE : FALSE;
        if (!ok) thread_last_error() = error;
    } else {
        // Captured bytes go to two places: the running byte string, and one entry per call in
        // writes, which keeps the call boundaries.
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
    SIM_GUARD;
    if (chars_written) *chars_written = 0;
    StreamState* stream = stream_for_handle(console);
    BOOL ok = FALSE;
    // Console writes need a Console stream; pipes and files fail here with ERROR_INVALID_HANDLE.
    if (!stream || stream->setup.kind != StreamKind::Console) {
        thread_last_error() = ERROR_INVALID_HANDLE;
    } else if (stream->setup.fail_writes) {
        thread_last_error() = stream->setup.write_error;
    } else {
        // chars_to_write counts UTF-16 units. The text is kept as UTF-16 in console and as UTF-8
        // in writes.
        std::u16string text(static_cast<const char16_t*>(buffer), chars_to_write);
        stream->console += text;
        stream->writes.push_back(utf16_to_utf8(text));
        ok = TRUE;
    }
    if (ok && chars_written) *chars_written = chars_to_write;
    record("WriteConsoleW", "", handle_text(console) + " chars=" + std::to_string(chars_to_write), ok);
    return ok;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read, LPOVERLAPPED) {
    // A plain lock is used instead of SIM_GUARD because the readers below unlock and relock it
    // while they wait.
    std::unique_lock lock(state_mutex());
    if (bytes_read) *bytes_read = 0;
    DWORD got = 0;
    BOOL ok = FALSE;
    // Only the input handle can be read. The output handles fail as access denied, and anything
    // else as an invalid handle.
    if (file != input_handle() || state().in.kind == StreamKind::Missing || !buffer) {
        thread_last_error() = file == output_handle() || file == error_handle() ? ERROR_ACCESS_DENIED
                                                                               : ERROR_INVALID_HANDLE;
    } else {
        // The delay is slept without the lock, so other threads are not held up.
        if (const auto delay = state().read_delay; delay.count() > 0) {
            lock.unlock();
            std::this_thread::sleep_for(delay);
            lock.lock();
        }
        KernelObject* me = current_thread_object();
        auto* bytes = static_cast<char*>(buffer);
        ReadEnd end = state().in.kind == StreamKind::PassThrough ? read_passthrough(lock, me, bytes, bytes_to_read, got)
                                                                 : read_scripted(lock, me, bytes, bytes_to_read, got);
        // End of input counts as success with 0 bytes, which the caller sees as end of file. A
        // broken pipe and an aborted read fail with their own errors.
        ok = end == ReadEnd::Data || end == ReadEnd::End ? TRUE : FALSE;
        if (end == ReadEnd::BrokenPipe) thread_last_error() = ERROR_BROKEN_PIPE;
        if (end == ReadEnd::Aborted) thread_last_error() = ERROR_OPERATION_ABORTED;
    }
    if (bytes_read) *bytes_read = got;
    record("ReadFile", "", handle_text(file) + " bytes=" + std::to_string(bytes_to_read) + " -> " + std::to_string(got),
           ok);
    return ok;
}

DWORD GetFileType(HANDLE file) {
    SIM_GUARD;
    bool known = file == input_handle() || file == output_handle() || file == error_handle();
    DWORD type = known ? file_type_of(file) : FILE_TYPE_UNKNOWN;
    // Success clears the thread's last error to 0. A handle other than the three standard ones is
    // unknown.
    thread_last_error() = type == FILE_TYPE_UNKNOWN ? ERROR_INVALID_HANDLE : 0;
    record("GetFileType", "", handle_text(file), static_cast<HRESULT>(type));
    return type;
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    SIM_GUARD;
    auto& handlers = state().console_handlers;
    BOOL ok = TRUE;
    if (!handler) {
        // Ignoring Ctrl+C for the process is not part of the simulation.
        ok = FALSE;
        thread_last_error() = ERROR_INVALID_PARAMETER;
    } else if (add) {
        handlers.push_back(handler);
        // Real signals are bridged only when input is PassThrough, and install_signal_bridge does
        // nothing after its first success.
        if (state().in.kind == StreamKind::PassThrough) install_signal_bridge();
    } else if (auto it = std::find(handlers.rbegin(), handlers.rend(), handler); it != handlers.rend()) {
        handlers.erase(std::next(it).base());
    } else {
        ok = FALSE;
        thread_last_error() = ERROR_INVALID_PARAMETER;
    }
    record("SetConsoleCtrlHandler", "", "handler=" + pointer_text(reinterpret_cast<const void*>(handler)) +
                                            " add=" + std::to_string(add), ok);
    return ok;
}

void ExitProcess(UINT exit_code) {
    // _exit ends the process at once, without running atexit handlers or flushing C stdio buffers.
    record("ExitProcess", "", std::to_string(exit_code), S_OK);
    ::_exit(static_cast<int>(exit_code));
}

// The fail-fast code is ignored, and every call ends with the same status.
void __fastfail(unsigned int) { ::_exit(sim::FAIL_FAST_EXIT_STATUS); }
