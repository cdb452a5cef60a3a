// What the report says of the system: when it was made, the Windows version
// and the architectures of the process and of the machine.
#pragma once

#include "report.hpp"

#include <string>

namespace sonowatch::report {

// Now in UTC (GetSystemTime), as YYYY-MM-DDTHH:MM:SSZ.
std::string generated_now();

// The version and build (RtlGetVersion, found in ntdll.dll at run time, and
// the UBR value of the registry's CurrentVersion key), the architecture the
// executable was built for and the machine's (IsWow64Process2, found in
// kernel32.dll at run time, else GetNativeSystemInfo). The two sources' facts
// (stream_effects_manager, chain) are left as they are.
System system_facts();

} // namespace sonowatch::report
