/*
 * Holds what Modbus parameters have in common: which function and registers to read, how to
 * reorder the received bytes, and the exception code of a failed read with its text.
 * TModbusNumericParameter adds the units on top. Saving, loading and copying run from the base
 * class upwards, each level handling its own fields. Whether a parameter may be removed depends on
 * the class of the device that owns it.
 */
#include "communication/ModbusParameter.h"

#include <algorithm>

#include "communication/ModbusDevice.h"
#include "core/Channel.h"
#include "core/IniFiles.h"

namespace mrl {

namespace {

// Pairs each resource text with its English wording. The last entry must keep its placeholder,
// because ModbusErrorString searches for exactly those characters.
const TEnglishTwins kTwins{
    {&rsModbusIllegalFunction, "Illegal function!"},
    {&rsModbusIllegalDataAddress, "Illegal data address!"},
    {&rsModbusIllegalDataValue, "Illegal data value!"},
    {&rsModbusSlaveDeviceFailure, "Slave device failure!"},
    {&rsModbusAcknowledge, "Acknowledge!"},
    {&rsModbusSlaveDeviceBusy, "Slave device busy!"},
    {&rsModbusNegativeAcknowledge, "Negative acknowledge!"},
    {&rsModbusMemoryParityError, "Memory parity error!"},
    {&rsModbusGatewayPathUnavailable, "Gateway path unavailable!"},
    {&rsModbusGatewayTargetFailed, "Gateway target device failed to respond!"},
    {&rsModbusErrorCode, "Modbus error code: %.2x"},
};

// Exchanges the two halves of each whole group in place: with a group of 4, 01 02 03 04 becomes 03
// 04 01 02. A shorter tail is left as it is, so in 6 bytes the last two do not move.
void SwapGroups(TBytes& aData, size_t aGroup) {
  const size_t half = aGroup / 2;
  for (size_t o = 0; o + aGroup <= aData.size(); o += aGroup)
    std::swap_ranges(aData.begin() + o, aData.begin() + o + half, aData.begin() + o + half);
}

}  // namespace

std::string ModbusErrorString(uint8_t aCode) {
  static const TResourceString* const kTexts[] = {
      &rsModbusIllegalFunction,     &rsModbusIllegalDataAddress, &rsModbusIllegalDataValue,
      &rsModbusSlaveDeviceFailure,  &rsModbusAcknowledge,        &rsModbusSlaveDeviceBusy,
      &rsModbusNegativeAcknowledge, &rsModbusMemoryParityError,  &rsModbusGatewayPathUnavailable,
      &rsModbusGatewayTargetFailed};
  if (aCode >= 1 && aCode <= 10) return LoadResString(*kTexts[aCode - 1]);
  std::string text = LoadResString(rsModbusErrorCode);
  static const char kHex[] = "0123456789ABCDEF";
  const std::string code{kHex[aCode >> 4], kHex[aCode & 15]};
  // The placeholder is replaced as plain text, 0x2B giving "2B"; a text without it is returned
  // unchanged.
  const size_t at = text.find("%.2x");
  if (at != std::string::npos) text.replace(at, 4, code);
  return text;
}

// Sets only the address of the read; the three swap flags keep their values.
void TModbusParameter::InitializeParameter(uint8_t aFunction, uint16_t aRegister, int32_t aSize) {
  FFunction = aFunction;
  FRegister = aRegister;
  FSize = aSize;
}

// The qualifier is needed: without it the name would find this member, which hides the free
// function and takes no code.
std::string TModbusParameter::ModbusErrorString() const { return mrl::ModbusErrorString(FModbusErrorCode); }

uint16_t TModbusParameter::RegisterCount() const {
  // A size is in bytes and a register holds two, so 4 gives 2 and 8 gives 4. Sizes 0 and 1 still
  // ask for one register, and the upper limit keeps the cast from wrapping: 131072 bytes would
  // otherwise give 0.
  return static_cast<uint16_t>(std::clamp<int32_t>(FSize / 2, 1, 0xFFFF));
}

TBytes TModbusParameter::ApplyByteOrder(const TBytes& aData) const {
  // Works on a copy, leaving the caller's bytes alone. For a 4-byte value sent high byte first,
  // word and byte swap together reverse it: 3F 80 00 00 becomes 00 00 3F 80, then 00 00 80 3F,
  // which is 1.0 in little-endian order. The 8-byte swap has no effect on data that short.
  TBytes result = aData;
  if (FDWordSwap) SwapGroups(result, 8);
  if (FWordSwap) SwapGroups(result, 4);
  if (FByteSwap) SwapGroups(result, 2);
  return result;
}

// The opposite of GetDeletable: a parameter counts as fixed unless its owner is the generic Modbus
// device. Without an owner device the cast gives null, so it is fixed as well.
bool TModbusParameter::GetFixed() const {
  return dynamic_cast<const TDeviceModbusProtocol*>(OwnerDevice()) == nullptr;
}

bool TModbusParameter::GetDeletable() const {
  return dynamic_cast<const TDeviceModbusProtocol*>(OwnerDevice()) != nullptr;
}

// The code must go together with the base class's error, or ModbusErrorString() would go on
// describing an exception already dropped.
void TModbusParameter::DropErrors() {
  TMeasuredParameter::DropErrors();
  FModbusErrorCode = 0;
}

void TModbusParameter::SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TMeasuredParameter::SaveParameter(aMemIniFile, aSection);
  aMemIniFile.WriteInteger(aSection, "Function", FFunction);
  aMemIniFile.WriteInteger(aSection, "Register", FRegister);
  aMemIniFile.WriteInteger(aSection, "Size", FSize);
  aMemIniFile.WriteBool(aSection, "ByteSwap", FByteSwap);
  aMemIniFile.WriteBool(aSection, "WordSwap", FWordSwap);
  aMemIniFile.WriteBool(aSection, "DWordSwap", FDWordSwap);
}

void TModbusParameter::LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TMeasuredParameter::LoadParameter(aMemIniFile, aSection);
  // Function and register are narrowed to 8 and 16 bits without a range check. A missing key keeps
  // the current value.
  FFunction = static_cast<uint8_t>(aMemIniFile.ReadInteger(aSection, "Function", FFunction));
  FRegister = static_cast<uint16_t>(aMemIniFile.ReadInteger(aSection, "Register", FRegister));
  FSize = aMemIniFile.ReadInteger(aSection, "Size", FSize);
  FByteSwap = aMemIniFile.ReadBool(aSection, "ByteSwap", FByteSwap);
  FWordSwap = aMemIniFile.ReadBool(aSection, "WordSwap", FWordSwap);
  FDWordSwap = aMemIniFile.ReadBool(aSection, "DWordSwap", FDWordSwap);
}

void TModbusParameter::Assign(const TParameter& aParameter) {
  TMeasuredParameter::Assign(aParameter);
  // The exception code is not copied, as it belongs to the source's own reads.
  if (const auto* p = dynamic_cast<const TModbusParameter*>(&aParameter)) {
    FFunction = p->FFunction;
    FRegister = p->FRegister;
    FSize = p->FSize;
    FByteSwap = p->FByteSwap;
    FWordSwap = p->FWordSwap;
    FDWordSwap = p->FDWordSwap;
  }
}

// The units are joined to the name on each call, so the stored name stays free of them and a
// change of FUnits shows at once.
std::string TModbusNumericParameter::GetFullName() const {
  return NameWithUnits(TModbusParameter::GetFullName(), FUnits);
}

std::string TModbusNumericParameter::GetShortName() const {
  return NameWithUnits(TModbusParameter::GetShortName(), FUnits);
}

void TModbusNumericParameter::SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TModbusParameter::SaveParameter(aMemIniFile, aSection);
  aMemIniFile.WriteString(aSection, "Units", FUnits);
}

void TModbusNumericParameter::LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TModbusParameter::LoadParameter(aMemIniFile, aSection);
  FUnits = aMemIniFile.ReadString(aSection, "Units", FUnits);
}

void TModbusNumericParameter::Assign(const TParameter& aParameter) {
  TModbusParameter::Assign(aParameter);
  // A source that is not numeric has no units to give, so the present ones stay.
  if (const auto* p = dynamic_cast<const TModbusNumericParameter*>(&aParameter)) FUnits = p->FUnits;
}

}  // namespace mrl
