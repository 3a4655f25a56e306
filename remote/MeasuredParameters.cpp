/*
 * Implements numeric measured parameters that hold a value set from outside, with units and, for
 * the floating-point kind, a number of decimals. Saving, loading and assigning run through the
 * base class first and then add the fields of their own level. These settings travel through files
 * and copies, while the measured value itself is not written or copied here. Both kinds share one
 * template to find their tightest threshold.
 */
#include "remote/MeasuredParameters.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "core/IniFiles.h"
#include "core/TalvoParameter.h"
#include "core/Threshold.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

// The threshold that bounds the value most tightly on that side: for Up the
// lowest, for Down the highest; ties keep the earlier one.
template <class C, class V>
C* Innermost(const TThresholdList& aThresholds, TNumericThreshold::TDirection aDirection,
             TThreshold::TSignificance aSignificance) {
  // The search starts from the worst possible bound for the side, so a real threshold replaces it.
  // Active Up thresholds at 80 and 60 give 60; Down thresholds at 10 and 20 give 20. Without a
  // match the result is null.
  const bool up = aDirection == TNumericThreshold::TDirection::Up;
  V best = up ? std::numeric_limits<V>::max() : std::numeric_limits<V>::lowest();
  C* result = nullptr;
  for (const auto& threshold : aThresholds) {
    // The list may hold thresholds of other types; the cast gives null for them and they are
    // passed over.
    auto* candidate = dynamic_cast<C*>(threshold.get());
    if (candidate == nullptr || !candidate->Active() || candidate->Direction() != aDirection ||
        candidate->Significance() != aSignificance)
      continue;
    if (up ? candidate->Value() < best : candidate->Value() > best) {
      best = candidate->Value();
      result = candidate;
    }
  }
  return result;
}

}  // namespace

std::string TMeasuredNumericParameter::GetFullName() const {
  return NameWithUnits(TMeasuredParameter::GetFullName(), FUnits);
}

std::string TMeasuredNumericParameter::GetShortName() const {
  return NameWithUnits(TMeasuredParameter::GetShortName(), FUnits);
}

void TMeasuredNumericParameter::SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TMeasuredParameter::SaveParameter(aMemIniFile, aSection);
  aMemIniFile.WriteString(aSection, "Units", FUnits);
}

void TMeasuredNumericParameter::LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TMeasuredParameter::LoadParameter(aMemIniFile, aSection);
  // The present units are handed over as the default for a missing entry.
  FUnits = aMemIniFile.ReadString(aSection, "Units", FUnits);
}

void TMeasuredNumericParameter::Assign(const TParameter& aParameter) {
  TMeasuredParameter::Assign(aParameter);
  // A source without units is allowed: the cast fails and the present units stay.
  if (const auto* source = dynamic_cast<const TMeasuredNumericParameter*>(&aParameter)) FUnits = source->FUnits;
}

// --- double -------------------------------------------------------------------

TGUID TMeasuredDoubleParameter::ParameterIdentifier() {
  // Parsed once, on the first call, and then shared by later ones.
  static const TGUID identifier = StringToGUID("{B2461D2E-9C0B-4DF7-A53D-26F2CE6D1A42}");
  return identifier;
}

TDoubleThreshold* TMeasuredDoubleParameter::InnermostThreshold(TNumericThreshold::TDirection aDirection,
                                                               TThreshold::TSignificance aSignificance) const {
  return Innermost<TDoubleThreshold, double>(FThresholds, aDirection, aSignificance);
}

void TMeasuredDoubleParameter::SetValue(double aValue) {
  FValue = aValue;
  // The value is stored even when it is not finite, so readers must look at the error too. A
  // finite value does not clear an earlier error here.
  if (!std::isfinite(aValue)) TParameter::SetError(LoadResString(rsValueIsNotFloatingPoint));
}

std::string TMeasuredDoubleParameter::GetInvariantValueString() const { return FormatFixed(FValue, FDecimal); }

// The platform offers no locale-specific decimal separator; the display text
// uses the invariant one.
std::string TMeasuredDoubleParameter::GetValueString() const { return FormatFixed(FValue, FDecimal); }

std::unique_ptr<TThreshold> TMeasuredDoubleParameter::CreateThreshold() {
  // The threshold gets a pointer back to this parameter, while the caller owns the threshold.
  return std::make_unique<TDoubleThreshold>(this);
}

void TMeasuredDoubleParameter::SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TMeasuredNumericParameter::SaveParameter(aMemIniFile, aSection);
  aMemIniFile.WriteInteger(aSection, "Decimal", FDecimal);
}

void TMeasuredDoubleParameter::LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TMeasuredNumericParameter::LoadParameter(aMemIniFile, aSection);
  FDecimal = aMemIniFile.ReadInteger(aSection, "Decimal", FDecimal);
}

void TMeasuredDoubleParameter::Assign(const TParameter& aParameter) {
  TMeasuredNumericParameter::Assign(aParameter);
  // Copies the decimals from a parameter of the same kind; FValue is left alone.
  if (const auto* source = dynamic_cast<const TMeasuredDoubleParameter*>(&aParameter)) FDecimal = source->FDecimal;
}

// --- integer ------------------------------------------------------------------

TGUID TMeasuredIntegerParameter::ParameterIdentifier() {
  static const TGUID identifier = StringToGUID("{F4A54320-9AF9-46A4-9F67-F0A73C777F0D}");
  return identifier;
}

TIntegerThreshold* TMeasuredIntegerParameter::InnermostThreshold(TNumericThreshold::TDirection aDirection,
                                                                 TThreshold::TSignificance aSignificance) const {
  // The value type matches int64_t, so the starting bound covers the whole range of the parameter.
  return Innermost<TIntegerThreshold, int64_t>(FThresholds, aDirection, aSignificance);
}

std::string TMeasuredIntegerParameter::GetInvariantValueString() const { return IntToStr(FValue); }

std::string TMeasuredIntegerParameter::GetValueString() const { return IntToStr(FValue); }

std::unique_ptr<TThreshold> TMeasuredIntegerParameter::CreateThreshold() {
  return std::make_unique<TIntegerThreshold>(this);
}

void RegisterMeasuredParameters() {
  // Repeated or simultaneous calls are harmless: the first one registers, and the others wait for
  // it to finish.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterParameterClass(TMeasuredDoubleParameter::StaticClass());
    RegisterParameterClass(TMeasuredIntegerParameter::StaticClass());
  });
}

}  // namespace mrl
