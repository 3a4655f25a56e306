/*
 * Turns downloaded instrument archives into dated measurement rows. ParseArchive picks one of four
 * decoders from the model's table; each binds the device's parameters once, walks the bytes record
 * by record, fills a cleared TRowWriter and writes it under a time that has passed through a
 * TArchiveClock. Engines A, B and C walk a byte span, while D goes through TArchiveRecordReader,
 * so it can also read a TArchiveTempFile. Such a file is filled by Reserve, then Put, then Finish,
 * before it is decoded.
 */
#include "instruments/ArchiveEngines.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "communication/TalvoGenericDevice.h"
#include "instruments/InstrumentTime.h"

namespace mrl {

namespace {

// A count of 0 reports 100 and so avoids a division by zero; 50 of 200 reports 25.
void Report(const TTalvoProgressCallback& aProgress, uint64_t aDone, uint64_t aCount) {
  if (!aProgress) return;
  aProgress(aCount == 0 ? 100
                        : static_cast<int>(RoundHalfEven(static_cast<double>(aDone) * 100.0 /
                                                         static_cast<double>(aCount))));
}

// The bounds checks of engines A and B rely on this width, so it must match the bytes FieldRaw
// reads for the same type.
int32_t FieldWidth(TArchiveAField::TType aType) {
  switch (aType) {
    case TArchiveAField::TType::I16:
    case TArchiveAField::TType::U16: return 2;
    case TArchiveAField::TType::U8:
    case TArchiveAField::TType::I8: return 1;
  }
  return 1;
}

// The casts to signed types extend the sign: bytes FF FF give -1 as I16 and 65535 as U16.
int32_t FieldRaw(const uint8_t* aAt, TArchiveAField::TType aType) {
  switch (aType) {
    case TArchiveAField::TType::I16: return static_cast<int16_t>(LoadU16(aAt));
    case TArchiveAField::TType::U16: return LoadU16(aAt);
    case TArchiveAField::TType::U8: return aAt[0];
    case TArchiveAField::TType::I8: return static_cast<int8_t>(aAt[0]);
  }
  return 0;
}

// The parameters of a field table, found once per decoding.
struct TBoundField {
  const TArchiveAField* Field;
  TTalvoDoubleParameter* Double = nullptr;
  TTalvoIntegerParameter* Integer = nullptr;
  double Divisor = 1;  // a floating-point value is raw / Divisor + Bias
};

// Gives one entry per table field, in table order, even when the device lacks the parameter;
// ParseArchiveB counts on that to match trailer bytes to fields. The entries point into aFields,
// which must outlive them. A table divisor of 0 becomes 1.
std::vector<TBoundField> BindFields(TDevice& aDevice, std::span<const TArchiveAField> aFields) {
  std::vector<TBoundField> bound;
  for (const TArchiveAField& field : aFields) {
    TBoundField b{&field};
    b.Divisor = field.Divisor != 0 ? field.Divisor : 1;
    if (field.Integer)
      b.Integer = FindTalvoIntegerParameter(&aDevice, field.Address);
    else
      b.Double = FindTalvoDoubleParameter(&aDevice, field.Address);
    bound.push_back(b);
  }
  return bound;
}

// One field into the row: skipped without its parameter, the fault text for
// the fault value, else the value.
void AddField(TRowWriter& aRow, const TBoundField& aField, int32_t aRaw, const TResourceString* aFaultText) {
  if (aField.Double == nullptr && aField.Integer == nullptr) return;
  const TParameter* parameter = aField.Double != nullptr ? static_cast<const TParameter*>(aField.Double)
                                                         : static_cast<const TParameter*>(aField.Integer);
  // The fault value is compared raw, before scaling. Without a fault text the same raw number is
  // stored as an ordinary value.
  if (aRaw == aField.Field->FaultRaw && aFaultText != nullptr) {
    aRow.Fault(parameter, *aFaultText);
    return;
  }
  // With divisor 10 and bias 0, raw 253 is stored as 25.3. Integer parameters take the raw number,
  // without divisor or bias.
  if (aField.Double != nullptr)
    aRow.Value(aField.Double, static_cast<double>(aRaw) / aField.Divisor + aField.Field->Bias);
  else
    aRow.Value(aField.Integer, aRaw);
}

}  // namespace

// ---------------------------------------------------------------------------
// Engine A

bool ParseArchiveA(TDevice& aDevice, const TArchiveASpec& aSpec, std::span<const uint8_t> aData,
                   const TTalvoProgressCallback& aProgress) {
  const std::vector<TBoundField> fields = BindFields(aDevice, aSpec.Fields);
  TTalvoIntegerParameter* marker =
      aSpec.MarkerAddress >= 0 ? FindTalvoIntegerParameter(&aDevice, aSpec.MarkerAddress) : nullptr;
  // The floating-point parameter is a fallback for a device without the integer one, and it is
  // used only if its unit is percent.
  TTalvoDoubleParameter* markerPercent =
      marker == nullptr && aSpec.MarkerToPercentDouble && aSpec.MarkerAddress >= 0
          ? FindTalvoDoubleParameter(&aDevice, aSpec.MarkerAddress)
          : nullptr;
  if (markerPercent != nullptr && markerPercent->Units() != "%") markerPercent = nullptr;
  int32_t recordSize = aSpec.RecordSize;
  // The presence of one parameter on the device tells that its records have the longer layout.
  if (aSpec.ExtendedWhenAddress >= 0 && FindTalvoDoubleParameter(&aDevice, aSpec.ExtendedWhenAddress) != nullptr)
    recordSize = aSpec.ExtendedRecordSize;
  // Each step must cover the four time bytes; a size of 0 would also keep the loop below from
  // advancing.
  if (recordSize < 4 || aSpec.MarkerSize < 4) return aSpec.AlwaysTrue;

  TRowWriter row(aDevice);
  TArchiveClock clock;
  uint8_t markerValue = aSpec.MarkerNone;
  bool anyTime = false;
  const uint64_t length = aData.size();
  uint64_t position = 0;
  for (;;) {
    // With CheckEachField just the time must fit here, and the field loop checks the rest, so a
    // last record cut after its final field still gives a row. Otherwise a full base record must
    // remain, even for a marker.
    if (aSpec.CheckEachField) {
      if (position + 4 > length) break;
    } else if (position + static_cast<uint64_t>(aSpec.RecordSize) > length) {
      break;
    }
    const uint8_t* record = aData.data() + position;
    const uint32_t time = LoadU32(record);
    if (time == 0) {
      if (position + static_cast<uint64_t>(aSpec.MarkerByteOffset) + 1 > length) break;
      if (aSpec.WholeMarker && position + static_cast<uint64_t>(aSpec.MarkerSize) > length) break;
      // The value stays in force for all following dated records until another marker replaces it;
      // MarkerNone stops it from being written.
      markerValue = record[aSpec.MarkerByteOffset];
      position += static_cast<uint64_t>(aSpec.MarkerSize);
      // A cut marker can move position past the end when WholeMarker is off, so progress is capped
      // at the length.
      Report(aProgress, position > length ? length : position, length);
      continue;
    }
    // An extended record is longer than the size tested above, and this is known to be a data
    // record only once the marker case is ruled out.
    if (!aSpec.CheckEachField && position + static_cast<uint64_t>(recordSize) > length) break;
    row.Clear();
    bool fits = true;
    for (const TBoundField& field : fields) {
      if (field.Field->Offset >= recordSize) continue;  // not in this record's layout
      const uint64_t end = position + static_cast<uint64_t>(field.Field->Offset + FieldWidth(field.Field->Type));
      if (end > length) {
        fits = false;
        break;
      }
      AddField(row, field, FieldRaw(record + field.Field->Offset, field.Field->Type), aSpec.FaultText);
    }
    // The row filled so far is dropped, since it has not been written yet.
    if (!fits) break;
    if (marker != nullptr && markerValue != aSpec.MarkerNone) row.Value(marker, markerValue);
    if (markerPercent != nullptr && markerValue != aSpec.MarkerNone) row.Value(markerPercent, markerValue);
    const int64_t wall = static_cast<int64_t>(time) + (aSpec.Epoch2000 ? kEpoch2000Seconds : 0);
    row.Write(clock.RowTime(wall));
    anyTime = true;
    position += static_cast<uint64_t>(recordSize);
    Report(aProgress, position > length ? length : position, length);
  }
  return aSpec.AlwaysTrue || anyTime;
}

// ---------------------------------------------------------------------------
// Engine B

std::size_t ReadArchiveTrailer(std::span<const uint8_t> aData, const char* aTag, std::size_t aCount,
                               std::vector<uint8_t>& aBytes) {
  aBytes.clear();
  // The size test comes first because the unsigned subtraction below would wrap on short data.
  // With 100 bytes and aCount 3, the tag is at 89 to 96 and the bytes at 97 to 99.
  if (aTag == nullptr || aData.size() < 8 + aCount) return aData.size();
  const std::size_t at = aData.size() - aCount - 8;
  if (std::memcmp(aData.data() + at, aTag, 8) != 0) return aData.size();
  aBytes.assign(aData.begin() + static_cast<std::ptrdiff_t>(at + 8), aData.end());
  return at;
}

bool ParseArchiveB(TDevice& aDevice, const TArchiveBSpec& aSpec, std::span<const uint8_t> aData,
                   const TTalvoProgressCallback& aProgress) {
  std::vector<TBoundField> fields = BindFields(aDevice, aSpec.Fields);

  // Decimals of the fields that carry them: the n-th such field of the table
  // takes the trailer's n-th byte, else its parameter's own.
  std::size_t decimalFields = 0;
  // This count is also the number of bytes the trailer must hold, so the tag is looked for at
  // exactly that distance from the end.
  for (const TArchiveAField& field : aSpec.Fields) decimalFields += field.Decimals ? 1 : 0;
  std::vector<uint8_t> trailer;
  const std::size_t dataLength = ReadArchiveTrailer(aData, aSpec.Trailer, decimalFields, trailer);
  // Runs before absent fields are erased below, and n advances for them too; otherwise later
  // fields would take the wrong trailer byte. Two decimals give divisor 100, so raw 1234 becomes
  // 12.34.
  for (std::size_t i = 0, n = 0; i < fields.size(); ++i) {
    if (!fields[i].Field->Decimals) continue;
    int decimals = 0;
    if (n < trailer.size())
      decimals = trailer[n];
    else if (fields[i].Double != nullptr)
      decimals = fields[i].Double->Decimal();
    ++n;
    fields[i].Divisor = std::pow(10.0, std::clamp(decimals, 0, 15));
  }

  int32_t recordSize = aSpec.RecordSize;
  if (aSpec.ExtraWhenAddress >= 0 && (FindTalvoDoubleParameter(&aDevice, aSpec.ExtraWhenAddress) != nullptr ||
                                      FindTalvoIntegerParameter(&aDevice, aSpec.ExtraWhenAddress) != nullptr))
    recordSize += aSpec.ExtraSize;
  std::vector<int32_t> offsets;
  // Packed records hold just the fields whose parameters the device has, back to back, and the
  // table's offsets and sizes are not used. I16, an absent U8 and U16 give offsets 0 and 2 and a
  // record of 4 bytes.
  if (aSpec.PackedPresentFields) {
    std::erase_if(fields, [](const TBoundField& f) { return f.Double == nullptr && f.Integer == nullptr; });
    recordSize = 0;
    for (const TBoundField& f : fields) {
      offsets.push_back(recordSize);
      recordSize += FieldWidth(f.Field->Type);
    }
  } else {
    for (const TBoundField& f : fields) offsets.push_back(f.Field->Offset);
  }
  // With no packed field present the size is 0, and the loop could not advance.
  if (recordSize < 1) return false;
  // Tag, six time bytes, two period bytes and padding: 12 bytes when there is no padding.
  const uint64_t header = 4 + 6 + 2 + static_cast<uint64_t>(std::max<int32_t>(aSpec.HeaderPadding, 0));
  const int units = aSpec.UnitsPerSecond > 0 ? aSpec.UnitsPerSecond : 1;

  TRowWriter row(aDevice);
  TArchiveClock clock;
  // known says that rows can be dated now, everKnown that some header was valid. They differ after
  // ForgetTime has dropped the time.
  bool known = false;
  bool everKnown = false;
  bool headerPending = false;
  int64_t headerTime = 0;
  int64_t time = 0;
  int64_t periodMs = 0;
  const uint64_t length = dataLength;
  uint64_t position = 0;
  while (position < length) {
    const uint8_t* at = aData.data() + position;
    // After a header the tags are tested again: a header followed by "NEXT"
    // or by another header gives no row of its own. A tag needs four bytes;
    // a shorter tail can still be a short record.
    const bool tagFits = length - position >= 4;
    // With ReturnTrue the end mark means success even if no valid header came before it; otherwise
    // the result depends on the headers read.
    if (tagFits && std::memcmp(at, "NEXT", 4) == 0) {
      if (aSpec.AtNext == TArchiveBSpec::TAtNext::ReturnTrue) return true;
      break;
    }
    if (tagFits && std::memcmp(at, "TIME", 4) == 0) {
      if (length - position < header) break;
      const std::optional<int64_t> wall = SixBytesToWallSeconds(std::span<const uint8_t>(at + 4, 6));
      if (wall) {
        headerTime = clock.RowTime(*wall);
        headerPending = true;
        known = true;
        everKnown = true;
      } else if (aSpec.InvalidHeader == TArchiveBSpec::TInvalidHeader::Fail) {
        throw std::runtime_error(aSpec.InvalidHeaderText != nullptr ? LoadResString(*aSpec.InvalidHeaderText)
                                                                    : std::string("Invalid TIME header"));
      } else if (aSpec.InvalidHeader == TArchiveBSpec::TInvalidHeader::ForgetTime) {
        known = false;
        headerPending = false;
      }
      const uint16_t raw = LoadU16(at + 10);
      // With 10 units per second, raw 16 gives 1600 ms, or 2000 ms when whole seconds are asked
      // for.
      periodMs = aSpec.PeriodWholeSeconds ? RoundHalfEven(static_cast<double>(raw) / units) * 1000
                                          : static_cast<int64_t>(raw) * 1000 / units;
      position += header;
      continue;
    }
    if (length - position < static_cast<uint64_t>(recordSize)) break;
    // The first record after a header takes the header's own time and later ones add the period:
    // T, T + 1000, T + 2000 for a period of 1000 ms.
    if (headerPending) {
      time = headerTime;
      headerPending = false;
    } else if (known) {
      time += periodMs;
    }
    row.Clear();
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (offsets[i] + FieldWidth(fields[i].Field->Type) <= recordSize)
        AddField(row, fields[i], FieldRaw(at + offsets[i], fields[i].Field->Type), aSpec.FaultText);
    position += static_cast<uint64_t>(recordSize);
    // Records before the first valid header are consumed but give no row, as they have no time.
    if (known) row.Write(time);
    Report(aProgress, position, length);
  }
  // A time forgotten at the end keeps what the stream gave before it: the
  // stream was read once a valid header was.
  return aSpec.InvalidHeader == TArchiveBSpec::TInvalidHeader::ForgetTime ? everKnown : known;
}

// ---------------------------------------------------------------------------
// Engine C

bool ParseArchiveC(TDevice& aDevice, const TArchiveCSpec& aSpec, std::span<const uint8_t> aData,
                   const TTalvoProgressCallback& aProgress) {
  // The time is read from each record without a further check, so its four bytes must lie inside
  // the record.
  if (aSpec.RecordSize < 4 || aSpec.TimeOffset < 0 || aSpec.TimeOffset + 4 > aSpec.RecordSize) return false;
  struct TBound {
    const TArchiveCField* Field;
    TTalvoDoubleParameter* Parameter;
  };
  std::vector<TBound> fields;
  // Fields whose value or status byte lies outside the record are dropped here, which lets the
  // record loop read without bounds checks. A negative StatusOffset means no status byte.
  for (const TArchiveCField& field : aSpec.Fields)
    if (field.Offset >= 0 && field.Offset + 4 <= aSpec.RecordSize && field.StatusOffset < aSpec.RecordSize)
      fields.push_back({&field, FindTalvoDoubleParameter(&aDevice, field.Address)});

  TRowWriter row(aDevice);
  TArchiveClock clock;
  bool any = false;
  const uint64_t length = aData.size();
  const uint64_t size = static_cast<uint64_t>(aSpec.RecordSize);
  // A tail shorter than a record is ignored.
  for (uint64_t position = 0; position + size <= length; position += size) {
    if (aSpec.ProgressBeforeRecord) Report(aProgress, position, length);
    const uint8_t* record = aData.data() + position;
    row.Clear();
    for (const TBound& b : fields) {
      if (b.Parameter == nullptr) continue;
      if (b.Field->StatusOffset >= 0) {
        const uint8_t status = record[b.Field->StatusOffset];
        const TResourceString* text = nullptr;
        // The lowest set bit that has a text wins, and bits without one are passed over: status 6
        // with a text for bit 2 alone reports bit 2. If none has a text, the value is stored.
        for (int bit = 0; bit < 8 && text == nullptr; ++bit)
          if ((status >> bit) & 1u && static_cast<std::size_t>(bit) < aSpec.StatusTexts.size())
            text = aSpec.StatusTexts[bit];
        if (text != nullptr) {
          row.Fault(b.Parameter, *text);
          continue;
        }
      }
      const float value = LoadF32(record + b.Field->Offset);
      // NaN counts as a fault just for fields without a status byte; with one, the status alone
      // decides.
      if (std::isnan(value) && b.Field->StatusOffset < 0 && aSpec.FaultText != nullptr)
        row.Fault(b.Parameter, *aSpec.FaultText);
      else
        row.Value(b.Parameter, value);
    }
    const uint32_t raw = LoadU32(record + aSpec.TimeOffset);
    // A time listed in NoRowTimes marks a record without data: no row is written, but progress
    // still moves on.
    const bool empty = std::find(aSpec.NoRowTimes.begin(), aSpec.NoRowTimes.end(), raw) != aSpec.NoRowTimes.end();
    if (!empty) {
      const int64_t wall = static_cast<int64_t>(raw) + (aSpec.Epoch2000 ? kEpoch2000Seconds : 0);
      row.Write(clock.RowTime(wall));
      any = true;
    }
    if (!aSpec.ProgressBeforeRecord) Report(aProgress, position + size, length);
  }
  return any;
}

// ---------------------------------------------------------------------------
// Engine D

bool TByteArraySource::ReadAt(uint64_t aOffset, std::span<uint8_t> aBytes) const {
  // Written as a subtraction because aOffset plus the size could overflow and pass the test.
  if (aOffset > FData.size() || aBytes.size() > FData.size() - aOffset) return false;
  std::memcpy(aBytes.data(), FData.data() + aOffset, aBytes.size());
  return true;
}

TArchiveTempFile::TArchiveTempFile() {
  // mkostemp writes the chosen name over the X characters, so the pattern must be a writable
  // string, and unlink then gets the real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "mrl-archive-XXXXXX").string();
  FFile = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (FFile < 0) throw std::runtime_error("Cannot create a temporary archive file");
  ::unlink(pattern.c_str());
}

TArchiveTempFile::~TArchiveTempFile() {
  if (FFile >= 0) ::close(FFile);
}

// Starts the file anew, dropping earlier content. aCount is only checked against the largest
// signed offset; the file grows as Put writes.
bool TArchiveTempFile::Reserve(uint64_t aCount) {
  if (aCount > static_cast<uint64_t>(LLONG_MAX)) return false;
  if (::ftruncate(FFile, 0) != 0) return false;
  FSize = 0;
  return true;
}

bool TArchiveTempFile::Put(uint64_t aOffset, std::span<const uint8_t> aBytes) {
  std::size_t done = 0;
  // pwrite may take fewer bytes than asked, so the rest is sent again from where it stopped. On
  // failure FSize keeps its old value.
  while (done < aBytes.size()) {
    const ssize_t n = ::pwrite(FFile, aBytes.data() + done, aBytes.size() - done, static_cast<off_t>(aOffset + done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // The size is the furthest end written, so blocks may come in any order; a gap left between them
  // reads as zeros.
  if (aOffset + aBytes.size() > FSize) FSize = aOffset + aBytes.size();
  return true;
}

// This can only shorten the file, and FSize follows only if the cut succeeded, so it never falls
// below the real length.
void TArchiveTempFile::Finish(uint64_t aCount) {
  if (aCount < FSize && ::ftruncate(FFile, static_cast<off_t>(aCount)) == 0) FSize = aCount;
}

bool TArchiveTempFile::ReadAt(uint64_t aOffset, std::span<uint8_t> aBytes) const {
  if (aOffset > FSize || aBytes.size() > FSize - aOffset) return false;
  std::size_t done = 0;
  while (done < aBytes.size()) {
    const ssize_t n = ::pread(FFile, aBytes.data() + done, aBytes.size() - done, static_cast<off_t>(aOffset + done));
    // 0 means the file ended early; returning false here also keeps the loop from running forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The source is held by reference and must outlive the reader. Its size and memory pointer are
// taken once, so it must not change while being read.
TArchiveRecordReader::TArchiveRecordReader(const IArchiveSource& aSource, uint64_t aRecordSize)
    : FSource(aSource), FRecordSize(aRecordSize), FSize(aSource.Size()), FMemory(aSource.Bytes()) {}

// For a buffered source the pointer is good until the next call, which may refill or move the
// buffer.
const uint8_t* TArchiveRecordReader::At(uint64_t aOffset) {
  if (FRecordSize == 0 || aOffset > FSize || FRecordSize > FSize - aOffset) return nullptr;
  if (FMemory != nullptr) return FMemory + aOffset;
  if (aOffset >= FBufferOffset && aOffset - FBufferOffset + FRecordSize <= FBufferBytes)
    return FBuffer.data() + (aOffset - FBufferOffset);
  constexpr uint64_t kBufferBytes = 64 * 1024;
  // Records of 100 bytes are read 655 at a time, 65500 bytes; one larger than the buffer size is
  // read singly. The check at the top ensures that at least one whole record remains.
  const uint64_t records = std::max<uint64_t>(1, kBufferBytes / FRecordSize);
  const uint64_t bytes = std::min(records, (FSize - aOffset) / FRecordSize) * FRecordSize;
  if (FBuffer.size() < bytes) FBuffer.resize(static_cast<std::size_t>(bytes));
  FBufferOffset = aOffset;
  // Marked empty before reading, so that after a failure old bytes are not handed out for the new
  // offset.
  FBufferBytes = 0;
  std::span<uint8_t> chunk(FBuffer.data(), static_cast<std::size_t>(bytes));
  // A record that can be read is never lost to a failure further on.
  if (!FSource.ReadAt(aOffset, chunk)) {
    chunk = chunk.first(static_cast<std::size_t>(FRecordSize));
    if (!FSource.ReadAt(aOffset, chunk)) return nullptr;
  }
  FBufferBytes = chunk.size();
  return FBuffer.data();
}

bool ParseArchiveD(TDevice& aDevice, const TArchiveDSpec& aSpec, const IArchiveSource& aSource,
                   const TTalvoProgressCallback& aProgress) {
  if (aSpec.RecordSize < 4 || aSpec.TimeOffset < 0 || aSpec.TimeOffset + 4 > aSpec.RecordSize) return true;
  struct TBound {
    TTalvoDoubleParameter* Parameter;
    int64_t StatusIndex;
  };
  std::vector<TBound> parameters;
  // The bytes of a record read: values, status bytes, time.
  uint64_t valuesFrom = UINT64_MAX, valuesTo = 0, statusFrom = UINT64_MAX, statusTo = 0;
  for (TMeasuredParameter* p : aDevice.MeasuredParameters()) {
    auto* d = dynamic_cast<TTalvoDoubleParameter*>(p);
    if (d == nullptr || d->Address() < 0 || d->Address() + 4 > aSpec.RecordSize) continue;
    // Each four-byte value has one status byte: address 8 uses StatusBase + 2. An index outside
    // the record becomes or stays negative, which means no status.
    const int64_t status = aSpec.StatusBase + RoundHalfEven(d->Address() / 4.0);
    parameters.push_back({d, status < aSpec.RecordSize ? status : -1});
    valuesFrom = std::min<uint64_t>(valuesFrom, static_cast<uint64_t>(d->Address()));
    valuesTo = std::max<uint64_t>(valuesTo, static_cast<uint64_t>(d->Address()) + 4);
    if (status >= 0 && status < aSpec.RecordSize) {
      statusFrom = std::min<uint64_t>(statusFrom, static_cast<uint64_t>(status));
      statusTo = std::max<uint64_t>(statusTo, static_cast<uint64_t>(status) + 1);
    }
  }
  const uint64_t timeFrom = static_cast<uint64_t>(aSpec.TimeOffset);
  TRowWriter row(aDevice);
  TArchiveClock clock;
  const uint64_t length = aSource.Size();
  const uint64_t size = static_cast<uint64_t>(aSpec.RecordSize);
  TArchiveRecordReader reader(aSource, size);
  for (uint64_t r = 0; (r + 1) * size <= length; ++r) {
    const uint8_t* record = reader.At(r * size);
    // Rows written before the failed read are not taken back.
    if (record == nullptr) return false;
    // Asks four records ahead; near the end Prefetch itself skips offsets past the last whole
    // record.
    reader.Prefetch((r + 4) * size, valuesFrom, valuesTo);
    reader.Prefetch((r + 4) * size, statusFrom, statusTo);
    reader.Prefetch((r + 4) * size, timeFrom, timeFrom + 4);
    row.Clear();
    for (const TBound& b : parameters) {
      const uint8_t status = b.StatusIndex >= 0 ? record[static_cast<std::size_t>(b.StatusIndex)] & aSpec.StatusMask : 0;
      if (status != 0) {
        // The loop ends because status is not 0. Unlike engine C, only the lowest masked bit
        // counts: if it has no text, the value is stored whatever the higher bits say.
        int bit = 0;
        while (((status >> bit) & 1u) == 0) ++bit;
        const TResourceString* text =
            static_cast<std::size_t>(bit) < aSpec.StatusTexts.size() ? aSpec.StatusTexts[bit] : nullptr;
        if (text != nullptr) {
          row.Fault(b.Parameter, *text);
          continue;
        }
      }
      row.Value(b.Parameter, LoadF32(record + b.Parameter->Address()));
    }
    const int64_t wall = static_cast<int64_t>(LoadU32(record + aSpec.TimeOffset)) +
                         (aSpec.Epoch2000 ? kEpoch2000Seconds : 0);
    row.Write(clock.RowTime(wall));
    // Reports the start of the record, so the last of ten records gives 90, not 100.
    Report(aProgress, r * size, length);
  }
  return true;
}

bool ParseArchive(TDevice& aDevice, const TArchiveSpec& aSpec, std::span<const uint8_t> aData,
                  const TTalvoProgressCallback& aProgress) {
  // A null table for the chosen engine gives false, like None.
  switch (aSpec.Engine) {
    case TArchiveSpec::TEngine::A: return aSpec.A != nullptr && ParseArchiveA(aDevice, *aSpec.A, aData, aProgress);
    case TArchiveSpec::TEngine::B: return aSpec.B != nullptr && ParseArchiveB(aDevice, *aSpec.B, aData, aProgress);
    case TArchiveSpec::TEngine::C: return aSpec.C != nullptr && ParseArchiveC(aDevice, *aSpec.C, aData, aProgress);
    case TArchiveSpec::TEngine::D: {
      if (aSpec.D == nullptr) return false;
      // The source is a view of aData without a copy, so D reads the records in place.
      TByteArraySource source(aData);
      return ParseArchiveD(aDevice, *aSpec.D, source, aProgress);
    }
    case TArchiveSpec::TEngine::None: break;
  }
  return false;
}

}  // namespace mrl
