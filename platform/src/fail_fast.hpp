// The system's fail-fast facility, __fastfail, for the platform's own sources:
// the installed headers do not declare it in a program's namespace.
#pragma once

#include <platform/win.hpp>

#ifdef _WIN32
#  include <intrin.h>
#  if defined(__MINGW32__) && !defined(__INTRINSIC_DEFINED___fastfail)
// mingw-w64's <intrin.h> lacks the fail-fast intrinsic: the same instruction,
// with the code in ECX, as the system defines it.
[[noreturn]] inline void __fastfail(unsigned int code) {
    __asm__ __volatile__("int $0x29" : : "c"(code) : "memory");
    __builtin_unreachable();
}
#  endif
#endif
