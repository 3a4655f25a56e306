#include <cstdio>
#include <exception>

#include "opcserver/OPCRegistration.h"
#include "shell/DesktopMain.h"

int main(int argc, char** argv) {
  // The last-chance handler: a message and exit code 1.
  try {
    const int code = mrl::RunDesktopProgram(argc, argv);
    return mrl::opc::ProcessExitStatus(code);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "TalvoMirelon: %s\n", e.what());
    return 1;
  }
}
