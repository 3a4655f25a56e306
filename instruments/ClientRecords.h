#pragma once
// The readings radio clients send through the ZEFRA-3 modem, as the modem
// keeps them: 16-byte records on modem firmware 1 and 2, 32-byte records on
// firmware 3. Each record decodes into one immutable TClientData of the
// family below; which class is chosen names the client's model.
//
// Value conventions of every float field: -Infinity means the quantity was
// not sent (the client does not measure it); NaN means the client reported
// a fault of that sensor; any finite value is the reading.
//
// A decoder returns a fresh, writable record: the modem may restamp it
// before it buffers it, after which it is shared read-only.
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "core/ClientData.h"
#include "core/LanguageManager.h"

namespace mrl {

inline constexpr float kNotSent = -std::numeric_limits<float>::infinity();
// The fault value, quiet NaN 0xFFC00000.
float ClientFault();

class TZEFRA3SClientData : public TClientData {
 public:
  float Temperature = kNotSent;  // °C
  float Humidity = kNotSent;     // % relative humidity
  float Pressure = kNotSent;     // mmHg

  // "21.5 [T, °C], 45 [H, %], 745 [P, мм.рт.ст.]": the quantities sent,
  // "---" for a faulty sensor.
  std::string FormatMeasures() const override;
};

class TZEFRA3SV1V2ClientData : public TZEFRA3SClientData {
 public:
  uint8_t Errors = 0;  // the record's flag byte
  uint16_t KillTimer = 0;
};
class TZEFRA3SV1V2ClientDataDARBEN3F9 : public TZEFRA3SV1V2ClientData {
 public:
  std::string CommonName() const override;
  const TDeviceClassInfo* DeviceClass() const override;
};
class TZEFRA3SV1V2ClientDataDARBEN3F93 : public TZEFRA3SV1V2ClientData {
 public:
  std::string CommonName() const override;
  const TDeviceClassInfo* DeviceClass() const override;
};

class TZEFRA3SV3ClientData : public TZEFRA3SClientData {
 public:
  uint16_t Configs = 0;  // which quantities the record carries
  uint16_t Errors = 0;   // fault flags
  bool IsTestPacket() const { return (Configs & 0x8000) != 0; }
};
class TZEFRA3SV3ClientDataDARBEN3F9 : public TZEFRA3SV3ClientData {
 public:
  std::string CommonName() const override;
  const TDeviceClassInfo* DeviceClass() const override;
};
class TZEFRA3SV3ClientDataDARBEN3F93 : public TZEFRA3SV3ClientData {
 public:
  std::string CommonName() const override;
  const TDeviceClassInfo* DeviceClass() const override;
};
class TZEFRA3SV3ClientDataBURVEL2 : public TZEFRA3SV3ClientData {
 public:
  float CH4 = kNotSent;  // %
  float O2 = kNotSent;   // %
  float CO2 = kNotSent;  // ppm
  float CO = kNotSent;   // mg/m³, as the three below
  float NH3 = kNotSent;
  float H2S = kNotSent;
  float NO2 = kNotSent;
  float SO2 = kNotSent;

  // The inherited text, then the gases sent.
  std::string FormatMeasures() const override;
  std::string CommonName() const override;
  const TDeviceClassInfo* DeviceClass() const override;
};

// The eight gas fields in the order of the Configs bits 0..7.
struct TBURVEL2Gas {
  float TZEFRA3SV3ClientDataBURVEL2::*Field;
  const char* Name;  // as shown
  int Decimals;
  int Divisor;  // the raw u16 over this
  const TResourceString* Unit;  // null: the Unit text itself
  const char* Symbol;
};
std::span<const TBURVEL2Gas> BURVEL2Gases();

// Which client model a record names.
bool IsDARBEN3F9Record(const TClientData& aData);
bool IsDARBEN3F93Record(const TClientData& aData);
bool IsBURVEL2Record(const TClientData& aData);

// "87 %".
std::string FormatBattery(const TClientData& aData);
// "-100 дБм" / "-100 dBm".
std::string FormatSignal(const TClientData& aData);

inline constexpr std::size_t kClientRecordSizeV1V2 = 16;
inline constexpr std::size_t kClientRecordSizeV3 = 32;
// The record size of a modem firmware major version; 0 for a version whose
// records are not known.
std::size_t ClientRecordSize(int aMajorVersion);

// Null when aRecord is shorter than its format.
std::shared_ptr<TClientData> DecodeClientDataV1V2(std::span<const uint8_t> aRecord);
std::shared_ptr<TClientData> DecodeClientDataV3(std::span<const uint8_t> aRecord);
// By the modem's firmware major version; null for any version but 1-3.
std::shared_ptr<TClientData> DecodeClientData(int aMajorVersion, std::span<const uint8_t> aRecord);

// -1, 0 or 1, ascending by Address / by Timestamp.
int ClientDataAddressCompare(const TClientData& aLeft, const TClientData& aRight);
int ClientDataTimestampCompare(const TClientData& aLeft, const TClientData& aRight);

MRL_RESOURCESTRING(rsClientDARBEN3F9, "ДАРБЕН-3 Ф 9");
MRL_RESOURCESTRING(rsClientDARBEN3F93, "ДАРБЕН-3 Ф 9-3");
MRL_RESOURCESTRING(rsClientBURVEL2, "БУРВЕЛ-2");

// The type identifiers of the devices that stand for single clients.
inline constexpr const char* kDARBEN3F9Identifier = "{95A70DA6-7103-42E3-BFF4-D36F4CE8FED0}";
inline constexpr const char* kDARBEN3F93Identifier = "{EECBB84A-40E1-4E6A-8EAD-7A40DA28A630}";
inline constexpr const char* kBURVEL2Identifier = "{0F258292-8F25-4159-B0A1-EAB71547AC95}";

}  // namespace mrl
