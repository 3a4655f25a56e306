// Guards the MRLService command line: switch syntax, table order, modifiers, unbuilt switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "service/ServiceCommandLine.h"
#include "service/ServiceMain.h"

namespace mrl {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLineTest, SwitchesAreParsed) {
  using A = TServiceAction;
  const struct {
    Args args;
    A action;
    bool silent, portable;
    Args unrecognised;
  } cases[] = {
      {{}, A::RunService, false, false, {}},
      {{"-portable"}, A::RunService, false, true, {}},
      {{"/PORTABLE"}, A::RunService, false, true, {}},
      {{"-Silent"}, A::RunService, true, false, {}},
      {{"-installservice", "/silent", "-Portable"}, A::InstallService, true, true, {}},
      {{"/UnInstallService"}, A::UninstallService, false, false, {}},
      {{"-registerserver"}, A::RegisterServer, false, false, {}},
      {{"-unregisterserver"}, A::UnregisterServer, false, false, {}},
      {{"/regserver"}, A::RegServer, false, false, {}},
      {{"-UNREGSERVER"}, A::UnregServer, false, false, {}},
      {{"/install"}, A::Install, false, false, {}},
      {{"/uninstall"}, A::Uninstall, false, false, {}},
      // The first switch of the table wins, wherever it stands.
      {{"-unregserver", "-installservice"}, A::InstallService, false, false, {}},
      {{"-regserver", "-uninstallservice"}, A::UninstallService, false, false, {}},
      // Not switches: no prefix, a doubled prefix, a prefix alone, a longer name.
      {{"installservice", "--portable", "-", "-portablex", "\\silent"},
       A::RunService, false, false,
       {"installservice", "--portable", "-", "-portablex", "\\silent"}},
      {{"-portable", "extra"}, A::RunService, false, true, {"extra"}},
  };
  for (const auto& c : cases) {
    const TServiceCommandLine cl = ParseServiceCommandLine(c.args);
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(cl.Action, c.action) << what;
    EXPECT_EQ(cl.Silent, c.silent) << what;
    EXPECT_EQ(cl.Portable, c.portable) << what;
    EXPECT_EQ(cl.Unrecognised, c.unrecognised) << what;
  }
}

TEST(CommandLineTest, UnbuiltSwitchesEndWithCodeTwo) {
  for (const char* s : {"-registerserver", "-unregisterserver", "/regserver", "/unregserver"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunServiceProgram({s, "-silent"}), 2) << s;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not built yet"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

}  // namespace
}  // namespace mrl
