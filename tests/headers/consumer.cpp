// Compiles only while the installed headers leave a program's view of the
// system as the system's headers give it: no WIN32_LEAN_AND_MEAN imposed, no
// system macro undefined, no __fastfail declared. (NOMINMAX is not checked:
// mingw-w64's C++ library defines it for every program.)
#include "installed_headers.inc"

#include <windows.h>
#include <mmreg.h>

#ifdef WIN32_LEAN_AND_MEAN
#  error "an installed header defines WIN32_LEAN_AND_MEAN"
#endif

// What the system's headers give a program that asks for all of <windows.h>.
[[maybe_unused]] const auto consumer_shell_execute = &ShellExecuteW;
static_assert(SPEAKER_FRONT_LEFT == 0x1 && SPEAKER_FRONT_RIGHT == 0x2 && SPEAKER_FRONT_CENTER == 0x4);

// True when ordinary lookup finds a __fastfail declared in the global namespace.
template <typename Code>
concept fail_fast_declared = requires(Code code) { __fastfail(code); };
#ifndef __INTRINSIC_DEFINED___fastfail
static_assert(!fail_fast_declared<unsigned int>, "an installed header declares __fastfail");
#endif
