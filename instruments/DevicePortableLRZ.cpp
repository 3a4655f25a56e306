#include "instruments/DevicePortableLRZ.h"

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoTerminal.h"
#include "core/DeviceTypes.h"
#include "instruments/DeviceDARBEN3F.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsDARBEN3L3Name, "DARBEN-3 L-3"},
    {&rsDARBEN3LZ3Name, "DARBEN-3 L-Z-3"},
    {&rsZUNAR6LK3Name, "ZUNAR-6 L-K-3"},
    {&rsPortableLRZSentence, "which is a portable device in a black plastic case with a two-line liquid crystal display."},
};

using P = TModelParameterSpec;
using DT = TDoubleParameterType;
using IT = TIntegerParameterType;

constexpr TTerminalClassGetter kUSB[] = {&TCommunicationTerminalTalvoUSB::StaticClass};
constexpr int32_t kMajor3[] = {3};
constexpr int32_t kPID1107[] = {4359};

constexpr const TResourceString* kPressureNote[] = {&rsPressureFeatureNote};
constexpr std::span<const TResourceString* const> kNone{};

constexpr TModelAliasSpec kAliasesL3[] = {
    {2, &rsDARBEN3L3Name, &rsDeviceKindThermohygrometerDARBEN3, &rsPortableLRZSentence, kNone, {}},
    {2, &rsDARBEN3LZ3Name, &rsDeviceKindThermohygrometerDARBEN3, &rsPortableLRZSentence, kPressureNote, {}},
};
constexpr TModelAliasSpec kAliasesLK3[] = {
    {1, &rsZUNAR6LK3Name, &rsDeviceKindHygrometerZUNAR6, &rsPortableLRZSentence, kNone, {}},
};

// ---- Channels ----------------------------------------------------------------

constexpr int kBlackBallBit = 17;  // of R:28
constexpr int kPressureBit = 11;   // of I:6144
constexpr int32_t kWBGTWithPressure[] = {0, 12, 4, 8};
constexpr int32_t kWBGTWithoutPressure[] = {0, 12, 4};

constexpr P L3Temperature() {
  P p = DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 0, 4);
  p.AlternativeWhen = WhenStatusBit(kBlackBallBit);
  p.AlternativePreset = static_cast<uint8_t>(DT::dptAirTemperature);
  return p;
}
// A heat-stress index: with the pressure sensor it takes X3 in hPa, else the
// standard atmosphere.
constexpr P WBGT(DT aPreset, const char* aFormula, bool aWithPressure) {
  P p = Calculated(aPreset, aFormula, aWithPressure ? std::span<const int32_t>(kWBGTWithPressure)
                                                    : std::span<const int32_t>(kWBGTWithoutPressure),
                   WhenStatusBit(kBlackBallBit));
  p.AndWhen = aWithPressure ? WhenConfigBit(kPressureBit) : UnlessConfigBit(kPressureBit);
  return p;
}
constexpr P kParametersL3[] = {
    L3Temperature(),
    DoubleAt(DT::dptBlackBallTemperature, 'R', 12, 4, WhenStatusBit(kBlackBallBit)),
    DoubleAt(DT::dptHumidityPercentZero, 'R', 4, 4),
    DoubleAt(DT::dptPressureMMHgZero, 'R', 8, 4, WhenConfigBit(kPressureBit)),
    WBGT(DT::dptWBGT1, "TL1(X0, X1, X2, X3*1.3332)", true),
    WBGT(DT::dptWBGT1, "TL1(X0, X1, X2, 1013.25)", false),
    WBGT(DT::dptWBGT2, "TL2(X0, X1, X2, X3*1.3332)", true),
    WBGT(DT::dptWBGT2, "TL2(X0, X1, X2, 1013.25)", false),
    IntegerAt(IT::iptBatteryPercent, 'R', 54, 2),
};
constexpr P kParametersLK3[] = {
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 0, 4),
    DoubleAt(DT::dptDewPointTemperature, 'R', 4, 4),
    IntegerAt(IT::iptBatteryPercent, 'R', 54, 2),
};

// ---- Status word R:28 ----------------------------------------------------------

// The device texts before the card's, and the card fault after the missing
// card: the poll appends them in that order.
constexpr TStatusRule kDeviceRules[] = {
    DeviceErrorBit(15, rsFlashMemoryFailure), DeviceErrorBit(3, rsBatteryCritical),
    WarningBit(13, rsBatteryLow),             WarningBit(12, rsClockOutOfSync),
    WarningBit(8, rsStatisticsMemoryOverflowed),
};
constexpr TStatusRule kCardFaultRule[] = {WarningBit(0, rsSDCardFailure)};
constexpr TStatusRule kFaultsL3[] = {
    FaultBit(1, 0, rsSensorFailure),
    FaultBit(19, 12, rsSensorFailure),
    FaultBit(2, 4, rsSensorFailure),
    FaultBit(9, 8, rsSensorFailure),
};
constexpr TStatusRule kFaultsLK3[] = {
    FaultBit(1, 0, rsSensorFailure),
    FaultBit(2, 4, rsSensorFailure),
};

constexpr TPeriodSpec kPeriod{{'I', 6146, 2}, 1, 65535};
constexpr TClockSpec kClock{TClockSpec::TForm::Unix1970, {'R', 32, 4}};

}  // namespace

const TModelSpec kDARBEN3L3Spec{
    "TDeviceDARBEN3L3",
    {"{D5D62382-3D68-44CE-B9E6-B5DDBF21A032}", kUSB, kPID1107, kMajor3},
    kAliasesL3, {}, true, {'I', 6144, 2}, {'R', 28, 4},
    kParametersL3, {{'R', 28, 4}, {'R', 0, 64}, kFaultsL3}, kPeriod, kClock, {}, {}};

const TModelSpec kZUNAR6LK3Spec{
    "TDeviceZUNAR6LK3",
    {"{C8520037-FF37-4437-8BC2-F3D85261A95D}", kUSB, kPID1107, kMajor3},
    kAliasesLK3, {}, false, {}, {},
    kParametersLK3, {{'R', 28, 4}, {'R', 0, 64}, kFaultsLK3}, kPeriod, kClock, {}, {}};

// ---- The family base -------------------------------------------------------------

bool TDevicePortableLRZ::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  uint8_t block[64];
  if (!CommunicationTerminalTalvo().Read('R', 0, block, sizeof block)) return false;
  const std::span<const uint8_t> status(block + 28, 4);
  if (!ApplyStatusRules(*this, kDeviceRules, status)) return false;
  if (!GetBit(status.data(), 16)) AppendWarningString(LoadResString(rsSDCardMissing));
  ApplyStatusRules(*this, kCardFaultRule, status);
  ApplyValueBlock(*this, Spec().Parameters, Spec().Poll.Rules, status, 'R', 0, block);
  for (auto& channel : Channels()) channel->SetError(channel->AreAllMeasuredParametersInError());
  return true;
}

bool TDevicePortableLRZ::DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed,
                                           const TTalvoProgressCallback& aProgress) {
  FLastDownloadResult =
      DownloadPortableStatistic(CommunicationTerminalTalvo(), Profile(), aData, aTreatAsOverflowed, aProgress);
  return FLastDownloadResult == TDownloadResult::Ok;
}

bool TDevicePortableLRZ::ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  if (aData.size() <= 8) return false;
  if (IsLineBlockData(aData)) return ParseSDCardTextBlocks(*this, aData, Profile(), aProgress);
  return ParseInternalRecords(*this, aData, Profile(), aProgress);
}

bool TDevicePortableLRZ::LoadSDCardStatistic(const std::string& aPath, TTalvoBytes& aData,
                                             const TTalvoProgressCallback&) {
  return LoadSDCardTextFile(aPath, aData);
}

bool TDevicePortableLRZ::ParseSDCardStatistic(const std::string&, const TTalvoBytes& aData,
                                              const TTalvoProgressCallback& aProgress) {
  return ParseSDCardTextBlocks(*this, aData, Profile(), aProgress);
}

bool TDevicePortableLRZ::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  if (!WriteCell(terminal, {'R', 24, 4}, 0)) return false;
  uint8_t status[4];
  if (!terminal.Read('R', 28, status, 4)) return false;
  SetBit(status, 8, false);
  return terminal.Write('R', 28, status, 4);
}

}  // namespace mrl
