#pragma once
// The headless station: command line, start-up, main loop and shutdown.
#include <string>
#include <vector>

namespace mrl {

// Runs MRLService with its arguments (without the program name); returns the
// process exit code.
int RunServiceProgram(const std::vector<std::string>& args);

}  // namespace mrl
