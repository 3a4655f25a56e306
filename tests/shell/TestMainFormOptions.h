#pragma once
// The main form as the desktop's tests and benchmarks run it: Russian, a
// single-instance lock of its own (aName and the process), no service, no
// quitting on close and nothing printed. Each fixture adds its own log-in
// and deletion answers.
#include <unistd.h>

#include <string>

#include "shell/MainForm.h"

namespace mrl::test {

inline TMainFormOptions QuietMainFormOptions(const std::string& aName) {
  TMainFormOptions o;
  o.SingleInstanceName = aName + "-" + std::to_string(::getpid());
  o.CommandLine.Russian = true;
  o.ServiceRunning = [] { return false; };
  o.QuitOnClose = false;
  o.Report = [](const std::string&) {};
  return o;
}

}  // namespace mrl::test
