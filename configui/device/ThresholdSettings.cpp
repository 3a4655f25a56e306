/*
 * Edits thresholds as detached objects and keeps them in display order. The list model copies a
 * parameter's thresholds, or for a group finds the class they share, then hands single entries to
 * the edit callback and sorts again after an accepted edit. The editor model turns one threshold
 * into plain indexes and a double, and converts them back within range when stored. The list's
 * actions address entries by position, so each checks its index first. Storing into one parameter
 * moves the entries out, while storing into a group copies them.
 */
#include "configui/device/ThresholdSettings.h"

#include <algorithm>
#include <cmath>

#include "platform/Text.h"

namespace mrl::configui {

namespace {

// The removal question must keep its "%s" in both languages, because FormatOne puts the
// threshold's description there.
const TEnglishTwins kTwins{
    {&rsThresholdCaption, "Threshold settings"},
    {&rsThresholdActive, "Active"},
    {&rsThresholdSignificanceLabel, "Significance"},
    {&rsThresholdDirectionLabel, "Direction"},
    {&rsThresholdValueLabel, "Value"},
    {&rsThresholdAdd, "Add threshold"},
    {&rsThresholdRemove, "Delete threshold"},
    {&rsThresholdEdit, "Edit threshold"},
    {&rsThresholdRemoveQuestion, "Delete threshold \"%s\"?"},
};

// Replaces the first "%s" only, and the argument is inserted as plain text, so a "%s" inside a
// description is not expanded. A format without the mark comes back unchanged.
std::string FormatOne(const TResourceString& aFormat, const std::string& aArgument) {
  std::string text = LoadResString(aFormat);
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, aArgument);
  return text;
}

}  // namespace

// The owner supplies the units and the decimals: with units "ppm" the label gets " (ppm)"
// appended, and with empty units no brackets appear. Without an owner the plain label and the
// default 6 decimals remain.
TThresholdEditorModel::TThresholdEditorModel(const TThreshold& aThreshold) {
  FValueLabel = LoadResString(rsThresholdValueLabel);
  FNumeric = dynamic_cast<const TNumericThreshold*>(&aThreshold) != nullptr;
  const TParameter* owner = aThreshold.Owner();
  if (FNumeric && owner != nullptr) {
    if (const auto* numeric = dynamic_cast<const INumericParameter*>(owner); numeric && !numeric->Units().empty())
      FValueLabel += " (" + numeric->Units() + ")";
    if (const auto* d = dynamic_cast<const IDoubleParameter*>(owner))
      FDecimals = d->Decimal();
    else if (dynamic_cast<const IIntegerParameter*>(owner) != nullptr)
      FDecimals = 0;
  }
  GetSettings(aThreshold);
}

// The tests follow the threshold's own type, not its owner's. A threshold that is not numeric
// leaves direction and value at what they were.
void TThresholdEditorModel::GetSettings(const TThreshold& aThreshold) {
  FActive = aThreshold.Active();
  FSignificance = static_cast<int>(aThreshold.Significance());
  if (const auto* n = dynamic_cast<const TNumericThreshold*>(&aThreshold))
    FDirection = static_cast<int>(n->Direction());
  if (const auto* d = dynamic_cast<const TDoubleThreshold*>(&aThreshold))
    FValue = d->Value();
  else if (const auto* i = dynamic_cast<const TIntegerThreshold*>(&aThreshold))
    FValue = static_cast<double>(i->Value());
}

void TThresholdEditorModel::SetSettings(TThreshold& aThreshold) const {
  aThreshold.SetActive(FActive);
  // The setters accept any index, so the range is enforced here before the cast to the
  // enumeration. An index of -1, as from a combo box with no choice, is stored as 0.
  aThreshold.SetSignificance(static_cast<TThreshold::TSignificance>(std::clamp(FSignificance, 0, 2)));
  if (auto* n = dynamic_cast<TNumericThreshold*>(&aThreshold))
    n->SetDirection(static_cast<TNumericThreshold::TDirection>(std::clamp(FDirection, 0, 1)));
  if (auto* d = dynamic_cast<TDoubleThreshold*>(&aThreshold))
    d->SetValue(FValue);
  else if (auto* i = dynamic_cast<TIntegerThreshold*>(&aThreshold)) {
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The bounds are plus and minus 2
    // to the power 63; casting a double outside the int64_t range is undefined, so the limits are
    // tested before the cast. The negated comparisons also catch NaN, which fails the first test
    // and becomes INT64_MIN.
    const double rounded = std::round(FValue);
    // The spin box spans the whole double range; an integer limit saturates.
    if (!(rounded > -9.2233720368547758e18))
      i->SetValue(INT64_MIN);
    else if (!(rounded < 9.2233720368547758e18))
      i->SetValue(INT64_MAX);
    else
      i->SetValue(static_cast<int64_t>(rounded));
  }
}

// An inactive threshold greys out everything except its own check box and the OK button, so it can
// be switched on again. Direction and value rows are hidden for a threshold that is not numeric.
TViewState TThresholdEditorModel::ViewState() const {
  TViewState s;
  s["ActiveCheckBox"] = {true, true, kTextBlack, LoadResString(rsThresholdActive), FActive};
  s["SignificanceLabel"] = {FActive, true, kTextBlack, LoadResString(rsThresholdSignificanceLabel)};
  s["SignificanceComboBox"] = {FActive, true, kTextBlack, {}};
  s["DirectionLabel"] = {FActive, FNumeric, kTextBlack, LoadResString(rsThresholdDirectionLabel)};
  s["DirectionComboBox"] = {FActive, FNumeric, kTextBlack, {}};
  s["NumericValueLabel"] = {FActive, FNumeric, kTextBlack, FValueLabel};
  s["NumericValueSpinBox"] = {FActive, FNumeric, kTextBlack, {}};
  s["OKButton"] = {Valid(), true, kTextBlack, "OK"};
  return s;
}

int CompareThresholds(const TThreshold* a, const TThreshold* b) {
  // The difference is 1 when only a is null, -1 when only b is, and 0 when both are, which puts
  // null entries last and keeps them from being dereferenced below.
  if (a == nullptr || b == nullptr) return (a == nullptr) - (b == nullptr);
  const auto* na = dynamic_cast<const TNumericThreshold*>(a);
  const auto* nb = dynamic_cast<const TNumericThreshold*>(b);
  if (na && nb && na->Direction() != nb->Direction())
    return na->Direction() == TNumericThreshold::TDirection::Up ? -1 : 1;
  const auto* da = dynamic_cast<const TDoubleThreshold*>(a);
  const auto* db = dynamic_cast<const TDoubleThreshold*>(b);
  // Values are compared only when they differ; equal ones fall through to significance. Upper
  // limits 20 and 30 with a lower limit 10 therefore list as 30, 20, 10.
  if (da && db && da->Value() != db->Value()) return da->Value() > db->Value() ? -1 : 1;
  const auto* ia = dynamic_cast<const TIntegerThreshold*>(a);
  const auto* ib = dynamic_cast<const TIntegerThreshold*>(b);
  if (ia && ib && ia->Value() != ib->Value()) return ia->Value() > ib->Value() ? -1 : 1;
  if (a->Significance() != b->Significance()) return a->Significance() > b->Significance() ? -1 : 1;
  return 0;
}

TThresholdsSettingsModel::TThresholdsSettingsModel(TEditThreshold aEditThreshold)
    : FEditThreshold(std::move(aEditThreshold)) {}

// A stable sort keeps thresholds that compare equal in their existing order, so they don't swap
// places on each edit.
void TThresholdsSettingsModel::Sort() {
  std::stable_sort(FThresholds.begin(), FThresholds.end(),
                   [](const auto& a, const auto& b) { return CompareThresholds(a.get(), b.get()) < 0; });
}

// Keeps a plain pointer to the parameter, which Add uses later, so the parameter must outlive that
// use. Each copy is created by the parameter itself and then filled by Assign; null entries are
// dropped.
void TThresholdsSettingsModel::GetSettings(TParameter& aParameter) {
  FParameter = &aParameter;
  FThresholdClass = aParameter.ThresholdClass();
  for (const auto& threshold : aParameter.Thresholds()) {
    if (!threshold) continue;
    auto copy = aParameter.CreateThreshold();
    copy->Assign(*threshold);
    FThresholds.push_back(std::move(copy));
  }
  Sort();
}

// Loads no thresholds, only the class shared by the whole group. Once two classes differ the
// result stays null: for classes A, B, A the second clears it, and the third no longer matches
// null. An empty group also gives null.
void TThresholdsSettingsModel::GetSettings(const std::vector<TParameter*>& aParameters) {
  FParameter = nullptr;
  FThresholdClass = nullptr;
  bool first = true;
  for (TParameter* parameter : aParameters) {
    if (parameter == nullptr) continue;
    if (first)
      FThresholdClass = parameter->ThresholdClass();
    else if (parameter->ThresholdClass() != FThresholdClass)
      FThresholdClass = nullptr;
    first = false;
  }
}

// Clearing the list destroys the parameter's old thresholds, so pointers to them become invalid.
// Entries shown as 30, 20, 10 are stored as 10, 20, 30. The model is empty afterwards, and a
// second call without reloading would store an empty list.
void TThresholdsSettingsModel::SetSettings(TParameter& aParameter) {
  auto& list = aParameter.Thresholds();
  list.clear();
  for (auto it = FThresholds.rbegin(); it != FThresholds.rend(); ++it) list.push_back(std::move(*it));
  FThresholds.clear();
  FSelected = -1;
}

// Copies instead of moving, since one set serves several parameters and the model must keep its
// own. Each parameter's previous thresholds are replaced, so an empty list leaves it with none.
void TThresholdsSettingsModel::SetSettings(const std::vector<TParameter*>& aParameters) const {
  for (TParameter* parameter : aParameters) {
    if (parameter == nullptr) continue;
    auto& list = parameter->Thresholds();
    list.clear();
    for (const auto& threshold : FThresholds) {
      auto copy = parameter->CreateThreshold();
      copy->Assign(*threshold);
      list.push_back(std::move(copy));
    }
  }
}

// Text positions match FThresholds, so a row number can go straight to Select or SetChecked.
std::vector<std::string> TThresholdsSettingsModel::ItemTexts() const {
  std::vector<std::string> texts;
  for (const auto& threshold : FThresholds) texts.push_back(threshold->GetDescription());
  return texts;
}

bool TThresholdsSettingsModel::Add() {
  std::unique_ptr<TThreshold> threshold;
  if (FParameter != nullptr)
    threshold = FParameter->CreateThreshold();
  else if (FThresholdClass != nullptr)
    threshold = FThresholdClass->Create(nullptr);
  if (!threshold) return false;
  // On cancel, or with no callback set, the new threshold is destroyed on return and the list
  // stays as it was.
  if (!FEditThreshold || !FEditThreshold(*threshold)) return false;
  FThresholds.push_back(std::move(threshold));
  Sort();
  return true;
}

bool TThresholdsSettingsModel::EditSelected() {
  if (FSelected < 0 || FSelected >= static_cast<int>(FThresholds.size())) return false;
  // The callback receives the listed threshold itself, not a copy, and nothing is rolled back
  // here. It must therefore change the object only when it returns true.
  if (!FEditThreshold || !FEditThreshold(*FThresholds[static_cast<std::size_t>(FSelected)])) return false;
  Sort();
  return true;
}

std::string TThresholdsSettingsModel::RemoveQuestion() const {
  if (FSelected < 0 || FSelected >= static_cast<int>(FThresholds.size())) return {};
  return FormatOne(rsThresholdRemoveQuestion, FThresholds[static_cast<std::size_t>(FSelected)]->GetDescription());
}

void TThresholdsSettingsModel::RemoveSelected() {
  if (FSelected < 0 || FSelected >= static_cast<int>(FThresholds.size())) return;
  FThresholds.erase(FThresholds.begin() + FSelected);
  // Without the reset the index would point at the entry that moved into the gap, and a second
  // removal would delete it.
  FSelected = -1;
}

// No sort is needed, because CompareThresholds does not look at the active flag.
void TThresholdsSettingsModel::SetChecked(int aIndex, bool aChecked) {
  if (aIndex < 0 || aIndex >= static_cast<int>(FThresholds.size())) return;
  FThresholds[static_cast<std::size_t>(aIndex)]->SetActive(aChecked);
}

TViewState TThresholdsSettingsModel::ViewState() const {
  TViewState s;
  // Select stores any index unchecked, so the range is tested here to disable the edit and remove
  // buttons for a stale or missing selection.
  const bool selected = FSelected >= 0 && FSelected < static_cast<int>(FThresholds.size());
  s["AddThresholdSpeedButton"] = {true, true, kTextBlack, LoadResString(rsThresholdAdd)};
  s["EditThresholdSpeedButton"] = {selected, true, kTextBlack, LoadResString(rsThresholdEdit)};
  s["RemoveThresholdSpeedButton"] = {selected, true, kTextBlack, LoadResString(rsThresholdRemove)};
  return s;
}

}  // namespace mrl::configui
