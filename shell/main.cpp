#include <cstdio>
#include <exception>

#include "shell/DesktopMain.h"

int main(int argc, char** argv) {
  // The last-chance handler: a message and exit code 1.
  try {
    const int code = mrl::RunDesktopProgram(argc, argv);
    // An exit status keeps only 8 bits: 4096 would read as success (0).
    return code >= 0 && code <= 255 ? code : 255;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "TalvoMirelon: %s\n", e.what());
    return 1;
  }
}
