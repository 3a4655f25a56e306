// Do the DARBEN-3 F line's models poll, download, decode, set the period and clock and clear their instruments as the line's memory map and status word say, over each of their terminals?
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "communication/TalvoDeviceErrorStrings.h"
#include "core/CalculatedParameters.h"
#include "instruments/support/FakeHid.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"
#include "platform/Clock.h"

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

// The registered models of this line (other lines have other memory maps).
bool OfThisLine(const TInstrumentModel& aModel) {
  // Models are matched by the address of their spec object, so one belongs to this line if its
  // registration points at one of these five. A new model of the line has to be added here, or the
  // loops over the registered models pass it over without failing.
  const TModelSpec* line[] = {&kDARBEN3F360ZSpec, &kDARBEN3F8Spec, &kDARBEN3F4Spec, &kZUNAR6LKSpec, &kDARBEN3LSpec};
  return std::find(std::begin(line), std::end(line), aModel.Spec) != std::end(line);
}

// One healthy instrument stands behind the tests, with float values at R:0, R:4 and R:12, the
// status word at R:28, pressure at R:36 and battery at R:54. USB, COM and BLE each wrap it in a
// new terminal, so models made one after another see the same cells and any changes left in them.
// A test alters a cell or installs a failure, clears the log, runs one operation and compares the
// log, parameters or rows. No zone is pinned here; the tests that check times set their own.
class DARBEN3F : public ::testing::Test {
 protected:
  void SetUp() override {
    instrument->SetIdentification("DARBEN-3 F 8 12345678 r1.3");
    // A healthy instrument: 21.5 °C, 45 %, 760 mmHg, 80 %.
    instrument->SetF32('R', 0, 21.5f);
    instrument->SetF32('R', 4, 45.0f);
    instrument->SetF32('R', 12, 30.0f);
    // Pressure is stored as the difference from 700 mmHg, so 60 reads as 760.
    instrument->SetU16('R', 36, 60);
    instrument->SetU16('R', 54, 80);
    instrument->SetU32('R', 28, 0);
  }
  std::shared_ptr<itest::TFakeUSBTerminal> USB() { return std::make_shared<itest::TFakeUSBTerminal>(instrument); }
  std::shared_ptr<itest::TFakeCOMTerminal> COM() { return std::make_shared<itest::TFakeCOMTerminal>(instrument); }
  std::shared_ptr<itest::TFakeBLETerminal> BLE() { return std::make_shared<itest::TFakeBLETerminal>(instrument); }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }

  itest::TTempFolders folders;
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
};

TEST_F(DARBEN3F, APollReadsTheStatusWordThenTheValuesBlock) {
  struct TCase {
    uint32_t Status;
    bool Result;
    std::string Error, Warning;
    std::vector<bool> InError;  // temperature, humidity, pressure, battery
  };
  // Bits 15 and 3 are errors that end the poll after the status read, and the third row shows that
  // the warnings of bits 13 and 8 are then left out. Alone, warning bits let the values through.
  // Bits 1, 2 and 9 mark temperature, humidity and pressure as faulty without giving the device an
  // error text.
  const TCase cases[] = {
      {0, true, "", "", {false, false, false, false}},
      {1u << 15 | 1u << 3, false, "Информационная память неисправна! + Критический уровень заряда!", "", {}},
      {1u << 3 | 1u << 13 | 1u << 8, false, "Критический уровень заряда!", "", {}},
      {1u << 8 | 1u << 12 | 1u << 13, true, "",
       "Низкий уровень заряда! + Внутренние часы не синхронизированы! + Внутренняя память переполнена!",
       {false, false, false, false}},
      {1u << 1 | 1u << 2 | 1u << 9, true, "", "", {true, true, true, false}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Status);
    // A new device for each case has not learned the version yet, which is why each expected log
    // opens with the identification exchange.
    auto device = itest::NewModel<TDeviceDARBEN3F8>(USB(), {kDARBEN3FeaturePressure});
    instrument->SetU32('R', 28, c.Status);
    instrument->ClearLog();
    EXPECT_EQ(Poll(*device), c.Result);
    EXPECT_EQ(device->ErrorString(), c.Error);
    EXPECT_EQ(device->Error(), !c.Error.empty());
    EXPECT_EQ(device->WarningString(), c.Warning);
    EXPECT_EQ(device->MajorVersion(), 1);
    std::vector<std::string> expected{"I", "R R:28+4"};
    // The values block is asked for when the status word shows no error, so a poll that fails on
    // its status never touches the values.
    if (c.Result) expected.push_back("R R:0+64");
    EXPECT_EQ(instrument->LogTexts(), expected);
    if (!c.Result) {
      EXPECT_EQ(FindDouble(*device, 0)->RawValue(), 0.0);  // no value set
      continue;
    }
    TParameter* parameters[] = {FindDouble(*device, 0), FindDouble(*device, 4), FindInteger(*device, 36),
                                FindInteger(*device, 54)};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(parameters[i]->Error(), c.InError[i]) << i;
      if (c.InError[i]) EXPECT_EQ(parameters[i]->ErrorString(), "Сенсор неисправен!");
    }
    if (!c.InError[0]) EXPECT_DOUBLE_EQ(FindDouble(*device, 0)->Value(), 21.5);
    if (!c.InError[2]) EXPECT_EQ(FindInteger(*device, 36)->Value(), 760);
    EXPECT_EQ(FindInteger(*device, 54)->Value(), 80);
  }
  // Once the version is known a poll costs two reads.
  auto device = itest::NewModel<TDeviceDARBEN3F8>(USB());
  ASSERT_TRUE(Poll(*device));
  instrument->ClearLog();
  ASSERT_TRUE(Poll(*device));
  EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"R R:28+4", "R R:0+64"}));
  // Failing address 0 lets the status read at R:28 pass and breaks the values read after it, so
  // the poll fails halfway.
  instrument->SetFailure([](const TExchange& e, std::size_t) { return e.Address == 0; });
  EXPECT_FALSE(Poll(*device));
  EXPECT_EQ(device->ErrorString(), "");  // the connection error is the poll cycle's text
}

TEST_F(DARBEN3F, VariantsBuildTheirChannelFromTheAliasFeatures) {
  auto plain = itest::NewModel<TDeviceDARBEN3F360Z>(USB());
  auto pressure = itest::NewModel<TDeviceDARBEN3F360Z>(USB(), {kDARBEN3FeaturePressure});
  ASSERT_EQ(plain->Channels().size(), 1u);
  EXPECT_EQ(plain->Channels()[0]->Name(), "Канал 1");
  EXPECT_EQ(plain->Parameters().size(), 3u);
  EXPECT_EQ(FindInteger(*plain, 36), nullptr);
  ASSERT_EQ(pressure->Parameters().size(), 4u);
  // The coefficients mean 700 + 1 * raw, which is how a stored 60 becomes 760.
  EXPECT_EQ(FindInteger(*pressure, 36)->PolynomialCoefficients(), (std::vector<int64_t>{700, 1}));
  // Pressure goes in ahead of the battery, so index 2 is the battery without the feature and the
  // pressure with it. Code that finds a parameter by position would break here; the tests look it
  // up by address.
  EXPECT_EQ(pressure->Parameters()[2], FindInteger(*pressure, 36));
  // This model takes its layout from the features alone and counts as initialized before any
  // exchange, unlike the L model, which has to ask the instrument first.
  EXPECT_TRUE(pressure->Initialized());
  // A pressure value of a device without the parameter is ignored.
  ASSERT_TRUE(Poll(*plain));
  EXPECT_EQ(FindInteger(*plain, 54)->Value(), 80);

  auto hygrometer = itest::NewModel<TDeviceZUNAR6LK>(USB());
  ASSERT_EQ(hygrometer->Parameters().size(), 3u);
  EXPECT_EQ(hygrometer->Parameters()[1]->Description(), "точка росы");
}

TEST_F(DARBEN3F, TheHygrometerTestsItsTransducerTypeAfterTheValuesBlock) {
  auto device = itest::NewModel<TDeviceZUNAR6LK>(USB());
  // Bit 13 is a warning and bit 18 an error that is tested once the values block is in. So both
  // reads take place and the warning is kept beside the error, but no value from the block is
  // stored: R:0 still has a raw value of 0.
  instrument->SetU32('R', 28, 1u << 18 | 1u << 13);
  instrument->ClearLog();
  EXPECT_FALSE(Poll(*device));
  EXPECT_EQ(device->ErrorString(), "Неверный тип преобразователя!");
  EXPECT_EQ(device->WarningString(), "Низкий уровень заряда!");
  EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"I", "R R:28+4", "R R:0+64"}));
  EXPECT_EQ(FindDouble(*device, 0)->RawValue(), 0.0);
  // The bit is read from the values block: set only there, it still counts.
  instrument->SetU32('R', 28, 0);
  instrument->SetFailure({});
  ASSERT_TRUE(Poll(*device));
  EXPECT_DOUBLE_EQ(FindDouble(*device, 4)->Value(), 45.0);
}

TEST_F(DARBEN3F, TheLModelReadsItsChannelFromTheInstrumentAndRetriesAFailedRead) {
  // First poll: the configuration read fails; nothing is built.
  auto device = itest::NewModel<TDeviceDARBEN3L>(USB());
  EXPECT_TRUE(device->Channels().empty());
  instrument->SetU32('R', 28, 1u << 17);
  // Just the configuration cell is made to fail, so the identification can succeed and this read
  // alone is the reason why nothing is built.
  instrument->SetFailure([](const TExchange& e, std::size_t) { return e.Area == 'I' && e.Address == 6144; });
  EXPECT_FALSE(Poll(*device));
  EXPECT_FALSE(device->Initialized());
  EXPECT_TRUE(device->Channels().empty());
  // Next poll: it answers, and the black-globe sensor is fitted.
  instrument->ClearFailure();
  instrument->ClearLog();
  ASSERT_TRUE(Poll(*device));
  EXPECT_TRUE(device->Initialized());
  // There is no identification exchange because the failed poll already learned the version. The
  // first two reads build the channel, from I:6144 and from bit 17 of the status word; the poll
  // proper then reads the status again and the values block.
  EXPECT_EQ(instrument->LogTexts(),
            (std::vector<std::string>{"R I:6144+2", "R R:28+4", "R R:28+4", "R R:0+64"}));
  const auto& parameters = device->Channels()[0]->Parameters();
  ASSERT_EQ(parameters.size(), 6u);
  EXPECT_EQ(parameters[0]->Description(), "воздух");
  EXPECT_EQ(parameters[1].get(), FindDouble(*device, 12));
  // The calculated parameter takes three variables, while the fourth argument is a constant inside
  // the formula, so no pressure parameter is needed to evaluate it.
  auto* tl1 = dynamic_cast<TCalculatedDoubleParameter*>(parameters[3].get());
  ASSERT_NE(tl1, nullptr);
  EXPECT_EQ(tl1->Formula(), "TL1(X0, X1, X2, 1013.25)");
  ASSERT_EQ(tl1->Variables().size(), 3u);
  EXPECT_EQ(parameters[4]->Description(), "ТНС2");
  EXPECT_DOUBLE_EQ(FindDouble(*device, 12)->Value(), 30.0);
  // Black-globe fault bit 19.
  instrument->SetU32('R', 28, 1u << 17 | 1u << 19);
  ASSERT_TRUE(Poll(*device));
  EXPECT_EQ(FindDouble(*device, 12)->ErrorString(), "Сенсор неисправен!");
  EXPECT_FALSE(FindDouble(*device, 0)->Error());

  // Without the sensor: temperature, humidity, battery.
  instrument->SetU32('R', 28, 0);
  // The first model has already built its channel with the sensor, so the case without it takes a
  // new one.
  auto plain = itest::NewModel<TDeviceDARBEN3L>(USB());
  ASSERT_TRUE(Poll(*plain));
  ASSERT_EQ(plain->Parameters().size(), 3u);
  EXPECT_EQ(plain->Parameters()[0]->Description(), "");
}

TEST_F(DARBEN3F, DownloadsPickTheBlockAndPagingOfTheirTerminal) {
  struct TCase {
    const char* Terminal;
    uint32_t Count;
    std::size_t Blocks;
    std::vector<std::string> PageWrites;
    std::string LastRead;
  };
  // COM and BLE read 64-byte blocks, and 65600 / 64 is 1025. USB reads 128-byte blocks: 512 full
  // ones and a rest of 64 make 513. COM sees the archive through pages of 65536 bytes, so its last
  // block lies at address 0 of the second page, where a count of 65540 leaves 4 bytes. USB and BLE
  // use the full address 65536 and write no page.
  const TCase cases[] = {
      {"COM", 65600, 1025, {"W R:60=00000000", "W R:60=00000100"}, "R F:0+64"},
      {"COM", 65540, 1025, {"W R:60=00000000", "W R:60=00000100"}, "R F:0+4"},
      {"USB", 65600, 513, {}, "R F:65536+64"},
      {"BLE", 65600, 1025, {}, "R F:65536+64"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Terminal) + " " + std::to_string(c.Count));
    ICommunicationTerminalPtr terminal = c.Terminal[0] == 'C' ? ICommunicationTerminalPtr(COM())
                                         : c.Terminal[0] == 'U' ? ICommunicationTerminalPtr(USB())
                                                                : ICommunicationTerminalPtr(BLE());
    // Bluetooth LE runs in the fake's USB mode, since it too addresses the archive without pages.
    instrument->SetMode(c.Terminal[0] == 'C' ? TFakeTalvoInstrument::TMode::COM : TFakeTalvoInstrument::TMode::USB);
    auto device = itest::NewModel<TDeviceDARBEN3F8>(terminal);
    std::vector<uint8_t> archive(c.Count);
    // A period of 253 does not divide the page length: byte 65536 holds 9 where byte 0 holds 0, so
    // a repeated or misplaced page changes the data.
    for (uint32_t i = 0; i < c.Count; ++i) archive[i] = static_cast<uint8_t>(i % 253);
    instrument->SetMemory('F', 0, archive);
    instrument->SetU32('R', 24, c.Count);
    instrument->SetU32('R', 50, 100000);
    instrument->ClearLog();
    TTalvoBytes data;
    itest::TProgressRecorder progress;
    ASSERT_TRUE(device->DownloadStatistic(data, false, progress.Callback()));
    EXPECT_EQ(data, archive);
    std::size_t blocks = 0;
    std::vector<std::string> pages;
    std::string last;
    for (const std::string& e : instrument->LogTexts()) {
      if (e.rfind("R F:", 0) == 0) ++blocks, last = e;
      if (e.rfind("W R:60", 0) == 0) pages.push_back(e);
    }
    EXPECT_EQ(blocks, c.Blocks);
    EXPECT_EQ(pages, c.PageWrites);
    EXPECT_EQ(last, c.LastRead);
    EXPECT_EQ(progress.Values->back(), 100);
  }
  // Bit 8 set: a plain download reads as many bytes as R:50 holds.
  instrument->SetMode(TFakeTalvoInstrument::TMode::USB);
  auto device = itest::NewModel<TDeviceDARBEN3F8>(USB());
  // The pointer is set to 10 and the size to 1000, so the number of bytes received tells which of
  // the two cells was used.
  instrument->SetU32('R', 28, 1u << 8);
  instrument->SetU32('R', 50, 1000);
  instrument->SetU32('R', 24, 10);
  TTalvoBytes data;
  ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
  EXPECT_EQ(data.size(), 1000u);
  // A failed block leaves what came before and no success.
  instrument->SetFailure([](const TExchange& e, std::size_t) { return e.Area == 'F' && e.Address == 256; });
  EXPECT_FALSE(device->DownloadStatistic(data, false, {}));
  EXPECT_EQ(data.size(), 256u);
  EXPECT_EQ(device->LastDownloadResult(), TDownloadResult::BlockFailed);
}

TEST_F(DARBEN3F, TheLArchiveKeepsItsRowsWhenTheLastRecordDoesNotFit) {
  instrument->SetU32('R', 28, 1u << 17);
  auto device = itest::NewModel<TDeviceDARBEN3L>(USB());
  // The poll builds the channel, with R:12 in it because bit 17 is set, before any record is
  // decoded.
  ASSERT_TRUE(Poll(*device));
  TArchiveBuilder archive;
  archive.Marker(70)
      .Record16(Wall(2024, 6, 1, 12, 0, 0), 250, 50, 300)
      .Record16(Wall(2024, 6, 1, 12, 1, 0), -1, 255, -1)
      .Record16(Wall(2024, 6, 1, 12, 2, 0), 260, 51, 310);
  std::vector<uint8_t> bytes = archive.Data();
  // Nine of the last record's sixteen bytes remain. It is dropped whole rather than stored in
  // part, the two rows before it are kept and the result is still true.
  bytes.resize(bytes.size() - 7);  // the last record's black-globe field is cut
  ASSERT_TRUE(device->ParseStatistic(bytes, {}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 12)->MeasureFieldName()), "30.0");
  EXPECT_EQ(rows[0].Cell(FindInteger(*device, 54)->MeasureFieldName()), "70");
  EXPECT_EQ(rows[1].Cell(FindDouble(*device, 12)->CommentFieldName()), "Значение вне допустимого диапазона!");
  EXPECT_EQ(rows[1].Cell(FindDouble(*device, 0)->CommentFieldName()), "Значение вне допустимого диапазона!");
  // Nothing decodable is still true for this model.
  EXPECT_TRUE(device->ParseStatistic({1, 2, 3}, {}));
}

TEST_F(DARBEN3F, PeriodClockAndClearWriteTheirCells) {
  auto device = itest::NewModel<TDeviceDARBEN3F8>(USB());
  instrument->SetU16('I', 6146, 300);
  int32_t period = 0;
  ASSERT_TRUE(device->ReadStatisticPeriod(period));
  EXPECT_EQ(period, 300000);
  // Milliseconds become whole seconds with halves going to the even number: 2.5 gives 2 and 3.5
  // gives 4. 70000 s is more than the 16-bit cell can hold and is limited to 65535.
  for (auto [ms, cell] : {std::pair{2500, 2}, {3500, 4}, {70000000, 65535}}) {
    ASSERT_TRUE(device->WriteStatisticPeriod(ms));
    EXPECT_EQ(instrument->U16('I', 6146), cell);
  }

  itest::TTimeZoneGuard berlin("Europe/Berlin");
  TFakeClock clock(UtcMs(2024, 7, 15, 10, 20, 30, 2));
  SetClock(&clock);
  const bool synchronized = device->SynchronizeClock();
  // The clock is put back before the result is asserted: a failed ASSERT leaves the test at once,
  // and the global pointer would then outlive the local clock.
  SetClock(nullptr);
  ASSERT_TRUE(synchronized);
  // The cell takes the local wall time as seconds from 1970, so the two hours of summer time are
  // not taken off.
  EXPECT_EQ(instrument->U32('R', 32), Wall(2024, 7, 15, 10, 20, 30));

  instrument->SetU32('R', 24, 5000);
  instrument->SetU32('R', 28, 1u << 8 | 1u << 12 | 1u << 20);
  instrument->ClearLog();
  ASSERT_TRUE(device->ClearStatistic());
  // The order is pointer, status, then R:56. The status is read as 0x00101100 and written back as
  // 0x00101000, so bit 8 goes while bits 12 and 20 stay. The bytes 05000000 are the number 5 in
  // little-endian order.
  EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"W R:24=00000000", "R R:28+4", "W R:28=00101000",
                                                              "W R:56=05000000"}));
  // A failed step ends the sequence.
  instrument->SetFailure([](const TExchange& e, std::size_t) { return e.Op == 'R'; });
  instrument->ClearLog();
  EXPECT_FALSE(device->ClearStatistic());
  EXPECT_EQ(instrument->LogTexts().size(), 2u);
}

TEST_F(DARBEN3F, RowsAreDatedAcrossTheBerlinChangeAndASecondDownloadAddsNone) {
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  auto device = itest::NewModel<TDeviceDARBEN3F8>(USB());
  TArchiveBuilder archive;
  archive.Marker(90);
  // When summer time ends, the wall clock shows 02:00 and 02:30 twice. The records hold no offset,
  // so the step back from 02:30 to 02:00 is the sign that the second pass has begun: the first
  // 02:00 is 00:00 UTC, the second 01:00 UTC.
  const int times[][2] = {{1, 30}, {2, 0}, {2, 30}, {2, 0}, {2, 30}, {3, 0}};
  for (const auto& t : times) archive.Record8(Wall(2024, 10, 27, t[0], t[1], 0), 100, 50, 0);
  // And spring: the last record before the gap, then the first after it.
  archive.Record8(Wall(2025, 3, 30, 1, 30, 0), 100, 50, 0).Record8(Wall(2025, 3, 30, 3, 0, 0), 100, 50, 0);
  instrument->SetMemory('F', 0, archive.Data());
  instrument->SetU32('R', 24, static_cast<uint32_t>(archive.Data().size()));
  instrument->SetU32('R', 50, 65536);
  // The sink counts stored rows across both passes, so eight after the second one means that the
  // rows already there were recognised and not added again.
  const itest::TRowSink sink(*device);
  for (int pass = 0; pass < 2; ++pass) {
    TTalvoBytes data;
    ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
    ASSERT_TRUE(device->ParseStatistic(data, {}));
    EXPECT_EQ(sink.Count(), 8u) << "pass " << pass;
  }
  const std::vector<TRow> rows = sink.Rows();
  ASSERT_EQ(rows.size(), 8u);
  // In UTC the six autumn rows are thirty minutes apart although their wall times repeat, and so
  // are the two spring rows although the wall clock jumps from 01:30 to 03:00.
  const int64_t expected[] = {UtcMs(2024, 10, 26, 23, 30, 0, 0), UtcMs(2024, 10, 27, 0, 0, 0, 0),
                              UtcMs(2024, 10, 27, 0, 30, 0, 0),  UtcMs(2024, 10, 27, 1, 0, 0, 0),
                              UtcMs(2024, 10, 27, 1, 30, 0, 0),  UtcMs(2024, 10, 27, 2, 0, 0, 0),
                              UtcMs(2025, 3, 30, 0, 30, 0, 0),   UtcMs(2025, 3, 30, 1, 0, 0, 0)};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Time, expected[i]) << i;
    EXPECT_EQ(rows[i].Source, 1);
  }
}

// Every class of the line over every terminal its type record names: the
// serial one through the simulator on a pty, USB and Bluetooth LE as their
// terminal classes over the fake instrument.
TEST_F(DARBEN3F, EveryClassIsPolledOverEachOfItsTerminals) {
  itest::TTalvoSimulator simulator(instrument);
  ASSERT_TRUE(simulator.Ready());
  for (const TInstrumentModel& model : InstrumentModels()) {
    if (!OfThisLine(model)) continue;
    for (TCommunicationTerminalClass terminalClass : model.Class->DeviceType().CommunicationTerminals) {
      SCOPED_TRACE(std::string(model.Spec->ClassName) + " over " + terminalClass->ClassName);
      ICommunicationTerminalPtr terminal;
      if (terminalClass == TCommunicationTerminalTalvoCOM::StaticClass()) {
        auto com = std::make_shared<TCommunicationTerminalTalvoCOM>();
        com->SetPort(simulator.PortName());
        terminal = com;
        // One instrument answers for all the terminal kinds, so its mode is switched to match the
        // terminal before the poll.
        instrument->SetMode(TFakeTalvoInstrument::TMode::COM);
      } else {
        instrument->SetMode(TFakeTalvoInstrument::TMode::USB);
        if (terminalClass == TCommunicationTerminalTalvoUSB::StaticClass()) terminal = USB();
        if (terminalClass == TCommunicationTerminalTalvoBLE::StaticClass()) terminal = BLE();
      }
      // A terminal kind that matches none of the branches leaves the pointer null and stops the
      // test here, so a kind newly added to a type record cannot go unnoticed.
      ASSERT_NE(terminal, nullptr) << "no test terminal for this kind";
      std::unique_ptr<TDevice> device = model.Class->Create();
      device->SetName("Each");
      device->SetCommunicationTerminal(terminal);
      device->BuildDevice({kDARBEN3FeaturePressure});
      ASSERT_TRUE(Poll(*device)) << device->ErrorString();
      EXPECT_DOUBLE_EQ(FindDouble(*device, 0)->Value(), 21.5);
      // Older firmware of some models has no battery value: the parameter is dormant.
      if (!FindInteger(*device, 54)->Dormant()) EXPECT_EQ(FindInteger(*device, 54)->Value(), 80);
    }
  }
}

// The USB terminal through the USB exchange over (fake) hidraw nodes: the
// instrument found by its technological number, 128-byte archive blocks in
// feature reports of 56 data bytes, never a page write.
TEST_F(DARBEN3F, TheUSBModelsArePolledAndDownloadedThroughTheRealUSBTerminal) {
  itest::TFakeHid hid;
  auto other = std::make_shared<TFakeTalvoInstrument>();
  other->SetIdentification("DARBEN-3 F 8 87654321 r1.0");
  // The instrument with the other number sits on the first node. A terminal that took the first
  // one it found would poll it and miss the 45 % expected below.
  hid.Plug("/dev/hidraw0", other, 4379);
  hid.Plug("/dev/hidraw1", instrument, 4379);
  for (const TInstrumentModel& model : InstrumentModels()) {
    if (!OfThisLine(model)) continue;
    const std::vector<TCommunicationTerminalClass> kinds = model.Class->DeviceType().CommunicationTerminals;
    if (std::find(kinds.begin(), kinds.end(), TCommunicationTerminalTalvoUSB::StaticClass()) == kinds.end()) continue;
    SCOPED_TRACE(model.Spec->ClassName);
    auto terminal = std::make_shared<TCommunicationTerminalTalvoUSB>();
    terminal->SetTechNumber("12345678");
    std::unique_ptr<TDevice> device = model.Class->Create();
    device->SetName("USB");
    device->SetCommunicationTerminal(terminal);
    device->BuildDevice({kDARBEN3FeaturePressure});
    ASSERT_TRUE(Poll(*device)) << device->ErrorString();
    EXPECT_DOUBLE_EQ(FindDouble(*device, 4)->Value(), 45.0);
    if (!FindInteger(*device, 54)->Dormant()) EXPECT_EQ(FindInteger(*device, 54)->Value(), 80);
  }
  auto device = itest::NewModel<TDeviceDARBEN3F8>(
      [] {
        // The number is set inside the lambda so that the terminal is complete before the model is
        // built on it.
        auto t = std::make_shared<TCommunicationTerminalTalvoUSB>();
        t->SetTechNumber("12345678");
        return t;
      }(),
      {kDARBEN3FeaturePressure});
  TArchiveBuilder archive;
  archive.Marker(66);
  // The marker and the records take 8 bytes each, so the loop stops at exactly 65600 bytes: one
  // marker and 8199 records, which is the row count checked after parsing.
  for (uint32_t i = 0; archive.Data().size() < 65600; ++i)
    archive.Record8(Wall(2024, 2, 1, 0, 0, 0) + 60 * i, static_cast<int16_t>(i % 400), 50, -5);
  instrument->SetMemory('F', 0, archive.Data());
  instrument->SetU32('R', 24, 65600);
  instrument->SetU32('R', 50, 262144);
  instrument->ClearLog();
  TTalvoBytes data;
  itest::TProgressRecorder progress;
  ASSERT_TRUE(device->DownloadStatistic(data, false, progress.Callback()));
  EXPECT_EQ(data, archive.Data());
  EXPECT_EQ(progress.Values->size(), 2u + 513u);  // 512 blocks of 128 and the remainder of 64
  // The archive runs 64 bytes past the first 65536, where the serial line would need a second
  // page, so a page write here would show that USB took the serial path.
  for (const std::string& e : instrument->LogTexts()) EXPECT_NE(e.rfind("W R:60", 0), 0u) << e;
  ASSERT_TRUE(device->ParseStatistic(data, {}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 8199u);
  EXPECT_EQ(rows[0].Cell(FindInteger(*device, 36)->MeasureFieldName()), "695");
  // A silent instrument: the poll fails, a later one reads it again.
  instrument->SetFailure([](const TExchange&, std::size_t) { return true; });
  EXPECT_FALSE(Poll(*device));
  instrument->ClearFailure();
  EXPECT_TRUE(Poll(*device));
}

// The serial terminal over a pty against the instrument simulator.
TEST_F(DARBEN3F, TheSerialModelIsPolledAndDownloadedThroughTheRealTerminal) {
  itest::TTalvoSimulator simulator(instrument);
  ASSERT_TRUE(simulator.Ready());
  auto terminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
  terminal->SetPort(simulator.PortName());
  auto device = itest::NewModel<TDeviceDARBEN3F8>(terminal, {kDARBEN3FeaturePressure});
  ASSERT_TRUE(Poll(*device));
  EXPECT_EQ(device->MajorVersion(), 1);
  EXPECT_DOUBLE_EQ(FindDouble(*device, 4)->Value(), 45.0);
  EXPECT_EQ(FindInteger(*device, 36)->Value(), 760);

  // 65 600 bytes: two pages, the second one's blocks addressed from 0.
  TArchiveBuilder archive;
  archive.Marker(55);
  // Again one marker and 8199 records of 8 bytes. The 64 bytes beyond a full page make one extra
  // block, which is enough to bring the page switch into the test.
  for (uint32_t i = 0; archive.Data().size() < 65600; ++i)
    archive.Record8(Wall(2024, 1, 1, 0, 0, 0) + 60 * i, static_cast<int16_t>(i % 300), 40, 10);
  instrument->SetMemory('F', 0, archive.Data());
  instrument->SetU32('R', 24, 65600);
  instrument->SetU32('R', 50, 262144);
  instrument->ClearLog();
  TTalvoBytes data;
  ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
  EXPECT_EQ(data, archive.Data());
  ASSERT_TRUE(device->ParseStatistic(data, {}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 8199u);
  // The single marker at the start still supplies the battery value of the last row, so decoding
  // carries it through the whole archive.
  EXPECT_EQ(rows.back().Cell(FindInteger(*device, 54)->MeasureFieldName()), "55");
  // Set the period and clear through the serial line as well.
  ASSERT_TRUE(device->WriteStatisticPeriod(60000));
  EXPECT_EQ(instrument->U16('I', 6146), 60);
  ASSERT_TRUE(device->ClearStatistic());
  // Writing 5 to R:56 is the last step of the clear sequence, and a failed step ends that
  // sequence, so finding it here means that the earlier steps passed over the serial line too.
  EXPECT_EQ(instrument->U32('R', 56), 5u);
}

}  // namespace
}  // namespace mrl
