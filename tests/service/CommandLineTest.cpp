// Guards the MRLService command line: switch syntax, table order, modifiers, and the registration switches' codes and messages.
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

TEST(CommandLineTest, RegistrationSwitchesEndWithTheDesktopsCodes) {
  // Registration with the system is not available here: every switch fails.
  // A silent regserver or unregserver ends with 4096, which an exit status
  // cannot hold, so with 255; the elevated ones report their failure also
  // when silent.
  const struct {
    Args args;
    int code;
    bool message;
  } cases[] = {
      {{"/regserver", "-silent"}, 255, false},
      {{"/regserver"}, 1, true},
      {{"-unregserver", "/SILENT"}, 255, false},
      {{"-unregserver"}, 1, true},
      {{"-registerserver", "-silent", "-portable"}, 1, true},
      {{"/unregisterserver"}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunServiceProgram(c.args), c.code);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.message ? "MRLService: Регистрация OPC-сервера недоступна на этой платформе\n" : "");
  }
}

}  // namespace
}  // namespace mrl
