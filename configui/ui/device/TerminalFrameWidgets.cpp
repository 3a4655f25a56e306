/*
 * Keeps one map from terminal class to the factory of its settings widget. Registering a class
 * again replaces its factory, and a lookup that finds none gives null.
 */
#include "configui/ui/device/TerminalFrameWidgets.h"

#include <map>

namespace mrl::configui {

namespace {

std::map<TCommunicationTerminalClass, TCommunicationTerminalSettingsFrameWidgetFactory>& Factories() {
  // Built on the first call, so a registration made during static initialization finds the map
  // ready whatever the order of the units.
  static std::map<TCommunicationTerminalClass, TCommunicationTerminalSettingsFrameWidgetFactory> factories;
  return factories;
}

}  // namespace

void RegisterCommunicationTerminalSettingsFrameWidget(TCommunicationTerminalClass aClass,
                                                      TCommunicationTerminalSettingsFrameWidgetFactory aFactory) {
  Factories()[aClass] = std::move(aFactory);
}

void UnregisterCommunicationTerminalSettingsFrameWidget(TCommunicationTerminalClass aClass) {
  Factories().erase(aClass);
}

TCommunicationTerminalSettingsFrameWidget* CreateCommunicationTerminalSettingsFrameWidget(
    TCommunicationTerminalClass aClass, ICommunicationTerminalSettingsFrame& aFrame, QWidget* aParent) {
  const auto it = Factories().find(aClass);
  // A registered but empty factory counts as none, since calling an empty std::function would
  // throw.
  if (it == Factories().end() || !it->second) return nullptr;
  return it->second(aFrame, aParent);
}

}  // namespace mrl::configui
