/*
 * Turns the argument list into an action, two modifier flags and the arguments left over. Matching
 * goes through one comparison, driven by a table that also maps an action back to its switch name.
 * Without a matching action the struct keeps its default, RunService.
 */
#include "service/ServiceCommandLine.h"


namespace mrl {

namespace {

struct TSwitch {
  const char* Name;
  TServiceAction Action;
};

// In the order they are tried.
constexpr TSwitch kActions[] = {
    {"installservice", TServiceAction::InstallService},
    {"uninstallservice", TServiceAction::UninstallService},
    {"registerserver", TServiceAction::RegisterServer},
    {"unregisterserver", TServiceAction::UnregisterServer},
    {"regserver", TServiceAction::RegServer},
    {"unregserver", TServiceAction::UnregServer},
    {"install", TServiceAction::Install},
    {"uninstall", TServiceAction::Uninstall},
};

constexpr const char* kModifiers[] = {"silent", "portable"};

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Switch names are ASCII, so ASCII case folding is all that matching needs.
bool IsSwitch(std::string_view arg, std::string_view name) {
  // The length check makes the match exact, so "-install" does not match "installservice". It also
  // rejects an empty argument before front() is called.
  if (arg.size() != name.size() + 1 || (arg.front() != '-' && arg.front() != '/')) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (AsciiLower(arg[i + 1]) != AsciiLower(name[i])) return false;
  return true;
}

bool IsKnownSwitch(std::string_view arg) {
  for (const auto& s : kActions)
    if (IsSwitch(arg, s.Name)) return true;
  for (const char* m : kModifiers)
    if (IsSwitch(arg, m)) return true;
  return false;
}

}  // namespace

bool FindCmdLineSwitch(const std::vector<std::string>& args, std::string_view name) {
  for (const auto& a : args)
    if (IsSwitch(a, name)) return true;
  return false;
}

TServiceCommandLine ParseServiceCommandLine(const std::vector<std::string>& args) {
  TServiceCommandLine cl;
  // The table is the outer loop, so argument order has no effect: "/install -uninstallservice"
  // gives UninstallService, whose row comes first. The losing action is still a known switch and
  // is not listed as unrecognised.
  for (const auto& s : kActions) {
    if (FindCmdLineSwitch(args, s.Name)) {
      cl.Action = s.Action;
      break;
    }
  }
  cl.Silent = FindCmdLineSwitch(args, "silent");
  cl.Portable = FindCmdLineSwitch(args, "portable");
  for (const auto& a : args)
    if (!IsKnownSwitch(a)) cl.Unrecognised.push_back(a);
  return cl;
}

std::string_view ServiceActionSwitch(TServiceAction action) {
  for (const auto& s : kActions)
    if (s.Action == action) return s.Name;
  return {};
}

}  // namespace mrl
