// The splitter of a command-line notification's user arguments on arbitrary
// text: it never crashes, and arguments quoted back and split again come out
// the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "notifications/ArgumentSplitter.h"

using namespace mrl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> arguments = SplitArguments(text);
  std::string quoted;
  for (const std::string& a : arguments) {
    quoted += " \"";
    for (char c : a) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  if (SplitArguments(quoted) != arguments) {
    std::fprintf(stderr, "quoted arguments split differently: %s\n", quoted.c_str());
    std::abort();
  }
  return 0;
}
