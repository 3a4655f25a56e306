// Guards the threshold editors: the list order, storing in reverse of it, group copies and the single editor.
#include <gtest/gtest.h>

#include "configui/DeviceFormsFixture.h"
#include "configui/device/ThresholdSettings.h"
#include "core/TalvoParameter.h"

namespace mrl::configui::test {
namespace {

using D = TNumericThreshold::TDirection;
using S = TThreshold::TSignificance;

// Appends a threshold of the kind the parameter itself creates, so one helper serves double and
// integer parameters. The list keeps the order of the calls, which lets a test start from an
// unsorted list.
void AddThreshold(TParameter& aParameter, D aDirection, double aValue, S aSignificance) {
  auto threshold = aParameter.CreateThreshold();
  // The result is used without a check: the parameter passed in has to create numeric thresholds,
  // as both kinds used in these tests do.
  auto* numeric = dynamic_cast<TNumericThreshold*>(threshold.get());
  numeric->SetDirection(aDirection);
  numeric->SetSignificance(aSignificance);
  if (auto* d = dynamic_cast<TDoubleThreshold*>(threshold.get())) d->SetValue(aValue);
  if (auto* i = dynamic_cast<TIntegerThreshold*>(threshold.get())) i->SetValue(static_cast<int64_t>(aValue));
  aParameter.Thresholds().push_back(std::move(threshold));
}

// A threshold reduced to the three properties the list is sorted by, so whole lists can be
// compared by value.
struct TShown {
  D direction;
  double value;
  S significance;
  friend bool operator==(const TShown&, const TShown&) = default;
};

// Integer values are widened to double so that both kinds fit one type. Every entry must be a
// double or an integer threshold, because the casts are not checked.
std::vector<TShown> Shown(const TThresholdList& aList) {
  std::vector<TShown> shown;
  for (const auto& t : aList) {
    const auto* d = dynamic_cast<const TDoubleThreshold*>(t.get());
    const auto* i = dynamic_cast<const TIntegerThreshold*>(t.get());
    shown.push_back({dynamic_cast<const TNumericThreshold*>(t.get())->Direction(),
                     d ? d->Value() : static_cast<double>(i->Value()), t->Significance()});
  }
  return shown;
}

TEST_F(DeviceForms, ThresholdsAreListedUpperFirstThenLargerValueThenHigherSignificance) {
  TTalvoDoubleParameter doubles(nullptr);
  // The three entries at 10 are added as Low, High, Medium, so neither the order of adding nor its
  // reverse would give the expected result by chance.
  AddThreshold(doubles, D::Down, 10, S::Low);
  AddThreshold(doubles, D::Up, 25, S::Low);
  AddThreshold(doubles, D::Up, 30, S::Low);
  AddThreshold(doubles, D::Down, 10, S::High);
  AddThreshold(doubles, D::Down, 10, S::Medium);
  TTalvoIntegerParameter integers(nullptr);
  AddThreshold(integers, D::Up, 5, S::Low);
  AddThreshold(integers, D::Up, 7, S::Low);
  // Has the largest value of the three yet is listed last: direction is compared before value.
  AddThreshold(integers, D::Down, 9, S::Low);

  // No editor callback is passed, since this test neither adds nor edits.
  TThresholdsSettingsModel model(nullptr);
  model.GetSettings(doubles);
  EXPECT_EQ(Shown(model.Thresholds()),
            (std::vector<TShown>{{D::Up, 30, S::Low}, {D::Up, 25, S::Low}, {D::Down, 10, S::High},
                                 {D::Down, 10, S::Medium}, {D::Down, 10, S::Low}}));
  TThresholdsSettingsModel integerModel(nullptr);
  integerModel.GetSettings(integers);
  EXPECT_EQ(Shown(integerModel.Thresholds()),
            (std::vector<TShown>{{D::Up, 7, S::Low}, {D::Up, 5, S::Low}, {D::Down, 9, S::Low}}));
  EXPECT_EQ(CompareThresholds(nullptr, nullptr), 0);
  // A missing threshold compares greater than a present one, and two missing ones are equal.
  EXPECT_GT(CompareThresholds(nullptr, model.Thresholds()[0].get()), 0);

  // The parameter's own list is untouched until the page is stored, then
  // holds the reverse of the shown order, with the editor's copies.
  ASSERT_EQ(doubles.Thresholds().size(), 5u);
  // Kept to show that storing hands over this very object and not a clone of it.
  const TThreshold* shownFirst = model.Thresholds()[0].get();
  model.SetSettings(doubles);
  EXPECT_EQ(Shown(doubles.Thresholds()),
            (std::vector<TShown>{{D::Down, 10, S::Low}, {D::Down, 10, S::Medium}, {D::Down, 10, S::High},
                                 {D::Up, 25, S::Low}, {D::Up, 30, S::Low}}));
  // The first shown entry ends up last, with the parameter as its owner. As the objects have moved
  // over, the model's own list is empty afterwards.
  EXPECT_EQ(doubles.Thresholds().back().get(), shownFirst);
  EXPECT_EQ(doubles.Thresholds().back()->Owner(), &doubles);
  EXPECT_TRUE(model.Thresholds().empty());
}

TEST_F(DeviceForms, ThresholdListAddsEditsRemovesAndChecksCopies) {
  TTalvoDoubleParameter parameter(nullptr);
  AddThreshold(parameter, D::Down, 1, S::Low);
  bool accept = true;
  int opened = 0;
  // The callback plays the editor dialog: it changes the threshold in either case and then reports
  // OK or Cancel through accept, which is captured by reference.
  TThresholdsSettingsModel model([&](TThreshold& aThreshold) {
    ++opened;
    static_cast<TDoubleThreshold&>(aThreshold).SetValue(50);
    static_cast<TNumericThreshold&>(aThreshold).SetDirection(D::Up);
    return accept;
  });
  model.GetSettings(parameter);
  accept = false;
  // A cancelled dialog drops the new threshold, although the callback had already changed it.
  EXPECT_FALSE(model.Add());
  EXPECT_EQ(model.Thresholds().size(), 1u);
  accept = true;
  EXPECT_TRUE(model.Add());
  ASSERT_EQ(model.Thresholds().size(), 2u);
  // The new Up threshold sorts before the existing Down one, so it appears at index 0 and the
  // older entry moves to 1.
  EXPECT_EQ(Shown(model.Thresholds())[0], (TShown{D::Up, 50, S::Low}));
  // Adding selects nothing, so editing is refused until Select is called.
  EXPECT_FALSE(model.ViewState()["EditThresholdSpeedButton"].Enabled);
  EXPECT_FALSE(model.EditSelected());
  model.Select(1);
  EXPECT_TRUE(model.ViewState()["RemoveThresholdSpeedButton"].Enabled);
  EXPECT_NE(model.RemoveQuestion().find(model.Thresholds()[1]->GetDescription()), std::string::npos);
  model.RemoveSelected();
  EXPECT_EQ(model.Thresholds().size(), 1u);
  model.SetChecked(0, false);
  EXPECT_FALSE(model.Thresholds()[0]->Active());
  // One call for each Add; the refused EditSelected did not open the dialog.
  EXPECT_EQ(opened, 2);
  // Still the parameter's original threshold, active.
  ASSERT_EQ(parameter.Thresholds().size(), 1u);
  EXPECT_TRUE(parameter.Thresholds()[0]->Active());
}

TEST_F(DeviceForms, AGroupGetsItsOwnCopiesAndAnEmptyListClearsIt) {
  TTalvoDoubleParameter a(nullptr), b(nullptr);
  AddThreshold(a, D::Down, 1, S::Low);
  TTalvoIntegerParameter mixed(nullptr);
  std::vector<TParameter*> group{&a, &b};

  TThresholdsSettingsModel differ([](TThreshold&) { return true; });
  differ.GetSettings(std::vector<TParameter*>{&a, &mixed});
  // The members have different value kinds, so no common threshold can be added even though the
  // callback would accept it.
  EXPECT_FALSE(differ.Add());

  TThresholdsSettingsModel model([](TThreshold&) { return true; });
  model.GetSettings(group);
  // A group opens with an empty list although the first member has a threshold of its own.
  EXPECT_TRUE(model.Thresholds().empty());
  EXPECT_TRUE(model.Add());
  EXPECT_TRUE(model.Add());
  model.SetSettings(group);
  for (TParameter* p : group) {
    // Two and not three for the first member: storing replaces what it had instead of adding to
    // it.
    ASSERT_EQ(p->Thresholds().size(), 2u);
    for (const auto& t : p->Thresholds()) EXPECT_EQ(t->Owner(), p);
  }
  // The members must not share objects, because each threshold has one owner.
  EXPECT_NE(a.Thresholds()[0].get(), b.Thresholds()[0].get());

  TThresholdsSettingsModel empty(nullptr);
  empty.GetSettings(group);
  // Loading a group and storing it unchanged is not neutral: the list opens empty, and that
  // emptiness is what gets stored.
  empty.SetSettings(group);
  EXPECT_TRUE(a.Thresholds().empty());
  EXPECT_TRUE(b.Thresholds().empty());
}

TEST_F(DeviceForms, ThresholdEditorFollowsItsOwnerAndStoresOnlyWhenAsked) {
  TTalvoDoubleParameter doubles(nullptr);
  doubles.SetDecimal(1);
  doubles.SetUnits("°C");
  auto threshold = doubles.CreateThreshold();
  // The editor works on its own state. The threshold still reads as active after the changes
  // below, until SetSettings is called.
  TThresholdEditorModel editor(*threshold);
  EXPECT_EQ(editor.ValueLabel(), "Значение (°C)");
  EXPECT_EQ(editor.ValueDecimals(), 1);
  editor.SetActive(false);
  auto s = editor.ViewState();
  EXPECT_FALSE(s["SignificanceComboBox"].Enabled);
  EXPECT_FALSE(s["NumericValueSpinBox"].Enabled);
  // Inactive disables the controls but not the setters. The arguments are combo box positions: 2
  // is High, 1 is Up.
  editor.SetSignificance(2);
  editor.SetDirection(1);
  editor.SetValue(12.5);
  EXPECT_TRUE(threshold->Active());
  editor.SetSettings(*threshold);
  auto* d = static_cast<TDoubleThreshold*>(threshold.get());
  EXPECT_FALSE(d->Active());
  EXPECT_EQ(d->Significance(), S::High);
  EXPECT_EQ(d->Direction(), D::Up);
  EXPECT_EQ(d->Value(), 12.5);

  TTalvoIntegerParameter integers(nullptr);
  auto integerThreshold = integers.CreateThreshold();
  TThresholdEditorModel integerEditor(*integerThreshold);
  EXPECT_EQ(integerEditor.ValueDecimals(), 0);
  EXPECT_EQ(integerEditor.ValueLabel(), "Значение");
  // An integer threshold takes the nearest whole number, so 7.6 becomes 8.
  integerEditor.SetValue(7.6);
  integerEditor.SetSettings(*integerThreshold);
  EXPECT_EQ(static_cast<TIntegerThreshold*>(integerThreshold.get())->Value(), 8);
  // Far outside the 64-bit range, where a plain cast would be undefined behaviour; the value has
  // to stop at the maximum.
  integerEditor.SetValue(1e300);
  integerEditor.SetSettings(*integerThreshold);
  EXPECT_EQ(static_cast<TIntegerThreshold*>(integerThreshold.get())->Value(), INT64_MAX);
}

}  // namespace
}  // namespace mrl::configui::test
