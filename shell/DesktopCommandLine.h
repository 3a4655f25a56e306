#pragma once
// The command line of TalvoMirelon: a switch is an argument "-name" or
// "/name", the name compared without regard to case; position does not
// matter and other arguments are ignored.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mrl {

struct TDesktopCommandLine {
  bool RegisterServer = false;
  bool UnregisterServer = false;
  bool RegServer = false;
  bool UnregServer = false;
  bool Silent = false;
  bool Portable = false;
  bool NoSplash = false;
  bool Russian = false;
  bool English = false;
  bool DumpStatistic = false;
};

bool FindDesktopSwitch(const std::vector<std::string>& aArgs, std::string_view aName);
TDesktopCommandLine ParseDesktopCommandLine(const std::vector<std::string>& aArgs);

// What the main block does; the first that holds in this order decides.
enum class TMainBlockAction { RunasRegisterServer, RunasUnregisterServer, RegisterServer, UnregisterServer, Run };
TMainBlockAction MainBlockAction(const TDesktopCommandLine& aCommandLine);

// Runs a registration action and returns the exit code: regserver and
// unregserver end with 4096 on failure when silent (no message), else the
// failure's message is shown and the code is 1; their success is shown unless
// silent. registerserver and unregisterserver show a failure and end with 1,
// silent or not. aShow displays a message (a message box in the program).
int RunRegistrationAction(TMainBlockAction aAction, const TDesktopCommandLine& aCommandLine,
                          const std::function<void(const std::string&)>& aShow);

}  // namespace mrl
