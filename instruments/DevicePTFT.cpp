/*
 * Polls, configures and reads the archives of portable display instruments over USB, with one
 * shared base and a TPTFTLine row of addresses and sizes for each line. The humidity and gas lines
 * learn their channel from the instrument: InitializeDevice reads the measure attributes and
 * display settings and builds parameters from them, while the velocity line has three fixed ones.
 * FMaxAddress, raised there, later bounds the poll, so initializing or loading comes before
 * polling. A download fetches raw memory, and parsing cuts it into records whose length follows
 * from the parameters, so the channel must match the archive.
 */
#include "instruments/DevicePTFT.h"

#include <algorithm>

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoGenericDevice.h"
#include "communication/TalvoTerminal.h"
#include "core/Channel.h"
#include "core/DeviceTypes.h"
#include "core/IniFiles.h"
#include "core/Journal.h"
#include "instruments/DeviceRudor2014.h"
#include "instruments/DisplayNames.h"
#include "instruments/DisplayRecords.h"
#include "instruments/InstrumentTime.h"
#include "platform/Clock.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsPTFTSentence, "which is a portable device in a black metal case with a TFT indicator."},
    {&rsPTFTVelocityName, "GULMA-5-53 G"},
    {&rsPTFTHumidityName1, "DARBEN-3 L-G"},
    {&rsPTFTHumidityName2, "ZUNAR-6 L-K-G"},
    {&rsPTFTGasName1, "KAMUR-9 K-G-N"},
    {&rsPTFTGasName2, "SUVAL-8 N-L-F-G"},
    {&rsPTFTGasName3, "SUVAL-8 N-RE-F-G"},
    {&rsPTFTGasName4, "SUVAL-8 T-L-F-G"},
    {&rsPTFTGasName5, "SUVAL-8 T-RE-F-G"},
    {&rsPTFTGasName6, "FAVIR-7 N-F-G"},
    {&rsPTFTGasName7, "FAVIR-7 T-F-G"},
};

constexpr TTerminalClassGetter kUSB[] = {&TCommunicationTerminalTalvoUSB::StaticClass};
constexpr int32_t kPIDsVelocity[] = {4113};
constexpr int32_t kPIDsHumidity[] = {4116};
constexpr int32_t kPIDsGas[] = {4114};
constexpr int32_t kMajorsVelocity[] = {1};
constexpr int32_t kMajorsHumidity[] = {2};
constexpr int32_t kMajorsGas[] = {1, 2, 3, 4};
constexpr std::span<const TResourceString* const> kNoNotes{};

constexpr TModelAliasSpec kAliasesVelocity[] = {
    {13, &rsPTFTVelocityName, &rsDeviceKindThermoanemometerGULMA5, &rsPTFTSentence, kNoNotes, {}},
};
constexpr TModelAliasSpec kAliasesHumidity[] = {
    {2, &rsPTFTHumidityName1, &rsDeviceKindThermohygrometerDARBEN3, &rsPTFTSentence, kNoNotes, {}},
    {1, &rsPTFTHumidityName2, &rsDeviceKindHygrometerZUNAR6, &rsPTFTSentence, kNoNotes, {}},
};
constexpr TModelAliasSpec kAliasesGas[] = {
    {8, &rsPTFTGasName1, &rsDeviceKindGasAnalyzerKAMUR9, &rsPTFTSentence, kNoNotes, {}},
    {10, &rsPTFTGasName2, &rsDeviceKindGasAnalyzerSUVAL8, &rsPTFTSentence, kNoNotes, {}},
    {10, &rsPTFTGasName3, &rsDeviceKindGasAnalyzerSUVAL8, &rsPTFTSentence, kNoNotes, {}},
    {10, &rsPTFTGasName4, &rsDeviceKindGasAnalyzerSUVAL8, &rsPTFTSentence, kNoNotes, {}},
    {10, &rsPTFTGasName5, &rsDeviceKindGasAnalyzerSUVAL8, &rsPTFTSentence, kNoNotes, {}},
    {11, &rsPTFTGasName6, &rsDeviceKindGasAnalyzerFAVIR7, &rsPTFTSentence, kNoNotes, {}},
    {11, &rsPTFTGasName7, &rsDeviceKindGasAnalyzerFAVIR7, &rsPTFTSentence, kNoNotes, {}},
};

using DT = TDoubleParameterType;
// The velocity poll and archive code look for these addresses, 0, 4 and 8, and the archive stores
// the three floats in the same order.
constexpr TModelParameterSpec kVelocityParameters[] = {
    DoubleAt(DT::dptVelocityMPSTwo, 'R', 0, 4),
    DoubleAt(DT::dptFlowRateM3PHOne, 'R', 4, 4),
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 8, 4),
};

// The rows are positional and must follow the member order of TPTFTLine. Shared code tells the
// fixed line from the table-built ones by a zero MeasureAttributeCount.
constexpr TPTFTLine kVelocity{0, 12, 32, 28, 0, 0, 0, 0xF800, 7, 0};
constexpr TPTFTLine kHumidity{0, 128, 164, 160, 1300, 32, 1812, 0x8000, 8, 7};
constexpr TPTFTLine kGas{0, 192, 244, 240, 1288, 48, 2056, 0xF600, 8, 4};

constexpr uint32_t kSizeCell = 0, kPeriodCell = 4, kControlCell = 24, kComplementCell = 28;
// InitializeDevice takes bytes 300 to 305 of this block, so it must not shrink below 306.
constexpr std::size_t kDisplaySettingsSize = 326;

// Value status: bits 3 to 5 decide nothing.
const TResourceString* ValueFault(uint8_t aStatus) {
  // Indexed by bit number, and the lowest bit with a text wins: 0x06 gives the low-limit text from
  // bit 1, though bit 2 is set too. A status of 0x38 gives null, which callers take as a good
  // value.
  const TResourceString* texts[8] = {
      &rsTransducerConnectionError, &rsBelowLowLimit,   &rsAboveHighLimit, nullptr, nullptr, nullptr,
      &rsCalculationError,          &rsCalculationError};
  for (int bit = 0; bit < 8; ++bit)
    if (((aStatus >> bit) & 1u) && texts[bit] != nullptr) return texts[bit];
  return nullptr;
}

// The velocity sensors' bits for a value's address.
bool VelocityFault(uint8_t aStatus, int32_t aAddress) {
  // Bit 4 faults all three values, bit 1 only the temperature at address 8, and bit 0 the two
  // others. So 0x02 spoils the temperature and leaves velocity and flow rate usable.
  return aAddress == 8 ? (aStatus & 0x12) != 0 : (aStatus & 0x11) != 0;
}

// Does nothing without a callback. aLength must be above zero, since it is the divisor.
void Progress(const TTalvoProgressCallback& aProgress, uint64_t aDone, uint64_t aLength) {
  if (aProgress)
    aProgress(static_cast<int>(RoundHalfEven(static_cast<double>(aDone) * 100.0 / static_cast<double>(aLength))));
}

}  // namespace

// The fixed parameters are listed here, and no archive engine is set because the class has its own
// ParseStatistic.
const TModelSpec kPTFTVelocitySpec{
    .ClassName = "TDevicePTFTVelocity",
    .Type = {"{9E9F518E-440F-447A-9B27-CAC09E56677C}", kUSB, kPIDsVelocity, kMajorsVelocity},
    .Aliases = kAliasesVelocity,
    .Parameters = kVelocityParameters,
    .Archive = {TArchiveSpec::TEngine::None},
};
// Lists no parameters: BuildOnInitialize is set because the channel comes from the instrument's
// own tables.
const TModelSpec kPTFTHumiditySpec{
    .ClassName = "TDevicePTFTHumidity",
    .Type = {"{4EAF0BAE-A272-4ED6-9E60-A5734A4E77A0}", kUSB, kPIDsHumidity, kMajorsHumidity},
    .Aliases = kAliasesHumidity,
    .BuildOnInitialize = true,
    .Archive = {TArchiveSpec::TEngine::None},
};
const TModelSpec kPTFTGasSpec{
    .ClassName = "TDevicePTFTGas",
    .Type = {"{4C1A1290-0F45-4DEB-8722-5B3D924C7588}", kUSB, kPIDsGas, kMajorsGas},
    .Aliases = kAliasesGas,
    .BuildOnInitialize = true,
    .Archive = {TArchiveSpec::TEngine::None},
};

// The shared methods take their addresses and sizes from Line(), so a new line needs its own row
// and this override.
const TPTFTLine& TDevicePTFTVelocity::Line() const { return kVelocity; }
const TPTFTLine& TDevicePTFTHumidity::Line() const { return kHumidity; }
const TPTFTLine& TDevicePTFTGas::Line() const { return kGas; }

void TDevicePTFT::SaveDevice(TMemIniFile& aMemIniFile) const {
  TModelDevice::SaveDevice(aMemIniFile);
  // Stored with the device because a poll uses it as its upper address; without it a reloaded
  // device would not know how far its values reach.
  aMemIniFile.WriteInteger("DevicePTFT", "MaxAddress", FMaxAddress);
}

void TDevicePTFT::LoadDevice(const TMemIniFile& aMemIniFile) {
  TModelDevice::LoadDevice(aMemIniFile);
  // A file without the key leaves the present value in place.
  FMaxAddress = aMemIniFile.ReadInteger("DevicePTFT", "MaxAddress", FMaxAddress);
}

void TDevicePTFT::Assign(const TDevice& aDevice) {
  TModelDevice::Assign(aDevice);
  // A source of another class has no such field, and the value here then stays unchanged.
  if (const auto* source = dynamic_cast<const TDevicePTFT*>(&aDevice)) FMaxAddress = source->FMaxAddress;
}

// Either keeps the fixed channel or rebuilds the channel from two tables in the instrument. The
// base initialization comes last in both cases, when the parameters are in place.
bool TDevicePTFT::InitializeDevice() {
  const TPTFTLine& line = Line();
  if (line.MeasureAttributeCount == 0) {
    // The fixed channel was built with the device.
    FMaxAddress = std::max(FMaxAddress, 8);
    return TTalvoDevice::InitializeDevice();
  }
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  std::vector<uint8_t> attributes(line.MeasureAttributeCount * kMeasureAttributeSize);
  if (!terminal.Read('I', line.MeasureAttributesAddress, attributes.data(), static_cast<uint32_t>(attributes.size())))
    return false;
  std::vector<uint8_t> settings(kDisplaySettingsSize);
  if (!terminal.Read('I', line.DisplaySettingsAddress, settings.data(), static_cast<uint32_t>(settings.size())))
    return false;
  // Cleared only after both reads have succeeded, so a lost connection leaves the earlier channel
  // whole.
  Channels().clear();
  {
    auto channel = std::make_unique<TChannel>(this);
    channel->SetName(LoadResString(rsChannel1));
    // Hands the channel to the device when the block ends, however it ends. It is declared after
    // the channel, so its destructor runs first, while the pointer still owns the object.
    struct TAppend {
      TDevice* Device;
      std::unique_ptr<TChannel>& Channel;
      ~TAppend() { Device->Channels().push_back(std::move(Channel)); }
    } append{this, channel};
    // Six display slots, each holding an index into the attribute table; kNoMeasure marks an empty
    // one.
    for (std::size_t k = 300; k < 306; ++k) {
      const uint8_t index = settings[k];
      if (index == kNoMeasure) continue;
      // The index is checked against the table length before the lookup, so a value from the
      // instrument cannot reach outside the buffer.
      const std::optional<TMeasureAttribute> attribute =
          index < line.MeasureAttributeCount ? MeasureAttributeAt(attributes, index) : std::nullopt;
      if (!attribute) {
        // No attribute record names this value: nothing is built for it.
        if (TJournal* journal = Journal)
          journal->JournalDeviceStartPollWarning(*this,
                                                 LoadResString(rsMeasureIndexOutOfTable) + std::to_string(index));
        continue;
      }
      auto p = std::make_unique<TTalvoDoubleParameter>(channel.get());
      p->SetName(ParameterTypeName(attribute->ParameterType));
      p->SetSymbol(ParameterTypeSymbol(attribute->ParameterType));
      p->SetUnits(UnitTypeName(attribute->UnitType));
      p->SetDecimal(attribute->Decimal());
      // Values are 4-byte floats in index order, so index 5 lies at R:20. Slots may come in any
      // order, hence the maximum below.
      const int32_t address = 4 * static_cast<int32_t>(index);
      p->InitializeParameter('R', address, 4, true);
      channel->Parameters().push_back(std::move(p));
      FMaxAddress = std::max(FMaxAddress, address);
    }
  }  // the channel is appended here, before the base prepares the database
  return TTalvoDevice::InitializeDevice();
}

// Reads both status words before testing them. Configuration, flash and generator faults end the
// poll with false, while clock and overflow bits only add warnings.
bool TDevicePTFT::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  const TPTFTLine& line = Line();
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t control[4], status[4];
  if (!terminal.Read('I', kControlCell, control, 4)) return false;
  if (!terminal.Read('R', line.DeviceStatusAddress, status, 4)) return false;
  if (GetBit(status, 1)) AppendErrorString(LoadResString(rsConfigurationMissing));
  if (GetBit(status, 2)) AppendErrorString(LoadResString(rsFlashMemoryFailure));
  if (GetBit(status, static_cast<uint16_t>(line.LSEFaultBit))) AppendErrorString(LoadResString(rsLSEGeneratorFailure));
  SetError(!ErrorString().empty());
  if (Error()) return false;
  if (GetBit(status, 0)) AppendWarningString(LoadResString(rsClockOutOfSync));
  // This is bit 24 of the control word; the cell's address happens to be 24 as well.
  if (GetBit(control, 24)) AppendWarningString(LoadResString(rsStatisticsMemoryOverflowed));
  // The velocity line stops here, and its own ReadDevice goes on to read the values.
  if (line.MeasureAttributeCount == 0) return true;

  // The table-built models' values.
  return ReadValuesWithStatus(*this, terminal, FMaxAddress, line.ValuesAddress, line.ValueStatusAddress, ValueFault);
}

// Takes the length from the size cell, or the whole memory when the overflow bit is set or the
// caller asks for it. It then reads blocks of 128 bytes and a shorter last one: 300 bytes are two
// blocks and 44 bytes from address 256. After a failed block, aData keeps the blocks already read.
bool TDevicePTFT::DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed,
                                    const TTalvoProgressCallback& aProgress) {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  aData.clear();
  uint8_t control[4];
  if (!terminal.Read('I', kControlCell, control, 4)) return false;
  if (aProgress) aProgress(0);
  uint32_t size = Line().StatisticMemorySize;
  if (!GetBit(control, 24) && !aTreatAsOverflowed) {
    if (!ReadCell(terminal, {'I', kSizeCell, 4}, size)) return false;
    // The size cell is checked against the whole memory before anything is
    // allocated.
    if (size > Line().StatisticMemorySize) {
      FLastDownloadResult = TDownloadResult::PointerAboveSize;
      return false;
    }
  }
  aData.resize(size);
  const uint32_t blocks = size / 128;
  for (uint32_t b = 0; b < blocks; ++b) {
    if (!terminal.Read('F', 128 * b, aData.data() + 128 * b, 128)) {
      aData.resize(128 * b);
      return false;
    }
    // The ull suffix makes the product 64-bit before it reaches the percentage.
    Progress(aProgress, (b + 1) * 128ull, size);
  }
  if (size % 128 != 0) {
    if (!terminal.Read('F', size - size % 128, aData.data() + (size - size % 128), size % 128)) {
      aData.resize(size - size % 128);
      return false;
    }
    if (aProgress) aProgress(100);
  }
  FLastDownloadResult = TDownloadResult::Ok;
  return true;
}

// Records have no length field; their size is the header plus 5 bytes for each recorded parameter.
// With a 4-byte header and three values that is 19 bytes. A change in which parameters are
// recorded therefore changes how the whole archive is cut. A tail shorter than a record is
// ignored.
bool TDevicePTFT::ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  // Each recorded value has its 5-byte field by its place among the recorded
  // floating-point values.
  std::vector<TTalvoDoubleParameter*> recorded;
  for (TMeasuredParameter* m : MeasuredParameters())
    if (auto* p = dynamic_cast<TTalvoDoubleParameter*>(m); p != nullptr && p->StatisticAvailable())
      recorded.push_back(p);
  const uint64_t size = Line().RecordHeader + 5 * static_cast<uint64_t>(recorded.size());
  TRowWriter row(*this);
  TArchiveClock clock;
  for (uint64_t position = 0; position + size <= aData.size(); position += size) {
    const uint8_t* record = aData.data() + position;
    row.Clear();
    for (std::size_t k = 0; k < recorded.size(); ++k) {
      const uint8_t* field = record + Line().RecordHeader + 5 * k;
      // The first four bytes are the float and the fifth its status, judged by the same bits as in
      // a poll.
      if (const TResourceString* text = ValueFault(field[4]))
        row.Fault(recorded[k], *text);
      else
        row.Value(recorded[k], static_cast<double>(LoadF32(field)));
    }
    // The stored time counts seconds from 2000, so the offset moves it to the 1970 epoch.
    row.Write(clock.RowTime(static_cast<int64_t>(LoadU32(record)) + kEpoch2000Seconds));
    Progress(aProgress, position + size, aData.size());
  }
  return true;
}

bool TDevicePTFT::ReadStatisticPeriod(int32_t& aPeriod) {
  aPeriod = 0;
  uint32_t seconds = 0;
  if (!ReadCell(CommunicationTerminalTalvo(), {'I', kPeriodCell, 4}, seconds)) return false;
  // The product is formed in 64 bits and capped: 3600 seconds give 3600000, while anything from
  // 2147484 seconds up gives INT32_MAX. On a failed read the period stays 0.
  aPeriod = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(seconds) * 1000, INT32_MAX));
  return true;
}

bool TDevicePTFT::WriteStatisticPeriod(int32_t aPeriod) {
  // The cell holds whole seconds, so 61400 ms is written as 61, and a negative period as 0.
  const int64_t seconds = std::max<int64_t>(0, RoundHalfEven(aPeriod / 1000.0));
  return WriteCell(CommunicationTerminalTalvo(), {'I', kPeriodCell, 4}, static_cast<uint32_t>(seconds));
}

bool TDevicePTFT::SynchronizeClock() {
  // Uses the 2000 epoch, the same one ParseStatistic adds back to the record times.
  return WriteClock(CommunicationTerminalTalvo(),
                    {TClockSpec::TForm::Unix2000, {'R', static_cast<int32_t>(Line().ClockAddress), 4}}, NowUnixMs());
}

bool TDevicePTFT::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  // The size goes to zero first. If the overflow bit is clear that is enough, because a download
  // then trusts the size cell.
  if (!WriteCell(terminal, {'I', kSizeCell, 4}, 0)) return false;
  uint8_t control[4];
  if (!terminal.Read('I', kControlCell, control, 4)) return false;
  if (!GetBit(control, 24)) return true;
  SetBit(control, 16, true);
  // While this bit stays set, a download ignores the size cell and takes the whole memory, so an
  // overflowed archive is not cleared until it is reset.
  SetBit(control, 24, false);
  if (!terminal.Write('I', kControlCell, control, 4)) return false;
  uint8_t complement[4];
  // Made from the changed control bytes, after both bit edits: a byte of 0x01 gives 0xFE.
  for (int i = 0; i < 4; ++i) complement[i] = static_cast<uint8_t>(~control[i]);
  return terminal.Write('I', kComplementCell, complement, 4);
}

// The base poll checks the device status first, so a device error returns before these values are
// read. Values and sensor status come in two reads, and both must succeed before a parameter
// changes.
bool TDevicePTFTVelocity::ReadDevice() {
  if (!TDevicePTFT::ReadDevice()) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  // The 4 added bytes hold the float at the last address; with FMaxAddress 8 the block is 12
  // bytes. The lower bound keeps all three loads inside the buffer.
  std::vector<uint8_t> values(static_cast<std::size_t>(std::max(FMaxAddress, 8)) + 4);
  uint8_t status[4];
  if (!terminal.Read('R', 0, values.data(), static_cast<uint32_t>(values.size()))) return false;
  if (!terminal.Read('R', 12, status, 4)) return false;
  for (int32_t address : {0, 4, 8}) {
    TTalvoDoubleParameter* p = FindTalvoDoubleParameter(this, address);
    if (p == nullptr) continue;
    if (VelocityFault(status[0], address))
      p->SetError(LoadResString(rsSensorFailure));
    else
      p->SetValue(static_cast<double>(LoadF32(values.data() + address)));
  }
  // One failed sensor does not fail the channel; it is in error only when none of its measured
  // parameters is good.
  for (auto& channel : Channels()) channel->SetError(channel->AreAllMeasuredParametersInError());
  return true;
}

// Replaces the base parser because these records keep one status byte for all three values instead
// of one after each float.
bool TDevicePTFTVelocity::ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  TTalvoDoubleParameter* parameters[3] = {FindTalvoDoubleParameter(this, 0), FindTalvoDoubleParameter(this, 4),
                                          FindTalvoDoubleParameter(this, 8)};
  // Time at 0, floats at 4, 8 and 12, status byte at 16; the last three bytes are not used here.
  constexpr std::size_t kRecord = 20;
  TRowWriter row(*this);
  TArchiveClock clock;
  for (std::size_t position = 0; position + kRecord <= aData.size(); position += kRecord) {
    const uint8_t* record = aData.data() + position;
    row.Clear();
    for (int i = 0; i < 3; ++i) {
      if (parameters[i] == nullptr) continue;
      // 4 * i turns the index into the poll address, so i = 2 tests the temperature bits.
      if (VelocityFault(record[16], 4 * i))
        row.Fault(parameters[i], rsSensorFailure);
      else
        row.Value(parameters[i], static_cast<double>(LoadF32(record + 4 + 4 * i)));
    }
    row.Write(clock.RowTime(static_cast<int64_t>(LoadU32(record)) + kEpoch2000Seconds));
    Progress(aProgress, position + kRecord, aData.size());
  }
  return true;
}

}  // namespace mrl
