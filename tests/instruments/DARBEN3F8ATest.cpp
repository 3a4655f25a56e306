// Does the DARBEN-3 F 8-A build its channel from I:16, poll with three reads, download in 128-byte blocks with its byte counts checked, and decode its 16-byte f32 records timed from 2000, over its USB and UDP terminal classes?
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "communication/TalvoInstrument.h"
#include "communication/TalvoTerminal.h"
#include "instruments/DeviceDARBEN3F8A.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"
#include "platform/Clock.h"

namespace mrl {
namespace {

using itest::FindDouble;
using itest::TArchiveBuilder;
using itest::TExchange;
using itest::TFakeTalvoInstrument;
using itest::TRow;
using itest::UtcMs;
using Strings = std::vector<std::string>;
using TFakeUDPTerminal = itest::TFakeTerminal<TCommunicationTerminalTalvoUDP>;

// One fake instrument is served through either a USB or a UDP terminal. A test sets its cells,
// builds a model with New, runs InitializeDevice so that the channel is laid out from I:16, and
// clears the exchange log just before the call whose traffic it checks. The instrument is shared
// by the models made within a test, so a cell keeps its value from one case to the next until it
// is written again. The zone is pinned because archive times and the clock cell are local times.
class DARBEN3F8A : public ::testing::Test {
 protected:
  void SetUp() override {
    instrument->SetIdentification("DARBEN-3 F 8-A 12345678 r1.0");
    instrument->SetF32('R', 0, 21.5f);
    instrument->SetF32('R', 4, 45.0f);
    instrument->SetF32('R', 8, 755.0f);
  }
  std::unique_ptr<TDeviceDARBEN3F8A> New(uint32_t aConfig, bool aUDP) {
    // The configuration word has to be in place before InitializeDevice, which picks the
    // parameters from it; bit 17 adds the pressure one at R:8.
    instrument->SetU32('I', 16, aConfig);
    ICommunicationTerminalPtr terminal;
    if (aUDP)
      terminal = std::make_shared<TFakeUDPTerminal>(instrument);
    else
      terminal = std::make_shared<itest::TFakeUSBTerminal>(instrument);
    auto device = itest::NewModel<TDeviceDARBEN3F8A>(terminal);
    return device;
  }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }

  itest::TTempFolders folders;
  itest::TTimeZoneGuard zone{"Europe/Berlin"};
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
};

TEST_F(DARBEN3F8A, TheFirstPollBuildsTheChannelAndEachPollCostsThreeReads) {
  struct TCase {
    uint32_t Config, Status;
    bool Result;
    std::string Error, Warning;
    std::vector<bool> InError;  // R:0, R:4, R:8
  };
  // An error drops the warnings: status bits 1 and 5 together give the missing-configuration text
  // alone. The overflow warning comes from bit 24 of the configuration word, not from the status.
  // Sensor faults leave the poll successful and give no device text; bit 4 alone leaves R:0 and
  // R:4 good in the last row, so bit 2 is what faults R:0 in the row before.
  const TCase cases[] = {
      {1u << 17, 0, true, "", "", {false, false, false}},
      {1u << 17, 1u << 1 | 1u << 5, false, "Отсутствует конфигурация!", "", {}},
      {1u << 17 | 1u << 24, 1u << 5 | 1u << 0, true, "",
       "LSE-генератор неисправен! + Внутренние часы не синхронизированы! + Внутренняя память переполнена!",
       {false, false, false}},
      {1u << 17, 1u << 2 | 1u << 4, true, "", "", {true, false, true}},
      {0, 1u << 4, true, "", "", {false, false}},
  };
  for (bool udp : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::to_string(c.Config) + " " + std::to_string(c.Status) + (udp ? " UDP" : " USB"));
      auto device = New(c.Config, udp);
      EXPECT_TRUE(device->Channels().empty());  // nothing before the first poll
      instrument->SetU32('R', 32, c.Status);
      // Initialization succeeds even with the missing-configuration bit set in R:32; that bit
      // fails the poll, not the building of the channel.
      ASSERT_TRUE(device->InitializeDevice());
      instrument->ClearLog();
      EXPECT_EQ(Poll(*device), c.Result);
      EXPECT_EQ(device->ErrorString(), c.Error);
      EXPECT_EQ(device->WarningString(), c.Warning);
      // The identification exchange still appears after InitializeDevice, so it is the poll that
      // asks for the version. I:16 is read again too, since it carries the overflow bit besides
      // the channel layout.
      EXPECT_EQ(instrument->LogTexts(), (Strings{"I", "R R:0+12", "R I:16+4", "R R:32+4"}));
      EXPECT_EQ(FindDouble(*device, 8) != nullptr, (c.Config & 1u << 17) != 0);
      if (!c.Result) continue;
      for (std::size_t i = 0; i < c.InError.size(); ++i) {
        TTalvoDoubleParameter* p = FindDouble(*device, static_cast<int32_t>(4 * i));
        EXPECT_EQ(p->Error(), c.InError[i]) << i;
        if (!c.InError[i]) EXPECT_DOUBLE_EQ(p->Value(), i == 0 ? 21.5 : i == 1 ? 45.0 : 755.0);
      }
    }
  }
}

TEST_F(DARBEN3F8A, DownloadsAndRecordsFollowTheMap) {
  struct TCase {
    uint32_t Config, Pointer, Size;
    bool Result;
    std::size_t Bytes;
    std::string Last;
  };
  // Without bit 24 the pointer in R:40 is the byte count: 300 is read as 128, 128 and 44, the last
  // at 256. With bit 24 the archive has wrapped and the size in R:48 counts instead: 4096 makes 32
  // blocks, the last at 3968.
  const TCase cases[] = {
      {1u << 17, 300, 4096, true, 300, "R F:256+44"},
      {1u << 17 | 1u << 24, 300, 4096, true, 4096, "R F:3968+128"},
      // Before a wrap the size cell is not read: 0 there changes nothing.
      {1u << 17, 300, 0, true, 300, "R F:256+44"},
      {1u << 17, (16u << 20) + 1, 4096, false, 0, ""},  // the pointer above the largest archive
      {1u << 24, 0, 17u << 20, false, 0, ""},     // the size above the capacity
  };
  for (bool udp : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::to_string(c.Pointer) + (udp ? " UDP" : " USB"));
      auto device = New(c.Config, udp);
      ASSERT_TRUE(device->InitializeDevice());
      instrument->SetU32('R', 40, c.Pointer);
      instrument->SetU32('R', 48, c.Size);
      instrument->ClearLog();
      TTalvoBytes data;
      EXPECT_EQ(device->DownloadStatistic(data, false, {}), c.Result);
      if (!c.Result) {
        // A rejected count must stop the download before the first archive byte is asked for;
        // reading the count cells themselves is allowed.
        for (const TExchange& e : instrument->Log()) EXPECT_NE(e.Area, 'F') << e.Text();
        continue;
      }
      EXPECT_EQ(data.size(), c.Bytes);
      EXPECT_EQ(instrument->LogTexts().back(), c.Last);
    }
  }

  // Time 0 is 2000-01-01 00:00 local; NaN is a fault; trailing bytes are
  // ignored; without a pressure parameter no pressure pair.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  TArchiveBuilder archive;
  // Taking off 946684800, the Unix time of 2000-01-01, turns seconds from 1970 into the record's
  // seconds from 2000. Two 16-byte records and three stray bytes make 35 bytes.
  archive.F32(21.25f).F32(nan).F32(750.0f).U32(0)
      .F32(22.0f).F32(40.0f).F32(nan).U32(itest::Wall(2024, 10, 27, 2, 30, 0) - 946684800u)
      .Bytes({1, 2, 3});
  for (uint32_t config : {1u << 17, 0u}) {
    SCOPED_TRACE(config);
    auto device = New(config, false);
    ASSERT_TRUE(device->InitializeDevice());
    itest::TProgressRecorder progress;
    ASSERT_TRUE(device->ParseStatistic(archive.Data(), progress.Callback()));
    const std::vector<TRow> rows = itest::ReadRows(*device);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, UtcMs(2000, 1, 1, 0, 0, 0, 1));
    EXPECT_EQ(rows[0].Source, 1);
    EXPECT_EQ(rows[0].Cell(FindDouble(*device, 4)->CommentFieldName()), "Сенсор неисправен!");
    // Progress is the offset at the start of each record in rounded per cent: 0 of 35 is 0, and 16
    // of 35 is 45.7, reported as 46.
    EXPECT_EQ(*progress.Values, (std::vector<int>{0, 46}));
    if (config != 0) {
      EXPECT_EQ(rows[1].Cell(FindDouble(*device, 8)->CommentFieldName()), "Сенсор неисправен!");
    } else {
      EXPECT_EQ(FindDouble(*device, 8), nullptr);
      EXPECT_EQ(rows[1].Cells.size(), rows[0].Cells.size());
    }
  }
}

TEST_F(DARBEN3F8A, PeriodClockAndClearUseTheirCells) {
  auto device = New(1u << 17 | 1u << 3, true);
  ASSERT_TRUE(device->InitializeDevice());
  // The period is kept in whole seconds in a 16-bit cell: 70000000 ms is 70000 s, which does not
  // fit and is held at 65535 instead of wrapping round to 4464.
  ASSERT_TRUE(device->WriteStatisticPeriod(70000000));
  EXPECT_EQ(instrument->U16('I', 20), 65535);
  instrument->SetU16('I', 20, 600);
  int32_t period = 0;
  ASSERT_TRUE(device->ReadStatisticPeriod(period));
  EXPECT_EQ(period, 600000);
  // One minute past local midnight is 60 seconds from 2000, or 0x3C, which goes out little-endian
  // as 3C000000.
  TFakeClock clock(UtcMs(2000, 1, 1, 0, 1, 0, 1));
  SetClock(&clock);
  instrument->ClearLog();
  ASSERT_TRUE(device->SynchronizeClock());
  SetClock(nullptr);
  ASSERT_TRUE(device->ClearStatistic());
  // Clearing is a read-modify-write of I:16. The word read is 0x00020008, and 08000204 is
  // 0x04020008 in little-endian order: bit 26 is added while bits 17 and 3 survive. Writing the
  // new bit alone would lose the channel configuration.
  EXPECT_EQ(instrument->LogTexts(), (Strings{"W R:36=3C000000", "R I:16+4", "W I:16=08000204"}));
}

// The real UDP terminal against a loopback UDP instrument answering from
// the model's memory map: the first poll builds the channel, the archive is
// read in 128-byte datagrams and decoded.
TEST_F(DARBEN3F8A, IsPolledAndDownloadedOverRealUDP) {
  test::TTalvoInstrument udpInstrument;
  udpInstrument.SetIdentification({"ДАРБЕН-3 Ф 8-А", "12345678", "r1.0"});
  udpInstrument.SetMemory('R', 0, itest::F32LE(23.5f));
  udpInstrument.SetMemory('R', 4, itest::F32LE(41.0f));
  udpInstrument.SetMemory('R', 8, itest::F32LE(748.0f));
  udpInstrument.SetMemory('I', 16, itest::U32LE(1u << 17));
  udpInstrument.SetMemory('R', 32, itest::U32LE(0));
  TArchiveBuilder archive;
  // Twenty 16-byte records make 320 bytes, so the download ends in a short block of 64 after two
  // full ones.
  for (int i = 0; i < 20; ++i)
    archive.F32(20.0f + i).F32(40.0f).F32(750.0f).U32(itest::Wall(2024, 5, 6, 7, i, 0) - 946684800u);
  udpInstrument.SetMemory('F', 0, archive.Data());
  udpInstrument.SetMemory('R', 40, itest::U32LE(static_cast<uint32_t>(archive.Data().size())));
  udpInstrument.SetMemory('R', 48, itest::U32LE(65536));
  test::TTalvoUDPSimulator udp{udpInstrument};
  ASSERT_TRUE(udp.Ready());

  auto terminal = std::make_shared<TCommunicationTerminalTalvoUDP>();
  terminal->SetHost("127.0.0.1");
  terminal->SetPort(udp.Port());
  auto device = itest::NewModel<TDeviceDARBEN3F8A>(terminal);
  ASSERT_TRUE(device->InitializeDevice());
  ASSERT_NE(FindDouble(*device, 8), nullptr);
  ASSERT_TRUE(Poll(*device)) << device->ErrorString();
  EXPECT_DOUBLE_EQ(FindDouble(*device, 0)->Value(), 23.5);
  EXPECT_DOUBLE_EQ(FindDouble(*device, 8)->Value(), 748.0);
  udpInstrument.ClearRequests();
  TTalvoBytes data;
  ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
  EXPECT_EQ(data, archive.Data());
  std::size_t blocks = 0;
  for (const test::TTalvoInstrument::TRequest& r : udpInstrument.Requests())
    if (r.Addr < 320 && r.Count == (r.Addr < 256 ? 128u : 64u)) ++blocks;
  EXPECT_EQ(blocks, 3u);  // 128 + 128 + 64 bytes
  ASSERT_TRUE(device->ParseStatistic(data, {}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[19].Time, UtcMs(2024, 5, 6, 7, 19, 0, 2));
}

}  // namespace
}  // namespace mrl
