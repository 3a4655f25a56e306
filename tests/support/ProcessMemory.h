#pragma once
// How much memory this test process has held, for tests of bounded memory.
#include <fstream>
#include <string>

namespace mrl::test {

// The peak resident size of this process in KiB, from the kernel; -1 when
// it cannot be read.
inline long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace mrl::test
