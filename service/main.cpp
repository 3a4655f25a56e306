/*
 * Hands the arguments after the program name to RunServiceProgram and returns its exit code.
 */
#include <string>
#include <vector>

#include "service/ServiceMain.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return mrl::RunServiceProgram(args);
}
