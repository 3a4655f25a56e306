#pragma once
// Benchmarks answer for a machine of a given size: the process (and the
// children it starts afterwards) keeps to the first aCount CPUs it may use.
#include <sched.h>

namespace mrl::bench {

inline void PinToCPUs(int aCount) {
  if (aCount <= 0) return;
  cpu_set_t allowed, chosen;
  CPU_ZERO(&allowed);
  CPU_ZERO(&chosen);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < aCount; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  sched_setaffinity(0, sizeof chosen, &chosen);
}

}  // namespace mrl::bench
