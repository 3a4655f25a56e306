#pragma once
// What every element of a monitoring screen shares: its rectangle, fill and
// border, its identity, the green "copied" flash, the keys every kind writes
// first into its INI section, and the class registry that turns the kind
// identifier read from a screen's file back into an element.
//
// Animations are functions of time: a start, a duration, the two ends and
// whether they loop, so what an element looks like at a moment t (Unix ms)
// is fixed and a renderer can be asked for any t.
//
// Threads: main thread only (the model calls the delegates there).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "core/VisualDelegate.h"
#include "platform/Guid.h"

namespace mrl {

class TMemIniFile;
class TMonitoringElement;

// 0xAARRGGBB.
using TAlphaColor = uint32_t;

// The timing of one animation: stopped, or started at StartMs.
class TAnimationTiming {
 public:
  TAnimationTiming(int64_t aDurationMs, bool aLoop) : FDurationMs(aDurationMs), FLoop(aLoop) {}
  void Start(int64_t aNowMs) {
    FRunning = true;
    FStartMs = aNowMs;
  }
  void Stop() { FRunning = false; }
  bool Running() const { return FRunning; }
  bool Loop() const { return FLoop; }
  int64_t StartMs() const { return FStartMs; }
  int64_t DurationMs() const { return FDurationMs; }
  // Started and, unless it loops, not yet over at aT.
  bool ActiveAt(int64_t aT) const;
  // 0 at the start, 1 at the end; a loop starts again at 0. 1 once a single
  // run is over, 0 before its start.
  double Progress(int64_t aT) const;

 private:
  int64_t FDurationMs;
  bool FLoop;
  bool FRunning = false;
  int64_t FStartMs = 0;
};

// Each channel moved in a straight line from aFrom to aTo.
TAlphaColor InterpolateColor(TAlphaColor aFrom, TAlphaColor aTo, double aProgress);

struct TColorAnimation : TAnimationTiming {
  using TAnimationTiming::TAnimationTiming;
  TAlphaColor StartValue = 0;
  TAlphaColor StopValue = 0;
  // The animated colour while active at aT, else aRest.
  TAlphaColor ColorAt(int64_t aT, TAlphaColor aRest) const {
    return ActiveAt(aT) ? InterpolateColor(StartValue, StopValue, Progress(aT)) : aRest;
  }
};

struct TFloatAnimation : TAnimationTiming {
  using TAnimationTiming::TAnimationTiming;
  double StartValue = 0;
  double StopValue = 0;
  double ValueAt(int64_t aT, double aRest) const {
    return ActiveAt(aT) ? StartValue + (StopValue - StartValue) * Progress(aT) : aRest;
  }
};

// The kinds the screen's journal texts and the renderer tell apart; Other
// is a kind registered by someone else.
enum class TMonitoringElementKind { Text, Bar, Arrow, Schematic, Other };

struct TMonitoringElementClassInfo {
  TGUID Identifier;
  TMonitoringElementKind Kind;
  std::unique_ptr<TMonitoringElement> (*Create)();
};
using TMonitoringElementClass = const TMonitoringElementClassInfo*;

constexpr TAlphaColor kMonitoringDefaultFillColor = 0xFFF0F0F0;
constexpr TAlphaColor kMonitoringDefaultBorderColor = 0xFFCCCCCC;
constexpr TAlphaColor kMonitoringHighlightBorderColor = 0xFF000000;
constexpr TAlphaColor kMonitoringCopyGlowColor = 0xFF008000;

// The time the elements' animations start at (the model's clock).
int64_t MonitoringNowMs();

class TMonitoringElement : public IVisualDelegate {
 public:
  // A new random GUID, the default fill and border, no size.
  TMonitoringElement();
  ~TMonitoringElement() override = default;
  TMonitoringElement(const TMonitoringElement&) = delete;
  TMonitoringElement& operator=(const TMonitoringElement&) = delete;

  virtual TMonitoringElementClass ClassType() const = 0;
  TGUID Identifier() const { return ClassType()->Identifier; }
  TMonitoringElementKind Kind() const { return ClassType()->Kind; }

  const TGUID& GUID() const { return FGUID; }
  double X() const { return FX; }
  double Y() const { return FY; }
  double Width() const { return FWidth; }
  double Height() const { return FHeight; }
  void SetPosition(double aX, double aY);
  void SetSize(double aWidth, double aHeight);
  bool Contains(double aX, double aY) const { return FX < aX && aX < FX + FWidth && FY < aY && aY < FY + FHeight; }

  TAlphaColor FillColor() const { return FFillColor; }
  void SetFillColor(TAlphaColor aColor);
  TAlphaColor BorderColor() const { return FBorderColor; }
  void HighlightBorder();
  // Light grey on the default fill, no border on any other.
  void LowlightBorder();

  // The green inner glow of a copy: softness 1 fading to 0 over 0.2 s.
  const TFloatAnimation& CopyAnimation() const { return FCopyAnimation; }
  void StartCopyFlash(int64_t aNowMs = MonitoringNowMs());
  double CopyGlowSoftnessAt(int64_t aT) const { return FCopyAnimation.ValueAt(aT, 0.0); }

  // Re-applies the settings (attach to the chosen object, repaint).
  virtual void Adjust() {}
  // The common keys; the kinds call these first, then their own keys.
  virtual void SaveMonitoringElement(TMemIniFile& aMemIniFile, const std::string& aSection) const;
  virtual void LoadMonitoringElement(const TMemIniFile& aMemIniFile, const std::string& aSection);
  // Position, size and fill of another element (not its GUID); nothing for null.
  virtual void Assign(const TMonitoringElement* aSource);
  // What the element shows, for the tooltip and the web page's areas.
  virtual std::string GetHintString() const = 0;
  // Whether something of the element moves at aT, so its rectangle must be
  // painted again for that moment.
  virtual bool AnimatingAt(int64_t aT) const { return FCopyAnimation.ActiveAt(aT); }

  // Raised when what the element shows changed (its rectangle needs paint).
  std::function<void(TMonitoringElement&)> OnInvalidate;
  // A copy that looks as this element looks now and follows no object, so
  // that a worker can draw it while the screen goes on; null for a kind
  // that has none (it is left out of the copy's picture).
  virtual std::unique_ptr<TMonitoringElement> Snapshot() const { return nullptr; }

 protected:
  void Invalidate() {
    if (OnInvalidate) OnInvalidate(*this);
  }
  // The identity, place, fill, border and flash of aFrom.
  void CopyLook(const TMonitoringElement& aFrom);

 private:
  TGUID FGUID;
  double FX = 0, FY = 0, FWidth = 0, FHeight = 0;
  TAlphaColor FFillColor = kMonitoringDefaultFillColor;
  TAlphaColor FBorderColor = kMonitoringDefaultBorderColor;
  TFloatAnimation FCopyAnimation{200, false};
};

// Appends the class (no test for duplicates).
void RegisterMonitoringElementClass(TMonitoringElementClass aClass);
// The first registered class with that identifier; null when none.
TMonitoringElementClass FindMonitoringElementClass(const TGUID& aIdentifier);
// The four kinds, once: text, bar, arrow, schematic.
void RegisterMonitoringElementClasses();

MRL_RESOURCESTRING(rsMonitoringParameterNotSet, "<параметр не задан>");
MRL_RESOURCESTRING(rsMonitoringObjectNotSet, "<объект не задан>");

}  // namespace mrl
