#include "service/ServiceMain.h"

#include <cstdio>

namespace mrl {

int RunServiceProgram(const std::vector<std::string>& args) {
  std::puts("MRLService: not built yet");
  return 1;
}

}  // namespace mrl
