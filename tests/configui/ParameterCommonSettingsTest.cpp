// Guards the parameter identity page: which rows a class shows, a model's own parameters kept from renaming, and a group changing only the decimals of its floating-point members.
#include <gtest/gtest.h>

#include <functional>

#include "communication/ModbusIntegerParameter.h"
#include "configui/DeviceFormsFixture.h"
#include "configui/device/ParameterSettings.h"
#include "core/CalculatedParameters.h"
#include "core/TalvoParameter.h"

namespace mrl::configui::test {
namespace {

TEST_F(DeviceForms, IdentityRowsFollowTheClassAndAModelsOwnParametersKeepTheirNames) {
  TFormTestDevice& device = AddDevice("Камера", "11111111");
  TChannel& channel = AddChannel(device);
  auto& fixed = AddParameter<TTalvoDoubleParameter>(channel, "T");  // defined by the instrument's model
  auto& userDefined = AddParameter<TTalvoDoubleParameter>(channel, "T2");
  // The two Talvo parameters have the same class and differ in this flag, so it alone decides
  // whether the identity rows can be edited: off for T, on for T2.
  userDefined.SetFluidity(true);
  auto& counter = AddParameter<TModbusIntegerParameter>(channel, "N");
  auto& sum = AddParameter<TCalculatedDoubleParameter>(channel, "S");
  struct Case {
    // The three flags are expected separately: editing of the identity rows, and the visibility of
    // the units and decimals rows.
    const char* name;
    TParameter* parameter;
    bool identityEnabled, unitsShown, decimalsShown;
  } cases[] = {
      {"a model's parameter", &fixed, false, true, true},
      {"a parameter the user defined", &userDefined, true, true, true},
      {"an integer", &counter, false, true, false},
      {"a calculated one", &sum, true, true, true},
  };
  for (const Case& c : cases) {
    TParameterCommonSettingsModel model;
    // The restrictions are applied before the values are loaded, in the same order for one
    // parameter and for a group.
    model.ApplyRestrictions(*c.parameter);
    model.GetSettings(*c.parameter);
    TViewState s = model.ViewState();
    for (const char* row : {"NameComboEdit", "SymbolComboEdit", "UnitsComboEdit", "DescriptionEdit"})
      EXPECT_EQ(s[row].Enabled, c.identityEnabled) << c.name << " " << row;
    // Decimals stay editable even where the name is locked. For the integer the box is enabled as
    // well but hidden, so the two properties have to be checked apart.
    EXPECT_TRUE(s["DecimalSpinBox"].Enabled) << c.name;
    EXPECT_EQ(s["UnitsComboEdit"].Visible, c.unitsShown) << c.name;
    EXPECT_EQ(s["UnitsLabel"].Visible, c.unitsShown) << c.name;
    EXPECT_EQ(s["DecimalSpinBox"].Visible, c.decimalsShown) << c.name;
    EXPECT_EQ(s["DecimalLabel"].Visible, c.decimalsShown) << c.name;
  }

  // Any name may be typed, not only one of the list.
  TParameterCommonSettingsModel model;
  model.ApplyRestrictions(sum);
  model.GetSettings(sum);
  model.SetName("Сумма двух зон");
  model.SetUnits("°C");
  model.SetDecimal(12);  // the box stops at 8
  // Name, units and decimals are written only now. The 12 typed above arrives as 8.
  model.SetSettings(sum);
  EXPECT_EQ(sum.Name(), "Сумма двух зон");
  EXPECT_EQ(sum.Units(), "°C");
  EXPECT_EQ(sum.Decimal(), 8);
}

TEST_F(DeviceForms, AGroupSetsOnlyTheDecimalsOfItsFloatingPointParameters) {
  TFormTestDevice& device = AddDevice("Камера", "11111111");
  TChannel& channel = AddChannel(device);
  auto& temperature = AddParameter<TTalvoDoubleParameter>(channel, "T");
  temperature.SetDecimal(1);
  temperature.SetUnits("°C");
  auto& counter = AddParameter<TModbusIntegerParameter>(channel, "N");
  counter.SetUnits("шт");
  // A mixed group: one floating-point member that has decimals and one integer that has none.
  const std::vector<TParameter*> group{&temperature, &counter};
  TParameterCommonSettingsModel model;
  model.ApplyRestrictions(group);
  model.GetSettings(group);
  TViewState s = model.ViewState();
  for (const char* row : {"NameComboEdit", "SymbolComboEdit", "UnitsComboEdit", "DescriptionEdit"})
    EXPECT_FALSE(s[row].Visible) << row;
  EXPECT_TRUE(s["DecimalSpinBox"].Visible);
  // The group's box starts at 0 and not at the 1 of the temperature, so the members' own values
  // are not what it shows.
  EXPECT_EQ(s["DecimalSpinBox"].Text, "0");
  model.SetDecimal(3);
  // Only the 3 may reach the temperature. The hidden rows must not be written, or each member
  // would lose its own name and units to the values of the page.
  model.SetSettings(group);
  EXPECT_EQ(temperature.Decimal(), 3);
  EXPECT_EQ(temperature.Name(), "T");
  EXPECT_EQ(temperature.Units(), "°C");
  EXPECT_EQ(counter.Name(), "N");
  EXPECT_EQ(counter.Units(), "шт");
}

}  // namespace
}  // namespace mrl::configui::test
