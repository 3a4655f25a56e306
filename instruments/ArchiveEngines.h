#pragma once
// The archive decoders shared by the models, each run by its table
// (instruments/ModelTables.h):
//   A  fixed records with a u32 time, time 0 marking a marker record;
//   B  a stream of "TIME" headers, data records and a "NEXT" end mark;
//   C  fixed records of f32 values (NaN = faulty) or values with status bytes;
//   D  records that are images of the working memory, read one at a time
//      from an archive source (a temporary file for large archives).
// Each decoder finds its parameters by address, writes one row per dated
// record through TRowWriter (dsAutomaticStatistic), reports progress in whole
// percent and never reads outside the data. None raises on bad data except
// engine B with the Fail policy for an invalid header. The progress callback
// may throw (cancel); the exception passes.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "communication/TalvoDevice.h"
#include "core/Device.h"
#include "instruments/ModelEngines.h"
#include "instruments/ModelTables.h"

namespace mrl {

bool ParseArchiveA(TDevice& aDevice, const TArchiveASpec& aSpec, std::span<const uint8_t> aData,
                   const TTalvoProgressCallback& aProgress);
bool ParseArchiveB(TDevice& aDevice, const TArchiveBSpec& aSpec, std::span<const uint8_t> aData,
                   const TTalvoProgressCallback& aProgress);
// The length of the archive bytes before a trailer of the 8-byte aTag and
// aCount bytes at the very end, those bytes into aBytes; the whole length
// (aBytes empty) when there is no such trailer or aTag is null.
std::size_t ReadArchiveTrailer(std::span<const uint8_t> aData, const char* aTag, std::size_t aCount,
                               std::vector<uint8_t>& aBytes);
bool ParseArchiveC(TDevice& aDevice, const TArchiveCSpec& aSpec, std::span<const uint8_t> aData,
                   const TTalvoProgressCallback& aProgress);

// Random access to downloaded archive bytes.
class IArchiveSource {
 public:
  virtual ~IArchiveSource() = default;
  virtual uint64_t Size() const = 0;
  // Exactly aBytes.size() bytes from aOffset; false otherwise.
  virtual bool ReadAt(uint64_t aOffset, std::span<uint8_t> aBytes) const = 0;
  // All Size() bytes when the source holds them in memory, else null.
  virtual const uint8_t* Bytes() const { return nullptr; }
};

class TByteArraySource : public IArchiveSource {
 public:
  explicit TByteArraySource(std::span<const uint8_t> aData) : FData(aData) {}
  uint64_t Size() const override { return FData.size(); }
  bool ReadAt(uint64_t aOffset, std::span<uint8_t> aBytes) const override;
  const uint8_t* Bytes() const override { return FData.data(); }

 private:
  std::span<const uint8_t> FData;
};

// An unnamed temporary file (removed from its folder as soon as it is open)
// that a download writes and a decoder reads, so an archive of any size
// costs one buffer of records of memory. Owned by its creator; one thread at
// a time.
class TArchiveTempFile : public IArchiveSink, public IArchiveSource {
 public:
  TArchiveTempFile();  // throws std::runtime_error when no file can be made
  ~TArchiveTempFile() override;
  TArchiveTempFile(const TArchiveTempFile&) = delete;
  TArchiveTempFile& operator=(const TArchiveTempFile&) = delete;

  bool Reserve(uint64_t aCount) override;
  bool Put(uint64_t aOffset, std::span<const uint8_t> aBytes) override;
  void Finish(uint64_t aCount) override;
  uint64_t Size() const override { return FSize; }
  bool ReadAt(uint64_t aOffset, std::span<uint8_t> aBytes) const override;

 private:
  int FFile = -1;
  uint64_t FSize = 0;
};

// Fixed-size records of a source, one after the other: in place when the
// source holds its bytes in memory, else read a buffer of whole records
// (about 64 KiB) at a time, so a decoder neither copies each record nor
// reads a file record by record.
class TArchiveRecordReader {
 public:
  TArchiveRecordReader(const IArchiveSource& aSource, uint64_t aRecordSize);
  // The aRecordSize bytes at aOffset; null when they cannot be read.
  const uint8_t* At(uint64_t aOffset);
  // Bytes [aFrom, aTo) of the record at aOffset will be read soon: asks the
  // processor to fetch them while the current record is being stored (a
  // record of a memory image touches a few cache lines far apart, each a
  // miss otherwise).
  void Prefetch(uint64_t aOffset, uint64_t aFrom, uint64_t aTo) const {
    if (FMemory == nullptr || aOffset > FSize || FRecordSize > FSize - aOffset) return;
    for (uint64_t at = aFrom; at < aTo && at < FRecordSize; at += 64) __builtin_prefetch(FMemory + aOffset + at);
  }

 private:
  const IArchiveSource& FSource;
  uint64_t FRecordSize;
  uint64_t FSize;
  const uint8_t* FMemory;
  std::vector<uint8_t> FBuffer;
  uint64_t FBufferOffset = 0;
  uint64_t FBufferBytes = 0;
};

bool ParseArchiveD(TDevice& aDevice, const TArchiveDSpec& aSpec, const IArchiveSource& aSource,
                   const TTalvoProgressCallback& aProgress);

// The decoder the model table names, on a byte array (false for TEngine::None).
bool ParseArchive(TDevice& aDevice, const TArchiveSpec& aSpec, std::span<const uint8_t> aData,
                  const TTalvoProgressCallback& aProgress);

}  // namespace mrl
