#pragma once
// The engines that run a model's tables (instruments/ModelTables.h): the
// status rules of a poll, the block downloader of the archive with its page
// selection, the record-period and clock cells, and the row writer through
// which every decoded archive record reaches the device's table.
//
// Engines hold no state of their own between calls; each call runs on the
// caller's thread (the polling thread for the poll, a worker for downloads,
// the main thread for period and clock) and uses only the terminal and the
// device it is given.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "communication/TalvoDevice.h"
#include "communication/TalvoTerminal.h"
#include "core/Device.h"
#include "core/TalvoParameter.h"
#include "instruments/ModelTables.h"
#include "platform/LittleEndian.h"

namespace mrl {

// ---------------------------------------------------------------------------
// Little-endian cells (the words themselves: platform/LittleEndian.h)

// The first aSize (1..4) bytes of a little-endian unsigned value.
std::vector<uint8_t> StoreLE(uint32_t aValue, int32_t aSize);
// Reads a cell of 1..4 bytes as an unsigned value.
bool ReadCell(ICommunicationTerminalTalvo& aTerminal, const TCellSpec& aCell, uint32_t& aValue);
bool WriteCell(ICommunicationTerminalTalvo& aTerminal, const TCellSpec& aCell, uint32_t aValue);

// Rounds halves to the even neighbour (the current rounding mode).
int64_t RoundHalfEven(double aValue);

// ---------------------------------------------------------------------------
// Status rules

// Appends the text of every set DeviceError bit in table order; when any is
// set the device's Error is set and the result is false (no warnings then).
// Otherwise appends the text of every set Warning bit and returns true.
bool ApplyStatusRules(TDevice& aDevice, std::span<const TStatusRule> aRules, std::span<const uint8_t> aStatus);
// The fault text of the first set ParameterFault rule for aAddress; null
// when none.
const TResourceString* ParameterFault(std::span<const TStatusRule> aRules, std::span<const uint8_t> aStatus,
                                      int32_t aAddress);
// Sets each measured parameter of the table found on the device (by address,
// of its kind) from aBlock, whose first byte is at aBlockAddress of area
// aArea, or puts it in error with its fault text. Parameters outside the
// block are left alone.
void ApplyValueBlock(TDevice& aDevice, std::span<const TModelParameterSpec> aParameters,
                     std::span<const TStatusRule> aRules, std::span<const uint8_t> aStatus, char aArea,
                     int32_t aBlockAddress, std::span<const uint8_t> aBlock);
// The poll of a model whose status cell lies inside its value block: reads
// aPoll.Values in one exchange, takes aPoll.Status from inside it, applies
// the status rules and then the values of aParameters (ApplyValueBlock).
// False when the status cell lies outside the block (nothing is read then),
// the exchange fails or a DeviceError bit is set.
bool ReadValueBlockWithStatus(TDevice& aDevice, ICommunicationTerminalTalvo& aTerminal, const TPollSpec& aPoll,
                              std::span<const TModelParameterSpec> aParameters);

// The fault text of a value from its status byte; null when the value is good.
using TValueFaultText = std::function<const TResourceString*(uint8_t aStatus)>;
// The values of a model built from the instrument's own tables, whose double
// parameters sit at every fourth byte up to aMaxAddress: reads aMaxAddress + 4
// bytes of area R from aValuesAddress, then one status byte per value
// (round(aMaxAddress / 4) + 1 of them, halves to even) from aStatusAddress.
// Each double parameter inside both blocks takes its value, or its fault text
// when aFault names one; then every channel whose measured parameters are all
// in error is in error. False when a read fails (nothing is set then).
bool ReadValuesWithStatus(TDevice& aDevice, ICommunicationTerminalTalvo& aTerminal, int32_t aMaxAddress,
                          uint32_t aValuesAddress, uint32_t aStatusAddress, const TValueFaultText& aFault);

// ---------------------------------------------------------------------------
// Block downloader

enum class TTerminalKind : uint8_t { COM, USB, BLE, Other };
TTerminalKind TerminalKindOf(const ICommunicationTerminalTalvo& aTerminal);
uint32_t BlockSizeFor(const TDownloadSpec& aSpec, TTerminalKind aKind);

// Where downloaded bytes go: a byte array, or a temporary file for archives
// too large to hold.
class IArchiveSink {
 public:
  virtual ~IArchiveSink() = default;
  // The byte count is known; false when it cannot be held.
  virtual bool Reserve(uint64_t aCount) = 0;
  // The bytes at aOffset; false when they cannot be stored.
  virtual bool Put(uint64_t aOffset, std::span<const uint8_t> aBytes) = 0;
  // The download ended after aCount good bytes.
  virtual void Finish(uint64_t aCount) = 0;
};

class TByteArraySink : public IArchiveSink {
 public:
  explicit TByteArraySink(TTalvoBytes& aData) : FData(aData) {}
  bool Reserve(uint64_t aCount) override;
  bool Put(uint64_t aOffset, std::span<const uint8_t> aBytes) override;
  void Finish(uint64_t aCount) override { FData.resize(aCount); }

 private:
  TTalvoBytes& FData;
};

// Why a download ended (tests and the caller's journal read it).
enum class TDownloadResult : uint8_t {
  Ok,
  StatusFailed,
  SizeFailed,
  SizeAboveCap,     // the full size is above the table's hard cap
  PointerAboveSize, // the write pointer is above the full size
  PageFailed,
  BlockFailed,
  SinkFailed,
  SerialTooLarge,   // above 64 KiB on a serial terminal without a page cell
};

// Reads the archive: the status (overflow bit), the full size and, unless
// the archive has wrapped or aTreatAsOverflowed, the write pointer; both
// checked before anything is allocated. Then area F from 0 in blocks of the
// terminal's size, each block into the sink at its offset, selecting the
// 64 KiB page first on a serial terminal when the page changes; then the
// remainder. Progress: 0 after the status, 0 after the size, then
// round((k + 1) * block / count * 100) after block k and 100 after the
// remainder. Any failed exchange ends the download at once with false: no
// later block, page or remainder is read, and the sink holds only the bytes
// before the failure. The progress callback may throw (cancel); the
// exception passes.
TDownloadResult DownloadArchive(ICommunicationTerminalTalvo& aTerminal, const TDownloadSpec& aSpec,
                                TTerminalKind aKind, bool aTreatAsOverflowed, IArchiveSink& aSink,
                                const TTalvoProgressCallback& aProgress);
bool DownloadArchive(ICommunicationTerminalTalvo& aTerminal, const TDownloadSpec& aSpec, TTerminalKind aKind,
                     bool aTreatAsOverflowed, TTalvoBytes& aData, const TTalvoProgressCallback& aProgress);

// ---------------------------------------------------------------------------
// Record period and clock

// The cell value of a period in ms: round(ms / 1000 * units) halves to even,
// 0 for a negative period, at most the cap.
uint32_t PeriodCellValue(int64_t aPeriodMs, const TPeriodSpec& aSpec);
int32_t PeriodFromCell(uint32_t aValue, const TPeriodSpec& aSpec);
bool ReadPeriod(ICommunicationTerminalTalvo& aTerminal, const TPeriodSpec& aSpec, int32_t& aPeriodMs);
bool WritePeriod(ICommunicationTerminalTalvo& aTerminal, const TPeriodSpec& aSpec, int32_t aPeriodMs);

// The clock cell's bytes for the computer's local time at aUnixMs.
std::vector<uint8_t> ClockCellBytes(const TClockSpec& aSpec, int64_t aUnixMs);
bool WriteClock(ICommunicationTerminalTalvo& aTerminal, const TClockSpec& aSpec, int64_t aUnixMs);

// ---------------------------------------------------------------------------
// Row writer

// Collects the cells of one downloaded row and writes it. The row stored is
// that of the parameters' MeasureFieldData and CommentFieldData, every value
// and text a bound cell: a floating-point cell holds the decoded value (NULL
// for NaN and infinities), which the device's database rounds to the
// parameter's digits as it stores it, so it is rounded once.
class TRowWriter {
 public:
  explicit TRowWriter(TDevice& aDevice,
                      TDevice::TDataSource aDataSource = TDevice::TDataSource::dsAutomaticStatistic)
      : FDevice(aDevice), FDataSource(aDataSource) {}
  // Starts the next row. The cells of the last row are kept for it: a
  // download's rows repeat their columns, so a cell that names the same
  // column as in the row before keeps its name and takes only the value.
  void Clear() { FUsed = 0; }
  void Value(const TTalvoDoubleParameter* aParameter, double aValue) {
    if (aParameter == nullptr) return;
    TMeasuredDataItem& cell = NextCell(ColumnKey(aParameter, false));
    if (std::isfinite(aValue))
      cell.Value = aValue;
    else
      cell.Value = std::monostate{};
  }
  // The raw value with the parameter's coefficients applied.
  void Value(const TTalvoIntegerParameter* aParameter, int64_t aRawValue);
  void Fault(const TParameter* aParameter, const TResourceString& aText);
  // The text in the device's comment column.
  void DeviceComment(const TResourceString& aText);
  void Write(int64_t aUnixMs);
  const TMeasuredData& Cells() const {
    Trim();
    return FCells;
  }
  std::size_t RowsWritten() const { return FRows; }

 private:
  // The column names of a parameter, formatted once per decoding.
  struct TColumns {
    const TParameter* Parameter;
    std::string Measure;
    std::string Comment;
  };
  // What a cell's name was taken from: the measure (even) or comment (odd)
  // column of FColumns[key / 2]; the device's comment column; not known.
  static constexpr int kDeviceCommentKey = -2;
  static constexpr int kUnknownKey = -1;
  // The key of aParameter's measure (aComment false) or comment column.
  int ColumnKey(const TParameter* aParameter, bool aComment) {
    // Most rows name the columns of the row before in the same order.
    if (FUsed < FKeys.size()) {
      const int last = FKeys[FUsed];
      if (last >= 0 && FColumns[static_cast<std::size_t>(last / 2)].Parameter == aParameter)
        return (last & ~1) | (aComment ? 1 : 0);
    }
    return FindColumnKey(aParameter, aComment);
  }
  int FindColumnKey(const TParameter* aParameter, bool aComment);
  // The next cell of the row, named after aKey.
  TMeasuredDataItem& NextCell(int aKey) {
    if (FUsed < FCells.size() && FKeys[FUsed] == aKey) return FCells[FUsed++];
    return RenameCell(aKey);
  }
  TMeasuredDataItem& RenameCell(int aKey);
  // Drops the cells a shorter row left over (their storage kept for later).
  void Trim() const;

  TDevice& FDevice;
  std::vector<TColumns> FColumns;
  std::string FDeviceComment;
  TDevice::TDataSource FDataSource;
  // FCells[0, FUsed) are this row's; FKeys[i] says what FCells[i] is named after.
  mutable TMeasuredData FCells;
  mutable std::vector<int> FKeys;
  mutable TMeasuredData FSpare;
  std::size_t FUsed = 0;
  std::size_t FRows = 0;
};

}  // namespace mrl
