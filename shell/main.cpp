#include <cstdio>
#include <exception>

#include "shell/DesktopMain.h"

int main(int argc, char** argv) {
  // The last-chance handler: a message and exit code 1.
  try {
    return mrl::RunDesktopProgram(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "TalvoMirelon: %s\n", e.what());
    return 1;
  }
}
