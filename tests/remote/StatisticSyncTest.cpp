// Does the stored-data synchronisation copy the remote rows of a period once, write nothing on cancel or failure, and leave the poller's own rows alone?
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/Sqlite.h"
#include "remote/devices/CommunicationTerminalMRLEthernet.h"
#include "remote/devices/DeviceMRLRemote.h"
#include "remote/devices/RemoteClasses.h"
#include "remote/tcpjson/TCPServer.h"
#include "tests/remote/RemoteFixtures.h"
#include "tests/remote/ScriptedServer.h"

namespace mrl {
namespace {

// Runs a mirror device against a source device in the same process, joined by a TCP server on
// loopback. SetUp writes 50 rows straight into the source, starts the server and hands the mirror
// the source's structure, so a test begins with columns but no rows on the mirror. Sync runs the
// copy through test::OffMain, SyncError turns a thrown std::runtime_error into its text, and
// MirrorRows tells what reached the mirror's database. The flag FCancel stays set between calls,
// so a test that raises it has to clear it before the next run.
class StatisticSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterRemoteClasses();
    FSource = test::AddDevice("Source", "00000001", {{7, {{70, true, 2}, {71, false}}}});
    TMeasuredData row;
    for (int i = 0; i < 50; ++i) {
      const auto& p = FSource->Channels()[0]->Parameters();
      // Row i lies i seconds after kDay and holds 0.25 * i, so row 3 is 0.75 and the last one is
      // 12.25 at kDay + 49000.
      TMeasuredData data{{p[0]->MeasureFieldName(), 0.25 * i}};
      // Odd rows leave the second parameter out, so the comparison of source and mirror also
      // covers missing values.
      if (i % 2 == 0) data.push_back({p[1]->MeasureFieldName(), int64_t{i}});
      FSource->WriteToDatabaseDownload(kDay + 1000 * i, data, TDevice::TDataSource::dsRealTime);
    }
    FServer.SetFullAccess(true);
    FServer.SetShouldBeActive(true);
    FServer.Activate();

    auto mirror = std::make_unique<TDeviceMRLRemote>();
    mirror->SetName("Mirror");
    auto terminal = std::make_shared<TCommunicationTerminalMRLEthernet>();
    terminal->SetHost("127.0.0.1");
    // The server was created with port 0, so the system picks the port and it can be read only
    // after Activate.
    terminal->SetPort(FServer.BoundPort());
    terminal->SetTechNumber("00000001");
    mirror->SetCommunicationTerminal(terminal);
    mirror->BuildDevice({});
    FMirror = static_cast<TDeviceMRLRemote*>(Devices().Add(std::move(mirror)));
    test::OffMain([&] {
      TMonitorLock lock(FMirror->Monitor());
      ASSERT_TRUE(FMirror->ParseStructure(FSource->StructureJSON()));
    });
  }
  // An unanswered query gives -1, which cannot be mistaken for the 0 of an empty table.
  int64_t MirrorRows() {
    return FMirror->FDConnection()->QueryInt64("SELECT COUNT(*) FROM [STATISTIC]").value_or(-1);
  }
  void Sync(int64_t aStart, int64_t aEnd, const TDeviceMRLRemote::TSyncProgress& aProgress = nullptr) {
    test::OffMain([&] { FMirror->SynchronizeAndParseStatistic(aStart, aEnd, aProgress, FCancel); });
  }
  std::string SyncError(int64_t aStart, int64_t aEnd, const TDeviceMRLRemote::TSyncProgress& aProgress = nullptr) {
    try {
      Sync(aStart, aEnd, aProgress);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    // Marks a run that did not throw, so a missing error fails the text comparison.
    return "<none>";
  }

  static constexpr int64_t kDay = 1700000000000;
  // Declared before the server, so it is built first and destroyed after it.
  test::TTempConfig FConfig;
  TTCPServer FServer{0, "127.0.0.1"};
  TDevice* FSource = nullptr;
  TDeviceMRLRemote* FMirror = nullptr;
  std::atomic<bool> FCancel{false};
};

TEST_F(StatisticSyncTest, ADayIsCopiedOnceWithItsValues) {
  std::vector<std::string> texts;
  Sync(kDay, kDay + 86399999, [&](const std::string& aText, int) {
    // Progress reports repeat a text; keeping only the changes leaves the order of the phases,
    // however many reports come.
    if (texts.empty() || texts.back() != aText) texts.push_back(aText);
  });
  EXPECT_EQ(MirrorRows(), 50);
  EXPECT_EQ(texts, (std::vector<std::string>{"Синхронизация данных...", "Распознавание данных..."}));
  // The range is unbounded rather than the one day, so a row stored under a wrong time would show
  // up too.
  auto source = FSource->QueryStatistic(FSource->Parameters(), 0, INT64_MAX, false, false, true, false);
  auto mirror = FMirror->QueryStatistic(FMirror->Parameters(), 0, INT64_MAX, false, false, true, true);
  const auto sourceRows = FSource->StatisticJSON(*source);
  const auto mirrorRows = FMirror->StatisticJSON(*mirror);
  EXPECT_EQ(mirrorRows, sourceRows);
  // Every row is marked as downloaded.
  EXPECT_EQ(FMirror->FDConnection()->QueryInt64("SELECT COUNT(*) FROM [STATISTIC] WHERE [DataSource]=1").value_or(-1), 50);
  // Running the same period again finds the rows already present and must not double them.
  Sync(kDay, kDay + 86399999);
  EXPECT_EQ(MirrorRows(), 50);
}

TEST_F(StatisticSyncTest, EmptyPeriodCancelAndFailureWriteNothing) {
  // The period ends one millisecond before the first source row.
  EXPECT_EQ(SyncError(kDay - 10000, kDay - 1), "Удалённый прибор не содержит данных за выбранный период!");
  EXPECT_EQ(MirrorRows(), 0);

  // The poller writes its own row while the synchronisation runs; the cancel
  // drops only the synchronisation's rows.
  const std::string column = FMirror->Channels()[0]->Parameters()[0]->MeasureFieldName();
  int calls = 0;
  EXPECT_EQ(SyncError(kDay, kDay + 86399999,
                      [&](const std::string& aText, int) {
                        if (++calls == 3) {
                          // kDay + 500 falls between the source rows at kDay and kDay + 1000, so
                          // this row cannot coincide with a copied one.
                          FMirror->WriteToDatabaseDownload(kDay + 500, {{column, 1.0}},
                                                           TDevice::TDataSource::dsRealTime);
                        }
                        if (aText == "Распознавание данных...") FCancel.store(true);
                      }),
            "Процесс синхронизации данных удалённого прибора прерван пользователем!");
  EXPECT_EQ(MirrorRows(), 1);
  FCancel.store(false);

  // A server that breaks off: the whole call fails.
  test::TScriptedServer broken("{\"success\":true,\"data\":{\"id\":1,\"rows\":5}}\r\n");
  // The scripted answer announces five rows and sends none, which leaves the synchronisation
  // waiting.
  auto terminal = std::make_shared<TCommunicationTerminalMRLEthernet>();
  terminal->SetHost("127.0.0.1");
  terminal->SetPort(broken.Port());
  FMirror->SetCommunicationTerminal(terminal);
  FCancel.store(false);
  // Cancelled while the rows are awaited: the wait ends at once.
  int waits = 0;
  EXPECT_EQ(SyncError(kDay, kDay + 86399999,
                      [&](const std::string&, int) {
                        // Progress is reported even while nothing arrives, so the cancel can be
                        // raised from inside the wait.
                        if (++waits == 5) FCancel.store(true);
                      }),
            "Процесс синхронизации данных удалённого прибора прерван пользователем!");
  EXPECT_EQ(MirrorRows(), 1);

  // A row that never comes fails the whole call after the read time-out; the
  // row that did come is not written either.
  FCancel.store(false);
  test::TScriptedServer shortAnswer(
      "{\"success\":true,\"data\":{\"id\":1,\"rows\":2}}\r\n{\"success\":true,\"data\":{\"timestamp\":" +
      std::to_string(kDay + 7) + ",\"parameters\":[{\"id\":70,\"value\":\"1.00\"}]}}\r\n");
  // The mirror shares this terminal object, so the new port applies to its next call.
  terminal->SetPort(shortAnswer.Port());
  EXPECT_EQ(SyncError(kDay, kDay + 86399999), "Ошибка синхронизации данных!");
  EXPECT_EQ(MirrorRows(), 1);
}

TEST_F(StatisticSyncTest, RowParserAcceptsOnlyInvariantNumbers) {
  int64_t time = 0;
  std::vector<TDeviceMRLRemote::TStatisticCell> cells;
  // Unusable cells are dropped without losing the row: the decimal comma, the trailing text, the
  // missing value and the negative id go, leaving ids 1, 2, 3 and 8.
  ASSERT_TRUE(TDeviceMRLRemote::ParseStatisticRow(
      R"({"success":true,"data":{"timestamp":5,"parameters":[{"id":1,"value":"2.50"},{"id":2,"value":7},{"id":3,"value":"1e3"},)"
      R"({"id":4,"value":"1,5"},{"id":5,"value":"1; DROP TABLE x"},{"id":6},{"id":-1,"value":1},{"id":8,"value":"-0.5E-2"}]}})",
      time, cells));
  EXPECT_EQ(time, 5);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].Id, 1u);
  EXPECT_EQ(std::get<double>(cells[0].Value), 2.5);
  // An unquoted whole number stays an integer, while the quoted numbers in this row become
  // doubles.
  EXPECT_EQ(std::get<int64_t>(cells[1].Value), 7);
  EXPECT_EQ(std::get<double>(cells[2].Value), 1000.0);
  EXPECT_EQ(cells[3].Id, 8u);
  EXPECT_FALSE(TDeviceMRLRemote::ParseStatisticRow(R"({"success":true,"data":{"parameters":[]}})", time, cells));
  EXPECT_FALSE(TDeviceMRLRemote::ParseStatisticRow("nonsense", time, cells));
  // Text that is no JSON, or a row without a timestamp, returns false; valid JSON that is not an
  // object throws instead.
  EXPECT_THROW(TDeviceMRLRemote::ParseStatisticRow("[1]", time, cells), std::runtime_error);
}

}  // namespace
}  // namespace mrl
