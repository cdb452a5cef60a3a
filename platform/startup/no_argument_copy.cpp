// How the project's executables start when built with mingw-w64: without the
// C runtime's copy of the command line.
//
// The runtime's start-up code asks __getmainargs for argc, argv and the
// environment table, then copies every argument onto the heap and does not
// check those allocations: when memory runs out there, with a long argument,
// the process dies of an access violation before main runs and prints nothing.
// The executables read their arguments themselves from GetCommandLineW, where
// running out of memory is a fatal stop, so the runtime gets no arguments and
// an empty environment table from this definition, which the linker takes
// instead of the C runtime's (the counterpart of MSVC's noarg.obj and
// noenv.obj, see cmake/startup.cmake).
//
// What is left of the copy is the allocation of the empty argument table,
// eight bytes, whose terminator the start-up writes without a check. When
// that allocation fails, the write to address zero is the fatal stop too.
#if defined(__MINGW32__)

#include <platform/fatal.hpp>
#include <platform/win.hpp>

namespace {

// From the runtime's request for the arguments until the static constructors
// run: the start-up code in between copies the argument table.
bool copying_arguments = false;
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;

// The runtime's start-up passes exceptions on to the filter that was set
// before its own.
LONG WINAPI argument_copy_failed(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    const bool write_to_null = record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
                               record.NumberParameters >= 2 && record.ExceptionInformation[0] == 1 &&
                               record.ExceptionInformation[1] == 0;
    if (copying_arguments && write_to_null) platform::fatal_stop("memory allocation failed");
    return previous_filter ? previous_filter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

[[gnu::constructor]] void arguments_copied() { copying_arguments = false; }

} // namespace

extern "C" int __getmainargs(int* argc, char*** argv, char*** environment, int /*expand_wildcards*/,
                             void* /*startup_info*/) {
    static char* empty_table[] = {nullptr};
    *argc = 0;
    *argv = empty_table;
    *environment = empty_table;
    copying_arguments = true;
    previous_filter = SetUnhandledExceptionFilter(argument_copy_failed);
    return 0;
}

#endif
