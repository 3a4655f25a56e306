/*
 * Describes one thermohygrometer through constant tables and adds the two operations that need
 * code of their own. A poll collects the values, the configuration word and the status word before
 * it applies anything, then lets one rule table judge both words as a single 64-bit status.
 * Clearing the archive goes through that same configuration word, so its other bits have to
 * survive the write.
 */
#include "instruments/DeviceDARBEN3F8A.h"

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoTerminal.h"
#include "core/DeviceTypes.h"
#include "instruments/DeviceDARBEN3F.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsDARBEN3F8AName, "DARBEN-3 F 8-A"},
    {&rsDARBEN3F8ZAName, "DARBEN-3 F 8-Z-A"},
};

using DT = TDoubleParameterType;

constexpr TTerminalClassGetter kUSBUDP[] = {&TCommunicationTerminalTalvoUSB::StaticClass,
                                            &TCommunicationTerminalTalvoUDP::StaticClass};
constexpr int32_t kPIDs[] = {4131, 4387};
constexpr int32_t kMajor1[] = {1};

constexpr const TResourceString* kPressureNote[] = {&rsPressureFeatureNote};
constexpr std::span<const TResourceString* const> kNoNotes{};
constexpr TModelAliasSpec kAliases[] = {
    {2, &rsDARBEN3F8AName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3F8Sentence, kNoNotes, {}},
    {2, &rsDARBEN3F8ZAName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3F8Sentence, kPressureNote, {}},
};

// Counted within the configuration word I:16 that InitConfig names, so without the kConfig offset
// the status rules add for that word.
constexpr int kPressureFittedBit = 17;
constexpr TModelParameterSpec kParameters[] = {
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 0, 4),
    DoubleAt(DT::dptHumidityPercentZero, 'R', 4, 4),
    DoubleAt(DT::dptPressureMMHgZero, 'R', 8, 4, WhenConfigBit(kPressureFittedBit)),
};

// R:32 bits 0-31, then I:16 as bits 32-63.
constexpr int kConfig = 32;
constexpr TStatusRule kStatus[] = {
    DeviceErrorBit(1, rsConfigurationMissing),
    WarningBit(5, rsLSEGeneratorFailure),
    WarningBit(0, rsClockOutOfSync),
    WarningBit(kConfig + 24, rsStatisticsMemoryOverflowed),
    FaultBit(2, 0, rsSensorFailure),
    FaultBit(3, 4, rsSensorFailure),
    FaultBit(4, 8, rsSensorFailure),
};

constexpr TPeriodSpec kPeriod{{'I', 20, 2}, 1, 65535};
constexpr TClockSpec kClock{TClockSpec::TForm::Unix2000, {'R', 36, 4}};

// The write pointer R:40 is checked against the archive size R:48 and the
// size against the model's capacity before anything is sized.
constexpr TDownloadSpec Download() {
  // The wrap flag is bit 24 here because Status is I:16 alone; the status rules see the same flag
  // as bit 32 + 24 = 56.
  TDownloadSpec d;
  d.Status = {'I', 16, 4};
  d.OverflowBit = 24;
  d.Pointer = {'R', 40, 4};
  d.FullSizeKind = TDownloadSpec::TFullSize::Cell;
  d.FullSizeCell = {'R', 48, 4};
  d.BlockCOM = d.BlockUSB = d.BlockBLE = d.BlockOther = 128;
  d.HardCap = 16u << 20;
  return d;
}

constexpr TArchiveCField kFields[] = {{0, 0}, {4, 4}, {8, 8}};
constexpr TArchiveCSpec kArchive{16, 12, true, kFields, {}, &rsSensorFailure, true};

}  // namespace

// Poll names just the four bytes at R:32, yet one rule reaches bit 56. ReadDevice therefore takes
// only the rules from Poll and spells out its own addresses, so a changed cell has to be changed
// in both places.
const TModelSpec kDARBEN3F8ASpec{
    .ClassName = "TDeviceDARBEN3F8A",
    .Type = {"{822DF450-1D39-43A4-AC49-170E53D5B31E}", kUSBUDP, kPIDs, kMajor1},
    .Aliases = kAliases,
    .BuildOnInitialize = true,
    .InitConfig = {'I', 16, 4},
    .Parameters = kParameters,
    .Poll = {{'R', 32, 4}, {'R', 0, 12}, kStatus},
    .Period = kPeriod,
    .Clock = kClock,
    .Download = Download(),
    .Archive = {.Engine = TArchiveSpec::TEngine::C, .C = &kArchive},
};

bool TDeviceDARBEN3F8A::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  std::vector<uint8_t> values(12), status(8);
  if (!terminal.Read('R', 0, values.data(), 12)) return false;
  // The +4 puts I:16 behind R:32 in the buffer, which is what makes kConfig equal 32.
  if (!terminal.Read('I', 16, status.data() + 4, 4)) return false;
  if (!terminal.Read('R', 32, status.data(), 4)) return false;
  const std::span<const TStatusRule> rules = Spec().Poll.Rules;
  if (!ApplyStatusRules(*this, rules, status)) return false;
  ApplyValueBlock(*this, Spec().Parameters, rules, status, 'R', 0, values);
  for (auto& channel : Channels()) channel->SetError(channel->AreAllMeasuredParametersInError());
  return true;
}

bool TDeviceDARBEN3F8A::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t word[4];
  if (!terminal.Read('I', 16, word, 4)) return false;
  // The word also carries the pressure bit 17 and the wrap bit 24, so it is read first and written
  // back whole with one bit changed.
  SetBit(word, 26, true);
  return terminal.Write('I', 16, word, 4);
}

}  // namespace mrl
