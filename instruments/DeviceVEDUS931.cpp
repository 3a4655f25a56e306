/*
 * Builds sixteen temperature channels, polls their values and faults over the terminal, and moves
 * the instrument's archive into the database. A download derives the record size from the channel
 * mask and configuration, turns the write position into a record count, and walks the storage
 * regions for the address of each record. ParseStatistic takes mask, record size and factors from
 * the trailer behind the records but the parameters from the device, so the channels must be built
 * before it runs. Period, clock and clearing are short exchanges with fixed cells.
 */
#include "instruments/DeviceVEDUS931.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoTerminal.h"
#include "core/Channel.h"
#include "core/DeviceTypes.h"
#include "instruments/InstrumentTime.h"
#include "platform/Clock.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsVEDUS931Name, "VEDUS-9/31"},
    {&rsVEDUS931Sentence, "which is a stationary desktop display unit in a black plastic case with a LED indicator."},
    {&rsVEDUS931Outputs, "The device has 8 relays, or 8 opto-isolators, or has no output devices at all."},
    {&rsVEDUS931Temperature, "Temperature"},
    {&rsVEDUS931MemoryDamaged, "Device memory is damaged!"},
    {&rsVEDUS931SensorSettings, "Sensor connection error or incorrect settings!"},
    {&rsVEDUS931InvalidSensorType, "Invalid sensor type!"},
    {&rsVEDUS931AboveNSC, "The measured value exceeded sensor NSC!"},
    {&rsVEDUS931InvalidChannel, "Invalid MRL-channel configuration!"},
    {&rsVEDUS931SerialRange, "The archive lies beyond the serial port's 16-bit addresses and cannot be downloaded."},
};

constexpr TTerminalClassGetter kTerminals[] = {&TCommunicationTerminalTalvoCOM::StaticClass};
constexpr const TResourceString* kNotes[] = {&rsVEDUS931Outputs};
constexpr TModelAliasSpec kAliases[] = {
    {6, &rsVEDUS931Name, &rsDeviceKindThermometerControllerVEDUS9, &rsVEDUS931Sentence, kNotes, {}},
};
constexpr const TResourceString* kOwnTexts[] = {&rsVEDUS931MemoryDamaged, &rsVEDUS931SensorSettings,
                                                &rsVEDUS931InvalidSensorType, &rsVEDUS931AboveNSC,
                                                &rsVEDUS931InvalidChannel, &rsVEDUS931SerialRange};

constexpr uint32_t kPBuffer = 9728;
// Records do not cross a page edge, so capacity, count and walk divide this size by L page by page
// instead of dividing the total bytes.
constexpr uint32_t kPage = 32768;
// Region 1 is the P buffer and regions 2 to 10 are pages 0 to 8 of area F; VEDUS931Walk stops
// there even if the count asks for more.
constexpr uint32_t kLastRegion = 10;

// The channel at position k when it holds exactly one measured floating-point
// parameter.
TTalvoDoubleParameter* ChannelValue(TDevice& aDevice, std::size_t aK) {
  // An index past the end, a channel with none or several measured parameters and a parameter of
  // another type all give null, so callers need a single test.
  if (aK >= aDevice.Channels().size()) return nullptr;
  const std::vector<TMeasuredParameter*> measured = aDevice.Channels()[aK]->MeasuredParameters();
  if (measured.size() != 1) return nullptr;
  return dynamic_cast<TTalvoDoubleParameter*>(measured[0]);
}

}  // namespace

// The spec names no archive engine and no channels: InitializeDevice builds the channels, and the
// class downloads and parses the archive itself.
const TModelSpec kBlockVEDUS931Spec{
    .ClassName = "TDeviceBlockVEDUS931",
    .Type = {"{395B4B4C-BAC4-4D1D-9255-C79D93200FAF}", kTerminals, {}, {}},
    .Aliases = kAliases,
    .OwnTexts = kOwnTexts,
    .BuildOnInitialize = true,
    .Archive = {TArchiveSpec::TEngine::None},
};

// Six time bytes plus two bytes per field, where a field is a set mask bit or a configuration byte
// equal to 4 or 5. Mask 0x0003 with one such byte gives 6 + 2 * 3 = 12. The result is at least 6,
// so it can serve as a divisor.
uint32_t VEDUS931RecordSize(uint16_t aMask, std::span<const uint8_t> aConfig) {
  uint32_t fields = static_cast<uint32_t>(std::popcount(aMask));
  for (uint8_t c : aConfig)
    if (c == 4 || c == 5) ++fields;
  return 6 + 2 * fields;
}

// Rounds down in the buffer and in each page separately, because a tail too short for a record
// holds none. A = 4, B = 2 and L = 12 give 341 + 2 * 2730 = 5801. L must not be zero.
uint64_t VEDUS931Capacity(const TVEDUS931Archive& aArchive) {
  return aArchive.A * 1024u / aArchive.L + static_cast<uint64_t>(aArchive.B) * (kPage / aArchive.L);
}

// Before an overflow the count follows the write position: the regions already filled plus W / L
// in the current one. A = 4, L = 12, C = 3 and W = 120 give 341 + 2730 + 10 = 3081. After an
// overflow the position no longer bounds the data, so the capacity is used.
uint64_t VEDUS931RecordCount(const TVEDUS931Archive& aArchive) {
  if (aArchive.Overflowed) return VEDUS931Capacity(aArchive);
  // Returning here for 0 and 1 also keeps the unsigned C - 2 below from wrapping.
  if (aArchive.C <= 1) return aArchive.W / aArchive.L;
  // Full pages hold their whole records only; no stale slot beyond them.
  return aArchive.A * 1024u / aArchive.L + static_cast<uint64_t>(aArchive.C - 2) * (kPage / aArchive.L) +
         aArchive.W / aArchive.L;
}

// Moves to the next region as soon as another whole record would not fit, which matches the
// rounding in VEDUS931Capacity. With L = 12 the last record of page 0 starts at 32748 and the next
// one at 32768. After an overflow this storage order need not be the order of time.
std::vector<TVEDUS931Location> VEDUS931Walk(const TVEDUS931Archive& aArchive, uint64_t aCount) {
  std::vector<TVEDUS931Location> walk;
  const uint32_t L = aArchive.L;
  uint32_t region = aArchive.A != 0 ? 1 : 2;
  uint32_t offset = 0;
  while (walk.size() < aCount && region <= kLastRegion) {
    if (region == 1) {
      walk.push_back({'P', kPBuffer + offset});
      offset += L;
      if (offset + L > aArchive.A * 1024u) {
        region = 2;
        offset = 0;
      }
    } else {
      walk.push_back({'F', (region - 2) * kPage + offset});
      offset += L;
      if (offset + L > kPage) {
        ++region;
        offset = 0;
      }
    }
  }
  return walk;
}

// Code 3 gives 0.1 and code 9 gives 0.001; a code of 10 or more leaves the raw value unscaled.
float VEDUS931Factor(uint8_t aCode) {
  static const float kFactors[10] = {1.0f, 0.5f, 0.2f, 0.1f, 0.05f, 0.02f, 0.01f, 0.005f, 0.002f, 0.001f};
  return aCode < 10 ? kFactors[aCode] : 1.0f;
}

// Both reads precede the clearing of the channels, so a failed exchange leaves the existing ones
// in place.
bool TDeviceBlockVEDUS931::InitializeDevice() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t switches[2];
  uint8_t decimals[16];
  if (!terminal.Read('I', 190, switches, 2) || !terminal.Read('P', 5072, decimals, 16)) return false;
  Channels().clear();
  for (int k = 0; k < 16; ++k) {
    auto channel = std::make_unique<TChannel>(this);
    channel->SetName(LoadResString(rsChannel) + " " + std::to_string(k + 1));
    auto p = std::make_unique<TTalvoDoubleParameter>(channel.get());
    p->SetName(LoadResString(rsVEDUS931Temperature));
    p->SetSymbol("T");
    p->SetUnits("°C");
    p->SetDecimal(decimals[k]);
    p->SetActive(GetBit(switches, static_cast<uint16_t>(k)));
    // Channel k has its four-byte value at R:638 + 4 * k, the last one at R:698, which lets
    // ReadDevice fetch the 64 bytes in one request.
    p->InitializeParameter('R', 638 + 4 * k, 4, false);
    channel->Parameters().push_back(std::move(p));
    Channels().push_back(std::move(channel));
  }
  return TTalvoDevice::InitializeDevice();
}

// The block reads finish before this method touches a channel, so a failed read does not leave
// some channels new and others old.
bool TDeviceBlockVEDUS931::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t values[64], above[2], type[2], settings[2], switches[2], archive = 0, damaged = 0;
  if (!terminal.Read('R', 638, values, 64) || !terminal.Read('R', 738, above, 2) || !terminal.Read('R', 740, type, 2) ||
      !terminal.Read('R', 750, settings, 2) || !terminal.Read('I', 190, switches, 2) ||
      !terminal.Read('R', 49, &archive, 1) || !terminal.Read('R', 743, &damaged, 1))
    return false;
  if (damaged != 0) AppendErrorString(LoadResString(rsVEDUS931MemoryDamaged));
  // The test covers the whole error string, so text that was already there fails the poll as well.
  SetError(!ErrorString().empty());
  if (Error()) return false;
  if (archive & 1) AppendWarningString(LoadResString(rsStatisticsMemoryOverflowed));
  for (std::size_t k = 0; k < 16 && k < Channels().size(); ++k) {
    TChannel& channel = *Channels()[k];
    TTalvoDoubleParameter* p = ChannelValue(*this, k);
    if (p == nullptr) {
      channel.SetError(true);
      channel.SetErrorString(LoadResString(rsVEDUS931InvalidChannel));
      continue;
    }
    const auto bit = static_cast<uint16_t>(k);
    // The switches are read anew at each poll, so a channel switched off after InitializeDevice
    // goes dormant without a rebuild.
    if (!GetBit(switches, bit)) {
      p->SetDormant(true);
      continue;
    }
    // The first fault found wins, and a value is stored only when none of the three bits is set.
    if (GetBit(settings, bit))
      p->SetError(LoadResString(rsVEDUS931SensorSettings));
    else if (GetBit(type, bit))
      p->SetError(LoadResString(rsVEDUS931InvalidSensorType));
    else if (GetBit(above, bit))
      p->SetError(LoadResString(rsVEDUS931AboveNSC));
    else
      p->SetValue(static_cast<double>(LoadF32(values + 4 * k)));
    channel.SetError(channel.AreAllMeasuredParametersInError());
  }
  return true;
}

// Returns false when a read fails and throws when a serial port cannot address the archive; that
// check runs before the first record is requested. An empty archive still succeeds and yields the
// trailer alone.
bool TDeviceBlockVEDUS931::DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed,
                                             const TTalvoProgressCallback& aProgress) {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  aData.clear();
  uint8_t mask[2], config[8], a = 0, b = 0, w[2], c = 0, s = 0, codes[16];
  if (!terminal.Read('I', 232, mask, 2) || !terminal.Read('I', 32, config, 8)) return false;
  TVEDUS931Archive archive;
  archive.L = VEDUS931RecordSize(LoadU16(mask), config);
  if (!terminal.Read('I', 234, &a, 1) || !terminal.Read('R', 749, &b, 1)) return false;
  if (!terminal.Read('R', 46, w, 2) || !terminal.Read('R', 48, &c, 1) || !terminal.Read('R', 49, &s, 1)) return false;
  archive.A = a;
  archive.B = b;
  archive.W = LoadU16(w);
  archive.C = c;
  // The whole archive on request, as the other models read it.
  archive.Overflowed = (s & 1) != 0 || aTreatAsOverflowed;
  // The factor codes are fetched ahead of the records, so a failure here does not waste a long
  // transfer.
  if (!terminal.Read('I', 206, codes, 16)) return false;
  const uint64_t count = VEDUS931RecordCount(archive);
  const std::vector<TVEDUS931Location> walk = VEDUS931Walk(archive, count);
  // A serial request carries 16 address bits: a record beyond them would be
  // read from the wrong place.
  if (TerminalKindOf(terminal) == TTerminalKind::COM)
    for (const TVEDUS931Location& at : walk)
      if (at.Address + archive.L > 65536u)
        throw std::runtime_error(LoadResString(rsStatisticDownloadError) + " " + LoadResString(rsVEDUS931SerialRange));
  if (aProgress) aProgress(0);
  aData.resize(walk.size() * archive.L);
  for (std::size_t n = 0; n < walk.size(); ++n) {
    if (!terminal.Read(walk[n].Area, walk[n].Address, aData.data() + n * archive.L, archive.L)) {
      // Drops the unread tail and keeps the n whole records. No trailer follows them, so
      // ParseStatistic does not take them for a complete download.
      aData.resize(n * archive.L);
      return false;
    }
    if (aProgress)
      aProgress(static_cast<int>(RoundHalfEven(static_cast<double>(n + 1) * 100.0 / static_cast<double>(walk.size()))));
  }
  // Trailer layout: marker at 0, mask at 8, record size at 10 with the low byte first, factor
  // codes at 12, 28 bytes in total. ParseStatistic reads the same offsets, so both must change
  // together.
  const std::size_t at = aData.size();
  aData.resize(at + kVEDUS931TrailerSize);
  std::memcpy(aData.data() + at, kVEDUS931Marker, 8);
  std::memcpy(aData.data() + at + 8, mask, 2);
  aData[at + 10] = static_cast<uint8_t>(archive.L);
  aData[at + 11] = static_cast<uint8_t>(archive.L >> 8);
  std::memcpy(aData.data() + at + 12, codes, 16);
  return true;
}

bool TDeviceBlockVEDUS931::ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  if (aData.size() < kVEDUS931TrailerSize) return false;
  const uint8_t* trailer = aData.data() + aData.size() - kVEDUS931TrailerSize;
  if (std::memcmp(trailer, kVEDUS931Marker, 8) != 0) return false;
  const uint16_t mask = LoadU16(trailer + 8);
  const uint32_t L = LoadU16(trailer + 10);
  float factors[16];
  for (int k = 0; k < 16; ++k) factors[k] = VEDUS931Factor(trailer[12 + k]);
  // The fields the trailer's mask announces must fit in its record size.
  const uint32_t fields = static_cast<uint32_t>(std::popcount(mask));
  // Keeps the field reads inside the record and, with L at least 6, makes the loop advance. A
  // larger L is normal, since configuration fields add to the size but are not decoded here.
  if (L < 6 + 2 * fields) return false;
  const std::size_t length = aData.size() - kVEDUS931TrailerSize;
  for (std::size_t position = 0; position + L <= length; position += L) {
    const uint8_t* record = aData.data() + position;
    // A record whose six bytes give no time is skipped, while the position and the progress still
    // move on.
    if (const std::optional<int64_t> wall = SixBytesToWallSeconds(std::span<const uint8_t>(record, 6))) {
      TMeasuredData cells;
      uint32_t j = 0;
      for (std::size_t k = 0; k < 16; ++k) {
        const bool recorded = (mask >> k) & 1u;
        TTalvoDoubleParameter* p = ChannelValue(*this, k);
        if (p != nullptr) {
          if (recorded) {
            // Fields are packed without gaps, so j counts fields while k counts channels: with
            // mask 0x0005 channel 2 is read at offset 8. The raw value is signed; -125 with factor
            // code 3 becomes -12.5.
            const auto raw = static_cast<int16_t>(LoadU16(record + 6 + 2 * j++));
            cells.push_back(p->MeasureFieldData(static_cast<double>(static_cast<float>(raw) * factors[k])));
          } else {
            cells.push_back(p->CommentFieldData(LoadResString(rsParameterNotInStatistics)));
          }
        } else {
          if (k < Channels().size()) cells.push_back(Channels()[k]->CommentFieldData(LoadResString(rsVEDUS931InvalidChannel)));
          // The field of an unusable channel must still be stepped over, or the later channels
          // would take their neighbours' values.
          if (recorded) ++j;
        }
      }
      WriteToDatabaseDownload(WallSecondsToUnixMs(*wall), cells, TDataSource::dsAutomaticStatistic);
    }
    if (aProgress)
      aProgress(static_cast<int>(RoundHalfEven(static_cast<double>(position + L) * 100.0 / static_cast<double>(length))));
  }
  return true;
}

// The cell holds seconds and callers get milliseconds: 60 becomes 60000. The largest cell value,
// 65535, still fits the result.
bool TDeviceBlockVEDUS931::ReadStatisticPeriod(int32_t& aPeriod) {
  aPeriod = 0;
  uint8_t seconds[2] = {};
  if (!CommunicationTerminalTalvo().Read('I', 230, seconds, 2)) return false;
  aPeriod = static_cast<int32_t>(LoadU16(seconds)) * 1000;
  return true;
}

// Converts milliseconds to seconds and clamps them to the 16-bit cell, so 90000 is written as 90,
// a negative period as 0 and anything too long as 65535 instead of wrapping.
bool TDeviceBlockVEDUS931::WriteStatisticPeriod(int32_t aPeriod) {
  const int64_t seconds = std::clamp<int64_t>(RoundHalfEven(aPeriod / 1000.0), 0, 65535);
  return WriteCell(CommunicationTerminalTalvo(), {'I', 230, 2}, static_cast<uint32_t>(seconds));
}

bool TDeviceBlockVEDUS931::SynchronizeClock() {
  return WriteClock(CommunicationTerminalTalvo(), {TClockSpec::TForm::SixBytes, {'R', 0, 6}}, NowUnixMs());
}

// Both cells are read before the first write, so a failed read leaves the instrument unchanged.
bool TDeviceBlockVEDUS931::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t period[2], mask[2];
  if (!terminal.Read('I', 230, period, 2) || !terminal.Read('I', 232, mask, 2)) return false;
  if (!terminal.Write('I', 232, mask, 2)) return false;
  return terminal.Write('I', 50, period, 2);
}

}  // namespace mrl
