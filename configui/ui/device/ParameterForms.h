#pragma once
// The parameter settings pages as widgets (identity, thresholds, the maker's
// and Modbus read settings, calculation), the threshold and polynomial
// editors, and the parameter settings form that shows one page.
#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "configui/device/CalculationSettings.h"
#include "configui/device/MeasuredParameterSettings.h"
#include "configui/device/ParameterSettings.h"
#include "configui/device/ThresholdSettings.h"

class QDialogButtonBox;
class QListWidget;
class QTableWidget;

namespace mrl::configui {

// A page bound to its model.
class TParameterPage : public QWidget {
 public:
  using QWidget::QWidget;
  virtual IParameterSettingsModel& Model() = 0;
  virtual void Refresh() = 0;

 public:
  // After every change the user made.
  std::function<void()> OnChanged;
};

class TParameterCommonSettingsFrame : public TParameterPage {
 public:
  TParameterCommonSettingsFrame(TParameterCommonSettingsModel& aModel, QWidget* aParent = nullptr);
  IParameterSettingsModel& Model() override { return FModel; }
  void Refresh() override;

 private:
  TParameterCommonSettingsModel& FModel;
};

class TThresholdsSettingsFrame : public TParameterPage {
 public:
  TThresholdsSettingsFrame(TThresholdsSettingsModel& aModel, QWidget* aParent = nullptr);
  IParameterSettingsModel& Model() override { return FModel; }
  void Refresh() override;
  void Reload();

 private:
  TThresholdsSettingsModel& FModel;
  QListWidget* FList;
};

class TMeasuredParameterSettingsFrame : public TParameterPage {
 public:
  // The maker's protocol page or the Modbus page, by the model.
  TMeasuredParameterSettingsFrame(TMeasuredParameterSettingsModel& aModel, QWidget* aParent = nullptr);
  IParameterSettingsModel& Model() override { return FModel; }
  void Refresh() override;

 private:
  TMeasuredParameterSettingsModel& FModel;
};

class TCalculationSettingsFrame : public TParameterPage {
 public:
  TCalculationSettingsFrame(TCalculationSettingsModel& aModel, QWidget* aParent = nullptr);
  IParameterSettingsModel& Model() override { return FModel; }
  void Refresh() override;

 private:
  void Reload();
  TCalculationSettingsModel& FModel;
  QTableWidget* FGrid;
};

// The widget of a page model (null for a model of no known kind).
TParameterPage* CreateParameterPage(IParameterSettingsModel& aModel, QWidget* aParent);

// The parameters the calculation page may bind, as the picker offers them;
// tests put their own choice in. Empty on cancel.
using TParameterPicker = std::function<std::vector<const TParameter*>(bool aMultiple)>;
void SetParameterPicker(TParameterPicker aPicker);

// The editor of one threshold; true on OK, when the threshold was changed.
bool EditThreshold(TThreshold& aThreshold, QWidget* aParent = nullptr);
class TThresholdSettingsForm : public QDialog {
 public:
  TThresholdSettingsForm(TThresholdEditorModel& aModel, QWidget* aParent = nullptr);
  void Refresh();

 private:
  TThresholdEditorModel& FModel;
};

// The polynomial editors; true on OK, when the array was replaced.
bool EditDoublePolynomialCoefficients(std::vector<double>& aCoefficients, int aDigits, QWidget* aParent = nullptr);
bool EditIntegerPolynomialCoefficients(std::vector<int64_t>& aCoefficients, QWidget* aParent = nullptr);

// The dialog around one page.
class TParameterSettingsForm : public QDialog {
 public:
  TParameterSettingsForm(const std::string& aCaption, std::unique_ptr<IParameterSettingsModel> aModel,
                         QWidget* aParent = nullptr);
  IParameterSettingsModel* Model() { return FModel.get(); }
  TParameterPage* Page() { return FPage; }
  void Refresh();

 private:
  std::unique_ptr<IParameterSettingsModel> FModel;
  TParameterPage* FPage = nullptr;
  QDialogButtonBox* FButtons;
};

bool EditParameterCommonSettings(TParameter& aParameter, QWidget* aParent = nullptr);
bool EditParametersCommonSettings(const std::vector<TParameter*>& aParameters, QWidget* aParent = nullptr);
bool EditParameterThresholdsSettings(TParameter& aParameter, QWidget* aParent = nullptr);
bool EditParametersThresholdsSettings(const std::vector<TParameter*>& aParameters, QWidget* aParent = nullptr);
bool EditParameterCalculationSettings(TParameter& aParameter, QWidget* aParent = nullptr);
bool EditParametersCalculationSettings(const std::vector<TParameter*>& aParameters, QWidget* aParent = nullptr);
bool EditParameterReadSettings(TParameter& aParameter, QWidget* aParent = nullptr);

}  // namespace mrl::configui
