#pragma once
// The command line of MRLService: switches start with "-" or "/" and are
// matched without regard to case; the first action in table order wins.
#include <string>
#include <string_view>
#include <vector>

namespace mrl {

enum class TServiceAction {
  RunService,
  InstallService,
  UninstallService,
  RegisterServer,
  UnregisterServer,
  RegServer,
  UnregServer,
  // The elevated runs that installation starts ("/install", "/uninstall").
  Install,
  Uninstall,
};

struct TServiceCommandLine {
  TServiceAction Action = TServiceAction::RunService;
  bool Silent = false;
  bool Portable = false;
  // Arguments that are no switch of this program, in order.
  std::vector<std::string> Unrecognised;
};

// True when some argument is "-name" or "/name", case ignored.
bool FindCmdLineSwitch(const std::vector<std::string>& args, std::string_view name);

TServiceCommandLine ParseServiceCommandLine(const std::vector<std::string>& args);

// The switch name of an action ("installservice"...); empty for RunService.
std::string_view ServiceActionSwitch(TServiceAction action);

}  // namespace mrl
