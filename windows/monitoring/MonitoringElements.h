#pragma once
// The four element kinds of a monitoring screen: a text or live reading, a
// bar gauge, a dial gauge and a state icon of a device, channel or
// parameter. Each keeps its state here; render/monitoring paints it.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "windows/monitoring/MonitoringElement.h"

namespace mrl {

class IGUIDAble;
class TDevice;
class TParameter;

// Significance colours of thresholds: strong (blink start) and light
// (zones, blink stop), by significance Low, Medium, High.
constexpr TAlphaColor kThresholdSignificanceColors[3] = {0xFFFFFF00, 0xFFFFA500, 0xFFFF0000};
constexpr TAlphaColor kThresholdSignificanceLightColors[3] = {0xFFF7F784, 0xFFF7CE84, 0xFFF78484};
constexpr TAlphaColor kMonitoringGreen = 0xFF008000;
constexpr TAlphaColor kGaugeScaleColor = 0xFF84BE84;

enum class TMonitoringTextAlign { Center = 0, Leading = 1, Trailing = 2 };

class TTextMonitoringElement final : public TMonitoringElement {
 public:
  enum class TMode { Text = 0, Parameter = 1 };
  struct TFontStyle {
    bool Bold = false, Italic = false, Underline = false;
  };
  static TMonitoringElementClass Class();

  TTextMonitoringElement();
  ~TTextMonitoringElement() override;
  TMonitoringElementClass ClassType() const override { return Class(); }

  float FontSize = 12;
  TFontStyle FontStyle;
  TAlphaColor FontColor = 0xFF000000;
  bool FontWordWrap = true;
  float FontOpacity = 1.0f;
  TMonitoringTextAlign FontHorzTextAlign = TMonitoringTextAlign::Center;
  TMonitoringTextAlign FontVertTextAlign = TMonitoringTextAlign::Center;
  TColorAnimation UpdateColorAnimation{750, false};
  TColorAnimation AlarmColorAnimation{250, true};
  TMode Mode = TMode::Text;
  std::string Text;
  bool ShowName = false, ShowSymbol = false, ShowUnits = false, ShowDescription = false;
  bool UseCustomColor = false;
  TAlphaColor CustomColor = 0xFF800080;

  TParameter* Parameter() const { return FParameter; }
  void SetParameter(TParameter* aParameter) { Attach(AsObject(aParameter)); }
  const std::string& FontText() const { return FFontText; }
  // The colour the text is drawn in at aT (the flash and the blink over
  // FontColor, or the custom colour).
  TAlphaColor DrawColorAt(int64_t aT) const;

  // "name [symbol] (description), units", each part when asked and present.
  static std::string ParameterString(const TParameter* aParameter, bool aName, bool aSymbol, bool aUnits,
                                     bool aDescription);

  void Attach(IGUIDAble* aObject) override;
  void Update(IGUIDAble* aObject) override;
  void Deattach(IGUIDAble* aObject) override;
  void RemoveForever(IGUIDAble* aObject) override { Deattach(aObject); }
  void Adjust() override;
  void SaveMonitoringElement(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadMonitoringElement(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TMonitoringElement* aSource) override;
  std::string GetHintString() const override;
  bool AnimatingAt(int64_t aT) const override;

  static IGUIDAble* AsObject(TParameter* aParameter);
  std::unique_ptr<TMonitoringElement> Snapshot() const override;

 private:
  TParameter* FParameter = nullptr;
  std::string FFontText;
};

// What bar and dial gauges share: a numeric parameter on a scale from
// Minimum to Maximum, the innermost thresholds as zones, and the blink of
// a violated threshold on the gauge's colour.
class TGaugeMonitoringElement : public TMonitoringElement {
 public:
  ~TGaugeMonitoringElement() override;

  double Minimum = 0;
  double Maximum = 0;
  // Not a number: nothing to show.
  double Value = std::numeric_limits<double>::quiet_NaN();
  // Below thresholds Low, Medium, High, then Above ones; NaN when none.
  double LowLimits[3];
  double HighLimits[3];
  TColorAnimation AlarmColorAnimation{500, true};

  TParameter* Parameter() const { return FParameter; }
  void SetParameter(TParameter* aParameter) { Attach(TTextMonitoringElement::AsObject(aParameter)); }
  TAlphaColor Color() const { return FColor; }
  TAlphaColor ColorAt(int64_t aT) const { return AlarmColorAnimation.ColorAt(aT, FColor); }

  void Attach(IGUIDAble* aObject) override;
  void Update(IGUIDAble* aObject) override;
  void Deattach(IGUIDAble* aObject) override;
  void RemoveForever(IGUIDAble* aObject) override { Deattach(aObject); }
  void Adjust() override;
  void SaveMonitoringElement(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadMonitoringElement(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TMonitoringElement* aSource) override;
  std::string GetHintString() const override;
  bool AnimatingAt(int64_t aT) const override;

 protected:
  TGaugeMonitoringElement();
  void StopAlarm();
  // The look, range, limits, value and colour of aFrom, for a snapshot.
  void CopyGauge(const TGaugeMonitoringElement& aFrom);

 private:
  void ClearLimits();
  TParameter* FParameter = nullptr;
  TAlphaColor FColor = kMonitoringGreen;
};

class TBarMonitoringElement final : public TGaugeMonitoringElement {
 public:
  enum class TOrientation { Horizontal = 0, Vertical = 1 };
  static TMonitoringElementClass Class();
  TBarMonitoringElement();
  TMonitoringElementClass ClassType() const override { return Class(); }

  TOrientation Orientation = TOrientation::Horizontal;
  std::unique_ptr<TMonitoringElement> Snapshot() const override;

  void SaveMonitoringElement(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadMonitoringElement(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TMonitoringElement* aSource) override;
};

// The dial's geometry in a paint box of W × H, in the single precision
// the drawing uses. Angles are degrees on the screen, clockwise from the
// positive x axis (180 the left end, 270 the top).
struct TArrowDial {
  struct TSector {
    float Start;   // dial degrees: 0 at Minimum, 180 at Maximum
    float Extent;  // 0..180
    TAlphaColor Color;
  };
  float Cx, Cy, Rx, Ry, Rxi, Ryi;
  // The whole ring first, then the zones drawn over it, in order.
  std::vector<TSector> Sectors;
  bool HasArrow = false;
  float ArrowAngle = 0;  // screen degrees
  // The eleven labels' texts ("%.0f" of the true range).
  std::vector<std::string> Labels;
};

class TArrowMonitoringElement final : public TGaugeMonitoringElement {
 public:
  static TMonitoringElementClass Class();
  TArrowMonitoringElement();
  TMonitoringElementClass ClassType() const override { return Class(); }

  void LoadMonitoringElement(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TMonitoringElement* aSource) override;
  // Clamps Value into the range as the drawing does (it stays clamped).
  TArrowDial Dial(float aWidth, float aHeight, int64_t aT);
  std::unique_ptr<TMonitoringElement> Snapshot() const override;
};

// Poll, error-or-warning and threshold badges of a schematic element; -1
// where none is drawn.
struct TSchematicBadges {
  int Poll = -1;
  int Alert = -1;
  int Threshold = -1;
  friend bool operator==(const TSchematicBadges&, const TSchematicBadges&) = default;
};

class TSchematicMonitoringElement final : public TMonitoringElement {
 public:
  static TMonitoringElementClass Class();
  // Kind pictures of the image list.
  static constexpr int kDevicePicture = 0, kChannelPicture = 10, kMeasuredPicture = 11, kCalculatedPicture = 12;

  TSchematicMonitoringElement();
  ~TSchematicMonitoringElement() override;
  TMonitoringElementClass ClassType() const override { return Class(); }

  IGUIDAble* Object() const { return FObject; }
  void SetObject(IGUIDAble* aObject) { Attach(aObject); }
  // The kind picture's index; -1 when cleared.
  int Picture() const { return FPicture; }
  // The object's state now; a snapshot's as it was taken.
  TSchematicBadges Badges() const;
  std::unique_ptr<TMonitoringElement> Snapshot() const override;

  void Attach(IGUIDAble* aObject) override;
  void Update(IGUIDAble* aObject) override;
  void Deattach(IGUIDAble* aObject) override;
  void RemoveForever(IGUIDAble* aObject) override { Deattach(aObject); }
  void Adjust() override { Attach(FObject); }
  void SaveMonitoringElement(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadMonitoringElement(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TMonitoringElement* aSource) override;
  std::string GetHintString() const override;

 private:
  IGUIDAble* FObject = nullptr;
  int FPicture = -1;
  std::optional<TSchematicBadges> FFrozenBadges;
};

MRL_RESOURCESTRING(rsTextMonitoringElementDefaultText, "текстовый элемент мониторинга");
MRL_RESOURCESTRING(rsTextMonitoringElementConstantText, "<постоянный текст>");
MRL_RESOURCESTRING(rsSchematicObjectNotInTree, "Объект не прикреплён ни к одному окну списка приборов!");

}  // namespace mrl
