/*
 * Serves a USB and a serial model whose memory layout depends on the firmware major. The firmware
 * table ties each major to its download, archive, status and clock descriptions, and the poll and
 * clock setting look up their part there, while the archive clear branches on the major itself. A
 * version that is not known gets a reduced set of status rules and no clock or clear command. A
 * new generation needs both a table row and a branch in the clear.
 */
#include "instruments/DeviceDARBEN3FN.h"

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
    {&rsDARBEN3F6NName, "DARBEN-3 F 6-N"},
    {&rsDARBEN3F6ZNName, "DARBEN-3 F 6-Z-N"},
    {&rsDARBEN3F8NName, "DARBEN-3 F 8-N"},
    {&rsDARBEN3F8ZNName, "DARBEN-3 F 8-Z-N"},
    {&rsDARBEN3FNSentence, "which is a portable device in a black metal dust- and moisture-proof (IP65) case."},
};

using DT = TDoubleParameterType;
using IT = TIntegerParameterType;
using F = TArchiveAField;

// Equal to -2147483647, which lies outside the ranges of I16, U8 and I8, so no raw field of the
// older records can match it as a fault marker.
constexpr int32_t kNoFault = -0x7FFFFFFF;

constexpr TTerminalClassGetter kUSB[] = {&TCommunicationTerminalTalvoUSB::StaticClass};
constexpr TTerminalClassGetter kCOM[] = {&TCommunicationTerminalTalvoCOM::StaticClass};
constexpr int32_t kPIDs[] = {4125, 4379};
constexpr int32_t kMajors[] = {1, 2, 3};

constexpr const TResourceString* kPressureNote[] = {&rsPressureFeatureNote};
constexpr int kPressure[] = {kDARBEN3FNFeaturePressure};
constexpr std::span<const TResourceString* const> kNoNotes{};
constexpr TModelAliasSpec kAliases6N[] = {
    {2, &rsDARBEN3F6NName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3FNSentence, kNoNotes, {}},
    {2, &rsDARBEN3F6ZNName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3FNSentence, kPressureNote, kPressure},
};
constexpr TModelAliasSpec kAliases8N[] = {
    {2, &rsDARBEN3F8NName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3FNSentence, kNoNotes, {}},
    {2, &rsDARBEN3F8ZNName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3FNSentence, kPressureNote, kPressure},
};

// The battery is declared two bytes wide at 54, but the poll reads 55 bytes, so only the first of
// the two arrives. ReadDevice supplies the other by sign extension.
constexpr TModelParameterSpec kParameters[] = {
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 0, 4),
    DoubleAt(DT::dptHumidityPercentZero, 'R', 4, 4),
    DoubleAt(DT::dptPressureMMHgZero, 'R', 8, 4, WhenFeature(kDARBEN3FNFeaturePressure)),
    IntegerAt(IT::iptBatteryPercent, 'R', 54, 2),
};

// Status word R:28 by generation; the faults are the same in each.
constexpr TStatusRule kStatusOlder[] = {
    DeviceErrorBit(10, rsFlashMemoryFailure), WarningBit(3, rsBatteryLow),
    WarningBit(8, rsStatisticsMemoryOverflowed), FaultBit(1, 0, rsSensorFailure),
    FaultBit(2, 4, rsSensorFailure), FaultBit(9, 8, rsSensorFailure),
};
// The flash failure sits at bit 15 here and at bit 10 in the older word, so each table fits only
// its own generation. kStatusUnknown leaves that bit out for the same reason.
constexpr TStatusRule kStatusNewer[] = {
    DeviceErrorBit(15, rsFlashMemoryFailure), WarningBit(12, rsClockOutOfSync),
    WarningBit(3, rsBatteryLow), WarningBit(8, rsStatisticsMemoryOverflowed),
    FaultBit(1, 0, rsSensorFailure), FaultBit(2, 4, rsSensorFailure),
    FaultBit(9, 8, rsSensorFailure),
};
constexpr TStatusRule kStatusUnknown[] = {
    WarningBit(3, rsBatteryLow), WarningBit(8, rsStatisticsMemoryOverflowed),
    FaultBit(1, 0, rsSensorFailure), FaultBit(2, 4, rsSensorFailure),
    FaultBit(9, 8, rsSensorFailure),
};

constexpr TPeriodSpec kPeriod{{'I', 6146, 2}, 1, 65535};
constexpr TClockSpec kClockOlder{TClockSpec::TForm::SixBytes, {'R', 30, 6}};
// The instrument's local time as seconds since 1970.
constexpr TClockSpec kClockNewer{TClockSpec::TForm::Unix1970, {'R', 32, 4}};

// The archive's byte count (R:24, or R:50 once wrapped) is checked against
// the largest archive the line holds before anything is sized.
constexpr TDownloadSpec Download(TCellSpec aPageCell) {
  TDownloadSpec d;
  d.Status = {'R', 28, 2};
  d.OverflowBit = 8;
  d.Pointer = {'R', 24, 4};
  d.FullSizeKind = TDownloadSpec::TFullSize::Cell;
  d.FullSizeCell = {'R', 50, 4};
  d.BlockCOM = d.BlockBLE = d.BlockOther = 64;
  d.BlockUSB = 128;
  d.PageKind = TDownloadSpec::TPage::BaseOffset;
  d.PageCell = aPageCell;
  d.HardCap = 16u << 20;
  return d;
}
constexpr TDownloadSpec kDownloadOlder = Download({'R', 36, 4});
constexpr TDownloadSpec kDownloadNewer = Download({'R', 60, 4});
// Another major: no page cell, so a serial download fails at its first
// page selection while USB, which needs none, reads to the end.
constexpr TDownloadSpec kDownloadOther = Download({});

constexpr F kFieldsOlder[] = {
    {0, F::TType::I16, 10, kNoFault, 0},
    {2, F::TType::U8, 1, kNoFault, 4},
    {3, F::TType::I8, 1, kNoFault, 8, false, 700},
};
// The three values fill the 4-byte record (2 + 1 + 1), which leaves no room for a time; the time
// has to come from headers in the stream. The temperature is scaled by 10, so a raw 235 is 23.5.
constexpr TArchiveBSpec ArchiveOlder() {
  TArchiveBSpec b;
  b.RecordSize = 4;
  b.Fields = kFieldsOlder;
  b.AtNext = TArchiveBSpec::TAtNext::ReturnTrue;
  b.InvalidHeader = TArchiveBSpec::TInvalidHeader::ForgetTime;
  return b;
}
constexpr TArchiveBSpec kArchiveOlderB = ArchiveOlder();
constexpr TArchiveSpec kArchiveOlder{TArchiveSpec::TEngine::B, nullptr, &kArchiveOlderB};

// Values start at byte 4 of the 8-byte record. The fault markers are one bit pattern seen through
// different types: all ones is -1 as I16 or I8 and 255 as U8.
constexpr F kFieldsNewer[] = {
    {4, F::TType::I16, 10, -1, 0},
    {6, F::TType::U8, 1, 255, 4},
    {7, F::TType::I8, 1, -1, 8, false, 700},
};
constexpr TArchiveASpec kArchiveNewerA{8, 0, -1, 8, 4, 54, 255, kFieldsNewer, &rsSensorFailure};
constexpr TArchiveSpec kArchiveNewer{TArchiveSpec::TEngine::A, &kArchiveNewerA};
constexpr TArchiveSpec kNoArchive{};

// Majors 1 and 2 share every table. The range 0 to 0x7FFFFFFF takes in all minors from 0 up. The
// -1 row stands for the other majors, and its null clock is what makes SynchronizeClock refuse
// them.
constexpr TFirmwareVariant kFirmware[] = {
    {1, 0, 0x7FFFFFFF, &kDownloadOlder, &kArchiveOlder, {}, {}, kStatusOlder, &kClockOlder},
    {2, 0, 0x7FFFFFFF, &kDownloadOlder, &kArchiveOlder, {}, {}, kStatusOlder, &kClockOlder},
    {3, 0, 0x7FFFFFFF, &kDownloadNewer, &kArchiveNewer, {}, {}, kStatusNewer, &kClockNewer},
    {-1, 0, 0x7FFFFFFF, &kDownloadOther, &kNoArchive, {}, {}, kStatusUnknown, nullptr},
};

}  // namespace

const TModelSpec kDARBEN3F6NSpec{
    .ClassName = "TDeviceDARBEN3F6N",
    .Type = {"{1DAB6A4D-6B26-4AB4-B99D-99908F73351B}", kUSB, kPIDs, kMajors},
    .Aliases = kAliases6N,
    .Parameters = kParameters,
    .Poll = {{'R', 28, 4}, {'R', 0, 55}, kStatusUnknown},
    .Period = kPeriod,
    .Download = kDownloadOther,
    .Archive = kNoArchive,
    .Firmware = kFirmware,
};

// Differs from the 6-N description only in class name, identifier, terminal and aliases; memory
// map and firmware rows are shared, so a change to those reaches both models.
const TModelSpec kDARBEN3F8NSpec{
    .ClassName = "TDeviceDARBEN3F8N",
    .Type = {"{AF73EBE4-F523-4CD3-BDAA-48AC41BE6FE9}", kCOM, kPIDs, kMajors},
    .Aliases = kAliases8N,
    .Parameters = kParameters,
    .Poll = {{'R', 28, 4}, {'R', 0, 55}, kStatusUnknown},
    .Period = kPeriod,
    .Download = kDownloadOther,
    .Archive = kNoArchive,
    .Firmware = kFirmware,
};

bool TDeviceDARBEN3FN::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  const TPollSpec& poll = Spec().Poll;
  // Poll.Values.Size must stay at 55 or more, because the code below indexes the status at bytes
  // 28 to 31 and the battery at byte 54.
  std::vector<uint8_t> block(static_cast<std::size_t>(poll.Values.Size));
  if (!CommunicationTerminalTalvo().Read('R', 0, block.data(), static_cast<uint32_t>(block.size()))) return false;
  // The generation of the version read at this poll; no version read, no
  // generation's own bits.
  const TFirmwareVariant* variant =
      MajorVersion() >= 0 ? FindFirmwareVariant(Spec(), MajorVersion(), MinorVersion()) : nullptr;
  const std::span<const TStatusRule> rules = variant != nullptr ? variant->Rules : poll.Rules;
  const std::span<const uint8_t> status(block.data() + 28, 4);
  if (!ApplyStatusRules(*this, rules, status)) return false;
  ApplyValueBlock(*this, Spec().Parameters, rules, status, 'R', 0, block);
  // The battery is a signed byte (200 reads -56 %).
  if (TTalvoIntegerParameter* battery = FindTalvoIntegerParameter(this, 54)) {
    // The second byte repeats the sign: 200 is 0xC8 with bit 7 set, giving 0xFFC8 = -56, while 100
    // is 0x64 and stays 0x0064. This runs after ApplyValueBlock so that the extended value is the
    // one that remains.
    const uint8_t extended[2] = {block[54], static_cast<uint8_t>(block[54] & 0x80 ? 0xFF : 0x00)};
    battery->DecodeMemory(extended, 0);
  }
  for (auto& channel : Channels()) channel->SetError(channel->AreAllMeasuredParametersInError());
  return true;
}

bool TDeviceDARBEN3FN::SynchronizeClock() {
  // Nothing is written unless the firmware row names a clock cell, because the two generations
  // keep time at different addresses and in different forms.
  const TFirmwareVariant* variant = FirmwareVariant();
  if (variant == nullptr || variant->Clock == nullptr) return false;
  return WriteClock(CommunicationTerminalTalvo(), *variant->Clock, NowUnixMs());
}

bool TDeviceDARBEN3FN::ClearStatistic() {
  // The version must be known first, since the two generations are cleared by different commands.
  // A major other than 1, 2 or 3 returns false with nothing written.
  if (!EnsureVersion()) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  const int major = MajorVersion();
  if (major == 1 || major == 2) {
    // The older generation's pointer is cleared as a u16.
    if (!WriteCell(terminal, {'R', 24, 2}, 0)) return false;
    // The pointer is already 0 at this point, so a false from here on means the wrap bit may still
    // be set. Calling again repeats both steps.
    uint8_t word[2];
    if (!terminal.Read('R', 28, word, 2)) return false;
    SetBit(word, 8, false);
    return terminal.Write('R', 28, word, 2);
  }
  if (major == 3) {
    // Four bytes are needed to reach bit 31, where the older branch manages with two. The read
    // before the write keeps the remaining status bits as they were.
    uint8_t word[4];
    if (!terminal.Read('R', 28, word, 4)) return false;
    SetBit(word, 31, true);
    return terminal.Write('R', 28, word, 4);
  }
  return false;
}

}  // namespace mrl
