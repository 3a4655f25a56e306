// Thresholds: the violation rule, evaluation with its journal entries, the six texts, keys and copies.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/DeviceJournal.h"
#include "support/TestKinds.h"

namespace mrl::test {
namespace {

using D = TNumericThreshold::TDirection;
using S = TThreshold::TSignificance;

// Builds a device with one channel and one double parameter, and turns both journal callbacks into
// lines of text in entries_. Tests compare that list to see which events were raised, in what
// order and with what description.
class ThresholdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestKinds();
    TLanguageManager::GetInstance().SetEnglishLanguage();
    channel_ = AddChannel(device_, "C");
    parameter_ = AddParameter<TTestDoubleParameter>(*channel_, "Temperature");
    // The callbacks capture this fixture, so they must not outlive it; TearDown replaces the whole
    // journal with an empty one.
    DeviceModelJournal().ParameterThresholdViolated = [this](const TParameter& p, const TThreshold& t) {
      entries_.push_back("Violated " + p.Name() + " " + t.SymbolicDescription());
    };
    DeviceModelJournal().ParameterThresholdNormalized = [this](const TParameter& p, const TThreshold& t) {
      entries_.push_back("Normalized " + p.Name() + " " + t.SymbolicDescription());
    };
  }
  void TearDown() override {
    DeviceModelJournal() = {};
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  TTestDevice device_;
  // Both pointers are filled in SetUp and are not deleted by the fixture.
  TChannel* channel_ = nullptr;
  TTestDoubleParameter* parameter_ = nullptr;
  std::vector<std::string> entries_;
};

TEST_F(ThresholdTest, EqualityViolatesAndNaNNever) {
  struct Case {
    D direction;
    double value;
    bool violates;
  };
  // The limit itself counts as a violation in both directions: 10 violates Up 10 and Down 10. NaN
  // compares false with any number, so it violates neither.
  const Case cases[] = {
      {D::Up, 10, true},     {D::Up, 10.5, true},  {D::Up, 9.99, false},
      {D::Down, 10, true},   {D::Down, 9, true},   {D::Down, 10.01, false},
      {D::Up, std::nan(""), false}, {D::Down, std::nan(""), false},
      {D::Up, std::numeric_limits<double>::infinity(), true},
  };
  TDoubleThreshold threshold(nullptr);
  threshold.SetValue(10);
  for (const Case& c : cases) {
    threshold.SetDirection(c.direction);
    EXPECT_EQ(threshold.IsViolates(c.value), c.violates) << c.value;
  }
  TIntegerThreshold integer(nullptr);
  // Integers must be compared as integers. As doubles, INT64_MIN and INT64_MIN + 1 both round to
  // the same number, and the second check would wrongly report a violation.
  integer.SetValue(INT64_MIN);
  integer.SetDirection(D::Down);
  EXPECT_TRUE(integer.IsViolates(INT64_MIN));
  EXPECT_FALSE(integer.IsViolates(INT64_MIN + 1));
}

TEST_F(ThresholdTest, ProceedJournalsOnlyChangesOfViolation) {
  TDoubleThreshold* t = AddThreshold<TDoubleThreshold>(*parameter_, D::Up, S::High, 25);
  struct Step {
    const char* what;
    std::function<void()> change;
    bool violated;
    std::vector<std::string> journal;
  };
  // The parameter has no units set here, so the text goes straight from the value to the
  // significance marks.
  const std::string violated = "Violated Temperature ↑ 25.0 (!!!)";
  const std::string normalized = "Normalized Temperature ↑ 25.0 (!!!)";
  // The steps build on each other and can't be reordered. In the error step the value becomes 0,
  // inside the limit of 25, yet the violation stays. It ends only when the parameter is free of
  // errors and active again, which gives one Normalized entry. Switching the threshold off at 99
  // also ends the violation and is journalled.
  const Step steps[] = {
      {"inside", [&] { parameter_->SetValue(20); }, false, {}},
      {"crosses", [&] { parameter_->SetValue(25); }, true, {violated}},
      {"stays out", [&] { parameter_->SetValue(30); }, true, {}},
      {"in error: kept as is", [&] { parameter_->SetError("E"); parameter_->SetValue(0); }, true, {}},
      {"inactive: kept as is", [&] { parameter_->DropErrors(); parameter_->SetActive(false); }, true, {}},
      {"back inside", [&] { parameter_->SetActive(true); }, false, {normalized}},
      {"still inside", [] {}, false, {}},
      {"out again", [&] { parameter_->SetValue(99); }, true, {violated}},
      {"switched off", [&] { t->SetActive(false); }, false, {normalized}},
      {"off stays quiet", [] {}, false, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Cleared before the change, so an entry raised by the change itself would be caught as well
    // as one raised by Proceed.
    entries_.clear();
    s.change();
    t->Proceed();
    EXPECT_EQ(t->Violated(), s.violated);
    EXPECT_EQ(entries_, s.journal);
  }
}

TEST_F(ThresholdTest, IntegerThresholdProceedsOnIntegerValues) {
  auto* counter = AddParameter<TTestIntegerParameter>(*channel_, "Count");
  TIntegerThreshold* t = AddThreshold<TIntegerThreshold>(*counter, D::Down, S::Low, 3);
  // With direction Down and limit 3, the value 4 is still inside and 3 already violates.
  counter->SetValue(4);
  t->Proceed();
  EXPECT_FALSE(t->Violated());
  counter->SetValue(3);
  t->Proceed();
  EXPECT_TRUE(t->Violated());
  EXPECT_EQ(entries_, (std::vector<std::string>{"Violated Count ↓ 3 (!)"}));
  // The flag is cleared although the counter still stands at 3, because no Proceed follows.
  t->DropViolated();
  EXPECT_FALSE(t->Violated());
}

TEST_F(ThresholdTest, SixTextsInEnglishAndRussian) {
  parameter_->FDecimal = 1;
  parameter_->FUnits = "°C";
  // One threshold seen through each text. Description spells the significance out, the summary
  // shortens it to marks and the symbolic text also uses an arrow. The SMS text drops spaces,
  // units and brackets, while the command line and chart texts drop only the units. OPCName puts
  // the index in front and ends with a space.
  TDoubleThreshold* t = AddThreshold<TDoubleThreshold>(*parameter_, D::Up, S::High, 25.5);
  EXPECT_EQ(t->Description(), "Above 25.5 °C (High significance)");
  EXPECT_EQ(t->SummaryDescription(), "Above 25.5 °C (!!!)");
  EXPECT_EQ(t->SymbolicDescription(), "↑ 25.5 °C (!!!)");
  EXPECT_EQ(t->SMSDescription(), ">25.5!!!");
  EXPECT_EQ(t->CommanLineDescription(), "> 25.5 (!!!)");
  EXPECT_EQ(t->ChartLabel(), "↑ 25.5 (!!!)");
  EXPECT_EQ(t->OPCName(), "(0) Above 25.5 °C (High significance) ");

  // The same object now answers in Russian, so its texts follow the current language and not the
  // one it was created under.
  TLanguageManager::GetInstance().SetRussianLanguage();
  t->SetDirection(D::Down);
  t->SetSignificance(S::Medium);
  EXPECT_EQ(t->Description(), "Пренижение 25.5 °C (Средняя значимость)");
  EXPECT_EQ(t->SMSDescription(), "<25.5!!");

  // Without a parameter there is no index, no units and no decimal setting: the index is -1 and
  // 3.14159 is shown as 3.14. The text also shows the defaults, Down and Low.
  TDoubleThreshold orphan(nullptr);
  orphan.SetValue(3.14159);
  EXPECT_EQ(orphan.Index(), -1);
  EXPECT_EQ(orphan.Description(), "Пренижение 3.14 (Низкая значимость)");
  EXPECT_EQ(orphan.OPCName(), "(-1) Пренижение 3.14 (Низкая значимость) ");

  auto* counter = AddParameter<TTestIntegerParameter>(*channel_, "Count");
  counter->FUnits = "pcs";
  // Integer values are written without decimals and keep their minus sign.
  TIntegerThreshold* i = AddThreshold<TIntegerThreshold>(*counter, D::Up, S::Low, -7);
  EXPECT_EQ(i->Description(), "Превышение -7 pcs (Низкая значимость)");
  EXPECT_EQ(i->SummaryDescription(), "Превышение -7 pcs (!)");
  EXPECT_EQ(i->SymbolicDescription(), "↑ -7 pcs (!)");
  EXPECT_EQ(i->SMSDescription(), ">-7!");
  EXPECT_EQ(i->CommanLineDescription(), "> -7 (!)");
  EXPECT_EQ(i->ChartLabel(), "↑ -7 (!)");
}

TEST_F(ThresholdTest, KeysAndDefaults) {
  TMemIniFile ini;
  // The section has no GUID, a significance out of range and a decimal comma. The loaded threshold
  // keeps its own GUID, stays at Low and reads 2.5.
  ini.SetText("[T]\nActive=0\nSignificance=9\nDirection=1\nValue=2,5\n[Empty]\n");
  TDoubleThreshold loaded(parameter_);
  const TGUID before = loaded.GUID();
  loaded.LoadThreshold(ini, "T");
  EXPECT_EQ(loaded.GUID(), before);
  EXPECT_FALSE(loaded.Active());
  EXPECT_EQ(loaded.Significance(), S::Low);  // out of range: the current value
  EXPECT_EQ(loaded.Direction(), D::Up);
  EXPECT_EQ(loaded.Value(), 2.5);

  TDoubleThreshold fresh(parameter_);
  // A section without keys leaves a threshold pointing down at 0 and active.
  fresh.LoadThreshold(ini, "Empty");
  EXPECT_EQ(fresh.Direction(), D::Down);
  EXPECT_EQ(fresh.Value(), 0.0);
  EXPECT_TRUE(fresh.Active());

  TMemIniFile out;
  loaded.SaveThreshold(out, "S");
  // The order of the keys is checked too. The value is written with a point although it was read
  // with a comma.
  EXPECT_EQ(out.ReadSection("S"), (std::vector<std::string>{"GUID", "Active", "Significance", "Direction", "Value"}));
  EXPECT_EQ(out.ReadString("S", "Value", ""), "2.5");
}

TEST_F(ThresholdTest, AssignAcrossKindsCopiesOnlyWhatBothHave) {
  TIntegerThreshold source(nullptr);
  source.SetActive(false);
  source.SetSignificance(S::High);
  source.SetDirection(D::Up);
  source.SetValue(42);
  TDoubleThreshold target(nullptr);
  // Unlike the source's 42, so it shows that the value is not carried over between an integer and
  // a double threshold. Activity, significance and direction are, while the GUID stays the
  // target's own.
  target.SetValue(1.5);
  const TGUID guid = target.GUID();
  target.Assign(source);
  EXPECT_FALSE(target.Active());
  EXPECT_EQ(target.Significance(), S::High);
  EXPECT_EQ(target.Direction(), D::Up);
  EXPECT_EQ(target.Value(), 1.5);
  EXPECT_EQ(target.GUID(), guid);
}

}  // namespace
}  // namespace mrl::test
