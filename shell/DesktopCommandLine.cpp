#include "shell/DesktopCommandLine.h"

#include <stdexcept>

#include "widgets/ShellTexts.h"

namespace mrl {

namespace {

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

[[noreturn]] void NotAvailable() { throw std::runtime_error(LoadResString(rsOPCRegistrationNotAvailable)); }

}  // namespace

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

TMainBlockAction MainBlockAction(const TDesktopCommandLine& aCommandLine) {
  if (aCommandLine.RegisterServer) return TMainBlockAction::RunasRegisterServer;
  if (aCommandLine.UnregisterServer) return TMainBlockAction::RunasUnregisterServer;
  if (aCommandLine.RegServer) return TMainBlockAction::RegisterServer;
  if (aCommandLine.UnregServer) return TMainBlockAction::UnregisterServer;
  return TMainBlockAction::Run;
}

// No OPC server is built on this platform yet.
void RunasRegisterOPCServer(bool, bool) { NotAvailable(); }
void RunasUnregisterOPCServer(bool) { NotAvailable(); }
void RegisterOPCServer(bool) { NotAvailable(); }
void UnregisterOPCServer() { NotAvailable(); }

int RunRegistrationAction(TMainBlockAction aAction, const TDesktopCommandLine& aCommandLine,
                          const std::function<void(const std::string&)>& aShow) {
  const auto show = [&](const std::string& aText) {
    if (aShow) aShow(aText);
  };
  switch (aAction) {
    case TMainBlockAction::RunasRegisterServer:
    case TMainBlockAction::RunasUnregisterServer:
      // A failure of the elevated start reaches the last-chance handler:
      // message and exit code 1, also when silent.
      try {
        if (aAction == TMainBlockAction::RunasRegisterServer)
          RunasRegisterOPCServer(aCommandLine.Silent, aCommandLine.Portable);
        else
          RunasUnregisterOPCServer(aCommandLine.Silent);
        return 0;
      } catch (const std::exception& e) {
        show(e.what());
        return 1;
      }
    case TMainBlockAction::RegisterServer:
    case TMainBlockAction::UnregisterServer: {
      const bool reg = aAction == TMainBlockAction::RegisterServer;
      try {
        if (reg)
          RegisterOPCServer(aCommandLine.Portable);
        else
          UnregisterOPCServer();
      } catch (const std::exception& e) {
        if (aCommandLine.Silent) return 4096;
        show(e.what());
        return 1;
      }
      if (!aCommandLine.Silent) show(LoadResString(reg ? rsOPCServerRegistered : rsOPCServerUnregistered));
      return 0;
    }
    case TMainBlockAction::Run: break;
  }
  return 0;
}

}  // namespace mrl
