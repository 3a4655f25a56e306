// Do the DARBEN-3 F 9, F 9-3 and the BURVEL-2, bound to a radio modem, show their newest reading and keep the older (and stale) ones as rows, and do they poll and decode their archives directly over USB?
#include <gtest/gtest.h>

#include "communication/InternalTerminal.h"
#include "communication/PassiveJSON.h"
#include "instruments/DeviceRadioClients.h"
#include "instruments/DeviceZEFRA3S.h"
#include "instruments/InstrumentTime.h"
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
using itest::Wall;

// This number has to agree in two places: byte 30 of each record and the client address of the
// terminal made by Bound. Otherwise the modem's records would not belong to the device under test.
constexpr int kClient = 5;

// A 32-byte F 9 record (model 1) or another model's, at the wall time.
std::vector<uint8_t> Record(uint32_t aWall, int16_t aTenths, uint16_t aErrors = 0, uint8_t aModel = 1) {
  // All multi-byte fields are little-endian. Bytes 0 to 3 hold the wall time, 4 the signal, 8 and
  // 9 the errors, 10 the battery, 12 and 13 the temperature in tenths, 14 the humidity and 16 and
  // 17 the pressure. A temperature of 215 is stored as D7 00 and shown as 21.5.
  std::vector<uint8_t> b(32, 0);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(aWall >> (8 * i));
  b[4] = static_cast<uint8_t>(-70);
  b[5] = 0xFF;
  b[8] = static_cast<uint8_t>(aErrors);
  b[9] = static_cast<uint8_t>(aErrors >> 8);
  b[10] = 77;
  b[12] = static_cast<uint8_t>(aTenths);
  b[13] = static_cast<uint8_t>(aTenths >> 8);
  b[14] = 40;
  b[16] = 0xE9;  // 745
  b[17] = 0x02;
  b[30] = kClient;
  b[31] = aModel;
  return b;
}

// The modem's terminal; the modem drops the archive records this program
// acknowledges, as the instrument does.
class TAcknowledgedModemTerminal : public itest::TFakeUSBTerminal {
 public:
  // The base is initialised first and gets a copy of the pointer; only then is the argument moved
  // into the member, so both share the same instrument.
  explicit TAcknowledgedModemTerminal(std::shared_ptr<TFakeTalvoInstrument> aInstrument)
      : itest::TFakeUSBTerminal(aInstrument), FInstrument(std::move(aInstrument)) {}
  bool Write(char aMem, uint32_t aAddr, const uint8_t* aData, uint32_t aCount) override {
    const bool ok = itest::TFakeUSBTerminal::Write(aMem, aAddr, aData, aCount);
    // R:12 is the record count that OnAir sets. A successful write to R:14 counts as the
    // acknowledgement and empties the table, so the next poll does not find the same records
    // again. A failed write leaves them in place.
    if (ok && aMem == 'R' && aAddr == 14) FInstrument->SetU32('R', 12, 0);
    return ok;
  }

 private:
  std::shared_ptr<TFakeTalvoInstrument> FInstrument;
};

// The modem is a registered device with a fake instrument behind it, and clients reach it by its
// GUID. A test puts records into the modem's memory with OnAir, creates a client with Bound and
// polls that client; the fake clock decides how old a record is.
class RadioClients : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(&clock);
    RegisterInstrumentClasses();
    modemInstrument->SetIdentification("ZEFRA-3-S 12345678 r3.0");
    // The modem's own clock shows the same wall time that the records are dated against.
    modemInstrument->SetU32('R', 4, now);
    auto modem = std::make_unique<TDeviceZEFRA3S>();
    modem->SetName("Modem");
    modem->SetCommunicationTerminal(std::make_shared<TAcknowledgedModemTerminal>(modemInstrument));
    // The device list takes ownership, so the fixture keeps a plain pointer for the GUID and for
    // removing the modem later. The local variable has the same name as the member, hence this->.
    this->modem = static_cast<TDeviceZEFRA3S*>(Devices().Add(std::move(modem)));
  }
  void TearDown() override {
    // The list and the clock pointer are global and outlive the fixture. The modem has to leave
    // the list before the next test adds its own, and the clock must be unset before the member it
    // points to is destroyed.
    Devices().Extract(modem);
    SetClock(nullptr);
  }
  // The archive table of the modem holds these records now.
  void OnAir(const std::vector<std::vector<uint8_t>>& aRecords) {
    // Records lie 32 bytes apart from R:4112, so the third one starts at 4176. The table is filled
    // from its start at each call, and the count then says how many entries are valid.
    for (std::size_t i = 0; i < aRecords.size(); ++i) modemInstrument->SetMemory('R', 4112 + 32 * i, aRecords[i]);
    modemInstrument->SetU32('R', 12, static_cast<uint32_t>(aRecords.size()));
  }
  // Creates a client that reads through the modem. The model is a template argument because the
  // BURVEL-2 uses the same path; aWriteStatistic chooses whether older records are to be stored as
  // statistic.
  template <class T = TDeviceDARBEN3F9>
  std::unique_ptr<T> Bound(bool aWriteStatistic) {
    auto terminal = std::make_shared<TCommunicationTerminalMRLInternal>();
    terminal->SetDataSource(modem->GUID());
    terminal->SetClientAddress(kClient);
    auto device = std::make_unique<T>();
    device->SetName("F9");
    device->SetTechNumber("00000005");
    device->SetCommunicationTerminal(terminal);
    // 120 s is also the age limit in these tests: a newest reading older than this makes the poll
    // fail.
    device->SetPollPeriod(120000);
    device->SetWriteStatistic(aWriteStatistic);
    return device;
  }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }

  // The order of the members matters: the zone must be set before now is converted to wall time,
  // and clock must exist before now is computed from it.
  itest::TTimeZoneGuard zone{"Europe/Berlin"};
  itest::TTempFolders folders;
  TFakeClock clock{itest::UtcMs(2024, 10, 27, 2, 30, 0, 0)};  // 03:30 CET, after the change
  const uint32_t now = static_cast<uint32_t>(UnixMsToWallSeconds(clock.NowUnixMs()));
  std::shared_ptr<TFakeTalvoInstrument> modemInstrument = std::make_shared<TFakeTalvoInstrument>();
  TDeviceZEFRA3S* modem = nullptr;
};

TEST_F(RadioClients, TheNewestRecordIsShownUnlessOlderThanOnePollPeriod) {
  struct TCase {
    int Age;  // seconds
    bool Result;
    std::size_t Rows;
  };
  // 90 s is within the 120 s poll period and 150 s is beyond it. The clock stands at 03:30:00, so
  // the stale record is dated 03:27:30, the time named in the error text.
  for (const TCase c : {TCase{90, true, 0}, TCase{150, false, 1}}) {
    SCOPED_TRACE(c.Age);
    auto device = Bound(false);
    OnAir({Record(now - c.Age, 215)});
    ASSERT_EQ(Poll(*device), c.Result) << device->ErrorString();
    // Even a stale record is enough to build the channel, so the device counts as initialised
    // although the poll failed.
    ASSERT_TRUE(device->Initialized());
    const int64_t stamp = WallSecondsToUnixMs(now - c.Age);
    EXPECT_EQ(device->CurrentDataTimestamp(), stamp);
    const std::vector<TRow> rows = itest::ReadRows(*device);
    ASSERT_EQ(rows.size(), c.Rows);
    if (c.Result) {
      EXPECT_EQ(device->ErrorString(), "");
      EXPECT_EQ(device->DatabaseTimestamp(), stamp);
      EXPECT_DOUBLE_EQ(FindDouble(*device, 0)->Value(), 21.5);
      // Address 54 is the battery, taken from byte 10 of the record. Address -1 is the signal
      // strength from byte 4, which has no place in the instrument's memory.
      EXPECT_EQ(FindInteger(*device, 54)->Value(), 77);
      EXPECT_EQ(FindInteger(*device, -1)->Value(), -70);
    } else {
      // Local time, on the day the clocks went back (CET).
      EXPECT_EQ(device->ErrorString(), "Данные от 27.10.2024 03:27:30!");
      // The stale reading is not lost: it becomes a row under its own time, even though statistic
      // writing is off for this device.
      EXPECT_EQ(rows[0].Time, stamp);
      EXPECT_EQ(rows[0].Source, 1);
      EXPECT_EQ(rows[0].Cell(FindDouble(*device, 0)->MeasureFieldName()), "21.5");
      EXPECT_EQ(rows[0].Cell(FindInteger(*device, -1)->MeasureFieldName()), "-70");
    }
  }
}

TEST_F(RadioClients, OlderRecordsBecomeRowsAndTheNewestTheCurrentValues) {
  auto device = Bound(true);
  // The first poll builds the channel from the newest buffered record.
  OnAir({Record(now - 30, 100)});
  ASSERT_TRUE(Poll(*device)) << device->ErrorString();
  // A single fresh record becomes the current values and adds no row.
  EXPECT_TRUE(itest::ReadRows(*device).empty());
  // Three records: a sensor fault, a plain one, the newest.
  clock.Advance(60000);
  // Follows the 60000 ms by which the clock was advanced, so the ages below are 50, 40 and 10 s.
  // All are under the limit: the first two become rows because a newer record exists, not because
  // they are stale.
  const uint32_t t = now + 60;
  OnAir({Record(t - 50, 0, 1u << 0 | 1u << 7), Record(t - 40, 111), Record(t - 10, 222)});
  ASSERT_TRUE(Poll(*device)) << device->ErrorString();
  // 22.2 has no exact float form, so the comparison is made in float with its tolerance. Values
  // such as 21.5 are exact and can be compared as doubles.
  EXPECT_FLOAT_EQ(static_cast<float>(FindDouble(*device, 0)->Value()), 22.2f);
  EXPECT_EQ(device->DatabaseTimestamp(), WallSecondsToUnixMs(t - 10));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 2u);
  // This is the comment column, which receives the fault text; the measure column of the same row
  // stays empty.
  const std::string temperature = FindDouble(*device, 0)->CommentFieldName();
  EXPECT_EQ(rows[0].Cell(temperature), "Сенсор неисправен!");
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 0)->MeasureFieldName()), "");
  EXPECT_EQ(rows[1].Cell(FindDouble(*device, 0)->MeasureFieldName()), "11.1");
  EXPECT_EQ(rows[1].Time, WallSecondsToUnixMs(t - 40));
}

TEST_F(RadioClients, TheChannelHoldsOnlyWhatTheFirstRecordSends) {
  auto device = Bound(false);
  // Humidity not sent (bit 6), pressure not fitted (bit 7 clear).
  OnAir({Record(now - 5, 215, 1u << 6)});
  ASSERT_TRUE(Poll(*device)) << device->ErrorString();
  EXPECT_NE(FindDouble(*device, 0), nullptr);
  // Parameters that the first record does not provide are not created at all, so the lookup gives
  // null and not a dormant parameter.
  EXPECT_EQ(FindDouble(*device, 4), nullptr);
  EXPECT_EQ(FindDouble(*device, 8), nullptr);
  ASSERT_NE(FindInteger(*device, 54), nullptr);
  // A later record with humidity fills no parameter; one of another model stops the poll.
  OnAir({Record(now - 4, 215)});
  // The errors word is 0 now, so humidity is sent, but the set of parameters was fixed by the
  // first record and stays as it is.
  ASSERT_TRUE(Poll(*device));
  EXPECT_EQ(FindDouble(*device, 4), nullptr);
  OnAir({Record(now - 3, 215, 0, 2)});
  EXPECT_FALSE(Poll(*device));
  EXPECT_EQ(device->ErrorString(), "Данные принадлежат прибору другого типа!");
  // Nothing buffered and nothing cached: no data.
  dynamic_cast<TCommunicationTerminalMRLInternal&>(*device->CommunicationTerminal()).ClearCache();
  // The terminal keeps received records in a cache and the modem's table is emptied on
  // acknowledgement, so after ClearCache neither source has anything left.
  EXPECT_FALSE(Poll(*device));
  EXPECT_EQ(device->ErrorString(), "Данные не были получены!");

  auto other = Bound(false);
  // Model 0 is refused just like model 2. As this is the device's first record, no channel is
  // built, whereas the device above had already been initialised.
  OnAir({Record(now - 3, 215, 0, 0)});
  EXPECT_FALSE(Poll(*other));
  EXPECT_EQ(other->ErrorString(), "Данные принадлежат прибору другого типа!");
  EXPECT_FALSE(other->Initialized());
}

TEST_F(RadioClients, StatisticCommandsWorkOnlyOverUSB) {
  auto radio = Bound(false);
  auto usbInstrument = std::make_shared<TFakeTalvoInstrument>();
  auto usb = itest::NewModel<TDeviceDARBEN3F9>(std::make_shared<itest::TFakeUSBTerminal>(usbInstrument));
  std::size_t statisticItems = 0;
  const TDeviceCommands radioCommands = radio->DeviceControlCommands();
  const TDeviceCommands usbCommands = usb->DeviceControlCommands();
  // The loop pairs the two lists by index, so they must have the same length and order; the
  // connection changes only whether a command is enabled.
  ASSERT_EQ(radioCommands.size(), usbCommands.size());
  for (std::size_t i = 0; i < radioCommands.size(); ++i) {
    if (radioCommands[i].Text == "Установить период записи во внутреннюю память прибора (период передачи данных по "
                                 "радио)")
      ++statisticItems;
    // Enabled is a callable that may be empty. An empty one sets no condition, so only commands
    // that carry one are expected to be refused over the radio and allowed over USB.
    if (!radioCommands[i].Enabled) continue;
    EXPECT_FALSE(radioCommands[i].Enabled()) << radioCommands[i].Text;
    EXPECT_TRUE(!usbCommands[i].Enabled || usbCommands[i].Enabled()) << usbCommands[i].Text;
  }
  EXPECT_EQ(statisticItems, 1u);
  // Both values are in milliseconds: 120 s through the modem and 1 s over the cable.
  EXPECT_EQ(TDeviceDARBEN3F9::StaticClass()->MinimalPollPeriod(TCommunicationTerminalMRLInternal::StaticClass()),
            120000);
  EXPECT_EQ(TDeviceDARBEN3F9::StaticClass()->MinimalPollPeriod(TCommunicationTerminalTalvoUSB::StaticClass()), 1000);
  // The client record names this class.
  TZEFRA3SV3ClientDataDARBEN3F9 record;
  EXPECT_EQ(record.DeviceClass(), TDeviceDARBEN3F9::StaticClass());
}

TEST_F(RadioClients, OverUSBTheValuesBlockAndTheArchiveAreRead) {
  auto instrument = std::make_shared<TFakeTalvoInstrument>();
  instrument->SetIdentification("DARBEN-3 F 9 12345678 r1.0");
  instrument->SetU16('I', 6144, 1u << 11);  // humidity and pressure
  instrument->SetF32('R', 0, 20.5f);
  instrument->SetF32('R', 4, 50.0f);
  instrument->SetF32('R', 8, 741.0f);
  // Bit 9 is the pressure sensor fault, which lands on the parameter at address 8. Bit 14 is the
  // radio module fault, which becomes a warning of the device. Neither makes the poll fail.
  instrument->SetU32('R', 28, 1u << 9 | 1u << 14);
  instrument->SetU16('R', 54, 66);
  auto device = std::make_unique<TDeviceDARBEN3F9>();
  device->SetName("F9 USB");
  device->SetCommunicationTerminal(std::make_shared<itest::TFakeUSBTerminal>(instrument));
  instrument->ClearLog();
  ASSERT_TRUE(Poll(*device)) << device->ErrorString();
  // After the identification and the configuration word, one read of 56 bytes covers everything:
  // the floats at 0, 4 and 8, the errors at 28 and the battery word that ends at byte 55.
  EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"I", "R I:6144+2", "R R:0+56"}));
  EXPECT_DOUBLE_EQ(FindDouble(*device, 0)->Value(), 20.5);
  EXPECT_TRUE(FindDouble(*device, 8)->Error());
  EXPECT_EQ(FindDouble(*device, 8)->ErrorString(), "Сенсор неисправен!");
  EXPECT_EQ(FindInteger(*device, 54)->Value(), 66);
  // There is no radio signal over the cable, so the parameter exists but is inactive.
  EXPECT_TRUE(FindInteger(*device, -1)->Dormant());
  EXPECT_EQ(device->WarningString(), "Радиомодуль неисправен!");

  // Archive: a battery marker, then records on both sides of the autumn change in Berlin.
  TArchiveBuilder archive;
  // The pressure byte is signed and relative to 700: 0x2D is 745 and 0x80 is 700 - 128 = 572,
  // while 0xFF marks a fault and not 699. Likewise a temperature of -1 and a humidity of 255 are
  // fault marks. The temperature 0x00D2 is 210 tenths.
  archive.Marker(87)
      .Record8(Wall(2024, 10, 27, 1, 59, 0), 0x00D2, 55, 0x2D)
      .Record8(Wall(2024, 10, 27, 3, 1, 0), 0x00D2, 55, static_cast<int8_t>(0xFF))
      .Record8(Wall(2024, 10, 27, 3, 2, 0), -1, 255, static_cast<int8_t>(0x80));
  ASSERT_TRUE(device->ParseStatistic(archive.Data(), {}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 3u);
  const auto* t = FindDouble(*device, 0);
  const auto* h = FindDouble(*device, 4);
  const auto* p = FindDouble(*device, 8);
  const auto* b = FindInteger(*device, 54);
  EXPECT_EQ(rows[0].Time, itest::UtcMs(2024, 10, 26, 23, 59, 0, 0));  // CEST
  EXPECT_EQ(rows[1].Time, itest::UtcMs(2024, 10, 27, 2, 1, 0, 0));    // CET
  EXPECT_EQ(rows[0].Cell(t->MeasureFieldName()), "21.0");
  // Real columns read back with their fraction.
  EXPECT_EQ(rows[0].Cell(h->MeasureFieldName()), "55.0");
  EXPECT_EQ(rows[0].Cell(p->MeasureFieldName()), "745.0");
  // The battery comes from the marker in front of the records; the records themselves do not carry
  // it.
  EXPECT_EQ(rows[0].Cell(b->MeasureFieldName()), "87");
  EXPECT_EQ(rows[1].Cell(p->CommentFieldName()), "Сенсор неисправен!");
  // The lowest pressure is valid although the same record marks both other sensors as faulty, so
  // each field is judged on its own.
  EXPECT_EQ(rows[2].Cell(p->MeasureFieldName()), "572.0");
  EXPECT_EQ(rows[2].Cell(t->CommentFieldName()), "Сенсор неисправен!");
  EXPECT_EQ(rows[2].Cell(h->CommentFieldName()), "Сенсор неисправен!");
}

// A BURVEL-2 32-byte record: T -5.5, H 33, P 750, gas slots 100, 200, ... 600.
std::vector<uint8_t> BURVEL2Record(uint32_t aWall, uint16_t aConfigs, uint16_t aErrors) {
  // Starts from the common record with model 2 and a temperature of -55 tenths, then replaces what
  // differs for this model.
  std::vector<uint8_t> b = Record(aWall, -55, aErrors, 2);
  b[6] = static_cast<uint8_t>(aConfigs);
  b[7] = static_cast<uint8_t>(aConfigs >> 8);
  b[14] = 33;
  // Only the low byte changes; the high byte 0x02 is still there from Record, giving 0x02EE.
  b[16] = 0xEE;  // 750
  for (int k = 0; k < 6; ++k) {
    // Six u16 slots fill bytes 18 to 29, right up to the client address at byte 30. The third slot
    // holds 300, stored as 2C 01.
    b[18 + 2 * k] = static_cast<uint8_t>(100 * (k + 1));
    b[19 + 2 * k] = static_cast<uint8_t>((100 * (k + 1)) >> 8);
  }
  return b;
}

TEST_F(RadioClients, BURVEL2ChannelFollowsTheConfigurationWord) {
  struct TCase {
    uint16_t Config;
    std::vector<int32_t> Doubles;
  };
  // Bits 0 to 7 each add a gas at address 64 + 4 * bit, and bit 11 adds the pressure at 8. For
  // 0x0025, bits 0, 2 and 5 give 64, 72 and 84. Temperature and humidity are present without any
  // bit.
  const TCase cases[] = {
      {0x0000, {0, 4}},
      {0x08FF, {0, 4, 8, 64, 68, 72, 76, 80, 84, 88, 92}},
      {0x0025, {0, 4, 64, 72, 84}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Config);
    // Over USB from I:6144.
    auto instrument = std::make_shared<TFakeTalvoInstrument>();
    instrument->SetIdentification("BURVEL-2 12345678 r3.0");
    instrument->SetU16('I', 6144, c.Config);
    instrument->SetF32('R', 72, 812.0f);
    instrument->SetU32('R', 28, 1u << 3);
    auto usb = itest::NewModel<TDeviceBURVEL2>(std::make_shared<itest::TFakeUSBTerminal>(instrument));
    ASSERT_TRUE(Poll(*usb)) << usb->ErrorString();
    // Over the radio from the record's Configs.
    auto radio = Bound<TDeviceBURVEL2>(false);
    OnAir({BURVEL2Record(now - 5, c.Config, 0)});
    ASSERT_TRUE(Poll(*radio)) << radio->ErrorString();
    // The same word must lead to the same list of parameters, in the same order, whether it was
    // read from the instrument's memory or came in a record.
    for (TDevice* device : {static_cast<TDevice*>(usb.get()), static_cast<TDevice*>(radio.get())}) {
      std::vector<int32_t> doubles;
      for (TParameter* p : device->Parameters())
        if (auto* d = dynamic_cast<TTalvoDoubleParameter*>(p)) doubles.push_back(d->Address());
      EXPECT_EQ(doubles, c.Doubles);
      EXPECT_NE(FindInteger(*device, 54), nullptr);
      EXPECT_NE(FindInteger(*device, -1), nullptr);
    }
    EXPECT_EQ(usb->WarningString(), "Низкий уровень заряда!");
    if (FindDouble(*usb, 72) != nullptr) {
      EXPECT_DOUBLE_EQ(FindDouble(*usb, 72)->Value(), 812.0);
      // Radio slots are packed: the n-th slot belongs to the n-th fitted gas, not to a fixed
      // address. Address 72 is the second gas of 0x0025 and gets 200, but the third of 0x08FF and
      // gets 300. Over USB it has its own float at R:72.
      EXPECT_DOUBLE_EQ(FindDouble(*radio, 72)->Value(), c.Config == 0x0025 ? 200.0 : 300.0);
    }
  }
}

TEST_F(RadioClients, BURVEL2RadioRowsCarryFaultsMissingValuesAndTheLowBattery) {
  auto device = Bound<TDeviceBURVEL2>(true);
  // 0x0801 is the pressure and the gas at address 64; this first record builds the channel.
  OnAir({BURVEL2Record(now - 5, 0x0801, 0)});
  ASSERT_TRUE(Poll(*device)) << device->ErrorString();
  // The older record: battery low (bit 3), CH4 fault (slot 0, bit 4); the newest: pressure fault (bit 9).
  OnAir({BURVEL2Record(now - 4, 0x0801, 1u << 3 | 1u << 4), BURVEL2Record(now - 3, 0x0801, 1u << 9)});
  ASSERT_TRUE(Poll(*device)) << device->ErrorString();
  EXPECT_TRUE(FindDouble(*device, 8)->Error());
  EXPECT_EQ(FindDouble(*device, 8)->ErrorString(), "Сенсор неисправен!");
  // The raw 100 becomes 1.0, so this gas is sent in hundredths, while the one at address 72 is
  // taken as it is.
  EXPECT_DOUBLE_EQ(FindDouble(*device, 64)->Value(), 1.0);
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 1u);
  // The low battery concerns the whole instrument and goes to the comment of the row; a sensor
  // fault goes to the comment of its own parameter.
  EXPECT_EQ(rows[0].Cell(device->CommentFieldName()), "Низкий уровень заряда!");
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 64)->CommentFieldName()), "Сенсор неисправен!");
  // The older row keeps its pressure, because the fault bit 9 belongs to the newest record alone.
  // Errors are applied record by record.
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 8)->MeasureFieldName()), "750.0");
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 0)->MeasureFieldName()), "-5.5");

  // A record without the pressure it had: the parameter shows the missing data.
  OnAir({BURVEL2Record(now - 2, 0x0001, 1u << 3)});
  // Unlike a foreign model, a changed configuration does not stop the poll. The channel keeps the
  // pressure parameter and reports on it that its data is missing.
  ASSERT_TRUE(Poll(*device));
  EXPECT_EQ(FindDouble(*device, 8)->ErrorString(), "Данные отсутствуют!");
  EXPECT_EQ(device->WarningString(), "Низкий уровень заряда!");
}

TEST_F(RadioClients, BURVEL2ArchiveFillsThreeGasSlotsInAddressOrder) {
  auto instrument = std::make_shared<TFakeTalvoInstrument>();
  instrument->SetIdentification("BURVEL-2 12345678 r3.0");
  instrument->SetU16('I', 6144, 0x081D);  // pressure, CH4, CO2, CO, NH3: five gases
  auto device = itest::NewModel<TDeviceBURVEL2>(std::make_shared<itest::TFakeUSBTerminal>(instrument));
  // The poll has to come first: it reads the configuration word and builds the gas parameters that
  // the archive's slots are assigned to.
  ASSERT_TRUE(Poll(*device)) << device->ErrorString();
  auto record = [](uint32_t aTime, int16_t aT, uint8_t aH, uint8_t aP, uint16_t a, uint16_t b, uint16_t c) {
    TArchiveBuilder r;
    // Time 4, temperature 2, humidity and pressure 1 each, battery 2 and three gases of 2 bytes
    // make 16, the size of one archive record.
    r.U32(aTime).U16(static_cast<uint16_t>(aT)).Bytes({aH, aP}).U16(64).U16(a).U16(b).U16(c);
    return r.Data();
  };
  TArchiveBuilder archive;
  archive.Bytes(std::vector<uint8_t>(16, 0))  // an empty record first
      .Bytes(record(Wall(2024, 10, 27, 2, 30, 0), 215, 40, 0, 125, 800, 300))
      .Bytes(std::vector<uint8_t>(16, 0))
      .Bytes(record(Wall(2024, 10, 27, 3, 30, 0), -1, 255, 255, 0, 0, 0))
      .Bytes(std::vector<uint8_t>(9, 1));  // a tail shorter than a record
  itest::TProgressRecorder progress;
  ASSERT_TRUE(device->ParseStatistic(archive.Data(), progress.Callback()));
  // 64 / 73 is 87.7 percent, rounded to 88. The nine bytes of the tail are not counted as
  // processed.
  EXPECT_EQ(progress.Values->back(), 88);  // 64 of 73 bytes
  const std::vector<TRow> rows = itest::ReadRows(*device);
  // Empty records are skipped and do not end the archive, since the record after the second empty
  // one is still read.
  ASSERT_EQ(rows.size(), 2u);
  const auto* p = FindDouble(*device, 8);
  // The pressure byte counts from 700 here too, so 0 is a valid reading of 700 and only 255 marks
  // the fault.
  EXPECT_EQ(rows[0].Cell(p->MeasureFieldName()), "700.0");
  // The scale depends on the gas: 125 becomes 1.25 and 300 becomes 3.0 in hundredths, while 800 at
  // address 72 stays 800.
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 64)->MeasureFieldName()), "1.25");
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 72)->MeasureFieldName()), "800.0");
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 76)->MeasureFieldName()), "3.0");
  // The record has three gas slots, taken by the lowest fitted addresses 64, 72 and 76. Address 80
  // is left without a value in the row.
  EXPECT_FALSE(rows[0].Has(FindDouble(*device, 80)->MeasureFieldName()));  // the fourth gas
  EXPECT_EQ(rows[0].Cell(FindInteger(*device, 54)->MeasureFieldName()), "64");
  EXPECT_EQ(rows[1].Cell(p->CommentFieldName()), "Сенсор неисправен!");
  EXPECT_EQ(rows[1].Cell(FindDouble(*device, 0)->CommentFieldName()), "Сенсор неисправен!");
  EXPECT_EQ(rows[1].Cell(FindDouble(*device, 4)->CommentFieldName()), "Сенсор неисправен!");
  // 02:30 of the repeated hour is its first pass (CEST); 03:30 is CET.
  EXPECT_EQ(rows[0].Time, itest::UtcMs(2024, 10, 27, 0, 30, 0, 0));
  EXPECT_EQ(rows[1].Time, itest::UtcMs(2024, 10, 27, 2, 30, 0, 0));
  // Nothing but empty records: no success.
  EXPECT_FALSE(device->ParseStatistic(std::vector<uint8_t>(32, 0), {}));
}

// The passive-JSON terminal without its UDP listener: the datagrams reach
// the receiver's store directly.
class TStoreJSONTerminal : public TCommunicationTerminalTalvoPassiveJSON {
  MRL_COMMUNICATION_TERMINAL_CLASS(TStoreJSONTerminal)
 public:
  static std::string CommunicationTerminalName() { return "store"; }
};

TEST_F(RadioClients, F93OverUSBFollowsItsFirmwareMajor) {
  struct TCase {
    const char* Identification;
    uint16_t Config;
    std::vector<int32_t> Doubles;
    bool BatteryDormant;
    uint32_t PeriodAddress;
  };
  // With major 3, bit 8 removes the humidity and bit 11 adds the pressure. Major 2 uses bits 14
  // and 15 for this and ignores 8 and 11, as the last case shows. It also has no battery value and
  // keeps the period at another address.
  const TCase cases[] = {
      {"DARBEN-3 F 9-3 12345678 r3.0", 1u << 8 | 1u << 11 | 13, {0, 8}, false, 6146},
      {"DARBEN-3 F 9-3 12345678 r3.0", 0, {0, 4}, false, 6146},
      {"DARBEN-3 F 9-3 12345678 r2.4", 1u << 14 | 1u << 15, {0, 8}, true, 6148},
      {"DARBEN-3 F 9-3 12345678 r2.4", 1u << 8 | 1u << 11, {0, 4}, true, 6148},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Identification << " " << c.Config);
    auto instrument = std::make_shared<TFakeTalvoInstrument>();
    instrument->SetIdentification(c.Identification);
    instrument->SetU16('I', 6144, c.Config);
    // The period is set only at the address that belongs to this major, so a read from the other
    // one would not return 30. The unit is seconds, hence 30000 ms below.
    instrument->SetU16('I', c.PeriodAddress, 30);
    instrument->SetF32('R', 0, 19.5f);
    instrument->SetU16('R', 54, 71);
    auto device = std::make_unique<TDeviceDARBEN3F93>();
    device->SetName("F93");
    device->SetCommunicationTerminal(std::make_shared<itest::TFakeUSBTerminal>(instrument));
    ASSERT_TRUE(Poll(*device)) << device->ErrorString();
    EXPECT_EQ(device->DeviceConfiguration(), c.Config);
    std::vector<int32_t> doubles;
    for (TParameter* p : device->Parameters())
      if (auto* d = dynamic_cast<TTalvoDoubleParameter*>(p)) doubles.push_back(d->Address());
    EXPECT_EQ(doubles, c.Doubles);
    EXPECT_DOUBLE_EQ(FindDouble(*device, 0)->Value(), 19.5);
    EXPECT_EQ(FindInteger(*device, 54)->Dormant(), c.BatteryDormant);
    if (!c.BatteryDormant) EXPECT_EQ(FindInteger(*device, 54)->Value(), 71);
    int32_t period = 0;
    ASSERT_TRUE(device->ReadStatisticPeriod(period));
    EXPECT_EQ(period, 30000);
  }
  // Another major: nothing built, not initialised, tried again at the next poll.
  auto instrument = std::make_shared<TFakeTalvoInstrument>();
  instrument->SetIdentification("DARBEN-3 F 9-3 12345678 r4.0");
  auto device = std::make_unique<TDeviceDARBEN3F93>();
  device->SetName("F93");
  device->SetCommunicationTerminal(std::make_shared<itest::TFakeUSBTerminal>(instrument));
  // The second round shows that the failure is not remembered: the configuration word is read
  // again, so an instrument that later answers with a known version can still be initialised.
  for (int poll = 0; poll < 2; ++poll) {
    instrument->ClearLog();
    EXPECT_FALSE(Poll(*device));
    EXPECT_EQ(device->ErrorString(), "Неизвестная версия прошивки!");
    EXPECT_FALSE(device->Initialized());
    EXPECT_TRUE(device->Parameters().empty());
    const auto log = instrument->LogTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "R I:6144+2"), log.end());
  }
  // Its archive: battery 80 for the records after the marker, pressure 0x90 is 588.
  auto archived = itest::NewModel<TDeviceDARBEN3F93>(std::make_shared<itest::TFakeUSBTerminal>(instrument),
                                                     {kDARBEN3FeaturePressure});
  // This model gets its features as an argument and is not polled, so the unknown version still
  // set in the instrument does not matter. The byte 0x90 is -112, and 700 - 112 = 588.
  TArchiveBuilder archive;
  archive.Record8(Wall(2024, 6, 1, 12, 0, 0), 200, 50, 0)
      .Marker(80)
      .Record8(Wall(2024, 6, 1, 12, 1, 0), 201, 51, static_cast<int8_t>(0x90))
      .Record8(Wall(2024, 6, 1, 12, 2, 0), 202, 52, static_cast<int8_t>(0xFF));
  ASSERT_TRUE(archived->ParseStatistic(archive.Data(), {}));
  const std::vector<TRow> rows = itest::ReadRows(*archived);
  ASSERT_EQ(rows.size(), 3u);
  const std::string battery = FindInteger(*archived, 54)->MeasureFieldName();
  // The first record stands before the marker, so its battery is unknown and the row has no value
  // for it.
  EXPECT_FALSE(rows[0].Has(battery));
  EXPECT_EQ(rows[1].Cell(battery), "80");
  EXPECT_EQ(rows[2].Cell(battery), "80");
  EXPECT_EQ(rows[1].Cell(FindDouble(*archived, 8)->MeasureFieldName()), "588.0");
  EXPECT_EQ(rows[2].Cell(FindDouble(*archived, 8)->CommentFieldName()), "Сенсор неисправен!");
}

TEST_F(RadioClients, F93DatagramsAreShownAndStoredLikeRadioRecords) {
  // The store is a single instance shared by the whole program, so datagrams left by other tests
  // must go first.
  TTalvoPassiveJSONStore::Instance().Clear();
  auto send = [](const std::string& aBody) {
    // The body is appended inside the JSON object after the number, so each body has to begin with
    // a comma.
    TTalvoPassiveJSONStore::Instance().HandleDatagram(R"({"techNumber":"93000001")" + aBody + "}", "127.0.0.1");
  };
  struct TCase {
    int64_t Configs;
    std::vector<int32_t> Doubles;
  };
  // 256 is bit 8, which removes the humidity; 2048 is bit 11, which adds the pressure. These are
  // the bits of firmware major 3 in the USB test.
  for (const TCase& c : {TCase{256, {0}}, TCase{2048, {0, 4, 8}}}) {
    SCOPED_TRACE(c.Configs);
    auto terminal = std::make_shared<TStoreJSONTerminal>();
    // Must equal the number in the datagrams, as this is how the terminal finds its own entries in
    // the store.
    terminal->SetTechNumber("93000001");
    auto device = std::make_unique<TDeviceDARBEN3F93>();
    device->SetName("F93 JSON");
    device->SetCommunicationTerminal(terminal);
    device->SetPollPeriod(120000);
    device->SetWriteStatistic(true);
    // The older datagram, dated by its "timestamp" (local time): pressure fault (errors 512), no battery.
    send(R"(,"configs":)" + std::to_string(c.Configs) + R"(,"timestamp":)" + std::to_string(now - 30) +
         R"(,"errors":512,"temperature":20.5,"humidity":41,"pressure":744,"signal":-60)");
    // The newest has no "timestamp": dated by its reception.
    send(R"(,"configs":)" + std::to_string(c.Configs) +
         R"(,"temperature":21.5,"humidity":42,"pressure":745,"battery":90,"signal":-61)");
    ASSERT_TRUE(Poll(*device)) << device->ErrorString();
    std::vector<int32_t> doubles;
    for (TParameter* p : device->Parameters())
      if (auto* d = dynamic_cast<TTalvoDoubleParameter*>(p)) doubles.push_back(d->Address());
    EXPECT_EQ(doubles, c.Doubles);
    // The reception time comes from the fake clock, which stands still, so it can be compared
    // exactly.
    EXPECT_EQ(device->DatabaseTimestamp(), clock.NowUnixMs());
    EXPECT_DOUBLE_EQ(FindDouble(*device, 0)->Value(), 21.5);
    EXPECT_EQ(FindInteger(*device, 54)->Value(), 90);
    const std::vector<TRow> rows = itest::ReadRows(*device);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Time, WallSecondsToUnixMs(now - 30));
    EXPECT_EQ(rows[0].Source, 1);
    // The older datagram had no battery. The row says so explicitly, and the 90 from the newer
    // datagram is not copied back into it.
    EXPECT_EQ(rows[0].Cell(FindInteger(*device, 54)->CommentFieldName()), "Данные отсутствуют!");
    EXPECT_EQ(rows[0].Cell(FindDouble(*device, 0)->MeasureFieldName()), "20.5");
    EXPECT_EQ(rows[0].Cell(FindInteger(*device, -1)->MeasureFieldName()), "-60");
    // With 256 the channel has no pressure, so the error bit for it has nowhere to go and is not
    // checked.
    if (FindDouble(*device, 8) != nullptr)
      EXPECT_EQ(rows[0].Cell(FindDouble(*device, 8)->CommentFieldName()), "Сенсор неисправен!");
    // Applied directly: errors 512 and no battery.
    TTalvoPassiveJSONDeviceData data;
    // Reception time in whole seconds of Unix time, unlike the "timestamp" inside the JSON, which
    // is local wall time.
    data.Timestamp = clock.NowUnixMs() / 1000;
    data.JSON = R"({"timestamp":0,"errors":512,"temperature":22,"humidity":43,"pressure":746})";
    // Clears what the poll left behind, so the errors seen below come from the data applied here.
    device->DropErrors();
    ASSERT_TRUE(device->ApplyJSONData(data));
    // A "timestamp" of 0 counts as no time, so the reception time is used and the reading is not
    // taken as stale.
    EXPECT_EQ(device->DatabaseTimestamp(), clock.NowUnixMs());
    EXPECT_FALSE(FindDouble(*device, 0)->Error());
    // A "timestamp" past the year 9999 is no time either: dated by its reception.
    data.JSON = R"({"timestamp":17000007000000005,"errors":512,"temperature":22,"humidity":43,"pressure":746})";
    ASSERT_TRUE(device->ApplyJSONData(data));
    EXPECT_EQ(device->DatabaseTimestamp(), clock.NowUnixMs());
    EXPECT_EQ(FindInteger(*device, 54)->ErrorString(), "Данные отсутствуют!");
    if (FindDouble(*device, 8) != nullptr) EXPECT_EQ(FindDouble(*device, 8)->ErrorString(), "Сенсор неисправен!");
    // A stale one is not applied.
    data.JSON = R"({"timestamp":)" + std::to_string(now - 200) + "}";
    EXPECT_FALSE(device->ApplyJSONData(data));
    // 200 s before 03:30:00 is 03:26:40, and 200 s exceeds the 120 s poll period.
    EXPECT_EQ(device->ErrorString(), "Данные от 27.10.2024 03:26:40!");
  }
}

TEST_F(RadioClients, F93WiFiBlockRoundTripKeepsEveryByteItDoesNotEdit) {
  auto instrument = std::make_shared<TFakeTalvoInstrument>();
  instrument->SetIdentification("DARBEN-3 F 9-3 12345678 r3.0");
  std::vector<uint8_t> block(96);
  // All 96 bytes differ from each other, so a byte that was moved or lost is noticed. None of them
  // is zero: the pattern would first reach zero at index 243.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0xA5 ^ (i * 7));
  block[0] = 0x0D;  // the Wi-Fi function, transmission off (bit 9 clear)
  block[1] = 0x00;
  instrument->SetMemory('I', 6144, block);
  auto device = std::make_unique<TDeviceDARBEN3F93>();
  device->SetName("F93");
  device->SetCommunicationTerminal(std::make_shared<itest::TFakeUSBTerminal>(instrument));

  TWiFiConfiguration seen;
  // The callback gets the decoded block to edit and decides by its result. False means no write,
  // and ConfigureWiFi returns false as well.
  EXPECT_FALSE(device->ConfigureWiFi([&](TWiFiConfiguration& c) {
    seen = c;
    return false;  // cancelled: nothing written
  }));
  EXPECT_EQ(instrument->Memory('I', 6144, 96), block);
  EXPECT_EQ(seen.AccessPoint.size(), 32u);  // no zero in the pattern: the whole field

  instrument->ClearLog();
  ASSERT_TRUE(device->ConfigureWiFi([](TWiFiConfiguration& c) {
    c.AccessPoint = "station";
    c.Password = "secret";
    c.ServerIP = 192u << 24 | 168u << 16 | 1u << 8 | 20u;
    c.RecordPeriod = 60;
    c.SendPeriod = 5;
    c.Active = true;
    return true;
  }));
  EXPECT_EQ(instrument->LogTexts().size(), 2u);  // one read, one write of the block
  const std::vector<uint8_t> written = instrument->Memory('I', 6144, 96);
  std::vector<uint8_t> expected = block;
  // The block starts with the little-endian configuration word, so bit 9 is bit 1 of the second
  // byte. The other bits of the word must stay.
  expected[1] |= 0x02;  // bit 9
  // Offset 2 is address 6146, the same period that ReadStatisticPeriod uses for firmware major 3.
  // The send period lies at offset 24, and the bytes between them keep the pattern.
  expected[2] = 60;
  expected[3] = 0;
  expected[24] = 5;
  expected[25] = 0;
  // Two text fields of 32 bytes each, 26 to 57 and 58 to 89. They are filled with zeros before the
  // new text, so no end of a longer old name or password remains.
  std::fill(expected.begin() + 26, expected.begin() + 90, 0);
  std::copy_n("station", 7, expected.begin() + 26);
  std::copy_n("secret", 6, expected.begin() + 58);
  expected[90] = 20;  // little-endian: the first octet is the top byte
  expected[91] = 1;
  expected[92] = 168;
  expected[93] = 192;
  // The callback never sets the port, yet the pattern bytes are replaced: 0x403D is written
  // whatever the block held before.
  expected[94] = 0x3D;  // 16445
  expected[95] = 0x40;
  EXPECT_EQ(written, expected);
  const TWiFiConfiguration back = WiFiConfigurationFromBlock(written);
  EXPECT_EQ(back.AccessPoint, "station");
  EXPECT_EQ(back.ServerPort, 16445);
  EXPECT_TRUE(back.Active);

  // An instrument without the Wi-Fi function, and a failed read.
  instrument->SetU16('I', 6144, 0x0001);
  auto plain = std::make_unique<TDeviceDARBEN3F93>();
  plain->SetCommunicationTerminal(std::make_shared<itest::TFakeUSBTerminal>(instrument));
  // Before the first read the device cannot know better and answers true. The failed attempt reads
  // the word without the function, and from then on the answer is false.
  EXPECT_TRUE(plain->WiFiConfigurable());
  EXPECT_THROW(plain->ConfigureWiFi([](TWiFiConfiguration&) { return true; }), std::runtime_error);
  EXPECT_FALSE(plain->WiFiConfigurable());
  // Only read exchanges fail; identification still works, so the error comes from reading the
  // block.
  instrument->SetFailure([](const TExchange& e, std::size_t) { return e.Op == 'R'; });
  auto broken = std::make_unique<TDeviceDARBEN3F93>();
  broken->SetCommunicationTerminal(std::make_shared<itest::TFakeUSBTerminal>(instrument));
  // EXPECT_THROW would check the type only; catching the exception here allows its text to be
  // compared too.
  try {
    broken->ConfigureWiFi([](TWiFiConfiguration&) { return true; });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Ошибка связи с прибором!");
  }
}

}  // namespace
}  // namespace mrl
