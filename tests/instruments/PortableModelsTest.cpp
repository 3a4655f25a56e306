// Do the portable SD-card models (L-3, L-K-3, F 1, F 1-3, F 4-3) poll, download, decode, clear and read their cards as their memory maps and firmware say, over their real terminals?
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "communication/TalvoDeviceErrorStrings.h"
#include "core/CalculatedParameters.h"
#include "instruments/DevicePortableLRZ.h"
#include "instruments/support/FakeHid.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"
#include "platform/Clock.h"
#include "support/DriveFixture.h"

namespace mrl {
namespace {

using itest::FindDouble;
using itest::FindInteger;
using itest::TArchiveBuilder;
using itest::TExchange;
using itest::TFakeTalvoInstrument;
using itest::TRow;
using itest::UtcMs;
using itest::Wall;

// A 36-byte snapshot: the three values, the status and the calendar bytes.
std::vector<uint8_t> Snapshot(float aT, float aH, float aP, uint16_t aStatus, std::vector<uint8_t> aCalendar) {
  // The status takes bytes 28 and 29 and the calendar starts at 30, so aCalendar may hold at most
  // six bytes. Their order is second, minute, hour, day, month and year less 2000; bytes 12 to 27
  // stay zero.
  std::vector<uint8_t> r(36, 0);
  auto put = [&](int at, const std::vector<uint8_t>& b) { std::copy(b.begin(), b.end(), r.begin() + at); };
  put(0, itest::F32LE(aT));
  put(4, itest::F32LE(aH));
  put(8, itest::F32LE(aP));
  put(28, itest::U16LE(aStatus));
  put(30, aCalendar);
  return r;
}

// The older firmware addresses F by record index (k-th record of aCount
// bytes); the fake instrument's F image is byte-addressed, so this terminal
// maps the index onto it and keeps the indices asked for.
class TIndexedUSBTerminal : public TCommunicationTerminalTalvoUSB {
 public:
  explicit TIndexedUSBTerminal(std::shared_ptr<TFakeTalvoInstrument> aInstrument)
      : FInstrument(std::move(aInstrument)) {}
  bool Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) override {
    // Only F is addressed by index; the other areas go through with their byte addresses
    // unchanged.
    if (aMem != 'F') return FInstrument->Read(aMem, aAddr, aData, aCount);
    Indices.push_back(aAddr);
    // Index 9 with 36-byte records becomes byte 324. The mapping holds only while each read asks
    // for a whole record of the same size. The instrument's log therefore shows byte addresses,
    // while Indices shows what the device asked for.
    return FInstrument->Read(aMem, aAddr * aCount, aData, aCount);
  }
  bool Write(char aMem, uint32_t aAddr, const uint8_t* aData, uint32_t aCount) override {
    return FInstrument->Write(aMem, aAddr, aData, aCount);
  }
  bool IDRead(std::string& aIDString) override { return FInstrument->IDRead(aIDString); }
  // Indices are added before the read is tried and are not cleared here, so they cover the
  // terminal's whole life.
  std::vector<uint32_t> Indices;

 private:
  std::shared_ptr<TFakeTalvoInstrument> FInstrument;
};

// The default image is firmware 3 with a card present and a battery of 80. Tests for another
// firmware call Identify before they build the model.
class PortableModels : public ::testing::Test {
 protected:
  void SetUp() override {
    Identify("DARBEN-3 12345678 r3.0");
    instrument->SetF32('R', 0, 21.5f);
    instrument->SetF32('R', 4, 45.0f);
    instrument->SetF32('R', 8, 752.0f);
    instrument->SetF32('R', 12, 30.0f);
    instrument->SetU32('R', 28, 1u << 16);  // a card in its slot
    instrument->SetU16('R', 54, 80);
  }
  void Identify(const std::string& aText) { instrument->SetIdentification(aText); }
  // Each call makes a new terminal over the same instrument, so devices built in one test share
  // its memory and its log.
  std::shared_ptr<itest::TFakeUSBTerminal> USB() { return std::make_shared<itest::TFakeUSBTerminal>(instrument); }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }

  itest::TTempFolders folders;
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
};

TEST_F(PortableModels, TheL3BuildsItsChannelFromConfigurationAndStatus) {
  struct TCase {
    bool Pressure, BlackBall;
    const char* Formula;  // of the first heat-stress index
  };
  // Without a pressure sensor the formula takes the constant 1013.25. With one, X3*1.3332 brings
  // the reading to the same scale: 752 becomes about 1002.57.
  const TCase cases[] = {
      {false, false, nullptr},
      {true, false, nullptr},
      {false, true, "TL1(X0, X1, X2, 1013.25)"},
      {true, true, "TL1(X0, X1, X2, X3*1.3332)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Pressure) + std::to_string(c.BlackBall));
    // The two sensors are announced in different places: pressure by bit 11 of the configuration
    // word I:6144, the black ball by bit 17 of the status at R:28. Bit 16 stays set so that the
    // card counts as present.
    instrument->SetU16('I', 6144, c.Pressure ? 1u << 11 : 0);
    instrument->SetU32('R', 28, 1u << 16 | (c.BlackBall ? 1u << 17 : 0));
    auto device = itest::NewModel<TDeviceDARBEN3L3>(USB());  // the alias without the pressure note
    // The channel does not exist until the first successful poll, so parameters can be looked up
    // only after it.
    EXPECT_TRUE(device->Channels().empty());
    ASSERT_TRUE(Poll(*device)) << device->ErrorString();
    EXPECT_EQ(FindDouble(*device, 8) != nullptr, c.Pressure);
    EXPECT_EQ(FindDouble(*device, 12) != nullptr, c.BlackBall);
    // Three parameters are present in every case. Pressure adds one, the black ball adds three:
    // its own value at R:12 and two calculated indices. With both sensors the total is seven.
    EXPECT_EQ(device->Parameters().size(), 3u + c.Pressure + (c.BlackBall ? 3u : 0u));
    EXPECT_EQ(device->Parameters()[0]->Description(), c.BlackBall ? "воздух" : "");
    std::vector<TCalculatedDoubleParameter*> indices;
    for (TParameter* p : device->Parameters())
      if (auto* q = dynamic_cast<TCalculatedDoubleParameter*>(p)) indices.push_back(q);
    // This must be an ASSERT, since the checks below index into the vector.
    ASSERT_EQ(indices.size(), c.BlackBall ? 2u : 0u);
    if (c.BlackBall) {
      EXPECT_EQ(indices[0]->Formula(), c.Formula);
      EXPECT_EQ(indices[0]->Variables().size(), c.Pressure ? 4u : 3u);
      // The second index differs from the first only in its name, so replacing the three
      // characters "TL1" gives its whole formula.
      EXPECT_EQ(indices[1]->Formula(), std::string(c.Formula).replace(0, 3, "TL2"));
    }
    if (c.Pressure) EXPECT_DOUBLE_EQ(FindDouble(*device, 8)->Value(), 752.0);
  }
}

TEST_F(PortableModels, APollReadsTheCurrentBlockAndItsStatusTexts) {
  instrument->SetU16('I', 6144, 1u << 11);
  struct TCase {
    uint32_t Status;
    bool Result;
    std::string Error, Warning;
    bool BlackBallInError;
  };
  const uint32_t ball = 1u << 17 | 1u << 16;
  // A clear bit 16 gives the missing-card warning, and several warnings are joined in a fixed
  // order. Bits 15 and 3 each fail the poll, and the warnings are then left empty, even though the
  // card bit is clear in both cases. Bit 19 marks only the black ball's value as faulty; the poll
  // itself succeeds.
  const TCase cases[] = {
      {ball, true, "", "", false},
      {1u << 17, true, "", "Отсутствует SD-карта!", false},
      {ball | 1u << 13 | 1u << 12 | 1u << 8 | 1u << 0, true, "",
       "Низкий уровень заряда! + Внутренние часы не синхронизированы! + Внутренняя память переполнена! + "
       "SD-карта неисправна!",
       false},
      {1u << 17 | 1u << 15 | 1u << 13, false, "Информационная память неисправна!", "", false},
      {1u << 17 | 1u << 3, false, "Критический уровень заряда!", "", false},
      {ball | 1u << 19, true, "", "", true},
  };
  instrument->SetU32('R', 28, ball);
  // This first poll builds the channel, so each poll in the loop is left with a single read of the
  // 64-byte block.
  auto device = itest::NewModel<TDeviceDARBEN3L3>(USB());
  ASSERT_TRUE(Poll(*device));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Status);
    instrument->SetU32('R', 28, c.Status);
    // The value differs from the 21.5 of the previous poll, so finding 22.5 proves that this poll
    // stored it.
    instrument->SetF32('R', 0, 22.5f);
    instrument->ClearLog();
    EXPECT_EQ(Poll(*device), c.Result);
    EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"R R:0+64"}));
    EXPECT_EQ(device->ErrorString(), c.Error);
    EXPECT_EQ(device->WarningString(), c.Warning);
    if (c.Result) {
      EXPECT_EQ(FindDouble(*device, 12)->Error(), c.BlackBallInError);
      EXPECT_DOUBLE_EQ(FindDouble(*device, 0)->Value(), 22.5);
      EXPECT_DOUBLE_EQ(FindDouble(*device, 8)->Value(), 752.0);
      EXPECT_EQ(FindInteger(*device, 54)->Value(), 80);
    }
    instrument->SetF32('R', 0, 21.5f);
    // The comma operator restores the healthy status first and then polls, so the next case starts
    // from a device without errors and with the old temperature.
    ASSERT_TRUE((instrument->SetU32('R', 28, ball), Poll(*device)));
  }
}

TEST_F(PortableModels, TheDataChooseTheParserAndTheCellsTakePeriodClockAndClear) {
  itest::TTimeZoneGuard zone("Europe/Moscow");
  auto device = itest::NewModel<TDeviceZUNAR6LK3>(USB());
  // Unlike the L-3 above, this model has its parameters without a poll, so it can parse at once.
  ASSERT_TRUE(device->Initialized());
  EXPECT_EQ(device->Parameters()[1]->Description(), "точка росы");
  // Eight digits: line blocks; else records; eight bytes or fewer: no parse.
  TTalvoBytes text(256, 0);
  std::copy_n("12345678", 8, text.begin());
  const std::string line = "05.03.2024 14:20:00\t21,5\t-3,5";
  // Block 0 holds the number; the first data line therefore starts at byte 128.
  std::copy(line.begin(), line.end(), text.begin() + 128);
  ASSERT_TRUE(device->ParseStatistic(text, {}));
  // Record values are in tenths, so -40 is stored as -4.0.
  const TTalvoBytes records = TArchiveBuilder().Marker(9).RecordTwoI16(Wall(2024, 3, 5, 15, 0, 0), 200, -40).Data();
  ASSERT_TRUE(device->ParseStatistic(records, {}));
  // Eight digits alone would select the text parser, but data must be longer than eight bytes to
  // be parsed at all.
  EXPECT_FALSE(device->ParseStatistic(TTalvoBytes(text.begin(), text.begin() + 8), {}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 3, 5, 14, 20, 0, 3));
  EXPECT_DOUBLE_EQ(std::stod(rows[0].Cell(FindDouble(*device, 4)->MeasureFieldName())), -3.5);
  EXPECT_DOUBLE_EQ(std::stod(rows[1].Cell(FindDouble(*device, 4)->MeasureFieldName())), -4.0);

  // Milliseconds become seconds with halves rounded to the even number: 2.5 gives 2 and 3.5 gives
  // 4. 70000 seconds do not fit the 16-bit cell and are held at 65535.
  for (auto [ms, cell] : {std::pair{2500, 2}, {3500, 4}, {70000000, 65535}}) {
    ASSERT_TRUE(device->WriteStatisticPeriod(ms));
    EXPECT_EQ(instrument->U16('I', 6146), cell);
  }
  TFakeClock clock(UtcMs(2024, 7, 15, 10, 20, 30, 3));
  SetClock(&clock);
  // As the fake clock is a local, it is taken out of use before an ASSERT can leave the test.
  const bool synchronized = device->SynchronizeClock();
  SetClock(nullptr);
  ASSERT_TRUE(synchronized);
  EXPECT_EQ(instrument->U32('R', 32), Wall(2024, 7, 15, 10, 20, 30));

  instrument->SetU32('R', 28, 1u << 8 | 1u << 16);
  instrument->ClearLog();
  ASSERT_TRUE(device->ClearStatistic());
  // The status is read and written back with only bit 8 cleared: 0x00010100 becomes 0x00010000,
  // logged low byte first as 00000100. The card bit must survive this.
  EXPECT_EQ(instrument->LogTexts(),
            (std::vector<std::string>{"W R:24=00000000", "R R:28+4", "W R:28=00000100"}));
  // The F 1 adds its command cell.
  auto f1 = itest::NewModel<TDeviceDARBEN3F1>(USB(), {kPortableFeaturePressure});
  instrument->ClearLog();
  ASSERT_TRUE(f1->ClearStatistic());
  EXPECT_EQ(instrument->LogTexts().back(), "W R:56=05000000");
}

TEST_F(PortableModels, InSDModeTheF1DownloadsTheCardLinesAndParsesThemAsText) {
  itest::TTimeZoneGuard zone("Europe/Moscow");
  Identify("DARBEN-3 12345678 r1.0");
  auto indexed = std::make_shared<TIndexedUSBTerminal>(instrument);
  auto device = itest::NewModel<TDeviceDARBEN3F1>(indexed, {kPortableFeaturePressure});
  std::vector<uint8_t> f(4 * 128, 0);
  const std::string lines[] = {"87654321", "Battery:87\tError:0x0", "05.03.2024 14:20:00\t21,5\t45\t752\t9",
                               "05.03.2024 14:21:00\t21,6\t46"};
  for (int b = 0; b < 4; ++b) std::copy(lines[b].begin(), lines[b].end(), f.begin() + b * 128);
  instrument->SetMemory('F', 0, f);
  // Bit 31 selects the card mode, and the low bits are then the index of the last block, not a
  // byte count: 3 means the four blocks 0 to 3.
  instrument->SetU32('R', 24, 0x80000003u);
  TTalvoBytes data;
  ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
  EXPECT_EQ(indexed->Indices, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(data, f);
  ASSERT_TRUE(device->ParseStatistic(data, {}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 1u);  // four fields: the first three; two fields: none
  EXPECT_EQ(rows[0].Source, 1);
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 3, 5, 14, 20, 0, 3));
  EXPECT_DOUBLE_EQ(std::stod(rows[0].Cell(FindDouble(*device, 8)->MeasureFieldName())), 752.0);
  // The battery comes from the "Battery:87" line ahead of the data, not from the 80 in R:54.
  EXPECT_EQ(rows[0].Cell(FindInteger(*device, 54)->MeasureFieldName()), "87");
}

TEST_F(PortableModels, TheF13FollowsItsFirmware) {
  itest::TTimeZoneGuard zone("Europe/Moscow");
  // Firmware 2: the 32-byte block, no card-missing warning, a dormant battery.
  Identify("DARBEN-3 12345678 r2.0");
  auto indexed = std::make_shared<TIndexedUSBTerminal>(instrument);
  auto device = itest::NewModel<TDeviceDARBEN3F13>(indexed, {kPortableFeaturePressure});
  // Bit 0 is the faulty card and bit 9 the faulty pressure sensor. Bit 16 is clear, which on
  // firmware 3 would warn of a missing card but here must not.
  instrument->SetU32('R', 28, 1u << 0 | 1u << 9);
  ASSERT_TRUE(Poll(*device));
  EXPECT_EQ(instrument->LogTexts().back(), "R R:0+32");
  EXPECT_EQ(device->WarningString(), "SD-карта неисправна!");
  // The 32-byte block ends before R:54, so the poll has no battery value to give.
  EXPECT_TRUE(FindInteger(*device, 54)->Dormant());
  EXPECT_EQ(FindDouble(*device, 8)->ErrorString(), "Сенсор неисправен!");
  EXPECT_DOUBLE_EQ(FindDouble(*device, 4)->Value(), 45.0);
  // Errors 3 and 10; the warnings are still appended.
  instrument->SetU32('R', 28, 1u << 10 | 1u << 8);
  EXPECT_FALSE(Poll(*device));
  EXPECT_EQ(device->ErrorString(), "Информационная память неисправна!");
  EXPECT_EQ(device->WarningString(), "Внутренняя память переполнена!");

  TFakeClock clock(UtcMs(2024, 6, 15, 12, 30, 5, 3));
  SetClock(&clock);
  const bool synchronized = device->SynchronizeClock();
  SetClock(nullptr);
  ASSERT_TRUE(synchronized);
  // This firmware keeps its clock as six calendar bytes from R:30, in the order used by Snapshot,
  // and not as one 32-bit time.
  EXPECT_EQ(instrument->Memory('R', 30, 6), (std::vector<uint8_t>{5, 30, 12, 15, 6, 24}));
  // The status is only two bytes wide here because the calendar follows at R:30; a four-byte write
  // would overwrite the seconds and minutes. 0x0102 without bit 8 is 0x0002, logged as 0200.
  instrument->SetU16('R', 28, 1u << 8 | 1u << 1);
  instrument->ClearLog();
  ASSERT_TRUE(device->ClearStatistic());
  EXPECT_EQ(instrument->LogTexts(),
            (std::vector<std::string>{"W R:24=00000000", "R R:28+2", "W R:28=0200", "W R:50=0100"}));

  // R:24 = 9: ten snapshots read, the first never decoded.
  std::vector<uint8_t> f;
  for (int k = 0; k < 10; ++k) {
    // Temperature and minute both grow with k, so a row tells which snapshot it came from. Only k
    // = 2 carries the pressure fault.
    const std::vector<uint8_t> s =
        Snapshot(20.0f + k, 50, 750, k == 2 ? 1u << 9 : 0, {0, static_cast<uint8_t>(30 + k), 12, 15, 6, 24});
    f.insert(f.end(), s.begin(), s.end());
  }
  instrument->SetMemory('F', 0, f);
  // R:24 is the index of the last snapshot, so 9 means ten reads of 36 bytes, 360 in all, the last
  // one at byte 324.
  instrument->SetU32('R', 24, 9);
  instrument->ClearLog();
  TTalvoBytes data;
  itest::TProgressRecorder progress;
  ASSERT_TRUE(device->DownloadStatistic(data, false, progress.Callback()));
  EXPECT_EQ(data.size(), 360u);
  EXPECT_EQ(indexed->Indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(instrument->LogTexts().back(), "R F:324+36");
  EXPECT_EQ(progress.Values->back(), 100);
  ASSERT_TRUE(device->ParseStatistic(data, {}));
  std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 9u);
  // Row 0 is snapshot 1, taken at 12:31, because snapshot 0 is skipped; row 1 is therefore the
  // faulty k = 2 with a temperature of 22.
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 6, 15, 12, 31, 0, 3));
  EXPECT_EQ(rows[1].Cell(FindDouble(*device, 8)->CommentFieldName()), "Сенсор неисправен!");
  EXPECT_DOUBLE_EQ(std::stod(rows[1].Cell(FindDouble(*device, 0)->MeasureFieldName())), 22.0);
  // An index whose count would wrap: refused before anything is read.
  instrument->SetU32('R', 24, 0xFFFFFFFF);
  instrument->ClearLog();
  EXPECT_FALSE(device->DownloadStatistic(data, false, {}));
  EXPECT_EQ(device->LastDownloadResult(), TDownloadResult::SizeAboveCap);
  EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"R R:24+4"}));

  // Firmware 4: every poll and statistic operation fails, and a clear
  // writes nothing.
  Identify("DARBEN-3 12345678 r4.0");
  auto unknown = itest::NewModel<TDeviceDARBEN3F13>(USB());
  EXPECT_FALSE(Poll(*unknown));
  EXPECT_EQ(unknown->ErrorString(), "Неизвестная версия прошивки!");
  EXPECT_FALSE(unknown->DownloadStatistic(data, false, {}));
  // The same bytes gave nine rows on firmware 2; the unknown version alone refuses them.
  EXPECT_FALSE(unknown->ParseStatistic(f, {}));
  instrument->ClearLog();
  EXPECT_FALSE(unknown->ClearStatistic());
  // Reads are allowed before the refusal, so the log is searched for writes and not expected to be
  // empty.
  for (const TExchange& e : instrument->Log()) EXPECT_NE(e.Op, 'W');
  EXPECT_FALSE(unknown->SynchronizeClock());

  // Firmware 3: the portable base with exactly three text fields, the
  // 56-byte block and R:56 := 1 on clear; markers alone parse as success.
  Identify("DARBEN-3 12345678 r3.0");
  auto third = itest::NewModel<TDeviceDARBEN3F13>(USB(), {kPortableFeaturePressure});
  // Bit 3 fails the poll, yet the clock and missing-card warnings remain, whereas the L-3 leaves
  // its warnings empty on the same error.
  instrument->SetU32('R', 28, 1u << 3 | 1u << 12);
  EXPECT_FALSE(Poll(*third));
  EXPECT_EQ(third->WarningString(), "Внутренние часы не синхронизированы! + Отсутствует SD-карта!");
  instrument->SetU32('R', 28, 1u << 16);
  ASSERT_TRUE(Poll(*third));
  // At 56 bytes the block just reaches the battery in R:54 and R:55, so it has a value again.
  EXPECT_EQ(instrument->LogTexts().back(), "R R:0+56");
  EXPECT_EQ(FindInteger(*third, 54)->Value(), 80);
  EXPECT_TRUE(third->ParseStatistic(TArchiveBuilder().Marker(50).Marker(60).Data(), {}));
  instrument->ClearLog();
  ASSERT_TRUE(third->ClearStatistic());
  EXPECT_EQ(instrument->LogTexts().back(), "W R:56=0100");
}

TEST_F(PortableModels, TheF13ReadsARawCardUpToItsLastStatisticSector) {
  itest::TTimeZoneGuard zone("Europe/Moscow");
  test::TDriveFixture drives;
  // A statistic sector starts with the nine characters "STATISTIC", and the 36-byte record follows
  // at byte 9. Without the tag the sector does not count as a record.
  auto sector = [](bool aTagged, const std::vector<uint8_t>& aRecord) {
    std::string s(512, '\0');
    if (aTagged) s.replace(0, 9, "STATISTIC");
    std::copy(aRecord.begin(), aRecord.end(), s.begin() + 9);
    return s;
  };
  std::string header(512, '\0');
  header.replace(0, 8, "12345678");
  std::string card = header;
  for (int k = 0; k < 3; ++k)
    card += sector(true, Snapshot(20.0f + k, 50, 750, 0, {static_cast<uint8_t>(k), 30, 12, 15, 6, 24}));
  // The reader must stop both at the end of the card and at the first sectors without a tag; the
  // second image adds two zero sectors of 512 bytes to test the latter.
  const std::string ended = drives.AddImage("sdb", card);          // the card ends after the last record
  const std::string zeros = drives.AddImage("sdc", card + std::string(1024, '\0'));
  const std::string empty = drives.AddImage("sdd", header + sector(false, {}));
  Identify("DARBEN-3 12345678 r1.0");
  for (const std::string& node : {ended, zeros}) {
    SCOPED_TRACE(node);
    auto device = itest::NewModel<TDeviceDARBEN3F13>(USB());
    TTalvoBytes data;
    ASSERT_TRUE(device->LoadSDCardStatistic(node, data, {}));
    // The result is a 36-byte slot for the header plus three records: 4 * 36 = 144. The header
    // slot gives no row.
    EXPECT_EQ(data.size(), 144u);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 8), "12345678");
    ASSERT_TRUE(device->ParseSDCardStatistic(node, data, {}));
    const std::vector<TRow> rows = itest::ReadRows(*device);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Time, UtcMs(2024, 6, 15, 12, 30, 0, 3));
  }
  auto device = itest::NewModel<TDeviceDARBEN3F13>(USB());
  TTalvoBytes data;
  // A card with no records still loads, with just its header slot; it is the parse that fails.
  ASSERT_TRUE(device->LoadSDCardStatistic(empty, data, {}));
  EXPECT_EQ(data.size(), 36u);
  EXPECT_FALSE(device->ParseSDCardStatistic(empty, data, {}));
  EXPECT_FALSE(device->LoadSDCardStatistic(drives.Node("none"), data, {}));
  // A path ending in ".xls" is the text file.
  const std::string path = folders.Config() + "/card.xls";
  std::ofstream(path) << "12345678\nhead\n05.03.2024 14:20:00\t21,5\t45\t752\n05.03.2024 14:21:00\t1\t2\t3\t4\n";
  ASSERT_TRUE(device->LoadSDCardStatistic(path, data, {}));
  ASSERT_TRUE(device->ParseSDCardStatistic(path, data, {}));
  EXPECT_EQ(itest::ReadRows(*device).size(), 1u);  // four fields: not a line of this profile
}

TEST_F(PortableModels, TheF43RecordsOverBLEAndUSB) {
  itest::TTimeZoneGuard zone("Europe/Moscow");
  const uint32_t t0 = Wall(2024, 5, 1, 10, 0, 0);
  TArchiveBuilder archive;
  // The last argument is a signed offset from 700 in the pressure byte: 0xFE is -2 and gives 698.
  // -1 is not an offset but marks a value out of range.
  archive.Marker(70).Record8(t0, 215, 45, -1).Record8(t0 + 60, 216, 46, static_cast<int8_t>(0xFE));
  instrument->SetMemory('F', 0, archive.Data());
  instrument->SetU32('R', 24, 0x80000000u | static_cast<uint32_t>(archive.Data().size()));
  instrument->SetU32('R', 28, 0);
  const ICommunicationTerminalPtr terminals[] = {std::make_shared<itest::TFakeBLETerminal>(instrument), USB()};
  for (const ICommunicationTerminalPtr& terminal : terminals) {
    // The archive and the size cell are the same for both terminals, so each must give the same
    // rows.
    auto device = itest::NewModel<TDeviceDARBEN3F43>(terminal, {kPortableFeaturePressure});
    ASSERT_TRUE(Poll(*device));
    EXPECT_EQ(device->WarningString(), "");  // no card, no card warning
    EXPECT_DOUBLE_EQ(FindDouble(*device, 8)->Value(), 752.0);
    // Bit 31 is not the card's mode here: the capacity cap refuses the size.
    TTalvoBytes data;
    EXPECT_FALSE(device->DownloadStatistic(data, false, {}));
    EXPECT_EQ(device->LastDownloadResult(), TDownloadResult::SizeAboveCap);
    instrument->SetU32('R', 24, static_cast<uint32_t>(archive.Data().size()));
    ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
    EXPECT_EQ(data, archive.Data());
    ASSERT_TRUE(device->ParseStatistic(data, {}));
    const std::vector<TRow> rows = itest::ReadRows(*device);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Cell(FindDouble(*device, 8)->CommentFieldName()), "Значение вне допустимого диапазона!");
    EXPECT_DOUBLE_EQ(std::stod(rows[1].Cell(FindDouble(*device, 8)->MeasureFieldName())), 698.0);
    // The battery is that of the marker ahead of the records, 70, and not the 80 that the poll
    // reads from R:54.
    EXPECT_EQ(rows[1].Cell(FindInteger(*device, 54)->MeasureFieldName()), "70");
    EXPECT_TRUE(device->ParseStatistic(TArchiveBuilder().Marker(1).Data(), {}));
    // The second terminal needs bit 31 set again for its size refusal.
    instrument->SetU32('R', 24, 0x80000000u | static_cast<uint32_t>(archive.Data().size()));
  }
  // No card: no card menu item, no card operations.
  auto noCard = itest::NewModel<TDeviceDARBEN3F43>(USB());
  for (const TDeviceCommand& c : noCard->DeviceAdditionalCommands())
    EXPECT_NE(c.Text, "Прочитать статистику с SD-карты");
  // The answer comes from the class alone, so no device has to be built to ask it.
  EXPECT_FALSE(TalvoDeviceHasSDCard(TDeviceDARBEN3F43::StaticClass()));
  EXPECT_TRUE(TalvoDeviceHasSDCard(TDeviceDARBEN3F13::StaticClass()));
  auto card = itest::NewModel<TDeviceZUNAR6LK3>(USB());
  const TDeviceCommands items = card->DeviceAdditionalCommands();
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back().Text, "Прочитать статистику с SD-карты");
  EXPECT_EQ(items.back().ImageIndex, 12);
  // Without the pressure parameter the byte is skipped.
  auto plain = itest::NewModel<TDeviceDARBEN3F43>(USB());
  ASSERT_TRUE(plain->ParseStatistic(archive.Data(), {}));
  EXPECT_EQ(itest::ReadRows(*plain).size(), 2u);
}

// The real USB terminal over hidraw nodes: each model found by its
// technological number, polled, its statistic downloaded and decoded.
TEST_F(PortableModels, EveryClassIsPolledAndDownloadedThroughTheRealUSBTerminal) {
  itest::TTimeZoneGuard zone("Europe/Moscow");
  TArchiveBuilder archive;
  archive.Marker(66);
  // Forty records one minute apart follow a single marker; the marker gives no row, so 40 rows are
  // expected.
  for (uint32_t i = 0; i < 40; ++i) archive.Record8(Wall(2024, 2, 1, 0, 0, 0) + 60 * i, 215, 50, 52);
  instrument->SetMemory('F', 0, archive.Data());
  instrument->SetU32('R', 24, static_cast<uint32_t>(archive.Data().size()));
  instrument->SetU32('R', 28, 1u << 16);
  // Product is the USB product number under which the fake node is plugged in, and it must suit
  // the class being tested.
  struct TCase {
    TDeviceClass Class;
    uint16_t Product;
    const char* Identification;
    std::size_t Rows;
  };
  const TCase cases[] = {
      {TDeviceDARBEN3L3::StaticClass(), 4359, "DARBEN-3 12345678 r3.0", 40},
      {TDeviceZUNAR6LK3::StaticClass(), 4359, "ZUNAR-6 12345678 r3.0", 40},
      {TDeviceDARBEN3F1::StaticClass(), 4134, "DARBEN-3 12345678 r1.0", 40},
      {TDeviceDARBEN3F13::StaticClass(), 4379, "DARBEN-3 12345678 r3.0", 40},
      {TDeviceDARBEN3F43::StaticClass(), 4379, "DARBEN-3 12345678 r3.0", 40},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Class->ClassName);
    Identify(c.Identification);
    itest::TFakeHid hid;
    hid.Plug("/dev/hidraw0", instrument, c.Product);
    auto terminal = std::make_shared<TCommunicationTerminalTalvoUSB>();
    // The number must match the one in the identification text, since the terminal uses it to find
    // its instrument among the nodes.
    terminal->SetTechNumber("12345678");
    // The device is made through its class object, and the name, terminal and features are set by
    // hand in place of NewModel.
    std::unique_ptr<TDevice> device = c.Class->Create();
    device->SetName("USB");
    device->SetCommunicationTerminal(terminal);
    device->BuildDevice({kPortableFeaturePressure});
    ASSERT_TRUE(Poll(*device)) << device->ErrorString();
    EXPECT_DOUBLE_EQ(FindDouble(*device, 0)->Value(), 21.5);
    auto* talvo = dynamic_cast<TTalvoDevice*>(device.get());
    TTalvoBytes data;
    ASSERT_TRUE(talvo->DownloadStatistic(data, false, {}));
    EXPECT_EQ(data, archive.Data());
    ASSERT_TRUE(talvo->ParseStatistic(data, {}));
    EXPECT_EQ(itest::ReadRows(*device).size(), c.Rows);
  }
}

}  // namespace
}  // namespace mrl
