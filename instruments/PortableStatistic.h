#pragma once
// The statistic routines of the maker's portable thermohygrometers: a u32
// pointer at R:24 (bit 31 set: the instrument records to its SD card and
// presents the card's lines through area F), the overflow bit 8 of R:28, the
// capacity at R:50, binary records with marker records between them, and the
// card's text lines as 128-byte line blocks (block 0: the technological
// number; block k: the k-th line).
//
// A model passes its TPortableProfile (a constant table); the routines keep
// no state between calls and run on the caller's thread (the statistic
// worker). Every size read from the instrument is checked against the
// profile's capacity cap before anything is allocated; every read of the
// data stays inside it.
#include <cstdint>
#include <span>
#include <string>

#include "communication/TalvoDevice.h"
#include "core/Device.h"
#include "instruments/ModelEngines.h"
#include "instruments/ModelTables.h"

namespace mrl {

inline constexpr uint32_t kLineBlockSize = 128;

// The text columns and their rule, the record table (engine A) and the cap.
struct TPortableProfile {
  // Addresses of the floating-point parameters of the text columns, in order.
  std::span<const int32_t> Columns;
  // Fields a data line needs: at least MinFields, at most MaxFields (0: no
  // upper bound). The last column is used only when a line has exactly
  // LastColumnOnlyAt fields (0: always).
  int MinFields = 0;
  int MaxFields = 0;
  int LastColumnOnlyAt = 0;
  const TResourceString* TextFaultText = nullptr;
  // The binary records; the battery parameter is the marker address.
  const TArchiveASpec* Records = nullptr;
  // No statistic is larger, in bytes (internal memory, line blocks and
  // snapshots alike): half a million card lines.
  uint32_t CapacityCap = 64u << 20;
};

// The internal-memory download: R:28 (overflow bit 8), then R:50 when
// overflowed or aTreatAsOverflowed, else R:24, as the byte count n; F in
// whole 128-byte blocks, then the remainder; aData cut to n.
TDownloadResult DownloadInternalMemory(ICommunicationTerminalTalvo& aTerminal, const TPortableProfile& aProfile,
                                       TTalvoBytes& aData, bool aTreatAsOverflowed,
                                       const TTalvoProgressCallback& aProgress);
// The SD-mode download: R:24 without bit 31, plus 1, line blocks read from F
// by block index.
TDownloadResult DownloadSDCardLines(ICommunicationTerminalTalvo& aTerminal, const TPortableProfile& aProfile,
                                    TTalvoBytes& aData, const TTalvoProgressCallback& aProgress);
// The mode choice from bit 31 of R:24, then one of the two downloads.
TDownloadResult DownloadPortableStatistic(ICommunicationTerminalTalvo& aTerminal, const TPortableProfile& aProfile,
                                          TTalvoBytes& aData, bool aTreatAsOverflowed,
                                          const TTalvoProgressCallback& aProgress);

// The largest statistic text file the loader reads.
inline constexpr uint64_t kSDCardTextFileCap = 32u << 20;

// A card's UTF-8 text converted to single-byte text (CP1251) and cut into
// line blocks: line 1's first 8 bytes into block 0, line 2 skipped, each
// later line's first 128 bytes into its block. False (aData empty) for fewer
// than 3 lines or a text above the cap.
bool TextToLineBlocks(std::string_view aUtf8, TTalvoBytes& aData);
// The same for a file; throws std::runtime_error when it cannot be read.
bool LoadSDCardTextFile(const std::string& aPath, TTalvoBytes& aData);

// A number of a card's line, "-12,5" or "-12.5" (as strtod reads it once the
// comma is a point): true with its value when the whole text is one finite
// number.
bool ParseCardDecimal(std::string_view aValue, double& aResult);

// Decodes line blocks from block 1 into rows; true when a data line had a
// readable date and time.
bool ParseSDCardTextBlocks(TDevice& aDevice, std::span<const uint8_t> aData, const TPortableProfile& aProfile,
                           const TTalvoProgressCallback& aProgress);
// Decodes binary records into rows (engine A with the profile's table).
bool ParseInternalRecords(TDevice& aDevice, std::span<const uint8_t> aData, const TPortableProfile& aProfile,
                          const TTalvoProgressCallback& aProgress);

// ---- Snapshots (older DARBEN-3 F 1-3 firmware) ----------------------------------
// A snapshot is the 36-byte image of R:0..35: f32 temperature, humidity and
// pressure at 0, 4, 8, the u16 status at 28 (fault bits 1, 2, 9) and six
// calendar bytes at 30 (second, minute, hour, day, month, year - 2000).
inline constexpr uint32_t kSnapshotSize = 36;

// R:24 + 1 snapshots read from F by record index (the count checked against
// the cap first).
TDownloadResult DownloadSnapshots(ICommunicationTerminalTalvo& aTerminal, uint32_t aCapacityCap,
                                  TTalvoBytes& aData, const TTalvoProgressCallback& aProgress);
// The raw card of the drive root: sector 0's first 36 bytes (the header),
// then the snapshot at byte 9 of each sector that starts with "STATISTIC",
// up to the first sector that does not or the end of the drive. False when
// the drive cannot be opened or a sector inside it cannot be read.
bool LoadSDCardSnapshots(const std::string& aRoot, uint32_t aCapacityCap, TTalvoBytes& aData);
// Decodes the snapshots after the first 36 bytes (a header, or the F area's
// first record) into rows; true when one had a valid time.
bool ParseSnapshots(TDevice& aDevice, std::span<const uint8_t> aData, const TTalvoProgressCallback& aProgress);

// The profiles of the models, as their tables say.
extern const TPortableProfile kPortableProfileDARBEN3L3;   // 8-byte records, 16 with the black ball
extern const TPortableProfile kPortableProfileZUNAR6LK3;
extern const TPortableProfile kPortableProfileDARBEN3F1;
extern const TPortableProfile kPortableProfileDARBEN3F13;  // firmware 3: per-record bounds, always true
extern const TPortableProfile kPortableProfileDARBEN3F43;  // no SD card: no text columns

// True when the data are line blocks: more than 8 bytes, the first 8 ASCII
// digits.
bool IsLineBlockData(std::span<const uint8_t> aData);

}  // namespace mrl
