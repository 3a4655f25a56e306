/*
 * Describes two USB instruments as constant tables and adds the few steps the tables do not
 * express. A poll reads the values block once, tests the status word inside it and then fills the
 * parameters, so status and values come from the same read. The thermometer decodes its archive by
 * hand because its records have two sizes, while the luxmeter relies on the archive table. The
 * status rule, the download spec and the clear of a model must all name the same overflow bit.
 */
#include "instruments/DeviceOSKEN23L3.h"

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoGenericDevice.h"
#include "communication/TalvoTerminal.h"
#include "core/Channel.h"
#include "core/DeviceTypes.h"
#include "instruments/ArchiveEngines.h"
#include "instruments/InstrumentTime.h"

namespace mrl {

namespace {

// Pairs the Russian strings declared in the header with their English texts; a string added there
// needs its pair here.
const TEnglishTwins kTwins{
    {&rsOSKEN23L563Name, "OSKEN-23 L-56-3"},
    {&rsOSKEN23L583Name, "OSKEN-23 L-58-3"},
    {&rsADUKO40Name, "ADUKO-40"},
    {&rsOSKEN23L3Sentence,
     "which is a portable device in a black plastic case with a probe and a one-line liquid crystal indicator."},
    {&rsADUKO40Sentence, "which is a portable device in a black plastic case."},
};

using DT = TDoubleParameterType;
using IT = TIntegerParameterType;
using F = TArchiveAField;

constexpr TTerminalClassGetter kUSB[] = {&TCommunicationTerminalTalvoUSB::StaticClass};
constexpr int32_t kMajor1[] = {1};
constexpr int32_t kPIDsOSKEN[] = {4109};
constexpr int32_t kPIDsADUKO[] = {4127, 4383};
constexpr std::span<const TResourceString* const> kNone{};

// The two entries differ in name alone, so both names share one kind, one sentence and one set of
// tables.
constexpr TModelAliasSpec kAliasesOSKEN[] = {
    {5, &rsOSKEN23L563Name, &rsDeviceKindThermometerOSKEN23, &rsOSKEN23L3Sentence, kNone, {}},
    {5, &rsOSKEN23L583Name, &rsDeviceKindThermometerOSKEN23, &rsOSKEN23L3Sentence, kNone, {}},
};
constexpr TModelAliasSpec kAliasesADUKO[] = {
    {7, &rsADUKO40Name, &rsDeviceKindLuxmeterADUKO40, &rsADUKO40Sentence, kNone, {}},
};

// BuildDevice and ParseStatistic find these parameters by address, 0 and 4, so a changed address
// must be changed there too.
constexpr TModelParameterSpec kParametersOSKEN[] = {
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 0, 4),
    DoubleAt(DT::dptBatteryPercentZero, 'R', 4, 4),
};
constexpr TModelParameterSpec BatteryADUKO() {
  // A u16 percent; the two bytes above it belong to something else.
  TModelParameterSpec p = IntegerAt(IT::iptBatteryPercent, 'R', 36, 2);
  p.Unsigned = true;
  return p;
}
constexpr TModelParameterSpec kParametersADUKO[] = {
    DoubleAt(DT::dptIlluminanceLuxOne, 'R', 0, 4),
    BatteryADUKO(),
};
// Constant term first, then the factor: a raw 2.2 gives 0 percent and a raw 3.0 gives 100.
const std::vector<double> kOSKENBatteryCoefficients{-275.0, 125.0};

// Errors, then warnings, in the order their texts are appended.
constexpr TStatusRule kStatusOSKEN[] = {
    DeviceErrorBit(0, rsFlashMemoryFailure), DeviceErrorBit(5, rsBatteryCritical),
    WarningBit(11, rsClockOutOfSync),         WarningBit(4, rsStatisticsMemoryOverflowed),
    WarningBit(3, rsBatteryLow),              FaultBit(7, 0, rsSensorFailure),
};
// Bit 8 is also the overflow bit passed to Download and the one ClearStatistic resets; the three
// must stay equal.
constexpr TStatusRule kStatusADUKO[] = {
    DeviceErrorBit(1, rsADCFailure),  DeviceErrorBit(4, rsBatteryCritical),
    DeviceErrorBit(7, rsFlashMemoryFailure), WarningBit(6, rsClockOutOfSync),
    WarningBit(8, rsStatisticsMemoryOverflowed), FaultBit(5, 0, rsValueOutOfRange),
};

// The models share the pointer at R:8 and the size cell at R:24; they differ in the address of the
// status word and in its overflow bit.
constexpr TDownloadSpec Download(int32_t aStatus, int aOverflowBit) {
  TDownloadSpec d;
  d.Status = {'R', aStatus, 4};
  d.OverflowBit = aOverflowBit;
  d.Pointer = {'R', 8, 4};
  d.FullSizeKind = TDownloadSpec::TFullSize::Cell;
  d.FullSizeCell = {'R', 24, 4};
  d.BlockCOM = d.BlockUSB = d.BlockBLE = d.BlockOther = 128;
  d.PageKind = TDownloadSpec::TPage::None;
  return d;
}
constexpr TDownloadSpec kDownloadOSKEN = Download(16, 4);
constexpr TDownloadSpec kDownloadADUKO = Download(12, 8);
// The upper limit 65535 is the largest number the two-byte cell can hold.
constexpr TPeriodSpec kPeriod{{'I', 6146, 2}, 1, 65535};
// R:12 is the clock here but the status word of the ADUKO-40, and R:16 is the reverse. Swapping
// them would make a clock write land on the status word.
constexpr TClockSpec kClockOSKEN{TClockSpec::TForm::Unix1970, {'R', 12, 4}};
constexpr TClockSpec kClockADUKO{TClockSpec::TForm::Unix1970, {'R', 16, 4}};

// ADUKO-40: 8-byte data records (time, i16 lux x 10, 2 unused), -1 out of
// range; 8-byte markers with the battery byte at 4 for R:36.
constexpr F kFieldsADUKO[] = {{4, F::TType::I16, 10, -1, 0}};
constexpr TArchiveASpec kArchiveADUKO{8, 0, -1, 8, 4, 36, 255, kFieldsADUKO, &rsValueOutOfRange};

// A 4-byte time and a 2-byte temperature. A marker is longer, so a wrong size for either shifts
// the reading of everything after it.
constexpr int kOSKENDataSize = 6;
constexpr int kMarkerSize = 8;
// Means that no charge is known, both before the first marker and after a marker that itself
// carries 255.
constexpr uint8_t kNoBattery = 255;

}  // namespace

// ParseStatistic is the model's own; the archive table serves its record layout.
const TModelSpec kOSKEN23L3Spec{
    .ClassName = "TDeviceOSKEN23L3",
    .Type = {"{1C77A2AC-7D8E-4209-824F-4F8A6E628D6B}", kUSB, kPIDsOSKEN, kMajor1},
    .Aliases = kAliasesOSKEN,
    .Parameters = kParametersOSKEN,
    .Poll = {{'R', 16, 4}, {'R', 0, 20}, kStatusOSKEN},
    .Period = kPeriod,
    .Clock = kClockOSKEN,
    .Download = kDownloadOSKEN,
    .Archive = {.Engine = TArchiveSpec::TEngine::A, .A = &kArchiveADUKO},
};

const TModelSpec kADUKO40Spec{
    .ClassName = "TDeviceADUKO40",
    .Type = {"{F01D674D-8EA1-4179-80DF-C8291BFDEEFD}", kUSB, kPIDsADUKO, kMajor1},
    .Aliases = kAliasesADUKO,
    .Parameters = kParametersADUKO,
    .Poll = {{'R', 12, 4}, {'R', 0, 64}, kStatusADUKO},
    .Period = kPeriod,
    .Clock = kClockADUKO,
    .Download = kDownloadADUKO,
    .Archive = {.Engine = TArchiveSpec::TEngine::A, .A = &kArchiveADUKO},
};

// A false return from the status rules ends the poll before ApplyValueBlock, so the parameters are
// not filled from that block.
bool TDeviceUSBBlockMeter::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  const TCellSpec& values = Spec().Poll.Values;
  const TCellSpec& cell = Spec().Poll.Status;
  std::vector<uint8_t> block(static_cast<std::size_t>(values.Size));
  if (!CommunicationTerminalTalvo().Read(values.Area, static_cast<uint32_t>(values.Address), block.data(),
                                         static_cast<uint32_t>(block.size())))
    return false;
  // The status address serves directly as an index, which holds because both value blocks start at
  // address 0: bytes 16 to 19 of 20 for one model, 12 to 15 of 64 for the other. A block starting
  // elsewhere would need its start subtracted.
  const std::span<const uint8_t> status(block.data() + cell.Address, static_cast<std::size_t>(cell.Size));
  if (!ApplyStatusRules(*this, Spec().Poll.Rules, status)) return false;
  ApplyValueBlock(*this, Spec().Parameters, Spec().Poll.Rules, status, values.Area, values.Address, block);
  return true;
}

void TDeviceOSKEN23L3::BuildDevice(const TDeviceFeatures& aDeviceFeatures) {
  TTalvoDevice::BuildDevice(aDeviceFeatures);
  BuildChannel({});
  // The parameter exists only once BuildChannel has run, so the polynomial is set after it and
  // before InitializeDevice.
  if (TTalvoDoubleParameter* battery = FindTalvoDoubleParameter(this, 4))
    battery->SetPolynomialCoefficients(kOSKENBatteryCoefficients);
  InitializeDevice();
}

// Walks the bytes with no fixed step: a nonzero time means a data record, a zero time a marker.
// For a marker with charge 80 followed by one data record, 14 bytes, it writes one row with
// battery 80. An archive of markers alone writes nothing and returns false.
bool TDeviceOSKEN23L3::ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  const TTalvoDoubleParameter* temperature = FindTalvoDoubleParameter(this, 0);
  const TTalvoDoubleParameter* battery = FindTalvoDoubleParameter(this, 4);
  TRowWriter row(*this);
  TArchiveClock clock;
  uint8_t charge = kNoBattery;
  bool anyTime = false;
  const std::size_t length = aData.size();
  std::size_t position = 0;
  // Position moves only after the full record is known to fit, so it never passes length and the
  // unsigned difference cannot wrap.
  while (length - position >= 4) {
    const uint8_t* record = aData.data() + position;
    const uint32_t time = LoadU32(record);
    if (time != 0) {
      anyTime = true;  // counted even when its value is cut off
      if (length - position < kOSKENDataSize) break;
      row.Clear();
      // Signed tenths of a degree: 0xFFF6 is -10 and becomes -1.0.
      if (temperature != nullptr) row.Value(temperature, static_cast<int16_t>(LoadU16(record + 4)) / 10.0);
      // The archive's byte is the charge itself, stored without the polynomial.
      if (charge != kNoBattery && battery != nullptr) row.Value(battery, static_cast<double>(charge));
      row.Write(clock.RowTime(static_cast<int64_t>(time)));
      position += kOSKENDataSize;
    } else {
      if (length - position < kMarkerSize) break;
      // Holds for the data records that follow until another marker replaces it.
      charge = record[4];
      position += kMarkerSize;
    }
    if (aProgress) aProgress(static_cast<int>(RoundHalfEven(static_cast<double>(position) * 100.0 / length)));
  }
  return anyTime;
}

bool TDeviceOSKEN23L3::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t status[4];
  // Read before the pointer is zeroed, so a failed read leaves the archive as it was. The same
  // four bytes go back later, which keeps the other status bits as read.
  if (!terminal.Read('R', 16, status, 4)) return false;
  if (!WriteCell(terminal, {'R', 8, 4}, 0)) return false;
  SetBit(status, 4, false);
  return terminal.Write('R', 16, status, 4);
}

void TDeviceADUKO40::LoadDevice(const TMemIniFile& aMemIniFile) {
  // The base load comes first, since it may restore the size that is then replaced.
  TDeviceUSBBlockMeter::LoadDevice(aMemIniFile);
  // Files written while the battery was read as 32 bits keep that size;
  // the instrument's cell is a u16 whatever the file says.
  if (TTalvoIntegerParameter* battery = FindTalvoIntegerParameter(this, 36)) {
    battery->SetSize(2);
    battery->SetUnsigned(true);
  }
}

bool TDeviceADUKO40::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  // The pointer goes first here, so a later failure returns false with the pointer already zero;
  // calling again repeats both steps.
  if (!WriteCell(terminal, {'R', 8, 4}, 0)) return false;
  uint8_t status[4];
  if (!terminal.Read('R', 12, status, 4)) return false;
  SetBit(status, 8, false);
  return terminal.Write('R', 12, status, 4);
}

}  // namespace mrl
