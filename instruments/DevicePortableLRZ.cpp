/*
 * Polls portable climate instruments and downloads, decodes and clears their statistics, driven by
 * constant tables for names, channels, status texts and sensor faults. A poll passes one status
 * table to ReadPortable, which judges the device errors first and fills in values only when there
 * are none. Downloading and parsing are separate steps joined by a byte buffer, so the parser must
 * recognise the format that the download or the card produced. The F 1-3 class picks its path by
 * firmware major version, which it establishes before it talks to the instrument about anything
 * that depends on it.
 */
#include "instruments/DevicePortableLRZ.h"

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoGenericDevice.h"
#include "communication/TalvoTerminal.h"
#include "core/DeviceTypes.h"
#include "instruments/DeviceDARBEN3F.h"
#include "platform/Clock.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsDARBEN3L3Name, "DARBEN-3 L-3"},
    {&rsDARBEN3LZ3Name, "DARBEN-3 L-Z-3"},
    {&rsZUNAR6LK3Name, "ZUNAR-6 L-K-3"},
    {&rsDARBEN3F1Name, "DARBEN-3 F 1"},
    {&rsDARBEN3F1ZName, "DARBEN-3 F 1-Z"},
    {&rsDARBEN3F13Name, "DARBEN-3 F 1-3"},
    {&rsDARBEN3F1Z3Name, "DARBEN-3 F 1-Z-3"},
    {&rsDARBEN3F43Name, "DARBEN-3 F 4-3"},
    {&rsDARBEN3F4Z3Name, "DARBEN-3 F 4-Z-3"},
    {&rsPortableLRZSentence, "which is a portable device in a black plastic case with a two-line liquid crystal display."},
    {&rsDARBEN3F43Sentence, "which is a portable device in a black plastic case with a two-line liquid crystal display."},
};

using P = TModelParameterSpec;
using DT = TDoubleParameterType;
using IT = TIntegerParameterType;
using S = TPortableStatusText;

// ---- Type records ----------------------------------------------------------

constexpr TTerminalClassGetter kUSB[] = {&TCommunicationTerminalTalvoUSB::StaticClass};
constexpr TTerminalClassGetter kBLEUSB[] = {&TCommunicationTerminalTalvoBLE::StaticClass,
                                            &TCommunicationTerminalTalvoUSB::StaticClass};
constexpr int32_t kMajor1[] = {1};
constexpr int32_t kMajor3[] = {3};
constexpr int32_t kMajor123[] = {1, 2, 3};
constexpr int32_t kPIDsL[] = {4359};
constexpr int32_t kPIDsF1[] = {4134, 4390};
constexpr int32_t kPIDsF13[] = {4108, 4379};
// 4379 is also in kPIDsF13, so this product ID alone does not tell the two models apart.
constexpr int32_t kPIDsF43[] = {4379};

// ---- Aliases ---------------------------------------------------------------

constexpr const TResourceString* kPressureNote[] = {&rsPressureFeatureNote};
constexpr std::span<const TResourceString* const> kNone{};
constexpr int kPressure[] = {kPortableFeaturePressure};
constexpr auto& kThermohygrometer = rsDeviceKindThermohygrometerDARBEN3;

// No pressure feature here, even for the second name: the pressure channel of this model depends
// on a configuration bit read from the instrument, not on the alias.
constexpr TModelAliasSpec kAliasesL3[] = {
    {2, &rsDARBEN3L3Name, &kThermohygrometer, &rsPortableLRZSentence, kNone, {}},
    {2, &rsDARBEN3LZ3Name, &kThermohygrometer, &rsPortableLRZSentence, kPressureNote, {}},
};
constexpr TModelAliasSpec kAliasesLK3[] = {
    {1, &rsZUNAR6LK3Name, &rsDeviceKindHygrometerZUNAR6, &rsPortableLRZSentence, kNone, {}},
};
// Here the alias decides: only a row with kPressure satisfies the WhenFeature condition in
// kParametersF, so the first name has no pressure channel.
constexpr TModelAliasSpec kAliasesF1[] = {
    {2, &rsDARBEN3F1Name, &kThermohygrometer, &rsDARBEN3LSentence, kNone, {}},
    {2, &rsDARBEN3F1ZName, &kThermohygrometer, &rsDARBEN3LSentence, kPressureNote, kPressure},
};
constexpr TModelAliasSpec kAliasesF13[] = {
    {2, &rsDARBEN3F13Name, &kThermohygrometer, &rsPortableLRZSentence, kNone, {}},
    {2, &rsDARBEN3F1Z3Name, &kThermohygrometer, &rsPortableLRZSentence, kPressureNote, kPressure},
};
constexpr TModelAliasSpec kAliasesF43[] = {
    {2, &rsDARBEN3F43Name, &kThermohygrometer, &rsDARBEN3F43Sentence, kNone, {}},
    {2, &rsDARBEN3F4Z3Name, &kThermohygrometer, &rsDARBEN3F43Sentence, kPressureNote, kPressure},
};

// ---- Channels ----------------------------------------------------------------

constexpr int kBlackBallBit = 17;  // of R:28
constexpr int kPressureBit = 11;   // of I:6144
// Parameter addresses in the order of the formula operands: X0 is the temperature at 0, X1 the
// black ball at 12, X2 the humidity at 4 and X3 the pressure at 8. Reordering the list would feed
// the formulas the wrong quantities.
constexpr int32_t kWBGTWithPressure[] = {0, 12, 4, 8};
constexpr int32_t kWBGTWithoutPressure[] = {0, 12, 4};

constexpr P L3Temperature() {
  P p = DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 0, 4);
  // The same cell R:0 is shown under another preset when a black ball is present, so that the two
  // temperatures can be told apart.
  p.AlternativeWhen = WhenStatusBit(kBlackBallBit);
  p.AlternativePreset = static_cast<uint8_t>(DT::dptAirTemperature);
  return p;
}
// A heat-stress index: with the pressure sensor it takes X3 in hPa, else the
// standard atmosphere.
constexpr P WBGT(DT aPreset, const char* aFormula, bool aWithPressure) {
  P p = Calculated(aPreset, aFormula,
                   aWithPressure ? std::span<const int32_t>(kWBGTWithPressure)
                                 : std::span<const int32_t>(kWBGTWithoutPressure),
                   WhenStatusBit(kBlackBallBit));
  // Both conditions must hold. Each index stands in the table twice with opposite pressure
  // conditions, so at most one of the pair applies. The factor turns mmHg into hPa: 760 * 1.3332
  // is 1013.23, close to the fixed 1013.25 of the other variant.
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
// F 1, F 1-3 and F 4-3.
constexpr P kParametersF[] = {
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 0, 4),
    DoubleAt(DT::dptHumidityPercentZero, 'R', 4, 4),
    DoubleAt(DT::dptPressureMMHgZero, 'R', 8, 4, WhenFeature(kPortableFeaturePressure)),
    IntegerAt(IT::iptBatteryPercent, 'R', 54, 2),
};

// ---- Status word R:28 ----------------------------------------------------------

constexpr S kErrors15And3[] = {{15, &rsFlashMemoryFailure}, {3, &rsBatteryCritical}};
// Bit 16 works the other way round from its neighbours: the missing-card text appears while the
// bit is clear.
constexpr S kWarningsCard[] = {{13, &rsBatteryLow},
                               {12, &rsClockOutOfSync},
                               {8, &rsStatisticsMemoryOverflowed},
                               {16, &rsSDCardMissing, true},
                               {0, &rsSDCardFailure}};
constexpr S kWarningsNoCard[] = {{13, &rsBatteryLow}, {12, &rsClockOutOfSync}, {8, &rsStatisticsMemoryOverflowed}};
// F 1-3, firmware 3 and firmware 1 and 2.
constexpr S kErrorsF13v3[] = {{3, &rsBatteryCritical}, {15, &rsFlashMemoryFailure}};
// The same five texts as in kWarningsCard, in another order; the table order is the order in which
// they are appended.
constexpr S kWarningsF13v3[] = {{12, &rsClockOutOfSync},
                                {13, &rsBatteryLow},
                                {16, &rsSDCardMissing, true},
                                {0, &rsSDCardFailure},
                                {8, &rsStatisticsMemoryOverflowed}};
// Firmware 1 and 2 report the flash failure in bit 10, where firmware 3 uses bit 15.
constexpr S kErrorsF13v1[] = {{3, &rsBatteryCritical}, {10, &rsFlashMemoryFailure}};
constexpr S kWarningsF13v1[] = {{0, &rsSDCardFailure}, {8, &rsStatisticsMemoryOverflowed}};

constexpr TPortableStatus kStatusCard{kErrors15And3, kWarningsCard};
constexpr TPortableStatus kStatusNoCard{kErrors15And3, kWarningsNoCard};
// 56 bytes are just enough for the battery cell, which takes bytes 54 and 55.
constexpr TPortableStatus kStatusF13v3{kErrorsF13v3, kWarningsF13v3, true, 56};
// 32 bytes end right after the status word at 28 to 31. The measured values at 0, 4 and 8 are
// covered but the battery at 54 is not, hence the false at the end.
constexpr TPortableStatus kStatusF13v1{kErrorsF13v1, kWarningsF13v1, true, 32, false};

// Sensor faults: only the parameter at the address is put in error.
constexpr TStatusRule kFaultsL3[] = {
    FaultBit(1, 0, rsSensorFailure),
    FaultBit(19, 12, rsSensorFailure),
    FaultBit(2, 4, rsSensorFailure),
    FaultBit(9, 8, rsSensorFailure),
};
constexpr TStatusRule kFaultsLK3[] = {FaultBit(1, 0, rsSensorFailure), FaultBit(2, 4, rsSensorFailure)};
constexpr TStatusRule kFaultsF[] = {FaultBit(1, 0, rsSensorFailure), FaultBit(2, 4, rsSensorFailure),
                                    FaultBit(9, 8, rsSensorFailure)};

constexpr TPeriodSpec kPeriod{{'I', 6146, 2}, 1, 65535};
constexpr TClockSpec kClock{TClockSpec::TForm::Unix1970, {'R', 32, 4}};
// The rules passed here are sensor faults only; device errors and warnings come from a
// TPortableStatus table instead.
constexpr TPollSpec Poll(std::span<const TStatusRule> aFaults) { return {{'R', 28, 4}, {'R', 0, 64}, aFaults}; }

constexpr const TResourceString* kF13OwnTexts[] = {&rsFirmwareVersionUndetermined, &rsUnknownFirmwareVersion};

// False covers both firmware 3 and any unknown version, so callers must test for 3 separately
// before they take the other path.
bool IsSnapshotFirmware(int aMajor) { return aMajor == 1 || aMajor == 2; }

}  // namespace

// The two Init cells supply the bits that the conditions in kParametersL3 test: bit 11 of the
// configuration word and bit 17 of the status word. The status needs all four bytes, because bit
// 17 lies beyond the first two.
const TModelSpec kDARBEN3L3Spec{
    .ClassName = "TDeviceDARBEN3L3",
    .Type = {"{D5D62382-3D68-44CE-B9E6-B5DDBF21A032}", kUSB, kPIDsL, kMajor3},
    .Aliases = kAliasesL3,
    .BuildOnInitialize = true,
    .InitConfig = {'I', 6144, 2},
    .InitStatus = {'R', 28, 4},
    .Parameters = kParametersL3,
    .Poll = Poll(kFaultsL3),
    .Period = kPeriod,
    .Clock = kClock,
};

const TModelSpec kZUNAR6LK3Spec{
    .ClassName = "TDeviceZUNAR6LK3",
    .Type = {"{C8520037-FF37-4437-8BC2-F3D85261A95D}", kUSB, kPIDsL, kMajor3},
    .Aliases = kAliasesLK3,
    .Parameters = kParametersLK3,
    .Poll = Poll(kFaultsLK3),
    .Period = kPeriod,
    .Clock = kClock,
};

const TModelSpec kDARBEN3F1Spec{
    .ClassName = "TDeviceDARBEN3F1",
    .Type = {"{DC0C5423-1F45-4F49-BEC3-722227D49273}", kUSB, kPIDsF1, kMajor1},
    .Aliases = kAliasesF1,
    .Parameters = kParametersF,
    .Poll = Poll(kFaultsF),
    .Period = kPeriod,
    .Clock = kClock,
};

// One specification serves all three major versions. Its clock cell suits firmware 3; firmware 1
// and 2 keep the time elsewhere, which SynchronizeClock handles.
const TModelSpec kDARBEN3F13Spec{
    .ClassName = "TDeviceDARBEN3F13",
    .Type = {"{427152C3-73B3-4563-9E63-FD0FB265C759}", kUSB, kPIDsF13, kMajor123},
    .Aliases = kAliasesF13,
    .OwnTexts = kF13OwnTexts,
    .Parameters = kParametersF,
    .Poll = Poll(kFaultsF),
    .Period = kPeriod,
    .Clock = kClock,
};

const TModelSpec kDARBEN3F43Spec{
    .ClassName = "TDeviceDARBEN3F43",
    .Type = {"{F3098AE1-AB08-476C-B077-64D5847DA851}", kBLEUSB, kPIDsF43, kMajor3},
    .Aliases = kAliasesF43,
    .Parameters = kParametersF,
    .Poll = Poll(kFaultsF),
    .Period = kPeriod,
    .Clock = kClock,
};

// ---- The shared poll and statistic -------------------------------------------------

const TPortableStatus& TPortableDevice::Status() const { return kStatusCard; }

bool TPortableDevice::ReadPortable(const TPortableStatus& aStatus) {
  uint8_t block[64] = {};
  // The cap keeps a table entry from overrunning the buffer. A table must ask for at least 32
  // bytes, or the status word would be judged partly or wholly from the zeros that fill the block.
  const uint32_t size = std::min<uint32_t>(aStatus.BlockSize, sizeof block);
  if (!CommunicationTerminalTalvo().Read('R', 0, block, size)) return false;
  const std::span<const uint8_t> status(block + 28, 4);
  // Comparing with WhenClear covers both senses: bit 13 set with WhenClear false holds, and so
  // does bit 16 clear with WhenClear true.
  auto holds = [&](const TPortableStatusText& aText) { return GetBit(status.data(), aText.Bit) != aText.WhenClear; };
  for (const TPortableStatusText& e : aStatus.Errors)
    if (holds(e)) AppendErrorString(LoadResString(*e.Text));
  // Judged by the device's whole error text, so a text that was there before this loop also fails
  // the poll.
  const bool failed = !ErrorString().empty();
  if (failed && !aStatus.WarningsWithErrors) {
    SetError(true);
    return false;
  }
  // With an error pending, this point is reached only by tables that set WarningsWithErrors, as
  // both F 1-3 tables do. The poll still fails below, but the user sees the warnings too.
  for (const TPortableStatusText& w : aStatus.Warnings)
    if (holds(w)) AppendWarningString(LoadResString(*w.Text));
  if (failed) {
    SetError(true);
    return false;
  }
  // Only the bytes really read are handed over, so a parameter beyond a short block has no data in
  // it.
  ApplyValueBlock(*this, Spec().Parameters, Spec().Poll.Rules, status, 'R', 0, std::span(block, size));
  // The battery is found by its address, 54 in each table of this file; a model without one gives
  // null and is skipped.
  if (!aStatus.Battery)
    if (TTalvoIntegerParameter* battery = FindTalvoIntegerParameter(this, 54)) battery->SetDormant(true);
  // Must follow the value step, which sets the sensor faults. One broken sensor leaves the channel
  // good; the channel is in error only when all its measured parameters are.
  for (auto& channel : Channels()) channel->SetError(channel->AreAllMeasuredParametersInError());
  return true;
}

bool TPortableDevice::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  return ReadPortable(Status());
}

bool TPortableDevice::DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed,
                                        const TTalvoProgressCallback& aProgress) {
  // The detailed result is kept in the field, because the returned bool cannot tell one kind of
  // failure from another.
  FLastDownloadResult =
      DownloadPortableStatistic(CommunicationTerminalTalvo(), Profile(), aData, aTreatAsOverflowed, aProgress);
  return FLastDownloadResult == TDownloadResult::Ok;
}

bool TPortableDevice::ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  // The length test comes first, so the format test below has its eight leading characters to look
  // at.
  if (aData.size() <= 8) return false;
  if (IsLineBlockData(aData)) return ParseSDCardTextBlocks(*this, aData, Profile(), aProgress);
  return ParseInternalRecords(*this, aData, Profile(), aProgress);
}

bool TPortableDevice::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  if (!WriteCell(terminal, {'R', 24, 4}, 0)) return false;
  uint8_t status[4];
  if (!terminal.Read('R', 28, status, 4)) return false;
  // The whole word is written back with only the overflow bit changed: 0x00012100 becomes
  // 0x00012000, and the card and battery bits survive.
  SetBit(status, 8, false);
  if (!terminal.Write('R', 28, status, 4)) return false;
  const TCellSpec command = ClearCommand();
  // Classes that keep the default command have area 0 and finish here with true. The F 1 and F 4-3
  // classes write 5 into the four bytes at R:56.
  return command.Area == 0 || WriteCell(terminal, command, ClearCommandValue());
}

TDeviceCommands TDevicePortableLRZ::DeviceAdditionalCommands() {
  TDeviceCommands commands = TPortableDevice::DeviceAdditionalCommands();
  TDeviceCommand read;
  read.Text = LoadResString(rsReadStatisticFromSDCard);
  read.ImageIndex = 12;
  // The action holds a bare pointer to this device, so the command list must not be used after the
  // device is destroyed.
  read.Action = [this] { ReadStatisticFromSDCard(); };
  commands.push_back(std::move(read));
  return commands;
}

bool TDevicePortableLRZ::LoadSDCardStatistic(const std::string& aPath, TTalvoBytes& aData,
                                             const TTalvoProgressCallback&) {
  return LoadSDCardTextFile(aPath, aData);
}

bool TDevicePortableLRZ::ParseSDCardStatistic(const std::string&, const TTalvoBytes& aData,
                                              const TTalvoProgressCallback& aProgress) {
  // A card file is known to be text, so the format test of ParseStatistic is not needed.
  return ParseSDCardTextBlocks(*this, aData, Profile(), aProgress);
}

// ---- DARBEN-3 F 1-3 ------------------------------------------------------------------

namespace {
bool IsTextFile(const std::string& aPath) {
  // The length test guards the subtraction, which would wrap round for a shorter path. The
  // comparison is case-sensitive: "log.xls" is a text file, while "log.XLS" is taken for a card
  // root.
  return aPath.size() >= 4 && aPath.compare(aPath.size() - 4, 4, ".xls") == 0;
}
}  // namespace

bool TDeviceDARBEN3F13::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  // The version has to be known before the block is read, since it decides the block size and the
  // meaning of the status bits.
  if (!EnsureVersion()) {
    AppendErrorString(LoadResString(rsFirmwareVersionUndetermined));
    SetError(true);
    return false;
  }
  if (IsSnapshotFirmware(MajorVersion())) return ReadPortable(kStatusF13v1);
  if (MajorVersion() == 3) return ReadPortable(kStatusF13v3);
  // Any other major, such as 0 or 4, ends here: without a known layout no value is read.
  AppendErrorString(LoadResString(rsUnknownFirmwareVersion));
  SetError(true);
  return false;
}

bool TDeviceDARBEN3F13::LoadSDCardStatistic(const std::string& aPath, TTalvoBytes& aData,
                                            const TTalvoProgressCallback&) {
  if (IsTextFile(aPath)) return LoadSDCardTextFile(aPath, aData);
  // The profile's capacity cap is passed on as the limit for the card read, as it is for the
  // download from the instrument.
  return LoadSDCardSnapshots(aPath, Profile().CapacityCap, aData);
}

bool TDeviceDARBEN3F13::ParseSDCardStatistic(const std::string& aPath, const TTalvoBytes& aData,
                                             const TTalvoProgressCallback& aProgress) {
  // The format is decided by the path again, not by the data, so the caller must pass the same
  // path that was given to LoadSDCardStatistic.
  if (IsTextFile(aPath)) return ParseSDCardTextBlocks(*this, aData, Profile(), aProgress);
  return ParseSnapshots(*this, aData, aProgress);
}

bool TDeviceDARBEN3F13::DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed,
                                          const TTalvoProgressCallback& aProgress) {
  // Emptied before the version check, so a failed download does not leave the caller with old
  // data.
  aData.clear();
  if (!EnsureVersion()) return false;
  if (IsSnapshotFirmware(MajorVersion())) {
    FLastDownloadResult = DownloadSnapshots(CommunicationTerminalTalvo(), Profile().CapacityCap, aData, aProgress);
    return FLastDownloadResult == TDownloadResult::Ok;
  }
  if (MajorVersion() == 3) return TPortableDevice::DownloadStatistic(aData, aTreatAsOverflowed, aProgress);
  return false;
}

bool TDeviceDARBEN3F13::ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  // The version is not fetched here, as parsing does not talk to the instrument. The object must
  // already hold the major version that the data came from; an unknown one gives false.
  if (IsSnapshotFirmware(MajorVersion())) return ParseSnapshots(*this, aData, aProgress);
  if (MajorVersion() == 3) return TPortableDevice::ParseStatistic(aData, aProgress);
  return false;
}

bool TDeviceDARBEN3F13::SynchronizeClock() {
  if (!EnsureVersion()) return false;
  if (IsSnapshotFirmware(MajorVersion())) {
    const TTalvoBytes now = TalvoTimeNow();
    // Firmware 1 and 2 take the time as six bytes in R:30 to R:35, not as the four-byte count at
    // R:32. The size test ensures that six bytes exist before the pointer is used.
    return now.size() >= 6 && CommunicationTerminalTalvo().Write('R', 30, now.data(), 6);
  }
  if (MajorVersion() == 3) return WriteClock(CommunicationTerminalTalvo(), kClock, NowUnixMs());
  return false;
}

bool TDeviceDARBEN3F13::ClearStatistic() {
  if (!EnsureVersion()) return false;
  const int major = MajorVersion();
  // An unknown firmware has no known command cell: nothing is written.
  if (!IsSnapshotFirmware(major) && major != 3) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  if (!WriteCell(terminal, {'R', 24, 4}, 0)) return false;
  // Two bytes, unlike the four in the base class: a four-byte write would also cover R:30 and
  // R:31, where firmware 1 and 2 keep the start of their clock. Bit 8 lies within the first two.
  uint8_t status[2];
  if (!terminal.Read('R', 28, status, 2)) return false;
  SetBit(status, 8, false);
  if (!terminal.Write('R', 28, status, 2)) return false;
  // The command goes last, after the pointer and the overflow bit. Both its width and its value
  // differ from the F 1, which writes a four-byte 5.
  return WriteCell(terminal, {'R', IsSnapshotFirmware(major) ? 50 : 56, 2}, 1);
}

// ---- DARBEN-3 F 4-3 ------------------------------------------------------------------

const TPortableStatus& TDeviceDARBEN3F43::Status() const { return kStatusNoCard; }

bool TDeviceDARBEN3F43::DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed,
                                          const TTalvoProgressCallback& aProgress) {
  FLastDownloadResult =
      DownloadInternalMemory(CommunicationTerminalTalvo(), Profile(), aData, aTreatAsOverflowed, aProgress);
  return FLastDownloadResult == TDownloadResult::Ok;
}

bool TDeviceDARBEN3F43::ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  // Must stay paired with DownloadStatistic above: that fetches internal memory only, so the data
  // goes straight to the binary record parser without a test for line blocks.
  return ParseInternalRecords(*this, aData, Profile(), aProgress);
}

}  // namespace mrl
