/*
 * Serves three instruments that are read through USB registers or heard through a radio terminal,
 * one of them also through JSON datagrams over Wi-Fi. TRadioClientDevice chooses the road from the
 * type of the current terminal: InitializeDevice builds the channel from what the instrument
 * reports as fitted, and ReadDevice then fills it. On the two wireless roads the last message of a
 * poll becomes the current reading, while earlier ones can be stored as statistic rows under their
 * own time. Parameter addresses are the common key: registers, record fields and JSON keys are all
 * matched to parameters through them.
 */
#include "instruments/DeviceRadioClients.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoGenericDevice.h"
#include "communication/TalvoDeviceUserInterface.h"
#include "communication/TalvoTerminal.h"
#include "core/DeviceTypes.h"
#include "instruments/DeviceDARBEN3F.h"
#include "instruments/InstrumentDialogs.h"
#include "instruments/InstrumentTime.h"
#include "platform/Clock.h"
#include "platform/LittleEndian.h"

namespace mrl {

namespace {

MRL_RESOURCESTRING(rsDARBEN3F93Sentence, "представляющий собой портативный прибор в чёрном пластиковом корпусе.");
MRL_RESOURCESTRING(rsDARBEN3F9Sentence, "представляющий собой портативный прибор в чёрном пластиковом корпусе.");

const TEnglishTwins kTwins{
    {&rsDARBEN3F9Name, "DARBEN-3 F 9"},
    {&rsDARBEN3F9ZName, "DARBEN-3 F 9-Z"},
    {&rsDARBEN3F9Sentence,
     "which is a portable device in a black plastic case with a sinlge-line liquid crystal display."},
    {&rsRadioTransferNote, "With the wireless data transfer feature."},
    {&rsDataFrom, "Data from %s!"},
    {&rsDARBEN3F93Name, "DARBEN-3 F 9-3"},
    {&rsDARBEN3F9Z3Name, "DARBEN-3 F 9-Z-3"},
    {&rsDARBEN3F93Sentence, "which is a portable device in a black plastic case with a two-line liquid crystal display."},
    {&rsDARBEN3F93Note, "With the wireless data transfer feature (LoRa or Wi-Fi)."},
    {&rsWiFiConnectionError, "Connection error!"},
    {&rsNoWiFiFeature, "The connected device does not have a Wi-Fi data transfer feature!"},
    {&rsWiFiConfigurationWritten, "Wi-Fi configuration written"},
    {&rsWiFiConfigurationCommand, "Wi-Fi configuration"},
    {&rsBURVEL2TName, "BURVEL-2-T"},
    {&rsBURVEL2KName, "BURVEL-2-K"},
    {&rsBURVEL2TSentence, "which is a stationary device in a light plastic case."},
    {&rsBURVEL2KSentence, "which is a portable device in a black plastic case."},
    {&rsRadioSetWritePeriod, "Set the device automatic statistics record period (radio transmission period)"},
};

using DT = TDoubleParameterType;
using IT = TIntegerParameterType;
using F = TArchiveAField;

// These are cells of the R memory and, since the polls read from R:0, also offsets into the value
// block. Radio and JSON values reuse them as plain lookup keys.
constexpr int32_t kTemperatureAddress = 0;
constexpr int32_t kHumidityAddress = 4;
constexpr int32_t kPressureAddress = 8;
// The charge takes bytes 54 and 55, which is why the DARBEN polls read 56 bytes.
constexpr int32_t kBatteryAddress = 54;
// Not a register: -1 clashes with none of the addresses here and lets the signal level be looked
// up like other parameters. The USB road sets that parameter dormant.
constexpr int32_t kSignalAddress = -1;

// The radio level has no memory cell: only radio records fill it.
constexpr TModelParameterSpec Signal() {
  TModelParameterSpec p = IntegerAt(IT::ipSignalDBM, 0, kSignalAddress, 0);
  p.StatisticAvailable = false;
  return p;
}

// ---- DARBEN-3 F 9 ------------------------------------------------------------

constexpr TTerminalClassGetter kUSBInternal[] = {&TCommunicationTerminalTalvoUSB::StaticClass,
                                                 &TCommunicationTerminalMRLInternal::StaticClass};
constexpr int32_t kF9PIDs[] = {4133, 4389, 4134, 4390};
constexpr int32_t kMajor1[] = {1};

constexpr const TResourceString* kRadioNote[] = {&rsRadioTransferNote};
constexpr const TResourceString* kRadioPressureNotes[] = {&rsRadioTransferNote, &rsPressureFeatureNote};
constexpr int kPressureFeature[] = {kDARBEN3FeaturePressure};
constexpr TModelAliasSpec kF9Aliases[] = {
    {2, &rsDARBEN3F9Name, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3F9Sentence, kRadioNote, {}},
    {2, &rsDARBEN3F9ZName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3F9Sentence, kRadioPressureNotes,
     kPressureFeature},
};
constexpr const TResourceString* kRadioOwnTexts[] = {&rsDataFrom, &rsRadioSetWritePeriod};

// BuildFromTable judges the pressure condition by the features it is given. The InitializeXxx
// methods of the DARBEN models instead hand BuildChannel a filter made from the configuration word
// or the radio record. ReadNative of the F 9-3 also relies on the first three entries being the
// measured ones.
constexpr TModelParameterSpec kF9Parameters[] = {
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', kTemperatureAddress, 4),
    DoubleAt(DT::dptHumidityPercentZero, 'R', kHumidityAddress, 4),
    DoubleAt(DT::dptPressureMMHgZero, 'R', kPressureAddress, 4, WhenFeature(kDARBEN3FeaturePressure)),
    IntegerAt(IT::iptBatteryPercent, 'R', kBatteryAddress, 2),
    Signal(),
};

// A FaultBit names the parameter it concerns by address, unlike the device error and warning bits,
// which concern the instrument as a whole.
constexpr TStatusRule kF9Status[] = {
    DeviceErrorBit(15, rsFlashMemoryFailure),
    WarningBit(12, rsClockOutOfSync),
    WarningBit(8, rsStatisticsMemoryOverflowed),
    WarningBit(14, rsRadioModuleFailure),
    FaultBit(1, kTemperatureAddress, rsSensorFailure),
    FaultBit(2, kHumidityAddress, rsSensorFailure),
    FaultBit(9, kPressureAddress, rsSensorFailure),
};

// Shared by the three models, so a change here reaches them all. Pointer R:24 and overflow bit 8
// of R:28 are the same cells that the ClearStatistic methods reset. The full size is read from the
// instrument, not fixed in the table.
constexpr TDownloadSpec USBDownload() {
  TDownloadSpec d;
  d.Status = {'R', 28, 4};
  d.OverflowBit = 8;
  d.Pointer = {'R', 24, 4};
  d.FullSizeKind = TDownloadSpec::TFullSize::Cell;
  d.FullSizeCell = {'R', 50, 4};
  d.BlockUSB = 128;
  d.BlockOther = 128;
  return d;
}

// 8-byte records; a time-0 record carries the battery charge for the
// records after it. Pressure is a signed byte over 700 mmHg.
constexpr F kF9Fields[] = {
    {4, F::TType::I16, 10, -1, kTemperatureAddress},
    {6, F::TType::U8, 1, 255, kHumidityAddress},
    {7, F::TType::I8, 1, -1, kPressureAddress, false, 700},
};
// Both DARBEN specs point at this layout, so the F 9-3 archive is decoded by the same fields as
// the F 9 one.
constexpr TArchiveASpec kF9Archive{8, 0, -1, 8, 4, kBatteryAddress, 255, kF9Fields, &rsSensorFailure};

// ---- BURVEL-2 -------------------------------------------------------------

constexpr int32_t kPIDs4380[] = {4380};
constexpr int32_t kMajor3[] = {3};
constexpr TModelAliasSpec kBURVEL2Aliases[] = {
    {3, &rsBURVEL2TName, &rsDeviceKindAirQualityAnalyzerBURVEL2, &rsBURVEL2TSentence, kRadioNote, {}},
    {3, &rsBURVEL2KName, &rsDeviceKindAirQualityAnalyzerBURVEL2, &rsBURVEL2KSentence, kRadioNote, {}},
};

constexpr int kBURVEL2PressureBit = 11;
// Eight gases lie four bytes apart from here, and configuration bit n belongs to address 64 + 4 *
// n. Bit 2, for example, is CO2 at 72.
constexpr int32_t kFirstGasAddress = 64;
constexpr int32_t kCO2Address = 72;
// An archive record has 16 bytes and its gas words start at offset 10, which leaves room for (16 -
// 10) / 2 = 3 of them.
constexpr int kArchiveGasSlots = 3;
// Pressure and the gases depend on configuration bits, while temperature and humidity are
// unconditional. USB and radio initialisation both judge these conditions through ConfigState.
constexpr TModelParameterSpec kBURVEL2Parameters[] = {
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', kTemperatureAddress, 4),
    DoubleAt(DT::dptHumidityPercentZero, 'R', kHumidityAddress, 4),
    DoubleAt(DT::dptPressureMMHgZero, 'R', kPressureAddress, 4, WhenConfigBit(kBURVEL2PressureBit)),
    DoubleAt(DT::dptCH4PercentTwo, 'R', 64, 4, WhenConfigBit(0)),
    DoubleAt(DT::dptO2PercentOne, 'R', 68, 4, WhenConfigBit(1)),
    DoubleAt(DT::dptCO2PPMZero, 'R', 72, 4, WhenConfigBit(2)),
    DoubleAt(DT::dptCOMGM3Zero, 'R', 76, 4, WhenConfigBit(3)),
    DoubleAt(DT::dptNH3MGM3One, 'R', 80, 4, WhenConfigBit(4)),
    DoubleAt(DT::dptH2SMGM3One, 'R', 84, 4, WhenConfigBit(5)),
    DoubleAt(DT::dptNO2MGM3One, 'R', 88, 4, WhenConfigBit(6)),
    DoubleAt(DT::dptSO2MGM3One, 'R', 92, 4, WhenConfigBit(7)),
    IntegerAt(IT::iptBatteryPercent, 'R', kBatteryAddress, 2),
    Signal(),
};

// Has a name because RecordWarnings tests the same bit in the error word of a radio record.
constexpr int kBatteryLowBit = 3;
constexpr TStatusRule kBURVEL2Status[] = {
    DeviceErrorBit(15, rsFlashMemoryFailure),
    WarningBit(kBatteryLowBit, rsBatteryLow),
    WarningBit(8, rsStatisticsMemoryOverflowed),
    WarningBit(12, rsClockOutOfSync),
    WarningBit(14, rsRadioModuleFailure),
    FaultBit(1, kTemperatureAddress, rsSensorFailure),
    FaultBit(2, kHumidityAddress, rsSensorFailure),
    FaultBit(9, kPressureAddress, rsSensorFailure),
};

// Splits the word low byte first, so bit 11 of the word becomes bit 3 of the second byte. The
// configuration read by USB and the one carried in a radio record both pass through here, which
// keeps the two roads in agreement on what is fitted.
TModelConditionState ConfigState(uint16_t aWord) {
  TModelConditionState state;
  state.Config = {static_cast<uint8_t>(aWord), static_cast<uint8_t>(aWord >> 8)};
  return state;
}

// ---- DARBEN-3 F 9-3 ----------------------------------------------------------

constexpr TTerminalClassGetter kUSBInternalJSON[] = {&TCommunicationTerminalTalvoUSB::StaticClass,
                                                     &TCommunicationTerminalMRLInternal::StaticClass,
                                                     &TCommunicationTerminalTalvoPassiveJSONWiFi::StaticClass};
constexpr int32_t kPIDs4379[] = {4379};
constexpr int32_t kMajors23[] = {2, 3};
constexpr const TResourceString* kF93Notes[] = {&rsDARBEN3F93Note};
constexpr const TResourceString* kF93PressureNotes[] = {&rsDARBEN3F93Note, &rsPressureFeatureNote};
constexpr TModelAliasSpec kF93Aliases[] = {
    {2, &rsDARBEN3F93Name, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3F93Sentence, kF93Notes, {}},
    {2, &rsDARBEN3F9Z3Name, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3F93Sentence, kF93PressureNotes,
     kPressureFeature},
};
constexpr const TResourceString* kF93OwnTexts[] = {&rsDataFrom, &rsRadioSetWritePeriod, &rsWiFiConnectionError,
                                                   &rsNoWiFiFeature, &rsWiFiConfigurationWritten,
                                                   &rsWiFiConfigurationCommand};

// The same parameters as the F 9's.
constexpr const TModelParameterSpec (&kF93Parameters)[5] = kF9Parameters;
// Counts the leading entries of the parameter table. ReadNative cuts the table here for firmware
// without a battery cell, so the measured values must stay in front.
constexpr std::size_t kF93Measured = 3;  // temperature, humidity, pressure

// What differs between the firmware majors.
struct TF93Firmware {
  // Set means that humidity is absent, the opposite sense to the pressure bit, where set means
  // fitted.
  int HumidityAbsentBit;
  int PressureFittedBit;
  std::span<const TStatusRule> Status;
  uint32_t PeriodAddress;
  uint32_t StatusLength;  // of the clear step
  bool Battery;           // R:54 holds the charge
};
// Flash failure, clock and radio module sit on other bits than in major 3: 10, 11 and 0 against
// 15, 12 and 14. Overflow is bit 8 in both, so ClearStatistic needs no case for it.
constexpr TStatusRule kF93Status2[] = {
    DeviceErrorBit(10, rsFlashMemoryFailure),    WarningBit(11, rsClockOutOfSync),
    WarningBit(8, rsStatisticsMemoryOverflowed), WarningBit(0, rsRadioModuleFailure),
    FaultBit(1, kTemperatureAddress, rsSensorFailure), FaultBit(2, kHumidityAddress, rsSensorFailure),
    FaultBit(9, kPressureAddress, rsSensorFailure),
};
constexpr TStatusRule kF93Status3[] = {
    DeviceErrorBit(15, rsFlashMemoryFailure),    WarningBit(12, rsClockOutOfSync),
    WarningBit(8, rsStatisticsMemoryOverflowed), WarningBit(14, rsRadioModuleFailure),
    FaultBit(1, kTemperatureAddress, rsSensorFailure), FaultBit(2, kHumidityAddress, rsSensorFailure),
    FaultBit(9, kPressureAddress, rsSensorFailure),
};
// Major 2 marks absent humidity with bit 14 and fitted pressure with bit 15, keeps its period at
// I:6148, clears two status bytes and has no charge in R:54.
constexpr TF93Firmware kF93Firmware2{14, 15, kF93Status2, 6148, 2, false};
constexpr TF93Firmware kF93Firmware3{8, 11, kF93Status3, 6146, 4, true};
// Gives null for any major other than 2 and 3; callers must test for it before using a bit
// position or an address.
const TF93Firmware* F93FirmwareOf(int aMajor) {
  if (aMajor == 2) return &kF93Firmware2;
  if (aMajor == 3) return &kF93Firmware3;
  return nullptr;
}

// The Wi-Fi block, offsets from I:6144.
constexpr std::size_t kWiFiAccessPoint = 26;
constexpr std::size_t kWiFiPassword = 58;
// The two texts fill offsets 26 to 57 and 58 to 89 and touch both each other and the server
// address at 90. A longer text would run into the next field, hence the cut in
// WiFiConfigurationToBlock.
constexpr std::size_t kWiFiText = 32;
constexpr std::size_t kWiFiServerIP = 90;
constexpr std::size_t kWiFiServerPort = 94;
// Offset 2 is I:6146, the cell that the period methods use for major 3, so the Wi-Fi dialog edits
// that same period.
constexpr std::size_t kWiFiRecordPeriod = 2;
constexpr std::size_t kWiFiSendPeriod = 24;
// Counted from the start of the block, so this is bit 1 of its second byte.
constexpr int kWiFiActiveBit = 9;
constexpr int kWiFiFeature = 13;  // bits 0-3 of the configuration word

// A JSON number or integer; nothing when the key is absent or of another type.
std::optional<double> JSONNumber(const nlohmann::json& aObject, const char* aKey) {
  const auto it = aObject.find(aKey);
  if (it == aObject.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}
// Stricter than JSONNumber: 87 is accepted, but 87.0 is a floating-point value and gives nothing.
// An unsigned number above INT64_MAX also gives nothing, as the cast would otherwise turn it
// negative.
std::optional<int64_t> JSONInteger(const nlohmann::json& aObject, const char* aKey) {
  const auto it = aObject.find(aKey);
  if (it == aObject.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  return it->get<int64_t>();
}
// Malformed text and JSON of another kind both end as an empty object, so callers meet them as
// missing keys. The false argument makes parse return a discarded value instead of throwing, and
// is_object rejects that value.
nlohmann::json ParseObject(const std::string& aText) {
  nlohmann::json object = nlohmann::json::parse(aText, nullptr, false);
  return object.is_object() ? object : nlohmann::json::object();
}

// A "timestamp" beyond the year 9999 either way is no time (and would
// overflow as milliseconds).
constexpr int64_t kMaxJSONTimestamp = 253402300799;

// The reading time of a datagram: its "timestamp" as the instrument's local
// seconds, else the reception time.
int64_t JSONReadingTime(const nlohmann::json& aObject, const TTalvoPassiveJSONDeviceData& aData) {
  const std::optional<int64_t> stamp = JSONInteger(aObject, "timestamp");
  // A zero stamp counts as no stamp, so such a datagram is dated by its reception.
  if (stamp && *stamp != 0 && *stamp >= -kMaxJSONTimestamp && *stamp <= kMaxJSONTimestamp)
    return WallSecondsToUnixMs(*stamp);
  // The reception time is held in seconds, whereas the callers work in milliseconds.
  return aData.Timestamp * 1000;
}

// The values of a datagram for the parameters, with the fault bits.
struct TJSONValue {
  int32_t Address;
  const char* Key;
  // Bit number in the "errors" member of the datagram.
  int FaultBit;
};
// Bits 1, 2 and 9 are the sensor bits of the USB status rules as well.
constexpr TJSONValue kJSONValues[] = {
    {kTemperatureAddress, "temperature", 1}, {kHumidityAddress, "humidity", 2}, {kPressureAddress, "pressure", 9}};

// "dd.mm.yyyy HH:mm:ss" of the local time, rounded to whole seconds.
std::string LocalText(int64_t aUnixMs) {
  // Integer division drops the fraction towards zero, so negative times are mirrored to round in
  // the same way: 1500 gives 2 and -1500 gives -2.
  const int64_t seconds = aUnixMs >= 0 ? (aUnixMs + 500) / 1000 : -((-aUnixMs + 500) / 1000);
  return UnixMsToLocalText(seconds * 1000);
}

// Replaces the first %s only; a format without one comes back unchanged.
std::string FormatOne(const TResourceString& aFormat, const std::string& aArgument) {
  std::string text = LoadResString(aFormat);
  if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, aArgument);
  return text;
}

}  // namespace

const TModelSpec kDARBEN3F9Spec{
    .ClassName = "TDeviceDARBEN3F9",
    .Type = {"{95A70DA6-7103-42E3-BFF4-D36F4CE8FED0}", kUSBInternal, kF9PIDs, kMajor1},
    .Aliases = kF9Aliases,
    .OwnTexts = kRadioOwnTexts,
    .Parameters = kF9Parameters,
    .Poll = {{'R', 28, 4}, {'R', 0, 56}, kF9Status},
    .Period = {{'I', 6146, 2}, 1, 65535},
    .Clock = {TClockSpec::TForm::Unix1970, {'R', 32, 4}},
    .Download = USBDownload(),
    .Archive = {TArchiveSpec::TEngine::A, &kF9Archive},
};

// Has no archive table, because what a gas slot holds depends on the gases fitted; ParseStatistic
// decodes the records itself. The poll reads 96 bytes, up to the end of the last gas at 92 to 95.
const TModelSpec kBURVEL2Spec{
    .ClassName = "TDeviceBURVEL2",
    .Type = {"{0F258292-8F25-4159-B0A1-EAB71547AC95}", kUSBInternal, kPIDs4380, kMajor3},
    .Aliases = kBURVEL2Aliases,
    .OwnTexts = kRadioOwnTexts,
    .BuildOnInitialize = true,
    .InitConfig = {'I', 6144, 2},
    .Parameters = kBURVEL2Parameters,
    .Poll = {{'R', 28, 4}, {'R', 0, 96}, kBURVEL2Status},
    .Period = {{'I', 6146, 2}, 1, 65535},
    .Clock = {TClockSpec::TForm::Unix1970, {'R', 32, 4}},
    .Download = USBDownload(),
};

// Poll and Period hold the major 3 values. ReadNative and the period methods do not use them but
// take theirs from the TF93Firmware entry for the version found, so a change for one major belongs
// there too.
const TModelSpec kDARBEN3F93Spec{
    .ClassName = "TDeviceDARBEN3F93",
    .Type = {"{EECBB84A-40E1-4E6A-8EAD-7A40DA28A630}", kUSBInternalJSON, kPIDs4379, kMajors23},
    .Aliases = kF93Aliases,
    .OwnTexts = kF93OwnTexts,
    .Parameters = kF93Parameters,
    .Poll = {{'R', 28, 4}, {'R', 0, 56}, kF93Status3},
    .Period = {{'I', 6146, 2}, 1, 65535},
    .Clock = {TClockSpec::TForm::Unix1970, {'R', 32, 4}},
    .Download = USBDownload(),
    .Archive = {TArchiveSpec::TEngine::A, &kF9Archive},
};

// ---- The radio road ------------------------------------------------------------

ICommunicationTerminalMRLInternal& TRadioClientDevice::RadioTerminal() const {
  auto* terminal = dynamic_cast<ICommunicationTerminalMRLInternal*>(CommunicationTerminal().get());
  // The next statement dereferences the pointer and so relies on this call not returning.
  if (terminal == nullptr) RaiseInvalidCommunicationInterface();
  return *terminal;
}

bool TRadioClientDevice::OverRadio() const {
  return dynamic_cast<ICommunicationTerminalMRLInternal*>(CommunicationTerminal().get()) != nullptr;
}

// Builds the channel once, by whichever road the terminal offers. A failed build returns before
// the base step, so a later call can try again.
bool TRadioClientDevice::InitializeDevice() {
  if (!FInitialized) {
    bool built = false;
    if (OverRadio())
      built = InitializeInternal();
    else if (dynamic_cast<ICommunicationTerminalTalvo*>(CommunicationTerminal().get()) != nullptr)
      built = InitializeNative();
    else
      built = InitializeOther();
    if (!built) return false;
  }
  return TTalvoDevice::InitializeDevice();
}

// Builds the channel from features chosen by the caller, with no query to an instrument;
// BuildDevice of both DARBEN models ends here.
void TRadioClientDevice::BuildFromTable(const TDeviceFeatures& aDeviceFeatures) {
  TTalvoDevice::BuildDevice(aDeviceFeatures);
  TModelConditionState state;
  state.Features = aDeviceFeatures;
  BuildChannel(state);
  // Set before InitializeDevice, which would otherwise ask the terminal and rebuild the channel
  // that was just made.
  FInitialized = true;
  InitializeDevice();
}

// The cast to a reference throws std::bad_cast on a record of another type, so callers put the
// record through IsOwnRecord first.
std::vector<TRadioClientDevice::TRecordValue> TRadioClientDevice::ZEFRA3SRecordValues(const TClientData& aRecord) {
  const auto& r = dynamic_cast<const TZEFRA3SClientData&>(aRecord);
  return {{kTemperatureAddress, r.Temperature}, {kHumidityAddress, r.Humidity}, {kPressureAddress, r.Pressure}};
}

// An infinite value means the quantity is not present and keeps its parameter out of the channel.
// NaN does not: that sensor exists but has failed, and its parameter must be there to show the
// error. Parameters that are not doubles, here the charge and the signal level, are let through.
bool TRadioClientDevice::IncludeFromRecord(const TModelParameterSpec& aSpec, const TClientData& aRecord) const {
  if (aSpec.Kind != TModelParameterSpec::TKind::Double) return true;
  for (const TRecordValue& v : RecordValues(aRecord))
    if (v.Address == aSpec.Address) return !std::isinf(v.Value);
  return false;
}

// Peeks where ReadInternal extracts, because the record that shapes the channel has to remain for
// the reading itself.
bool TRadioClientDevice::InitializeInternal() {
  TClientDataPtr record;
  if (!RadioTerminal().PollSourcePeekData(PollPeriod(), record)) return false;
  if (record == nullptr) {
    AppendErrorString(LoadResString(rsNoDataReceived));
    return false;
  }
  if (!IsOwnRecord(*record)) {
    AppendErrorString(LoadResString(rsDataOfOtherDeviceType));
    return false;
  }
  // Reached only with a usable record, so a failed attempt leaves the channels alone; clearing
  // keeps a repeated build from adding the parameters twice.
  Channels().clear();
  BuildChannel({}, [&](const TModelParameterSpec& aSpec) { return IncludeFromRecord(aSpec, *record); });
  return true;
}

bool TRadioClientDevice::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  if (OverRadio()) return ReadInternal();
  if (dynamic_cast<ICommunicationTerminalTalvo*>(CommunicationTerminal().get()) != nullptr) return ReadNative();
  return ReadOther();
}

// Treats the last record as the newest. Of three records A, B and C, C goes to the current values,
// and A and B become rows if statistic writing is on. If C is refused as too old, the poll fails.
bool TRadioClientDevice::ReadInternal() {
  const TClientDataArray records = RadioTerminal().PollSourceExtractData(PollPeriod());
  if (records.empty()) {
    AppendErrorString(LoadResString(rsNoDataReceived));
    return false;
  }
  const TClientData& newest = *records.back();
  const bool fresh = ApplyClientData(newest);
  if (WriteStatistic())
    for (std::size_t i = 0; i + 1 < records.size(); ++i) StoreClientData(*records[i]);
  // A stale newest reading is not shown, so it is kept as a row.
  if (!fresh) StoreClientData(newest);
  return fresh;
}

// Makes a record the current reading unless it is foreign or stale. With a poll period of 60000 ms
// a record 61 s old is refused, while one exactly 60 s old still passes.
bool TRadioClientDevice::ApplyClientData(const TClientData& aRecord) {
  if (!IsOwnRecord(aRecord)) {
    AppendErrorString(LoadResString(rsDataOfOtherDeviceType));
    return false;
  }
  // Set for a stale record too, whereas FDatabaseTimestamp below moves only once the reading has
  // been accepted.
  FCurrentDataTimestamp = aRecord.Timestamp;
  if (aRecord.Timestamp < NowUnixMs() - PollPeriod()) {
    AppendErrorString(FormatOne(rsDataFrom, LocalText(aRecord.Timestamp)));
    return false;
  }
  FDatabaseTimestamp = aRecord.Timestamp;
  for (const TResourceString* warning : RecordWarnings(aRecord)) AppendWarningString(LoadResString(*warning));
  for (const TRecordValue& v : RecordValues(aRecord)) {
    TTalvoDoubleParameter* p = FindTalvoDoubleParameter(this, v.Address);
    // A record can carry quantities that the channel was built without; these are passed over.
    if (p == nullptr) continue;
    if (std::isinf(v.Value)) {
      p->SetError(LoadResString(rsDataMissing));
    } else if (std::isnan(v.Value)) {
      p->SetError(LoadResString(rsSensorFailure));
    } else {
      // Lifts the error an earlier poll may have left before the new value goes in.
      p->SetError(false);
      p->SetValue(static_cast<double>(v.Value));
    }
  }
  if (TTalvoIntegerParameter* battery = FindTalvoIntegerParameter(this, kBatteryAddress))
    battery->SetValue(static_cast<int64_t>(aRecord.Battery));
  if (TTalvoIntegerParameter* signal = FindTalvoIntegerParameter(this, kSignalAddress))
    signal->SetValue(static_cast<int64_t>(aRecord.Signal));
  return true;
}

// Row counterpart of ApplyClientData: it uses the same infinity and NaN rules but has no age
// limit, writes under the record's own time and leaves the current values untouched. Warnings
// become comments of the row.
bool TRadioClientDevice::StoreClientData(const TClientData& aRecord) {
  // A foreign record is dropped without a message here. If it was the newest, ApplyClientData has
  // already reported it.
  if (!IsOwnRecord(aRecord)) return false;
  TRowWriter row(*this);
  for (const TResourceString* warning : RecordWarnings(aRecord)) row.DeviceComment(*warning);
  for (const TRecordValue& v : RecordValues(aRecord)) {
    const TTalvoDoubleParameter* p = FindTalvoDoubleParameter(this, v.Address);
    if (p == nullptr) continue;
    if (std::isinf(v.Value))
      row.Fault(p, rsDataMissing);
    else if (std::isnan(v.Value))
      row.Fault(p, rsSensorFailure);
    else
      row.Value(p, static_cast<double>(v.Value));
  }
  if (const TTalvoIntegerParameter* battery = FindTalvoIntegerParameter(this, kBatteryAddress))
    row.Value(battery, aRecord.Battery);
  if (const TTalvoIntegerParameter* signal = FindTalvoIntegerParameter(this, kSignalAddress))
    row.Value(signal, aRecord.Signal);
  row.Write(aRecord.Timestamp);
  return true;
}

TDeviceCommands TRadioClientDevice::DeviceControlCommands() {
  FSetWritePeriodMenuItem.Caption = &rsRadioSetWritePeriod;
  TDeviceCommands commands = TTalvoDevice::DeviceControlCommands();
  // Remembers where the inherited commands end, so that the USB condition below is put only on the
  // statistic items appended next.
  const std::size_t first = commands.size();
  CreateStatisticMenuItems(commands);
  for (std::size_t i = first; i < commands.size(); ++i) {
    TDeviceCommand& c = commands[i];
    if (c.Text == "-") continue;
    // The old condition is moved into the closure before the assignment replaces it, and an empty
    // one counts as enabled. The terminal is examined whenever the menu asks, since it may have
    // changed since the menu was built.
    c.Enabled = [this, enabled = std::move(c.Enabled)] {
      const bool usb = dynamic_cast<TCommunicationTerminalTalvoUSB*>(CommunicationTerminal().get()) != nullptr;
      return usb && (!enabled || enabled());
    };
  }
  return commands;
}

// ---- DARBEN-3 F 9 ------------------------------------------------------------

int32_t TDeviceDARBEN3F9::MinimalPollPeriod(TCommunicationTerminalClass aTerminalClass) {
  return aTerminalClass == TCommunicationTerminalMRLInternal::StaticClass() ? kRadioMinimalPollPeriod : 1000;
}

void TDeviceDARBEN3F9::BuildDevice(const TDeviceFeatures& aDeviceFeatures) { BuildFromTable(aDeviceFeatures); }

std::vector<TRadioClientDevice::TRecordValue> TDeviceDARBEN3F9::RecordValues(const TClientData& aRecord) const {
  return ZEFRA3SRecordValues(aRecord);
}

// Derives the fitted sensors from the configuration word: bit 6 set means no humidity, bit 11 set
// means pressure. 0x0800 gives both quantities, and 0x0840 gives pressure without humidity.
// Temperature, charge and signal are let through in either case.
bool TDeviceDARBEN3F9::InitializeNative() {
  uint8_t config[2] = {0, 0};
  if (!CommunicationTerminalTalvo().Read('I', 6144, config, 2)) return false;
  const uint16_t word = LoadU16(config);
  const bool humidity = (word & (1u << 6)) == 0;
  const bool pressure = (word & (1u << 11)) != 0;
  Channels().clear();
  BuildChannel({}, [&](const TModelParameterSpec& aSpec) {
    if (aSpec.Address == kHumidityAddress) return humidity;
    if (aSpec.Address == kPressureAddress) return pressure;
    return true;
  });
  return true;
}

bool TDeviceDARBEN3F9::ReadNative() {
  if (!ReadValueBlockWithStatus(*this, CommunicationTerminalTalvo(), Spec().Poll, Spec().Parameters)) return false;
  // A wired poll brings no radio level, so the parameter is put to rest and does not show one from
  // elsewhere.
  if (TTalvoIntegerParameter* signal = FindTalvoIntegerParameter(this, kSignalAddress)) signal->SetDormant(true);
  return true;
}

// Resets the archive pointer and then the overflow flag. If the second part fails, the pointer is
// already 0 while the flag may still be set.
bool TDeviceDARBEN3F9::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  if (!WriteCell(terminal, {'R', 24, 4}, 0)) return false;
  uint8_t status[4];
  if (!terminal.Read('R', 28, status, 4)) return false;
  // Changes one bit in the four bytes just read, so the sensor and clock bits beside it are
  // written back as they were.
  SetBit(status, 8, false);
  return terminal.Write('R', 28, status, 4);
}

// ---- BURVEL-2 -------------------------------------------------------------

int32_t TDeviceBURVEL2::MinimalPollPeriod(TCommunicationTerminalClass aTerminalClass) {
  return aTerminalClass == TCommunicationTerminalMRLInternal::StaticClass() ? kRadioMinimalPollPeriod : 1000;
}

// Joins the three climate values with the gases, which get their addresses by position: the first
// gas 64, the second 68, the third 72.
std::vector<TRadioClientDevice::TRecordValue> TDeviceBURVEL2::RecordValues(const TClientData& aRecord) const {
  const auto& r = dynamic_cast<const TZEFRA3SV3ClientDataBURVEL2&>(aRecord);
  std::vector<TRecordValue> values{
      {kTemperatureAddress, r.Temperature}, {kHumidityAddress, r.Humidity}, {kPressureAddress, r.Pressure}};
  int32_t address = kFirstGasAddress;
  // The order of BURVEL2Gases must follow the parameter table. A gas inserted in the middle would
  // shift the ones after it to wrong parameters.
  for (const TBURVEL2Gas& gas : BURVEL2Gases()) {
    values.push_back({address, r.*gas.Field});
    address += 4;
  }
  return values;
}

// Decides by the configuration word in the record and not by infinite values as the base does, so
// the radio road applies the same conditions as InitializeNative.
bool TDeviceBURVEL2::IncludeFromRecord(const TModelParameterSpec& aSpec, const TClientData& aRecord) const {
  const auto& r = dynamic_cast<const TZEFRA3SV3ClientData&>(aRecord);
  return ModelConditionHolds(aSpec.Condition, ConfigState(r.Configs));
}

// Reports the low battery only; the other bits of the error word raise no warning on this road.
std::vector<const TResourceString*> TDeviceBURVEL2::RecordWarnings(const TClientData& aRecord) const {
  const auto& r = dynamic_cast<const TZEFRA3SV3ClientData&>(aRecord);
  if ((r.Errors >> kBatteryLowBit) & 1u) return {&rsBatteryLow};
  return {};
}

bool TDeviceBURVEL2::InitializeNative() {
  uint8_t config[2] = {0, 0};
  if (!CommunicationTerminalTalvo().Read('I', 6144, config, 2)) return false;
  Channels().clear();
  // No filter is needed here, because the conditions in the parameter table are judged against the
  // configuration word.
  BuildChannel(ConfigState(LoadU16(config)));
  return true;
}

bool TDeviceBURVEL2::ReadNative() {
  if (!ReadValueBlockWithStatus(*this, CommunicationTerminalTalvo(), Spec().Poll, Spec().Parameters)) return false;
  if (TTalvoIntegerParameter* signal = FindTalvoIntegerParameter(this, kSignalAddress)) signal->SetDormant(true);
  return true;
}

// Decodes 16-byte records: a 32-bit time, then temperature at offset 4, humidity at 6, pressure at
// 7, charge at 8 and three gas words from 10. Quantities missing from the channel are left out of
// the row.
bool TDeviceBURVEL2::ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  constexpr std::size_t kRecord = 16;
  const TTalvoDoubleParameter* temperature = FindTalvoDoubleParameter(this, kTemperatureAddress);
  const TTalvoDoubleParameter* humidity = FindTalvoDoubleParameter(this, kHumidityAddress);
  const TTalvoDoubleParameter* pressure = FindTalvoDoubleParameter(this, kPressureAddress);
  const TTalvoIntegerParameter* battery = FindTalvoIntegerParameter(this, kBatteryAddress);
  // Collected in address order, which is the order of the archive slots. With CH4, CO2 and NH3
  // fitted, slots 0, 1 and 2 belong to them in turn.
  std::vector<const TTalvoDoubleParameter*> gases;
  for (int32_t address = kFirstGasAddress; address < kFirstGasAddress + 32; address += 4)
    if (const TTalvoDoubleParameter* p = FindTalvoDoubleParameter(this, address)) gases.push_back(p);
  // With fewer than three gases the spare slots are not read, and a fourth gas gets no archive
  // value.
  const std::size_t slots = std::min<std::size_t>(gases.size(), kArchiveGasSlots);

  TRowWriter row(*this);
  TArchiveClock clock;
  const std::size_t length = aData.size();
  // An incomplete record at the end fails this condition and is ignored.
  for (std::size_t at = 0; at + kRecord <= length; at += kRecord) {
    const uint8_t* r = aData.data() + at;
    const uint32_t time = LoadU32(r);
    // A record with time 0 yields no row but still counts towards the progress.
    if (time != 0) {
      row.Clear();
      const int16_t t = static_cast<int16_t>(LoadU16(r + 4));
      if (temperature != nullptr) {
        // Tested on the raw number, so -1 stands for a failed sensor and a reading of -0.1 cannot
        // be represented.
        if (t == -1)
          row.Fault(temperature, rsSensorFailure);
        else
          row.Value(temperature, t / 10.0);
      }
      if (humidity != nullptr) {
        if (r[6] == 255)
          row.Fault(humidity, rsSensorFailure);
        else
          row.Value(humidity, r[6]);
      }
      if (pressure != nullptr) {
        // The byte counts from 700: 45 gives 745. As 255 marks a failed sensor, the highest
        // reading is 954.
        if (r[7] == 255)
          row.Fault(pressure, rsSensorFailure);
        else
          row.Value(pressure, r[7] + 700.0);
      }
      if (battery != nullptr) row.Value(battery, static_cast<int16_t>(LoadU16(r + 8)));
      for (std::size_t k = 0; k < slots; ++k) {
        const uint16_t raw = LoadU16(r + 10 + 2 * k);
        // CO2 is stored in whole units and the other gases in hundredths, so a raw 250 is 250 for
        // CO2 and 2.5 for the rest.
        row.Value(gases[k], gases[k]->Address() == kCO2Address ? raw : raw / 100.0);
      }
      row.Write(clock.RowTime(time));
    }
    if (aProgress)
      aProgress(static_cast<int>(std::lround(static_cast<double>(at + kRecord) * 100.0 / static_cast<double>(length))));
  }
  // False when no row came out, as with an empty archive or one that holds nothing but time-0
  // records.
  return row.RowsWritten() > 0;
}

// Clears the flag first and the pointer last, the reverse of the DARBEN methods. If the last write
// fails, the overflow flag is already gone.
bool TDeviceBURVEL2::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t status[4];
  if (!terminal.Read('R', 28, status, 4)) return false;
  SetBit(status, 8, false);
  if (!terminal.Write('R', 28, status, 4)) return false;
  return WriteCell(terminal, {'R', 24, 4}, 0);
}

// ---- DARBEN-3 F 9-3 ----------------------------------------------------------

int32_t TDeviceDARBEN3F93::MinimalPollPeriod(TCommunicationTerminalClass aTerminalClass) {
  return aTerminalClass == TCommunicationTerminalMRLInternal::StaticClass() ||
                 aTerminalClass == TCommunicationTerminalTalvoPassiveJSONWiFi::StaticClass()
             ? kRadioMinimalPollPeriod
             : 1000;
}

void TDeviceDARBEN3F93::BuildDevice(const TDeviceFeatures& aDeviceFeatures) { BuildFromTable(aDeviceFeatures); }

std::vector<TRadioClientDevice::TRecordValue> TDeviceDARBEN3F93::RecordValues(const TClientData& aRecord) const {
  return ZEFRA3SRecordValues(aRecord);
}

bool TDeviceDARBEN3F93::InitializeNative() {
  uint8_t config[2] = {0, 0};
  if (!CommunicationTerminalTalvo().Read('I', 6144, config, 2)) return false;
  // Kept for ConfigureWiFi, which then need not read the word again.
  FDeviceConfiguration = LoadU16(config);
  if (!EnsureVersion()) {
    SetErrorString(LoadResString(rsFirmwareVersionUndetermined));
    return false;
  }
  // The meaning of the bits depends on the major version, so EnsureVersion has to succeed before
  // this lookup.
  const TF93Firmware* firmware = F93FirmwareOf(FMajorVersion);
  // Another firmware's bits are unknown: nothing is built, and the next
  // poll tries again.
  if (firmware == nullptr) {
    SetErrorString(LoadResString(rsUnknownFirmwareVersion));
    return false;
  }
  // The same word reads differently by version: 0x0900 has bits 8 and 11 set, which is pressure
  // without humidity in major 3 but humidity without pressure in major 2.
  const bool humidity = ((FDeviceConfiguration >> firmware->HumidityAbsentBit) & 1) == 0;
  const bool pressure = ((FDeviceConfiguration >> firmware->PressureFittedBit) & 1) != 0;
  Channels().clear();
  BuildChannel({}, [&](const TModelParameterSpec& aSpec) {
    if (aSpec.Address == kHumidityAddress) return humidity;
    if (aSpec.Address == kPressureAddress) return pressure;
    return true;
  });
  return true;
}

// Reads status and values in one block, unlike the table-driven poll of the other models, because
// the rules to apply are known only once the version is.
bool TDeviceDARBEN3F93::ReadNative() {
  if (!EnsureVersion()) {
    SetErrorString(LoadResString(rsFirmwareVersionUndetermined));
    return false;
  }
  std::vector<uint8_t> block(56, 0);
  if (!CommunicationTerminalTalvo().Read('R', 0, block.data(), 56)) return false;
  const TF93Firmware* firmware = F93FirmwareOf(FMajorVersion);
  if (firmware == nullptr) {
    SetErrorString(LoadResString(rsUnknownFirmwareVersion));
    SetError(true);
    return false;
  }
  // R:28 to R:31 lie inside the block just read, so the status belongs to the same moment as the
  // values.
  const std::vector<uint8_t> status(block.begin() + 28, block.begin() + 32);
  // Comes before the values, so a status that ends the poll leaves the parameters as they were.
  if (!ApplyStatusRules(*this, firmware->Status, status)) return false;
  const std::span<const TModelParameterSpec> parameters(kF93Parameters);
  // Major 2 passes just temperature, humidity and pressure, so whatever lies in R:54 is not taken
  // for a charge.
  ApplyValueBlock(*this, firmware->Battery ? parameters : parameters.first(kF93Measured), firmware->Status, status,
                  'R', 0, block);
  // InitializeNative adds the battery parameter for both majors, so for major 2 it has to be put
  // to rest here.
  if (!firmware->Battery)
    if (TTalvoIntegerParameter* battery = FindTalvoIntegerParameter(this, kBatteryAddress)) battery->SetDormant(true);
  if (TTalvoIntegerParameter* signal = FindTalvoIntegerParameter(this, kSignalAddress)) signal->SetDormant(true);
  return true;
}

bool TDeviceDARBEN3F93::ReadStatisticPeriod(int32_t& aPeriod) {
  // Gives the caller a defined 0 when the version cannot be read or is not known.
  aPeriod = 0;
  if (!EnsureVersion()) return false;
  const TF93Firmware* firmware = F93FirmwareOf(FMajorVersion);
  if (firmware == nullptr) return false;
  return ReadPeriod(CommunicationTerminalTalvo(), {{'I', static_cast<int32_t>(firmware->PeriodAddress), 2}, 1, 65535},
                    aPeriod);
}

// For an undetermined or unknown version nothing is written, as the period cell differs between
// majors: I:6148 in 2 and I:6146 in 3.
bool TDeviceDARBEN3F93::WriteStatisticPeriod(int32_t aPeriod) {
  if (!EnsureVersion()) return false;
  const TF93Firmware* firmware = F93FirmwareOf(FMajorVersion);
  if (firmware == nullptr) return false;
  return WritePeriod(CommunicationTerminalTalvo(),
                     {{'I', static_cast<int32_t>(firmware->PeriodAddress), 2}, 1, 65535}, aPeriod);
}

bool TDeviceDARBEN3F93::ClearStatistic() {
  if (!EnsureVersion()) return false;
  const TF93Firmware* firmware = F93FirmwareOf(FMajorVersion);
  if (firmware == nullptr) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  if (!WriteCell(terminal, {'R', 24, 4}, 0)) return false;
  uint8_t status[4] = {0, 0, 0, 0};
  // Two bytes for major 2 and four for major 3. Bit 8 lies in the second byte, so either length
  // contains it, and the write below uses the same length as this read.
  if (!terminal.Read('R', 28, status, firmware->StatusLength)) return false;
  SetBit(status, 8, false);
  return terminal.Write('R', 28, status, firmware->StatusLength);
}

// Shapes the channel from the "configs" member of a peeked datagram. Without that member nothing
// is built and the call fails, so a later one can try again.
bool TDeviceDARBEN3F93::InitializeOther() {
  auto* terminal = dynamic_cast<ICommunicationTerminalTalvoPassiveJSON*>(CommunicationTerminal().get());
  if (terminal == nullptr) return false;
  TTalvoPassiveJSONDeviceData data;
  if (!terminal->Peek(PollPeriod(), data)) return false;
  const std::optional<int64_t> configs = JSONInteger(ParseObject(data.JSON), "configs");
  if (!configs) return false;
  // No version is read on this road; the major 3 bit positions are applied to whatever datagram
  // arrives.
  const bool humidity = ((*configs >> kF93Firmware3.HumidityAbsentBit) & 1) == 0;
  const bool pressure = ((*configs >> kF93Firmware3.PressureFittedBit) & 1) != 0;
  Channels().clear();
  BuildChannel({}, [&](const TModelParameterSpec& aSpec) {
    if (aSpec.Address == kHumidityAddress) return humidity;
    if (aSpec.Address == kPressureAddress) return pressure;
    return true;
  });
  return true;
}

// Follows the pattern of ReadInternal for datagrams: the last one is applied, the earlier ones are
// stored if statistic writing is on, and a refused last one is stored instead of shown.
bool TDeviceDARBEN3F93::ReadOther() {
  auto* terminal = dynamic_cast<ICommunicationTerminalTalvoPassiveJSON*>(CommunicationTerminal().get());
  if (terminal == nullptr) RaiseInvalidCommunicationInterface();
  const std::vector<TTalvoPassiveJSONDeviceData> datagrams = terminal->Retrieve(PollPeriod());
  if (datagrams.empty()) {
    AppendErrorString(LoadResString(rsNoDataReceived));
    return false;
  }
  const bool fresh = ApplyJSONData(datagrams.back());
  if (WriteStatistic())
    for (std::size_t i = 0; i + 1 < datagrams.size(); ++i) StoreJSONData(datagrams[i]);
  if (!fresh) StoreJSONData(datagrams.back());
  return fresh;
}

// JSON counterpart of ApplyClientData, with the same age limit. A datagram that cannot be parsed
// counts as an empty object: it takes its reception time, and its values are reported as missing.
bool TDeviceDARBEN3F93::ApplyJSONData(const TTalvoPassiveJSONDeviceData& aData) {
  const nlohmann::json object = ParseObject(aData.JSON);
  const int64_t time = JSONReadingTime(object, aData);
  FCurrentDataTimestamp = time;
  if (time < NowUnixMs() - PollPeriod()) {
    AppendErrorString(FormatOne(rsDataFrom, LocalText(time)));
    return false;
  }
  FDatabaseTimestamp = time;
  // Without a readable "errors" member no fault bit is assumed.
  const int64_t errors = JSONInteger(object, "errors").value_or(0);
  for (const TJSONValue& v : kJSONValues) {
    TTalvoDoubleParameter* p = FindTalvoDoubleParameter(this, v.Address);
    if (p == nullptr) continue;
    const std::optional<double> value = JSONNumber(object, v.Key);
    // Absence is tested before the fault bit, so a value missing from the datagram is reported as
    // missing even if its sensor bit is set.
    if (!value) {
      p->SetError(LoadResString(rsDataMissing));
    } else if ((errors >> v.FaultBit) & 1) {
      p->SetError(LoadResString(rsSensorFailure));
    } else {
      p->SetError(false);
      p->SetValue(*value);
    }
  }
  for (const auto& [address, key] : {std::pair{kBatteryAddress, "battery"}, std::pair{kSignalAddress, "signal"}}) {
    TTalvoIntegerParameter* p = FindTalvoIntegerParameter(this, address);
    if (p == nullptr) continue;
    // Takes integers only, so a charge sent as 87.5 is reported as missing.
    if (const std::optional<int64_t> value = JSONInteger(object, key)) {
      p->SetError(false);
      p->SetValue(*value);
    } else {
      p->SetError(LoadResString(rsDataMissing));
    }
  }
  return true;
}

// Writes one datagram as a row under its reading time, with the same missing and fault rules as
// ApplyJSONData but no age limit, so late datagrams can be kept.
bool TDeviceDARBEN3F93::StoreJSONData(const TTalvoPassiveJSONDeviceData& aData) {
  const nlohmann::json object = ParseObject(aData.JSON);
  const int64_t time = JSONReadingTime(object, aData);
  const int64_t errors = JSONInteger(object, "errors").value_or(0);
  TRowWriter row(*this);
  for (const TJSONValue& v : kJSONValues) {
    const TTalvoDoubleParameter* p = FindTalvoDoubleParameter(this, v.Address);
    if (p == nullptr) continue;
    const std::optional<double> value = JSONNumber(object, v.Key);
    if (!value)
      row.Fault(p, rsDataMissing);
    else if ((errors >> v.FaultBit) & 1)
      row.Fault(p, rsSensorFailure);
    else
      row.Value(p, *value);
  }
  for (const auto& [address, key] : {std::pair{kBatteryAddress, "battery"}, std::pair{kSignalAddress, "signal"}}) {
    const TTalvoIntegerParameter* p = FindTalvoIntegerParameter(this, address);
    if (p == nullptr) continue;
    if (const std::optional<int64_t> value = JSONInteger(object, key))
      row.Value(p, *value);
    else
      row.Fault(p, rsDataMissing);
  }
  row.Write(time);
  return true;
}

// Picks the editable fields out of the block. A block that is too short gives a default
// configuration instead of a read past its end.
TWiFiConfiguration WiFiConfigurationFromBlock(std::span<const uint8_t> aBlock) {
  TWiFiConfiguration c;
  if (aBlock.size() < kWiFiBlockSize) return c;
  auto text = [&](std::size_t aAt) {
    std::string t(reinterpret_cast<const char*>(aBlock.data() + aAt), kWiFiText);
    // The text ends at its first zero byte; one that fills its 32 bytes has no terminator and is
    // taken whole.
    t.resize(t.find('\0') == std::string::npos ? kWiFiText : t.find('\0'));
    return t;
  };
  c.AccessPoint = text(kWiFiAccessPoint);
  c.Password = text(kWiFiPassword);
  c.ServerIP = LoadU32(aBlock.data() + kWiFiServerIP);
  c.ServerPort = LoadU16(aBlock.data() + kWiFiServerPort);
  c.RecordPeriod = LoadU16(aBlock.data() + kWiFiRecordPeriod);
  c.SendPeriod = LoadU16(aBlock.data() + kWiFiSendPeriod);
  c.Active = GetBit(aBlock.data(), kWiFiActiveBit);
  return c;
}

// Overwrites just the fields of the configuration and leaves the other bytes as they are, so the
// caller must pass the block read from the instrument. A block that is too short is not touched.
void WiFiConfigurationToBlock(const TWiFiConfiguration& aConfiguration, std::span<uint8_t> aBlock) {
  if (aBlock.size() < kWiFiBlockSize) return;
  auto text = [&](std::size_t aAt, const std::string& aText) {
    // Zeroes the field first so that no tail of a longer old text survives: a 10-character name is
    // followed by 22 zero bytes. Text beyond 32 bytes is cut off.
    std::fill_n(aBlock.data() + aAt, kWiFiText, uint8_t{0});
    std::copy_n(aText.data(), std::min(aText.size(), kWiFiText), aBlock.data() + aAt);
  };
  auto u16 = [&](std::size_t aAt, uint16_t aValue) {
    aBlock[aAt] = static_cast<uint8_t>(aValue);
    aBlock[aAt + 1] = static_cast<uint8_t>(aValue >> 8);
  };
  text(kWiFiAccessPoint, aConfiguration.AccessPoint);
  text(kWiFiPassword, aConfiguration.Password);
  // Lowest byte first, matching LoadU32 in the reading direction: 0x04030201 is stored as 1, 2, 3,
  // 4.
  for (int i = 0; i < 4; ++i) aBlock[kWiFiServerIP + i] = static_cast<uint8_t>(aConfiguration.ServerIP >> (8 * i));
  u16(kWiFiServerPort, aConfiguration.ServerPort);
  u16(kWiFiRecordPeriod, aConfiguration.RecordPeriod);
  u16(kWiFiSendPeriod, aConfiguration.SendPeriod);
  SetBit(aBlock.data(), kWiFiActiveBit, aConfiguration.Active);
}

TDeviceCommands TDeviceDARBEN3F93::DeviceControlCommands() {
  TDeviceCommands commands = TRadioClientDevice::DeviceControlCommands();
  TDeviceCommand wifi;
  wifi.Text = LoadResString(rsWiFiConfigurationCommand);
  wifi.ImageIndex = 14;
  wifi.Visible = [this] { return WiFiConfigurable(); };
  wifi.Enabled = [this] {
    return dynamic_cast<TCommunicationTerminalTalvoUSB*>(CommunicationTerminal().get()) != nullptr;
  };
  wifi.Action = [this] {
    IDeviceCommandUserInterface* ui = DeviceCommandUserInterface();
    const TInstrumentDialogs dialogs = InstrumentDialogs();
    if (ui == nullptr || !dialogs.EditWiFiConfiguration) return;
    // ConfigureWiFi reports its failures by throwing. They are shown as a message here and do not
    // leave the menu action; a cancelled dialog returns false and shows nothing.
    try {
      if (ConfigureWiFi(dialogs.EditWiFiConfiguration)) ui->ShowMessage(LoadResString(rsWiFiConfigurationWritten));
    } catch (const std::exception& e) {
      ui->ShowMessage(e.what());
    }
  };
  const std::string clock = LoadResString(rsSynchronizeDateTime);
  // The clock command is recognised by its displayed text, so the comparison has to use the same
  // resource string as the command.
  auto at = std::find_if(commands.begin(), commands.end(), [&](const TDeviceCommand& c) { return c.Text == clock; });
  // Goes right after the clock command, or to the end of the menu if there is none.
  commands.insert(at == commands.end() ? at : at + 1, std::move(wifi));
  return commands;
}

// Reads the Wi-Fi block, lets aEdit change it and writes it back. Returns false only when aEdit
// declines, in which case nothing is written; communication failures and a missing Wi-Fi feature
// are thrown as std::runtime_error.
bool TDeviceDARBEN3F93::ConfigureWiFi(const std::function<bool(TWiFiConfiguration&)>& aEdit) {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  // -1 stands for a word not read yet; a 16-bit value cannot take it. The word may already be
  // there from InitializeNative.
  if (FDeviceConfiguration == -1) {
    uint8_t config[2] = {0, 0};
    if (!terminal.Read('I', kWiFiBlockAddress, config, 2)) throw std::runtime_error(LoadResString(rsWiFiConnectionError));
    FDeviceConfiguration = LoadU16(config);
  }
  // Looks at the low four bits only: 0x080D passes since its low part is 13, whatever the sensor
  // bits above say. Tested before the dialog opens, so an instrument without Wi-Fi is never
  // edited.
  if ((FDeviceConfiguration & 15) != kWiFiFeature) throw std::runtime_error(LoadResString(rsNoWiFiFeature));
  std::vector<uint8_t> block(kWiFiBlockSize, 0);
  if (!terminal.Read('I', kWiFiBlockAddress, block.data(), kWiFiBlockSize))
    throw std::runtime_error(LoadResString(rsWiFiConnectionError));
  TWiFiConfiguration configuration = WiFiConfigurationFromBlock(block);
  if (!aEdit(configuration)) return false;
  // The instrument sends to this station's receiver.
  configuration.ServerPort = static_cast<uint16_t>(TTalvoPassiveJSONUDPServer::kDefaultPort);
  // Patches the block that was read above, so the bytes outside the configuration fields return to
  // the instrument unchanged.
  WiFiConfigurationToBlock(configuration, block);
  if (!terminal.Write('I', kWiFiBlockAddress, block.data(), kWiFiBlockSize))
    throw std::runtime_error(LoadResString(rsWiFiConnectionError));
  return true;
}

}  // namespace mrl
