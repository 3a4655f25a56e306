/*
 * Keeps the state that monitoring elements share, saves it to an INI section and reads it back,
 * and works out animations for a given moment. The setters store a value and raise OnInvalidate
 * through Invalidate, which is how a change asks for paint. The identifier written on saving is
 * the key by which the class registry finds the kind again, so RegisterMonitoringElementClasses
 * has to run before a lookup can succeed.
 */
#include "windows/monitoring/MonitoringElement.h"

#include <algorithm>
#include <cmath>

#include "core/IniFiles.h"
#include "platform/Clock.h"
#include "windows/monitoring/MonitoringElements.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsMonitoringParameterNotSet, "<parameter is not set>"},
    {&rsMonitoringObjectNotSet, "<object is not set>"},
};

// A function-local static is built on first use, so registration works even during the static
// initialisation of another source file.
std::vector<TMonitoringElementClass>& Registry() {
  static std::vector<TMonitoringElementClass> registry;
  return registry;
}

}  // namespace

int64_t MonitoringNowMs() { return NowUnixMs(); }

// The end is exclusive: a single 200 ms run started at 1000 is active from 1000 to 1199 and over
// at 1200.
bool TAnimationTiming::ActiveAt(int64_t aT) const {
  if (!FRunning || aT < FStartMs) return false;
  return FLoop || aT < FStartMs + FDurationMs;
}

double TAnimationTiming::Progress(int64_t aT) const {
  if (aT < FStartMs) return 0.0;
  // Tested before the modulo and the divisions below, which a zero duration would break.
  if (FDurationMs <= 0) return 1.0;
  const int64_t elapsed = aT - FStartMs;
  // With a duration of 200, an elapsed 250 leaves 50, so a loop reports 0.25.
  if (FLoop) return static_cast<double>(elapsed % FDurationMs) / static_cast<double>(FDurationMs);
  return elapsed >= FDurationMs ? 1.0 : static_cast<double>(elapsed) / static_cast<double>(FDurationMs);
}

TAlphaColor InterpolateColor(TAlphaColor aFrom, TAlphaColor aTo, double aProgress) {
  const double p = std::clamp(aProgress, 0.0, 1.0);
  TAlphaColor result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double from = static_cast<double>((aFrom >> shift) & 0xFF);
    const double to = static_cast<double>((aTo >> shift) & 0xFF);
    // Alpha is blended like the colours; halfway from 0x00 to 0xFF is 127.5, which lround makes
    // 128.
    const auto channel = static_cast<TAlphaColor>(std::lround(from + (to - from) * p));
    result |= (channel & 0xFF) << shift;
  }
  return result;
}

// Unlike Assign, this also takes the GUID, the border and the flash, and raises no OnInvalidate.
void TMonitoringElement::CopyLook(const TMonitoringElement& aFrom) {
  FGUID = aFrom.FGUID;
  FX = aFrom.FX;
  FY = aFrom.FY;
  FWidth = aFrom.FWidth;
  FHeight = aFrom.FHeight;
  FFillColor = aFrom.FFillColor;
  FBorderColor = aFrom.FBorderColor;
  FCopyAnimation = aFrom.FCopyAnimation;
}

TMonitoringElement::TMonitoringElement() : FGUID(NewGUID()) {
  FCopyAnimation.StartValue = 1.0;
  FCopyAnimation.StopValue = 0.0;
}

void TMonitoringElement::SetPosition(double aX, double aY) {
  FX = aX;
  FY = aY;
  Invalidate();
}

void TMonitoringElement::SetSize(double aWidth, double aHeight) {
  FWidth = aWidth;
  FHeight = aHeight;
  Invalidate();
}

void TMonitoringElement::SetFillColor(TAlphaColor aColor) {
  FFillColor = aColor;
  Invalidate();
}

// The pointer's every move highlights: only a change asks for paint.
void TMonitoringElement::HighlightBorder() {
  if (FBorderColor == kMonitoringHighlightBorderColor) return;
  FBorderColor = kMonitoringHighlightBorderColor;
  Invalidate();
}

void TMonitoringElement::LowlightBorder() {
  // Derived from the fill, so the fill has to be set before this call.
  const TAlphaColor color = FFillColor == kMonitoringDefaultFillColor ? kMonitoringDefaultBorderColor : 0x00000000;
  if (FBorderColor == color) return;
  FBorderColor = color;
  Invalidate();
}

void TMonitoringElement::StartCopyFlash(int64_t aNowMs) {
  FCopyAnimation.Start(aNowMs);
  Invalidate();
}

void TMonitoringElement::SaveMonitoringElement(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  aMemIniFile.WriteGUID(aSection, "Identifier", Identifier());
  aMemIniFile.WriteGUID(aSection, "GUID", FGUID);
  aMemIniFile.WriteFloat(aSection, "Left", FX);
  aMemIniFile.WriteFloat(aSection, "Top", FY);
  aMemIniFile.WriteFloat(aSection, "Width", FWidth);
  aMemIniFile.WriteFloat(aSection, "Height", FHeight);
  // The unsigned colour widens without a sign: 0xFFF0F0F0 is written as 4293980400.
  aMemIniFile.WriteInt64(aSection, "FillColor", static_cast<int64_t>(FFillColor));
}

void TMonitoringElement::LoadMonitoringElement(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  FGUID = aMemIniFile.ReadGUID(aSection, "GUID", FGUID);
  // A damaged file must not place an element at infinity or NaN.
  auto number = [&](const char* aKey, double aCurrent) {
    const double v = aMemIniFile.ReadFloat(aSection, aKey, aCurrent);
    return std::isfinite(v) ? v : aCurrent;
  };
  FX = number("Left", FX);
  FY = number("Top", FY);
  FWidth = number("Width", FWidth);
  FHeight = number("Height", FHeight);
  // The mask keeps the low 32 bits, so a colour stored as a negative number is accepted too: -1
  // gives 0xFFFFFFFF. A missing key gives the default fill, not the current one.
  FFillColor = static_cast<TAlphaColor>(
      static_cast<uint64_t>(aMemIniFile.ReadInt64(aSection, "FillColor", kMonitoringDefaultFillColor)) & 0xFFFFFFFFu);
  // The border has no key of its own; it follows from the fill just read.
  LowlightBorder();
}

void TMonitoringElement::Assign(const TMonitoringElement* aSource) {
  if (aSource == nullptr) return;
  FX = aSource->FX;
  FY = aSource->FY;
  FWidth = aSource->FWidth;
  FHeight = aSource->FHeight;
  FFillColor = aSource->FFillColor;
  Invalidate();
}

void RegisterMonitoringElementClass(TMonitoringElementClass aClass) { Registry().push_back(aClass); }

TMonitoringElementClass FindMonitoringElementClass(const TGUID& aIdentifier) {
  for (TMonitoringElementClass c : Registry())
    if (c->Identifier == aIdentifier) return c;
  return nullptr;
}

// The static's initialiser runs once, so repeated calls do not append the four classes again.
void RegisterMonitoringElementClasses() {
  static const bool registered = [] {
    for (TMonitoringElementClass c : {TTextMonitoringElement::Class(), TBarMonitoringElement::Class(),
                                      TArrowMonitoringElement::Class(), TSchematicMonitoringElement::Class()})
      RegisterMonitoringElementClass(c);
    return true;
  }();
  (void)registered;
}

}  // namespace mrl
