// Do the four archive decoders turn their record layouts into the right rows: values, fault comments, markers, TIME/NEXT timing and memory-image records streamed from a file?
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "communication/TalvoDeviceErrorStrings.h"
#include "instruments/ArchiveEngines.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"

namespace mrl {
namespace {

using itest::FindDouble;
using itest::FindInteger;
using itest::TArchiveBuilder;
using itest::TRow;
using itest::UtcMs;
using itest::Wall;

const std::string kSensorFailure = "Сенсор неисправен!";

class ArchiveEngines : public ::testing::Test {
 protected:
  itest::TTempFolders folders;
};

// Engine A on the DARBEN-3 F record: the fixture of the portable line.
TEST_F(ArchiveEngines, MarkerRecordsCarryTheBatteryAndFaultValuesBecomeComments) {
  auto device = itest::NewModel<TDeviceDARBEN3F8>(nullptr, {kDARBEN3FeaturePressure});
  const std::string t = FindDouble(*device, 0)->MeasureFieldName();
  const std::string h = FindDouble(*device, 4)->MeasureFieldName();
  const std::string p = FindInteger(*device, 36)->MeasureFieldName();
  const std::string pc = FindInteger(*device, 36)->CommentFieldName();
  const std::string tc = FindDouble(*device, 0)->CommentFieldName();
  const std::string hc = FindDouble(*device, 4)->CommentFieldName();
  const std::string b = FindInteger(*device, 54)->MeasureFieldName();

  TArchiveBuilder archive;
  archive.Record8(Wall(2024, 5, 1, 10, 0, 0), 215, 45, 60)   // before any marker: no battery
      .Marker(80)
      .Record8(Wall(2024, 5, 1, 10, 1, 0), -1, 255, -1)      // every value faulty; pressure byte 255
      .Record8(Wall(2024, 5, 1, 10, 2, 0), -35, 0, -128)     // pressure byte 128: 572 mmHg
      .Marker(255)
      .Record8(Wall(2024, 5, 1, 10, 3, 0), 0, 100, 0)        // battery "none" again
      .Bytes({1, 2, 3});                                     // a tail shorter than a record
  itest::TProgressRecorder progress;
  ASSERT_TRUE(device->ParseStatistic(archive.Data(), progress.Callback()));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 4u);
  for (const TRow& row : rows) EXPECT_EQ(row.Source, 1);
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 5, 1, 10, 0, 0, 3));
  EXPECT_EQ(rows[0].Cell(t), "21.5");
  EXPECT_EQ(rows[0].Cell(h), "45.0");
  EXPECT_EQ(rows[0].Cell(p), "760");
  EXPECT_FALSE(rows[0].Has(b));
  EXPECT_EQ(rows[1].Cell(tc), kSensorFailure);
  EXPECT_EQ(rows[1].Cell(hc), kSensorFailure);
  EXPECT_EQ(rows[1].Cell(pc), kSensorFailure);
  EXPECT_FALSE(rows[1].Has(t));
  EXPECT_FALSE(rows[1].Has(p));
  EXPECT_EQ(rows[1].Cell(b), "80");
  EXPECT_EQ(rows[2].Cell(t), "-3.5");
  EXPECT_EQ(rows[2].Cell(p), "572");
  EXPECT_EQ(rows[2].Cell(b), "80");
  EXPECT_FALSE(rows[3].Has(b));
  EXPECT_EQ(progress.Values->back(), 94);  // 48 of 51 bytes: the 3-byte tail is not read

  // Markers alone date no row: false.
  auto other = itest::NewModel<TDeviceDARBEN3F8>(nullptr);
  EXPECT_FALSE(other->ParseStatistic(TArchiveBuilder().Marker(50).Marker(60).Data(), {}));
  EXPECT_TRUE(other->ParseStatistic({}, {}) == false);
}

// Engine B: the tagged stream with 4-byte records (+2 with pressure).
constexpr TArchiveAField kTaggedFields[] = {
    {0, TArchiveAField::TType::I16, 10, INT32_MIN, 0},
    {2, TArchiveAField::TType::U16, 10, INT32_MIN, 4},
    {4, TArchiveAField::TType::U16, 1, INT32_MIN, 12, true},
};
MRL_RESOURCESTRING(rsTestStatisticParseError, "Ошибка распознавания статистики!");

TArchiveBSpec TaggedSpec(TArchiveBSpec::TAtNext aAtNext, TArchiveBSpec::TInvalidHeader aInvalid, int aUnits = 1) {
  TArchiveBSpec spec;
  spec.UnitsPerSecond = aUnits;
  spec.RecordSize = 4;
  spec.ExtraSize = 2;
  spec.ExtraWhenAddress = 12;
  spec.Fields = kTaggedFields;
  spec.AtNext = aAtNext;
  spec.InvalidHeader = aInvalid;
  spec.InvalidHeaderText = &rsTestStatisticParseError;
  return spec;
}

TEST_F(ArchiveEngines, TimeHeadersDateTheRecordsThatFollowOnePeriodApart) {
  using B = TArchiveBSpec;
  auto device = itest::NewBareDevice({{'D', 0}, {'D', 4}, {'I', 12, 2}});
  const std::string t = FindDouble(*device, 0)->MeasureFieldName();
  const std::string p = FindInteger(*device, 12)->MeasureFieldName();
  TArchiveBuilder archive;
  archive.U16(999).U16(999).U16(999)  // a record before any header: no row
      .Time(2024, 5, 6, 7, 8, 9, 60)
      .U16(215).U16(455).U16(745)
      .U16(216).U16(456).U16(746)
      .U16(217).U16(457).U16(747)
      .Next()
      .U16(1).U16(1).U16(1);  // after the end mark: not read
  ASSERT_TRUE(ParseArchiveB(*device, TaggedSpec(B::TAtNext::ReturnTrue, B::TInvalidHeader::KeepTime),
                            archive.Data(), {}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].Time, UtcMs(2024, 5, 6, 7, 8, 9, 3) + i * 60000);
    EXPECT_EQ(rows[i].Cell(p), std::to_string(745 + i));
  }
  EXPECT_EQ(rows[0].Cell(t), "21.5");

  // Only "NEXT": true or "no time", as the model's policy says.
  auto empty = itest::NewBareDevice({{'D', 0}});
  const std::vector<uint8_t> next = TArchiveBuilder().Next().Data();
  EXPECT_TRUE(ParseArchiveB(*empty, TaggedSpec(B::TAtNext::ReturnTrue, B::TInvalidHeader::KeepTime), next, {}));
  EXPECT_FALSE(ParseArchiveB(*empty, TaggedSpec(B::TAtNext::ResultOfTime, B::TInvalidHeader::KeepTime), next, {}));
}

TEST_F(ArchiveEngines, AnInvalidTimeHeaderKeepsTheTimeOrFailsAsTheModelSays) {
  using B = TArchiveBSpec;
  TArchiveBuilder archive;
  archive.Time(2024, 5, 6, 7, 0, 0, 30).U16(1).U16(1)
      .Time(2024, 2, 30, 7, 0, 0, 30).U16(2).U16(2)  // 30 February
      .Next();
  auto keep = itest::NewBareDevice({{'D', 0}});
  ASSERT_TRUE(ParseArchiveB(*keep, TaggedSpec(B::TAtNext::ResultOfTime, B::TInvalidHeader::KeepTime),
                            archive.Data(), {}));
  const std::vector<TRow> rows = itest::ReadRows(*keep);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Time - rows[0].Time, 30000);

  auto fail = itest::NewBareDevice({{'D', 0}});
  try {
    ParseArchiveB(*fail, TaggedSpec(B::TAtNext::ResultOfTime, B::TInvalidHeader::Fail), archive.Data(), {});
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Ошибка распознавания статистики!");
  }

  // A period in half seconds: 120 units are one minute.
  auto half = itest::NewBareDevice({{'D', 0}});
  TArchiveBuilder halves;
  halves.Time(2024, 5, 6, 7, 8, 9, 120).U16(215).U16(0).U16(220).U16(0).Next();
  ASSERT_TRUE(ParseArchiveB(*half, TaggedSpec(B::TAtNext::ReturnTrue, B::TInvalidHeader::KeepTime, 2),
                            halves.Data(), {}));
  const std::vector<TRow> halfRows = itest::ReadRows(*half);
  ASSERT_EQ(halfRows.size(), 2u);
  EXPECT_EQ(halfRows[1].Time - halfRows[0].Time, 60000);
}

// Engine C: f32 records with NaN faults, and values with status bytes.
TEST_F(ArchiveEngines, FloatRecordsMarkNaNOrStatusBitsAsFaults) {
  static constexpr TArchiveCField fields[] = {{0, 0}, {4, 4}, {8, 8}};
  const TArchiveCSpec spec{16, 12, true, fields, {}, &rsSensorFailure, true};
  auto device = itest::NewBareDevice({{'D', 0}, {'D', 4}});  // no pressure parameter
  const float nan = std::numeric_limits<float>::quiet_NaN();
  TArchiveBuilder archive;
  archive.F32(21.25f).F32(nan).F32(nan).U32(0)  // time 0: 2000-01-01 00:00 local
      .F32(22.0f).F32(40.0f).F32(750.0f).U32(Wall(2024, 1, 2, 3, 4, 5) - 946684800u)
      .Bytes({9, 9, 9, 9, 9});  // trailing bytes: ignored
  ASSERT_TRUE(ParseArchiveC(*device, spec, archive.Data(), {}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Time, UtcMs(2000, 1, 1, 0, 0, 0, 3));
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 0)->MeasureFieldName()), "21.25");
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 4)->CommentFieldName()), kSensorFailure);
  EXPECT_EQ(rows[1].Cells.size(), 2u);  // no pair for the pressure the device lacks

  static const TResourceString* const texts[] = {nullptr, &rsBelowLowLimit, &rsAboveHighLimit};
  static constexpr TArchiveCField statusFields[] = {{4, 0, 1}, {8, 4, 2}};
  const TArchiveCSpec statusSpec{12, 0, true, statusFields, texts, nullptr};
  auto status = itest::NewBareDevice({{'D', 0}, {'D', 4}});
  TArchiveBuilder records;
  records.U32(100).F32(1.5f).F32(2.5f);
  records.Data();
  std::vector<uint8_t> bytes = records.Data();
  bytes[1] = 0x01;  // time 356: status byte of the first value: bit 0, no text: a value
  bytes[2] = 0x06;  // status of the second: bits 1 and 2, the lowest gives the text
  ASSERT_TRUE(ParseArchiveC(*status, statusSpec, bytes, {}));
  const std::vector<TRow> statusRows = itest::ReadRows(*status);
  ASSERT_EQ(statusRows.size(), 1u);
  EXPECT_EQ(statusRows[0].Cell(FindDouble(*status, 0)->MeasureFieldName()), "1.5");
  EXPECT_EQ(statusRows[0].Cell(FindDouble(*status, 4)->CommentFieldName()), "Пренижен допустимый диапазон измерений!");
}

// Engine D: memory-image records downloaded into a temporary file and
// decoded one record at a time.
TEST_F(ArchiveEngines, MemoryImageRecordsStreamFromATemporaryFile) {
  static const TResourceString* const texts[] = {&rsSensorFailure, &rsBelowLowLimit, &rsAboveHighLimit};
  const TArchiveDSpec spec{1536, 1380, true, 1124, 0xF7, texts};
  auto device = itest::NewBareDevice({{'D', 0}, {'D', 8}});
  auto image = [](float a, float b, uint8_t statusB, uint32_t wall) {
    std::vector<uint8_t> r(1536, 0);
    const auto fa = itest::F32LE(a), fb = itest::F32LE(b), t = itest::U32LE(wall - 946684800u);
    std::copy(fa.begin(), fa.end(), r.begin());
    std::copy(fb.begin(), fb.end(), r.begin() + 8);
    r[1124 + 2] = statusB;
    std::copy(t.begin(), t.end(), r.begin() + 1380);
    return r;
  };
  TArchiveBuilder archive;
  archive.Bytes(image(1.0f, 2.0f, 0x08, Wall(2024, 3, 1, 0, 0, 0)))  // bit 3 is masked off
      .Bytes(image(3.0f, 4.0f, 0x06, Wall(2024, 3, 1, 0, 1, 0)))
      .Bytes(std::vector<uint8_t>(100, 0));  // part of a record: not decoded

  auto instrument = std::make_shared<itest::TFakeTalvoInstrument>();
  instrument->SetMemory('F', 0, archive.Data());
  TDownloadSpec download;
  download.Status = {'R', 0, 1};
  download.FullSizeKind = TDownloadSpec::TFullSize::Constant;
  download.FullSizeConstant = static_cast<uint32_t>(archive.Data().size());
  download.Pointer = {'R', 4, 4};
  instrument->SetU32('R', 4, static_cast<uint32_t>(archive.Data().size()));
  TArchiveTempFile file;
  ASSERT_EQ(DownloadArchive(*instrument, download, TTerminalKind::USB, false, file, {}), TDownloadResult::Ok);
  EXPECT_EQ(file.Size(), archive.Data().size());
  itest::TProgressRecorder progress;
  ASSERT_TRUE(ParseArchiveD(*device, spec, file, progress.Callback()));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 3, 1, 0, 0, 0, 3));
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 8)->MeasureFieldName()), "2.0");
  EXPECT_EQ(rows[1].Cell(FindDouble(*device, 0)->MeasureFieldName()), "3.0");
  EXPECT_EQ(rows[1].Cell(FindDouble(*device, 8)->CommentFieldName()), "Пренижен допустимый диапазон измерений!");
  EXPECT_EQ(*progress.Values, (std::vector<int>{0, 48}));
}

// Records of a file come a buffer of whole records at a time, of memory in
// place; a failed read loses no record before the failure.
TEST_F(ArchiveEngines, RecordReaderReadsBuffersOfWholeRecords) {
  constexpr uint64_t kSize = 1536;
  std::vector<uint8_t> bytes(100 * kSize + 700);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / kSize);
  class TCountingSource : public IArchiveSource {
   public:
    explicit TCountingSource(const std::vector<uint8_t>& aBytes) : FBytes(aBytes) {}
    uint64_t Size() const override { return FBytes.size(); }
    bool ReadAt(uint64_t aOffset, std::span<uint8_t> aBytes) const override {
      ++Reads;
      if (aOffset + aBytes.size() > FailFrom || aOffset + aBytes.size() > FBytes.size()) return false;
      std::copy_n(FBytes.begin() + static_cast<std::ptrdiff_t>(aOffset), aBytes.size(), aBytes.begin());
      return true;
    }
    mutable int Reads = 0;
    uint64_t FailFrom = UINT64_MAX;

   private:
    const std::vector<uint8_t>& FBytes;
  };
  TCountingSource file(bytes);
  TByteArraySource memory(bytes);
  TArchiveRecordReader fromFile(file, kSize), fromMemory(memory, kSize);
  for (uint64_t r = 0; r < 100; ++r) {
    const uint8_t* a = fromFile.At(r * kSize);
    ASSERT_NE(a, nullptr) << r;
    EXPECT_TRUE(std::equal(a, a + kSize, bytes.begin() + static_cast<std::ptrdiff_t>(r * kSize))) << r;
    EXPECT_EQ(fromMemory.At(r * kSize), bytes.data() + r * kSize);
  }
  EXPECT_EQ(file.Reads, 3);  // 42 + 42 + 16 records
  EXPECT_EQ(fromFile.At(100 * kSize), nullptr);  // the part of a record at the end
  EXPECT_EQ(fromMemory.At(100 * kSize), nullptr);
  // A buffer that cannot be read whole still gives its first record.
  TCountingSource failing(bytes);
  failing.FailFrom = 10 * kSize;
  TArchiveRecordReader reader(failing, kSize);
  for (uint64_t r = 0; r < 10; ++r) ASSERT_NE(reader.At(r * kSize), nullptr) << r;
  EXPECT_EQ(reader.At(10 * kSize), nullptr);
}

}  // namespace
}  // namespace mrl
