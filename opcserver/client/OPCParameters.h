#pragma once
// Parameters whose values come from items of another OPC server: the item's
// identifier, whether values of uncertain quality are kept, and the item's
// handle in the device's group while it polls.
#include <cstdint>
#include <string>
#include <vector>

#include "core/MeasuredParameter.h"
#include "core/NumericParameter.h"
#include "opcserver/OPCGroup.h"

namespace mrl::opc {

class TOPCParameter : public TMeasuredParameter {
 public:
  using TMeasuredParameter::TMeasuredParameter;

  const std::string& ItemID() const { return FItemID; }
  void SetItemID(const std::string& aValue) { FItemID = aValue; }
  bool AcceptUncertainQuality() const { return FAcceptUncertainQuality; }
  void SetAcceptUncertainQuality(bool aValue) { FAcceptUncertainQuality = aValue; }
  uint32_t OPCHandle() const { return FOPCHandle; }
  void SetOPCHandle(uint32_t aValue) { FOPCHandle = aValue; }

  // Fixed and not deletable except on an OPC client device.
  bool GetFixed() const override;
  bool GetDeletable() const override;
  void SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TParameter& aParameter) override;

  // The item of the device's group: empty access path, the item identifier
  // (both in task memory: the caller frees them), active, the first 32 bits
  // of the GUID as client handle, the kind's data type.
  TOPCItemDef OPCItemDefinition() const;
  // The OPC data types the kind takes, for the item browser.
  virtual std::vector<uint16_t> VarTypes() const = 0;
  virtual uint16_t RequestedDataType() const = 0;

 protected:
  std::string FItemID;
  bool FAcceptUncertainQuality = false;
  uint32_t FOPCHandle = 0;
};

class TOPCNumericParameter : public TNumericParameterOf<TOPCParameter> {
 public:
  using TNumericParameterOf::TNumericParameterOf;
};

class TOPCDoubleParameter : public TDoubleParameterOf<TOPCNumericParameter> {
  MRL_PARAMETER_CLASS(TOPCDoubleParameter)
 public:
  using TDoubleParameterOf::TDoubleParameterOf;
  static TGUID ParameterIdentifier();
  static std::vector<uint16_t> SupportedVarTypes();
  std::vector<uint16_t> VarTypes() const override { return SupportedVarTypes(); }
  uint16_t RequestedDataType() const override;

  double Value() const override { return FValue; }
  // NaN or an infinity is stored too and puts the parameter in error.
  void SetValue(double aValue) override { StoreMeasuredValue(FValue, aValue); }

 private:
  double FValue = 0.0;
};

class TOPCIntegerParameter : public TIntegerParameterOf<TOPCNumericParameter> {
  MRL_PARAMETER_CLASS(TOPCIntegerParameter)
 public:
  using TIntegerParameterOf::TIntegerParameterOf;
  static TGUID ParameterIdentifier();
  static std::vector<uint16_t> SupportedVarTypes();
  std::vector<uint16_t> VarTypes() const override { return SupportedVarTypes(); }
  uint16_t RequestedDataType() const override;

  int64_t Value() const override { return FValue; }
  void SetValue(int64_t aValue) override { FValue = aValue; }

 private:
  int64_t FValue = 0;
};

}  // namespace mrl::opc
