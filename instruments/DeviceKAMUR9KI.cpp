/*
 * Builds, polls and clears a stationary oxygen and carbon dioxide analyser whose 32-bit
 * configuration word also carries the archive overflow flag. Initialisation turns the
 * configuration bits into parameters of one channel and binds a calculated nitrogen parameter to
 * the gases just created. The poll and the archive parser later find the gases by address, so they
 * depend on that step. One gas table links configuration bit, value address, decimals cell and
 * status byte for both building and polling.
 */
#include "instruments/DeviceKAMUR9KI.h"

#include <algorithm>

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoGenericDevice.h"
#include "communication/TalvoTerminal.h"
#include "core/CalculatedParameters.h"
#include "core/Channel.h"
#include "core/DeviceTypes.h"
#include "instruments/ArchiveEngines.h"
#include "instruments/ValueStatus.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsKAMUR9KIName, "KAMUR-9 K-I"},
    {&rsKAMUR9KISentence, "stationary device in a light plastic case with a TFT indicator."},
    {&rsKAMUR9KIPressureFailed, "The pressure sensor failed!"},
};

using DT = TDoubleParameterType;

constexpr TTerminalClassGetter kUSB[] = {&TCommunicationTerminalTalvoUSB::StaticClass};
constexpr int32_t kPIDs[] = {4114};
constexpr int32_t kMajor1[] = {1};
constexpr std::span<const TResourceString* const> kNone{};
constexpr TModelAliasSpec kAliases[] = {
    {8, &rsKAMUR9KIName, &rsDeviceKindGasAnalyzerKAMUR9, &rsKAMUR9KISentence, kNone, {}}};

// The gases: configuration bit, preset, current value, the decimals cell.
struct TGas {
  int Bit;
  DT Preset;
  int32_t Address;
  int DecimalsIndex;  // 0: I:256, 1: I:257
  int32_t StatusAddress;
};
// The two carbon dioxide sensors share the decimals cell I:257. Status bytes 92..94 lie in the
// same 96-byte block as the values, just before the pressure flag at byte 95. The order matters:
// with both carbon dioxide sensors fitted, nitrogen uses the later row.
constexpr TGas kGases[] = {
    {0, DT::dptO2PercentOne, 32, 0, 92},
    {1, DT::dptCO2PPMZero, 36, 1, 93},
    {2, DT::dptCO2PPMZero, 40, 1, 94},
};
// These three are bits of the configuration word I:176, not of the status word R:84.
constexpr int kNitrogenBit = 3;
constexpr int kOverflowBit = 24;
constexpr int kClearBit = 26;

// Status word R:84 (in the 96-byte block), errors in order.
constexpr TStatusRule kErrors[] = {
    DeviceErrorBit(8, rsLSEGeneratorFailure),
    DeviceErrorBit(1, rsConfigurationMissing),
    DeviceErrorBit(2, rsFlashMemoryFailure),
    DeviceErrorBit(3, rsADCFailure),
};
constexpr TStatusRule kWordWarnings[] = {WarningBit(0, rsClockOutOfSync), WarningBit(4, rsTFTIndicatorFailure)};

// A sensor shows at most one of these texts at a time, even when several bits are set; bits 6 and
// 7 share a text.
constexpr TValueStatusBit kSensorStatus[] = {
    {0, &rsTransducerConnectionError}, {1, &rsBelowLowLimit},    {2, &rsAboveHighLimit},
    {6, &rsCalculationError},          {7, &rsCalculationError},
};

constexpr TDownloadSpec Download() {
  TDownloadSpec d;
  // The status cell is the configuration word itself, because the overflow bit lives there. The
  // size of 30000 bytes holds 1875 records of 16 bytes.
  d.Status = {'I', 176, 4};
  d.OverflowBit = kOverflowBit;
  d.Pointer = {'I', 220, 4};
  d.FullSizeKind = TDownloadSpec::TFullSize::Constant;
  d.FullSizeConstant = 30000;
  d.BlockCOM = d.BlockUSB = d.BlockBLE = d.BlockOther = 128;
  d.PageKind = TDownloadSpec::TPage::None;
  d.HardCap = 30000;
  return d;
}
constexpr TDownloadSpec kDownload = Download();
constexpr TPeriodSpec kPeriod{{'I', 224, 4}, 1, 0xFFFFFFFFu};
constexpr TClockSpec kClock{TClockSpec::TForm::Unix1970, {'R', 80, 4}};

// The 16-byte record: u32 time, f32 oxygen, f32 carbon dioxide, 4 unused.
constexpr uint32_t kEmptyTimes[] = {0, 0xFFFFFFFFu};
// Each pair is a byte offset in the record and the address of the parameter that receives it. Both
// tables read carbon dioxide from offset 8 and differ just in the target.
constexpr TArchiveCField kFields36[] = {{4, 32}, {8, 36}};
constexpr TArchiveCField kFields40[] = {{4, 32}, {8, 40}};
constexpr TArchiveCSpec ArchiveC(std::span<const TArchiveCField> aFields) {
  TArchiveCSpec c{16, 0, false, aFields};
  c.NoRowTimes = kEmptyTimes;
  return c;
}
constexpr TArchiveCSpec kArchive36 = ArchiveC(kFields36);
constexpr TArchiveCSpec kArchive40 = ArchiveC(kFields40);

constexpr const TResourceString* kOwnTexts[] = {&rsKAMUR9KIPressureFailed};

}  // namespace

// There is no parameter table here, as InitializeDevice creates the parameters. The archive entry
// names the R:36 variant, while ParseStatistic makes the choice for the fitted sensor.
const TModelSpec kKAMUR9KISpec{
    .ClassName = "TDeviceKAMUR9KI",
    .Type = {"{B641E5D1-8794-4274-B98A-91C519311F6F}", kUSB, kPIDs, kMajor1},
    .Aliases = kAliases,
    .OwnTexts = kOwnTexts,
    .BuildOnInitialize = true,
    .InitConfig = {'I', 176, 4},
    .Poll = {{'R', 84, 2}, {'R', 0, 96}, kErrors},
    .Period = kPeriod,
    .Clock = kClock,
    .Download = kDownload,
    .Archive = {.Engine = TArchiveSpec::TEngine::C, .C = &kArchive36},
};

bool TDeviceKAMUR9KI::InitializeDevice() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t config[4], decimals[2];
  // Both cells are read before the channels are cleared, so a failed read leaves the existing
  // channels in place.
  if (!terminal.Read('I', 176, config, 4)) return false;
  if (!terminal.Read('I', 256, decimals, 2)) return false;
  Channels().clear();
  auto channel = std::make_unique<TChannel>(this);
  channel->SetName(LoadResString(rsChannel1));
  TParameter* oxygen = nullptr;
  TParameter* carbonDioxide = nullptr;  // the one created last
  for (const TGas& gas : kGases) {
    if (!GetBit(config, static_cast<uint16_t>(gas.Bit))) continue;
    auto p = TTalvoDoubleParameter::CreateParameter(channel.get(), gas.Preset);
    p->SetDecimal(decimals[gas.DecimalsIndex]);
    p->InitializeParameter('R', gas.Address, 4, true);
    (gas.Address == 32 ? oxygen : carbonDioxide) = p.get();
    // The move hands ownership to the channel but does not move the object, so the plain pointers
    // kept above stay valid for the nitrogen formula.
    channel->Parameters().push_back(std::move(p));
  }
  // Must follow the gas loop, because the formula is bound to parameters that already exist. With
  // 20.9 % oxygen and 400 ppm carbon dioxide it gives 100 - 20.9 - 0.04 = 79.06.
  if (GetBit(config, kNitrogenBit)) {
    auto n = std::make_unique<TCalculatedDoubleParameter>(channel.get());
    // The variables are X0 = oxygen, X1 = carbon dioxide; with carbon
    // dioxide alone it is bound to both names so "X1" still reads it.
    if (oxygen != nullptr && carbonDioxide != nullptr)
      n->InitializeParameter({oxygen, carbonDioxide}, kKAMUR9KINitrogenBoth);
    else if (oxygen != nullptr)
      n->InitializeParameter({oxygen}, kKAMUR9KINitrogenOxygen);
    else if (carbonDioxide != nullptr)
      n->InitializeParameter({carbonDioxide, carbonDioxide}, kKAMUR9KINitrogenCarbonDioxide);
    else
      n->InitializeParameter({}, kKAMUR9KINitrogenNone);
    InitializeDoubleParameter(n.get(), DT::dptN2);
    // Set after the preset, so the device's own number has the last word. Nitrogen takes the finer
    // of the two: decimals 1 and 2 give 2.
    n->SetDecimal(std::max(decimals[0], decimals[1]));
    channel->Parameters().push_back(std::move(n));
  }
  Channels().push_back(std::move(channel));
  return TTalvoDevice::InitializeDevice();
}

bool TDeviceKAMUR9KI::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t block[96], config[4];
  if (!terminal.Read('R', 0, block, sizeof block)) return false;
  // Read again at each poll, since the overflow flag can change after initialisation.
  if (!terminal.Read('I', 176, config, 4)) return false;
  const std::span<const uint8_t> word(block + 84, 2);
  // An error returns here, before the pressure, clock and overflow warnings and before any value
  // is set.
  if (!ApplyStatusRules(*this, kErrors, word)) return false;
  if (block[95] != 0) AppendWarningString(LoadResString(rsKAMUR9KIPressureFailed));
  ApplyStatusRules(*this, kWordWarnings, word);
  if (GetBit(config, kOverflowBit)) AppendWarningString(LoadResString(rsStatisticsMemoryOverflowed));
  for (const TGas& gas : kGases) {
    // Null means the gas was not fitted at initialisation. Nitrogen is not handled in this loop,
    // as it is calculated from the gases.
    TTalvoDoubleParameter* p = FindTalvoDoubleParameter(this, gas.Address);
    if (p == nullptr) continue;
    if (const TResourceString* fault = FirstValueFault(kSensorStatus, block[gas.StatusAddress]))
      p->SetError(LoadResString(*fault));
    else
      p->SetValue(static_cast<double>(LoadF32(block + gas.Address)));
  }
  return true;
}

bool TDeviceKAMUR9KI::ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  // With both carbon dioxide sensors fitted the record goes to R:36, although nitrogen is then
  // calculated from R:40.
  const TArchiveCSpec& spec = FindTalvoDoubleParameter(this, 36) != nullptr ? kArchive36 : kArchive40;
  ParseArchiveC(*this, spec, aData, aProgress);
  return true;
}

// Clears in three writes: overflow flag, pointer, then bit 26. A failure stops the sequence and
// leaves the earlier writes in effect.
bool TDeviceKAMUR9KI::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t config[4];
  if (!terminal.Read('I', 176, config, 4)) return false;
  SetBit(config, kOverflowBit, false);
  if (!terminal.Write('I', 176, config, 4)) return false;
  if (!WriteCell(terminal, {'I', 220, 4}, 0)) return false;
  // Works on the same copy, in which the overflow bit is already 0, so the second write does not
  // bring it back.
  SetBit(config, kClearBit, false);
  return terminal.Write('I', 176, config, 4);
}

}  // namespace mrl
