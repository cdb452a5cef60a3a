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
// noenv.obj, see cmake/startup.cmake). What is left of the start-up's copy is
// one allocation of eight bytes for the empty argument table.
#if defined(__MINGW32__)

extern "C" int __getmainargs(int* argc, char*** argv, char*** environment, int /*expand_wildcards*/,
                             void* /*startup_info*/) {
    static char* empty_table[] = {nullptr};
    *argc = 0;
    *argv = empty_table;
    *environment = empty_table;
    return 0;
}

#endif
