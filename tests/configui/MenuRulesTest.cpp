// Guards the rule table that shows and enables the items of the device-tree menus.
#include <gtest/gtest.h>

#include "configui/tree/MenuRules.h"

namespace mrl {
namespace {

using E = TDevicesTreeElement;

// One row of the table: the situation, the item looked at and the state its rule has to give.
struct TRuleCase {
  const char* Name;
  TDevicesTreeMenuTraits Traits;
  const char* Item;
  TMenuItemState State;  // visible, enabled, checked
};

// Builds a situation from the default traits and applies only the change a row is about, so a row
// names just what differs. An empty function is skipped; calling it would throw
// std::bad_function_call.
TDevicesTreeMenuTraits Traits(E aElement, std::function<void(TDevicesTreeMenuTraits&)> aChange = nullptr) {
  TDevicesTreeMenuTraits t;
  t.Element = aElement;
  if (aChange) aChange(t);
  return t;
}

TEST(DevicesTreeMenuRules, EachItemFollowsItsRule) {
  const auto polling = [](TDevicesTreeMenuTraits& t) { t.Polling = true; };
  // Visible and enabled are separate results. A hidden item keeps enabled = true in this table, as
  // with start while polled: {false, true, false}, so a rule that also disabled what it hides
  // would fail here. Items that are shown but unusable are {true, false, ...}, such as stopping
  // short of deletion while the device is polled. The checked flag follows the active trait, which
  // is why both "active" rows that hide their item still expect it to be checked.
  const TRuleCase cases[] = {
      {"root: special settings never", Traits(E::None), "DevicesSpecialSettingsMenuItem", {false, true, false}},
      {"start: idle and active", Traits(E::Device), "DeviceStartPollMenuItem", {true, true, false}},
      {"start: hidden while polled", Traits(E::Device, polling), "DeviceStartPollMenuItem", {false, true, false}},
      {"start: disabled when inactive", Traits(E::Device, [](auto& t) { t.DeviceActive = false; }),
       "DeviceStartPollMenuItem", {true, false, false}},
      {"stop: only while polled", Traits(E::Device, polling), "DeviceStopPollMenuItem", {true, true, false}},
      {"stop: hidden when idle", Traits(E::Device), "DeviceStopPollMenuItem", {false, true, false}},
      {"active: checked, disabled while polled", Traits(E::Device, polling), "DeviceActiveMenuItem",
       {true, false, true}},
      {"statistics: a Talvo device once initialised",
       Traits(E::Device, [](auto& t) { t.TalvoDevice = true; }), "DeviceViewStatisticMenuItem", {true, false, false}},
      {"statistics: hidden for a class without statistics",
       Traits(E::Device, [](auto& t) { t.Statisticable = false; }), "DeviceViewStatisticMenuItem",
       {false, true, false}},
      {"add channel: not on a fixed class", Traits(E::Device, [](auto& t) { t.Fixed = true; }), "AddChannelMenuItem",
       {false, true, false}},
      {"control: shown with items, enabled while active",
       Traits(E::Device, [](auto& t) { t.ControlItems = true, t.DeviceActive = false; }), "DeviceControlMenuItem",
       {true, false, false}},
      {"additional: active and idle", Traits(E::Device, [](auto& t) { t.AdditionalItems = true, t.Polling = true; }),
       "DeviceAdditionalMenuItem", {true, false, false}},
      {"recalculation: needs an internal calculated parameter",
       Traits(E::Device, [](auto& t) { t.CalculatedParameters = true; }), "RecalculateCalculatedParametersMenuItem",
       {true, false, false}},
      {"communication: the class lists a terminal", Traits(E::Device), "CommunicationTerminalMenuItem",
       {false, true, false}},
      {"information: only with Ctrl", Traits(E::Device), "DeviceInformationMenuItem", {false, true, false}},
      {"information: with Ctrl", Traits(E::Device, [](auto& t) { t.Ctrl = true; }), "DeviceInformationMenuItem",
       {true, true, false}},
      {"delete device: disabled while polled", Traits(E::Device, polling), "DeleteDeviceMenuItem",
       {true, false, false}},
      {"channel active: a fixed class with one channel hides it",
       Traits(E::Channel, [](auto& t) { t.Fixed = true, t.Channels = 1; }), "ChannelActiveMenuItem",
       {false, true, true}},
      {"channel active: a fixed class with two channels shows it",
       Traits(E::Channel, [](auto& t) { t.Fixed = true, t.Channels = 2, t.ElementActive = false; }),
       "ChannelActiveMenuItem", {true, true, false}},
      {"add measured: not fixed and with a terminal",
       Traits(E::Channel, [](auto& t) { t.TerminalClasses = true; }), "AddMeasuredParameterMenuItem",
       {true, true, false}},
      {"channel information with Ctrl", Traits(E::Channel, [](auto& t) { t.Ctrl = true; }),
       "ChannelInformationMenuItem", {true, true, false}},
      {"parameter active: hidden when fixed", Traits(E::Parameter, [](auto& t) { t.ParameterFixed = true; }),
       "ParameterActiveMenuItem", {false, true, true}},
      {"read settings: a readable parameter not fixed",
       Traits(E::Parameter, [](auto& t) { t.ReadableMeasured = true, t.Polling = true; }), "ReadSettingsMenuItem",
       {true, false, false}},
      {"calculation settings: a calculated parameter", Traits(E::Parameter), "CalculationSettingsMenuItem",
       {false, true, false}},
      {"delete parameter: when deletable", Traits(E::Parameter, [](auto& t) { t.ParameterDeletable = false; }),
       "DeleteParameterMenuItem", {false, true, false}},
      {"parameter information with Ctrl", Traits(E::Parameter, [](auto& t) { t.Ctrl = true; }),
       "ParameterInformationMenuItem", {true, true, false}},
  };
  for (const TRuleCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Not const, because the subscript below is a non-const operation on a map.
    TMenuItemStates states = DevicesTreeMenuRules(c.Traits);
    // Has to come before the subscript: for a missing name it would insert a default state, and
    // the row would report a wrong state where the item is in fact absent.
    ASSERT_EQ(states.count(c.Item), 1u);
    EXPECT_EQ(states[c.Item], c.State);
  }
}

// Guards against an item that ends up in the wrong menu, which the table above wouldn't notice
// because it looks only at the items it names.
TEST(DevicesTreeMenuRules, AMenuNamesOnlyItsOwnItems) {
  for (E element : {E::None, E::Device, E::Channel, E::Parameter}) {
    const TMenuItemStates states = DevicesTreeMenuRules(Traits(element));
    // Goes through all items the rules return, so a newly added one is checked without a change
    // here, as long as its name follows the pattern below.
    for (const auto& [item, state] : states) {
      SCOPED_TRACE(item);
      // A match of rfind at position 0 means the name begins with "Devices". The final s matters:
      // DeviceStartPollMenuItem belongs to a single device and would fail in the root menu. A
      // channel's menu may also name parameter items, since parameters are added from there. For
      // the device and parameter menus any name is accepted.
      const bool own = element == E::None      ? item.rfind("Devices", 0) == 0
                       : element == E::Channel ? item.find("Channel") != std::string::npos ||
                                                     item.find("Parameter") != std::string::npos
                                               : true;
      EXPECT_TRUE(own);
    }
  }
}

}  // namespace
}  // namespace mrl
