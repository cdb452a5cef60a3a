// How the C++ library's own error paths end in the mingw-w64 executable.
//
// The tool raises no exception as an error, yet libstdc++ links in what its
// error paths need: the default std::terminate handler, which names the type
// of an uncaught exception with its demangler and the C runtime's printf, and
// the functions that throw std::length_error and its kin, which bring the
// exception classes and a second std::string implementation. Together that is
// about half of the executable. Here each of them is a fatal stop instead, as
// running out of memory already is; none of them is reached by a correct run.
// Every function of the library's throwing set is defined, so that none of
// its own definitions is ever linked beside these.
#include <exception> // defines __GLIBCXX__ with libstdc++

#if defined(_WIN32) && defined(__GLIBCXX__)

#include <platform/fatal.hpp>

namespace __gnu_cxx {

void __verbose_terminate_handler() { platform::fatal_stop("terminate called"); }

} // namespace __gnu_cxx

namespace std {

void __throw_bad_exception() { platform::fatal_stop("bad exception"); }
void __throw_bad_alloc() { platform::fatal_stop("memory allocation failed"); }
void __throw_bad_array_new_length() { platform::fatal_stop("bad array new length"); }
void __throw_bad_cast() { platform::fatal_stop("bad cast"); }
void __throw_bad_typeid() { platform::fatal_stop("bad typeid"); }
void __throw_logic_error(const char* what) { platform::fatal_stop(what); }
void __throw_domain_error(const char* what) { platform::fatal_stop(what); }
void __throw_invalid_argument(const char* what) { platform::fatal_stop(what); }
void __throw_length_error(const char* what) { platform::fatal_stop(what); }
void __throw_out_of_range(const char* what) { platform::fatal_stop(what); }
void __throw_out_of_range_fmt(const char* format, ...) { platform::fatal_stop(format); }
void __throw_runtime_error(const char* what) { platform::fatal_stop(what); }
void __throw_range_error(const char* what) { platform::fatal_stop(what); }
void __throw_overflow_error(const char* what) { platform::fatal_stop(what); }
void __throw_underflow_error(const char* what) { platform::fatal_stop(what); }

} // namespace std

#endif
