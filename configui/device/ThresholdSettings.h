#pragma once
// The editor of one threshold and the list of a parameter's thresholds. Both
// work on copies: the parameter's own thresholds change only when the list
// is stored into it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configui/device/FormState.h"
#include "configui/device/ParameterSettings.h"
#include "core/LanguageManager.h"
#include "core/Parameter.h"
#include "core/Threshold.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsThresholdCaption, "Настройки порогового значения");
MRL_RESOURCESTRING(rsThresholdActive, "Активен");
MRL_RESOURCESTRING(rsThresholdSignificanceLabel, "Значимость");
MRL_RESOURCESTRING(rsThresholdDirectionLabel, "Направление");
MRL_RESOURCESTRING(rsThresholdValueLabel, "Значение");
MRL_RESOURCESTRING(rsThresholdAdd, "Добавить пороговое значение");
MRL_RESOURCESTRING(rsThresholdRemove, "Удалить пороговое значение");
MRL_RESOURCESTRING(rsThresholdEdit, "Редактировать пороговое значение");
MRL_RESOURCESTRING(rsThresholdRemoveQuestion, "Удалить пороговое значение \"%s\"?");

// The editor of one threshold: prepared from the threshold's owner, loaded
// from it and stored into it on OK.
class TThresholdEditorModel {
 public:
  explicit TThresholdEditorModel(const TThreshold& aThreshold);

  void GetSettings(const TThreshold& aThreshold);
  void SetSettings(TThreshold& aThreshold) const;

  void SetActive(bool aValue) { FActive = aValue; }
  void SetSignificance(int aIndex) { FSignificance = aIndex; }
  void SetDirection(int aIndex) { FDirection = aIndex; }
  void SetValue(double aValue) { FValue = aValue; }

  bool Active() const { return FActive; }
  int Significance() const { return FSignificance; }
  int Direction() const { return FDirection; }
  double Value() const { return FValue; }
  // Decimals of the value editor: the owner's for a double owner, 0 for an
  // integer one, 6 otherwise.
  int ValueDecimals() const { return FDecimals; }
  bool Numeric() const { return FNumeric; }
  std::string ValueLabel() const { return FValueLabel; }

  bool Valid() const { return true; }
  TViewState ViewState() const;

 private:
  bool FNumeric = false;
  int FDecimals = 6;
  std::string FValueLabel;
  bool FActive = true;
  int FSignificance = 0;
  int FDirection = 0;
  double FValue = 0.0;
};

// The order the list shows: upper limits before lower ones, then the larger
// value first, then the higher significance first; absent entries last.
// Negative when a comes first.
int CompareThresholds(const TThreshold* a, const TThreshold* b);

// The thresholds page of the parameter form, for one parameter or a group.
class TThresholdsSettingsModel : public IParameterSettingsModel {
 public:
  // Opens the editor on a threshold; true on OK.
  using TEditThreshold = std::function<bool(TThreshold&)>;
  explicit TThresholdsSettingsModel(TEditThreshold aEditThreshold);

  void GetSettings(TParameter& aParameter) override;
  void GetSettings(const std::vector<TParameter*>& aParameters);
  // Moves the list into the parameter, last first: the parameter holds them
  // in the reverse of the shown order.
  void SetSettings(TParameter& aParameter) override;
  void ApplyRestrictions(const TDevice*) override {}
  void ApplyRestrictions(const TParameter&) override {}
  void ApplyRestrictions(TParameterClass) override {}
  // Every parameter gets its own copies, in shown order.
  void SetSettings(const std::vector<TParameter*>& aParameters) const;

  // In shown order.
  const TThresholdList& Thresholds() const { return FThresholds; }
  std::vector<std::string> ItemTexts() const;

  void Select(int aIndex) { FSelected = aIndex; }
  int Selected() const { return FSelected; }
  // Creates a threshold, opens the editor; kept on OK. False when nothing
  // could be created (a group whose classes differ) or the editor was
  // cancelled.
  bool Add();
  bool EditSelected();
  // The text the removal asks about; empty without a selection.
  std::string RemoveQuestion() const;
  void RemoveSelected();
  void SetChecked(int aIndex, bool aChecked);

  bool Valid() const override { return true; }
  TViewState ViewState() const override;

 private:
  void Sort();

  TEditThreshold FEditThreshold;
  TParameter* FParameter = nullptr;
  TThresholdClass FThresholdClass = nullptr;
  TThresholdList FThresholds;
  int FSelected = -1;
};

}  // namespace mrl::configui
