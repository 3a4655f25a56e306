// Calculated parameters: formulas over parameters of one or more devices, their error texts, INI keys and copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/CalculatedParameters.h"
#include "core/IniFiles.h"
#include "support/TestKinds.h"

namespace mrl::test {
namespace {

// Devices count as polled unless listed here.
std::vector<TGUID> gStopped;
// Only the address of this byte matters: it gives a pointer that is not null for a device that
// counts as polled.
char gFakeThread;

// Answers for the polling hook: null means the device is not polled. The other result points at a
// single char and not at a thread object, so it may be compared with null but must never be
// dereferenced.
TDeviceCommunicationThread* FakeThreadOf(const TGUID& aGUID) {
  if (std::find(gStopped.begin(), gStopped.end(), aGUID) != gStopped.end()) return nullptr;
  return reinterpret_cast<TDeviceCommunicationThread*>(&gFakeThread);
}

// Builds two devices for each test, with the calculated parameter c on device A and one of its
// possible inputs on device B. Devices() owns the whole tree; the plain pointers kept here are
// borrowed and end with Clear in TearDown. The polling hooks and the language are global, so both
// are saved and put back.
class CalculatedParameterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestKinds();
    Devices().Clear();
    FSavedHooks = DevicePollingHooks();
    TDevicePollingHooks hooks;
    hooks.FindDeviceCommunicationThread = &FakeThreadOf;
    SetDevicePollingHooks(hooks);
    gStopped.clear();
    FLanguage = TLanguageManager::GetInstance().Language();
    TLanguageManager::GetInstance().SetLanguage(TLanguage::Russian);

    // Device A: Воздух [T 20.9, N 3]; Расчёт [M 5, C]. Device B: [O 0.04].
    auto a = std::make_unique<TTestDevice>();
    a->SetName("Прибор А");
    // The pointers taken while building stay valid after the device is moved into Devices(),
    // because moving a unique_ptr hands over the object without relocating it.
    air = AddChannel(*a, "Воздух");
    t = AddParameter<TTestDoubleParameter>(*air, "Температура");
    t->FValue = 20.9;
    n = AddParameter<TTestIntegerParameter>(*air, "Импульсы");
    n->FValue = 3;
    calculation = AddChannel(*a, "Расчёт");
    m = AddParameter<TTestDoubleParameter>(*calculation, "Поправка");
    m->FValue = 5;
    // c comes second in the second channel, after m. The test of the copied device finds its copy
    // by that position.
    c = AddParameter<TCalculatedDoubleParameter>(*calculation, "Азот");
    // Two decimals shape the expected texts, such as "20.90" for 20.9.
    c->SetDecimal(2);
    auto b = std::make_unique<TTestDevice>();
    b->SetName("Прибор Б");
    o = AddParameter<TTestDoubleParameter>(*AddChannel(*b, "Канал 1"), "Кислород");
    o->FValue = 0.04;
    deviceA = Devices().Add(std::move(a));
    deviceB = Devices().Add(std::move(b));
  }

  void TearDown() override {
    Devices().Clear();
    gStopped.clear();
    SetDevicePollingHooks(FSavedHooks);
    TLanguageManager::GetInstance().SetLanguage(FLanguage);
  }

  // What a poll does to the device: drop the texts, read the instrument
  // (aRead stands for the device kind), compute the calculated parameters.
  void Poll(const std::function<void()>& aRead = {}) {
    // The order matters. Errors are dropped first, so that those set by aRead belong to this poll
    // and are still there when the formulas are computed. Active flags are not errors, so a test
    // that clears one must set it again itself.
    deviceA->DropErrors();
    deviceB->DropErrors();
    if (aRead) aRead();
    // Only device A is computed, since the calculated parameters are there; device B just supplies
    // values.
    deviceA->ProceedCalculatedVariables();
  }

  TDevice* deviceA = nullptr;
  TDevice* deviceB = nullptr;
  TChannel* air = nullptr;
  TChannel* calculation = nullptr;
  TTestDoubleParameter* t = nullptr;
  TTestIntegerParameter* n = nullptr;
  TTestDoubleParameter* m = nullptr;
  TTestDoubleParameter* o = nullptr;
  TCalculatedDoubleParameter* c = nullptr;

 private:
  TDevicePollingHooks FSavedHooks;
  TLanguage FLanguage = TLanguage::Russian;
};

TEST_F(CalculatedParameterTest, EveryCalculatedKindIsRegistered) {
  // The same GUID stands under Identifier in the device file section further down, so changing it
  // would break the loading of saved parameters.
  const TParameterClass found = FindParameterClass(StringToGUID("{5932A346-B174-4A34-8358-D327EF03C359}"));
  ASSERT_EQ(found, TCalculatedDoubleParameter::StaticClass());
  std::unique_ptr<TParameter> created = found->Create(calculation);
  EXPECT_NE(dynamic_cast<TCalculatedDoubleParameter*>(created.get()), nullptr);
  EXPECT_FALSE(created->Fixed());
  EXPECT_TRUE(created->Deletable());
}

TEST_F(CalculatedParameterTest, ComputesOverParametersOfTwoDevicesInEachPoll) {
  struct Case {
    const char* formula;
    double expected;
    const char* text;
  };
  // With X0 = 20.9, X1 = 0.04 and X2 = 3 the rows work out as 100 - 20.9 - 0.04 = 79.06, 6 + 2.09
  // = 8.09, the larger of 20.9 and 3, and -(0.04 + 0.04) * 100 = -8.
  const Case cases[] = {
      {"100-X0-X1", 79.06, "79.06"},        // X0 on this device, X1 on the other
      {"X2*2 + X0/10", 8.09, "8.09"},       // an integer variable
      {"max(X0, X2)", 20.9, "20.90"},       // function names get their scope
      {"-(X1 - -X1) * 1e2", -8, "-8.00"},   // unary signs and exponents
  };
  // Variables are named by their place in the list: t becomes X0, o becomes X1 and n becomes X2.
  // The formula given here is replaced by each case.
  c->InitializeParameter({t, o, n}, "NaN");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.formula);
    c->SetFormula(k.formula);
    // A formula changed through SetFormula is prepared before the next poll. InitializeParameter
    // needs no such call, as the parameter added at the end of this test shows.
    c->Prepare();
    Poll();
    EXPECT_NEAR(c->Value(), k.expected, 1e-12);
    EXPECT_FALSE(c->Error());
    EXPECT_EQ(c->ErrorString(), "");
    EXPECT_EQ(c->ValueString(), k.text);
  }

  // The next poll takes the new readings.
  c->SetFormula("100-X0-X1");
  c->Prepare();
  t->FValue = 21.0;
  Poll();
  EXPECT_NEAR(c->Value(), 78.96, 1e-12);

  // A calculated parameter later in the device's order sees this poll's value
  // of an earlier one.
  auto* twice = AddParameter<TCalculatedDoubleParameter>(*calculation, "Дважды");
  // X0 here is c itself. Both sit in the same channel with c first, so one poll gives 100 - 20 -
  // 0.04 = 79.96 for c and then 159.92 for its double.
  twice->InitializeParameter({c}, "X0*2");
  t->FValue = 20.0;
  Poll();
  EXPECT_NEAR(c->Value(), 79.96, 1e-12);
  EXPECT_NEAR(twice->Value(), 159.92, 1e-12);
}

TEST_F(CalculatedParameterTest, VariablesAreBoundByGUID) {
  c->InitializeParameter({t, o}, "X0-X1");
  ASSERT_EQ(c->Variables().size(), 2u);
  EXPECT_EQ(c->Variables()[0].Name, "X0");
  EXPECT_EQ(c->Variables()[0].GUID, t->GUID());
  EXPECT_EQ(c->Variables()[1].Name, "X1");
  EXPECT_EQ(c->Variables()[1].GUID, o->GUID());

  // Names of the parameters play no part; a variable follows its GUID, also
  // under a name of the user's choice.
  o->SetName(t->Name());
  // The second variable now points at m, whose value is 5, so the result is 20.9 - 5 = 15.9.
  // Giving o the same name as t just before must not confuse the lookup.
  c->Variables()[1] = {"X7", m->GUID()};
  c->SetFormula("X0-X7");
  c->Prepare();
  Poll();
  EXPECT_NEAR(c->Value(), 15.9, 1e-12);
  EXPECT_NEAR(c->V("X7"), 5.0, 1e-12);
}

TEST_F(CalculatedParameterTest, FailingInputPutsTheParameterInErrorWithItsText) {
  struct Case {
    const char* what;
    const char* formula;
    std::function<void()> read;
    const TResourceString* text;
  };
  // Each read action runs inside the poll, after the errors are dropped and before the formula is
  // computed. Rows with an empty action fail because of the formula or its variables, with no
  // change to the devices.
  const Case cases[] = {
      {"variable in error", "100-X0-X1", [this] { t->SetError("Обрыв датчика"); }, &rsCalculatedVariableError},
      {"variable's channel in error", "100-X0-X1", [this] { air->SetError(true); }, &rsCalculatedVariableError},
      {"variable on the other device in error", "100-X0-X1", [this] { o->SetError(true); },
       &rsCalculatedVariableError},
      {"variable inactive", "100-X0-X1", [this] { t->SetActive(false); }, &rsCalculatedVariableInactive},
      {"variable's channel inactive", "100-X0-X1", [this] { air->SetActive(false); },
       &rsCalculatedVariableInactive},
      {"variable dormant", "100-X0-X1", [this] { t->SetDormant(true); }, &rsCalculatedVariableInactive},
      {"inactive comes before error", "100-X0-X1",
       [this] {
         // Both conditions hold at once, and the text for the inactive variable has to win.
         t->SetActive(false);
         t->SetError(true);
       },
       &rsCalculatedVariableInactive},
      {"other device not polled", "100-X0-X1", [this] { gStopped.push_back(deviceB->GUID()); },
       &rsCalculatedVariableNotPolling},
      {"name without variable", "100-X0-X5", {}, &rsCalculatedVariableNotFound},
      {"names are exact", "100-x0-X1", {}, &rsCalculatedVariableNotFound},
      {"variable's parameter missing", "100-X0-X2", {}, &rsCalculatedVariableNotFound},
  };
  for (TLanguage language : {TLanguage::Russian, TLanguage::English}) {
    TLanguageManager::GetInstance().SetLanguage(language);
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      // Each case starts from a healthy tree.
      t->SetActive(true);
      // Active flags and the list of stopped devices outlive a poll, so they are put back by hand.
      // Error marks need no reset, because Poll drops them first.
      air->SetActive(true);
      gStopped.clear();
      // Replaces the variables of the previous case, so there are always exactly two before the
      // third is added.
      c->InitializeParameter({t, o}, k.formula);
      // X2 is bound to a GUID that no parameter has. It does no harm as long as the formula leaves
      // X2 out, which is why the other rows can still compute.
      c->Variables().push_back({"X2", NewGUID()});
      c->Prepare();
      if (k.read) {
        // A poll without the failure must succeed first; this proves that the error below comes
        // from the read action alone.
        Poll();
        ASSERT_FALSE(c->Error());
      }
      Poll(k.read);
      EXPECT_TRUE(c->Error());
      // A variable that can't be used turns the value into NaN, so no old reading is left behind.
      // A formula that failed to prepare behaves differently and leaves the last value standing.
      EXPECT_TRUE(std::isnan(c->Value()));
      EXPECT_EQ(c->ErrorString(), LoadResString(*k.text));
    }
  }
  TLanguageManager::GetInstance().SetLanguage(TLanguage::English);
  // The loop compares the error with the resource itself and would accept any wording, so the
  // English texts are spelled out here.
  EXPECT_EQ(LoadResString(rsCalculatedVariableNotFound), "Variable not found!");
  EXPECT_EQ(LoadResString(rsCalculatedVariableInactive), "Variable inactive!");
  EXPECT_EQ(LoadResString(rsCalculatedVariableNotPolling), "Variable is not polling!");
  EXPECT_EQ(LoadResString(rsCalculatedVariableError), "Variable error!");
  EXPECT_EQ(LoadResString(rsCalculatedCalculationError), "Calculation error!");
}

TEST_F(CalculatedParameterTest, ResultThatIsNoNumberIsACalculationError) {
  // A fresh parameter evaluates "NaN" until it is prepared.
  Poll();
  EXPECT_TRUE(c->Error());
  EXPECT_TRUE(std::isnan(c->Value()));
  EXPECT_EQ(c->ErrorString(), "Ошибка вычисления!");

  c->InitializeParameter({t, o}, "X0");
  // All of these compile and fail only when computed. Division by zero gives an infinity or NaN,
  // and 1e308 * 20.9 exceeds the largest double, about 1.8e308, and overflows to infinity.
  for (const char* formula : {"X0/0", "-X0/(X1-X1)", "0/0", "X0*NaN", "1e308*X0"}) {
    SCOPED_TRACE(formula);
    c->SetFormula(formula);
    c->Prepare();
    Poll();
    EXPECT_TRUE(c->Error());
    // Never an infinity as a value.
    EXPECT_TRUE(std::isnan(c->Value()));
    EXPECT_EQ(c->ErrorString(), "Ошибка вычисления!");
  }
}

TEST_F(CalculatedParameterTest, SyntaxErrorIsReportedAtPrepareInTheUsersTerms) {
  c->InitializeParameter({t, o}, "100-X0-X1");
  Poll();
  // This value must survive all the failed formulas below, so it is established first.
  ASSERT_NEAR(c->Value(), 79.06, 1e-12);

  struct Case {
    const char* formula;
    const char* message;
    int position;
  };
  // Positions count from 1, in characters of the formula as typed: in "100-X0-X1 X0" the second X0
  // starts at 11, and a missing bracket is reported just past the end, at 8 for seven characters.
  // The quoted names can differ from the typed ones: a variable appears as 'Self' and min as
  // 'CCF.Min'.
  const Case cases[] = {
      {"X0 + * 2", "Operand expected, found '*' at position 6", 6},
      {"100-X0-X1 X0", "Unexpected 'Self' at position 11", 11},
      {"min(X0)", "'CCF.Min' expects 2 arguments, found 1 at position 1", 1},
      {"(X0 + 1", "')' expected, found end of expression at position 8", 8},
      {"Т + X0", "Unexpected character 'Т' at position 1", 1},
      {"X0 + °", "Unexpected character '°' at position 6", 6},
      {"", "Expression is empty at position 1", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.formula);
    c->SetFormula(k.formula);
    try {
      c->Prepare();
      ADD_FAILURE() << "Prepare did not fail";
    } catch (const EExpressionError& e) {
      EXPECT_STREQ(e.what(), k.message);
      EXPECT_EQ(e.Position(), k.position);
    }
    // A failed Prepare also discards what was compiled before, so the parameter can't go on
    // computing with the previous formula.
    EXPECT_FALSE(c->Expression().IsCompiled());
    // Every poll reports the calculation error until a Prepare succeeds; the
    // last value stays.
    Poll();
    EXPECT_TRUE(c->Error());
    EXPECT_EQ(c->ErrorString(), "Ошибка вычисления!");
    EXPECT_NEAR(c->Value(), 79.06, 1e-12);
  }
  // A valid formula is enough to recover: 79.06 + 1 = 80.06, with the error gone after the next
  // poll.
  c->SetFormula("100-X0-X1+1");
  c->Prepare();
  Poll();
  EXPECT_FALSE(c->Error());
  EXPECT_NEAR(c->Value(), 80.06, 1e-12);
}

// A device file section of the calculated kind, written as the program writes it.
std::string Section(const std::string& aParameterGUID, const std::vector<std::string>& aVariableGUIDs) {
  // The order of the keys, the CRLF line ends and the blank line after each section are part of
  // the expectation, since the saved file is compared with this text as a whole. aVariableGUIDs
  // must hold at least three entries; they are indexed without a check.
  return "[Channel1]\r\n"
         "GUID={0C3A1E5B-7D2F-4A6C-9E8B-1F2D3C4B5A69}\r\n"
         "Name=Расчёт\r\n"
         "Active=1\r\n"
         "\r\n"
         "[Channel1_Parameter0]\r\n"
         "Identifier={5932A346-B174-4A34-8358-D327EF03C359}\r\n"
         "GUID=" + aParameterGUID + "\r\n"
         "Name=Индекс тепловой нагрузки\r\n"
         "Symbol=ТНС\r\n"
         "Description=по \"сухому\" = шару\r\n"
         "Active=0\r\n"
         "VariableName0=X0\r\n"
         "VariableGUID0=" + aVariableGUIDs[0] + "\r\n"
         "VariableName1=X1\r\n"
         "VariableGUID1=" + aVariableGUIDs[1] + "\r\n"
         "VariableName2=X2\r\n"
         "VariableGUID2=" + aVariableGUIDs[2] + "\r\n"
         "Formula=TL1(X0, X1, X2, 1013.25) + min(x0; 2)\r\n"
         "Units=°C\r\n"
         "Decimal=3\r\n"
         "\r\n"
         "[Channel1_Parameter0_Threshold0]\r\n"
         "GUID={6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9}\r\n"
         "Active=1\r\n"
         "Significance=2\r\n"
         "Direction=1\r\n"
         "Value=28.5\r\n"
         "\r\n";
}

TEST_F(CalculatedParameterTest, DeviceFileSectionRoundTripsByteForByte) {
  // A formula the engine rejects and a variable bound to no parameter are
  // kept as they are.
  const std::string text = Section("{A1B2C3D4-E5F6-4789-9ABC-DEF012345678}",
                                   {GUIDToString(t->GUID()), "{00000000-0000-0000-0000-000000000000}",
                                    "{D4C3B2A1-0000-4111-8222-933344445555}"});
  TMemIniFile ini;
  ini.SetText(text);
  // No line may be skipped by the parser, or the comparison at the end would fail for a reason
  // unrelated to the parameter.
  ASSERT_EQ(ini.SkippedLines(), 0);
  TChannel channel(deviceA);
  // The formula can't be compiled, yet loading must not throw: a device file with a bad formula
  // still has to open so that the formula can be corrected.
  ASSERT_NO_THROW(channel.LoadChannel(ini, "Channel1"));
  ASSERT_EQ(channel.Parameters().size(), 1u);
  auto* loaded = dynamic_cast<TCalculatedDoubleParameter*>(channel.Parameters()[0].get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Units(), "°C");
  EXPECT_EQ(loaded->Decimal(), 3);
  // The full name is put together as name, description in brackets, then a comma and the units.
  // Quotes and the equals sign inside the description must come through the INI format unchanged.
  EXPECT_EQ(loaded->FullName(), "Индекс тепловой нагрузки (по \"сухому\" = шару), °C");
  EXPECT_EQ(loaded->Variables().size(), 3u);
  EXPECT_FALSE(loaded->Expression().IsCompiled());

  TMemIniFile saved;
  channel.SaveChannel(saved, "Channel1");
  EXPECT_EQ(saved.GetText(), text);
}

TEST_F(CalculatedParameterTest, LoadingReadsTheRunOfVariablesAndKeepsWhatIsMissing) {
  TMemIniFile ini;
  ini.SetText(
      "[P]\r\n"
      "VariableName0=X0\r\n"
      "VariableGUID0=" + GUIDToString(t->GUID()) + "\r\n"
      "VariableName1=X1\r\n"
      "VariableName3=X3\r\n"
      "VariableGUID3=" + GUIDToString(o->GUID()) + "\r\n");
  // Starts with five variables, all bound to m, so that the load has to replace the list and not
  // merely overwrite its first entries.
  c->InitializeParameter({m, m, m, m, m}, "X0*10");
  c->SetUnits("%");
  c->SetDecimal(4);
  c->LoadParameter(ini, "P");
  // Reading stops at the first index without a name. Index 2 is absent, so X3 is not loaded
  // although its keys are complete. X1 has a name but no GUID and is kept with GUID_NULL.
  ASSERT_EQ(c->Variables().size(), 2u);
  EXPECT_EQ(c->Variables()[0].GUID, t->GUID());
  EXPECT_EQ(c->Variables()[1].Name, "X1");
  EXPECT_EQ(c->Variables()[1].GUID, GUID_NULL);
  // The section has no keys for formula, units and decimals, so the values set before the load
  // stay in place.
  EXPECT_EQ(c->Formula(), "X0*10");
  EXPECT_EQ(c->Units(), "%");
  EXPECT_EQ(c->Decimal(), 4);
  // Loading prepared the formula over the loaded variables.
  Poll();
  // 20.9 * 10 = 209 shows that X0 now reads t; with the old binding to m it would be 50.
  EXPECT_NEAR(c->Value(), 209.0, 1e-12);
}

TEST_F(CalculatedParameterTest, ExternalVariablesAreThoseOfOtherDevicesOrMissing) {
  // Without variables nothing can be external.
  EXPECT_FALSE(c->HasExternalVariables());
  c->InitializeParameter({t, n, m}, "X0+X1+X2");
  EXPECT_FALSE(c->HasExternalVariables());
  c->InitializeParameter({t, o}, "X0+X1");
  EXPECT_TRUE(c->HasExternalVariables());
  c->InitializeParameter({t}, "X0");
  // A GUID that matches no parameter counts as external too, since it can't be found on this
  // device.
  c->Variables().push_back({"X1", NewGUID()});
  EXPECT_TRUE(c->HasExternalVariables());
}

TEST_F(CalculatedParameterTest, CopiedDeviceBindsItsOwnParameters) {
  // The four variables cover the four outcomes of a copy: X0 is in another channel of the same
  // device, X1 on another device, X2 in the same channel, and X3, added next, is bound to nothing.
  c->InitializeParameter({t, o, m}, "X0-X1+X2");
  c->Variables().push_back({"X3", NewGUID()});
  c->SetUnits("%");
  c->SetDecimal(3);
  const TGUID missing = c->Variables()[3].GUID;

  auto copy = std::make_unique<TTestDevice>();
  // The copied parameters get GUIDs of their own, so bindings inside the device have to be moved
  // over to them by position. If they kept the old GUIDs, the copy would compute from the readings
  // of the original device.
  copy->Assign(*deviceA);
  ASSERT_EQ(copy->Channels().size(), 2u);
  const TChannel& copiedCalculation = *copy->Channels()[1];
  ASSERT_EQ(copiedCalculation.Parameters().size(), 2u);
  auto* copied = dynamic_cast<TCalculatedDoubleParameter*>(copiedCalculation.Parameters()[1].get());
  ASSERT_NE(copied, nullptr);
  ASSERT_EQ(copied->Variables().size(), 4u);
  // Another channel of the device: the same position among the device's parameters.
  EXPECT_EQ(copied->Variables()[0].GUID, copy->Channels()[0]->Parameters()[0]->GUID());
  // Another device: unchanged.
  EXPECT_EQ(copied->Variables()[1].GUID, o->GUID());
  // The same channel: the same position in the copy's channel.
  EXPECT_EQ(copied->Variables()[2].GUID, copiedCalculation.Parameters()[0]->GUID());
  // A parameter that no longer exists: unchanged.
  EXPECT_EQ(copied->Variables()[3].GUID, missing);
  EXPECT_EQ(copied->Variables()[2].Name, "X2");
  EXPECT_EQ(copied->Formula(), "X0-X1+X2");
  EXPECT_EQ(copied->Units(), "%");
  EXPECT_EQ(copied->Decimal(), 3);
  EXPECT_NE(copied->GUID(), c->GUID());
}

TEST_F(CalculatedParameterTest, ResolvedFormulaNamesTheBoundParameters) {
  c->InitializeParameter({}, "X1+X10*X2-X1/X3");
  // X10 begins with X1, so replacing text piece by piece would spoil it; whole names have to be
  // matched. X2 is bound to no existing parameter and X3 is not a variable at all, and both keep
  // their names in the result. X1 is replaced in both places.
  c->Variables() = {{"X1", t->GUID()}, {"X10", n->GUID()}, {"X2", NewGUID()}};
  EXPECT_EQ(c->ResolvedFormula(), GUIDToString(t->GUID()) + "+" + GUIDToString(n->GUID()) + "*X2-" +
                                      GUIDToString(t->GUID()) + "/X3");
}

}  // namespace
}  // namespace mrl::test
