#pragma once
// Parameters of the maker's own instruments: each is bound to a stretch of
// instrument memory (area letter, byte address, byte count) and turns the
// bytes read there into a raw value, then through a polynomial into its value.
//
// Ownership and locking as for every parameter: the channel owns it, the
// polling thread changes it under the owner device's monitor.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/LanguageManager.h"
#include "core/MeasuredParameter.h"
#include "core/NumericParameter.h"
#include "core/Parameter.h"
#include "core/ParameterTypes.h"
#include "core/PolynomialTransformation.h"

namespace mrl {

class TChannel;
class TDevice;
class TMemIniFile;

// Outcome of decoding instrument memory into a parameter.
enum class TTalvoDecodeResult : uint8_t {
  Ok,
  InvalidSize,  // Size is not one the kind can decode
  OutOfRange,   // the bytes at the offset lie (partly) outside the buffer
};

// Little-endian decoding of Size bytes at aOffset of aMemory. The double form
// takes 4 (IEEE single, widened) or 8 (IEEE double) bytes. The integer form
// takes 1, 2 or 4 bytes (zero-extended when aUnsigned, else sign-extended) or
// 8 bytes as they are, then shifts right by aRightShift mod 64 as an unsigned
// quantity and ANDs with aMask. aValue is set only on Ok.
TTalvoDecodeResult DecodeTalvoDouble(std::span<const uint8_t> aMemory, int64_t aOffset, int32_t aSize,
                                     double& aValue);
TTalvoDecodeResult DecodeTalvoInteger(std::span<const uint8_t> aMemory, int64_t aOffset, int32_t aSize,
                                      bool aUnsigned, uint8_t aRightShift, uint64_t aMask, int64_t& aValue);

// True when the device is of the generic maker's-protocol kind, whose
// parameters the user defines.
bool IsTalvoProtocolDevice(const TDevice* aDevice);

class TTalvoParameter : public TMeasuredParameter {
 public:
  using TMeasuredParameter::TMeasuredParameter;

  bool OwnFluid() const { return FFluid; }
  char Memory() const { return FMemory; }
  void SetMemory(char aValue) { FMemory = aValue; }
  int32_t Address() const { return FAddress; }
  void SetAddress(int32_t aValue) { FAddress = aValue; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t aValue) { FSize = aValue; }
  bool StatisticAvailable() const { return FStatisticAvailable; }
  void SetStatisticAvailable(bool aValue) { FStatisticAvailable = aValue; }
  bool Initialized() const { return FInitialized; }

  // Binds the parameter to its memory; sets Initialized.
  void InitializeParameter(char aMemory, int32_t aAddress, int32_t aSize, bool aStatisticAvailable);
  using TParameter::InitializeParameter;
  // Lets the user rename a parameter on a model's device.
  void SetFluidity(bool aFluid) { FFluid = aFluid; }

  // Decodes Size bytes at aOffset of aMemory and stores them as the raw
  // value. On failure nothing is stored and the parameter's error flag is
  // set; the reading device gives the error text.
  virtual TTalvoDecodeResult DecodeMemory(std::span<const uint8_t> aMemory, int64_t aOffset = 0) = 0;

  // Fixed and not deletable unless the owner device is the generic
  // maker's-protocol device.
  bool GetFixed() const override;
  bool GetFluid() const override;
  bool GetDeletable() const override;
  void SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TParameter& aParameter) override;

 protected:
  bool FFluid = false;
  char FMemory = '\0';
  int32_t FAddress = 0;
  int32_t FSize = 0;
  bool FStatisticAvailable = false;
  bool FInitialized = false;
};

class TTalvoNumericParameter : public TNumericParameterOf<TTalvoParameter> {
 public:
  using TNumericParameterOf::TNumericParameterOf;
};

class TTalvoDoubleParameter : public TDoubleParameterOf<TTalvoNumericParameter>,
                              public IDoublePolynomialTransformation {
  MRL_PARAMETER_CLASS(TTalvoDoubleParameter)
 public:
  using TDoubleParameterOf::TDoubleParameterOf;

  // {10B0B361-95B9-43E6-AF47-1DB95B6EFEEE}
  static TGUID ParameterIdentifier();
  // A new parameter of the channel (not yet in its list) with a preset.
  static std::unique_ptr<TTalvoDoubleParameter> CreateParameter(TChannel* aOwner,
                                                                TDoubleParameterType aDoubleParameterType);

  // The transformed value.
  double Value() const override { return ApplyPolynomialCoefficients(FValue); }
  // Stores the raw value; NaN or an infinity is stored too and puts the
  // parameter in error.
  void SetValue(double aValue) override { StoreMeasuredValue(FValue, aValue); }
  double RawValue() const { return FValue; }

  // IDoublePolynomialTransformation
  std::vector<double> PolynomialCoefficients() const override { return FPolynomialCoefficients; }
  void SetPolynomialCoefficients(const std::vector<double>& aCoefficients) override {
    FPolynomialCoefficients = aCoefficients;
  }
  double ApplyPolynomialCoefficients(double aValue) const {
    return ApplyDoublePolynomial(FPolynomialCoefficients, aValue);
  }
  // The cell of a downloaded row: (MeasureFieldName, NULL) for NaN and
  // infinities, else the value as its text with Decimal digits reads back.
  TMeasuredDataItem MeasureFieldData(double aValue) const;

  TTalvoDecodeResult DecodeMemory(std::span<const uint8_t> aMemory, int64_t aOffset = 0) override;

  void SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TParameter& aParameter) override;

 protected:
  double FValue = 0.0;
  std::vector<double> FPolynomialCoefficients{0.0, 1.0};
};

class TTalvoIntegerParameter : public TIntegerParameterOf<TTalvoNumericParameter>,
                               public IIntegerPolynomialTransformation {
  MRL_PARAMETER_CLASS(TTalvoIntegerParameter)
 public:
  using TIntegerParameterOf::TIntegerParameterOf;

  // {14405ADA-450F-4604-B44C-BBA0547AA7FA}
  static TGUID ParameterIdentifier();
  static std::unique_ptr<TTalvoIntegerParameter> CreateParameter(TChannel* aOwner,
                                                                 TIntegerParameterType aIntegerParameterType);

  bool Unsigned() const { return FUnsigned; }
  void SetUnsigned(bool aValue) { FUnsigned = aValue; }
  uint8_t RightShift() const { return FRightShift; }
  void SetRightShift(uint8_t aValue) { FRightShift = aValue; }
  uint64_t Mask() const { return FMask; }
  void SetMask(uint64_t aValue) { FMask = aValue; }

  // IIntegerParameter
  int64_t Value() const override { return ApplyPolynomialCoefficients(FValue); }
  void SetValue(int64_t aValue) override { FValue = aValue; }
  int64_t RawValue() const { return FValue; }

  // IIntegerPolynomialTransformation
  std::vector<int64_t> PolynomialCoefficients() const override { return FPolynomialCoefficients; }
  void SetPolynomialCoefficients(const std::vector<int64_t>& aCoefficients) override {
    FPolynomialCoefficients = aCoefficients;
  }
  int64_t ApplyPolynomialCoefficients(int64_t aValue) const {
    return ApplyIntegerPolynomial(FPolynomialCoefficients, aValue);
  }
  // The cell of a downloaded row: (MeasureFieldName, the value); never NULL.
  TMeasuredDataItem MeasureFieldData(int64_t aValue) const;

  TTalvoDecodeResult DecodeMemory(std::span<const uint8_t> aMemory, int64_t aOffset = 0) override;

  void SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TParameter& aParameter) override;

 protected:
  bool FUnsigned = false;
  uint8_t FRightShift = 0;
  uint64_t FMask = UINT64_MAX;
  int64_t FValue = 0;
  std::vector<int64_t> FPolynomialCoefficients{0, 1};
};


}  // namespace mrl
