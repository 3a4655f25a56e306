/*
 * Turns the raw records of radio clients into typed reading objects, and those objects into
 * display text. DecodeClientData picks the format from the firmware major version; that format's
 * decoder checks the length, chooses the class from the model bits, fills the common fields and
 * hands the measurements of a known model to one of two helpers. The helpers leave a quantity that
 * was not sent at kNotSent and store ClientFault for a faulty sensor, so the formatting code needs
 * no flags: infinity, NaN and finite values tell the three cases apart. The gas table drives both
 * decoding and formatting of BURVEL-2 records.
 */
#include "instruments/ClientRecords.h"

#include <bit>
#include <cmath>

#include "core/Device.h"
#include "core/Threshold.h"
#include "instruments/InstrumentTime.h"
#include "platform/Guid.h"
#include "platform/LittleEndian.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsClientDARBEN3F9, "DARBEN-3 F 9"},
    {&rsClientDARBEN3F93, "DARBEN-3 F9-3"},
    {&rsClientBURVEL2, "BURVEL-2"},
};

// Offsets are not checked here, so a caller must have verified the record length first, as both
// decoders do. The cast reads the word as two's complement: 0xFFF6 becomes -10, which the
// temperature scaling turns into -1.0 °C.
int16_t I16(std::span<const uint8_t> b, std::size_t o) { return static_cast<int16_t>(LoadU16(b.data() + o)); }
bool Bit(uint32_t aWord, int aBit) { return ((aWord >> aBit) & 1u) != 0; }

// The thermohygrometer flags, the same bits in the V1/V2 flag byte and in the
// V3 Errors word.
struct TThermohygrometerLayout {
  // The flag bits have defaults because both layouts share them. The offsets have none: one left
  // out of a layout's initializer would silently become 0 and read the record's time bytes as a
  // measurement.
  int TemperatureFault = 0;
  int HumidityFault = 1;
  int PressureFault = 2;
  int NoHumiditySensor = 6;
  int PressurePresent = 7;
  std::size_t TemperatureOffset;  // i16, tenths of a °C
  std::size_t HumidityOffset;     // i16, %
  std::size_t PressureOffset;     // u16, mmHg
};
constexpr TThermohygrometerLayout kV1V2Layout{.TemperatureOffset = 6, .HumidityOffset = 8, .PressureOffset = 10};
constexpr TThermohygrometerLayout kV3Layout{.TemperatureOffset = 12, .HumidityOffset = 14, .PressureOffset = 16};

// Temperature is taken as present in every record, humidity is absent when its bit is set, and
// pressure is absent when its bit is clear. An absent quantity is not written, so aData must be
// freshly constructed. With flags 0x81, temperature becomes the fault value while humidity and
// pressure are both read.
void DecodeThermohygrometer(TZEFRA3SClientData& aData, std::span<const uint8_t> aRecord, uint32_t aFlags,
                            const TThermohygrometerLayout& aLayout) {
  aData.Temperature = Bit(aFlags, aLayout.TemperatureFault)
                          ? ClientFault()
                          : static_cast<float>(I16(aRecord, aLayout.TemperatureOffset) / 10.0);
  if (!Bit(aFlags, aLayout.NoHumiditySensor))
    aData.Humidity =
        Bit(aFlags, aLayout.HumidityFault) ? ClientFault() : static_cast<float>(I16(aRecord, aLayout.HumidityOffset));
  if (Bit(aFlags, aLayout.PressurePresent))
    aData.Pressure = Bit(aFlags, aLayout.PressureFault)
                         ? ClientFault()
                         : static_cast<float>(LoadU16(aRecord.data() + aLayout.PressureOffset));
}

// The BURVEL-2 V3 layout.
constexpr int kBURVEL2TemperatureFault = 1;
constexpr int kBURVEL2HumidityFault = 2;
constexpr int kBURVEL2PressurePresent = 11;  // of Configs
constexpr int kBURVEL2PressureFault = 9;     // also the sixth gas slot's fault
constexpr int kBURVEL2FirstGasFault = 4;
// Six two-byte slots from offset 18 end at byte 29, just before the address at 30 and the model at
// 31, so there is no room for a seventh.
constexpr std::size_t kBURVEL2GasOffset = 18;
constexpr int kBURVEL2GasSlots = 6;

// The row index is the gas's bit in Configs, so the rows must not be reordered. Each row sets
// either Unit or Symbol; with both null, formatting would build a string from a null pointer.
// Decimals affects the text only: a raw 125 for CO is stored as 1.25 and shown with one decimal.
const TBURVEL2Gas kGases[] = {
    {&TZEFRA3SV3ClientDataBURVEL2::CH4, "CH\u2084", 2, 100, nullptr, "%"},
    {&TZEFRA3SV3ClientDataBURVEL2::O2, "O\u2082", 1, 100, nullptr, "%"},
    {&TZEFRA3SV3ClientDataBURVEL2::CO2, "CO\u2082", 0, 1, nullptr, "ppm"},
    {&TZEFRA3SV3ClientDataBURVEL2::CO, "CO", 1, 100, &rsUnitMilligramPerCubicMetre, nullptr},
    {&TZEFRA3SV3ClientDataBURVEL2::NH3, "NH\u2083", 1, 100, &rsUnitMilligramPerCubicMetre, nullptr},
    {&TZEFRA3SV3ClientDataBURVEL2::H2S, "H\u2082S", 1, 100, &rsUnitMilligramPerCubicMetre, nullptr},
    {&TZEFRA3SV3ClientDataBURVEL2::NO2, "NO\u2082", 1, 100, &rsUnitMilligramPerCubicMetre, nullptr},
    {&TZEFRA3SV3ClientDataBURVEL2::SO2, "SO\u2082", 1, 100, &rsUnitMilligramPerCubicMetre, nullptr},
};

void DecodeBURVEL2(TZEFRA3SV3ClientDataBURVEL2& aData, std::span<const uint8_t> aRecord) {
  const uint32_t errors = aData.Errors;
  aData.Temperature = Bit(errors, kBURVEL2TemperatureFault) ? ClientFault()
                                                            : static_cast<float>(I16(aRecord, 12) / 10.0);
  aData.Humidity = Bit(errors, kBURVEL2HumidityFault) ? ClientFault() : static_cast<float>(I16(aRecord, 14));
  if (Bit(aData.Configs, kBURVEL2PressurePresent))
    aData.Pressure =
        Bit(errors, kBURVEL2PressureFault) ? ClientFault() : static_cast<float>(LoadU16(aRecord.data() + 16));
  int slot = 0;
  // Gases are packed, so a slot belongs to the next set bit of Configs and not to a fixed gas.
  // With Configs 0x0005, CH4 is at offset 18 with fault bit 4, and CO2 at offset 20 with fault bit
  // 5. If more than six bits are set, the later gases stay at kNotSent.
  for (int g = 0; g < 8 && slot < kBURVEL2GasSlots; ++g) {
    if (!Bit(aData.Configs, g)) continue;
    const TBURVEL2Gas& gas = kGases[g];
    const uint16_t raw = LoadU16(aRecord.data() + kBURVEL2GasOffset + 2 * static_cast<std::size_t>(slot));
    aData.*gas.Field = Bit(errors, kBURVEL2FirstGasFault + slot)
                           ? ClientFault()
                           : static_cast<float>(static_cast<double>(raw) / gas.Divisor);
    // A faulty gas still occupies its slot, so the slot advances for it too; only a gas missing
    // from Configs takes none.
    ++slot;
  }
}

// "value [letter, unit], " or "--- [letter, unit], "; nothing when not sent.
void AppendMeasure(std::string& aText, float aValue, int aDecimals, const std::string& aLetter,
                   const std::string& aUnit) {
  // Returns before anything is appended, so an unsent quantity leaves neither dashes nor a
  // separator.
  if (std::isinf(aValue)) return;
  aText += std::isnan(aValue) ? std::string("---") : FormatFixed(aValue, aDecimals);
  aText += " [" + aLetter + ", " + aUnit + "], ";
}
void DropTrailingSeparator(std::string& aText) {
  // The characters are not looked at: the text must be empty or end in the two-character separator
  // that AppendMeasure writes.
  if (aText.size() >= 2) aText.resize(aText.size() - 2);
}

TDeviceClass ClassOf(const char* aIdentifier) { return FindDeviceClass(StringToGUID(aIdentifier)); }

int Sign(int64_t aValue) { return aValue < 0 ? -1 : (aValue > 0 ? 1 : 0); }

}  // namespace

// The bit cast gives this exact pattern, sign bit included. NaN is unequal even to itself, so test
// for it with std::isnan and not with ==.
float ClientFault() { return std::bit_cast<float>(0xFFC00000u); }

std::string TZEFRA3SClientData::FormatMeasures() const {
  std::string text;
  AppendMeasure(text, Temperature, 1, "T", "°C");
  AppendMeasure(text, Humidity, 0, "H", "%");
  AppendMeasure(text, Pressure, 0, "P", LoadResString(rsUnitMmHg));
  DropTrailingSeparator(text);
  return text;
}

std::string TZEFRA3SV3ClientDataBURVEL2::FormatMeasures() const {
  // The qualified name makes this a non-virtual call; without it the method would call itself
  // without end.
  std::string text = TZEFRA3SClientData::FormatMeasures();
  // The separator only between the two halves: a record without T, H and P
  // does not start with one.
  std::string gases;
  for (const TBURVEL2Gas& gas : kGases)
    AppendMeasure(gases, this->*gas.Field, gas.Decimals, gas.Name,
                  gas.Unit != nullptr ? LoadResString(*gas.Unit) : std::string(gas.Symbol));
  DropTrailingSeparator(gases);
  if (!text.empty() && !gases.empty()) text += ", ";
  return text + gases;
}

std::string TZEFRA3SV1V2ClientDataDARBEN3F9::CommonName() const { return LoadResString(rsClientDARBEN3F9); }
std::string TZEFRA3SV3ClientDataDARBEN3F9::CommonName() const { return LoadResString(rsClientDARBEN3F9); }
std::string TZEFRA3SV1V2ClientDataDARBEN3F93::CommonName() const { return LoadResString(rsClientDARBEN3F93); }
std::string TZEFRA3SV3ClientDataDARBEN3F93::CommonName() const { return LoadResString(rsClientDARBEN3F93); }
std::string TZEFRA3SV3ClientDataBURVEL2::CommonName() const { return LoadResString(rsClientBURVEL2); }

// The V1/V2 and V3 classes of one model use the same identifier, so the device class does not
// depend on the modem's firmware.
const TDeviceClassInfo* TZEFRA3SV1V2ClientDataDARBEN3F9::DeviceClass() const { return ClassOf(kDARBEN3F9Identifier); }
const TDeviceClassInfo* TZEFRA3SV3ClientDataDARBEN3F9::DeviceClass() const { return ClassOf(kDARBEN3F9Identifier); }
const TDeviceClassInfo* TZEFRA3SV1V2ClientDataDARBEN3F93::DeviceClass() const {
  return ClassOf(kDARBEN3F93Identifier);
}
const TDeviceClassInfo* TZEFRA3SV3ClientDataDARBEN3F93::DeviceClass() const {
  return ClassOf(kDARBEN3F93Identifier);
}
const TDeviceClassInfo* TZEFRA3SV3ClientDataBURVEL2::DeviceClass() const { return ClassOf(kBURVEL2Identifier); }

std::span<const TBURVEL2Gas> BURVEL2Gases() { return kGases; }

// The two firmware families share no class for the model, so each needs its own cast. A V3 record
// with an unknown model byte fails all three of these tests.
bool IsDARBEN3F9Record(const TClientData& aData) {
  return dynamic_cast<const TZEFRA3SV1V2ClientDataDARBEN3F9*>(&aData) != nullptr ||
         dynamic_cast<const TZEFRA3SV3ClientDataDARBEN3F9*>(&aData) != nullptr;
}
bool IsDARBEN3F93Record(const TClientData& aData) {
  return dynamic_cast<const TZEFRA3SV1V2ClientDataDARBEN3F93*>(&aData) != nullptr ||
         dynamic_cast<const TZEFRA3SV3ClientDataDARBEN3F93*>(&aData) != nullptr;
}
bool IsBURVEL2Record(const TClientData& aData) {
  return dynamic_cast<const TZEFRA3SV3ClientDataBURVEL2*>(&aData) != nullptr;
}

std::string FormatBattery(const TClientData& aData) {
  return UIntToStr(static_cast<uint32_t>(aData.Battery)) + " %";
}
std::string FormatSignal(const TClientData& aData) {
  return IntToStr(aData.Signal) + " " + LoadResString(rsUnitDecibelMilliwatt);
}

// Keep these version tests in step with DecodeClientData, which accepts the same versions.
std::size_t ClientRecordSize(int aMajorVersion) {
  if (aMajorVersion == 1 || aMajorVersion == 2) return kClientRecordSizeV1V2;
  if (aMajorVersion == 3) return kClientRecordSizeV3;
  return 0;
}

std::shared_ptr<TClientData> DecodeClientDataV1V2(std::span<const uint8_t> aRecord) {
  // The highest offset read below is 15, so this one check covers every access; bytes past the
  // sixteenth are ignored.
  if (aRecord.size() < kClientRecordSizeV1V2) return nullptr;
  const uint8_t flags = aRecord[13];
  std::shared_ptr<TZEFRA3SV1V2ClientData> data;
  // Bits 4 and 5, which the thermohygrometer flags leave free, name the model: 1 is the F 9, while
  // 0, 2 and 3 all give the F 9-3.
  if (((flags >> 4) & 3) == 1)
    data = std::make_shared<TZEFRA3SV1V2ClientDataDARBEN3F9>();
  else
    data = std::make_shared<TZEFRA3SV1V2ClientDataDARBEN3F93>();
  // The modem's local clock since 2000, wrapping as the 32-bit sum does.
  const uint32_t wall = LoadU32(aRecord.data()) + static_cast<uint32_t>(kEpoch2000Seconds);
  data->Timestamp = WallSecondsToUnixMs(wall);
  data->Address = aRecord[14];
  data->Battery = aRecord[12];
  // Two bits give four levels: 0, 1, 2 and 3 become -120, -100, -80 and -60 dBm.
  data->Signal = (aRecord[15] & 3) * 20 - 120;
  DecodeThermohygrometer(*data, aRecord, flags, kV1V2Layout);
  data->Errors = flags;
  data->KillTimer = LoadU16(aRecord.data() + 4);
  return data;
}

std::shared_ptr<TClientData> DecodeClientDataV3(std::span<const uint8_t> aRecord) {
  if (aRecord.size() < kClientRecordSizeV3) return nullptr;
  std::shared_ptr<TZEFRA3SV3ClientData> data;
  const uint8_t model = aRecord[31];
  switch (model) {
    case 0: data = std::make_shared<TZEFRA3SV3ClientDataDARBEN3F93>(); break;
    case 1: data = std::make_shared<TZEFRA3SV3ClientDataDARBEN3F9>(); break;
    case 2: data = std::make_shared<TZEFRA3SV3ClientDataBURVEL2>(); break;
    // An unknown model still yields a record with time, address, battery and signal. Its
    // quantities stay at kNotSent, so FormatMeasures returns an empty string.
    default: data = std::make_shared<TZEFRA3SV3ClientData>(); break;
  }
  // No 2000 offset is added here, unlike in the V1/V2 decoder.
  data->Timestamp = WallSecondsToUnixMs(LoadU32(aRecord.data()));
  data->Address = aRecord[30];
  data->Battery = aRecord[10];
  data->Signal = I16(aRecord, 4);
  // Configs and Errors must be stored before the measurements are decoded, because DecodeBURVEL2
  // reads both from the object.
  data->Configs = LoadU16(aRecord.data() + 6);
  data->Errors = LoadU16(aRecord.data() + 8);
  // These tests must agree with the switch above: the static_cast below is valid only because
  // model 2 created exactly that class.
  if (model == 0 || model == 1)
    DecodeThermohygrometer(*data, aRecord, data->Errors, kV3Layout);
  else if (model == 2)
    DecodeBURVEL2(static_cast<TZEFRA3SV3ClientDataBURVEL2&>(*data), aRecord);
  return data;
}

std::shared_ptr<TClientData> DecodeClientData(int aMajorVersion, std::span<const uint8_t> aRecord) {
  if (aMajorVersion == 1 || aMajorVersion == 2) return DecodeClientDataV1V2(aRecord);
  if (aMajorVersion == 3) return DecodeClientDataV3(aRecord);
  return nullptr;
}

int ClientDataAddressCompare(const TClientData& aLeft, const TClientData& aRight) {
  // The difference is taken in 64 bits, so a smaller left address gives a negative number instead
  // of wrapping: 3 against 7 gives -4, hence -1.
  return Sign(static_cast<int64_t>(aLeft.Address) - aRight.Address);
}
int ClientDataTimestampCompare(const TClientData& aLeft, const TClientData& aRight) {
  return aLeft.Timestamp < aRight.Timestamp ? -1 : (aLeft.Timestamp > aRight.Timestamp ? 1 : 0);
}

}  // namespace mrl
