// The entry of a folder's fuzz program: its first argument names the target
// to run; the rest are libFuzzer's (options, corpus folders, inputs).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/FuzzTargets.h"

namespace {

const mrl::fuzz::TFuzzTarget* Chosen = nullptr;

}  // namespace

// libFuzzer calls this before it reads its own options, so the name is taken
// off the command line here and the rest is left to it.
extern "C" int LLVMFuzzerInitialize(int* aArgc, char*** aArgv) {
  char** argv = *aArgv;
  if (*aArgc > 1)
    for (std::size_t i = 0; i < mrl::fuzz::kTargetCount; ++i)
      if (std::strcmp(argv[1], mrl::fuzz::kTargets[i].Name) == 0) Chosen = &mrl::fuzz::kTargets[i];
  if (Chosen == nullptr) {
    std::fprintf(stderr, "usage: %s <target> [libFuzzer options] [corpus or input...]\ntargets:", argv[0]);
    for (std::size_t i = 0; i < mrl::fuzz::kTargetCount; ++i) std::fprintf(stderr, " %s", mrl::fuzz::kTargets[i].Name);
    std::fprintf(stderr, "\n");
    std::exit(2);
  }
  for (int i = 1; i < *aArgc; ++i) argv[i] = argv[i + 1];
  --*aArgc;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, std::size_t aSize) { return Chosen->Run(aData, aSize); }
