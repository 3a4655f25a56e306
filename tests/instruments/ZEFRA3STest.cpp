// Does the radio modem check its status and clock, move client records from the right table into its buffer, acknowledge them, and hand them out to several threads at once?
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "instruments/DeviceZEFRA3S.h"
#include "instruments/InstrumentTime.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"
#include "platform/Clock.h"
#include "core/IniFiles.h"

namespace mrl {
namespace {

using itest::TExchange;
using itest::TFakeTalvoInstrument;

// A 32-byte F 9 record of the client at aAddress, taken at the wall time.
std::vector<uint8_t> F9Record(uint8_t aAddress, uint32_t aWall, int16_t aTenths = 215) {
  std::vector<uint8_t> b(32, 0);
  // The stamp is in wall-clock seconds, low byte first.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(aWall >> (8 * i));
  b[4] = static_cast<uint8_t>(-80);
  b[5] = 0xFF;
  b[10] = 90;
  // Temperature in signed tenths, low byte first: 215 is 21.5 °C and -12 is stored as F4 FF. Byte
  // 14 is the humidity in percent.
  b[12] = static_cast<uint8_t>(aTenths);
  b[13] = static_cast<uint8_t>(aTenths >> 8);
  b[14] = 45;
  // The client address, under which the device files the record in its buffer.
  b[30] = aAddress;
  b[31] = 1;
  return b;
}

// Installs a fake clock and starts each test with a healthy modem: no status bits, a clock in step
// with the computer's and both tables empty. A test then changes only the cells it is about. The
// fake instrument is shared by the devices a test creates, so memory and counts set earlier in the
// test stay in force.
class ZEFRA3S : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(&clock);
    instrument->SetIdentification("ZEFRA-3-S 12345678 r3.0");
    instrument->SetU32('R', 0, 0);
    // If R:4 did not match the fake clock, a poll would also set the modem's clock and add that
    // write to the logs under test.
    instrument->SetU32('R', 4, static_cast<uint32_t>(UnixMsToWallSeconds(clock.NowUnixMs())));
    // R:8 counts the records on air, R:12 those in the archive.
    instrument->SetU32('R', 8, 0);
    instrument->SetU32('R', 12, 0);
  }
  // The clock is a member of the fixture, so it must be uninstalled before the fixture is
  // destroyed.
  void TearDown() override { SetClock(nullptr); }

  std::unique_ptr<TDeviceZEFRA3S> Modem(bool aCOM = false) {
    if (aCOM) return itest::NewModel<TDeviceZEFRA3S>(std::make_shared<itest::TFakeCOMTerminal>(instrument));
    return itest::NewModel<TDeviceZEFRA3S>(std::make_shared<itest::TFakeUSBTerminal>(instrument));
  }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }
  // The exchanges after the identification and the two status reads.
  std::vector<std::string> TableExchanges() const {
    std::vector<std::string> all = instrument->LogTexts(), rest;
    for (const std::string& t : all)
      if (t != "I" && t != "R R:0+4" && t != "R R:0+16") rest.push_back(t);
    return rest;
  }
  void PutArchive(const std::vector<std::vector<uint8_t>>& aRecords) {
    // Firmware 3 archive slots are 32 bytes apart and follow the 128 on-air slots that begin at
    // R:16: 16 + 128 * 32 = 4112.
    for (std::size_t i = 0; i < aRecords.size(); ++i) instrument->SetMemory('R', 4112 + 32 * i, aRecords[i]);
  }

  // The order of these members matters: now is computed from the clock, and the time zone has to
  // be set before that instant is turned into wall seconds.
  itest::TTimeZoneGuard zone{"Europe/Berlin"};
  itest::TTempFolders folders;
  // 00:30 UTC is 01:30 in Berlin, half an hour before summer time starts there. The minutes added
  // in the current-values test stay short of the change.
  TFakeClock clock{itest::UtcMs(2024, 3, 31, 0, 30, 0, 0)};
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
  const uint32_t now = static_cast<uint32_t>(UnixMsToWallSeconds(clock.NowUnixMs()));
};

// An error bit fails the poll and suppresses the warnings: the third row also sets bit 5, yet
// expects an empty warning. Several messages of one kind are joined with " + ".
TEST_F(ZEFRA3S, StatusBitsAndClockSkewDecideThePoll) {
  struct TCase {
    uint32_t Status;
    int Skew;  // modem clock behind the computer's, seconds
    bool Result;
    const char* Error;
    const char* Warning;
    bool Synchronised;
  };
  // A skew of 30 seconds is tolerated, while 31 either way sets the clock. Bit 8 sets it even
  // without a skew, whereas the fourth row has the same clock warning and expects no write.
  const TCase cases[] = {
      {1u << 5, 0, true, "", "Превышено количество приборов в эфире!", false},
      {1u << 1, 0, false, "Отсутствует конфигурация!", "", false},
      {1u << 1 | 1u << 7 | 1u << 5, 0, false, "Отсутствует конфигурация! + LSE-генератор неисправен!", "", false},
      {1u << 9 | 1u << 3 | 1u << 0, 0, true, "",
       "Внутренние часы не синхронизированы! + WiFi-модуль неисправен! + GSM-модуль неисправен!", false},
      {1u << 8, 0, true, "", "Внутренние часы не синхронизированы!", true},
      {0, 30, true, "", "", false},
      {0, 31, true, "", "", true},
      {0, -31, true, "", "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Status << " skew " << c.Skew);
    auto modem = Modem();
    instrument->SetU32('R', 0, c.Status);
    // A negative skew puts the modem ahead: now - (-31) is now + 31.
    instrument->SetU32('R', 4, now - c.Skew);
    instrument->SetU32('R', 12, 1);
    // One archived record of client 3 shows whether the poll got as far as the tables.
    PutArchive({F9Record(3, now)});
    instrument->ClearLog();
    EXPECT_EQ(Poll(*modem), c.Result);
    EXPECT_EQ(modem->ErrorString(), c.Error);
    EXPECT_EQ(modem->WarningString(), c.Warning);
    const auto log = TableExchanges();
    // Looks for the exact write: the computer's wall time, low byte first, as eight hex digits.
    // The ninth char holds the terminator.
    const bool synced = std::find(log.begin(), log.end(), "W R:4=" + [&] {
                          char hex[9];
                          std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", now & 255, (now >> 8) & 255,
                                        (now >> 16) & 255, now >> 24);
                          return std::string(hex);
                        }()) != log.end();
    EXPECT_EQ(synced, c.Synchronised);
    // A status error reads no client table.
    EXPECT_EQ(modem->ClientDataCount(3), c.Result ? 1 : 0);
    // An empty log also rules out an acknowledgement and a clock write.
    if (!c.Result) EXPECT_TRUE(log.empty());
  }
}

TEST_F(ZEFRA3S, ArchiveRecordsAreReadOneByOneThenAcknowledged) {
  struct TCase {
    uint32_t Count;  // R:12 as a u32 (R:14 overlays its upper half)
    bool Result;
    std::vector<std::string> Exchanges;
    int Buffered;
  };
  // The count is the low half of R:12, so 0x00010003 also means three. The acknowledgement repeats
  // it at R:14, low byte first, and comes only after the last record; a count of 0 sends none.
  const TCase cases[] = {
      {3, true, {"R R:4112+32", "R R:4144+32", "R R:4176+32", "W R:14=0300"}, 3},
      {0x00010003, true, {"R R:4112+32", "R R:4144+32", "R R:4176+32", "W R:14=0300"}, 3},
      {0, true, {}, 0},
      // More than the archive's 16-bit address range holds: a protocol error.
      {1920, false, {}, 0},
  };
  for (bool com : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.Count << (com ? " COM" : " USB"));
      auto modem = Modem(com);
      // 1920 records would end at 4112 + 1920 * 32 = 65552, beyond 65536, so the poll fails before
      // any table exchange. 1919 would end at 65520.
      instrument->SetU32('R', 12, c.Count);
      PutArchive({F9Record(1, now - 20), F9Record(2, now - 10), F9Record(1, now - 5)});
      instrument->ClearLog();
      EXPECT_EQ(Poll(*modem), c.Result);
      EXPECT_EQ(TableExchanges(), c.Exchanges);
      EXPECT_EQ(static_cast<int>(modem->BufferSize()), c.Buffered);
    }
  }
  // The records keep the modem's stamps, oldest first per client.
  auto modem = Modem();
  // The records from the loop are still in the fake; only the count, left at 1920, has to be put
  // back.
  instrument->SetU32('R', 12, 3);
  ASSERT_TRUE(Poll(*modem));
  TClientDataPtr newest;
  ASSERT_TRUE(modem->PeekClientData(1, newest));
  // Peeking gives the newest record and leaves it in the buffer, as the count of 2 below confirms.
  EXPECT_EQ(newest->Timestamp, WallSecondsToUnixMs(now - 5));
  EXPECT_EQ(modem->ClientDataCount(1), 2);
  const TClientDataArray one = modem->ExtractClientData(1);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0]->Timestamp, WallSecondsToUnixMs(now - 20));
  // Extraction hands over the very object that was peeked. It empties only the named client's
  // records, so client 2 keeps its one.
  EXPECT_EQ(one[1], newest);
  EXPECT_EQ(modem->ClientDataCount(1), 0);
  EXPECT_FALSE(modem->PeekClientData(1, newest));
  EXPECT_TRUE(modem->ExtractClientData(1).empty());
  EXPECT_EQ(modem->ClientDataCount(2), 1);
}

TEST_F(ZEFRA3S, AFailedRecordReadBuffersAndAcknowledgesNothing) {
  auto modem = Modem();
  instrument->SetU32('R', 12, 3);
  PutArchive({F9Record(1, now), F9Record(1, now), F9Record(1, now)});
  // R:4176 is the third slot, 4112 + 2 * 32. The first two reads succeed, which shows that records
  // are held back until the whole set has been read.
  instrument->SetFailure([](const TExchange& e, std::size_t) { return e.Op == 'R' && e.Address == 4176; });
  instrument->ClearLog();
  EXPECT_FALSE(Poll(*modem));
  EXPECT_EQ(modem->BufferSize(), 0u);
  // An acknowledgement here would tell the modem that records were taken although none reached the
  // buffer.
  for (const std::string& t : TableExchanges()) EXPECT_NE(t[0], 'W') << t;
}

// In this mode the poll reads the on-air table at R:16 instead of the archive, and a new record
// replaces the client's previous one.
TEST_F(ZEFRA3S, CurrentValuesModeKeepsTheNewestRecordPerClientStampedWithThePollTime) {
  auto modem = Modem();
  modem->SetCurrentBufferMode(true);
  instrument->SetU32('R', 8, 2);
  instrument->SetMemory('R', 16, F9Record(1, now - 100));
  instrument->SetMemory('R', 48, F9Record(2, now - 100));
  for (int poll = 0; poll < 2; ++poll) {
    clock.Advance(60000);
    // The modem's clock moves along with the fake one, since a clock write would break the exact
    // list of exchanges below.
    instrument->SetU32('R', 4, static_cast<uint32_t>(UnixMsToWallSeconds(clock.NowUnixMs())));
    instrument->ClearLog();
    ASSERT_TRUE(Poll(*modem));
    // The acknowledgement is FFFF in this mode, not the number of records read.
    EXPECT_EQ(TableExchanges(), (std::vector<std::string>{"R R:16+32", "R R:48+32", "W R:14=FFFF"}));
    for (int address : {1, 2}) {
      EXPECT_EQ(modem->ClientDataCount(address), 1);
      TClientDataPtr record;
      ASSERT_TRUE(modem->PeekClientData(address, record));
      // The record itself carries now - 100, so this stamp can only come from the poll.
      EXPECT_EQ(record->Timestamp, clock.NowUnixMs());
    }
  }
  // The on-air table holds at most 128 records.
  instrument->SetU32('R', 8, 129);
  instrument->ClearLog();
  // A 129th slot would begin at 16 + 128 * 32 = 4112, inside the archive, so the poll fails before
  // reading any record.
  EXPECT_FALSE(Poll(*modem));
  EXPECT_TRUE(TableExchanges().empty());
}

TEST_F(ZEFRA3S, AClientWith1024BufferedRecordsGetsNoMore) {
  auto modem = Modem();
  std::vector<std::vector<uint8_t>> records;
  for (int i = 0; i < 32; ++i) records.push_back(F9Record(7, now - i));
  PutArchive(records);
  instrument->SetU32('R', 12, 32);
  // The fake keeps its records and count, so each poll delivers the same 32 again. 32 polls reach
  // 1024, and the 33rd would make 1056; it still succeeds, but nothing is added.
  for (int poll = 0; poll < 33; ++poll) ASSERT_TRUE(Poll(*modem));
  EXPECT_EQ(modem->ClientDataCount(7), TDeviceZEFRA3S::kBufferCapPerAddress);
  // Another client is not held back by it.
  instrument->SetMemory('R', 4112, F9Record(8, now));
  // This poll brings one record of client 8 and 31 of the full client 7, and only the first is
  // buffered.
  ASSERT_TRUE(Poll(*modem));
  EXPECT_EQ(modem->ClientDataCount(8), 1);
  EXPECT_EQ(modem->ClientDataCount(7), TDeviceZEFRA3S::kBufferCapPerAddress);
}

TEST_F(ZEFRA3S, TwoThreadsExtractingTakeEveryRecordExactlyOnce) {
  auto modem = Modem();
  std::vector<std::vector<uint8_t>> records;
  // Addresses alternate between 0 and 1, 25 records each per poll. 20 polls make 500 per client,
  // below the cap of 1024, so none is dropped however late the extractors run.
  for (int i = 0; i < 50; ++i) records.push_back(F9Record(static_cast<uint8_t>(i % 2), now - i));
  PutArchive(records);
  instrument->SetU32('R', 12, 50);
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::mutex seenLock;
  std::set<TClientDataPtr> seen;  // holding them keeps every address unique
  auto extractor = [&](int32_t aAddress) {
    // A thread leaves only once polling has ended and its client's buffer is empty; testing stop
    // alone could leave the last poll's records behind.
    while (!stop.load() || modem->ClientDataCount(aAddress) > 0) {
      TClientDataPtr peeked;
      // The result is ignored because the other thread on this client may have just emptied the
      // buffer. The call is there to run alongside polling and extraction.
      modem->PeekClientData(aAddress, peeked);
      for (const TClientDataPtr& r : modem->ExtractClientData(aAddress)) {
        std::lock_guard lock(seenLock);
        // insert returns false for a pointer already held, which would mean that two extractions
        // returned the same record.
        EXPECT_TRUE(seen.insert(r).second);
        ++taken;
      }
    }
  };
  std::thread a(extractor, 0), b(extractor, 0), c(extractor, 1);
  for (int poll = 0; poll < 20; ++poll) ASSERT_TRUE(Poll(*modem));
  stop = true;
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(taken.load(), 20 * 50);
  EXPECT_EQ(modem->BufferSize(), 0u);
}

// Reads the on-air table directly: first the count, then the records as one block of 2 * 32 = 64
// bytes. Nothing is buffered or acknowledged, and the records keep their own stamps, unlike in a
// current-values poll.
TEST_F(ZEFRA3S, DevicesOnAirAreReadInOneRequest) {
  auto modem = Modem();
  instrument->SetU32('R', 8, 2);
  instrument->SetMemory('R', 16, F9Record(1, now - 3));
  instrument->SetMemory('R', 48, F9Record(2, now - 4, -12));
  instrument->ClearLog();
  TClientDataArray onAir;
  ASSERT_TRUE(modem->ReadDevicesOnAir(onAir));
  EXPECT_EQ(TableExchanges(), (std::vector<std::string>{"R R:8+4", "R R:16+64"}));
  ASSERT_EQ(onAir.size(), 2u);
  EXPECT_EQ(onAir[1]->Address, 2);
  EXPECT_EQ(onAir[1]->Timestamp, WallSecondsToUnixMs(now - 4));
  EXPECT_EQ(onAir[1]->FormatMeasures(), "-1.2 [T, °C], 45 [H, %]");
  EXPECT_EQ(modem->BufferSize(), 0u);
  instrument->SetU32('R', 8, 0);
  // A count of 0 is a success and must clear what the array held from the previous call, whereas a
  // failed read of the count returns false.
  EXPECT_TRUE(modem->ReadDevicesOnAir(onAir));
  EXPECT_TRUE(onAir.empty());
  instrument->SetFailure([](const TExchange& e, std::size_t) { return e.Op == 'R' && e.Address == 8; });
  EXPECT_FALSE(modem->ReadDevicesOnAir(onAir));
}

TEST_F(ZEFRA3S, OldFirmwareUses16ByteRecordsAndAnotherMajorReadsNoTable) {
  // Firmware 2: the clock counts from 2000 and the archive starts at R:2064.
  instrument->SetIdentification("ZEFRA-3-S 12345678 r2.1");
  // Without the shift to the 2000 epoch the clocks would seem decades apart, and the poll would
  // add a clock write to the log.
  instrument->SetU32('R', 4, now - static_cast<uint32_t>(kEpoch2000Seconds));
  instrument->SetU32('R', 12, 2);
  std::vector<uint8_t> v1(16, 0);
  v1[13] = 0x10;
  v1[14] = 4;
  // With 16-byte slots the 128 on-air records end at 16 + 128 * 16 = 2064. The address, 4, is in
  // byte 14 of this format.
  instrument->SetMemory('R', 2064, v1);
  instrument->SetMemory('R', 2080, v1);
  auto modem = Modem();
  instrument->ClearLog();
  ASSERT_TRUE(Poll(*modem));
  EXPECT_EQ(TableExchanges(), (std::vector<std::string>{"R R:2064+16", "R R:2080+16", "W R:14=0200"}));
  EXPECT_EQ(modem->ClientDataCount(4), 2);

  instrument->SetIdentification("ZEFRA-3-S 12345678 r4.0");
  auto other = Modem();
  // R:4 still holds the value counted from 2000, so it is set back to the usual epoch.
  instrument->SetU32('R', 4, now);
  instrument->ClearLog();
  EXPECT_TRUE(Poll(*other));
  EXPECT_TRUE(TableExchanges().empty());
  TClientDataArray onAir;
  instrument->SetU32('R', 8, 1);
  // A poll of an unknown major version passes quietly, but an explicit request for the table
  // reports failure.
  EXPECT_FALSE(other->ReadDevicesOnAir(onAir));
}

TEST_F(ZEFRA3S, TheBufferModeIsKeptInTheDeviceFile) {
  auto modem = Modem();
  modem->SetCurrentBufferMode(true);
  TMemIniFile ini(folders.Config() + "zefra.ini", TIniEncoding::UTF8);
  modem->SaveDevice(ini);
  // The section is spelled ZEFRAS3, unlike the class name. Changing it would lose the setting in
  // device files already saved.
  EXPECT_EQ(ini.ReadString("ZEFRAS3", "CurrentBufferMode", ""), "1");
  TDeviceZEFRA3S loaded;
  loaded.LoadDevice(ini);
  EXPECT_TRUE(loaded.CurrentBufferMode());
  EXPECT_TRUE(loaded.Initialized());
  // Assign has to carry the mode too, not just the device file.
  TDeviceZEFRA3S copy;
  copy.Assign(*modem);
  EXPECT_TRUE(copy.CurrentBufferMode());
  EXPECT_FALSE(TDeviceZEFRA3S::StaticClass()->Statisticable());
  EXPECT_FALSE(TDeviceZEFRA3S::StaticClass()->Pollable());
  EXPECT_EQ(TDeviceZEFRA3S::DeviceAliases()[1].Description,
            "Радиомодем ЗЕФРА-3, представляющий собой стационарный прибор в светлом пластиковом корпусе с "
            "OLED-индикатором.\r\nСо встроенным GSM-модемом.");
}

}  // namespace
}  // namespace mrl
