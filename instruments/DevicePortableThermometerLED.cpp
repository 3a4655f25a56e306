/*
 * Polls two portable serial-line instruments, sets their record period, clears their archive and
 * decodes it. Constant tables fill the two model specs, and the classes add the steps a table does
 * not hold. A poll starts in the model's ReadDevice, passes through the shared base, which applies
 * the status rules, and goes on to the values only if that succeeds. Archive bytes go through
 * ParseThermometerLEDStream, which dates the 16-bit readings and hands them to a lambda that
 * scales them and writes a row. Parameters are looked up by their R address, so tables and methods
 * have to agree on it.
 */
#include "instruments/DevicePortableThermometerLED.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoGenericDevice.h"
#include "communication/TalvoTerminal.h"
#include "core/Device.h"
#include "core/DeviceTypes.h"
#include "instruments/InstrumentTime.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsOSKEN23R53Name, "OSKEN-23 R-53"},
    {&rsOSKEN23L53Name, "OSKEN-23 L-53"},
    {&rsULBEK6Name, "ULBEK-6"},
    {&rsOSKEN23RSentence, "which is a portable device in a black plastic case."},
    {&rsULBEK6Sentence, "which is a portable device in a black plastic case with an LED indicator."},
    {&rsLEDIndicatorNote, "The device has an LED indicator."},
    {&rsLCDIndicatorNote, "The device has a LCD indicator."},
    {&rsMeasureError, "Measure error!"},
    {&rsThermometerLEDParseError, "Statistic parse error!"},
};

using DT = TDoubleParameterType;

constexpr TTerminalClassGetter kCOM[] = {&TCommunicationTerminalTalvoCOM::StaticClass};
constexpr int32_t kMajor1[] = {1};
constexpr std::span<const TResourceString* const> kNone{};
constexpr const TResourceString* kLED[] = {&rsLEDIndicatorNote};
constexpr const TResourceString* kLCD[] = {&rsLCDIndicatorNote};

constexpr TModelAliasSpec kAliasesOSKEN[] = {
    {5, &rsOSKEN23R53Name, &rsDeviceKindThermometerOSKEN23, &rsOSKEN23RSentence, kLED, {}},
    {5, &rsOSKEN23L53Name, &rsDeviceKindThermometerOSKEN23, &rsOSKEN23RSentence, kLCD, {}},
};
constexpr TModelAliasSpec kAliasesULBEK[] = {
    {4, &rsULBEK6Name, &rsDeviceKindHeatFluxDensityMeterULBEK6, &rsULBEK6Sentence, kNone, {}},
};

constexpr TModelParameterSpec kParametersOSKEN[] = {DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 0, 4)};
// Addresses 0 and 4 are also the offsets at which ReadDevice picks the two floats out of the eight
// bytes it reads from R:0.
constexpr TModelParameterSpec kParametersULBEK[] = {
    DoubleAt(DT::dptHeatFluxOneWM2One, 'R', 0, 4),
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 4, 4),
};

// Bits 2 and 6 have no rule here. MeasureFault tests them, and they put an error on the measured
// parameter while the poll still succeeds.
constexpr TStatusRule kStatus[] = {
    DeviceErrorBit(0, rsADCFailure),
    DeviceErrorBit(3, rsBatteryCritical),
    WarningBit(1, rsStatisticsMemoryFailure),
    WarningBit(5, rsBatteryLow),
    WarningBit(7, rsStatisticsMemoryOverflowed),
};

constexpr TDownloadSpec Download() {
  TDownloadSpec d;
  d.Status = {'R', 16, 1};
  d.OverflowBit = 7;
  d.Pointer = {'R', 12, 2};
  d.FullSizeKind = TDownloadSpec::TFullSize::Constant;
  d.FullSizeConstant = 32758;  // 0x7FF6: the wrapped archive
  d.BlockCOM = d.BlockUSB = d.BlockBLE = d.BlockOther = 16;
  d.PageKind = TDownloadSpec::TPage::None;
  d.HardCap = 32758;
  return d;
}
constexpr TDownloadSpec kDownload = Download();
// The cell counts quarter seconds, so its top value 65535 stands for 16383.75 s. The period
// methods below take just the cell from this spec and repeat the 4 and the 65535 themselves;
// change both places together.
constexpr TPeriodSpec kPeriod{{'I', 4100, 2}, 4, 65535};
constexpr TClockSpec kClock{TClockSpec::TForm::SixBytes, {'R', 18, 6}};

constexpr const TResourceString* kOwnTexts[] = {&rsMeasureError, &rsThermometerLEDParseError};
// rsInactive is listed because the ULBEK archive decoder writes it for whichever of the two
// quantities a reading does not carry.
constexpr const TResourceString* kOwnTextsULBEK[] = {&rsMeasureError, &rsThermometerLEDParseError, &rsInactive};

constexpr uint16_t kBlockEnd = 0x8000;
constexpr int kBlockValues = 16;
// Compared for exact equality, which works because 32768 is a power of two and a float holds it
// without rounding.
constexpr float kHeatFluxMode = 32768.0f;

}  // namespace

const TModelSpec kOSKEN23RSpec{
    .ClassName = "TDeviceOSKEN23R",
    .Type = {"{18F570F9-2E8F-43F0-8FA8-3929AAD258EF}", kCOM, {}, kMajor1},
    .Aliases = kAliasesOSKEN,
    .OwnTexts = kOwnTexts,
    .Parameters = kParametersOSKEN,
    .Poll = {{'R', 16, 1}, {'R', 0, 4}, kStatus},
    .Period = kPeriod,
    .Clock = kClock,
    .Download = kDownload,
    .Archive = {TArchiveSpec::TEngine::B},
};  // the model's own decoder; B names it as archived

const TModelSpec kULBEK6Spec{
    .ClassName = "TDeviceULBEK6",
    .Type = {"{76956248-066F-4FE8-8E2E-F7602796ECD9}", kCOM, {}, kMajor1},
    .Aliases = kAliasesULBEK,
    .OwnTexts = kOwnTextsULBEK,
    .Parameters = kParametersULBEK,
    .Poll = {{'R', 16, 1}, {'R', 0, 8}, kStatus},
    .Period = kPeriod,
    .Clock = kClock,
    .Download = kDownload,
    .Archive = {TArchiveSpec::TEngine::B},
};

// Walks the stream word by word; headerNext tells whether the coming word opens a header or is a
// reading. A full block takes 8 + 16 * 2 = 40 bytes. With a period of 40 quarter seconds its
// readings are dated T, T + 10 s and so on up to T + 150 s, where T comes from the header.
void ParseThermometerLEDStream(std::span<const uint8_t> aData, const TTalvoProgressCallback& aProgress,
                               const std::function<void(int64_t, int16_t)>& aValue) {
  TArchiveClock clock;
  const std::size_t length = aData.size();
  std::size_t position = 0;
  bool headerNext = true;
  int64_t time = 0;
  int64_t periodMs = 0;
  int count = 0;
  auto word = [&](std::size_t aAt) { return LoadU16(aData.data() + aAt); };
  for (;;) {
    // position moves only after a length check, so it never exceeds length and this unsigned
    // difference cannot wrap.
    if (length - position < 2) break;
    uint16_t w = word(position);
    position += 2;
    // Tested ahead of headerNext, so a marker that follows a full block, or another marker, is
    // skipped and not taken for a calendar.
    if (w == kBlockEnd) {
      headerNext = true;
      continue;
    }
    if (headerNext) {
      if (length - position < 6) break;
      // The word already consumed holds the first two calendar bytes, so it is split back into
      // them, low byte first.
      const uint8_t calendar[6] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), aData[position],
                                   aData[position + 1], aData[position + 2], aData[position + 3]};
      const uint16_t period = word(position + 4);
      position += 6;
      const std::optional<int64_t> wall = SixBytesToWallSeconds(calendar);
      // Readings delivered before the bad header have already reached aValue; the exception does
      // not take them back.
      if (!wall)
        throw std::runtime_error(LoadResString(rsThermometerLEDParseError));
      time = clock.RowTime(*wall);
      // Rounds to whole seconds before scaling: a raw 40 gives 10000 ms, while a raw 1 gives 0 and
      // dates the whole block at its header time.
      periodMs = RoundHalfEven(period / 4.0) * 1000;
      if (length - position < 2) break;
      w = word(position);
      position += 2;
      count = 0;
      headerNext = false;
    } else {
      time += periodMs;
    }
    ++count;
    aValue(time, static_cast<int16_t>(w));
    // A full block needs no end marker: after the sixteenth reading the next word is read as a
    // header.
    if (count == kBlockValues) headerNext = true;
    if (aProgress)
      aProgress(static_cast<int>(RoundHalfEven(static_cast<double>(position) * 100.0 / static_cast<double>(length))));
  }
}

bool TDevicePortableThermometerLED::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  uint8_t status = 0;
  if (!CommunicationTerminalTalvo().Read('R', 16, &status, 1)) return false;
  return ApplyStatusRules(*this, kStatus, std::span<const uint8_t>(&status, 1));
}

bool TDevicePortableThermometerLED::ReadStatisticPeriod(int32_t& aPeriod) {
  uint32_t raw = 0;
  if (!ReadCell(CommunicationTerminalTalvo(), kPeriod.Cell, raw)) return false;
  aPeriod = static_cast<int32_t>(RoundHalfEven(raw / 4.0) * 1000);
  return true;
}

// Goes through whole seconds to quarters: 10000 ms becomes 10 s and then 40. A negative period is
// stored as 0. Long periods are capped at 65535, which ReadStatisticPeriod gives back as 16384 s.
bool TDevicePortableThermometerLED::WriteStatisticPeriod(int32_t aPeriod) {
  const int64_t seconds = aPeriod < 0 ? 0 : RoundHalfEven(aPeriod / 1000.0);
  const uint32_t raw = static_cast<uint32_t>(std::min<int64_t>(seconds * 4, 65535));
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  if (!WriteCell(terminal, kPeriod.Cell, raw)) return false;
  return WriteCell(terminal, {'R', 14, 2}, 4);
}

// Stops at the first failed access, and the writes made until then stay in effect. R:12 is the
// archive pointer the download reads.
bool TDevicePortableThermometerLED::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  if (!WriteCell(terminal, {'R', 12, 2}, 0)) return false;
  if (!WriteCell(terminal, {'R', 14, 2}, 4)) return false;
  uint8_t config[2];
  if (!terminal.Read('I', 4096, config, 2)) return false;
  // The word is read, changed and written back so that its other 15 bits keep their values.
  SetBit(config, 15, true);
  if (!terminal.Write('I', 4096, config, 2)) return false;
  uint8_t status = 0;
  if (!terminal.Read('R', 16, &status, 1)) return false;
  // 0x80 is bit 7, the overflow flag named in the download spec; the remaining status bits go back
  // as they were read.
  status = static_cast<uint8_t>(status & ~0x80u);
  return terminal.Write('R', 16, &status, 1);
}

bool TDeviceOSKEN23R::ReadDevice() {
  if (!TDevicePortableThermometerLED::ReadDevice()) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t value[4], status = 0;
  if (!terminal.Read('R', 0, value, 4)) return false;
  // The base step keeps its status byte to itself, so the byte is read again here, after the value
  // it judges.
  if (!terminal.Read('R', 16, &status, 1)) return false;
  if (TTalvoDoubleParameter* p = FindTalvoDoubleParameter(this, 0)) {
    if (MeasureFault(status))
      p->SetError(LoadResString(rsMeasureError));
    else
      p->SetValue(static_cast<double>(LoadF32(value)));
  }
  return true;
}

bool TDeviceOSKEN23R::ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  const TTalvoDoubleParameter* temperature = FindTalvoDoubleParameter(this, 0);
  if (temperature == nullptr) return false;
  TRowWriter row(*this);
  // Readings are in tenths: 235 becomes 23.5.
  ParseThermometerLEDStream(aData, aProgress, [&](int64_t aTime, int16_t aValue) {
    row.Clear();
    row.Value(temperature, aValue / 10.0);
    row.Write(aTime);
  });
  return true;
}

bool TDeviceULBEK6::ReadDevice() {
  if (!TDevicePortableThermometerLED::ReadDevice()) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t values[8], status = 0;
  if (!terminal.Read('R', 0, values, 8)) return false;
  if (!terminal.Read('R', 16, &status, 1)) return false;
  const float t = LoadF32(values + 4);
  const bool heatFlux = t == kHeatFluxMode;
  if (TTalvoDoubleParameter* p = FindTalvoDoubleParameter(this, 0)) {
    // Dormancy is decided before the fault bits, so a measure fault shows only on the quantity
    // being measured.
    if (!heatFlux)
      p->SetDormant(true);
    else if (MeasureFault(status))
      p->SetError(LoadResString(rsMeasureError));
    else
      p->SetValue(static_cast<double>(LoadF32(values)));
  }
  if (TTalvoDoubleParameter* p = FindTalvoDoubleParameter(this, 4)) {
    if (heatFlux)
      p->SetDormant(true);
    else if (MeasureFault(status))
      p->SetError(LoadResString(rsMeasureError));
    else
      p->SetValue(static_cast<double>(t));
  }
  return true;
}

bool TDeviceULBEK6::ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  const TTalvoDoubleParameter* heatFlux = FindTalvoDoubleParameter(this, 0);
  const TTalvoDoubleParameter* temperature = FindTalvoDoubleParameter(this, 4);
  // Both parameters are required, as each row gives a value to one and a fault to the other.
  if (heatFlux == nullptr || temperature == nullptr) return false;
  TRowWriter row(*this);
  ParseThermometerLEDStream(aData, aProgress, [&](int64_t aTime, int16_t aValue) {
    row.Clear();
    // Values beyond +/-10000 carry the temperature; the rest the heat flux.
    if (aValue >= 10000 || aValue < -10000) {
      // 10025 becomes 25 and -10005 becomes -5. The upper limit belongs to the temperature, so
      // 10000 is 0, while -10000 itself is still heat flux.
      row.Value(temperature, static_cast<double>(aValue >= 10000 ? aValue - 10000 : aValue + 10000));
      row.Fault(heatFlux, rsInactive);
    } else {
      row.Value(heatFlux, static_cast<double>(aValue));
      row.Fault(temperature, rsInactive);
    }
    row.Write(aTime);
  });
  return true;
}

}  // namespace mrl
