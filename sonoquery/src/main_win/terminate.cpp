// The std::terminate handler of the mingw-w64 executable.
//
// libstdc++'s default handler names the type of an uncaught exception, which
// links its demangler and the C runtime's printf with floating-point
// formatting into the program: about a third of the executable. The tool
// raises no exception as an error; should the library's own throw paths ever
// end in std::terminate, that is a fatal stop like the others.
#include <exception> // defines __GLIBCXX__ with libstdc++

#if defined(_WIN32) && defined(__GLIBCXX__)

#include <platform/fatal.hpp>

namespace __gnu_cxx {

void __verbose_terminate_handler() { platform::fatal_stop("terminate called"); }

} // namespace __gnu_cxx

#endif
