#pragma once
// What the element settings dialog and the background dialog of a
// monitoring screen hold and decide, without their widgets: the values each
// page shows, read from an element or a screen and written back only on OK,
// the ranges of the editors and the rules that enable OK. The dialogs in
// views/monitoring bind their controls to these.
//
// Threads: main thread only.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "windows/monitoring/MonitoringElements.h"
#include "windows/monitoring/MonitoringFrameModel.h"

namespace mrl {

class IGUIDAble;
class TParameter;

// The common page: place, size and background of any element.
struct TMonitoringCommonSettings {
  static constexpr int kMinimumPosition = 0;
  static constexpr int kMinimumSize = 40;
  static constexpr int kMaximum = INT_MAX;

  int Left = 0, Top = 0, Width = kMinimumSize, Height = kMinimumSize;
  bool TransparentBackground = false;
  // The step of the four editors: the screen's grid step (1 without a screen).
  int Step = 1;

  // Values outside the editors' ranges are brought into them, as the spin
  // boxes do with what is typed.
  void Clamp();
  void GetSettings(const TMonitoringElement& aElement, const TMonitoringFrameModel* aScreen);
  void SetSettings(TMonitoringElement& aElement) const;
};

// The text element's font page.
struct TTextFontSettings {
  bool UseCustomColor = false;
  TAlphaColor CustomColor = 0xFF800080;
  int Size = 12;
  bool Bold = false, Italic = false, Underline = false;
  TMonitoringTextAlign HorizontalAlignment = TMonitoringTextAlign::Center;
  TMonitoringTextAlign VerticalAlignment = TMonitoringTextAlign::Center;

  bool ColorButtonEnabled() const { return UseCustomColor; }
  bool ValidateSettings() const { return true; }
  void GetSettings(const TMonitoringElement& aElement);
  void SetSettings(TMonitoringElement& aElement) const;
};

// The text element's caption page.
struct TTextCaptionSettings {
  TTextMonitoringElement::TMode Mode = TTextMonitoringElement::TMode::Text;
  std::string Text;
  TParameter* Parameter = nullptr;
  bool ShowName = false, ShowSymbol = false, ShowUnits = false, ShowDescription = false;

  bool TextEditEnabled() const { return Mode == TTextMonitoringElement::TMode::Text; }
  bool ParameterControlsEnabled() const { return Mode == TTextMonitoringElement::TMode::Parameter; }
  bool ValidateSettings() const;
  // What the parameter button shows: its short path and short name.
  std::string ParameterButtonText() const;
  void GetSettings(const TMonitoringElement& aElement);
  void SetSettings(TMonitoringElement& aElement) const;
};

// The bar's and the arrow's page (the arrow has no orientation).
struct TGaugeSettings {
  TParameter* Parameter = nullptr;
  double Minimum = 0, Maximum = 0;
  TBarMonitoringElement::TOrientation Orientation = TBarMonitoringElement::TOrientation::Horizontal;
  // What ApplyRestrictions makes of the parameter: the two labels, and the
  // editors' decimals and step.
  std::string MinimumLabel, MaximumLabel;
  int Decimals = 0;
  double SpinStep = 1;

  TGaugeSettings();
  bool ValidateSettings() const { return Parameter != nullptr; }
  std::string ParameterButtonText() const;
  void ApplyRestrictions(const TParameter* aParameter);
  void GetSettings(const TMonitoringElement& aElement);
  void SetSettings(TMonitoringElement& aElement) const;
};

// The schematic element's page.
struct TSchematicSettings {
  IGUIDAble* Object = nullptr;

  bool ValidateSettings() const;
  // A device's name and number, a channel's path and name, a parameter's
  // path and short name.
  std::string ObjectButtonText() const;
  void GetSettings(const TMonitoringElement& aElement);
  void SetSettings(TMonitoringElement& aElement) const;
};

// The background dialog.
struct TMonitoringBackgroundSettings {
  bool Visible = false;
  std::string Path;
  TMonitoringWrapMode WrapMode = TMonitoringWrapMode::Original;

  bool PathExists() const;
  // The path, the mode label and the mode list follow the check box.
  bool PathControlsEnabled() const { return Visible; }
  // Red while the file is missing, black otherwise.
  TAlphaColor PathColor() const { return PathExists() ? 0xFF000000 : 0xFFFF0000; }
  bool OKEnabled() const { return !Visible || PathExists(); }
  void GetSettings(const TMonitoringFrameModel& aScreen);
  void SetSettings(TMonitoringFrameModel& aScreen) const;
};

// The wrap modes in the list's order, each with its ordinal.
struct TWrapModeName {
  TMonitoringWrapMode Mode;
  const TResourceString* Text;
};
const std::vector<TWrapModeName>& WrapModeNames();

// The dialog's caption for the element's kind.
std::string MonitoringElementSettingsCaption(const TMonitoringElement& aElement);

MRL_RESOURCESTRING(rsMonitoringElementSettingsCaption, "Настройки элемента мониторинга");
MRL_RESOURCESTRING(rsTextMonitoringElementSettingsCaption, "Настройки текстового элемента мониторинга");
MRL_RESOURCESTRING(rsBarMonitoringElementSettingsCaption, "Настройки линейного элемента мониторинга");
MRL_RESOURCESTRING(rsArrowMonitoringElementSettingsCaption, "Настройки стрелочного элемента мониторинга");
MRL_RESOURCESTRING(rsSchematicMonitoringElementSettingsCaption, "Настройки схематичного элемента мониторинга");
MRL_RESOURCESTRING(rsGaugeMinimum, "Минимум");
MRL_RESOURCESTRING(rsGaugeMaximum, "Максимум");
MRL_RESOURCESTRING(rsWrapOriginal, "Как есть");
MRL_RESOURCESTRING(rsWrapFit, "Пропорционально подогнать под размеры окна");
MRL_RESOURCESTRING(rsWrapStretch, "Подогнать под размеры окна");
MRL_RESOURCESTRING(rsWrapTile, "Замостить окно копиями изображения");
MRL_RESOURCESTRING(rsWrapCenter, "Разместить в центре окна");
MRL_RESOURCESTRING(rsWrapPlace, "Пропорционально уменьшить при необходимости");

}  // namespace mrl
