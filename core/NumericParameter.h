#pragma once
// What the numeric kinds of every parameter family have in common, as layers
// over the family's own base: the units (with their "Units" key and the
// ", units" names), and for the floating-point and integer kinds the value
// texts, the threshold kind and the innermost threshold; the floating-point
// layer keeps the decimal places too ("Decimal" key).
//
// A family's numeric base is TNumericParameterOf<its base>; its kinds are
// TDoubleParameterOf / TIntegerParameterOf over that and give Value and
// SetValue themselves. Assign copies the layer's fields only from the same
// layer over the same base, so a family never takes them from another one.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "core/LanguageManager.h"
#include "core/Parameter.h"
#include "core/Threshold.h"
#include "platform/Numbers.h"

namespace mrl {

class TMemIniFile;

MRL_RESOURCESTRING(rsValueIsNotFloatingPoint, "Значение не является числом с плавающей точкой!");

void SaveParameterUnits(TMemIniFile& aMemIniFile, const std::string& aSection, const std::string& aUnits);
std::string LoadParameterUnits(const TMemIniFile& aMemIniFile, const std::string& aSection,
                               const std::string& aDefault);
void SaveParameterDecimal(TMemIniFile& aMemIniFile, const std::string& aSection, int32_t aDecimal);
int32_t LoadParameterDecimal(const TMemIniFile& aMemIniFile, const std::string& aSection, int32_t aDefault);

template <class TBase>
class TNumericParameterOf : public TBase, public virtual INumericParameter {
 public:
  using TBase::TBase;

  std::string Units() const override { return FUnits; }
  void SetUnits(const std::string& aUnits) override { FUnits = aUnits; }

  // The inherited names followed by ", units".
  std::string GetFullName() const override { return NameWithUnits(TBase::GetFullName(), FUnits); }
  std::string GetShortName() const override { return NameWithUnits(TBase::GetShortName(), FUnits); }
  void SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const override {
    TBase::SaveParameter(aMemIniFile, aSection);
    SaveParameterUnits(aMemIniFile, aSection, FUnits);
  }
  void LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) override {
    TBase::LoadParameter(aMemIniFile, aSection);
    FUnits = LoadParameterUnits(aMemIniFile, aSection, FUnits);
  }
  void Assign(const TParameter& aParameter) override {
    TBase::Assign(aParameter);
    if (const auto* source = dynamic_cast<const TNumericParameterOf*>(&aParameter)) FUnits = source->FUnits;
  }

 protected:
  std::string FUnits;
};

template <class TNumericBase>
class TDoubleParameterOf : public TNumericBase, public IDoubleParameter {
 public:
  using TNumericBase::TNumericBase;

  TDoubleThreshold* InnermostThreshold(TNumericThreshold::TDirection aDirection,
                                       TThreshold::TSignificance aSignificance) const override {
    return this->template InnermostThresholdOf<TDoubleThreshold>(aDirection, aSignificance);
  }
  int32_t Decimal() const override { return FDecimal; }
  void SetDecimal(int32_t aDecimal) override { FDecimal = aDecimal; }

  std::string GetInvariantValueString() const override { return FormatFixed(this->Value(), FDecimal); }
  // The platform offers no locale-specific decimal separator; the display
  // text uses the invariant one.
  std::string GetValueString() const override { return FormatFixed(this->Value(), FDecimal); }
  std::unique_ptr<TThreshold> CreateThreshold() override { return std::make_unique<TDoubleThreshold>(this); }
  void SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const override {
    TNumericBase::SaveParameter(aMemIniFile, aSection);
    SaveParameterDecimal(aMemIniFile, aSection, FDecimal);
  }
  void LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) override {
    TNumericBase::LoadParameter(aMemIniFile, aSection);
    FDecimal = LoadParameterDecimal(aMemIniFile, aSection, FDecimal);
  }
  void Assign(const TParameter& aParameter) override {
    TNumericBase::Assign(aParameter);
    if (const auto* source = dynamic_cast<const TDoubleParameterOf*>(&aParameter)) FDecimal = source->FDecimal;
  }

 protected:
  // Stores a measured value; NaN or an infinity is stored too and puts the
  // parameter in error.
  void StoreMeasuredValue(double& aField, double aValue) {
    aField = aValue;
    if (!std::isfinite(aValue)) TParameter::SetError(LoadResString(rsValueIsNotFloatingPoint));
  }

  int32_t FDecimal = 0;
};

template <class TNumericBase>
class TIntegerParameterOf : public TNumericBase, public IIntegerParameter {
 public:
  using TNumericBase::TNumericBase;

  TIntegerThreshold* InnermostThreshold(TNumericThreshold::TDirection aDirection,
                                        TThreshold::TSignificance aSignificance) const override {
    return this->template InnermostThresholdOf<TIntegerThreshold>(aDirection, aSignificance);
  }
  std::string GetInvariantValueString() const override { return IntToStr(this->Value()); }
  std::string GetValueString() const override { return IntToStr(this->Value()); }
  std::unique_ptr<TThreshold> CreateThreshold() override { return std::make_unique<TIntegerThreshold>(this); }
};

}  // namespace mrl
