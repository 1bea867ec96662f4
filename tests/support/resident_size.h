// The resident size of this process, for the probes that measure memory.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace vantoro::testing {

// VmRSS of /proc/self/status in kB (0 where it cannot be read).
inline long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

}  // namespace vantoro::testing
