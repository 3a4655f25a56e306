/*
 * Backs the forms that set how a measured parameter is read from a device, over the Talvo or the
 * Modbus protocol. ApplyRestrictions fixes the parameter class, which decides the allowed sizes
 * and the options shown; without it neither model is valid. GetSettings loads the protocol fields
 * and then the shared ones through GetCommon, and SetSettings writes back the same way through
 * SetCommon. ViewState rebuilds the controls from the fields, including a sample request made for
 * the device's current terminal type.
 */
#include "configui/device/MeasuredParameterSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "communication/ModbusFraming.h"
#include "communication/ModbusIntegerParameter.h"
#include "communication/ModbusParameter.h"
#include "communication/ModbusTerminal.h"
#include "communication/TalvoTerminal.h"
#include "core/PolynomialTransformation.h"
#include "core/TalvoParameter.h"
#include "platform/Numbers.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsReadMemoryLabel, "Memory"},
    {&rsReadMemoryHint, "Memory type"},
    {&rsReadAddressLabel, "Address (offset)"},
    {&rsReadDecimalFormatHint, "Decimal format"},
    {&rsReadSizeLabel, "Size"},
    {&rsReadSizeHint, "Number of bytes in the value"},
    {&rsReadExampleLabel, "Example request frame"},
    {&rsReadUnsigned, "Unsigned value"},
    {&rsReadRightShiftLabel, "Bit shift"},
    {&rsReadMaskLabel, "Mask"},
    {&rsReadMaskHint, "Applied after the bit shift"},
    {&rsReadPolynomialLabel, "Polynomial transformation"},
    {&rsReadFunctionLabel, "Function"},
    {&rsReadRegisterLabel, "Register"},
    {&rsReadByteSwap, "Swap bytes"},
    {&rsReadByteSwapHint, "Swap the order of bytes in a register"},
    {&rsReadWordSwap, "Swap words"},
    {&rsReadWordSwapHint, "Swap the order of registers"},
    {&rsReadDWordSwap, "Swap double words"},
    {&rsReadDWordSwapHint, "Swap the order of register pairs"},
    {&rsReadByteOrderLabel, "Byte order (by example of 0x0123456789ABCDEF)"},
    {&rsPolynomialCaption, "Polynomial coefficients"},
    {&rsPolynomialX0, "Free coefficient"},
    {&rsPolynomialX1, "Coefficient of x¹"},
    {&rsPolynomialX2, "Coefficient of x²"},
    {&rsPolynomialX3, "Coefficient of x³"},
    {&rsPolynomialX4, "Coefficient of x⁴"},
    {&rsPolynomialX5, "Coefficient of x⁵"},
};

// Indexed by the exponent; the six entries are the reason the captions stop at six coefficients.
const char* const kPowers[] = {"", "x", "x²", "x³", "x⁴", "x⁵"};

// The first two coefficients are always kept, and higher ones only up to the last that is not
// zero. Entries {1, 2, 0, 4, 0, 0} give {1, 2, 0, 4}: the resize at index 3 fills the gap at index
// 2 with zero, so positions still match the powers.
template <class T>
std::vector<T> FromEntries(const std::array<T, 6>& aEntries) {
  std::vector<T> result{aEntries[0], aEntries[1]};
  for (std::size_t i = 2; i < aEntries.size(); ++i)
    if (aEntries[i] != T{}) {
      result.resize(i + 1, T{});
      result[i] = aEntries[i];
    }
  return result;
}

// The digit count is a minimum: 0xA with 4 digits gives "000A", and a larger value is written in
// full instead of being cut.
std::string Hex(uint64_t aValue, int aDigits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*llX", aDigits, static_cast<unsigned long long>(aValue));
  return text;
}

// The two integer parameter types are tried in turn because each protocol has its own; a parameter
// of another type is left alone.
void SetIntegerOptions(TParameter& aParameter, bool aUnsigned, uint8_t aShift, uint64_t aMask) {
  if (auto* t = dynamic_cast<TTalvoIntegerParameter*>(&aParameter)) {
    t->SetUnsigned(aUnsigned);
    t->SetRightShift(aShift);
    t->SetMask(aMask);
  } else if (auto* m = dynamic_cast<TModbusIntegerParameter*>(&aParameter)) {
    m->SetUnsigned(aUnsigned);
    m->SetRightShift(aShift);
    m->SetMask(aMask);
  }
}

// Returns false for a parameter that is not one of the two integer types, and then leaves the
// three outputs untouched.
bool GetIntegerOptions(const TParameter& aParameter, bool& aUnsigned, int& aShift, uint64_t& aMask) {
  if (const auto* t = dynamic_cast<const TTalvoIntegerParameter*>(&aParameter)) {
    aUnsigned = t->Unsigned();
    aShift = t->RightShift();
    aMask = t->Mask();
    return true;
  }
  if (const auto* m = dynamic_cast<const TModbusIntegerParameter*>(&aParameter)) {
    aUnsigned = m->Unsigned();
    aShift = m->RightShift();
    aMask = m->Mask();
    return true;
  }
  return false;
}

}  // namespace

std::vector<double> PolynomialFromEntries(const std::array<double, 6>& aEntries) { return FromEntries(aEntries); }
std::vector<int64_t> PolynomialFromEntries(const std::array<int64_t, 6>& aEntries) { return FromEntries(aEntries); }

// {5, 2, 3} with no decimals reads "5 + 2 • x + 3 • x²". Zero coefficients inside the list are
// written out too.
std::string PolynomialCaption(const std::vector<double>& aCoefficients, int aDecimals) {
  std::string text;
  for (std::size_t i = 0; i < aCoefficients.size() && i < 6; ++i) {
    text += FormatFixed(aCoefficients[i], aDecimals);
    if (i > 0) text += std::string(" • ") + kPowers[i];
    text += " + ";
  }
  // Takes off the separator left after the last term. It is three plain one-byte characters, so
  // the cut cannot split a multi-byte sign; an empty list has nothing to remove.
  if (text.size() >= 3) text.resize(text.size() - 3);
  return text;
}

std::string PolynomialCaption(const std::vector<int64_t>& aCoefficients) {
  std::string text;
  for (std::size_t i = 0; i < aCoefficients.size() && i < 6; ++i) {
    text += IntToStr(aCoefficients[i]);
    if (i > 0) text += std::string(" • ") + kPowers[i];
    text += " + ";
  }
  if (text.size() >= 3) text.resize(text.size() - 3);
  return text;
}

// Accepts 1 to 16 hex digits, since 16 fill the 64 bits, and no "0x" prefix. aMask is written only
// on success.
bool ReadHexMask(const std::string& aText, uint64_t& aMask) {
  if (aText.empty() || aText.size() > 16) return false;
  uint64_t value = 0;
  for (char c : aText) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // The digit test above has passed, so a character above '9' is a letter from A to F in either
    // case.
    const int digit = c <= '9' ? c - '0' : (std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
    // The shift binds tighter than the bitwise or: "1F" goes from 1 to 16 | 15, which is 31.
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  aMask = value;
  return true;
}

// Each byte is followed by a space, the last one included: "0x01 0xAB ".
std::string BytesText(const std::vector<uint8_t>& aBytes) {
  std::string text;
  for (uint8_t b : aBytes) text += "0x" + Hex(b, 2) + " ";
  return text;
}

// Letters without a code of their own pass through as their character value, so the letter must
// already be in upper case; SetMemoryText sees to that.
uint8_t TalvoAreaCode(char aMemory) {
  switch (aMemory) {
    case 'R': return 0;
    case 'F': return 1;
    case 'I': return 2;
    case 'P': return 3;
    case 'D': return 4;
    default: return static_cast<uint8_t>(aMemory);
  }
}

// Bus address 1, memory 'F', address 0x10 and size 2 give "$0001RF001002A0<0x0D>". The closing
// carriage return is spelled out so that it can be seen in the edit.
std::string TalvoSerialRequestText(uint16_t aBusAddress, char aMemory, uint32_t aAddress, int aSize) {
  std::string text = "$" + Hex(aBusAddress, 4) + "R" + std::string(1, aMemory) + Hex(aAddress, 4) +
                     Hex(static_cast<uint64_t>(aSize), 2);
  // The checksum is the sum of all characters so far, the "$" included, modulo 256. In the example
  // above the sum is 672, which leaves 160, or A0.
  uint8_t sum = 0;
  for (char c : text) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return text + Hex(sum, 2) + "<0x0D>";
}

// The address goes out low byte first, then the area code with its top bit set, then the size in
// one byte.
std::vector<uint8_t> TalvoUSBRequestBytes(char aMemory, uint32_t aAddress, int aSize) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(aAddress), static_cast<uint8_t>(aAddress >> 8),
                             static_cast<uint8_t>(aAddress >> 16), static_cast<uint8_t>(aAddress >> 24),
                             static_cast<uint8_t>(TalvoAreaCode(aMemory) | 0x80), static_cast<uint8_t>(aSize)};
  // The sum starts at 0xFF, not 0. For memory 'F', address 0x10 and size 2 the bytes are 10 00 00
  // 00 81 02 and the check byte is 0x92.
  uint8_t check = 0xFF;
  for (uint8_t b : bytes) check = static_cast<uint8_t>(check + b);
  bytes.push_back(check);
  return bytes;
}

// Differs from the USB request in order and width: the size takes two bytes and comes before the
// area code, and a zero byte ends the request in place of a checksum.
std::vector<uint8_t> TalvoUDPRequestBytes(char aMemory, uint32_t aAddress, int aSize) {
  return {static_cast<uint8_t>(aAddress),       static_cast<uint8_t>(aAddress >> 8),
          static_cast<uint8_t>(aAddress >> 16), static_cast<uint8_t>(aAddress >> 24),
          static_cast<uint8_t>(aSize),          static_cast<uint8_t>(aSize >> 8),
          static_cast<uint8_t>(TalvoAreaCode(aMemory) | 0x80), 0};
}

// ---------------------------------------------------------------------------

void TMeasuredParameterSettingsModel::ApplyRestrictions(TParameterClass aParameterClass) {
  FClass = aParameterClass;
  FIntegerClass = ClassIsInteger(aParameterClass);
  FDoubleClass = ClassIsDouble(aParameterClass);
  // Runs the current size through the setter again so that its rules hold from the start.
  SetSize(FSize);
}

// The size stays within 1 to 8 bytes. At 8 the unsigned option is cleared, in step with the check
// box, which is enabled only below 8.
void TMeasuredParameterSettingsModel::SetSize(int aValue) {
  FSize = std::clamp(aValue, 1, 8);
  if (FSize >= 8) FUnsigned = false;
}

// Drops everything but hex digits, so a typed "0x1f" becomes "01F": the x goes and its leading
// zero stays.
void TMeasuredParameterSettingsModel::SetMaskText(const std::string& aText) {
  std::string text;
  for (char c : aText)
    if (std::isxdigit(static_cast<unsigned char>(c)) && text.size() < 16)
      text.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  FMaskText = text;
}

// The integer class takes precedence; a class that is neither integer nor double has no polynomial
// text.
std::string TMeasuredParameterSettingsModel::PolynomialText() const {
  if (FIntegerClass) return PolynomialCaption(FInteger);
  if (FDoubleClass) return PolynomialCaption(FFloat, FDecimal);
  return {};
}

// Numeric classes accept only the widths listed here, and the edit turns red for others. Any other
// class takes each size that SetSize lets through.
bool TMeasuredParameterSettingsModel::SizeAllowed() const {
  if (FDoubleClass) return FSize == 4 || FSize == 8;
  if (FIntegerClass) return FSize == 1 || FSize == 2 || FSize == 4 || FSize == 8;
  return true;
}

bool TMeasuredParameterSettingsModel::MaskValid() const {
  uint64_t mask = 0;
  return ReadHexMask(FMaskText, mask);
}

// Each group of settings is looked up by its own interface, so a parameter fills in just what it
// supports and the other fields keep their values.
void TMeasuredParameterSettingsModel::GetCommon(TParameter& aParameter) {
  bool isUnsigned = false;
  int shift = 0;
  uint64_t mask = UINT64_MAX;
  if (GetIntegerOptions(aParameter, isUnsigned, shift, mask)) {
    // Integer values have no decimals. The read of IDoubleParameter at the end comes later on
    // purpose: a parameter that has that interface supplies its own count.
    FDecimal = 0;
    FUnsigned = isUnsigned;
    FRightShift = shift;
    // Written with all 16 digits, so a full mask shows as sixteen F.
    FMaskText = Hex(mask, 16);
  }
  if (const auto* i = dynamic_cast<const IIntegerPolynomialTransformation*>(&aParameter))
    FInteger = i->PolynomialCoefficients();
  if (const auto* d = dynamic_cast<const IDoublePolynomialTransformation*>(&aParameter))
    FFloat = d->PolynomialCoefficients();
  if (const auto* d = dynamic_cast<const IDoubleParameter*>(&aParameter)) FDecimal = d->Decimal();
}

// The number of decimals is not written back here; the model uses it for the polynomial caption.
void TMeasuredParameterSettingsModel::SetCommon(TParameter& aParameter) const {
  uint64_t mask = UINT64_MAX;
  // Text that cannot be read, such as an empty edit, is stored as a mask of all ones.
  if (!ReadHexMask(FMaskText, mask)) mask = UINT64_MAX;
  SetIntegerOptions(aParameter, FUnsigned, static_cast<uint8_t>(FRightShift), mask);
  if (auto* i = dynamic_cast<IIntegerPolynomialTransformation*>(&aParameter)) i->SetPolynomialCoefficients(FInteger);
  if (auto* d = dynamic_cast<IDoublePolynomialTransformation*>(&aParameter)) d->SetPolynomialCoefficients(FFloat);
}

// Adds the controls both protocols share to a state the caller has begun. The integer options are
// hidden, not just disabled, for other classes; the caller decides about the polynomial.
void TMeasuredParameterSettingsModel::AddCommonState(TViewState& s, bool aPolynomialShown) const {
  s["SizeLabel"] = {true, true, kTextBlack, LoadResString(rsReadSizeLabel)};
  s["SizeSpinBox"] = {true, true, ValidityColor(SizeAllowed()), std::to_string(FSize)};
  s["UnsignedCheckBox"] = {FSize < 8, FIntegerClass, kTextBlack, LoadResString(rsReadUnsigned), FUnsigned};
  s["RightShiftLabel"] = {true, FIntegerClass, kTextBlack, LoadResString(rsReadRightShiftLabel)};
  s["RightShiftSpinBox"] = {true, FIntegerClass, kTextBlack, std::to_string(FRightShift)};
  s["MaskLabel"] = {true, FIntegerClass, kTextBlack, LoadResString(rsReadMaskLabel)};
  s["MaskEdit"] = {true, FIntegerClass, ValidityColor(MaskValid()), FMaskText};
  s["PolynomialCoefficientsLabel"] = {true, aPolynomialShown, kTextBlack, LoadResString(rsReadPolynomialLabel)};
  s["PolynomialCoefficientsButton"] = {true, aPolynomialShown, kTextBlack, PolynomialText()};
}

// ---------------------------------------------------------------------------

void TTalvoParameterSettingsModel::SetMemoryText(const std::string& aText) {
  std::string text = aText;
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  FMemoryText = text;
}

void TTalvoParameterSettingsModel::GetSettings(TParameter& aParameter) {
  if (const auto* p = dynamic_cast<const TTalvoParameter*>(&aParameter)) {
    // A zero memory byte means that none is set and is shown as empty text, not as a string
    // holding a zero character. SetSettings turns the empty text back into zero.
    SetMemoryText(p->Memory() == '\0' ? std::string() : std::string(1, p->Memory()));
    SetAddress(p->Address());
    FSize = std::clamp(p->Size(), 1, 8);
  }
  GetCommon(aParameter);
}

void TTalvoParameterSettingsModel::SetSettings(TParameter& aParameter) {
  if (auto* p = dynamic_cast<TTalvoParameter*>(&aParameter)) {
    p->SetMemory(FMemoryText.empty() ? '\0' : FMemoryText[0]);
    p->SetAddress(static_cast<int32_t>(FAddress));
    p->SetSize(FSize);
  }
  SetCommon(aParameter);
}

bool TTalvoParameterSettingsModel::Valid() const {
  // One character the protocol can carry: the letter goes into the request
  // as one byte.
  if (FMemoryText.size() != 1 || static_cast<unsigned char>(FMemoryText[0]) < 0x21 ||
      static_cast<unsigned char>(FMemoryText[0]) > 0x7E)
    return false;
  // Without a class the size and mask rules below cannot be chosen.
  if (FClass == nullptr) return false;
  if (!SizeAllowed()) return false;
  if (FIntegerClass && !MaskValid()) return false;
  return true;
}

// The frame depends on the terminal type, so the example is empty while the settings are not
// valid, no device is set or the terminal is missing or of another type. Checking Valid first also
// guarantees the one memory character read below.
std::string TTalvoParameterSettingsModel::RequestExample() const {
  if (!Valid() || FDevice == nullptr) return {};
  const ICommunicationTerminal* terminal = FDevice->CommunicationTerminal().get();
  const char memory = FMemoryText[0];
  const auto address = static_cast<uint32_t>(FAddress);
  if (const auto* com = dynamic_cast<const TCommunicationTerminalTalvoCOM*>(terminal))
    return TalvoSerialRequestText(com->Address(), memory, address, FSize);
  if (dynamic_cast<const TCommunicationTerminalTalvoUSB*>(terminal) != nullptr)
    return BytesText(TalvoUSBRequestBytes(memory, address, FSize));
  // UDP and Wi-Fi terminals share one request layout.
  if (dynamic_cast<const TCommunicationTerminalTalvoUDP*>(terminal) != nullptr ||
      dynamic_cast<const TCommunicationTerminalTalvoWiFi*>(terminal) != nullptr)
    return BytesText(TalvoUDPRequestBytes(memory, address, FSize));
  return {};
}

TViewState TTalvoParameterSettingsModel::ViewState() const {
  TViewState s;
  s["MemoryLabel"] = {true, true, kTextBlack, LoadResString(rsReadMemoryLabel)};
  s["MemoryEdit"] = {true, true, kTextBlack, FMemoryText};
  s["AddressLabel"] = {true, true, kTextBlack, LoadResString(rsReadAddressLabel)};
  s["AddressSpinBox"] = {true, true, kTextBlack, std::to_string(FAddress)};
  s["ExampleLabel"] = {true, true, kTextBlack, LoadResString(rsReadExampleLabel)};
  s["ExampleEdit"] = {true, true, kTextBlack, RequestExample()};
  AddCommonState(s, true);
  return s;
}

// ---------------------------------------------------------------------------

void TModbusParameterSettingsModel::SetSize(int aValue) {
  // The base call comes first because the checks below must see the size after it has been
  // clamped.
  TMeasuredParameterSettingsModel::SetSize(aValue);
  if (!ByteSwapAllowed()) FByteSwap = false;
  if (!WordSwapAllowed()) FWordSwap = false;
  // Swapping register pairs needs two pairs, that is four registers or 8 bytes.
  if (FSize != 8) FDWordSwap = false;
}

void TModbusParameterSettingsModel::GetSettings(TParameter& aParameter) {
  // Reads the protocol fields only from a Modbus parameter; for another type they keep their
  // values and only the shared part is loaded.
  if (const auto* p = dynamic_cast<const TModbusParameter*>(&aParameter)) {
    FFunction = p->Function();
    FRegister = p->Register();
    FSize = std::clamp(p->Size(), 1, 8);
    FByteSwap = p->ByteSwap();
    FWordSwap = p->WordSwap();
    FDWordSwap = p->DWordSwap();
  }
  GetCommon(aParameter);
}

void TModbusParameterSettingsModel::SetSettings(TParameter& aParameter) { Store(aParameter); }

// Kept const and separate from SetSettings so that ByteOrderExample, itself const, can fill its
// temporary parameter in the same way.
void TModbusParameterSettingsModel::Store(TParameter& aParameter) const {
  if (auto* p = dynamic_cast<TModbusParameter*>(&aParameter)) {
    p->SetFunction(static_cast<uint8_t>(FFunction));
    p->SetRegister(static_cast<uint16_t>(FRegister));
    p->SetSize(FSize);
    p->SetByteSwap(FByteSwap);
    p->SetWordSwap(FWordSwap);
    p->SetDWordSwap(FDWordSwap);
  }
  SetCommon(aParameter);
}

// Function and register are not checked here; only the class, the size and, for integer classes,
// the mask decide.
bool TModbusParameterSettingsModel::Valid() const {
  if (FClass == nullptr) return false;
  if (!SizeAllowed()) return false;
  if (FIntegerClass && !MaskValid()) return false;
  return true;
}

// Creates a temporary parameter of the chosen class, gives it the current settings and lets its
// own ApplyByteOrder do the work, so the example follows the same rule as the parameter. The
// result is empty without a class or when the class is not a Modbus one.
std::string TModbusParameterSettingsModel::ByteOrderExample() const {
  if (FClass == nullptr) return {};
  std::unique_ptr<TParameter> probe = FClass->Create(nullptr);
  auto* parameter = dynamic_cast<TModbusParameter*>(probe.get());
  if (parameter == nullptr) return {};
  Store(*parameter);
  static const uint8_t kSample[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  // Takes the first FSize bytes, so size 4 uses 01 23 45 67. The limit of 8 on the size keeps the
  // range inside the sample.
  const TBytes sample(kSample, kSample + FSize);
  return BytesText(parameter->ApplyByteOrder(sample));
}

std::string TModbusParameterSettingsModel::RequestExample() const {
  if (!Valid() || FDevice == nullptr) return {};
  const ICommunicationTerminal* terminal = FDevice->CommunicationTerminal().get();
  // A register holds two bytes, so 8 bytes need 4 registers. One byte would give 0 after the
  // division and still takes a whole register.
  const auto count = static_cast<uint16_t>(std::max(1, FSize / 2));
  const auto function = static_cast<uint8_t>(FFunction);
  const auto reg = static_cast<uint16_t>(FRegister);
  if (const auto* rtu = dynamic_cast<const TCommunicationTerminalModbusRTU*>(terminal))
    return BytesText(ModbusRTURequest(static_cast<uint8_t>(rtu->SlaveID()), function, reg, count));
  if (const auto* ascii = dynamic_cast<const TCommunicationTerminalModbusASCII*>(terminal)) {
    std::string line = ModbusASCIIRequest(static_cast<uint8_t>(ascii->SlaveID()), function, reg, count);
    // The real line end would be invisible in the edit, so it is cut off and spelled out as text
    // instead.
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.resize(line.size() - 2);
    return line + "<0x0D><0x0A>";
  }
  if (const auto* tcp = dynamic_cast<const TCommunicationTerminalModbusTCP*>(terminal))
    return BytesText(ModbusTCPRequest(0, 0, tcp->UnitID(), function, reg, count));
  return {};
}

TViewState TModbusParameterSettingsModel::ViewState() const {
  TViewState s;
  s["FunctionLabel"] = {true, true, kTextBlack, LoadResString(rsReadFunctionLabel)};
  s["FunctionSpinBox"] = {true, true, kTextBlack, std::to_string(FFunction)};
  s["RegisterLabel"] = {true, true, kTextBlack, LoadResString(rsReadRegisterLabel)};
  s["RegisterSpinBox"] = {true, true, kTextBlack, std::to_string(FRegister)};
  // A swap that makes no sense for the current size is disabled here, and SetSize clears its flag,
  // so a disabled box does not stay checked after a size change.
  s["ByteSwapCheckBox"] = {ByteSwapAllowed(), true, kTextBlack, LoadResString(rsReadByteSwap), FByteSwap};
  s["WordSwapCheckBox"] = {WordSwapAllowed(), true, kTextBlack, LoadResString(rsReadWordSwap), FWordSwap};
  s["DWordSwapCheckBox"] = {FSize == 8, true, kTextBlack, LoadResString(rsReadDWordSwap), FDWordSwap};
  s["ByteOrderExampleLabel"] = {true, true, kTextBlack, LoadResString(rsReadByteOrderLabel)};
  s["ByteOrderExampleEdit"] = {true, true, kTextBlack, ByteOrderExample()};
  s["PollExampleLabel"] = {true, true, kTextBlack, LoadResString(rsReadExampleLabel)};
  s["PollExampleEdit"] = {true, true, kTextBlack, RequestExample()};
  // Here the polynomial appears only for integer and double classes, while the Talvo form always
  // shows it.
  AddCommonState(s, FIntegerClass || FDoubleClass);
  return s;
}

}  // namespace mrl::configui
