// Guards the statistic view editor's rules: the X<n> naming and listing order, and formula validation by whole variable tokens with IEEE arithmetic.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/LanguageManager.h"
#include "support/TestKinds.h"
#include "windows/views/StatisticViewSettings.h"

namespace mrl::statisticviewsettingstest {
namespace {

using testkinds::TTestDoubleParameter;

class StatisticViewSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterTestKinds();
    TLanguageManager::GetInstance().SetRussianLanguage();
    FDevice = std::make_unique<test::TTestDevice>();
    FDevice->SetName("Котёл");
    TChannel* c = testkinds::AddChannel(*FDevice, "Канал");
    for (int i = 0; i < 12; ++i) {
      auto* p = testkinds::AddParameter<TTestDoubleParameter>(*c, "Т" + std::to_string(i));
      p->SetSymbol("t" + std::to_string(i));
      FParameters.push_back(p);
    }
    FModel.AvailableParameters = FParameters;
  }
  void TearDown() override { TLanguageManager::GetInstance().SetRussianLanguage(); }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& row : FModel.Rows()) names.push_back(row.Name);
    return names;
  }

  std::unique_ptr<test::TTestDevice> FDevice;
  std::vector<TParameter*> FParameters;
  TStatisticViewSettingsModel FModel;
};

TEST_F(StatisticViewSettings, NewVariablesTakeTheFirstFreeNumberFromTheCount) {
  // X0, X1, X2; X1 removed: the search starts at the count, 2, and X2 is taken.
  EXPECT_EQ(FModel.AddVariable(0), "X0");
  EXPECT_EQ(FModel.AddVariable(1), "X1");
  EXPECT_EQ(FModel.AddVariable(2), "X2");
  ASSERT_TRUE(FModel.RemoveVariable("X1"));
  EXPECT_EQ(FModel.AddVariable(3), "X3");
  // X1 and X3 left: the next one is X2.
  FModel.Variables = {{"X1", FParameters[0]->GUID()}, {"X3", FParameters[1]->GUID()}};
  EXPECT_EQ(FModel.AddVariable(2), "X2");
  // Listed by name whatever their order: X1, X3, X2 shows X1, X2, X3, and
  // the second row names X2.
  EXPECT_EQ(Names(), (std::vector<std::string>{"X1", "X2", "X3"}));
  ASSERT_TRUE(FModel.RemoveVariable(FModel.Rows()[1].Name));
  EXPECT_EQ(Names(), (std::vector<std::string>{"X1", "X3"}));
  // A parameter that has a variable already gets no second one.
  EXPECT_EQ(FModel.AddVariable(0), "");
  EXPECT_EQ(FModel.Variables.size(), 2u);
  EXPECT_FALSE(FModel.RemoveVariable("X7"));
}

TEST_F(StatisticViewSettings, ElevenVariablesAreListedAsText) {
  for (int i = 0; i < 11; ++i) EXPECT_EQ(FModel.AddVariable(i), "X" + std::to_string(i));
  EXPECT_EQ(Names(), (std::vector<std::string>{"X0", "X1", "X10", "X2", "X3", "X4", "X5", "X6", "X7", "X8", "X9"}));
  EXPECT_EQ(FModel.Rows()[2].Parameter, FParameters[10]->ShortPath() + FParameters[10]->ShortName());
}

TEST_F(StatisticViewSettings, AVariableWhoseParameterIsGoneSaysSo) {
  FModel.Variables = {{"X0", NewGUID()}, {"X1", FParameters[4]->GUID()}};
  EXPECT_EQ(FModel.Rows()[0].Parameter, "<параметр не найден!>");
  EXPECT_EQ(FModel.Rows()[1].Parameter, FParameters[4]->ShortPath() + FParameters[4]->ShortName());
  TLanguageManager::GetInstance().SetEnglishLanguage();
  EXPECT_EQ(FModel.Rows()[0].Parameter, "<parameter not found!>");
}

TEST_F(StatisticViewSettings, FormulasAreValidatedByWholeVariableTokens) {
  const TGUID shown0 = FParameters[0]->GUID(), shown1 = FParameters[1]->GUID(), hidden = NewGUID();
  struct TCase {
    const char* Formula;
    std::vector<TFormulaVariable> Variables;
    bool Valid;
  };
  const std::vector<TCase> cases{
      {"X0 + X1", {{"X0", shown0}, {"X1", shown1}}, true},
      // X1 is bound, X10 is not: X10 must not pass for "X1" and a 0.
      {"X10", {{"X1", shown0}}, false},
      {"X1 + X10", {{"X1", shown0}}, false},
      {"X1 * 10", {{"X1", shown0}}, true},
      // Dividing by zero for the test values is no error.
      {"X0/(X1-1)", {{"X0", shown0}, {"X1", shown1}}, true},
      {"1/0 - LASTVALIDVALUE", {}, true},
      // A variable of a parameter the window does not show.
      {"X0 + X1", {{"X0", shown0}, {"X1", hidden}}, false},
      {"X0 + X2", {{"X0", shown0}}, false},
      // Names are read as written.
      {"x0 + 1", {{"X0", shown0}}, false},
      {"AX0 + 1", {{"X0", shown0}}, false},
      {"2X0", {{"X0", shown0}}, false},
      {"X0_1", {{"X0", shown0}}, false},
      {"(X0 - LASTVALIDVALUE) / (TIMESTAMP - LASTVALIDTIMESTAMP) * 1000", {{"X0", shown0}}, true},
      {"MAX(MIN(X0, X1), RHUMTODP(X0, X1))", {{"X0", shown0}, {"X1", shown1}}, true},
      {"TL1(X0, X1, 50, 1013)", {{"X0", shown0}, {"X1", shown1}}, true},
      {"UNKNOWN(X0)", {{"X0", shown0}}, false},
      {"X0 +", {{"X0", shown0}}, false},
      {"", {}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Formula);
    EXPECT_EQ(ValidateStatisticViewSettings(c.Formula, c.Variables, FParameters), c.Valid)
        << PrepareValidationExpression(c.Formula, c.Variables, FParameters);
  }
  EXPECT_EQ(PrepareValidationExpression("X1 + X10 + TIMESTAMP", {{"X1", shown0}}, FParameters), "1 + X10 + 2");
}

TEST_F(StatisticViewSettings, TheHelpTextFollowsTheLanguage) {
  const std::string russian = StatisticViewHelpText();
  EXPECT_EQ(russian.substr(0, russian.find('\n')), "Общая информация о пересчёте:");
  EXPECT_NE(russian.find("\n\nСпециальные переменные вычисляемых представлений:\n"), std::string::npos);
  TLanguageManager::GetInstance().SetEnglishLanguage();
  const std::string english = StatisticViewHelpText();
  EXPECT_NE(english.find("\n\nHumidity units conversion functions:\nRHumToDP(°C, %) - converts"), std::string::npos);
  EXPECT_EQ(english.substr(english.rfind('\n') + 1),
            "SWVP(°C) - calculates the value of pressure (elasticity) [mbar] of saturated water vapor at a given "
            "temperature.");
  // Six groups, an empty line between each two.
  std::size_t groups = 1;
  for (std::size_t at = english.find("\n\n"); at != std::string::npos; at = english.find("\n\n", at + 2)) ++groups;
  EXPECT_EQ(groups, 6u);
}

}  // namespace
}  // namespace mrl::statisticviewsettingstest
