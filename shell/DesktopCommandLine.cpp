/*
 * Turns the argument list into flags, picks one action from them and carries out the registration
 * actions. ParseDesktopCommandLine searches the list once per flag through FindDesktopSwitch,
 * MainBlockAction reduces the flags to a single action, and RunRegistrationAction maps that action
 * to the OPC module's own switch. No state is kept between the calls.
 */
#include "shell/DesktopCommandLine.h"

#include "opcserver/OPCRegistration.h"

namespace mrl {

namespace {

// Folds only the ASCII letters A to Z, so the result does not depend on the locale and other bytes
// must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// A lone "-" or "/" matches nothing. Just one leading character is dropped, so "--silent" is
// compared as "-silent" and is not found.
bool FindDesktopSwitch(const std::vector<std::string>& aArgs, std::string_view aName) {
  for (const std::string& a : aArgs)
    if (a.size() > 1 && (a[0] == '-' || a[0] == '/') && EqualNoCase(std::string_view(a).substr(1), aName)) return true;
  return false;
}

TDesktopCommandLine ParseDesktopCommandLine(const std::vector<std::string>& aArgs) {
  TDesktopCommandLine cl;
  cl.RegisterServer = FindDesktopSwitch(aArgs, "registerserver");
  cl.UnregisterServer = FindDesktopSwitch(aArgs, "unregisterserver");
  cl.RegServer = FindDesktopSwitch(aArgs, "regserver");
  cl.UnregServer = FindDesktopSwitch(aArgs, "unregserver");
  cl.Silent = FindDesktopSwitch(aArgs, "silent");
  cl.Portable = FindDesktopSwitch(aArgs, "portable");
  cl.NoSplash = FindDesktopSwitch(aArgs, "nosplash");
  cl.Russian = FindDesktopSwitch(aArgs, "russian");
  cl.English = FindDesktopSwitch(aArgs, "english");
  cl.DumpStatistic = FindDesktopSwitch(aArgs, "dumpstatistic");
  return cl;
}

// Flags can be set together: with RegServer and UnregisterServer both true, the second test
// returns before RegServer is looked at.
TMainBlockAction MainBlockAction(const TDesktopCommandLine& aCommandLine) {
  if (aCommandLine.RegisterServer) return TMainBlockAction::RunasRegisterServer;
  if (aCommandLine.UnregisterServer) return TMainBlockAction::RunasUnregisterServer;
  if (aCommandLine.RegServer) return TMainBlockAction::RegisterServer;
  if (aCommandLine.UnregServer) return TMainBlockAction::UnregisterServer;
  return TMainBlockAction::Run;
}

int RunRegistrationAction(TMainBlockAction aAction, const TDesktopCommandLine& aCommandLine,
                          const std::function<void(const std::string&)>& aShow) {
  using S = opc::TOPCRegistrationSwitch;
  // Each registration case sets this before the call below; Run leaves with 0 and needs no value.
  S which;
  switch (aAction) {
    case TMainBlockAction::RunasRegisterServer: which = S::RunasRegister; break;
    case TMainBlockAction::RunasUnregisterServer: which = S::RunasUnregister; break;
    case TMainBlockAction::RegisterServer: which = S::Register; break;
    case TMainBlockAction::UnregisterServer: which = S::Unregister; break;
    case TMainBlockAction::Run: return 0;
  }
  return opc::RunOPCRegistrationSwitch(which, aCommandLine.Silent, aCommandLine.Portable, aShow);
}

}  // namespace mrl
