// Does the main block read its switches as the program defines them and end the registration switches with the right message and exit code?
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "opcserver/OPCRegistration.h"
#include "shell/DesktopCommandLine.h"
#include "widgets/ShellTexts.h"

namespace mrl {
namespace {

// Each case goes through the parser and then the choice of action, so a wrong result may come from
// either step.
TEST(MainBlockCommandLine, SwitchesMatchWholeNamesWithEitherPrefixAndAnyCase) {
  struct TCase {
    std::vector<std::string> args;
    TMainBlockAction action;
  };
  // Where two switches compete, the registerserver or unregisterserver form wins over regserver
  // whether it comes first or second. Unknown words are no error and leave the normal run.
  const TCase cases[] = {
      {{}, TMainBlockAction::Run},
      {{"/RegServer", "/Silent"}, TMainBlockAction::RegisterServer},
      {{"-unregserver"}, TMainBlockAction::UnregisterServer},
      {{"/REGSERVER", "-registerserver"}, TMainBlockAction::RunasRegisterServer},
      {{"-unregisterserver", "-regserver"}, TMainBlockAction::RunasUnregisterServer},
      {{"/registerserverx"}, TMainBlockAction::Run},
      {{"--regserver"}, TMainBlockAction::Run},
      {{"regserver"}, TMainBlockAction::Run},
      {{"file.txt", "-nosplash"}, TMainBlockAction::Run},
  };
  for (const TCase& c : cases) {
    // front() must not be called on an empty vector, which the first case has.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    EXPECT_EQ(MainBlockAction(ParseDesktopCommandLine(c.args)), c.action);
  }
  // Both language switches are given on purpose: the parser records each flag and does not choose
  // between them.
  const TDesktopCommandLine cl =
      ParseDesktopCommandLine({"-Portable", "/NOSPLASH", "-russian", "/English", "-dumpstatistic", "-silent"});
  EXPECT_TRUE(cl.Portable && cl.NoSplash && cl.Russian && cl.English && cl.DumpStatistic && cl.Silent);
}

TEST(MainBlockCommandLine, RegistrationSwitchesKeepTheirExitCodes) {
  RegisterShellTexts();
  // Loaded instead of spelled out, so the comparison holds in whichever language is current.
  const std::string notAvailable = LoadResString(opc::rsOPCRegistrationNotAvailable);
  struct TCase {
    std::vector<std::string> args;
    int code;
    bool message;
  };
  // Registration is not built on this platform: every switch fails.
  const TCase cases[] = {
      {{"/regserver", "/silent"}, 4096, false},
      {{"/regserver"}, 1, true},
      {{"-unregserver", "-silent"}, 4096, false},
      {{"-unregserver"}, 1, true},
      // The elevated registrations report their failure also when silent.
      {{"/registerserver", "/silent"}, 1, true},
      {{"/unregisterserver"}, 1, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args.front());
    const TDesktopCommandLine cl = ParseDesktopCommandLine(c.args);
    std::vector<std::string> shown;
    // The callback stands in for the message box and collects each text, so a silent run can be
    // told by an empty list.
    const int code = RunRegistrationAction(MainBlockAction(cl), cl, [&](const std::string& t) { shown.push_back(t); });
    EXPECT_EQ(code, c.code);
    // Fatal on a mismatch, because front() below needs an element.
    ASSERT_EQ(shown.size(), c.message ? 1u : 0u);
    if (c.message) EXPECT_EQ(shown.front(), notAvailable);
  }
}

}  // namespace
}  // namespace mrl
