#pragma once
// The statistic view editor: the settings frame (designation, decimals,
// variables, formula with live validation, help), the two-page wizard that
// creates a view, and the dialog that edits one. The entry points are in
// WindowDialogs.h.
#include <QDialog>
#include <QWidget>

#include <memory>
#include <vector>

#include "windows/views/StatisticView.h"
#include "windows/views/StatisticViewSettings.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class QToolButton;

namespace mrl {

class TIdleScope;

class TStatisticViewSettingsFrame : public QWidget {
 public:
  explicit TStatisticViewSettingsFrame(QWidget* aParent);

  void SetAvailableParameters(const std::vector<TParameter*>& aParameters);
  void GetSettings(const TStatisticView& aStatisticView);
  void SetSettings(TStatisticView& aStatisticView) const;
  // Shows the decimals only for the floating-point classes.
  void AdjustFrame(TStatisticViewClass aStatisticViewClass);
  void OnIdle();
  bool ValidateSettings() const;
  void ShowVariables();
  const TStatisticViewSettingsModel& Model() const { return FModel; }

  void AddVaraibleSpeedButtonClick();
  void RemoveVariableSpeedButtonClick();
  void HelpSpeedButtonClick();

  QLabel* CaptionLabel = nullptr;
  QLineEdit* CaptionEdit = nullptr;
  QLabel* DecimalLabel = nullptr;
  QSpinBox* DecimalSpinBox = nullptr;
  QLabel* VariablesLabel = nullptr;
  QToolButton* AddVaraibleSpeedButton = nullptr;
  QToolButton* RemoveVariableSpeedButton = nullptr;
  QTableWidget* VariablesStringGrid = nullptr;
  QLabel* FormulaLabel = nullptr;
  QLineEdit* FormulaEdit = nullptr;
  QToolButton* HelpSpeedButton = nullptr;

 private:
  void FormulaChanged();

  TStatisticViewSettingsModel FModel;
};

class TAddStatisticViewForm : public QDialog {
 public:
  TAddStatisticViewForm(TStatisticViewKind aViewKind, QWidget* aParent);
  ~TAddStatisticViewForm() override;
  void OnIdle();
  // The class of the selected type.
  TStatisticViewClass SelectedClass() const;
  void ShowPage(int aIndex);

  QStackedWidget* TabControl = nullptr;
  QWidget* StatisticViewTypeTabItem = nullptr;
  QLabel* StatisticViewTypeLabel = nullptr;
  QComboBox* StatisticViewTypesComboBox = nullptr;
  QWidget* StatisticViewSettingsTabItem = nullptr;
  TStatisticViewSettingsFrame* StatisticViewSettingsFrame = nullptr;
  QPushButton* CancelButton = nullptr;
  QPushButton* BackButton = nullptr;
  QPushButton* NextButton = nullptr;
  QPushButton* DoneButton = nullptr;

 private:
  std::vector<TStatisticViewClass> FClasses;
  std::unique_ptr<TIdleScope> FIdle;
};

class TStatisticViewSettingsForm : public QDialog {
 public:
  explicit TStatisticViewSettingsForm(QWidget* aParent);
  ~TStatisticViewSettingsForm() override;
  void OnIdle();

  TStatisticViewSettingsFrame* StatisticViewSettingsFrame = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 private:
  std::unique_ptr<TIdleScope> FIdle;
};

// The floating-point class of a window kind.
TStatisticViewClass DoubleStatisticViewClass(TStatisticViewKind aViewKind);

}  // namespace mrl
