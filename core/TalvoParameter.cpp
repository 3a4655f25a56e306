/*
 * Decodes numbers from a block of device memory into parameters, and saves, loads and copies the
 * settings that steer the decoding. DecodeMemory hands the buffer, the caller's offset and the
 * parameter's size to DecodeTalvoDouble or DecodeTalvoInteger, which check both through
 * FetchLittleEndian before building a value. An Ok result goes to SetValue, and another result
 * sets the error flag. SaveParameter, LoadParameter and Assign run the base class first and then
 * handle their own fields, so a new setting has to be added to all three.
 */
#include "core/TalvoParameter.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/Threshold.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

// The little-endian number in aSize bytes at aOffset; false when any of them
// lies outside the buffer.
bool FetchLittleEndian(std::span<const uint8_t> aMemory, int64_t aOffset, int32_t aSize, uint64_t& aBits) {
  // Negative input is refused before the casts, which would otherwise turn it into a huge unsigned
  // number.
  if (aOffset < 0 || aSize < 0) return false;
  const auto offset = static_cast<uint64_t>(aOffset);
  const auto size = static_cast<uint64_t>(aSize);
  // Comparing size with the bytes left avoids an offset + size that could wrap. With 10 bytes,
  // offset 8 and size 4, 2 are left and the fetch fails; size 2 still fits.
  if (offset > aMemory.size() || size > aMemory.size() - offset) return false;
  uint64_t bits = 0;
  // The byte at the lowest address is the least significant: 0x34, 0x12 gives 0x1234. Callers must
  // keep the size at 8 or less, since a shift by 64 or more is undefined; both decoders test it
  // first.
  for (uint64_t i = 0; i < size; ++i) bits |= static_cast<uint64_t>(aMemory[offset + i]) << (8 * i);
  aBits = bits;
  return true;
}


}  // namespace

// ---------------------------------------------------------------------------
// Decoding

TTalvoDecodeResult DecodeTalvoDouble(std::span<const uint8_t> aMemory, int64_t aOffset, int32_t aSize,
                                     double& aValue) {
  // The size is judged before the range, so a size of 3 gives InvalidSize even when the offset is
  // also outside the buffer. On either failure aValue is left as it was.
  if (aSize != 4 && aSize != 8) return TTalvoDecodeResult::InvalidSize;
  uint64_t bits = 0;
  if (!FetchLittleEndian(aMemory, aOffset, aSize, bits)) return TTalvoDecodeResult::OutOfRange;
  if (aSize == 4)
    aValue = static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(bits)));
  else
    aValue = std::bit_cast<double>(bits);
  // Ok means that the bytes were there, not that the number is finite: NaN and infinity patterns
  // pass through.
  return TTalvoDecodeResult::Ok;
}

TTalvoDecodeResult DecodeTalvoInteger(std::span<const uint8_t> aMemory, int64_t aOffset, int32_t aSize,
                                      bool aUnsigned, uint8_t aRightShift, uint64_t aMask, int64_t& aValue) {
  if (aSize != 1 && aSize != 2 && aSize != 4 && aSize != 8) return TTalvoDecodeResult::InvalidSize;
  uint64_t bits = 0;
  if (!FetchLittleEndian(aMemory, aOffset, aSize, bits)) return TTalvoDecodeResult::OutOfRange;
  // Eight bytes already fill the word, and a shift by 64 would be undefined, so sign extension is
  // for the smaller sizes.
  if (aSize < 8 && !aUnsigned) {
    const unsigned width = 8u * static_cast<unsigned>(aSize);
    // Copies the sign bit into the higher bits. For one byte 0xFE the width is 8 and bit 7 is set,
    // so the upper 56 bits become ones and the value is -2.
    if ((bits >> (width - 1)) & 1u) bits |= ~((uint64_t{1} << width) - 1);
  }
  // A logical shift: zeros come in from the top even for a negative number.
  bits >>= (aRightShift % 64u);
  // The mask applies after the shift, so its bit 0 stands for the lowest bit kept. Signed 0xFE
  // shifted right by 4 and masked with 0x0F gives 15. A mask of 0 makes any input 0.
  bits &= aMask;
  // With unsigned 8-byte input, no shift and a full mask, values from 2^63 up come out negative,
  // because the result type is signed.
  aValue = static_cast<int64_t>(bits);
  return TTalvoDecodeResult::Ok;
}

// Compares the class name exactly, so a device reporting another name does not match, and neither
// does null. GetFixed and GetDeletable both rest on this, which makes a parameter without an owner
// fixed and not deletable.
bool IsTalvoProtocolDevice(const TDevice* aDevice) {
  return aDevice != nullptr && std::strcmp(aDevice->ClassName(), "TDeviceTalvoProtocol") == 0;
}

// ---------------------------------------------------------------------------
// TTalvoParameter

void TTalvoParameter::InitializeParameter(char aMemory, int32_t aAddress, int32_t aSize,
                                          bool aStatisticAvailable) {
  // Stores the arguments unchecked; a size that cannot be decoded shows up later as InvalidSize.
  // FFluid is not touched.
  FMemory = aMemory;
  FAddress = aAddress;
  FSize = aSize;
  FStatisticAvailable = aStatisticAvailable;
  FInitialized = true;
}

bool TTalvoParameter::GetFixed() const { return !IsTalvoProtocolDevice(OwnerDevice()); }

// The own flag can add fluidity but cannot take away what the base class reports.
bool TTalvoParameter::GetFluid() const { return TMeasuredParameter::GetFluid() || FFluid; }

bool TTalvoParameter::GetDeletable() const { return IsTalvoProtocolDevice(OwnerDevice()); }

void TTalvoParameter::SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TMeasuredParameter::SaveParameter(aMemIniFile, aSection);
  // The key names must match those in LoadParameter, or a saved setting will not be found again.
  aMemIniFile.WriteBool(aSection, "Fluid", FFluid);
  aMemIniFile.WriteChar(aSection, "Memory", FMemory);
  aMemIniFile.WriteInteger(aSection, "Address", FAddress);
  aMemIniFile.WriteInteger(aSection, "Size", FSize);
  aMemIniFile.WriteBool(aSection, "StatisticAvailable", FStatisticAvailable);
  aMemIniFile.WriteBool(aSection, "Initialized", FInitialized);
}

void TTalvoParameter::LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TMeasuredParameter::LoadParameter(aMemIniFile, aSection);
  // Each read passes the field's current value as the default for a missing key, so loading
  // changes just the settings the section holds.
  FFluid = aMemIniFile.ReadBool(aSection, "Fluid", FFluid);
  FMemory = aMemIniFile.ReadChar(aSection, "Memory", FMemory);
  FAddress = aMemIniFile.ReadInteger(aSection, "Address", FAddress);
  FSize = aMemIniFile.ReadInteger(aSection, "Size", FSize);
  FStatisticAvailable = aMemIniFile.ReadBool(aSection, "StatisticAvailable", FStatisticAvailable);
  FInitialized = aMemIniFile.ReadBool(aSection, "Initialized", FInitialized);
}

void TTalvoParameter::Assign(const TParameter& aParameter) {
  TMeasuredParameter::Assign(aParameter);
  const auto* source = dynamic_cast<const TTalvoParameter*>(&aParameter);
  // A source of another kind still passes on its base-class part, while the fields below keep
  // their values.
  if (source == nullptr) return;
  FFluid = source->FFluid;
  FMemory = source->FMemory;
  FAddress = source->FAddress;
  FSize = source->FSize;
  FStatisticAvailable = source->FStatisticAvailable;
  FInitialized = source->FInitialized;
}

// ---------------------------------------------------------------------------
// TTalvoDoubleParameter

TGUID TTalvoDoubleParameter::ParameterIdentifier() {
  // Parsed once, on the first call; later calls return the same value.
  static const TGUID identifier = StringToGUID("{10B0B361-95B9-43E6-AF47-1DB95B6EFEEE}");
  return identifier;
}

std::unique_ptr<TTalvoDoubleParameter> TTalvoDoubleParameter::CreateParameter(
    TChannel* aOwner, TDoubleParameterType aDoubleParameterType) {
  // The unique_ptr owns the object before it is initialized, so an exception during initialization
  // frees it.
  auto parameter = std::make_unique<TTalvoDoubleParameter>(aOwner);
  InitializeDoubleParameter(parameter.get(), aDoubleParameterType);
  return parameter;
}

TMeasuredDataItem TTalvoDoubleParameter::MeasureFieldData(double aValue) const {
  // NaN and infinity give an item with the field name but no number. This also keeps them away
  // from the rounding.
  if (!std::isfinite(aValue)) return {MeasureFieldName(), std::monostate{}};
  return {MeasureFieldName(), RoundToDecimal(aValue, FDecimal)};
}

// The offset comes from the caller and FAddress is not consulted, so the caller must place the
// cell within aMemory. On failure SetValue is not called; the error flag is set and the result
// tells why.
TTalvoDecodeResult TTalvoDoubleParameter::DecodeMemory(std::span<const uint8_t> aMemory, int64_t aOffset) {
  double value = 0.0;
  const TTalvoDecodeResult result = DecodeTalvoDouble(aMemory, aOffset, FSize, value);
  if (result == TTalvoDecodeResult::Ok)
    SetValue(value);
  else
    FError = true;
  return result;
}

void TTalvoDoubleParameter::SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TDoubleParameterOf::SaveParameter(aMemIniFile, aSection);
  // The coefficients are stored by the two concrete classes themselves, so the double and integer
  // versions must each write, read and copy them.
  WritePolynomialCoefficients(aMemIniFile, aSection, FPolynomialCoefficients);
}

void TTalvoDoubleParameter::LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TDoubleParameterOf::LoadParameter(aMemIniFile, aSection);
  ReadPolynomialCoefficients(aMemIniFile, aSection, FPolynomialCoefficients);
}

void TTalvoDoubleParameter::Assign(const TParameter& aParameter) {
  TDoubleParameterOf::Assign(aParameter);
  if (const auto* source = dynamic_cast<const TTalvoDoubleParameter*>(&aParameter))
    FPolynomialCoefficients = source->FPolynomialCoefficients;
}

// ---------------------------------------------------------------------------
// TTalvoIntegerParameter

TGUID TTalvoIntegerParameter::ParameterIdentifier() {
  static const TGUID identifier = StringToGUID("{14405ADA-450F-4604-B44C-BBA0547AA7FA}");
  return identifier;
}

std::unique_ptr<TTalvoIntegerParameter> TTalvoIntegerParameter::CreateParameter(
    TChannel* aOwner, TIntegerParameterType aIntegerParameterType) {
  auto parameter = std::make_unique<TTalvoIntegerParameter>(aOwner);
  InitializeIntegerParameter(parameter.get(), aIntegerParameterType);
  return parameter;
}

// Unlike the double version there is no rounding and no empty case: the integer is passed on as it
// is.
TMeasuredDataItem TTalvoIntegerParameter::MeasureFieldData(int64_t aValue) const { return {MeasureFieldName(), aValue}; }

TTalvoDecodeResult TTalvoIntegerParameter::DecodeMemory(std::span<const uint8_t> aMemory, int64_t aOffset) {
  int64_t value = 0;
  const TTalvoDecodeResult result =
      DecodeTalvoInteger(aMemory, aOffset, FSize, FUnsigned, FRightShift, FMask, value);
  if (result == TTalvoDecodeResult::Ok)
    SetValue(value);
  else
    FError = true;
  return result;
}

void TTalvoIntegerParameter::SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TIntegerParameterOf::SaveParameter(aMemIniFile, aSection);
  aMemIniFile.WriteBool(aSection, "Unsigned", FUnsigned);
  aMemIniFile.WriteInteger(aSection, "RightShift", FRightShift);
  // Written as unsigned 64-bit because a mask may use the top bit, which a signed number could not
  // hold as a positive value.
  aMemIniFile.WriteUInt64(aSection, "Mask", FMask);
  WritePolynomialCoefficients(aMemIniFile, aSection, FPolynomialCoefficients);
}

void TTalvoIntegerParameter::LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TIntegerParameterOf::LoadParameter(aMemIniFile, aSection);
  FUnsigned = aMemIniFile.ReadBool(aSection, "Unsigned", FUnsigned);
  // A byte field: a larger number keeps its low byte (the shift is taken
  // mod 64 anyway).
  FRightShift = static_cast<uint8_t>(aMemIniFile.ReadInteger(aSection, "RightShift", FRightShift));
  // Read with the matching unsigned call, so a mask with all 64 bits set survives saving and
  // loading.
  FMask = aMemIniFile.ReadUInt64(aSection, "Mask", FMask);
  ReadPolynomialCoefficients(aMemIniFile, aSection, FPolynomialCoefficients);
}

void TTalvoIntegerParameter::Assign(const TParameter& aParameter) {
  TIntegerParameterOf::Assign(aParameter);
  const auto* source = dynamic_cast<const TTalvoIntegerParameter*>(&aParameter);
  if (source == nullptr) return;
  // The three decoding settings belong together: with the mask copied but not the shift, the copy
  // would pick other bits from the same cell.
  FUnsigned = source->FUnsigned;
  FRightShift = source->FRightShift;
  FMask = source->FMask;
  FPolynomialCoefficients = source->FPolynomialCoefficients;
}

// ---------------------------------------------------------------------------



}  // namespace mrl
