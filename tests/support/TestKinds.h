#pragma once
// The small fake parameter kinds the core tests build devices from: double
// and integer measured parameters, a calculated double parameter and a
// parameter of no numeric kind, with their settings saved and loaded like a
// real kind's, and the helpers that hang channels and parameters on a device.
// The device, polling and database tests' own headers add their devices.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/CalculatedParameter.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/MeasuredParameter.h"
#include "core/Threshold.h"
#include "platform/Guid.h"
#include "platform/Numbers.h"

namespace mrl::testkinds {

inline const TGUID kTestDoubleId = StringToGUID("{7A7E1F00-1111-4C2B-8D3E-000000000001}");
inline const TGUID kTestIntegerId = StringToGUID("{7A7E1F00-1111-4C2B-8D3E-000000000002}");
inline const TGUID kTestCalculatedId = StringToGUID("{7A7E1F00-1111-4C2B-8D3E-000000000003}");
inline const TGUID kTestTextId = StringToGUID("{7A7E1F00-1111-4C2B-8D3E-000000000004}");

class TTestDoubleParameter : public TMeasuredParameter, public IDoubleParameter {
  MRL_PARAMETER_CLASS(TTestDoubleParameter)
 public:
  using TMeasuredParameter::TMeasuredParameter;
  static TGUID ParameterIdentifier() { return kTestDoubleId; }
  void SetGUIDForTests(const TGUID& aGUID) { FGUID = aGUID; }

  std::string Units() const override { return FUnits; }
  void SetUnits(const std::string& aUnits) override { FUnits = aUnits; }
  TDoubleThreshold* InnermostThreshold(TNumericThreshold::TDirection aDirection,
                                       TThreshold::TSignificance aSignificance) const override {
    return InnermostThresholdOf<TDoubleThreshold>(aDirection, aSignificance);
  }
  int32_t Decimal() const override { return FDecimal; }
  void SetDecimal(int32_t aDecimal) override { FDecimal = aDecimal; }
  double Value() const override { return FValue; }
  void SetValue(double aValue) override { FValue = aValue; }

  std::string GetInvariantValueString() const override { return FormatFixed(FValue, FDecimal); }
  std::string GetValueString() const override { return FormatFixed(FValue, FDecimal); }
  std::unique_ptr<TThreshold> CreateThreshold() override { return std::make_unique<TDoubleThreshold>(this); }
  void SaveParameter(TMemIniFile& aIni, const std::string& aSection) const override {
    TMeasuredParameter::SaveParameter(aIni, aSection);
    aIni.WriteString(aSection, "Units", FUnits);
    aIni.WriteInteger(aSection, "Decimal", FDecimal);
  }
  void LoadParameter(const TMemIniFile& aIni, const std::string& aSection) override {
    TMeasuredParameter::LoadParameter(aIni, aSection);
    FUnits = aIni.ReadString(aSection, "Units", FUnits);
    FDecimal = aIni.ReadInteger(aSection, "Decimal", FDecimal);
  }
  void Assign(const TParameter& aParameter) override {
    TMeasuredParameter::Assign(aParameter);
    if (const auto* p = dynamic_cast<const TTestDoubleParameter*>(&aParameter)) {
      FUnits = p->FUnits;
      FDecimal = p->FDecimal;
    }
  }

  std::string FUnits;
  int32_t FDecimal = 1;
  double FValue = 0.0;
};

class TTestIntegerParameter : public TMeasuredParameter, public IIntegerParameter {
  MRL_PARAMETER_CLASS(TTestIntegerParameter)
 public:
  using TMeasuredParameter::TMeasuredParameter;
  static TGUID ParameterIdentifier() { return kTestIntegerId; }
  void SetGUIDForTests(const TGUID& aGUID) { FGUID = aGUID; }

  std::string Units() const override { return FUnits; }
  void SetUnits(const std::string& aUnits) override { FUnits = aUnits; }
  TIntegerThreshold* InnermostThreshold(TNumericThreshold::TDirection aDirection,
                                        TThreshold::TSignificance aSignificance) const override {
    return InnermostThresholdOf<TIntegerThreshold>(aDirection, aSignificance);
  }
  int64_t Value() const override { return FValue; }
  void SetValue(int64_t aValue) override { FValue = aValue; }

  std::string GetInvariantValueString() const override { return IntToStr(FValue); }
  std::string GetValueString() const override { return IntToStr(FValue); }
  std::unique_ptr<TThreshold> CreateThreshold() override { return std::make_unique<TIntegerThreshold>(this); }
  void SaveParameter(TMemIniFile& aIni, const std::string& aSection) const override {
    TMeasuredParameter::SaveParameter(aIni, aSection);
    aIni.WriteString(aSection, "Units", FUnits);
  }
  void LoadParameter(const TMemIniFile& aIni, const std::string& aSection) override {
    TMeasuredParameter::LoadParameter(aIni, aSection);
    FUnits = aIni.ReadString(aSection, "Units", FUnits);
  }
  void Assign(const TParameter& aParameter) override {
    TMeasuredParameter::Assign(aParameter);
    if (const auto* p = dynamic_cast<const TTestIntegerParameter*>(&aParameter)) FUnits = p->FUnits;
  }

  std::string FUnits;
  int64_t FValue = 0;
};

// A calculated double kind whose live value is the sum of its variables'
// values; stored and downloaded rows evaluate its formula (Bind) instead.
class TTestCalculatedParameter : public TCalculatedParameter, public IDoubleParameter {
  MRL_PARAMETER_CLASS(TTestCalculatedParameter)
 public:
  using TCalculatedParameter::TCalculatedParameter;
  static TGUID ParameterIdentifier() { return kTestCalculatedId; }
  void SetGUIDForTests(const TGUID& aGUID) { FGUID = aGUID; }

  std::string Units() const override { return FUnits; }
  void SetUnits(const std::string& aUnits) override { FUnits = aUnits; }
  TDoubleThreshold* InnermostThreshold(TNumericThreshold::TDirection aDirection,
                                       TThreshold::TSignificance aSignificance) const override {
    return InnermostThresholdOf<TDoubleThreshold>(aDirection, aSignificance);
  }
  int32_t Decimal() const override { return FDecimal; }
  void SetDecimal(int32_t aDecimal) override { FDecimal = aDecimal; }
  double Value() const override { return FValue; }
  void SetValue(double aValue) override { FValue = aValue; }
  void CalculateValue() override {
    FValue = 0;
    for (const TVariable& v : FVariables)
      if (const auto* p = dynamic_cast<const IDoubleParameter*>(FindParameter(v.GUID))) FValue += p->Value();
  }
  std::string GetInvariantValueString() const override { return FormatFixed(FValue, FDecimal); }
  std::string GetValueString() const override { return FormatFixed(FValue, FDecimal); }
  std::unique_ptr<TThreshold> CreateThreshold() override { return std::make_unique<TDoubleThreshold>(this); }

  // Variables X0, X1, ... bound to aVariables, and the formula.
  void Bind(const std::vector<const TParameter*>& aVariables, const std::string& aFormula) {
    FVariables.clear();
    for (std::size_t i = 0; i < aVariables.size(); ++i)
      FVariables.push_back({"X" + std::to_string(i), aVariables[i]->GUID()});
    FFormula = aFormula;
  }

  std::string FUnits;
  int32_t FDecimal = 2;
  double FValue = 0.0;
};

// A parameter of no numeric kind: a comment column and no measure column.
class TTestTextParameter : public TMeasuredParameter {
  MRL_PARAMETER_CLASS(TTestTextParameter)
 public:
  using TMeasuredParameter::TMeasuredParameter;
  static TGUID ParameterIdentifier() { return kTestTextId; }
  std::string GetInvariantValueString() const override { return "t"; }
  std::string GetValueString() const override { return "t"; }
  std::unique_ptr<TThreshold> CreateThreshold() override { return nullptr; }
};

// A parameter of kind P named aName at the end of aChannel (aD1: its stored
// numeric id, none when 0).
template <class P>
P* AddParameter(TChannel& aChannel, const std::string& aName, uint32_t aD1 = 0) {
  if (aD1 != 0)
    aChannel.Parameters().push_back(std::make_unique<P>(&aChannel, aD1));
  else
    aChannel.Parameters().push_back(std::make_unique<P>(&aChannel));
  auto* p = static_cast<P*>(aChannel.Parameters().back().get());
  p->SetName(aName);
  return p;
}

inline TChannel* AddChannel(TDevice& aDevice, const std::string& aName, uint32_t aD1 = 0) {
  if (aD1 != 0)
    aDevice.Channels().push_back(std::make_unique<TChannel>(&aDevice, aD1));
  else
    aDevice.Channels().push_back(std::make_unique<TChannel>(&aDevice));
  aDevice.Channels().back()->SetName(aName);
  return aDevice.Channels().back().get();
}

}  // namespace mrl::testkinds
