/*
 * Moves values between a monitoring element or screen and the plain structs that the settings
 * dialogs edit. GetSettings fills a struct from its source and SetSettings writes it back, so a
 * cancelled dialog only has to skip SetSettings. The pages for one kind of element find it with
 * dynamic_cast and leave both sides untouched when the kind does not match. Parameters and objects
 * are held as plain pointers the structs do not own, so they must still exist when a button text
 * or SetSettings uses them.
 */
#include "windows/monitoring/MonitoringElementSettings.h"

#include <algorithm>
#include <cmath>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "platform/Files.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsMonitoringElementSettingsCaption, "Monitoring element settings"},
    {&rsTextMonitoringElementSettingsCaption, "Text monitoring element settings"},
    {&rsBarMonitoringElementSettingsCaption, "Bar monitoring element settings"},
    {&rsArrowMonitoringElementSettingsCaption, "Arrow monitoring element settings"},
    {&rsSchematicMonitoringElementSettingsCaption, "Schematic monitoring element settings"},
    {&rsGaugeMinimum, "Minimum"},
    {&rsGaugeMaximum, "Maximum"},
    {&rsWrapOriginal, "Original"},
    {&rsWrapFit, "Fit"},
    {&rsWrapStretch, "Stretch"},
    {&rsWrapTile, "Tile"},
    {&rsWrapCenter, "Center"},
    {&rsWrapPlace, "Place"},
};

int ClampInt(double aValue, int aMinimum) {
  if (!std::isfinite(aValue) || aValue < aMinimum) return aMinimum;
  if (aValue > TMonitoringCommonSettings::kMaximum) return TMonitoringCommonSettings::kMaximum;
  return static_cast<int>(std::lround(aValue));
}

}  // namespace

// Only lower bounds are needed, because kMaximum is INT_MAX and an int cannot exceed it.
void TMonitoringCommonSettings::Clamp() {
  Left = std::max(Left, kMinimumPosition);
  Top = std::max(Top, kMinimumPosition);
  Width = std::max(Width, kMinimumSize);
  Height = std::max(Height, kMinimumSize);
}

void TMonitoringCommonSettings::GetSettings(const TMonitoringElement& aElement,
                                            const TMonitoringFrameModel* aScreen) {
  Step = aScreen != nullptr ? aScreen->GridStep() : 1;
  Left = ClampInt(aElement.X(), kMinimumPosition);
  Top = ClampInt(aElement.Y(), kMinimumPosition);
  Width = ClampInt(aElement.Width(), kMinimumSize);
  Height = ClampInt(aElement.Height(), kMinimumSize);
  // The page knows two backgrounds only, so a fill other than the default one counts as
  // transparent.
  TransparentBackground = aElement.FillColor() != kMonitoringDefaultFillColor;
}

void TMonitoringCommonSettings::SetSettings(TMonitoringElement& aElement) const {
  // Clamps a copy, since the method is const: a Width of 10 stays 10 in the struct, but the
  // element gets 40.
  TMonitoringCommonSettings v = *this;
  v.Clamp();
  aElement.SetPosition(v.Left, v.Top);
  aElement.SetSize(v.Width, v.Height);
  aElement.SetFillColor(v.TransparentBackground ? 0x00000000 : kMonitoringDefaultFillColor);
}

void TTextFontSettings::GetSettings(const TMonitoringElement& aElement) {
  const auto* e = dynamic_cast<const TTextMonitoringElement*>(&aElement);
  if (e == nullptr) return;
  UseCustomColor = e->UseCustomColor;
  CustomColor = e->CustomColor;
  // The editor works in whole sizes, so a font size of 12.5 is shown as 13 and is written back as
  // 13.
  Size = static_cast<int>(std::lround(e->FontSize));
  Bold = e->FontStyle.Bold;
  Italic = e->FontStyle.Italic;
  Underline = e->FontStyle.Underline;
  HorizontalAlignment = e->FontHorzTextAlign;
  VerticalAlignment = e->FontVertTextAlign;
}

// These are plain field writes that raise no OnInvalidate themselves; the settings command calls
// MonitoringElementSettingsChanged after the dialog has returned true.
void TTextFontSettings::SetSettings(TMonitoringElement& aElement) const {
  auto* e = dynamic_cast<TTextMonitoringElement*>(&aElement);
  if (e == nullptr) return;
  e->UseCustomColor = UseCustomColor;
  e->CustomColor = CustomColor;
  e->FontSize = static_cast<float>(Size);
  e->FontStyle = {Bold, Italic, Underline};
  e->FontHorzTextAlign = HorizontalAlignment;
  e->FontVertTextAlign = VerticalAlignment;
}

// A fixed text may be empty and still be valid; in the other mode a parameter must have been
// chosen.
bool TTextCaptionSettings::ValidateSettings() const {
  return Mode == TTextMonitoringElement::TMode::Text || Parameter != nullptr;
}

std::string TTextCaptionSettings::ParameterButtonText() const {
  return Parameter != nullptr ? Parameter->ShortPath() + Parameter->ShortName() : std::string();
}

void TTextCaptionSettings::GetSettings(const TMonitoringElement& aElement) {
  const auto* e = dynamic_cast<const TTextMonitoringElement*>(&aElement);
  if (e == nullptr) return;
  Mode = e->Mode;
  Text = e->Text;
  Parameter = e->Parameter();
  ShowName = e->ShowName;
  ShowSymbol = e->ShowSymbol;
  ShowUnits = e->ShowUnits;
  ShowDescription = e->ShowDescription;
}

void TTextCaptionSettings::SetSettings(TMonitoringElement& aElement) const {
  auto* e = dynamic_cast<TTextMonitoringElement*>(&aElement);
  if (e == nullptr) return;
  e->Mode = Mode;
  e->Text = Text;
  e->ShowName = ShowName;
  e->ShowSymbol = ShowSymbol;
  e->ShowUnits = ShowUnits;
  e->ShowDescription = ShowDescription;
  // Called last, so that the element already holds the new mode and flags when its parameter is
  // set. The parameter is passed on in Text mode as well, null included.
  e->SetParameter(Parameter);
}

// Gives the labels their plain texts, so a page without a parameter still has captions for its
// editors.
TGaugeSettings::TGaugeSettings() { ApplyRestrictions(nullptr); }

std::string TGaugeSettings::ParameterButtonText() const {
  return Parameter != nullptr ? Parameter->ShortPath() + Parameter->ShortName() : std::string();
}

// Fits the labels and editors to the chosen parameter. The labels are rebuilt from the resources
// on each call, so units do not pile up when the parameter changes. A null or non-numeric
// parameter leaves them without units. Decimals and SpinStep change only for integer and double
// parameters; otherwise they keep their previous values.
void TGaugeSettings::ApplyRestrictions(const TParameter* aParameter) {
  MinimumLabel = LoadResString(rsGaugeMinimum);
  MaximumLabel = LoadResString(rsGaugeMaximum);
  if (const auto* numeric = dynamic_cast<const INumericParameter*>(aParameter)) {
    MinimumLabel += " (" + numeric->Units() + ")";
    MaximumLabel += " (" + numeric->Units() + ")";
  }
  if (dynamic_cast<const IIntegerParameter*>(aParameter) != nullptr) {
    Decimals = 0;
    SpinStep = 1;
  } else if (const auto* d = dynamic_cast<const IDoubleParameter*>(aParameter)) {
    // The clamp also bounds the step derived from it: 2 decimals give 0.01, 0 give 1, and 15 is
    // the finest.
    Decimals = std::clamp<int>(d->Decimal(), 0, 15);
    SpinStep = std::pow(10.0, -Decimals);
  }
}

void TGaugeSettings::GetSettings(const TMonitoringElement& aElement) {
  const auto* e = dynamic_cast<const TGaugeMonitoringElement*>(&aElement);
  if (e == nullptr) return;
  Parameter = e->Parameter();
  Minimum = e->Minimum;
  Maximum = e->Maximum;
  // An arrow is a gauge too but has no orientation, so for it the struct's value stays as it was.
  if (const auto* bar = dynamic_cast<const TBarMonitoringElement*>(e)) Orientation = bar->Orientation;
  // Needs the parameter read above, since the labels, decimals and step are derived from it.
  ApplyRestrictions(Parameter);
}

void TGaugeSettings::SetSettings(TMonitoringElement& aElement) const {
  auto* e = dynamic_cast<TGaugeMonitoringElement*>(&aElement);
  if (e == nullptr) return;
  e->Minimum = Minimum;
  e->Maximum = Maximum;
  if (auto* bar = dynamic_cast<TBarMonitoringElement*>(e)) bar->Orientation = Orientation;
  // Set after the range and orientation, so the element already holds them when the parameter
  // arrives.
  e->SetParameter(Parameter);
}

// Accepts the same three types that ObjectButtonText can name. A null Object fails each cast, so
// OK needs a chosen object.
bool TSchematicSettings::ValidateSettings() const {
  return dynamic_cast<TDevice*>(Object) != nullptr || dynamic_cast<TChannel*>(Object) != nullptr ||
         dynamic_cast<TParameter*>(Object) != nullptr;
}

std::string TSchematicSettings::ObjectButtonText() const {
  if (auto* d = dynamic_cast<TDevice*>(Object)) return d->NameAndTechNumber();
  if (auto* c = dynamic_cast<TChannel*>(Object)) return c->FullPath() + c->Name();
  if (auto* p = dynamic_cast<TParameter*>(Object)) return p->FullPath() + p->ShortName();
  return {};
}

void TSchematicSettings::GetSettings(const TMonitoringElement& aElement) {
  if (const auto* e = dynamic_cast<const TSchematicMonitoringElement*>(&aElement)) Object = e->Object();
}

void TSchematicSettings::SetSettings(TMonitoringElement& aElement) const {
  if (auto* e = dynamic_cast<TSchematicMonitoringElement*>(&aElement)) e->SetObject(Object);
}

// The empty path is ruled out first, so FileExists is asked only about a real entry.
bool TMonitoringBackgroundSettings::PathExists() const { return !Path.empty() && FileExists(Path); }

void TMonitoringBackgroundSettings::GetSettings(const TMonitoringFrameModel& aScreen) {
  Visible = aScreen.BackgroundImageVisible;
  Path = aScreen.BackgroundImagePath();
  // A mode no item carries leaves the list on its first item.
  WrapMode = WrapModeNames().front().Mode;
  for (const TWrapModeName& n : WrapModeNames())
    if (n.Mode == aScreen.BackgroundImageWrapMode) WrapMode = n.Mode;
}

// With the image hidden, OKEnabled lets a missing file through, so the path stored here need not
// exist.
void TMonitoringBackgroundSettings::SetSettings(TMonitoringFrameModel& aScreen) const {
  aScreen.BackgroundImageVisible = Visible;
  aScreen.SetBackgroundImagePath(Path);
  aScreen.BackgroundImageWrapMode = WrapMode;
}

// GetSettings takes the first entry as its fallback, so the list must not be empty and reordering
// it can change that fallback. The entries point to the resource strings rather than holding
// loaded text, so building the list once does not fix its wording.
const std::vector<TWrapModeName>& WrapModeNames() {
  static const std::vector<TWrapModeName> names = {
      {TMonitoringWrapMode::Original, &rsWrapOriginal}, {TMonitoringWrapMode::Fit, &rsWrapFit},
      {TMonitoringWrapMode::Stretch, &rsWrapStretch},   {TMonitoringWrapMode::Tile, &rsWrapTile},
      {TMonitoringWrapMode::Center, &rsWrapCenter},     {TMonitoringWrapMode::Place, &rsWrapPlace},
  };
  return names;
}

std::string MonitoringElementSettingsCaption(const TMonitoringElement& aElement) {
  switch (aElement.Kind()) {
    case TMonitoringElementKind::Text: return LoadResString(rsTextMonitoringElementSettingsCaption);
    case TMonitoringElementKind::Bar: return LoadResString(rsBarMonitoringElementSettingsCaption);
    case TMonitoringElementKind::Arrow: return LoadResString(rsArrowMonitoringElementSettingsCaption);
    case TMonitoringElementKind::Schematic: return LoadResString(rsSchematicMonitoringElementSettingsCaption);
    // Covers Other, the kind of classes registered from elsewhere, with the general caption.
    default: return LoadResString(rsMonitoringElementSettingsCaption);
  }
}

}  // namespace mrl
