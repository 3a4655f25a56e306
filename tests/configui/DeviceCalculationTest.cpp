// Guards the calculation page: variable naming, the variable rules, the formula check and the remap of a copy.
#include <gtest/gtest.h>

#include "configui/DeviceFormsFixture.h"
#include "configui/device/CalculationSettings.h"
#include "core/TalvoParameter.h"

namespace mrl::configui::test {
namespace {

// One device holds A, B, the calculated C and D in a single channel; a second device holds E. The
// order of the Add calls matters: A and B stand before C and may feed it, while D stands after C
// and may not. E shows that this order does not bind parameters of another device.
class DeviceCalculation : public DeviceForms {
 protected:
  void SetUp() override {
    DeviceForms::SetUp();
    TFormTestDevice& device = AddDevice("Source", "11111111");
    TChannel& channel = AddChannel(device);
    first = &AddParameter<TTalvoDoubleParameter>(channel, "A");
    second = &AddParameter<TTalvoDoubleParameter>(channel, "B");
    calculated = &AddParameter<TCalculatedDoubleParameter>(channel, "C");
    later = &AddParameter<TTalvoDoubleParameter>(channel, "D");
    TFormTestDevice& other = AddDevice("Other", "22222222");
    foreign = &AddParameter<TTalvoDoubleParameter>(AddChannel(other), "E");
  }
  // Keeps the order of the model's list, so a comparison checks sorting as well as naming.
  std::vector<std::string> Names(const TCalculationSettingsModel& aModel) {
    std::vector<std::string> names;
    for (const auto& v : aModel.Variables()) names.push_back(v.Name);
    return names;
  }

  TParameter* first = nullptr;
  TParameter* second = nullptr;
  TCalculatedDoubleParameter* calculated = nullptr;
  TParameter* later = nullptr;
  TParameter* foreign = nullptr;
};

// The number tried first is the count of variables present. After X0 is removed one variable is
// left, so X1 is tried, found taken, and X2 is used; the freed X0 is not filled in again.
TEST_F(DeviceCalculation, VariablesAreNamedFromTheCountOnUntilTheNameIsFree) {
  TCalculationSettingsModel model;
  model.GetSettings(*calculated);
  model.AddVariables({first});
  EXPECT_EQ(Names(model), (std::vector<std::string>{"X0"}));
  model.AddVariables({second, first});  // an already bound parameter is skipped
  EXPECT_EQ(Names(model), (std::vector<std::string>{"X0", "X1"}));
  // Removal acts on the selected row, so the selection has to come first.
  model.Select(0);
  model.RemoveSelectedVariable();
  model.AddVariables({foreign});
  EXPECT_EQ(Names(model), (std::vector<std::string>{"X1", "X2"}));

  // Ten and more variables sort as text.
  TCalculationSettingsModel many;
  std::vector<const TParameter*> chosen;
  TChannel& channel = AddChannel(AddDevice("Many", "33333333"));
  // Eleven parameters get the names X0 to X10. In text order these run X0, X1, X10, X2, which puts
  // X10 at index 2.
  for (int i = 0; i < 11; ++i) chosen.push_back(&AddParameter<TTalvoDoubleParameter>(channel, "P" + std::to_string(i)));
  many.AddVariables(chosen);
  EXPECT_EQ(many.Variables()[2].Name, "X10");
}

TEST_F(DeviceCalculation, VariableRulesRefuseSelfAndLaterParametersOfTheSameDevice) {
  TCalculationSettingsModel model;
  model.GetSettings(*calculated);
  struct Case {
    TParameter* chosen;
    // Null marks a choice that must be accepted.
    const TResourceString* refusal;
  } cases[] = {{calculated, &rsCalculationSelfVariable}, {later, &rsCalculationLaterVariable},
               {foreign, nullptr}, {first, nullptr}};
  // The refused cases come first, while the list is still empty. The two accepted ones then leave
  // foreign bound as X0 and first as X1, which the editing checks below build on.
  for (const auto& c : cases) {
    if (c.refusal == nullptr) {
      EXPECT_NO_THROW(model.AddVariables({c.chosen})) << c.chosen->Name();
      continue;
    }
    const auto before = model.Variables().size();
    try {
      // A permitted parameter goes ahead of the refused one. The size check after the catch then
      // shows that a refusal adds nothing at all, not even the entries before the bad one.
      model.AddVariables({first, c.chosen});
      ADD_FAILURE() << c.chosen->Name();
    } catch (const EFormRule& e) {
      EXPECT_EQ(e.what(), LoadResString(*c.refusal));
    }
    EXPECT_EQ(model.Variables().size(), before);
  }
  // Editing refuses a parameter bound to another variable, and the rules.
  ASSERT_EQ(Names(model), (std::vector<std::string>{"X0", "X1"}));
  model.Select(0);  // X0, bound to the other device's parameter
  try {
    model.EditSelectedVariable(*first);
    ADD_FAILURE();
  } catch (const EFormRule& e) {
    EXPECT_EQ(e.what(), std::string("Параметр уже присутствует в списке как переменная X1!"));
  }
  EXPECT_THROW(model.EditSelectedVariable(*later), EFormRule);
  // Choosing the parameter the variable already has is no duplicate; the check for a second
  // binding must leave out the selected variable itself.
  EXPECT_NO_THROW(model.EditSelectedVariable(*foreign));
  model.EditSelectedVariable(*second);
  EXPECT_EQ(model.Variables()[0].GUID, second->GUID());
}

TEST_F(DeviceCalculation, FormulaIsCheckedWithWholeVariableNames) {
  const std::vector<TFormulaVariable> x1{{"X1", first->GUID()}};
  // Function names are accepted in either case, and division by zero still counts as valid. "AX1"
  // fails because X1 inside a longer name is not the variable X1.
  struct Case {
    std::string formula;
    bool valid;
  } cases[] = {
      {"X1*2", true},        {"X1+X10", false},  // X10 is no variable: the calculation could not read it
      {"X10", false},        {"", false},
      {"X1+", false},        {"MAX(X1, 2)", true},
      {"min(X1, 2)", true},  {"X1/0", true},
      {"2.5E1+X1", true},    {"AX1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FormulaValid(c.formula, x1), c.valid) << c.formula;
  // Each variable is replaced by 1 for the check. X10 must come through whole: replacing its first
  // two characters would turn it into "10", a valid number that hides the unknown name.
  EXPECT_EQ(SubstituteVariables("X1+X10+X1", x1), "1+X10+1");
  // A variable whose parameter is gone stays a name and fails.
  const std::vector<TFormulaVariable> gone{{"X0", NewGUID()}};
  EXPECT_FALSE(FormulaValid("X0*2", gone));
}

TEST_F(DeviceCalculation, FormulaColourAndStoreFollowTheVariables) {
  TCalculationSettingsModel model;
  model.GetSettings(*calculated);
  model.AddVariables({first});
  // Typed in lower case and kept in upper case, which matches the generated name X0.
  model.SetFormula("x0*2");
  EXPECT_EQ(model.Formula(), "X0*2");
  EXPECT_EQ(model.ViewState()["FormulaEdit"].Color, kTextBlack);
  model.Select(0);
  EXPECT_EQ(model.RemoveQuestion(), "Удалить переменную X0?");
  // The formula text stays "X0*2" but its variable is gone, so it turns red and the model is no
  // longer valid.
  model.RemoveSelectedVariable();
  EXPECT_EQ(model.ViewState()["FormulaEdit"].Color, kTextRed);
  EXPECT_FALSE(model.Valid());
  EXPECT_TRUE(calculated->Variables().empty());  // nothing stored yet

  // The list is empty again, so the new variable takes the name X0 and the untouched formula
  // becomes usable, now reading second in place of first.
  model.AddVariables({second});
  model.SetSettings(*calculated);
  ASSERT_EQ(calculated->Variables().size(), 1u);
  EXPECT_EQ(calculated->Variables()[0].GUID, second->GUID());
  EXPECT_EQ(calculated->Formula(), "X0*2");
  EXPECT_EQ(model.Rows()[0].second, second->ShortPath() + second->ShortName());
}

TEST_F(DeviceCalculation, ACopyToADeviceOfTheSameStructureBindsItsOwnParameters) {
  // Two variables are bound within the source's own device and one to another device, so a single
  // copy shows both treatments.
  calculated->Variables() = {{"X0", first->GUID()}, {"X1", second->GUID()}, {"X2", foreign->GUID()}};
  calculated->SetFormula("X0+X1+X2");

  TFormTestDevice& twin = AddDevice("Twin", "44444444");
  TChannel& twinChannel = AddChannel(twin);
  TParameter& twinFirst = AddParameter<TTalvoDoubleParameter>(twinChannel, "A");
  TParameter& twinSecond = AddParameter<TTalvoDoubleParameter>(twinChannel, "B");
  TCalculationSettingsModel model;
  // The twin has A and B but neither C nor D. That is enough, since the positions needed are those
  // of the bound parameters, not the whole layout of the source.
  model.SmartGetSettings(*calculated, twinChannel);
  ASSERT_EQ(model.Variables().size(), 3u);
  EXPECT_EQ(model.Variables()[0].GUID, twinFirst.GUID());
  EXPECT_EQ(model.Variables()[1].GUID, twinSecond.GUID());
  EXPECT_EQ(model.Variables()[2].GUID, foreign->GUID());  // another device's parameter keeps its binding
  EXPECT_EQ(model.Formula(), "X0+X1+X2");

  // A device lacking one of the positions keeps every binding of the source.
  TFormTestDevice& small = AddDevice("Small", "55555555");
  TChannel& smallChannel = AddChannel(small);
  AddParameter<TTalvoDoubleParameter>(smallChannel, "A");
  TCalculationSettingsModel kept;
  // The small device has an A of its own but no B. X0 could be moved and X1 could not, so neither
  // is: a half-moved set would mix the parameters of two devices in one formula.
  kept.SmartGetSettings(*calculated, smallChannel);
  EXPECT_EQ(kept.Variables()[0].GUID, first->GUID());
  EXPECT_EQ(kept.Variables()[1].GUID, second->GUID());

  // Within the same device nothing moves.
  TCalculationSettingsModel same;
  same.SmartGetSettings(*calculated, *calculated->Owner());
  EXPECT_EQ(same.Variables()[0].GUID, first->GUID());
}

}  // namespace
}  // namespace mrl::configui::test
