#pragma once
// The element settings dialog (a common page and the kind's pages) and the
// background dialog of a monitoring screen. They bind their controls to the
// form models of windows/monitoring/MonitoringElementSettings.h: the values
// are read from the element or screen when the dialog opens and written
// back only on OK; OK is enabled only while every page's input is usable.
#include <QDialog>
#include <QWidget>

#include <memory>
#include <vector>

#include "windows/monitoring/MonitoringElementSettings.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace mrl {

class TIdleScope;

// What a kind's page does in the element dialog.
class IMonitoringElementSettingsFrame {
 public:
  virtual ~IMonitoringElementSettingsFrame() = default;
  virtual void GetSettings(const TMonitoringElement& aElement) = 0;
  virtual void SetSettings(TMonitoringElement& aElement) = 0;
  virtual void ApplyRestrictions(const TMonitoringElement& aElement) = 0;
  virtual void ApplyRestrictions(const TParameter* aParameter) = 0;
  virtual void OnIdle() = 0;
  virtual bool ValidateSettings() = 0;
};

class TTextMonitoringElementFontSettingsFrame final : public QWidget, public IMonitoringElementSettingsFrame {
 public:
  explicit TTextMonitoringElementFontSettingsFrame(QWidget* aParent);
  void GetSettings(const TMonitoringElement& aElement) override;
  void SetSettings(TMonitoringElement& aElement) override;
  void ApplyRestrictions(const TMonitoringElement&) override {}
  void ApplyRestrictions(const TParameter*) override {}
  void OnIdle() override;
  bool ValidateSettings() override;
  void ColorButtonClick();
  TTextFontSettings Values() const;

  QCheckBox* UseCustomColorCheckBox;
  QPushButton* ColorButton;
  QLabel* SizeLabel;
  QSpinBox* SizeSpinBox;
  QCheckBox *BoldCheckBox, *ItalicCheckBox, *UnderlineCheckBox;
  QLabel* HorizontalAlignmentLabel;
  QComboBox* HorizontalAlignmentComboBox;
  QLabel* VerticalAlignmentLabel;
  QComboBox* VerticalAlignmentComboBox;

 private:
  void ShowColor();
  TAlphaColor FColor = 0xFF800080;
};

class TTextMonitoringElementCaptionSettingsFrame final : public QWidget, public IMonitoringElementSettingsFrame {
 public:
  explicit TTextMonitoringElementCaptionSettingsFrame(QWidget* aParent);
  void GetSettings(const TMonitoringElement& aElement) override;
  void SetSettings(TMonitoringElement& aElement) override;
  void ApplyRestrictions(const TMonitoringElement&) override {}
  void ApplyRestrictions(const TParameter*) override {}
  void OnIdle() override;
  bool ValidateSettings() override;
  void ParameterButtonClick();
  TTextCaptionSettings Values() const;

  QRadioButton* TextModeRadioButton;
  QLineEdit* TextEdit;
  QRadioButton* ParameterModeRadioButton;
  QPushButton* ParameterButton;
  QCheckBox *ShowNameCheckBox, *ShowSymbolCheckBox, *ShowUnitsCheckBox, *ShowDescriptionCheckBox;

 private:
  TParameter* FParameter = nullptr;
};

// The bar's page, and without the orientation the arrow's.
class TGaugeMonitoringElementSettingsFrame final : public QWidget, public IMonitoringElementSettingsFrame {
 public:
  TGaugeMonitoringElementSettingsFrame(QWidget* aParent, bool aOrientation);
  void GetSettings(const TMonitoringElement& aElement) override;
  void SetSettings(TMonitoringElement& aElement) override;
  void ApplyRestrictions(const TMonitoringElement& aElement) override;
  void ApplyRestrictions(const TParameter* aParameter) override;
  void OnIdle() override {}
  bool ValidateSettings() override { return FParameter != nullptr; }
  void ParameterButtonClick();
  TGaugeSettings Values() const;

  QLabel* ParameterLabel;
  QPushButton* ParameterButton;
  QLabel* MinimumLabel;
  QDoubleSpinBox* MinimumSpinBox;
  QLabel* MaximumLabel;
  QDoubleSpinBox* MaximumSpinBox;
  QLabel* OrientationLabel = nullptr;
  QComboBox* OrientationComboBox = nullptr;

 private:
  TParameter* FParameter = nullptr;
};

class TSchematicMonitoringElementSettingsFrame final : public QWidget, public IMonitoringElementSettingsFrame {
 public:
  explicit TSchematicMonitoringElementSettingsFrame(QWidget* aParent);
  void GetSettings(const TMonitoringElement& aElement) override;
  void SetSettings(TMonitoringElement& aElement) override;
  void ApplyRestrictions(const TMonitoringElement&) override {}
  void ApplyRestrictions(const TParameter*) override {}
  void OnIdle() override {}
  bool ValidateSettings() override;
  void ObjectButtonClick();

  QLabel* ObjectLabel;
  QPushButton* ObjectButton;

 private:
  TSchematicSettings FValues;
};

class TMonitoringElementSettingsForm final : public QDialog {
 public:
  // Filled from the element: its kind's pages, the screen's grid step as
  // the editors' step, the values.
  TMonitoringElementSettingsForm(TMonitoringElement& aElement, const TMonitoringFrameModel* aScreen,
                                 QWidget* aParent = nullptr);
  ~TMonitoringElementSettingsForm() override;
  void OnIdle();
  bool SettingsValid();
  // Writes the values into the element (OK).
  void SetSettings();
  TMonitoringCommonSettings CommonValues() const;

  QTabWidget* TabControl;
  QWidget* CommonSettingsTabItem;
  QLabel *LeftLabel, *TopLabel, *WidthLabel, *HeightLabel;
  QSpinBox *LeftSpinBox, *TopSpinBox, *WidthSpinBox, *HeightSpinBox;
  QCheckBox* TransparentBackgroundCheckBox;
  QPushButton *OKButton, *CancelButton;
  std::vector<IMonitoringElementSettingsFrame*> SpecialSettingsFrames;

 private:
  TMonitoringElement& FElement;
  std::unique_ptr<TIdleScope> FIdle;
};

class TMonitoringFrameBackgroundSettingsForm final : public QDialog {
 public:
  TMonitoringFrameBackgroundSettingsForm(TMonitoringFrameModel& aScreen, QWidget* aParent = nullptr);
  ~TMonitoringFrameBackgroundSettingsForm() override;
  void OnIdle();
  void PathButtonClick();
  void SetSettings();
  TMonitoringBackgroundSettings Values() const;

  QCheckBox* VisibleCheckBox;
  QPushButton* PathButton;
  QLabel* WrapModeLabel;
  QComboBox* WrapModeComboBox;
  QPushButton *OKButton, *CancelButton;

 private:
  TMonitoringFrameModel& FScreen;
  std::unique_ptr<TIdleScope> FIdle;
};

// True when the user confirmed and the values were written into the
// element (then adjusted) or the screen.
// aScreen is the element's screen (its grid step is the editors' step).
bool EditMonitoringElementSettings(TMonitoringElement& aElement, const TMonitoringFrameModel* aScreen,
                                   QWidget* aParent = nullptr);
bool EditMonitoringFrameBackgroundSettings(TMonitoringFrameModel& aScreen, QWidget* aParent = nullptr);

// The folder the picture dialog opens in: the desktop at first, then the
// folder of the last picture chosen (for every screen).
std::string& BackgroundImageDialogDirectory();

}  // namespace mrl
