// Do the Block804 and OLED display blocks build their channels from their own tables, poll, download (streamed through a file) and decode their archives as the line's memory map says?
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "communication/TalvoDevice.h"
#include "instruments/DeviceRudor2014.h"
#include "instruments/support/Block804Tables.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"
#include "platform/Clock.h"
#include "platform/Sqlite.h"

namespace mrl {
namespace {

using itest::FindDouble;
using itest::TExchange;
using itest::TFakeTalvoInstrument;
using itest::TRow;
using itest::UtcMs;
using itest::Wall;

using TTables = itest::TBlock804Tables;
// Start of the display table in the 'I' area; one test below makes exactly this read fail.
constexpr uint32_t kDisplays = itest::kBlock804Displays;

// The tests drive device models through terminals that all talk to one shared fake instrument, so
// a cell changed through `instrument` is what the next poll, download or clear meets. Order
// matters: a model builds its channels from the tables during its first successful poll, so the
// tables must be in memory before that.
class Block804 : public ::testing::Test {
 protected:
  // A display entry is an attribute index, and a minus sign marks the value as recorded: {0, -1}
  // shows index 0 unrecorded and index 1 recorded. Display 1 stays unconfigured, which leaves a
  // gap in the channel numbers.
  void SetUp() override {
    instrument->SetIdentification("Block804 12345678 r2.1");
    TTables()
        .Attribute(0, 1, 6, 1)     // temperature, °C
        .Attribute(1, 2, 1, 0)     // humidity, %
        .Attribute(254, 5, 3, 0)   // carbon dioxide, ppm
        .Attribute(7, 99, 77, 2)   // indices outside the name tables
        .Display(0, {0, -1})
        .Display(2, {-254, 7})
        .Into(*instrument);
    // The value of an index is a float at four times that index, so index 7 sits at 28 and index
    // 254 at 1016.
    instrument->SetF32('R', 0, 21.5f);
    instrument->SetF32('R', 4, 45.0f);
    instrument->SetF32('R', 28, 3.0f);
    instrument->SetF32('R', 1016, 800.0f);
  }
  std::shared_ptr<itest::TFakeUSBTerminal> USB() { return std::make_shared<itest::TFakeUSBTerminal>(instrument); }
  std::shared_ptr<itest::TFakeCOMTerminal> COM() { return std::make_shared<itest::TFakeCOMTerminal>(instrument); }
  template <class T = TDeviceBlock804>
  std::unique_ptr<T> Polled() {
    // The outcome of this first poll is dropped here, so a test that depends on it has to check
    // the channels or poll again itself.
    auto device = itest::NewModel<T>(USB());
    Poll(*device);
    return device;
  }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }

  itest::TTempFolders folders;
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
};

// Checks the build against the fixture's tables: displays 0 and 2 become channels 1 and 3, and the
// parameters follow display order and then entry order, not address order.
TEST_F(Block804, TheFirstPollBuildsOneChannelPerConfiguredDisplayFromTheTables) {
  auto device = itest::NewModel<TDeviceBlock804>(USB());
  EXPECT_TRUE(device->Channels().empty());  // nothing before the first poll
  ASSERT_TRUE(Poll(*device));
  ASSERT_EQ(device->Channels().size(), 2u);
  EXPECT_EQ(device->Channels()[0]->Name(), "Канал 1");
  EXPECT_EQ(device->Channels()[1]->Name(), "Канал 3");  // numbers follow display positions
  struct TExpected {
    int32_t Address;
    const char *Name, *Symbol, *Units;
    int Decimal;
    bool Recorded;
  };
  // Index 7 carries name codes outside the tables, so its texts fall back to question marks, yet
  // its two decimals still apply. Recorded is true just for the entries given with a minus sign.
  const TExpected expected[] = {
      {0, "Температура", "T", "°C", 1, false},
      {4, "Влажность", "H", "%", 0, true},
      {1016, "Диоксид углерода", "CO₂", "ppm", 0, true},
      {28, "???", "?", "?", 2, false},
  };
  const std::vector<TParameter*> parameters = device->Parameters();
  ASSERT_EQ(parameters.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Parameters() hands out the base type; the address and the decimals are read through the
    // double parameter, so a parameter of another kind stops the test here.
    auto* p = dynamic_cast<TTalvoDoubleParameter*>(parameters[i]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Address(), expected[i].Address);
    EXPECT_EQ(p->Name(), expected[i].Name);
    EXPECT_EQ(p->Symbol(), expected[i].Symbol);
    EXPECT_EQ(p->Units(), expected[i].Units);
    EXPECT_EQ(p->Decimal(), expected[i].Decimal);
    EXPECT_EQ(p->StatisticAvailable(), expected[i].Recorded);
  }
  EXPECT_EQ(device->MaxAddress(), 1016);
  EXPECT_DOUBLE_EQ(FindDouble(*device, 1016)->Value(), 800.0);
  // The tables are read once; a poll then costs four reads, the value and
  // status blocks only up to the highest bound address.
  instrument->ClearLog();
  ASSERT_TRUE(Poll(*device));
  // The lengths follow from the highest address, 1016: the value block needs 1016 + 4 = 1020
  // bytes, and the status block one byte per index, 1016 / 4 + 1 = 255. The table addresses are
  // absent because the channels already exist.
  EXPECT_EQ(instrument->LogTexts(),
            (std::vector<std::string>{"R I:16156+4", "R R:1384+4", "R R:0+1020", "R R:1124+255"}));
}

TEST_F(Block804, TablesWithoutConfiguredDisplaysOrThatCannotBeReadBuildNothing) {
  TTables tables;
  // The entries after the 255 would be usable indices, so this also shows that they are not looked
  // at once the first entry is 255.
  tables.Display(1, {255, 3, 4});  // a first entry of 255 hides the display
  tables.Into(*instrument);
  auto device = Polled();
  EXPECT_TRUE(device->Channels().empty());
  EXPECT_EQ(device->MaxAddress(), 0);
  instrument->ClearLog();
  ASSERT_TRUE(Poll(*device));
  // With no parameter bound the highest address is 0, and the same formulas still give one value
  // (0 + 4) and one status byte (0 / 4 + 1). An empty configuration is thus a successful poll, not
  // an error.
  EXPECT_EQ(instrument->LogTexts(),
            (std::vector<std::string>{"R I:16156+4", "R R:1384+4", "R R:0+4", "R R:1124+1"}));

  // A failed table read leaves the device uninitialised; the next poll tries again.
  auto other = itest::NewModel<TDeviceBlock804>(USB());
  // The predicate sees each exchange and fails those that start at the display table, so the other
  // reads still succeed.
  instrument->SetFailure([](const TExchange& e, std::size_t) { return e.Area == 'I' && e.Address == kDisplays; });
  EXPECT_FALSE(Poll(*other));
  EXPECT_FALSE(other->Initialized());
  EXPECT_TRUE(other->Channels().empty());
  instrument->ClearFailure();
  // The same device object is polled again, so the failed attempt must not have left a state that
  // blocks or doubles the build.
  EXPECT_TRUE(Poll(*other));
  EXPECT_TRUE(other->Initialized());
}

// Two levels of fault are kept apart: bits of the status word at 'R' 1384 and the control word at
// 'I' 16156 speak for the whole device, while the bytes from 1124 on speak for one value each.
TEST_F(Block804, StatusWordsAndValueStatusBytesDecideThePoll) {
  struct TCase {
    bool OLED;
    uint32_t Status, Control;
    bool Result;
    std::string Error, Warning;
  };
  // Several texts are joined with " + ". The OLED rows show that the meaning of a bit depends on
  // the model: bits 5 to 7 say nothing there, while bits 6 and 7 take part in the Block804 texts.
  // The last row also expects no warning text beside an error.
  const TCase cases[] = {
      {false, 1u << 0 | 1u << 6, 0, false, "LSE-генератор неисправен! + Отсутствует SD-карта!", ""},
      {false, 1u << 1 | 1u << 7, 1u << 24, true, "",
       "Внутренние часы не синхронизированы! + TFT-индикатор неисправен! + Внутренняя память переполнена!"},
      {true, 1u << 5 | 1u << 6 | 1u << 7, 0, true, "", ""},
      {true, 1u << 3 | 1u << 1, 0, false, "Информационная память неисправна!", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Status);
    std::unique_ptr<TDevice> device;
    if (c.OLED)
      device = Polled<TDeviceBlockOLED>();
    else
      device = Polled<TDeviceBlock804>();
    // The faults are set after the first poll has built the channels; set earlier, an error bit
    // would end that poll, and the read counts below would no longer be those of a built device.
    instrument->SetU32('R', 1384, c.Status);
    instrument->SetU32('I', 16156, c.Control);
    instrument->ClearLog();
    EXPECT_EQ(Poll(*device), c.Result);
    EXPECT_EQ(device->ErrorString(), c.Error);
    EXPECT_EQ(device->WarningString(), c.Warning);
    // Two reads fetch the control and status words; the value and status blocks follow when
    // neither word reports an error.
    EXPECT_EQ(instrument->LogTexts().size(), c.Result ? 4u : 2u);  // no values read on an error
    // The instrument outlives the device of this pass, so both words go back to 0 before the next
    // pass makes its own first poll.
    instrument->SetU32('R', 1384, 0);
    instrument->SetU32('I', 16156, 0);
  }

  auto device = Polled();
  // 0x08 is not an error. The others are bit masks: 0x40 and 0x80 share one text, and 0x30 sets
  // two bits that together give a single text.
  const struct {
    uint8_t Status;
    const char* Error;  // "" : the value passes
  } bytes[] = {{0x08, ""}, {0x01, "Ошибка связи с преобразователем!"}, {0x06, "Пренижен допустимый диапазон измерений!"},
               {0x40, "Ошибка пересчёта!"}, {0x80, "Ошибка пересчёта!"}, {0x30, "Внутренняя ошибка!"}};
  for (const auto& b : bytes) {
    SCOPED_TRACE(b.Status);
    instrument->SetMemory('R', 1124, {b.Status});
    // A bad status byte marks its parameter and leaves the poll successful, unlike an error bit in
    // the status word.
    ASSERT_TRUE(Poll(*device));
    TTalvoDoubleParameter* t = FindDouble(*device, 0);
    EXPECT_EQ(t->Error(), *b.Error != 0);
    if (*b.Error != 0) EXPECT_EQ(t->ErrorString(), b.Error);
    // The float in memory stays 21.5 throughout, so the status byte alone decides whether the
    // parameter is in error.
    if (*b.Error == 0) EXPECT_DOUBLE_EQ(t->Value(), 21.5);
  }
  // A failed status read fails the poll.
  instrument->SetFailure([](const TExchange& e, std::size_t) { return e.Address == 1384; });
  EXPECT_FALSE(Poll(*device));
}

TEST_F(Block804, PeriodClockAndClearUseTheConfigurationCells) {
  auto device = Polled();
  // The cell holds whole seconds and a half goes to the even neighbour: 1.5 s gives 2, 2.5 s also
  // gives 2, and 3.5 s gives 4. A negative period is stored as 0 instead of wrapping to a huge
  // unsigned number.
  for (auto [ms, cell] : {std::pair{1500, 2u}, {2500, 2u}, {3500, 4u}, {-1000, 0u}}) {
    ASSERT_TRUE(device->WriteStatisticPeriod(ms));
    EXPECT_EQ(instrument->U32('I', 16132), cell) << ms;
  }
  instrument->SetU32('I', 16132, 60);
  int32_t period = -1;
  ASSERT_TRUE(device->ReadStatisticPeriod(period));
  EXPECT_EQ(period, 60000);
  // 4294967295 s would be about 4.3e12 ms, far above the int32_t limit, so the result is held at
  // the maximum and the read still succeeds.
  instrument->SetU32('I', 16132, 0xFFFFFFFFu);  // a hostile cell does not overflow
  ASSERT_TRUE(device->ReadStatisticPeriod(period));
  EXPECT_EQ(period, std::numeric_limits<int32_t>::max());

  itest::TTimeZoneGuard berlin("Europe/Berlin");
  // The last argument is the offset from UTC in hours: this instant reads 10:20:30 on a Berlin
  // clock in July.
  TFakeClock clock(UtcMs(2024, 7, 15, 10, 20, 30, 2));
  SetClock(&clock);
  // The result is stored first because a failing ASSERT leaves the test at once; the global clock
  // pointer has to be reset before that, or it would keep pointing at this local object.
  const bool synchronized = device->SynchronizeClock();
  SetClock(nullptr);
  ASSERT_TRUE(synchronized);
  // The instrument gets local wall time, not UTC, counted in seconds from 2000-01-01.
  EXPECT_EQ(instrument->U32('R', 1380), Wall(2024, 7, 15, 10, 20, 30) - 946684800u);

  instrument->SetU32('I', 16156, 1u << 24 | 1u);
  ASSERT_TRUE(device->ClearStatistic());
  // Clearing sets bit 26 and keeps the bits already there, so the word must be read and merged,
  // not overwritten.
  EXPECT_EQ(instrument->U32('I', 16156), 1u << 24 | 1u << 26 | 1u);
}

// A 1536-byte RAM image with the given values, status bytes and time.
std::vector<uint8_t> Image(uint32_t aWall, float aTemperature, uint8_t aStatus0, float aCO2) {
  // A record has the layout of the 'R' area: values from 0, status bytes from 1124, time at 1380.
  // Cells not put here stay 0, which means a good status.
  std::vector<uint8_t> r(1536, 0);
  // No bounds check: the offset plus the bytes must stay within the 1536 of the image.
  auto put = [&](std::size_t aAt, const std::vector<uint8_t>& aBytes) { std::copy(aBytes.begin(), aBytes.end(), r.begin() + aAt); };
  put(0, itest::F32LE(aTemperature));
  put(4, itest::F32LE(45.0f));
  put(1016, itest::F32LE(aCO2));
  r[1124] = aStatus0;
  put(1380, itest::U32LE(aWall - 946684800u));
  return r;
}

// Follows an archive from flash through the file to the rows, so download and parse must be called
// on the same device: `data` alone holds just the first of the two records.
TEST_F(Block804, TheRamImageArchiveIsDownloadedInBlocksAndDecodedRecordByRecord) {
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  auto device = Polled();
  // Across the autumn change: 02:30 twice.
  std::vector<uint8_t> archive = Image(Wall(2024, 10, 27, 1, 30, 0), 20.5f, 0, 700.0f);
  // Status 0x02 on the temperature makes this record test a faulty value next to a good CO₂ value.
  for (auto& b : Image(Wall(2024, 10, 27, 2, 30, 0), 21.5f, 0x02, 710.0f)) archive.push_back(b);
  instrument->SetMemory('F', 0, archive);
  instrument->SetU32('I', 16128, 3072);
  itest::TProgressRecorder download, parse;
  TTalvoBytes data;
  instrument->ClearLog();
  ASSERT_TRUE(device->DownloadStatistic(data, false, download.Callback()));
  EXPECT_EQ(data.size(), 1536u);  // the head; the archive itself is in a file
  // Two reads for the control word and the size cell, then 3072 / 128 = 24 blocks.
  EXPECT_EQ(instrument->LogTexts().size(), 2u + 3072 / 128);
  ASSERT_TRUE(device->ParseStatistic(data, parse.Callback()));
  // Progress is the share already done when a record starts, 0 / 3072 and 1536 / 3072, so a parse
  // does not end on 100.
  EXPECT_EQ(*parse.Values, (std::vector<int>{0, 50}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 10, 26, 23, 30, 0, 0));
  // Of the two moments called 02:30 the first is chosen, still in summer time: 02:30 minus two
  // hours is 00:30 UTC.
  EXPECT_EQ(rows[1].Time, UtcMs(2024, 10, 27, 0, 30, 0, 0));
  EXPECT_EQ(rows[0].Source, 1);
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 0)->MeasureFieldName()), "20.5");
  EXPECT_EQ(rows[1].Cell(FindDouble(*device, 0)->CommentFieldName()), "Пренижен допустимый диапазон измерений!");
  // A faulty value leaves its text in the comment column and nothing in the measure column, so it
  // cannot be taken for a reading.
  EXPECT_FALSE(rows[1].Has(FindDouble(*device, 0)->MeasureFieldName()));
  // The stored text does not follow the display decimals: CO₂ is shown with none but reads back as
  // "710.0".
  EXPECT_EQ(rows[1].Cell(FindDouble(*device, 1016)->MeasureFieldName()), "710.0");

  // A cancel during the parse inside its transaction leaves no rows.
  {
    // A new device, since the first one already has its two rows and would hide a leftover.
    auto cancelled = Polled();
    ASSERT_TRUE(cancelled->DownloadStatistic(data, false, {}));
    try {
      // Declared inside the try block so that the exception destroys it, uncommitted, before the
      // rows are counted.
      TSQLiteTransaction transaction(*cancelled->FDConnection());
      cancelled->ParseStatistic(data, itest::CancelAfter(2));
      ADD_FAILURE() << "no cancel";
    } catch (const itest::ECancelled&) {
    }
    EXPECT_EQ(itest::ReadRows(*cancelled).size(), 0u);
  }

  // Only whole records are decoded.
  auto short_ = Polled();
  // 3000 = 1536 + 1464, one whole record and a cut one. This device has downloaded nothing, so the
  // parse has to work from the bytes it is given.
  std::vector<uint8_t> cut(archive.begin(), archive.begin() + 3000);
  ASSERT_TRUE(short_->ParseStatistic(cut, {}));
  EXPECT_EQ(itest::ReadRows(*short_).size(), 1u);
}

TEST_F(Block804, DownloadsReadTheSizeCellCheckedAndSerialTerminalsStopAt64KiB) {
  auto device = Polled();
  instrument->SetMemory('F', 0, std::vector<uint8_t>(300, 7));
  instrument->SetU32('I', 16128, 300);
  itest::TProgressRecorder progress;
  TTalvoBytes data;
  instrument->ClearLog();
  ASSERT_TRUE(device->DownloadStatistic(data, false, progress.Callback()));
  // 128, 256 and 300 of 300 bytes are 42.7, 85.3 and 100 percent, rounded to the nearest. The size
  // need not be a multiple of the record length; the last block is just shorter.
  EXPECT_EQ(*progress.Values, (std::vector<int>{0, 43, 85, 100}));
  EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"R I:16156+4", "R I:16128+4", "R F:0+128",
                                                              "R F:128+128", "R F:256+44"}));
  // A size cell beyond the whole archive is a download error, nothing read.
  auto oled = Polled<TDeviceBlockOLED>();
  // One byte above 64 KiB, the smallest size this model must reject.
  instrument->SetU32('I', 16128, 65537);
  instrument->ClearLog();
  EXPECT_FALSE(oled->DownloadStatistic(data, false, {}));
  EXPECT_EQ(oled->LastDownloadResult(), TDownloadResult::PointerAboveSize);
  EXPECT_EQ(instrument->LogTexts().size(), 2u);

  // Over a serial line the block refuses more than 64 KiB, saying why.
  auto serial = itest::NewModel<TDeviceBlock804>(COM());
  // The instrument is switched to serial mode before the first poll over this terminal.
  instrument->SetMode(TFakeTalvoInstrument::TMode::COM);
  ASSERT_TRUE(Poll(*serial));
  instrument->SetU32('I', 16128, 65536 + 1536);
  instrument->ClearLog();
  try {
    // This refusal is an exception with a text for the user, where the bad size cell above made
    // the call return false.
    serial->DownloadStatistic(data, false, {});
    ADD_FAILURE() << "no refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("USB или UDP"), std::string::npos);
  }
  // The result code is set although the call ended in an exception, so a caller can still ask for
  // the reason.
  EXPECT_EQ(serial->LastDownloadResult(), TDownloadResult::SerialTooLarge);
  for (const std::string& t : instrument->LogTexts()) EXPECT_EQ(t.find("R F:"), std::string::npos) << t;
  // 64 KiB exactly is still read.
  instrument->SetU32('I', 16128, 65536);
  EXPECT_TRUE(serial->DownloadStatistic(data, false, {}));
}

// Here the sign of an entry does not matter: 0, 1 and 5 are all given without a minus and still
// all have a place in the record, 4 bytes of time plus 3 * 4 of values.
TEST_F(Block804, TheOLEDRecordHoldsOneValuePerMeasuredParameterInOrder) {
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  TTables().Attribute(0, 1, 6, 1).Attribute(1, 2, 1, 0).Display(0, {0, 1}).Display(1, {5}).Into(*instrument);
  auto device = Polled<TDeviceBlockOLED>();
  ASSERT_EQ(device->Parameters().size(), 3u);  // 16-byte records
  itest::TArchiveBuilder archive;
  // The records are a minute apart and the third value is the record's own number, so a shifted or
  // skipped record shows up in the rows. 4096 * 16 bytes fill the 64 KiB exactly.
  for (uint32_t r = 0; r < 4096; ++r)
    archive.U32(Wall(2024, 1, 1, 0, 0, 0) - 946684800u + 60 * r).F32(1.5f).F32(40.0f).F32(static_cast<float>(r));
  ASSERT_EQ(archive.Data().size(), 65536u);
  instrument->SetMemory('F', 0, archive.Data());
  // With the overflow bit set the size does not come from the size cell, which this test leaves
  // alone.
  instrument->SetU32('I', 16156, 1u << 24);  // overflowed: the whole 64 KiB
  TTalvoBytes data;
  ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
  ASSERT_EQ(data.size(), 65536u);
  ASSERT_TRUE(device->ParseStatistic(data, {}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 4096u);
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 1, 1, 0, 0, 0, 1));
  // Index 5 lies at address 20 and has no attribute set in this test, yet it is measured and
  // stored.
  EXPECT_EQ(rows[4095].Cell(FindDouble(*device, 20)->MeasureFieldName()), "4095.0");
  EXPECT_EQ(rows[7].Cell(FindDouble(*device, 4)->MeasureFieldName()), "40.0");
}

TEST_F(Block804, TheDIN18BlockUsesFourEntriesPerDisplayAndRecordsOnlyItsRecordedValues) {
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  instrument->SetIdentification("DIN18 r2.0");
  // This line has its own layout: 32 attribute records of 16 bytes and two display records of 264,
  // each display with six indices at 252 and their six flag bytes at 258. 255 marks an unused
  // index.
  std::vector<uint8_t> attributes(32 * 16, 0), displays(2 * 264, 255);
  for (int i = 0; i < 32; ++i) attributes[i * 16 + 12] = 1;
  for (int d = 0; d < 2; ++d)
    for (int k = 0; k < 6; ++k) displays[d * 264 + 258 + k] = 0;
  // Display 1: five indices, the fifth beyond the four used; 40 is outside the
  // 32-record table. Display 2: index 3 recorded, 31 not.
  const uint8_t first[6] = {0, 40, 2, 1, 9, 255};
  const uint8_t second[6] = {3, 31, 255, 255, 255, 255};
  for (int k = 0; k < 6; ++k) {
    displays[252 + k] = first[k];
    displays[264 + 252 + k] = second[k];
    // 0x80 in a flag byte marks the entry as recorded; the second display sets it for its first
    // entry alone.
    displays[258 + k] = 0x80;
  }
  displays[264 + 258] = 0x80;
  instrument->SetMemory('I', 2848, attributes);
  // The display table starts where the attribute table ends: 2848 + 32 * 16 = 3360.
  instrument->SetMemory('I', 3360, displays);
  auto device = itest::NewModel<TDeviceBlockDIN18>(USB());
  ASSERT_TRUE(Poll(*device));
  std::vector<int32_t> addresses;
  for (TParameter* p : device->Parameters()) addresses.push_back(dynamic_cast<TTalvoParameter*>(p)->Address());
  // Display and entry order again, so index 2 (address 8) comes before index 1 (address 4). The
  // archive columns below use this order too.
  EXPECT_EQ(addresses, (std::vector<int32_t>{0, 8, 4, 12, 124}));
  EXPECT_EQ(device->MaxAddress(), 124);

  const struct {
    uint32_t Status;
    bool Result;
    const char* Error;
  } words[] = {{1u << 10, false, "LSE-генератор неисправен!"}, {0x3F8, true, ""},
               {1u << 1 | 1u << 2, false, "Отсутствует конфигурация! + Информационная память неисправна!"}};
  for (const auto& w : words) {
    instrument->SetU32('R', 192, w.Status);
    EXPECT_EQ(Poll(*device), w.Result) << w.Status;
    EXPECT_EQ(device->ErrorString(), w.Error);
  }
  instrument->SetU32('R', 192, 1);
  instrument->SetU32('I', 2116, 1u << 24);  // this line reads no overflow warning
  ASSERT_TRUE(Poll(*device));
  EXPECT_EQ(device->WarningString(), "Внутренние часы не синхронизированы!");

  // Four recorded values a record: 20 bytes; the value at 124 has no column.
  itest::TArchiveBuilder archive;
  const uint32_t t = Wall(2024, 3, 31, 1, 0, 0) - 946684800u;
  // The values belong to addresses 0, 8, 4 and 12 in turn, so the NaN is the value at 8.
  archive.U32(t).F32(1.0f).F32(std::numeric_limits<float>::quiet_NaN()).F32(3.0f).F32(4.0f);
  // 7200 s later on the wall clock is 03:00, but just one hour has passed, because Berlin skips
  // from 02:00 to 03:00 that night.
  archive.U32(t + 7200).F32(std::numeric_limits<float>::infinity()).F32(2.0f).F32(3.0f).F32(4.0f);
  archive.Bytes({1, 2, 3});  // a partial record is not decoded
  itest::TProgressRecorder progress;
  ASSERT_TRUE(device->ParseStatistic(archive.Data(), progress.Callback()));
  // The total includes the partial tail: 20 of 43 bytes is 46.5 percent, shown as 47.
  EXPECT_EQ(*progress.Values, (std::vector<int>{0, 47}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 3, 31, 1, 0, 0, 1));
  EXPECT_EQ(rows[1].Time, UtcMs(2024, 3, 31, 3, 0, 0, 2));  // across the spring change
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 8)->CommentFieldName()), "Неизвестная ошибка!");
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 12)->MeasureFieldName()), "4.0");
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 124)->CommentFieldName()), "Статистика измерений параметра не ведётся!");
  EXPECT_FALSE(rows[1].Has(FindDouble(*device, 0)->MeasureFieldName()));  // +Inf stores NULL
  EXPECT_FALSE(rows[1].Has(FindDouble(*device, 0)->CommentFieldName()));
}

}  // namespace
}  // namespace mrl
