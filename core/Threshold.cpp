/*
 * Watches limits on parameter values: after the owner's value is taken, Proceed compares it with
 * the limit, stores the outcome in FViolated and journals it only when it flips. The base level
 * handles identity, activity and significance, the numeric level adds the direction and builds the
 * texts, and the double and integer levels supply the limit and the value. Saving, loading and
 * assigning each call the level below first and then handle their own field. The owner is reached
 * through a plain pointer and asked for its numeric interfaces by dynamic_cast.
 */
#include "core/Threshold.h"

#include "core/CoreUnits.h"
#include <cmath>
#include <typeinfo>

#include "core/IniFiles.h"
#include "core/DeviceJournal.h"
#include "core/LanguageManager.h"
#include "core/Parameter.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

// Constructing this object registers the English texts with the language manager, keyed by the
// address of each resource string. The Russian text is the string's own Text, so a string left out
// here shows in Russian under either language.
const TEnglishTwins kTwins{
    {&rsThresholdDirectionDown, "Below"},
    {&rsThresholdDirectionUp, "Above"},
    {&rsThresholdSignificanceLow, "Low"},
    {&rsThresholdSignificanceMedium, "Medium"},
    {&rsThresholdSignificanceHigh, "High"},
    {&rsThresholdSignificance, "significance"},
    {&rsUnitMmHg, "mmHg"},
    {&rsUnitWattPerSquareMetre, "W/m²"},
    {&rsUnitVolt, "V"},
    {&rsUnitMillivolt, "mV"},
    {&rsUnitMilligramPerCubicMetre, "mg/m³"},
    {&rsUnitMicrogramPerCubicMetre, "µg/m³"},
    {&rsUnitGramPerCubicMetre, "g/m³"},
    {&rsUnitMetrePerSecond, "m/s"},
    {&rsUnitCubicMetrePerHour, "m³/h"},
    {&rsUnitLux, "lux"},
    {&rsUnitDecibelMilliwatt, "dBm"},
};

// The journal entry of a change of Violated.
void JournalViolationChange(const TThreshold& aThreshold, bool aOld, bool aNew) {
  // Only a flip is reported: a limit exceeded for ten polls in a row gives one entry at the first
  // and one when the value returns. Without an owner there is nothing to pass as the first
  // argument of the handler.
  if (aOld == aNew || aThreshold.Owner() == nullptr) return;
  const TDeviceModelJournal& journal = DeviceModelJournal();
  // The two journal handlers are optional. An unset one is skipped by the test below, and the
  // threshold still changes state.
  const auto& report = aNew ? journal.ParameterThresholdViolated : journal.ParameterThresholdNormalized;
  if (report) report(*aThreshold.Owner(), aThreshold);
}

}  // namespace

// Has no work of its own. A reference to it from elsewhere makes a linker take this object file
// out of a static library, and with it the constructor of kTwins.
void units::ThresholdUnit() {}

std::string ThresholdDirectionName(TNumericThreshold::TDirection aDirection) {
  return LoadResString(aDirection == TNumericThreshold::TDirection::Up ? rsThresholdDirectionUp
                                                                       : rsThresholdDirectionDown);
}

std::string ThresholdDirectionArrow(TNumericThreshold::TDirection aDirection) {
  return aDirection == TNumericThreshold::TDirection::Up ? "↑" : "↓";
}

std::string ThresholdDirectionSign(TNumericThreshold::TDirection aDirection) {
  return aDirection == TNumericThreshold::TDirection::Up ? ">" : "<";
}

std::string ThresholdSignificanceName(TThreshold::TSignificance aSignificance) {
  switch (aSignificance) {
    case TThreshold::TSignificance::Medium: return LoadResString(rsThresholdSignificanceMedium);
    case TThreshold::TSignificance::High: return LoadResString(rsThresholdSignificanceHigh);
    // Low shares the default branch, so a value outside the enum also reads as Low.
    // ThresholdSignificanceMark falls back in the same way.
    default: return LoadResString(rsThresholdSignificanceLow);
  }
}

std::string ThresholdSignificanceMark(TThreshold::TSignificance aSignificance) {
  switch (aSignificance) {
    case TThreshold::TSignificance::Medium: return "!!";
    case TThreshold::TSignificance::High: return "!!!";
    default: return "!";
  }
}

// --- TThreshold

TThreshold::TThreshold(TParameter* aOwner) : FGUID(NewGUID()), FOwner(aOwner) {}

TThreshold::~TThreshold() = default;

// Searches by object identity, not by GUID. A threshold that has an owner but is not in that
// owner's list also gives -1.
int TThreshold::Index() const {
  if (FOwner == nullptr) return -1;
  const auto& list = FOwner->Thresholds();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == this) return static_cast<int>(i);
  return -1;
}

// The second threshold of a parameter gives, in English, "(1) Above 5 mmHg (High significance) ".
// The number is the current position and the words follow the current language, so the name is no
// lasting key; the GUID is.
std::string TThreshold::OPCName() const {
  return "(" + IntToStr(Index()) + ") " + Description() + " ";
}

// FViolated is not written: it is the result of the last evaluation, not a setting.
void TThreshold::SaveThreshold(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  aMemIniFile.WriteGUID(aSection, "GUID", FGUID);
  aMemIniFile.WriteBool(aSection, "Active", FActive);
  aMemIniFile.WriteEnum(aSection, "Significance", FSignificance);
}

// The GUID from the file replaces the random one made by the constructor, which keeps a
// threshold's identity across restarts. A missing key leaves the present value alone.
void TThreshold::LoadThreshold(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  FGUID = aMemIniFile.ReadGUID(aSection, "GUID", FGUID);
  FActive = aMemIniFile.ReadBool(aSection, "Active", FActive);
  FSignificance = aMemIniFile.ReadEnum(aSection, "Significance", FSignificance, SignificanceCount);
}

void TThreshold::Assign(const TThreshold& aThreshold) {
  FActive = aThreshold.FActive;
  FSignificance = aThreshold.FSignificance;
}

// --- TNumericThreshold

void TNumericThreshold::SaveThreshold(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  // The base call writes the GUID, activity and significance. Without it a reloaded threshold
  // would get a new identity.
  TThreshold::SaveThreshold(aMemIniFile, aSection);
  aMemIniFile.WriteEnum(aSection, "Direction", FDirection);
}

void TNumericThreshold::LoadThreshold(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TThreshold::LoadThreshold(aMemIniFile, aSection);
  FDirection = aMemIniFile.ReadEnum(aSection, "Direction", FDirection, DirectionCount);
}

void TNumericThreshold::Assign(const TThreshold& aThreshold) {
  TThreshold::Assign(aThreshold);
  // A source of another kind still passes on what both kinds share. Assigning a TIntegerThreshold
  // to a TDoubleThreshold copies activity, significance and direction, but leaves the limit as it
  // was.
  if (const auto* numeric = dynamic_cast<const TNumericThreshold*>(&aThreshold))
    FDirection = numeric->FDirection;
}

std::string TNumericThreshold::WithUnits(const std::string& aValue, const std::string& aUnits) {
  return aUnits.empty() ? aValue : aValue + " " + aUnits;
}

// A cast across from TParameter to an interface that only some parameters implement. A null owner
// casts to null, so it needs no test of its own.
std::string TNumericThreshold::OwnerUnits() const {
  const auto* numeric = dynamic_cast<const INumericParameter*>(FOwner);
  return numeric != nullptr ? numeric->Units() : std::string();
}

// Up, "5.00 mmHg" and High give "Above 5.00 mmHg (High significance)" in English.
std::string TNumericThreshold::DescriptionFrom(const std::string& aValueWithUnits) const {
  return ThresholdDirectionName(FDirection) + " " + aValueWithUnits + " (" +
         ThresholdSignificanceName(FSignificance) + " " + LoadResString(rsThresholdSignificance) + ")";
}

std::string TNumericThreshold::SummaryDescriptionFrom(const std::string& aValueWithUnits) const {
  return ThresholdDirectionName(FDirection) + " " + aValueWithUnits + " (" +
         ThresholdSignificanceMark(FSignificance) + ")";
}

std::string TNumericThreshold::SymbolicDescriptionFrom(const std::string& aValueWithUnits) const {
  return ThresholdDirectionArrow(FDirection) + " " + aValueWithUnits + " (" +
         ThresholdSignificanceMark(FSignificance) + ")";
}

// The most compact form, with neither blanks nor units: Up, "5.00" and High give ">5.00!!!".
std::string TNumericThreshold::SMSDescriptionFrom(const std::string& aValue) const {
  return ThresholdDirectionSign(FDirection) + aValue + ThresholdSignificanceMark(FSignificance);
}

std::string TNumericThreshold::CommanLineDescriptionFrom(const std::string& aValue) const {
  return ThresholdDirectionSign(FDirection) + " " + aValue + " (" + ThresholdSignificanceMark(FSignificance) + ")";
}

std::string TNumericThreshold::ChartLabelFrom(const std::string& aValue) const {
  return ThresholdDirectionArrow(FDirection) + " " + aValue + " (" + ThresholdSignificanceMark(FSignificance) + ")";
}

// --- TDoubleThreshold

bool TDoubleThreshold::IsViolates(double aValue) const {
  // Comparisons with NaN are false, so NaN never violates.
  return FDirection == TDirection::Up ? aValue >= FValue : aValue <= FValue;
}

std::string TDoubleThreshold::ValueText() const {
  const auto* parameter = dynamic_cast<const IDoubleParameter*>(FOwner);
  return FormatFixed(FValue, parameter != nullptr ? parameter->Decimal() : 2);
}

std::string TDoubleThreshold::GetDescription() const { return DescriptionFrom(WithUnits(ValueText(), OwnerUnits())); }
std::string TDoubleThreshold::GetSummaryDescription() const {
  return SummaryDescriptionFrom(WithUnits(ValueText(), OwnerUnits()));
}
std::string TDoubleThreshold::GetSymbolicDescription() const {
  return SymbolicDescriptionFrom(WithUnits(ValueText(), OwnerUnits()));
}
std::string TDoubleThreshold::GetSMSDescription() const { return SMSDescriptionFrom(ValueText()); }
std::string TDoubleThreshold::GetCommanLineDescription() const { return CommanLineDescriptionFrom(ValueText()); }
std::string TDoubleThreshold::GetChartLabel() const { return ChartLabelFrom(ValueText()); }

void TDoubleThreshold::Proceed() {
  // Returning here leaves FViolated as the last good poll set it. A parameter that falls into
  // error therefore neither raises nor clears its thresholds and causes no journal entry.
  if (FOwner == nullptr || FOwner->IsError() || !FOwner->IsActive()) return;
  const auto* parameter = dynamic_cast<const IDoubleParameter*>(FOwner);
  // An owner without the double interface means the threshold was attached to the wrong kind of
  // parameter. That raises an exception and is not treated as "not violated".
  if (parameter == nullptr) throw std::bad_cast();
  const double value = parameter->Value();
  const bool old = FViolated;
  // A threshold switched off evaluates to false. If it was violated before, the next Proceed
  // therefore journals a return to normal, although the value may still be past the limit.
  FViolated = FActive && IsViolates(value);
  // Called after FViolated is stored, so a handler that reads Violated() sees the new state.
  JournalViolationChange(*this, old, FViolated);
}

void TDoubleThreshold::SaveThreshold(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TNumericThreshold::SaveThreshold(aMemIniFile, aSection);
  aMemIniFile.WriteFloat(aSection, "Value", FValue);
}

void TDoubleThreshold::LoadThreshold(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TNumericThreshold::LoadThreshold(aMemIniFile, aSection);
  FValue = aMemIniFile.ReadFloat(aSection, "Value", FValue);
}

void TDoubleThreshold::Assign(const TThreshold& aThreshold) {
  TNumericThreshold::Assign(aThreshold);
  if (const auto* source = dynamic_cast<const TDoubleThreshold*>(&aThreshold)) FValue = source->FValue;
}

// --- TIntegerThreshold

bool TIntegerThreshold::IsViolates(int64_t aValue) const {
  // The limit itself counts as a violation: with 10 and Up, 10 violates and 9 does not; with Down,
  // 10 violates and 11 does not.
  return FDirection == TDirection::Up ? aValue >= FValue : aValue <= FValue;
}

std::string TIntegerThreshold::GetDescription() const {
  return DescriptionFrom(WithUnits(IntToStr(FValue), OwnerUnits()));
}
std::string TIntegerThreshold::GetSummaryDescription() const {
  return SummaryDescriptionFrom(WithUnits(IntToStr(FValue), OwnerUnits()));
}
std::string TIntegerThreshold::GetSymbolicDescription() const {
  return SymbolicDescriptionFrom(WithUnits(IntToStr(FValue), OwnerUnits()));
}
std::string TIntegerThreshold::GetSMSDescription() const { return SMSDescriptionFrom(IntToStr(FValue)); }
std::string TIntegerThreshold::GetCommanLineDescription() const {
  return CommanLineDescriptionFrom(IntToStr(FValue));
}
std::string TIntegerThreshold::GetChartLabel() const { return ChartLabelFrom(IntToStr(FValue)); }

// Same steps and early exits as the double kind, but value and limit stay int64_t throughout, so
// large integers are compared exactly and not rounded through a double.
void TIntegerThreshold::Proceed() {
  if (FOwner == nullptr || FOwner->IsError() || !FOwner->IsActive()) return;
  const auto* parameter = dynamic_cast<const IIntegerParameter*>(FOwner);
  if (parameter == nullptr) throw std::bad_cast();
  const int64_t value = parameter->Value();
  const bool old = FViolated;
  FViolated = FActive && IsViolates(value);
  JournalViolationChange(*this, old, FViolated);
}

void TIntegerThreshold::SaveThreshold(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TNumericThreshold::SaveThreshold(aMemIniFile, aSection);
  // The double kind uses the same key name but writes it as a float, so a section has to be read
  // back by the kind that wrote it.
  aMemIniFile.WriteInt64(aSection, "Value", FValue);
}

void TIntegerThreshold::LoadThreshold(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TNumericThreshold::LoadThreshold(aMemIniFile, aSection);
  FValue = aMemIniFile.ReadInt64(aSection, "Value", FValue);
}

void TIntegerThreshold::Assign(const TThreshold& aThreshold) {
  TNumericThreshold::Assign(aThreshold);
  if (const auto* source = dynamic_cast<const TIntegerThreshold*>(&aThreshold)) FValue = source->FValue;
}

}  // namespace mrl
