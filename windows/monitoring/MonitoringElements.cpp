/*
 * Keeps monitoring elements in step with the device, channel or parameter they observe, and saves,
 * loads, copies and snapshots them. Attach puts an element into the observed object's delegate
 * list, Update takes over the current reading, and Deattach or the destructor takes the element
 * out again. Loading and assigning set the observed pointer directly, so they leave the old
 * object's list first and end in Adjust, which attaches anew and rebuilds what depends on the
 * object. Colours that change with time are kept as animations: Update starts them, and drawing
 * asks for the colour at a given moment. Snapshots carry the finished state without the observed
 * object, so they can be drawn apart from the devices.
 */
#include "windows/monitoring/MonitoringElements.h"

#include <algorithm>
#include <cstdio>
#include <typeinfo>

#include "core/CalculatedParameter.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/MeasuredParameter.h"
#include "core/Parameter.h"
#include "core/Threshold.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsTextMonitoringElementDefaultText, "text monitoring element"},
    {&rsTextMonitoringElementConstantText, "<constant text>"},
    {&rsSchematicObjectNotInTree, "Object is not attached to a devices tree form!"},
};

// Gives the constructors one common signature, so that a class record can hold a plain function
// pointer and create its kind without naming the type.
template <class E>
std::unique_ptr<TMonitoringElement> Make() {
  return std::make_unique<E>();
}

// One record exists per kind, and Class() hands out its address. Kinds can therefore be compared
// by comparing ClassType() results, as the gauge's Assign does.
const TMonitoringElementClassInfo kTextClass{StringToGUID("{D9AE6476-09C4-429B-AC56-28E04FF1A1B8}"),
                                             TMonitoringElementKind::Text, &Make<TTextMonitoringElement>};
const TMonitoringElementClassInfo kBarClass{StringToGUID("{BCB18E8A-197A-4361-8567-9305D164B056}"),
                                            TMonitoringElementKind::Bar, &Make<TBarMonitoringElement>};
const TMonitoringElementClassInfo kArrowClass{StringToGUID("{429B4108-7417-4BD2-911E-B45FFEDF17CE}"),
                                              TMonitoringElementKind::Arrow, &Make<TArrowMonitoringElement>};
const TMonitoringElementClassInfo kSchematicClass{StringToGUID("{E8ABB3F7-3432-47AF-B5F9-9E22ECBF4E2E}"),
                                                  TMonitoringElementKind::Schematic,
                                                  &Make<TSchematicMonitoringElement>};

// The object as a parameter; null stays null, anything else is a cast error.
TParameter* ParameterOf(IGUIDAble* aObject) {
  if (aObject == nullptr) return nullptr;
  auto* p = dynamic_cast<TParameter*>(aObject);
  if (p == nullptr) throw std::bad_cast();
  return p;
}

// An element stands in a list at most once. Adjust attaches again to the same object, and without
// this search each call would add another entry.
void AddDelegate(TVisualDelegateList& aList, IVisualDelegate* aDelegate) {
  if (std::find(aList.begin(), aList.end(), aDelegate) == aList.end()) aList.push_back(aDelegate);
}

// An absent delegate is simply ignored, so an element may leave a list it never joined or has
// already left.
void RemoveDelegate(TVisualDelegateList& aList, IVisualDelegate* aDelegate) {
  auto it = std::find(aList.begin(), aList.end(), aDelegate);
  if (it != aList.end()) aList.erase(it);
}

// The result points at the object's own list, so changes made through it reach the object. Null,
// and an object of another kind, give null, which callers must test.
TVisualDelegateList* DelegatesOf(IGUIDAble* aObject) {
  if (auto* d = dynamic_cast<TDevice*>(aObject)) return &d->VisualDelegates();
  if (auto* c = dynamic_cast<TChannel*>(aObject)) return &c->VisualDelegates();
  if (auto* p = dynamic_cast<TParameter*>(aObject)) return &p->VisualDelegates();
  return nullptr;
}

// Before an element takes another object straight from a file or a copy: it
// leaves the one it observed.
template <class T>
void Leave(IVisualDelegate* aDelegate, T* aOld, T* aNew) {
  // Once the pointer is overwritten, Attach finds old and new equal and skips Deattach, so the old
  // object would go on holding this element. If both are the same object, the entry stays and
  // AddDelegate finds it later.
  if (aOld == nullptr || aOld == aNew) return;
  if (TVisualDelegateList* list = DelegatesOf(aOld)) RemoveDelegate(*list, aDelegate);
}

// Runs aStep, then aFinally also when the step threw.
template <class S, class F>
void WithFinally(S&& aStep, F&& aFinally) {
  // The closing call after the try block stands outside it, so aFinally is not run a second time
  // when it throws itself. If it throws inside the handler, its exception replaces the one from
  // aStep.
  try {
    aStep();
  } catch (...) {
    aFinally();
    throw;
  }
  aFinally();
}

std::string Fixed(double aValue, int aDecimals) {
  // The largest double has 309 digits before the point; with a sign, the point and the 20 decimals
  // allowed by the clamp that makes 331 characters, which fits. Raising the clamp means checking
  // this size again.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(aDecimals, 0, 20), aValue);
  return buffer;
}

// The result indexes the three-entry colour tables without a range check, so significances must
// stay within 0 to 2 and in the order of those tables.
int SignificanceIndex(const TThreshold* aThreshold) { return static_cast<int>(aThreshold->Significance()); }

// Strips spaces and line ends from both ends but leaves tabs. A text of blanks alone comes out
// empty, because the second loop stops where the first one did.
std::string Trim(const std::string& aText) {
  const auto blank = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
  std::size_t b = 0, e = aText.size();
  while (b < e && blank(aText[b])) ++b;
  while (e > b && blank(aText[e - 1])) --e;
  return aText.substr(b, e - b);
}

}  // namespace

// ---------------------------------------------------------------- text

TMonitoringElementClass TTextMonitoringElement::Class() { return &kTextClass; }

// The header only forward-declares both types, so the conversion to the base class has to be made
// here, where TParameter is complete.
IGUIDAble* TTextMonitoringElement::AsObject(TParameter* aParameter) { return aParameter; }

TTextMonitoringElement::TTextMonitoringElement() {
  SetSize(180, 40);
  Text = LoadResString(rsTextMonitoringElementDefaultText);
  // The flash runs from green to the font colour. The blink gets only its stop colour here; Update
  // supplies its start colour from the violated threshold.
  UpdateColorAnimation.StartValue = kMonitoringGreen;
  UpdateColorAnimation.StopValue = FontColor;
  AlarmColorAnimation.StopValue = FontColor;
}

TTextMonitoringElement::~TTextMonitoringElement() {
  // The list holds a bare pointer to this element, which would dangle after destruction. The
  // parameter must still exist at this point, or have been detached before.
  if (FParameter != nullptr) RemoveDelegate(FParameter->VisualDelegates(), this);
}

// With all parts asked for, "Pressure", "P", "inlet" and "bar" give "Pressure [P] (inlet), bar".
// The first part present stands without brackets or comma: without the name it is "P (inlet),
// bar", and units alone give "bar". A null parameter gives an empty text.
std::string TTextMonitoringElement::ParameterString(const TParameter* aParameter, bool aName, bool aSymbol,
                                                    bool aUnits, bool aDescription) {
  std::string s;
  if (aParameter == nullptr) return s;
  if (aName && !aParameter->Name().empty()) s = aParameter->Name();
  if (aSymbol && !aParameter->Symbol().empty())
    s = s.empty() ? aParameter->Symbol() : s + " [" + aParameter->Symbol() + "]";
  if (aDescription && !aParameter->Description().empty())
    s = s.empty() ? aParameter->Description() : s + " (" + aParameter->Description() + ")";
  // Units come from a separate interface, so a parameter that does not implement it adds nothing
  // here.
  if (aUnits)
    if (auto* numeric = dynamic_cast<const INumericParameter*>(aParameter))
      if (const std::string units = numeric->Units(); !units.empty()) s = s.empty() ? units : s + ", " + units;
  return s;
}

TAlphaColor TTextMonitoringElement::DrawColorAt(int64_t aT) const {
  if (UseCustomColor) return CustomColor;
  // The blink is processed after the flash, so it wins while both run.
  if (AlarmColorAnimation.ActiveAt(aT)) return AlarmColorAnimation.ColorAt(aT, FontColor);
  return UpdateColorAnimation.ColorAt(aT, FontColor);
}

bool TTextMonitoringElement::AnimatingAt(int64_t aT) const {
  if (TMonitoringElement::AnimatingAt(aT)) return true;
  // A custom colour hides both the flash and the blink in DrawColorAt, so neither counts as
  // animation then.
  return !UseCustomColor && (AlarmColorAnimation.ActiveAt(aT) || UpdateColorAnimation.ActiveAt(aT));
}

void TTextMonitoringElement::Attach(IGUIDAble* aObject) {
  // The cast comes before any change: an object of the wrong type throws here and leaves the
  // element attached as it was.
  TParameter* p = ParameterOf(aObject);
  WithFinally(
      [&] {
        // Deattach clears FParameter, so it has to run before the new pointer is stored. With the
        // same parameter the step is skipped, and registering again changes nothing.
        if (p != FParameter) Deattach(FParameter);
        FParameter = p;
        if (p != nullptr) AddDelegate(p->VisualDelegates(), this);
      },
      [&] { Update(aObject); });
}

void TTextMonitoringElement::Update(IGUIDAble* aObject) {
  TParameter* p = ParameterOf(aObject);
  // A constant text needs no parameter and ignores who sent the notification. An attached
  // parameter stays registered meanwhile.
  if (Mode == TMode::Text) {
    FFontText = Text;
    Invalidate();
    return;
  }
  // Notifications from an object other than the observed one change nothing.
  if (p != FParameter || p == nullptr) return;
  TDevice* device = p->OwnerDevice();
  // While the device is being polled the last text and colours stay on screen; the next Update
  // after the poll brings the new reading.
  if (device != nullptr && device->PollInProcess()) return;
  const std::string label = ParameterString(p, ShowName, ShowSymbol, ShowUnits, ShowDescription);
  // The label alone is the text until a reading can be shown: for an inactive parameter, without a
  // communication thread, or before the first poll.
  FFontText = label;
  const int64_t now = MonitoringNowMs();
  if (p->IsActive()) {
    FontOpacity = 1.0f;
    if (device == nullptr || device->DeviceCommunicationThread() == nullptr) {
      AlarmColorAnimation.Stop();
    } else if (device->LastPoll() != 0) {
      // With the value "4.2" and the label "bar" the text is "4.2 bar"; in error it becomes "---
      // bar", so that an outdated value is not taken for a current one.
      FFontText = p->IsError() ? "--- " + label : p->ValueString() + " " + label;
      if (TThreshold* t = p->MostSignificantViolatedThreshold()) {
        // The blink runs from the threshold's strong colour to the font colour, which the
        // constructor and Adjust put into StopValue.
        AlarmColorAnimation.StartValue = kThresholdSignificanceColors[SignificanceIndex(t)];
        AlarmColorAnimation.Start(now);
      } else {
        // A value in error has no threshold colour: the blink stops too.
        AlarmColorAnimation.Stop();
      }
    }
  } else {
    // An inactive parameter is shown half transparent. Becoming active again restores full opacity
    // in the branch above.
    FontOpacity = 0.5f;
  }
  // The flash marks that an update arrived, not that the value changed; it starts for an inactive
  // parameter too.
  UpdateColorAnimation.Start(now);
  Invalidate();
}

void TTextMonitoringElement::Deattach(IGUIDAble* aObject) {
  // The entry is removed from the list of aObject, while FParameter is cleared whatever was
  // passed. Attach therefore hands in FParameter itself.
  if (TParameter* p = ParameterOf(aObject)) RemoveDelegate(p->VisualDelegates(), this);
  FParameter = nullptr;
  Invalidate();
}

// The animations are stopped first because Attach ends in Update, which may start them again.
// Their stop colours are copies of FontColor, so a change of FontColor reaches the flash and the
// blink only through this method.
void TTextMonitoringElement::Adjust() {
  UpdateColorAnimation.Stop();
  AlarmColorAnimation.Stop();
  Attach(FParameter);
  UpdateColorAnimation.StopValue = FontColor;
  AlarmColorAnimation.StopValue = FontColor;
}

void TTextMonitoringElement::SaveMonitoringElement(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TMonitoringElement::SaveMonitoringElement(aMemIniFile, aSection);
  aMemIniFile.WriteInteger(aSection, "Mode", static_cast<int32_t>(Mode));
  aMemIniFile.WriteString(aSection, "Text", Text);
  // Without a parameter the key is left out; loading then looks up GUID_NULL.
  if (FParameter != nullptr) aMemIniFile.WriteGUID(aSection, "Parameter", FParameter->GUID());
  aMemIniFile.WriteBool(aSection, "ShowName", ShowName);
  aMemIniFile.WriteBool(aSection, "ShowSymbol", ShowSymbol);
  aMemIniFile.WriteBool(aSection, "ShowUnits", ShowUnits);
  aMemIniFile.WriteBool(aSection, "ShowDescription", ShowDescription);
  aMemIniFile.WriteBool(aSection, "UseCustomColor", UseCustomColor);
  // The colour is stored as a signed number: 0xFF800080 is written as -8388480. Loading casts it
  // back to the same bits.
  aMemIniFile.WriteInteger(aSection, "CustomColor", static_cast<int32_t>(CustomColor));
  aMemIniFile.WriteFloat(aSection, "Size", FontSize);
  aMemIniFile.WriteBool(aSection, "Bold", FontStyle.Bold);
  aMemIniFile.WriteBool(aSection, "Italic", FontStyle.Italic);
  aMemIniFile.WriteBool(aSection, "Underline", FontStyle.Underline);
  aMemIniFile.WriteInteger(aSection, "HorizontalAlignment", static_cast<int32_t>(FontHorzTextAlign));
  aMemIniFile.WriteInteger(aSection, "VerticalAlignment", static_cast<int32_t>(FontVertTextAlign));
}

namespace {

// An ordinal key that exists is taken as it is read (-1 when no integer);
// values the kind does not know fall back to its first value when drawn.
template <class E>
E ReadOrdinal(const TMemIniFile& aIni, const std::string& aSection, const char* aKey, E aCurrent, int aCount) {
  // With a count of 2, a stored 1 gives the second value, a stored 7 or a word gives the first,
  // and a missing key keeps the current one. The count passed in must grow with the enumeration,
  // or new values would be read as the first.
  if (!aIni.ValueExists(aSection, aKey)) return aCurrent;
  const int32_t v = aIni.ReadInteger(aSection, aKey, -1);
  return v >= 0 && v < aCount ? static_cast<E>(v) : static_cast<E>(0);
}

}  // namespace

void TTextMonitoringElement::LoadMonitoringElement(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TMonitoringElement::LoadMonitoringElement(aMemIniFile, aSection);
  Mode = ReadOrdinal(aMemIniFile, aSection, "Mode", Mode, 2);
  Text = aMemIniFile.ReadString(aSection, "Text", Text);
  TParameter* stored = FindParameter(aMemIniFile.ReadGUID(aSection, "Parameter", GUID_NULL));
  // Only the pointer is exchanged here. The element joins the new parameter's list in Adjust at
  // the end, when the mode and label flags that Update works from have been read.
  Leave(this, FParameter, stored);
  FParameter = stored;
  ShowName = aMemIniFile.ReadBool(aSection, "ShowName", ShowName);
  ShowSymbol = aMemIniFile.ReadBool(aSection, "ShowSymbol", ShowSymbol);
  ShowUnits = aMemIniFile.ReadBool(aSection, "ShowUnits", ShowUnits);
  ShowDescription = aMemIniFile.ReadBool(aSection, "ShowDescription", ShowDescription);
  UseCustomColor = aMemIniFile.ReadBool(aSection, "UseCustomColor", UseCustomColor);
  CustomColor = static_cast<TAlphaColor>(
      aMemIniFile.ReadInteger(aSection, "CustomColor", static_cast<int32_t>(CustomColor)));
  const double size = aMemIniFile.ReadFloat(aSection, "Size", FontSize);
  // A size that is not a number, infinite, zero, negative or 10000 and more is ignored, and the
  // present size stays.
  if (std::isfinite(size) && size > 0 && size < 10000) FontSize = static_cast<float>(size);
  if (aMemIniFile.ReadBool(aSection, "Bold", false)) FontStyle.Bold = true;
  if (aMemIniFile.ReadBool(aSection, "Italic", false)) FontStyle.Italic = true;
  if (aMemIniFile.ReadBool(aSection, "Underline", false)) FontStyle.Underline = true;
  FontHorzTextAlign = ReadOrdinal(aMemIniFile, aSection, "HorizontalAlignment", FontHorzTextAlign, 3);
  FontVertTextAlign = ReadOrdinal(aMemIniFile, aSection, "VerticalAlignment", FontVertTextAlign, 3);
  Adjust();
}

void TTextMonitoringElement::Assign(const TMonitoringElement* aSource) {
  TMonitoringElement::Assign(aSource);
  // A source of another kind passes on only what the base class copies; Adjust still runs
  // afterwards.
  if (auto* s = dynamic_cast<const TTextMonitoringElement*>(aSource)) {
    // The finished text is copied as well, because the Update run by Adjust returns early during a
    // poll and would otherwise leave the old text of this element standing.
    FFontText = s->FFontText;
    FontSize = s->FontSize;
    FontStyle = s->FontStyle;
    FontColor = s->FontColor;
    FontWordWrap = s->FontWordWrap;
    FontOpacity = s->FontOpacity;
    FontHorzTextAlign = s->FontHorzTextAlign;
    FontVertTextAlign = s->FontVertTextAlign;
    Mode = s->Mode;
    Text = s->Text;
    // Both elements then observe the same parameter, each with its own entry in the list, which
    // Adjust adds for this one.
    Leave(this, FParameter, s->FParameter);
    FParameter = s->FParameter;
    ShowName = s->ShowName;
    ShowSymbol = s->ShowSymbol;
    ShowUnits = s->ShowUnits;
    ShowDescription = s->ShowDescription;
    UseCustomColor = s->UseCustomColor;
    CustomColor = s->CustomColor;
  }
  Adjust();
}

std::string TTextMonitoringElement::GetHintString() const {
  if (Mode == TMode::Text) return LoadResString(rsTextMonitoringElementConstantText);
  if (FParameter == nullptr) return LoadResString(rsMonitoringParameterNotSet);
  return FParameter->ShortPath() + FParameter->ShortName();
}

// ---------------------------------------------------------------- gauges

TGaugeMonitoringElement::TGaugeMonitoringElement() { ClearLimits(); }

TGaugeMonitoringElement::~TGaugeMonitoringElement() {
  if (FParameter != nullptr) RemoveDelegate(FParameter->VisualDelegates(), this);
}

void TGaugeMonitoringElement::ClearLimits() {
  // Comparisons with NaN are false, so a missing limit can hold no value in a zone; Dial relies on
  // this and has no separate test there.
  for (int i = 0; i < 3; ++i) LowLimits[i] = HighLimits[i] = std::numeric_limits<double>::quiet_NaN();
}

void TGaugeMonitoringElement::StopAlarm() {
  // A blink that was running leaves its light stop colour as the gauge's colour. A caller that
  // wants another one has to set it after this call.
  if (AlarmColorAnimation.Running()) FColor = AlarmColorAnimation.StopValue;
  AlarmColorAnimation.Stop();
}

bool TGaugeMonitoringElement::AnimatingAt(int64_t aT) const {
  // The blink counts only while there is a value to show, so a gauge without a reading asks for no
  // redrawing on its account.
  return TMonitoringElement::AnimatingAt(aT) || (AlarmColorAnimation.ActiveAt(aT) && !std::isnan(Value));
}

void TGaugeMonitoringElement::Attach(IGUIDAble* aObject) {
  TParameter* p = ParameterOf(aObject);
  WithFinally(
      [&] {
        if (p != FParameter) Deattach(FParameter);
        // Null or a parameter that is not numeric is not taken over. The return leaves this step
        // alone; Update still runs after it.
        if (dynamic_cast<INumericParameter*>(p) == nullptr) return;
        using D = TNumericThreshold::TDirection;
        // Limits are read here and not in Update, so changed thresholds reach the gauge with the
        // next Attach or Adjust. Index 0 is Low, 1 Medium and 2 High; clearing first removes the
        // limit of a threshold that no longer exists.
        for (int s = 0; s < 3; ++s) {
          const auto significance = static_cast<TThreshold::TSignificance>(s);
          LowLimits[s] = HighLimits[s] = std::numeric_limits<double>::quiet_NaN();
          if (auto* d = dynamic_cast<IDoubleParameter*>(p)) {
            if (auto* t = d->InnermostThreshold(D::Down, significance)) LowLimits[s] = t->Value();
            if (auto* t = d->InnermostThreshold(D::Up, significance)) HighLimits[s] = t->Value();
          } else if (auto* i = dynamic_cast<IIntegerParameter*>(p)) {
            if (auto* t = i->InnermostThreshold(D::Down, significance)) LowLimits[s] = static_cast<double>(t->Value());
            if (auto* t = i->InnermostThreshold(D::Up, significance)) HighLimits[s] = static_cast<double>(t->Value());
          }
        }
        FParameter = p;
        AddDelegate(p->VisualDelegates(), this);
      },
      [&] { Update(aObject); });
}

void TGaugeMonitoringElement::Update(IGUIDAble* aObject) {
  TParameter* p = ParameterOf(aObject);
  // A notification from another object leads to no more than a redraw.
  if (p != nullptr && p == FParameter) {
    TDevice* device = p->OwnerDevice();
    if (device == nullptr || !device->PollInProcess()) {
      // Value starts as "nothing to show" and is filled only if the parameter is active and free
      // of error and its device has a communication thread and has been polled. During a poll this
      // block is skipped, so the last value stays.
      Value = std::numeric_limits<double>::quiet_NaN();
      if (device != nullptr && p->IsActive() && device->DeviceCommunicationThread() != nullptr &&
          device->LastPoll() != 0 && !p->IsError()) {
        if (auto* d = dynamic_cast<IDoubleParameter*>(p))
          Value = d->Value();
        else if (auto* i = dynamic_cast<IIntegerParameter*>(p))
          Value = static_cast<double>(i->Value());
        if (TThreshold* t = p->MostSignificantViolatedThreshold()) {
          AlarmColorAnimation.StartValue = kThresholdSignificanceColors[SignificanceIndex(t)];
          // The gauge blinks between the strong and the light colour of the same significance, so
          // both ends change along with the threshold.
          AlarmColorAnimation.StopValue = kThresholdSignificanceLightColors[SignificanceIndex(t)];
          AlarmColorAnimation.Start(MonitoringNowMs());
        } else {
          // StopAlarm may write the light threshold colour into FColor, so green has to be set
          // after it.
          StopAlarm();
          FColor = kMonitoringGreen;
        }
      }
    }
  }
  Invalidate();
}

void TGaugeMonitoringElement::Deattach(IGUIDAble* aObject) {
  if (TParameter* p = ParameterOf(aObject)) RemoveDelegate(p->VisualDelegates(), this);
  FParameter = nullptr;
  // Value, colour and limits belong to the parameter and go with it. Minimum and Maximum are
  // settings of the element and stay for the next parameter.
  Value = std::numeric_limits<double>::quiet_NaN();
  FColor = kMonitoringGreen;
  ClearLimits();
  Invalidate();
}

void TGaugeMonitoringElement::Adjust() {
  // The blink ends before Attach, because the Update at its end starts it again if a threshold is
  // still violated.
  StopAlarm();
  Attach(FParameter);
}

void TGaugeMonitoringElement::SaveMonitoringElement(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TMonitoringElement::SaveMonitoringElement(aMemIniFile, aSection);
  if (FParameter != nullptr) aMemIniFile.WriteGUID(aSection, "Parameter", FParameter->GUID());
  aMemIniFile.WriteFloat(aSection, "Minimum", Minimum);
  // The stored key has always been spelt so.
  aMemIniFile.WriteFloat(aSection, "Maxmimum", Maximum);
}

void TGaugeMonitoringElement::LoadMonitoringElement(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TMonitoringElement::LoadMonitoringElement(aMemIniFile, aSection);
  TParameter* stored = FindParameter(aMemIniFile.ReadGUID(aSection, "Parameter", GUID_NULL));
  // The new parameter is not attached here: the derived classes call Adjust when their own keys
  // are read too. A further gauge class has to do the same.
  Leave(this, FParameter, stored);
  FParameter = stored;
  const double minimum = aMemIniFile.ReadFloat(aSection, "Minimum", Minimum);
  const double maximum = aMemIniFile.ReadFloat(aSection, "Maxmimum", Maximum);
  // A bound that is not finite is ignored and the present one stays. Each bound is taken by
  // itself, without comparing the two.
  if (std::isfinite(minimum)) Minimum = minimum;
  if (std::isfinite(maximum)) Maximum = maximum;
}

void TGaugeMonitoringElement::Assign(const TMonitoringElement* aSource) {
  TMonitoringElement::Assign(aSource);
  // The exact kind must match: a bar given a dial takes only what the base class copies. Value and
  // limits are not copied, since the derived class's Adjust reads them from the parameter.
  if (auto* s = dynamic_cast<const TGaugeMonitoringElement*>(aSource);
      s != nullptr && s->ClassType() == ClassType()) {
    Leave(this, FParameter, s->FParameter);
    FParameter = s->FParameter;
    Minimum = s->Minimum;
    Maximum = s->Maximum;
  }
}

std::string TGaugeMonitoringElement::GetHintString() const {
  if (FParameter == nullptr) return LoadResString(rsMonitoringParameterNotSet);
  const std::string label = FParameter->ShortPath() + FParameter->ShortName();
  // A range of 0 to 10 with two decimals reads "0.00 -- label -- 10.00", and an integer parameter
  // gives "0 -- label -- 10". Other parameters show the label without a range.
  if (auto* d = dynamic_cast<const IDoubleParameter*>(FParameter))
    return Fixed(Minimum, d->Decimal()) + " -- " + label + " -- " + Fixed(Maximum, d->Decimal());
  if (dynamic_cast<const IIntegerParameter*>(FParameter) != nullptr)
    return Fixed(Minimum, 0) + " -- " + label + " -- " + Fixed(Maximum, 0);
  return label;
}

TMonitoringElementClass TBarMonitoringElement::Class() { return &kBarClass; }

TBarMonitoringElement::TBarMonitoringElement() { SetSize(180, 140); }

void TBarMonitoringElement::SaveMonitoringElement(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TGaugeMonitoringElement::SaveMonitoringElement(aMemIniFile, aSection);
  aMemIniFile.WriteInteger(aSection, "Orientation", static_cast<int32_t>(Orientation));
}

void TBarMonitoringElement::LoadMonitoringElement(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TGaugeMonitoringElement::LoadMonitoringElement(aMemIniFile, aSection);
  // The orientation is read before Adjust, so the redraw it asks for already shows the stored one.
  Orientation = ReadOrdinal(aMemIniFile, aSection, "Orientation", Orientation, 2);
  Adjust();
}

void TBarMonitoringElement::Assign(const TMonitoringElement* aSource) {
  TGaugeMonitoringElement::Assign(aSource);
  if (auto* s = dynamic_cast<const TBarMonitoringElement*>(aSource)) Orientation = s->Orientation;
  Adjust();
}

TMonitoringElementClass TArrowMonitoringElement::Class() { return &kArrowClass; }

TArrowMonitoringElement::TArrowMonitoringElement() { SetSize(180, 100); }

void TArrowMonitoringElement::LoadMonitoringElement(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TGaugeMonitoringElement::LoadMonitoringElement(aMemIniFile, aSection);
  Adjust();
}

void TArrowMonitoringElement::Assign(const TMonitoringElement* aSource) {
  TGaugeMonitoringElement::Assign(aSource);
  Adjust();
}

TArrowDial TArrowMonitoringElement::Dial(float aWidth, float aHeight, int64_t aT) {
  TArrowDial dial;
  const float W = aWidth, H = aHeight;
  // The centre lies near the lower edge because only the upper half of the ellipse is used. A box
  // of 200 × 100 gives the centre (100, 95), outer radii 95 and 90, and inner radii 71.25 and
  // 67.5, a ring a quarter of the radius thick.
  dial.Cx = W / 2;
  dial.Cy = H - 0.05f * H;
  dial.Rx = W / 2 - 0.025f * W;
  dial.Ry = H - 0.1f * H;
  dial.Rxi = dial.Rx - 0.25f * dial.Rx;
  dial.Ryi = dial.Ry - 0.25f * dial.Ry;
  const float minimum = static_cast<float>(Minimum);
  float span = static_cast<float>(Maximum - Minimum);
  // Below this span the scale has no extent: the ring is drawn whole, no
  // zone is placed on it, and the arrow points at the left end.
  const bool flat = std::fabs(span) <= 0.0001f;
  if (flat) span = std::numeric_limits<float>::denorm_min();
  const auto dialDegrees = [&](float aV) {
    // On a scale from 0 to 50 the value 20 lies at 20 * 180 / 50 = 72 dial degrees. Results
    // outside 0 to 180 are clamped; positive infinity counts as 180, negative infinity and NaN as
    // 0.
    const float d = (aV - minimum) * 180.0f / span;
    return std::isfinite(d) ? std::clamp(d, 0.0f, 180.0f) : (d > 0 ? 180.0f : 0.0f);
  };

  // Entries 0 to 2 are the zones below Low, Medium and High, entries 3 to 5 those above.
  bool inZone[6] = {false, false, false, false, false, false};
  const bool hasValue = !std::isnan(Value);
  // Without extent no zone is placed, so none can hold the value either.
  if (hasValue && flat) {
    if (Value > Maximum) Value = Maximum;
    if (Value < Minimum) Value = Minimum;
    dial.HasArrow = true;
    dial.ArrowAngle = 180.0f;
  } else if (hasValue) {
    if (Value > Maximum) Value = Maximum;
    if (Value < Minimum) Value = Minimum;
    const double v = Value;
    // The most severe limit is tested first, so at most one zone per side holds the value. With
    // low limits 20, 10 and 5 a value of 8 fails the test for 5, passes the one for 10 and marks
    // Medium alone.
    inZone[2] = v <= LowLimits[2];
    inZone[1] = !inZone[2] && v <= LowLimits[1];
    inZone[0] = !inZone[2] && !inZone[1] && v <= LowLimits[0];
    inZone[5] = v >= HighLimits[2];
    inZone[4] = !inZone[5] && v >= HighLimits[1];
    inZone[3] = !inZone[5] && !inZone[4] && v >= HighLimits[0];
    dial.HasArrow = true;
    // Adding 180 turns dial degrees into screen degrees: 72 on the dial becomes 252, left of the
    // top.
    dial.ArrowAngle = dialDegrees(static_cast<float>(v)) + 180.0f;
  }
  const TAlphaColor color = ColorAt(aT);
  const bool anyZone = std::any_of(std::begin(inZone), std::end(inZone), [](bool b) { return b; });
  // The gauge's colour goes to one place: to the zone holding the value, or to the whole ring if
  // no zone does. Clamping matters here: with a maximum of 100 and a high limit of 120, a reading
  // of 130 counts as 100, lies in no zone and colours the ring.
  dial.Sectors.push_back({0, 180, hasValue && !anyZone ? color : kGaugeScaleColor});
  if (!flat) {
    // Later sectors cover earlier ones, so the order Low, Medium, High keeps the narrower, more
    // severe zones visible. On a scale of 0 to 100, low limits 20, 10 and 5 give extents of 36, 18
    // and 9 degrees from the left; a high limit of 80 starts at 144 and extends 36.
    for (int i = 0; i < 6; ++i) {
      const bool low = i < 3;
      const double limit = low ? LowLimits[i] : HighLimits[i - 3];
      // A limit on or beyond an end of the scale gets no sector; it would cover nothing or the
      // whole ring.
      if (std::isnan(limit) || !(limit > Minimum && limit < Maximum)) continue;
      const float d = dialDegrees(static_cast<float>(limit));
      const TAlphaColor c = inZone[i] ? color : kThresholdSignificanceLightColors[i % 3];
      if (low)
        dial.Sectors.push_back({0, d, c});
      else
        dial.Sectors.push_back({d, 180 - d, c});
    }
  }
  // Ten equal steps need eleven labels: a range of 0 to 50 gives 0, 5, 10 and so on to 50. Without
  // extent the texts are all alike.
  for (int i = 0; i <= 10; ++i) dial.Labels.push_back(Fixed(Minimum + i * (Maximum - Minimum) / 10, 0));
  return dial;
}

// ---------------------------------------------------------------- schematic

TMonitoringElementClass TSchematicMonitoringElement::Class() { return &kSchematicClass; }

TSchematicMonitoringElement::TSchematicMonitoringElement() { SetSize(40, 40); }

TSchematicMonitoringElement::~TSchematicMonitoringElement() {
  // DelegatesOf returns null for an element without an object, so no separate test is needed.
  if (TVisualDelegateList* list = DelegatesOf(FObject)) RemoveDelegate(*list, this);
}

void TSchematicMonitoringElement::Attach(IGUIDAble* aObject) {
  WithFinally(
      [&] {
        if (aObject != FObject) Deattach(FObject);
        FObject = aObject;
        // Unlike the text and gauge elements, this one accepts an object of another kind without
        // an error. Such an object has no list here, so the element does not register with it.
        if (TVisualDelegateList* list = DelegatesOf(aObject)) AddDelegate(*list, this);
      },
      [&] { Update(aObject); });
}

void TSchematicMonitoringElement::Update(IGUIDAble*) {
  // The picture follows the kind of FObject, not the argument. The object's state is not stored
  // here: Badges reads it when asked, and the redraw requested below brings it up to date on
  // screen.
  if (dynamic_cast<TDevice*>(FObject) != nullptr)
    FPicture = kDevicePicture;
  else if (dynamic_cast<TChannel*>(FObject) != nullptr)
    FPicture = kChannelPicture;
  else if (dynamic_cast<TMeasuredParameter*>(FObject) != nullptr)
    FPicture = kMeasuredPicture;
  else if (dynamic_cast<TCalculatedParameter*>(FObject) != nullptr)
    FPicture = kCalculatedPicture;
  Invalidate();
}

void TSchematicMonitoringElement::Deattach(IGUIDAble* aObject) {
  if (TVisualDelegateList* list = DelegatesOf(aObject)) RemoveDelegate(*list, this);
  FObject = nullptr;
  FPicture = -1;
  Invalidate();
}

TSchematicBadges TSchematicMonitoringElement::Badges() const {
  // A snapshot answers from its stored badges and does not touch an object.
  if (FFrozenBadges) return *FFrozenBadges;
  TSchematicBadges b;
  // The badge index is 7 for Low, 8 for Medium and 9 for High.
  const auto thresholdBadge = [](TThreshold* t) { return t == nullptr ? -1 : 7 + SignificanceIndex(t); };
  if (auto* d = dynamic_cast<TDevice*>(FObject)) {
    // Without a communication thread there is no state to report, so all three badges stay at -1.
    if (d->DeviceCommunicationThread() == nullptr) return b;
    // The first condition that holds wins: 3 during a poll, 5 before the first one, 4 in error,
    // otherwise 1. Poll looks at the device's own error, while Alert counts its channels and
    // parameters too, so a sound device with a faulty channel shows 1 together with 13.
    b.Poll = d->PollInProcess() ? 3 : d->LastPoll() == 0 ? 5 : d->Error() ? 4 : 1;
    if (d->Error() || d->ChannelsOrParametersError())
      b.Alert = 13;
    else if (d->Warning() || d->ChannelsOrParametersWarning())
      b.Alert = 14;
    b.Threshold = thresholdBadge(d->MostSignificantViolatedThreshold());
  } else if (auto* c = dynamic_cast<TChannel*>(FObject)) {
    TDevice* device = c->Owner();
    if (device == nullptr || device->DeviceCommunicationThread() == nullptr) return b;
    // An inactive channel shows 5 alone; errors, warnings and thresholds are not looked at.
    if (!c->IsActive()) {
      b.Poll = 5;
      return b;
    }
    // A device in error puts its channels at 5; 4 is kept for an error of the channel itself.
    b.Poll = device->PollInProcess() ? 3 : (device->LastPoll() == 0 || device->Error()) ? 5 : c->Error() ? 4 : 1;
    if (c->Error() || c->ParametersError())
      b.Alert = 13;
    else if (c->Warning() || c->ParametersWarning())
      b.Alert = 14;
    b.Threshold = thresholdBadge(c->MostSignificantViolatedThreshold());
  } else if (auto* p = dynamic_cast<TParameter*>(FObject)) {
    TDevice* device = p->OwnerDevice();
    if (device == nullptr || device->DeviceCommunicationThread() == nullptr) return b;
    if (!p->IsActive()) {
      b.Poll = 5;
      return b;
    }
    // A parameter need not have an owning channel. With one in error it shows 5 in the same way,
    // and 4 stands for its own error.
    const bool channelError = p->Owner() != nullptr && p->Owner()->IsError();
    b.Poll = device->PollInProcess() ? 3 : (device->LastPoll() == 0 || channelError) ? 5 : p->Error() ? 4 : 1;
    if (p->Error())
      b.Alert = 13;
    else if (p->Warning())
      b.Alert = 14;
    b.Threshold = thresholdBadge(p->MostSignificantViolatedThreshold());
  }
  return b;
}

void TSchematicMonitoringElement::SaveMonitoringElement(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TMonitoringElement::SaveMonitoringElement(aMemIniFile, aSection);
  if (FObject != nullptr) aMemIniFile.WriteGUID(aSection, "Object", FObject->GUID());
}

void TSchematicMonitoringElement::LoadMonitoringElement(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TMonitoringElement::LoadMonitoringElement(aMemIniFile, aSection);
  IGUIDAble* stored = FindObject(aMemIniFile.ReadGUID(aSection, "Object", GUID_NULL));
  Leave(this, FObject, stored);
  FObject = stored;
  Adjust();
}

void TSchematicMonitoringElement::Assign(const TMonitoringElement* aSource) {
  TMonitoringElement::Assign(aSource);
  if (auto* s = dynamic_cast<const TSchematicMonitoringElement*>(aSource)) {
    Leave(this, FObject, s->FObject);
    FObject = s->FObject;
  }
  Adjust();
}

std::string TSchematicMonitoringElement::GetHintString() const {
  if (FObject == nullptr) return LoadResString(rsMonitoringObjectNotSet);
  // The level sets the indentation, two spaces for each: a device at 0, a channel at 1, anything
  // else at 2.
  const int level = dynamic_cast<TDevice*>(FObject) != nullptr    ? 0
                    : dynamic_cast<TChannel*>(FObject) != nullptr ? 1
                                                                  : 2;
  const TDevicesTreeNode* node = FindDevicesTreeNode(FObject);
  if (node == nullptr) return LoadResString(rsSchematicObjectNotInTree);
  std::vector<std::string> lines;
  // The branch below the node, depth first; the depth of a tree is small,
  // but a broken tree must not loop: a node is visited once.
  std::vector<const TDevicesTreeNode*> seen;
  // The lambda calls itself for the children, which is why it is held in a std::function that it
  // captures by reference.
  const std::function<void(const TDevicesTreeNode*, int)> walk = [&](const TDevicesTreeNode* aNode, int aLevel) {
    if (std::find(seen.begin(), seen.end(), aNode) != seen.end()) return;
    seen.push_back(aNode);
    lines.push_back(std::string(2 * static_cast<std::size_t>(std::max(aLevel, 0)), ' ') + aNode->Text);
    for (const auto& child : aNode->Children)
      if (child != nullptr) walk(child.get(), aLevel + 1);
  };
  walk(node, level);
  // Ancestors are put in front while climbing, so the outermost ends up first. For a parameter P
  // of channel C in device D the lines become "D", "  C" and "    P". The loop stops before the
  // node without a parent, whose text is left out, and after level 0.
  int up = level - 1;
  for (const TDevicesTreeNode* a = node->Parent; a != nullptr && a->Parent != nullptr && up >= 0;
       a = a->Parent, --up)
    lines.insert(lines.begin(), std::string(2 * static_cast<std::size_t>(up), ' ') + a->Text);
  std::string hint;
  for (std::size_t i = 0; i < lines.size(); ++i) hint += (i == 0 ? "" : "\r\n") + lines[i];
  // Trimming takes the indentation off the first line only, as the other lines have theirs behind
  // a line break. It matters when the first line is not at level 0.
  return Trim(hint);
}

// The snapshots follow no object: their parameter and object stay null, so
// nothing of the devices is read while a worker draws them.

std::unique_ptr<TMonitoringElement> TTextMonitoringElement::Snapshot() const {
  // The fields are set directly because Assign would end in Adjust and register the copy with the
  // parameter. A new field that affects the drawing must be added here as well.
  auto copy = std::make_unique<TTextMonitoringElement>();
  copy->CopyLook(*this);
  copy->FontSize = FontSize;
  copy->FontStyle = FontStyle;
  copy->FontColor = FontColor;
  copy->FontWordWrap = FontWordWrap;
  copy->FontOpacity = FontOpacity;
  copy->FontHorzTextAlign = FontHorzTextAlign;
  copy->FontVertTextAlign = FontVertTextAlign;
  copy->UpdateColorAnimation = UpdateColorAnimation;
  copy->AlarmColorAnimation = AlarmColorAnimation;
  copy->Mode = Mode;
  copy->Text = Text;
  copy->ShowName = ShowName;
  copy->ShowSymbol = ShowSymbol;
  copy->ShowUnits = ShowUnits;
  copy->ShowDescription = ShowDescription;
  copy->UseCustomColor = UseCustomColor;
  copy->CustomColor = CustomColor;
  // The finished text has to be copied, since the copy has no parameter to build it from.
  copy->FFontText = FFontText;
  return copy;
}

void TGaugeMonitoringElement::CopyGauge(const TGaugeMonitoringElement& aFrom) {
  CopyLook(aFrom);
  Minimum = aFrom.Minimum;
  Maximum = aFrom.Maximum;
  // Dial clamps Value in the object it is called on, so drawing from a snapshot leaves the value
  // of the live gauge as it was.
  Value = aFrom.Value;
  for (int i = 0; i < 3; ++i) {
    LowLimits[i] = aFrom.LowLimits[i];
    HighLimits[i] = aFrom.HighLimits[i];
  }
  AlarmColorAnimation = aFrom.AlarmColorAnimation;
  FColor = aFrom.FColor;
}

std::unique_ptr<TMonitoringElement> TBarMonitoringElement::Snapshot() const {
  auto copy = std::make_unique<TBarMonitoringElement>();
  copy->CopyGauge(*this);
  copy->Orientation = Orientation;
  return copy;
}

std::unique_ptr<TMonitoringElement> TArrowMonitoringElement::Snapshot() const {
  auto copy = std::make_unique<TArrowMonitoringElement>();
  copy->CopyGauge(*this);
  return copy;
}

std::unique_ptr<TMonitoringElement> TSchematicMonitoringElement::Snapshot() const {
  auto copy = std::make_unique<TSchematicMonitoringElement>();
  copy->CopyLook(*this);
  copy->FPicture = FPicture;
  // The badges are worked out now, while the object may be read, and stay fixed in the copy. A
  // snapshot of a snapshot passes on the same ones.
  copy->FFrozenBadges = Badges();
  return copy;
}

}  // namespace mrl
