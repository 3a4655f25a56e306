/*
 * Reads the values, warnings and faults of three gas analyser models and resets the archive of the
 * two portable ones, with most of the behaviour held in constant tables. One slot table yields the
 * parameters, the sensor fault rules and the archive fields, so a gas keeps the same address and
 * bit number in each of them. The portable models share one poll, which takes a single block and
 * works through early warnings, errors, later warnings and values in that order, with the texts
 * supplied by the derived class. The stationary model builds its own channel from the lowest
 * fitted slot and decodes a separate status byte. The poll finds parameters by address, so
 * initialisation has to build them first.
 */
#include "instruments/DeviceKAMUR9.h"

#include <array>

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoGenericDevice.h"
#include "communication/TalvoTerminal.h"
#include "core/DeviceTypes.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsKAMUR9KLNName, "KAMUR-9 K-L-N"},
    {&rsKAMUR9KZNName, "KAMUR-9 K-Z-N"},
    {&rsKAMUR9RKName, "KAMUR-9 R-K"},
    {&rsKAMUR9KLNSentence, "which is a portable device in a black metal case with a one-line liquid crystal display."},
    {&rsKAMUR9KZNSentence,
     "which is a portable device in a black plastic case with a two-line liquid crystal display."},
    {&rsKAMUR9RKSentence, "which is a stationary device in a gray plastic case with a one-line segment LED indicator."},
    {&rsKAMUR9TwoRelays, "The device has 2 relays."},
    {&rsKAMUR9PressureManual, "The pressure sensor is broken or missing, manual pressure value is used"},
    {&rsKAMUR9PressureDefault, "The pressure sensor is broken or missing, default pressure value is used"},
    {&rsStatisticsParseError, "Statistics parse error!"},
};

using DT = TDoubleParameterType;
using F = TArchiveAField;

// ---- The slot table ------------------------------------------------------------
// Slot k: configuration bit 8+k, current value f32 at R:4k, fault bit 8+k of
// the status word, archive value i16 / scale.

struct TKAMUR9Slot {
  // Address ties the tables together: the parameter, its fault rule and its archive field are
  // matched by it.
  DT Preset;
  int32_t Address;
  int32_t Scale;
  int ConfigBit;
};
// Row k must keep address 4k and bit 8+k: H2S is k = 5, so address 20 and bit 13. The row order is
// also the field order of an archive record, and the stationary model takes the first match as its
// lowest slot, so rows must not be reordered.
constexpr TKAMUR9Slot kSlots[] = {
    {DT::dptCH4PercentTwo, 0, 100, 8},  {DT::dptO2PercentOne, 4, 100, 9}, {DT::dptCO2PPMZero, 8, 100, 10},
    {DT::dptCOMGM3Zero, 12, 10, 11},    {DT::dptNH3MGM3One, 16, 10, 12},  {DT::dptH2SMGM3One, 20, 10, 13},
    {DT::dptNO2MGM3One, 24, 10, 14},    {DT::dptSO2MGM3One, 28, 10, 15},
};
constexpr std::size_t kSlotCount = std::size(kSlots);

// Built at compile time for the eight slots, whatever is fitted. The condition on the
// configuration bit decides which of them a particular device gets.
constexpr auto kParameters = [] {
  std::array<TModelParameterSpec, kSlotCount> a{};
  for (std::size_t k = 0; k < kSlotCount; ++k)
    a[k] = DoubleAt(kSlots[k].Preset, 'R', kSlots[k].Address, 4, WhenConfigBit(kSlots[k].ConfigBit));
  return a;
}();

// Sensor faults: address 4k -> bit 8+k of the status word.
constexpr auto kSensorFaults = [] {
  std::array<TStatusRule, kSlotCount> a{};
  // The configuration bit number doubles as the status bit number: CO2 has bit 10 in both words,
  // and its rule points at address 8.
  for (std::size_t k = 0; k < kSlotCount; ++k) a[k] = FaultBit(kSlots[k].ConfigBit, kSlots[k].Address, rsSensorFailure);
  return a;
}();

// The archive record: one i16 per fitted sensor, in slot order.
constexpr auto kArchiveFields = [] {
  std::array<F, kSlotCount> a{};
  // The leading 0 is the same in each field because a position depends on which sensors are
  // fitted. With O2 and CO alone a record takes 4 bytes, O2 first and CO at byte 2. A raw CO value
  // of 125 with scale 10 means 12.5.
  for (std::size_t k = 0; k < kSlotCount; ++k) a[k] = {0, F::TType::I16, kSlots[k].Scale, 0, kSlots[k].Address};
  return a;
}();

constexpr TArchiveBSpec ArchiveB() {
  TArchiveBSpec b;
  b.HeaderPadding = 4;
  b.UnitsPerSecond = 1;
  // No fixed record size can be given, since a record grows by 2 bytes per fitted sensor;
  // PackedPresentFields goes with this.
  b.RecordSize = 0;
  b.Fields = kArchiveFields;
  b.FaultText = nullptr;  // no fault value
  b.AtNext = TArchiveBSpec::TAtNext::ResultOfTime;
  b.InvalidHeader = TArchiveBSpec::TInvalidHeader::Fail;
  b.InvalidHeaderText = &rsStatisticsParseError;
  b.PackedPresentFields = true;
  return b;
}
constexpr TArchiveBSpec kArchive = ArchiveB();

// ---- Status word R:78 -------------------------------------------------------------

constexpr TStatusRule kFlash[] = {DeviceErrorBit(0, rsFlashMemoryFailure)};
constexpr TStatusRule kKLNWarnings[] = {WarningBit(5, rsBatteryLow), WarningBit(7, rsStatisticsMemoryOverflowed)};
constexpr TStatusRule kKZNBeforeError[] = {WarningBit(5, rsBatteryCritical)};
constexpr TStatusRule kKZNWarnings[] = {WarningBit(6, rsBatteryLow), WarningBit(7, rsStatisticsMemoryOverflowed)};
// The two models give bits 5 and 6 different meanings. Here bit 5 is a low battery, reported after
// the error test; on the other model bit 5 is a critical battery, reported before it, and bit 6 is
// the low one.
const TKAMUR9StatusTexts kKLNStatus{{}, kFlash, &rsKAMUR9PressureManual, kKLNWarnings};
const TKAMUR9StatusTexts kKZNStatus{kKZNBeforeError, kFlash, &rsKAMUR9PressureDefault, kKZNWarnings};

constexpr int kPressureBit = 1;
constexpr int kOverflowBit = 7;
// The gases whose reading depends on the pressure.
constexpr int32_t kPressureDependent[] = {0, 4, 8};

// ---- Type records, aliases ---------------------------------------------------------

constexpr TTerminalClassGetter kUSB[] = {&TCommunicationTerminalTalvoUSB::StaticClass};
constexpr int32_t kMajorKLN[] = {2, 3, 4, 5};
constexpr int32_t kMajor1[] = {1};
constexpr int32_t kPIDsKLN[] = {4107};
constexpr int32_t kPIDsKZN[] = {4106};
constexpr int32_t kPIDsRK[] = {4104};
constexpr std::span<const TResourceString* const> kNone{};
constexpr const TResourceString* kRelays[] = {&rsKAMUR9TwoRelays};

constexpr TModelAliasSpec kAliasesKLN[] = {{8, &rsKAMUR9KLNName, &rsDeviceKindGasAnalyzerKAMUR9, &rsKAMUR9KLNSentence, kNone, {}}};
constexpr TModelAliasSpec kAliasesKZN[] = {{8, &rsKAMUR9KZNName, &rsDeviceKindGasAnalyzerKAMUR9, &rsKAMUR9KZNSentence, kNone, {}}};
constexpr TModelAliasSpec kAliasesRK[] = {{8, &rsKAMUR9RKName, &rsDeviceKindGasAnalyzerKAMUR9, &rsKAMUR9RKSentence, kRelays, {}}};

constexpr TDownloadSpec Download() {
  // The pointer R:76 and the overflow bit of R:78 are the two cells that ClearStatistic resets, so
  // a change of either address must be made there as well. The size 65504 fits the 2-byte pointer
  // and is not a multiple of the block: 511 blocks of 128 bytes leave 96.
  TDownloadSpec d;
  d.Status = {'R', 78, 2};
  d.OverflowBit = kOverflowBit;
  d.Pointer = {'R', 76, 2};
  d.FullSizeKind = TDownloadSpec::TFullSize::Constant;
  d.FullSizeConstant = 65504;
  d.BlockCOM = d.BlockUSB = d.BlockBLE = d.BlockOther = 128;
  d.PageKind = TDownloadSpec::TPage::None;
  d.HardCap = 65504;
  return d;
}
constexpr TDownloadSpec kDownload = Download();
// The period is a 16-bit cell, hence the upper limit 65535; zero is outside the range.
constexpr TPeriodSpec kPeriod{{'I', 6146, 2}, 1, 65535};
constexpr TClockSpec kClock{TClockSpec::TForm::SixBytes, {'R', 80, 6}};

constexpr const TResourceString* kOwnPortable[] = {&rsKAMUR9PressureManual, &rsKAMUR9PressureDefault,
                                                   &rsStatisticsParseError};
constexpr const TResourceString* kOwnRK[] = {&rsKAMUR9PressureDefault};

constexpr TCellSpec kConfig{'I', 6144, 2};
constexpr TCellSpec kValues{'R', 0, 128};

// Looks at the parameters really built, not at the configuration word, so the answer follows the
// last initialisation. The stationary model's ReadDevice repeats the same three addresses in its
// own test.
bool HasPressureDependentGas(const TDevice& aDevice) {
  for (int32_t a : kPressureDependent)
    if (FindTalvoDoubleParameter(&aDevice, a) != nullptr) return true;
  return false;
}

}  // namespace

// ReadDevice takes Parameters and Poll.Rules from this record through Spec(), so the table and the
// poll have to agree on addresses and bits.
const TModelSpec kKAMUR9KLNSpec{
    .ClassName = "TDeviceKAMUR9KLN",
    .Type = {"{D7A9415F-A0B2-4768-9B95-4A4C6597ED99}", kUSB, kPIDsKLN, kMajorKLN},
    .Aliases = kAliasesKLN,
    .OwnTexts = kOwnPortable,
    .BuildOnInitialize = true,
    .InitConfig = kConfig,
    .Parameters = kParameters,
    .Poll = {{'R', 78, 2}, kValues, kSensorFaults},
    .Period = kPeriod,
    .Clock = kClock,
    .Download = kDownload,
    .Archive = {.Engine = TArchiveSpec::TEngine::B, .B = &kArchive},
};

const TModelSpec kKAMUR9KZNSpec{
    .ClassName = "TDeviceKAMUR9KZN",
    .Type = {"{67FEA118-8DB7-46AB-8BD4-6FCB9620415E}", kUSB, kPIDsKZN, kMajor1},
    .Aliases = kAliasesKZN,
    .OwnTexts = kOwnPortable,
    .BuildOnInitialize = true,
    .InitConfig = kConfig,
    .Parameters = kParameters,
    .Poll = {{'R', 78, 2}, kValues, kSensorFaults},
    .Period = kPeriod,
    .Clock = kClock,
    .Download = kDownload,
    .Archive = {.Engine = TArchiveSpec::TEngine::B, .B = &kArchive},
};

// Has no period, clock, download or archive entry. The poll rules are empty because ReadDevice of
// this class tests the bits of R:72 itself.
const TModelSpec kKAMUR9RKSpec{
    .ClassName = "TDeviceKAMUR9RK",
    .Type = {"{9E08CC4B-34FD-42C0-9F70-2D592EDF6BC0}", kUSB, kPIDsRK, kMajor1},
    .Aliases = kAliasesRK,
    .OwnTexts = kOwnRK,
    .BuildOnInitialize = true,
    .InitConfig = kConfig,
    .Parameters = kParameters,
    .Poll = {{'R', 72, 1}, kValues, {}},
};

const TKAMUR9StatusTexts& TDeviceKAMUR9KLN::StatusTexts() const { return kKLNStatus; }
const TKAMUR9StatusTexts& TDeviceKAMUR9KZN::StatusTexts() const { return kKZNStatus; }

bool TDeviceKAMUR9::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  // One read covers the eight values at bytes 0..31 and the status word at bytes 78..79.
  uint8_t block[128];
  if (!CommunicationTerminalTalvo().Read('R', 0, block, sizeof block)) return false;
  const std::span<const uint8_t> status(block + 78, 2);
  const TKAMUR9StatusTexts& texts = StatusTexts();
  // Must stay ahead of the error test: a flash error returns false below, and the critical battery
  // warning would then be lost.
  for (const TStatusRule& rule : texts.BeforeError)
    if (GetBit(status.data(), static_cast<uint16_t>(rule.Bit))) AppendWarningString(LoadResString(*rule.Text));
  if (!ApplyStatusRules(*this, texts.Errors, status)) return false;
  // The bit alone is not enough. A device with, say, just a CO sensor gets no warning, as its
  // reading does not depend on pressure.
  if (GetBit(status.data(), kPressureBit) && HasPressureDependentGas(*this))
    AppendWarningString(LoadResString(*texts.Pressure));
  ApplyStatusRules(*this, texts.Warnings, status);
  // Comes last, so a device error leaves the parameters without new values from this poll. The
  // status word goes along for the sensor fault bits 8..15.
  ApplyValueBlock(*this, Spec().Parameters, Spec().Poll.Rules, status, 'R', 0, block);
  return true;
}

bool TDeviceKAMUR9::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  // The pointer is reset first; if a later step fails the result is false although the pointer is
  // already 0.
  if (!WriteCell(terminal, {'R', 76, 2}, 0)) return false;
  uint8_t status[2];
  if (!terminal.Read('R', 78, status, 2)) return false;
  if (!GetBit(status, kOverflowBit)) return true;
  // Changes the bit in the copy just read, so the other status bits are written back as they were.
  SetBit(status, kOverflowBit, false);
  return terminal.Write('R', 78, status, 2);
}

// Builds the channel from a configuration reduced to one bit, so the shared parameter table yields
// a single gas.
bool TDeviceKAMUR9RK::InitializeDevice() {
  uint32_t config = 0;
  if (!ReadCell(CommunicationTerminalTalvo(), kConfig, config)) return false;
  // Keep only the lowest fitted slot.
  TModelConditionState state;
  state.Config.assign(2, 0);
  for (const TKAMUR9Slot& slot : kSlots)
    if ((config >> slot.ConfigBit & 1u) != 0) {
      // Turns the bit number into a byte and a mask: bit 10 sets byte 1 to 0x04. The break then
      // keeps higher slots out. With no slot fitted both bytes stay 0.
      state.Config[static_cast<std::size_t>(slot.ConfigBit / 8)] = static_cast<uint8_t>(1u << (slot.ConfigBit % 8));
      break;
    }
  state.MajorVersion = MajorVersion();
  // Without this, a second initialisation would add another channel next to the old one.
  Channels().clear();
  BuildChannel(state);
  return TTalvoDevice::InitializeDevice();
}

bool TDeviceKAMUR9RK::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  uint8_t block[128];
  if (!CommunicationTerminalTalvo().Read('R', 0, block, sizeof block)) return false;
  const uint8_t status = block[72];
  // A flash failure ends the poll before the parameter is touched.
  if ((status >> 5 & 1u) != 0) {
    AppendErrorString(LoadResString(rsFlashMemoryFailure));
    SetError(true);
    return false;
  }
  const std::vector<TMeasuredParameter*> measured = MeasuredParameters();
  // A device without a fitted sensor is a successful poll with nothing to set.
  if (measured.empty()) return true;
  auto* p = dynamic_cast<TTalvoDoubleParameter*>(measured.front());
  if (p == nullptr) return true;
  // The address tells which gas was fitted. It selects the pressure warning, which goes to the
  // parameter here and not to the device, and the place of the value in the block.
  const int32_t address = p->Address();
  if ((status >> 6 & 1u) != 0 && (address == 0 || address == 4 || address == 8))
    p->AppendWarningString(LoadResString(rsKAMUR9PressureDefault));
  // One fault bit serves whichever gas is fitted, since there is just one parameter. The bounds
  // test below keeps the 4-byte load inside the 128-byte block.
  if ((status >> 4 & 1u) != 0)
    p->SetError(LoadResString(rsSensorFailure));
  else if (address >= 0 && address + 4 <= static_cast<int32_t>(sizeof block))
    p->SetValue(static_cast<double>(LoadF32(block + address)));
  return true;
}

}  // namespace mrl
