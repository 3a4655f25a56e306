/*
 * Carries out what the model tables describe, over a terminal that reads and writes memory areas.
 * Small cells pass through ReadCell and WriteCell as little-endian numbers, on which the period
 * and download code builds. Polling applies status rules first and then decodes a block into the
 * device's parameters, a fault taking the place of a value. A download works out the archive's
 * size from status, pointer and size cells, then copies it block by block into a sink. TRowWriter
 * collects the cells of one record and sends them to the database, reusing cells and column names
 * between rows.
 */
#include "instruments/ModelEngines.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "communication/BitFields.h"
#include "communication/TalvoGenericDevice.h"
#include "core/DeviceDatabase.h"
#include "instruments/InstrumentTime.h"
#include "platform/Clock.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

// A bit beyond the bytes given reads as clear, so a rule for a longer status word does not fire on
// a shorter one.
bool BitSet(std::span<const uint8_t> aStatus, int aBit) {
  if (aBit < 0 || static_cast<std::size_t>(aBit) / 8 >= aStatus.size()) return false;
  return GetBit(aStatus.data(), static_cast<uint16_t>(aBit));
}

void Report(const TTalvoProgressCallback& aProgress, int aPercent) {
  if (aProgress) aProgress(aPercent);
}

// An empty total counts as finished, which also avoids dividing by zero.
int Percent(uint64_t aDone, uint64_t aCount) {
  if (aCount == 0) return 100;
  return static_cast<int>(RoundHalfEven(static_cast<double>(aDone) * 100.0 / static_cast<double>(aCount)));
}

}  // namespace

// Low byte first: 0x1234 with size 2 gives 34 12. The limit of 4 keeps the shift below the 32 bits
// of the value.
std::vector<uint8_t> StoreLE(uint32_t aValue, int32_t aSize) {
  std::vector<uint8_t> bytes;
  for (int32_t i = 0; i < aSize && i < 4; ++i) bytes.push_back(static_cast<uint8_t>(aValue >> (8 * i)));
  return bytes;
}

// The buffer starts at zero, so the bytes a shorter cell does not fill stay 0 in the result. Sizes
// outside 1 to 4 are refused before the read, which would otherwise overrun it.
bool ReadCell(ICommunicationTerminalTalvo& aTerminal, const TCellSpec& aCell, uint32_t& aValue) {
  if (aCell.Size < 1 || aCell.Size > 4) return false;
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (!aTerminal.Read(aCell.Area, static_cast<uint32_t>(aCell.Address), bytes, static_cast<uint32_t>(aCell.Size)))
    return false;
  aValue = LoadU32(bytes);
  return true;
}

bool WriteCell(ICommunicationTerminalTalvo& aTerminal, const TCellSpec& aCell, uint32_t aValue) {
  if (aCell.Size < 1 || aCell.Size > 4) return false;
  const std::vector<uint8_t> bytes = StoreLE(aValue, aCell.Size);
  return aTerminal.Write(aCell.Area, static_cast<uint32_t>(aCell.Address), bytes.data(),
                         static_cast<uint32_t>(bytes.size()));
}

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int64_t RoundHalfEven(double aValue) { return static_cast<int64_t>(std::nearbyint(aValue)); }

// ---------------------------------------------------------------------------

bool ApplyStatusRules(TDevice& aDevice, std::span<const TStatusRule> aRules, std::span<const uint8_t> aStatus) {
  for (const TStatusRule& rule : aRules)
    if (rule.Kind == TStatusRule::TKind::DeviceError && BitSet(aStatus, rule.Bit))
      aDevice.AppendErrorString(LoadResString(*rule.Text));
  // All error bits have been collected by now, so several texts can be reported together. The test
  // is on the device's whole error string, so text already there also ends the poll, and warnings
  // are then not added.
  if (!aDevice.ErrorString().empty()) {
    aDevice.SetError(true);
    return false;
  }
  for (const TStatusRule& rule : aRules)
    if (rule.Kind == TStatusRule::TKind::Warning && BitSet(aStatus, rule.Bit))
      aDevice.AppendWarningString(LoadResString(*rule.Text));
  return true;
}

// The first rule in table order wins when several fault bits are set for one address.
const TResourceString* ParameterFault(std::span<const TStatusRule> aRules, std::span<const uint8_t> aStatus,
                                      int32_t aAddress) {
  for (const TStatusRule& rule : aRules)
    if (rule.Kind == TStatusRule::TKind::ParameterFault && rule.Address == aAddress && BitSet(aStatus, rule.Bit))
      return rule.Text;
  return nullptr;
}

void ApplyValueBlock(TDevice& aDevice, std::span<const TModelParameterSpec> aParameters,
                     std::span<const TStatusRule> aRules, std::span<const uint8_t> aStatus, char aArea,
                     int32_t aBlockAddress, std::span<const uint8_t> aBlock) {
  for (const TModelParameterSpec& spec : aParameters) {
    if (spec.Kind == TModelParameterSpec::TKind::Calculated || spec.Area != aArea) continue;
    // The offset is computed in 64 bits so that the subtraction cannot overflow. A parameter at
    // 108 in a block starting at 100 is decoded from offset 8; one not wholly inside the block is
    // skipped and left as it was.
    const int64_t offset = static_cast<int64_t>(spec.Address) - aBlockAddress;
    if (offset < 0 || offset + spec.Size > static_cast<int64_t>(aBlock.size())) continue;
    TTalvoParameter* parameter = nullptr;
    if (spec.Kind == TModelParameterSpec::TKind::Double)
      parameter = FindTalvoDoubleParameter(&aDevice, spec.Address);
    else
      parameter = FindTalvoIntegerParameter(&aDevice, spec.Address);
    if (parameter == nullptr) continue;
    // A reported fault comes before decoding, so the bytes of a faulty parameter are not taken as
    // a value.
    if (const TResourceString* fault = ParameterFault(aRules, aStatus, spec.Address)) {
      parameter->SetError(LoadResString(*fault));
      continue;
    }
    if (parameter->DecodeMemory(aBlock, offset) != TTalvoDecodeResult::Ok)
      parameter->SetError(LoadResString(rsInvalidSize));
  }
}

bool ReadValueBlockWithStatus(TDevice& aDevice, ICommunicationTerminalTalvo& aTerminal, const TPollSpec& aPoll,
                              std::span<const TModelParameterSpec> aParameters) {
  const TCellSpec& values = aPoll.Values;
  // The status must lie inside the values block, since one read has to supply both; otherwise the
  // call fails before touching the terminal.
  const int64_t statusAt = static_cast<int64_t>(aPoll.Status.Address) - values.Address;
  if (aPoll.Status.Area != values.Area || values.Size < 0 || statusAt < 0 || aPoll.Status.Size < 0 ||
      statusAt + aPoll.Status.Size > values.Size)
    return false;
  std::vector<uint8_t> block(static_cast<std::size_t>(values.Size), 0);
  if (!aTerminal.Read(values.Area, static_cast<uint32_t>(values.Address), block.data(),
                      static_cast<uint32_t>(values.Size)))
    return false;
  const std::span<const uint8_t> status =
      std::span<const uint8_t>(block).subspan(static_cast<std::size_t>(statusAt),
                                              static_cast<std::size_t>(aPoll.Status.Size));
  if (!ApplyStatusRules(aDevice, aPoll.Rules, status)) return false;
  ApplyValueBlock(aDevice, aParameters, aPoll.Rules, status, values.Area, values.Address, block);
  return true;
}

bool ReadValuesWithStatus(TDevice& aDevice, ICommunicationTerminalTalvo& aTerminal, int32_t aMaxAddress,
                          uint32_t aValuesAddress, uint32_t aStatusAddress, const TValueFaultText& aFault) {
  // aMaxAddress is the offset of the last 4-byte value, and there is one status byte per value.
  // With 12 this reads 16 bytes of values and 12 / 4 + 1 = 4 statuses, and the value at offset 8
  // belongs to status 2.
  std::vector<uint8_t> values(static_cast<std::size_t>(aMaxAddress) + 4);
  if (!aTerminal.Read('R', aValuesAddress, values.data(), static_cast<uint32_t>(values.size()))) return false;
  std::vector<uint8_t> statuses(static_cast<std::size_t>(RoundHalfEven(aMaxAddress / 4.0)) + 1);
  if (!aTerminal.Read('R', aStatusAddress, statuses.data(), static_cast<uint32_t>(statuses.size()))) return false;
  for (TMeasuredParameter* m : aDevice.MeasuredParameters()) {
    auto* p = dynamic_cast<TTalvoDoubleParameter*>(m);
    if (p == nullptr) continue;
    const int32_t address = p->Address();
    // Only what the two blocks read hold is decoded.
    if (address < 0 || address % 4 != 0 || static_cast<std::size_t>(address) + 4 > values.size()) continue;
    const std::size_t index = static_cast<std::size_t>(address / 4);
    if (index >= statuses.size()) continue;
    if (const TResourceString* text = aFault(statuses[index]))
      p->SetError(LoadResString(*text));
    else
      p->SetValue(static_cast<double>(LoadF32(values.data() + address)));
  }
  for (auto& channel : aDevice.Channels()) channel->SetError(channel->AreAllMeasuredParametersInError());
  return true;
}

// ---------------------------------------------------------------------------

TTerminalKind TerminalKindOf(const ICommunicationTerminalTalvo& aTerminal) {
  if (dynamic_cast<const TCommunicationTerminalTalvoCOM*>(&aTerminal)) return TTerminalKind::COM;
  if (dynamic_cast<const TCommunicationTerminalTalvoUSB*>(&aTerminal)) return TTerminalKind::USB;
  if (dynamic_cast<const TCommunicationTerminalTalvoBLE*>(&aTerminal)) return TTerminalKind::BLE;
  return TTerminalKind::Other;
}

uint32_t BlockSizeFor(const TDownloadSpec& aSpec, TTerminalKind aKind) {
  switch (aKind) {
    case TTerminalKind::COM: return aSpec.BlockCOM;
    case TTerminalKind::USB: return aSpec.BlockUSB;
    case TTerminalKind::BLE: return aSpec.BlockBLE;
    case TTerminalKind::Other: return aSpec.BlockOther;
  }
  return aSpec.BlockOther;
}

bool TByteArraySink::Reserve(uint64_t aCount) {
  // Halving the limit leaves headroom and makes the narrowing cast below lossless.
  if (aCount > std::numeric_limits<std::size_t>::max() / 2) return false;
  FData.assign(static_cast<std::size_t>(aCount), 0);
  return true;
}

bool TByteArraySink::Put(uint64_t aOffset, std::span<const uint8_t> aBytes) {
  // The offset is tested first so that the subtraction cannot wrap; adding offset and length
  // instead could overflow.
  if (aOffset > FData.size() || aBytes.size() > FData.size() - aOffset) return false;
  std::memcpy(FData.data() + aOffset, aBytes.data(), aBytes.size());
  return true;
}

TDownloadResult DownloadArchive(ICommunicationTerminalTalvo& aTerminal, const TDownloadSpec& aSpec,
                                TTerminalKind aKind, bool aTreatAsOverflowed, IArchiveSink& aSink,
                                const TTalvoProgressCallback& aProgress) {
  uint64_t good = 0;
  // Finish is called on every way out once Reserve has succeeded, also after a failed block, and
  // is told how many bytes from the start were stored. Before that the sink has nothing to finish.
  struct TFinish {
    IArchiveSink& Sink;
    uint64_t& Good;
    bool Reserved = false;
    ~TFinish() {
      if (Reserved) Sink.Finish(Good);
    }
  } finish{aSink, good};

  uint32_t status = 0;
  if (!ReadCell(aTerminal, aSpec.Status, status)) return TDownloadResult::StatusFailed;
  Report(aProgress, 0);
  const uint8_t statusBytes[4] = {static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8),
                                  static_cast<uint8_t>(status >> 16), static_cast<uint8_t>(status >> 24)};
  // The value is split back into bytes so that the overflow bit is tested against the cell's real
  // size. ReadCell has already limited that size to 1 to 4, which fits the array.
  const bool overflowed =
      aTreatAsOverflowed ||
      BitSet(std::span<const uint8_t>(statusBytes, static_cast<std::size_t>(aSpec.Status.Size)), aSpec.OverflowBit);

  // A wrapped archive is read whole, as large as its size cell says; one
  // that has not wrapped up to its pointer. The size cell means nothing
  // before the first wrap (an instrument may hold 0 there), so it is read
  // only after one; the pointer is held against the largest archive the
  // model has. Each is checked before anything is sized.
  uint64_t count = 0;
  if (overflowed) {
    uint64_t fullSize = aSpec.FullSizeConstant;
    if (aSpec.FullSizeKind != TDownloadSpec::TFullSize::Constant) {
      uint32_t cell = 0;
      if (!ReadCell(aTerminal, aSpec.FullSizeCell, cell)) return TDownloadResult::SizeFailed;
      fullSize = cell;
      if (aSpec.FullSizeKind == TDownloadSpec::TFullSize::CellMinus512) {
        // The subtraction is unsigned, so a smaller cell would wrap to a huge size.
        if (cell < 512) return TDownloadResult::SizeAboveCap;
        fullSize = cell - 512u;
      }
    }
    if (fullSize > aSpec.HardCap) return TDownloadResult::SizeAboveCap;
    count = fullSize;
  } else {
    // With a constant size the pointer may not pass it; otherwise only the cap is known, as the
    // size cell is not read here.
    const uint64_t archiveSize = aSpec.FullSizeKind == TDownloadSpec::TFullSize::Constant
                                     ? std::min<uint64_t>(aSpec.FullSizeConstant, aSpec.HardCap)
                                     : aSpec.HardCap;
    uint32_t pointer = 0;
    if (!ReadCell(aTerminal, aSpec.Pointer, pointer)) return TDownloadResult::SizeFailed;
    if (pointer > archiveSize) return TDownloadResult::PointerAboveSize;
    count = pointer;
  }
  // Exactly 65536 bytes are still accepted over COM.
  if (aSpec.RefuseSerialAbove64K && aKind == TTerminalKind::COM && count > 65536u)
    return TDownloadResult::SerialTooLarge;
  Report(aProgress, 0);
  if (!aSink.Reserve(count)) return TDownloadResult::SinkFailed;
  finish.Reserved = true;

  const uint32_t block = BlockSizeFor(aSpec, aKind);
  // A zero block size would divide by zero further down.
  if (block == 0) return TDownloadResult::BlockFailed;
  const bool paged = aKind == TTerminalKind::COM && aSpec.PageKind != TDownloadSpec::TPage::None;
  bool pageWritten = false;
  uint64_t lastPage = 0;
  std::vector<uint8_t> buffer;

  auto readAt = [&](uint64_t aOffset, uint32_t aSize) -> TDownloadResult {
    if (paged) {
      // The page is the 64K part of the block's first offset and is written only when it changes.
      // For offset 0x12345 it is 0x10000; BaseOffset writes that number, the other kind writes 1.
      const uint64_t page = aOffset & ~static_cast<uint64_t>(0xFFFF);
      if (!pageWritten || page != lastPage) {
        const uint32_t value = aSpec.PageKind == TDownloadSpec::TPage::BaseOffset ? static_cast<uint32_t>(page)
                                                                                  : static_cast<uint32_t>(page >> 16);
        if (!WriteCell(aTerminal, aSpec.PageCell, value)) return TDownloadResult::PageFailed;
        pageWritten = true;
        lastPage = page;
      }
    }
    buffer.assign(aSize, 0);
    if (!aTerminal.Read(aSpec.ArchiveArea, static_cast<uint32_t>(aSpec.ArchiveBase + aOffset), buffer.data(), aSize))
      return TDownloadResult::BlockFailed;
    if (!aSink.Put(aOffset, buffer)) return TDownloadResult::SinkFailed;
    // Moved on only after the sink has taken the block, so Finish does not count bytes that
    // failed.
    good = aOffset + aSize;
    return TDownloadResult::Ok;
  };

  // With count 1000 and block 256, three full blocks are read and the remaining 232 bytes come
  // from offset 768; progress goes 26, 51, 77, 100. A count of 0 reads nothing and still returns
  // Ok.
  const uint64_t blocks = count / block;
  for (uint64_t k = 0; k < blocks; ++k) {
    const TDownloadResult r = readAt(k * block, block);
    if (r != TDownloadResult::Ok) return r;
    Report(aProgress, Percent((k + 1) * block, count));
  }
  const uint32_t remainder = static_cast<uint32_t>(count % block);
  if (remainder != 0) {
    const TDownloadResult r = readAt(count - remainder, remainder);
    if (r != TDownloadResult::Ok) return r;
    Report(aProgress, 100);
  }
  return TDownloadResult::Ok;
}

bool DownloadArchive(ICommunicationTerminalTalvo& aTerminal, const TDownloadSpec& aSpec, TTerminalKind aKind,
                     bool aTreatAsOverflowed, TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  // Cleared first, so a failure before Reserve leaves no old data behind.
  aData.clear();
  TByteArraySink sink(aData);
  return DownloadArchive(aTerminal, aSpec, aKind, aTreatAsOverflowed, sink, aProgress) == TDownloadResult::Ok;
}

// ---------------------------------------------------------------------------

uint32_t PeriodCellValue(int64_t aPeriodMs, const TPeriodSpec& aSpec) {
  // Here the seconds are rounded before scaling. At 2 units per second 1500 ms becomes 2 s and so
  // 4 units, while the other branch gives 3.
  if (aSpec.WholeSeconds) {
    const double seconds = static_cast<double>(aPeriodMs) / 1000.0;
    if (!(seconds > 0)) return 0;
    // Compared as a double, so a huge period is capped before it is converted to an integer.
    if (seconds * aSpec.UnitsPerSecond >= static_cast<double>(aSpec.Cap)) return aSpec.Cap;
    const int64_t units = RoundHalfEven(seconds) * aSpec.UnitsPerSecond;
    // Rounding up can still pass the cap: 4.7 s at 10 units per second is 47, below a cap of 48,
    // but rounds to 5 s and 50 units.
    return units > static_cast<int64_t>(aSpec.Cap) ? aSpec.Cap : static_cast<uint32_t>(units);
  }
  const double units = static_cast<double>(aPeriodMs) / 1000.0 * aSpec.UnitsPerSecond;
  if (!(units > 0)) return 0;
  if (units >= static_cast<double>(aSpec.Cap)) return aSpec.Cap;
  const int64_t rounded = RoundHalfEven(units);
  return rounded > static_cast<int64_t>(aSpec.Cap) ? aSpec.Cap : static_cast<uint32_t>(rounded);
}

int32_t PeriodFromCell(uint32_t aValue, const TPeriodSpec& aSpec) {
  const int units = aSpec.UnitsPerSecond > 0 ? aSpec.UnitsPerSecond : 1;
  // At 2 units per second a cell of 3 gives 2000 ms with whole seconds and 1500 ms without. The
  // second form drops fractions of a millisecond.
  const int64_t ms = aSpec.WholeSeconds ? RoundHalfEven(static_cast<double>(aValue) / units) * 1000
                                        : static_cast<int64_t>(aValue) * 1000 / units;
  return ms > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(ms);
}

bool ReadPeriod(ICommunicationTerminalTalvo& aTerminal, const TPeriodSpec& aSpec, int32_t& aPeriodMs) {
  uint32_t value = 0;
  // On a failed read aPeriodMs keeps the caller's value.
  if (!ReadCell(aTerminal, aSpec.Cell, value)) return false;
  aPeriodMs = PeriodFromCell(value, aSpec);
  return true;
}

bool WritePeriod(ICommunicationTerminalTalvo& aTerminal, const TPeriodSpec& aSpec, int32_t aPeriodMs) {
  return WriteCell(aTerminal, aSpec.Cell, PeriodCellValue(aPeriodMs, aSpec));
}

std::vector<uint8_t> ClockCellBytes(const TClockSpec& aSpec, int64_t aUnixMs) {
  const int64_t wall = UnixMsToWallSeconds(aUnixMs);
  switch (aSpec.Form) {
    case TClockSpec::TForm::Unix1970: return StoreLE(static_cast<uint32_t>(wall), 4);
    case TClockSpec::TForm::Unix2000: return StoreLE(static_cast<uint32_t>(wall - kEpoch2000Seconds), 4);
    case TClockSpec::TForm::SixBytes: {
      const std::tm t = UnixMsToLocalTm(aUnixMs);
      // std::tm counts months from 0 and years from 1900, so 2024 is held as 124 and stored as 24.
      return {static_cast<uint8_t>(t.tm_sec),  static_cast<uint8_t>(t.tm_min),     static_cast<uint8_t>(t.tm_hour),
              static_cast<uint8_t>(t.tm_mday), static_cast<uint8_t>(t.tm_mon + 1), static_cast<uint8_t>(t.tm_year - 100)};
    }
    case TClockSpec::TForm::None: break;
  }
  return {};
}

bool WriteClock(ICommunicationTerminalTalvo& aTerminal, const TClockSpec& aSpec, int64_t aUnixMs) {
  const std::vector<uint8_t> bytes = ClockCellBytes(aSpec, aUnixMs);
  // Only the form None yields no bytes. The length written comes from the form, not from the
  // cell's Size.
  if (bytes.empty()) return false;
  return aTerminal.Write(aSpec.Cell.Area, static_cast<uint32_t>(aSpec.Cell.Address), bytes.data(),
                         static_cast<uint32_t>(bytes.size()));
}

// ---------------------------------------------------------------------------

int TRowWriter::FindColumnKey(const TParameter* aParameter, bool aComment) {
  // A key is the column index times two, plus one for the comment, so the comment of column 3 has
  // key 7. The names are fetched once, when the parameter is first seen.
  const int kind = aComment ? 1 : 0;
  for (std::size_t i = 0; i < FColumns.size(); ++i)
    if (FColumns[i].Parameter == aParameter) return static_cast<int>(i) * 2 + kind;
  FColumns.push_back({aParameter, aParameter->MeasureFieldName(), aParameter->CommentFieldName()});
  return static_cast<int>(FColumns.size() - 1) * 2 + kind;
}

// The cells are those of MeasureFieldData and CommentFieldData with the
// column names kept from the first row (formatting the GUID for every cell
// was a quarter of a download's time); a test holds them equal.
TMeasuredDataItem& TRowWriter::RenameCell(int aKey) {
  // FCells and FKeys run in parallel and FUsed counts the cells of the current row. A cell from
  // the spare list may carry an old name, so its key is set to unknown to force naming.
  if (FUsed == FCells.size()) {
    if (FSpare.empty()) {
      FCells.emplace_back();
    } else {
      FCells.push_back(std::move(FSpare.back()));
      FSpare.pop_back();
    }
    FKeys.push_back(kUnknownKey);
  }
  TMeasuredDataItem& cell = FCells[FUsed];
  int& key = FKeys[FUsed];
  ++FUsed;
  // A cell in the same position as in the last row usually keeps its key, and the name is then not
  // copied again. The caller replaces the old value.
  if (key != aKey) {
    if (aKey == kDeviceCommentKey)
      cell.ColumnName = FDeviceComment;
    else
      cell.ColumnName = aKey % 2 == 0 ? FColumns[static_cast<std::size_t>(aKey / 2)].Measure
                                      : FColumns[static_cast<std::size_t>(aKey / 2)].Comment;
    key = aKey;
  }
  return cell;
}

// Surplus cells from a longer row are set aside for reuse, and their keys go with them so that
// both lists stay aligned.
void TRowWriter::Trim() const {
  while (FCells.size() > FUsed) {
    FSpare.push_back(std::move(FCells.back()));
    FCells.pop_back();
    FKeys.pop_back();
  }
}

void TRowWriter::Value(const TTalvoIntegerParameter* aParameter, int64_t aRawValue) {
  // A null parameter adds no cell, so a record may hold fields the device has no parameter for.
  if (aParameter == nullptr) return;
  TMeasuredDataItem& cell = NextCell(ColumnKey(aParameter, false));
  cell.Value = aParameter->ApplyPolynomialCoefficients(aRawValue);
}

void TRowWriter::Fault(const TParameter* aParameter, const TResourceString& aText) {
  if (aParameter == nullptr) return;
  NextCell(ColumnKey(aParameter, true)).Value = LoadResString(aText);
}

void TRowWriter::DeviceComment(const TResourceString& aText) {
  // The name must be filled in before NextCell, because RenameCell copies it into the cell.
  if (FDeviceComment.empty()) FDeviceComment = FDevice.CommentFieldName();
  NextCell(kDeviceCommentKey).Value = LoadResString(aText);
}

void TRowWriter::Write(int64_t aUnixMs) {
  // Without trimming, leftover cells from a longer earlier row would be written with this one.
  Trim();
  FDevice.WriteToDatabaseDownload(aUnixMs, FCells, FDataSource);
  ++FRows;
}

}  // namespace mrl
