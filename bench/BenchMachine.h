#pragma once
// A figure can only be judged where it was taken: every benchmark prints the
// machine's load and the CPUs it ran on beside its goal lines.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace mrl::bench {

// "load 2.61 3.40 4.32 (1, 5, 15 min), CPUs 0-1 of 8"
inline std::string MachineLine() {
  std::string load;
  {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (in >> one >> five >> fifteen) load = one + " " + five + " " + fifteen;
  }
  std::string cpus;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    // Runs of neighbours are written first-last.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      int last = cpu;
      while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &allowed)) ++last;
      if (!cpus.empty()) cpus += ",";
      cpus += std::to_string(cpu);
      if (last > cpu) cpus += "-" + std::to_string(last);
      cpu = last;
    }
  }
  return "load " + (load.empty() ? std::string("unknown") : load) + " (1, 5, 15 min), CPUs " +
         (cpus.empty() ? std::string("unknown") : cpus) + " of " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
}

inline void PrintMachine() { std::printf("machine  %s\n", MachineLine().c_str()); }

}  // namespace mrl::bench
