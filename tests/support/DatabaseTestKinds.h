#pragma once
// Device and parameter kinds of the device database tests, the benchmark and
// the crash child: a plain device, double and integer measured parameters and
// a calculated double parameter, with the hooks a poll would set.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/CalculatedParameter.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/MeasuredParameter.h"
#include "core/Schedule.h"
#include "core/Threshold.h"
#include "platform/Guid.h"
#include "platform/Numbers.h"

namespace mrl::dbtest {

class TTestDoubleParameter : public TMeasuredParameter, public IDoubleParameter {
  MRL_PARAMETER_CLASS(TTestDoubleParameter)
 public:
  explicit TTestDoubleParameter(TChannel* aOwner) : TMeasuredParameter(aOwner) {}
  void SetGUIDForTests(const TGUID& aGUID) { FGUID = aGUID; }
  static TGUID ParameterIdentifier() { return StringToGUID("{7D3C2B9E-0A41-4C55-9E61-2F0B6C1D8A01}"); }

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

 private:
  std::string FUnits;
  int32_t FDecimal = 2;
  double FValue = 0.0;
};

class TTestIntegerParameter : public TMeasuredParameter, public IIntegerParameter {
  MRL_PARAMETER_CLASS(TTestIntegerParameter)
 public:
  explicit TTestIntegerParameter(TChannel* aOwner) : TMeasuredParameter(aOwner) {}
  void SetGUIDForTests(const TGUID& aGUID) { FGUID = aGUID; }
  static TGUID ParameterIdentifier() { return StringToGUID("{7D3C2B9E-0A41-4C55-9E61-2F0B6C1D8A02}"); }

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

 private:
  std::string FUnits;
  int64_t FValue = 0;
};

// A calculated double kind; the database code evaluates its formula over
// stored and downloaded rows itself, so the live calculation is not needed.
class TTestCalculatedParameter : public TCalculatedParameter, public IDoubleParameter {
  MRL_PARAMETER_CLASS(TTestCalculatedParameter)
 public:
  explicit TTestCalculatedParameter(TChannel* aOwner) : TCalculatedParameter(aOwner) {}
  void SetGUIDForTests(const TGUID& aGUID) { FGUID = aGUID; }
  static TGUID ParameterIdentifier() { return StringToGUID("{7D3C2B9E-0A41-4C55-9E61-2F0B6C1D8A03}"); }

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
  void CalculateValue() override {}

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

 private:
  std::string FUnits;
  int32_t FDecimal = 2;
  double FValue = 0.0;
};

class TTestChannel : public TChannel {
 public:
  using TChannel::TChannel;
  void SetGUIDForTests(const TGUID& aGUID) { FGUID = aGUID; }
};

class TTestDevice : public TDevice {
  MRL_DEVICE_CLASS(TTestDevice)
 public:
  static TDeviceType DeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{7D3C2B9E-0A41-4C55-9E61-2F0B6C1D8A10}");
    return type;
  }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }
  bool ReadDevice() override { return true; }

  // What a poll sets at its start: the time of the current values and of
  // the row.
  void SetPollTime(int64_t aUnixMs) {
    FCurrentDataTimestamp = aUnixMs;
    FDatabaseTimestamp = aUnixMs;
  }
  // A device loaded from its file takes its stored GUID so.
  void SetGUIDForTests(const TGUID& aGUID) { FGUID = aGUID; }
  // What the start of polling sets for wspEveryX.
  void SetNextDatabaseWrite(int64_t aUnixMs) { FNextDatabaseWrite = UnixMsToDateTime(aUnixMs); }
  int64_t NextDatabaseWrite() const { return DateTimeToUnixMs(FNextDatabaseWrite); }

  TTestChannel* AddChannel(const std::string& aName = "Канал") {
    auto channel = std::make_unique<TTestChannel>(this);
    TTestChannel* result = channel.get();
    result->SetName(aName);
    FChannels.push_back(std::move(channel));
    return result;
  }
  template <class T>
  static T* AddParameter(TChannel* aChannel) {
    aChannel->Parameters().push_back(std::make_unique<T>(aChannel));
    return static_cast<T*>(aChannel->Parameters().back().get());
  }
};

}  // namespace mrl::dbtest
