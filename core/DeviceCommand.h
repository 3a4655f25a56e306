#pragma once
// A command a device kind offers on its popup menus, as data: the desktop
// builds menu items from it, the service never looks at it. No UI is linked.
#include <functional>
#include <string>
#include <vector>

namespace mrl {

struct TDeviceCommand {
  // The item text in the current language; "-" makes a separator.
  std::string Text;
  // Index into the shared image list of the desktop; -1 for none.
  int ImageIndex = -1;
  // Asked each time the menu opens; an empty rule means always.
  std::function<bool()> Visible;
  std::function<bool()> Enabled;
  // Run on the main thread when the item is chosen; empty for a submenu or a
  // separator.
  std::function<void()> Action;
  // Items of a submenu.
  std::vector<TDeviceCommand> Items;

  bool IsSeparator() const { return Text == "-"; }
  bool IsVisible() const { return !Visible || Visible(); }
  bool IsEnabled() const { return !Enabled || Enabled(); }
};

using TDeviceCommands = std::vector<TDeviceCommand>;

}  // namespace mrl
