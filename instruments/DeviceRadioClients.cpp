#include "instruments/DeviceRadioClients.h"

#include <cmath>
#include <algorithm>
#include <cstdio>

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoGenericDevice.h"
#include "communication/TalvoTerminal.h"
#include "core/DeviceTypes.h"
#include "instruments/DeviceDARBEN3F.h"
#include "instruments/InstrumentTime.h"
#include "platform/Clock.h"

namespace mrl {

namespace {

MRL_RESOURCESTRING(rsDARBEN3F9Sentence, "представляющий собой портативный прибор в чёрном пластиковом корпусе.");

const TEnglishTwins kTwins{
    {&rsDARBEN3F9Name, "DARBEN-3 F 9"},
    {&rsDARBEN3F9ZName, "DARBEN-3 F 9-Z"},
    {&rsDARBEN3F9Sentence,
     "which is a portable device in a black plastic case with a sinlge-line liquid crystal display."},
    {&rsRadioTransferNote, "With the wireless data transfer feature."},
    {&rsDataFrom, "Data from %s!"},
    {&rsBURVEL2TName, "BURVEL-2-T"},
    {&rsBURVEL2KName, "BURVEL-2-K"},
    {&rsBURVEL2TSentence, "which is a stationary device in a light plastic case."},
    {&rsBURVEL2KSentence, "which is a portable device in a black plastic case."},
    {&rsRadioSetWritePeriod, "Set the device automatic statistics record period (radio transmission period)"},
};

using DT = TDoubleParameterType;
using IT = TIntegerParameterType;
using F = TArchiveAField;

constexpr int32_t kTemperatureAddress = 0;
constexpr int32_t kHumidityAddress = 4;
constexpr int32_t kPressureAddress = 8;
constexpr int32_t kBatteryAddress = 54;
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

constexpr TModelParameterSpec kF9Parameters[] = {
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', kTemperatureAddress, 4),
    DoubleAt(DT::dptHumidityPercentZero, 'R', kHumidityAddress, 4),
    DoubleAt(DT::dptPressureMMHgZero, 'R', kPressureAddress, 4, WhenFeature(kDARBEN3FeaturePressure)),
    IntegerAt(IT::iptBatteryPercent, 'R', kBatteryAddress, 2),
    Signal(),
};

constexpr TStatusRule kF9Status[] = {
    DeviceErrorBit(15, rsFlashMemoryFailure),
    WarningBit(12, rsClockOutOfSync),
    WarningBit(8, rsStatisticsMemoryOverflowed),
    WarningBit(14, rsRadioModuleFailure),
    FaultBit(1, kTemperatureAddress, rsSensorFailure),
    FaultBit(2, kHumidityAddress, rsSensorFailure),
    FaultBit(9, kPressureAddress, rsSensorFailure),
};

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
constexpr TArchiveASpec kF9Archive{8, 0, -1, 8, 4, kBatteryAddress, 255, kF9Fields, &rsSensorFailure};

// ---- BURVEL-2 -------------------------------------------------------------

constexpr int32_t kPIDs4380[] = {4380};
constexpr int32_t kMajor3[] = {3};
constexpr TModelAliasSpec kBURVEL2Aliases[] = {
    {3, &rsBURVEL2TName, &rsDeviceKindAirQualityAnalyzerBURVEL2, &rsBURVEL2TSentence, kRadioNote, {}},
    {3, &rsBURVEL2KName, &rsDeviceKindAirQualityAnalyzerBURVEL2, &rsBURVEL2KSentence, kRadioNote, {}},
};

constexpr int kBURVEL2PressureBit = 11;
constexpr int32_t kFirstGasAddress = 64;
constexpr int32_t kCO2Address = 72;
constexpr int kArchiveGasSlots = 3;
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

uint16_t LE16(const uint8_t* aAt) { return static_cast<uint16_t>(aAt[0] | aAt[1] << 8); }
uint32_t LE32(const uint8_t* aAt) {
  return static_cast<uint32_t>(aAt[0]) | static_cast<uint32_t>(aAt[1]) << 8 | static_cast<uint32_t>(aAt[2]) << 16 |
         static_cast<uint32_t>(aAt[3]) << 24;
}

TModelConditionState ConfigState(uint16_t aWord) {
  TModelConditionState state;
  state.Config = {static_cast<uint8_t>(aWord), static_cast<uint8_t>(aWord >> 8)};
  return state;
}

// "dd.mm.yyyy HH:mm:ss" of the local time, rounded to whole seconds.
std::string LocalText(int64_t aUnixMs) {
  const int64_t seconds = aUnixMs >= 0 ? (aUnixMs + 500) / 1000 : -((-aUnixMs + 500) / 1000);
  const std::tm tm = UnixMsToLocalTm(seconds * 1000);
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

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

// ---- The radio road ------------------------------------------------------------

ICommunicationTerminalMRLInternal& TRadioClientDevice::RadioTerminal() const {
  auto* terminal = dynamic_cast<ICommunicationTerminalMRLInternal*>(CommunicationTerminal().get());
  if (terminal == nullptr) RaiseInvalidCommunicationInterface();
  return *terminal;
}

bool TRadioClientDevice::OverRadio() const {
  return dynamic_cast<ICommunicationTerminalMRLInternal*>(CommunicationTerminal().get()) != nullptr;
}

bool TRadioClientDevice::InitializeDevice() {
  if (!FInitialized) {
    bool built = false;
    if (OverRadio())
      built = InitializeInternal();
    else if (dynamic_cast<ICommunicationTerminalTalvo*>(CommunicationTerminal().get()) != nullptr)
      built = InitializeNative();
    if (!built) return false;
  }
  return TTalvoDevice::InitializeDevice();
}

bool TRadioClientDevice::IncludeFromRecord(const TModelParameterSpec& aSpec, const TClientData& aRecord) const {
  if (aSpec.Kind != TModelParameterSpec::TKind::Double) return true;
  for (const TRecordValue& v : RecordValues(aRecord))
    if (v.Address == aSpec.Address) return !std::isinf(v.Value);
  return false;
}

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
  Channels().clear();
  BuildChannel({}, [&](const TModelParameterSpec& aSpec) { return IncludeFromRecord(aSpec, *record); });
  return true;
}

bool TRadioClientDevice::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  return OverRadio() ? ReadInternal() : ReadNative();
}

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

bool TRadioClientDevice::ApplyClientData(const TClientData& aRecord) {
  if (!IsOwnRecord(aRecord)) {
    AppendErrorString(LoadResString(rsDataOfOtherDeviceType));
    return false;
  }
  FCurrentDataTimestamp = aRecord.Timestamp;
  if (aRecord.Timestamp < NowUnixMs() - PollPeriod()) {
    AppendErrorString(FormatOne(rsDataFrom, LocalText(aRecord.Timestamp)));
    return false;
  }
  FDatabaseTimestamp = aRecord.Timestamp;
  for (const TResourceString* warning : RecordWarnings(aRecord)) AppendWarningString(LoadResString(*warning));
  for (const TRecordValue& v : RecordValues(aRecord)) {
    TTalvoDoubleParameter* p = FindTalvoDoubleParameter(this, v.Address);
    if (p == nullptr) continue;
    if (std::isinf(v.Value)) {
      p->SetError(LoadResString(rsDataMissing));
    } else if (std::isnan(v.Value)) {
      p->SetError(LoadResString(rsSensorFailure));
    } else {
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

bool TRadioClientDevice::StoreClientData(const TClientData& aRecord) {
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
  const std::size_t first = commands.size();
  CreateStatisticMenuItems(commands);
  for (std::size_t i = first; i < commands.size(); ++i) {
    TDeviceCommand& c = commands[i];
    if (c.Text == "-") continue;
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

void TDeviceDARBEN3F9::BuildDevice(const TDeviceFeatures& aDeviceFeatures) {
  TTalvoDevice::BuildDevice(aDeviceFeatures);
  TModelConditionState state;
  state.Features = aDeviceFeatures;
  BuildChannel(state);
  FInitialized = true;
  InitializeDevice();
}

std::vector<TRadioClientDevice::TRecordValue> TDeviceDARBEN3F9::RecordValues(const TClientData& aRecord) const {
  const auto& r = dynamic_cast<const TZEFRA3SClientData&>(aRecord);
  return {{kTemperatureAddress, r.Temperature}, {kHumidityAddress, r.Humidity}, {kPressureAddress, r.Pressure}};
}

bool TDeviceDARBEN3F9::InitializeNative() {
  uint8_t config[2] = {0, 0};
  if (!CommunicationTerminalTalvo().Read('I', 6144, config, 2)) return false;
  const uint16_t word = static_cast<uint16_t>(config[0] | config[1] << 8);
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
  const TCellSpec& values = Spec().Poll.Values;
  std::vector<uint8_t> block(static_cast<std::size_t>(values.Size), 0);
  if (!CommunicationTerminalTalvo().Read(values.Area, static_cast<uint32_t>(values.Address), block.data(),
                                         static_cast<uint32_t>(values.Size)))
    return false;
  const std::vector<uint8_t> status(block.begin() + 28, block.begin() + 32);
  if (!ApplyStatusRules(*this, Spec().Poll.Rules, status)) return false;
  ApplyValueBlock(*this, Spec().Parameters, Spec().Poll.Rules, status, values.Area, values.Address, block);
  if (TTalvoIntegerParameter* signal = FindTalvoIntegerParameter(this, kSignalAddress)) signal->SetDormant(true);
  return true;
}

bool TDeviceDARBEN3F9::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  if (!WriteCell(terminal, {'R', 24, 4}, 0)) return false;
  uint8_t status[4];
  if (!terminal.Read('R', 28, status, 4)) return false;
  SetBit(status, 8, false);
  return terminal.Write('R', 28, status, 4);
}

// ---- BURVEL-2 -------------------------------------------------------------

int32_t TDeviceBURVEL2::MinimalPollPeriod(TCommunicationTerminalClass aTerminalClass) {
  return aTerminalClass == TCommunicationTerminalMRLInternal::StaticClass() ? kRadioMinimalPollPeriod : 1000;
}

std::vector<TRadioClientDevice::TRecordValue> TDeviceBURVEL2::RecordValues(const TClientData& aRecord) const {
  const auto& r = dynamic_cast<const TZEFRA3SV3ClientDataBURVEL2&>(aRecord);
  std::vector<TRecordValue> values{
      {kTemperatureAddress, r.Temperature}, {kHumidityAddress, r.Humidity}, {kPressureAddress, r.Pressure}};
  int32_t address = kFirstGasAddress;
  for (const TBURVEL2Gas& gas : BURVEL2Gases()) {
    values.push_back({address, r.*gas.Field});
    address += 4;
  }
  return values;
}

bool TDeviceBURVEL2::IncludeFromRecord(const TModelParameterSpec& aSpec, const TClientData& aRecord) const {
  const auto& r = dynamic_cast<const TZEFRA3SV3ClientData&>(aRecord);
  return ModelConditionHolds(aSpec.Condition, ConfigState(r.Configs));
}

std::vector<const TResourceString*> TDeviceBURVEL2::RecordWarnings(const TClientData& aRecord) const {
  const auto& r = dynamic_cast<const TZEFRA3SV3ClientData&>(aRecord);
  if ((r.Errors >> kBatteryLowBit) & 1u) return {&rsBatteryLow};
  return {};
}

bool TDeviceBURVEL2::InitializeNative() {
  uint8_t config[2] = {0, 0};
  if (!CommunicationTerminalTalvo().Read('I', 6144, config, 2)) return false;
  Channels().clear();
  BuildChannel(ConfigState(LE16(config)));
  return true;
}

bool TDeviceBURVEL2::ReadNative() {
  const TCellSpec& values = Spec().Poll.Values;
  std::vector<uint8_t> block(static_cast<std::size_t>(values.Size), 0);
  if (!CommunicationTerminalTalvo().Read(values.Area, static_cast<uint32_t>(values.Address), block.data(),
                                         static_cast<uint32_t>(values.Size)))
    return false;
  const std::vector<uint8_t> status(block.begin() + 28, block.begin() + 32);
  if (!ApplyStatusRules(*this, Spec().Poll.Rules, status)) return false;
  ApplyValueBlock(*this, Spec().Parameters, Spec().Poll.Rules, status, values.Area, values.Address, block);
  if (TTalvoIntegerParameter* signal = FindTalvoIntegerParameter(this, kSignalAddress)) signal->SetDormant(true);
  return true;
}

bool TDeviceBURVEL2::ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  constexpr std::size_t kRecord = 16;
  const TTalvoDoubleParameter* temperature = FindTalvoDoubleParameter(this, kTemperatureAddress);
  const TTalvoDoubleParameter* humidity = FindTalvoDoubleParameter(this, kHumidityAddress);
  const TTalvoDoubleParameter* pressure = FindTalvoDoubleParameter(this, kPressureAddress);
  const TTalvoIntegerParameter* battery = FindTalvoIntegerParameter(this, kBatteryAddress);
  std::vector<const TTalvoDoubleParameter*> gases;
  for (int32_t address = kFirstGasAddress; address < kFirstGasAddress + 32; address += 4)
    if (const TTalvoDoubleParameter* p = FindTalvoDoubleParameter(this, address)) gases.push_back(p);
  const std::size_t slots = std::min<std::size_t>(gases.size(), kArchiveGasSlots);

  TRowWriter row(*this);
  TArchiveClock clock;
  const std::size_t length = aData.size();
  for (std::size_t at = 0; at + kRecord <= length; at += kRecord) {
    const uint8_t* r = aData.data() + at;
    const uint32_t time = LE32(r);
    if (time != 0) {
      row.Clear();
      const int16_t t = static_cast<int16_t>(LE16(r + 4));
      if (temperature != nullptr) {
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
        if (r[7] == 255)
          row.Fault(pressure, rsSensorFailure);
        else
          row.Value(pressure, r[7] + 700.0);
      }
      if (battery != nullptr) row.Value(battery, static_cast<int16_t>(LE16(r + 8)));
      for (std::size_t k = 0; k < slots; ++k) {
        const uint16_t raw = LE16(r + 10 + 2 * k);
        row.Value(gases[k], gases[k]->Address() == kCO2Address ? raw : raw / 100.0);
      }
      row.Write(clock.RowTime(time));
    }
    if (aProgress)
      aProgress(static_cast<int>(std::lround(static_cast<double>(at + kRecord) * 100.0 / static_cast<double>(length))));
  }
  return row.RowsWritten() > 0;
}

bool TDeviceBURVEL2::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t status[4];
  if (!terminal.Read('R', 28, status, 4)) return false;
  SetBit(status, 8, false);
  if (!terminal.Write('R', 28, status, 4)) return false;
  return WriteCell(terminal, {'R', 24, 4}, 0);
}

}  // namespace mrl
