/*
 * Polls two families of climate meters whose aliases select temperature, humidity, dew point or
 * pressure through features. Each ReadDevice completes its reads first, then calls SetFrom once
 * per value address with the shared status byte, and SetFrom stores either the number or a fault
 * text. Model T needs two reads and has sensor faults only; model TU gets values and status in one
 * read and checks for a device error before it touches a value.
 */
#include "instruments/DeviceThermohygrometerT.h"

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoGenericDevice.h"
#include "communication/TalvoTerminal.h"
#include "core/DeviceTypes.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsDARBEN3T53Name, "DARBEN-3 T-53"},
    {&rsDARBEN3T56Name, "DARBEN-3 T-56"},
    {&rsDARBEN3T58Name, "DARBEN-3 T-58"},
    {&rsDARBEN3T59Name, "DARBEN-3 T-59"},
    {&rsDARBEN3T50Name, "DARBEN-3 T-50"},
    {&rsDARBEN3T51Name, "DARBEN-3 T-51"},
    {&rsDARBEN3T39Name, "DARBEN-3 T-39"},
    {&rsZUNAR6TName, "ZUNAR-6 T"},
    {&rsZUNAR6TNName, "ZUNAR-6 T-N"},
    {&rsTalviKGName, "TALVI-K-G"},
    {&rsTalviKGNName, "TALVI-K-G-N"},
    {&rsTalviKGNZName, "TALVI-K-G-N-Z"},
    {&rsTalviKZName, "TALVI-K-Z"},
    {&rsDARBEN3TUName, "DARBEN-3 T-U"},
    {&rsZUNAR6TUName, "ZUNAR-6 T-U"},
    {&rsZUNAR6TNUName, "ZUNAR-6 T-N-U"},
    {&rsThermohygrometerTSentence, "which is a portable device without an indicator."},
    {&rsThermohygrometerTUSentence,
     "which is a portable device in a metal case with a two-line liquid crystal indicator."},
    {&rsCaseBlackPlastic, "The device is made in a black plastic case."},
    {&rsCaseLightMetal, "The device is made in a light metal case."},
    {&rsCaseMetalOrPlastic, "The device is made in a light metal case or in a black plastic case."},
    {&rsCaseIP54, "With dust and splash protection (IP54)."},
    {&rsExplosionProtection, "With explosion protection."},
};

using DT = TDoubleParameterType;

constexpr TTerminalClassGetter kCOM[] = {&TCommunicationTerminalTalvoCOM::StaticClass};
constexpr int32_t kMajor1[] = {1};
constexpr int32_t kMajor2[] = {2};

constexpr const TResourceString* kBlack[] = {&rsCaseBlackPlastic};
constexpr const TResourceString* kMetal[] = {&rsCaseLightMetal};
constexpr const TResourceString* kMetalOrPlasticIP54[] = {&rsCaseMetalOrPlastic, &rsCaseIP54};
constexpr const TResourceString* kMetalExplosion[] = {&rsCaseLightMetal, &rsExplosionProtection};
constexpr const TResourceString* kExplosion[] = {&rsExplosionProtection};
constexpr std::span<const TResourceString* const> kNone{};

// Feature numbers of model T. Humidity and dew point share R:4, so a list must not select both.
constexpr int kTH[] = {0, 1}, kTD[] = {0, 2}, kT[] = {0}, kTHP[] = {0, 1, 3}, kP[] = {3};
// Model TU numbers its features separately: 0 here is not the 0 of kT. Its temperature needs no
// feature, so these lists only choose what R:4 holds.
constexpr int kUH[] = {0}, kUD[] = {1};

constexpr const TResourceString* kDARBEN = &rsDeviceKindThermohygrometerDARBEN3;
constexpr const TResourceString* kZUNAR = &rsDeviceKindHygrometerZUNAR6;
constexpr const TResourceString* kTS = &rsThermohygrometerTSentence;
constexpr const TResourceString* kTUS = &rsThermohygrometerTUSentence;

constexpr TModelAliasSpec kAliasesT[] = {
    {2, &rsDARBEN3T53Name, kDARBEN, kTS, kBlack, kTH},
    {2, &rsDARBEN3T56Name, kDARBEN, kTS, kBlack, kTH},
    {2, &rsDARBEN3T58Name, kDARBEN, kTS, kMetal, kTH},
    {2, &rsDARBEN3T59Name, kDARBEN, kTS, kMetal, kTH},
    {2, &rsDARBEN3T50Name, kDARBEN, kTS, kBlack, kTH},
    {2, &rsDARBEN3T51Name, kDARBEN, kTS, kMetal, kTH},
    {2, &rsDARBEN3T39Name, kDARBEN, kTS, kMetalOrPlasticIP54, kTH},
    {1, &rsZUNAR6TName, kZUNAR, kTS, kMetal, kTD},
    {1, &rsZUNAR6TNName, kZUNAR, kTS, kMetalExplosion, kTD},
    {14, &rsTalviKGName, &rsDeviceKindTemperatureMeterTALVI, kTS, kMetal, kT},
    {14, &rsTalviKGNName, &rsDeviceKindTemperatureHumidityMeterTALVI, kTS, kMetal, kTH},
    {14, &rsTalviKGNZName, &rsDeviceKindTemperatureHumidityPressureMeterTALVI, kTS, kMetal, kTHP},
    {14, &rsTalviKZName, &rsDeviceKindPressureMeterTALVI, kTS, kMetal, kP},
};
// The TU sentence already names the metal case, so these rows carry no case note.
constexpr TModelAliasSpec kAliasesTU[] = {
    {2, &rsDARBEN3TUName, kDARBEN, kTUS, kNone, kUH},
    {1, &rsZUNAR6TUName, kZUNAR, kTUS, kNone, kUD},
    {1, &rsZUNAR6TNUName, kZUNAR, kTUS, kExplosion, kUD},
};

// Pressure at R:30 lies outside the 8-byte values block; it arrives with the status block that
// starts at R:20.
constexpr TModelParameterSpec kParametersT[] = {
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 0, 4, WhenFeature(kThermohygrometerTTemperature)),
    DoubleAt(DT::dptHumidityPercentZero, 'R', 4, 4, WhenFeature(kThermohygrometerTHumidity)),
    DoubleAt(DT::dptDewPointTemperature, 'R', 4, 4, WhenFeature(kThermohygrometerTDewPoint)),
    DoubleAt(DT::dptPressureMMHgZero, 'R', 30, 4, WhenFeature(kThermohygrometerTPressure)),
};
constexpr TModelParameterSpec kParametersTU[] = {
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 0, 4),
    DoubleAt(DT::dptHumidityPercentZero, 'R', 4, 4, WhenFeature(kThermohygrometerTUHumidity)),
    DoubleAt(DT::dptDewPointTemperature, 'R', 4, 4, WhenFeature(kThermohygrometerTUDewPoint)),
};

// Model T's status byte R:20: sensor faults only, no device error.
constexpr TStatusRule kStatusT[] = {
    FaultBit(7, 0, rsSensorFailure),
    FaultBit(6, 4, rsSensorFailure),
    FaultBit(6, 30, rsSensorFailure),
};
// Model TU's status byte R:22 (bits of the 24-byte block from R:0 are
// counted from R:22): the range bit of a value is tested before its sensor
// bit, so both set show the range text.
constexpr TStatusRule kStatusTU[] = {
    DeviceErrorBit(0, rsFlashMemoryFailure),
    FaultBit(5, 0, rsValueOutOfRange),
    FaultBit(7, 0, rsSensorFailure),
    FaultBit(4, 4, rsValueOutOfRange),
    FaultBit(6, 4, rsSensorFailure),
};

// The value of the parameter at aAddress from aBytes, or its fault.
void SetFrom(TDevice& aDevice, std::span<const TStatusRule> aRules, std::span<const uint8_t> aStatus, int32_t aAddress,
             const uint8_t* aBytes) {
  // The address serves twice: it finds the parameter and picks the fault rules that apply to it,
  // so it must be equal in the parameter table, the status table and the call.
  TTalvoDoubleParameter* p = FindTalvoDoubleParameter(&aDevice, aAddress);
  // An alias without this quantity ends here. For a pressure-only alias the calls for addresses 0
  // and 4 do nothing, whatever their status bits say.
  if (p == nullptr) return;
  // With model TU, a status of 0xA0 has bits 5 and 7 set: address 0 gets the range text, while
  // address 4, which depends on bits 4 and 6, still receives its number. With model T, 0x40 puts
  // both address 4 and address 30 in error.
  if (const TResourceString* fault = ParameterFault(aRules, aStatus, aAddress))
    p->SetError(LoadResString(*fault));
  else
    p->SetValue(static_cast<double>(LoadF32(aBytes)));
}

}  // namespace

const TModelSpec kThermohygrometerTSpec{
    .ClassName = "TDeviceThermohygrometerT",
    .Type = {"{7BCB0AD5-28E0-4D51-9BBE-139A04549EDB}", kCOM, {}, kMajor2},
    .Aliases = kAliasesT,
    .Parameters = kParametersT,
    .Poll = {{'R', 20, 14}, {'R', 0, 8}, kStatusT},
};

// The status byte at R:22 lies inside the 24-byte block, so ReadDevice takes it from there and
// does not read it separately.
const TModelSpec kThermohygrometerTUSpec{
    .ClassName = "TDeviceThermohygrometerTU",
    .Type = {"{C056C4EB-12D6-4232-BBB3-BFA875DF0DA0}", kCOM, {}, kMajor1},
    .Aliases = kAliasesTU,
    .Parameters = kParametersTU,
    .Poll = {{'R', 22, 1}, {'R', 0, 24}, kStatusTU},
};

bool TDeviceThermohygrometerT::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  // The 14 bytes cover R:20 to R:33: the status byte comes first and the last four bytes are the
  // pressure. Shortening this block would cut off the pressure.
  uint8_t values[8], block[14];
  if (!terminal.Read('R', 0, values, 8)) return false;
  // This second read also comes before the first SetFrom, so if it fails, the values already read
  // are dropped and no parameter changes here.
  if (!terminal.Read('R', 20, block, 14)) return false;
  // The rules count bits from R:20, so the span holds just that byte and not the rest of the
  // block.
  const std::span<const uint8_t> status(block, 1);
  SetFrom(*this, kStatusT, status, 0, values);
  SetFrom(*this, kStatusT, status, 4, values + 4);
  // The offset is the register distance from the start of the block: 30 - 20 = 10.
  SetFrom(*this, kStatusT, status, 30, block + 10);
  // A sensor fault marks its parameter and the poll still succeeds; false is returned only when
  // the base poll or a read fails.
  return true;
}

bool TDeviceThermohygrometerTU::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  uint8_t block[24];
  if (!CommunicationTerminalTalvo().Read('R', 0, block, 24)) return false;
  // The block starts at R:0, so a buffer index equals its register address and the status sits at
  // index 22. The span starts there because kStatusTU counts its bits from that byte.
  const std::span<const uint8_t> status(block + 22, 1);
  // This must precede the SetFrom calls: after a device error the numbers in the block are not
  // shown as valid readings.
  if (!ApplyStatusRules(*this, kStatusTU, status)) return false;
  SetFrom(*this, kStatusTU, status, 0, block);
  SetFrom(*this, kStatusTU, status, 4, block + 4);
  return true;
}

}  // namespace mrl
