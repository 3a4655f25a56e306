// Do the device's statistic commands run a model's download and parse on their worker, store the rows in one transaction, and keep nothing of a cancelled parse?
#include <gtest/gtest.h>

#include "communication/FakeUserInterface.h"
#include "communication/TalvoDevice.h"
#include "instruments/DeviceGULMA5.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"

namespace mrl {
namespace {

// Menu commands are run against a fake instrument, and the outcome is judged by three things: what
// the fake interface was told, which rows were stored and what the instrument's memory holds. The
// fixture puts an archive of 300 records into instrument memory and builds the device on top of
// it. A test queues its answers, clicks, waits for the device commands to finish and then looks at
// the results. The interface is registered globally, so it has to stay registered until no command
// is running.
class InstrumentStatisticCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    itest::TArchiveBuilder archive;
    archive.Marker(75);
    for (uint32_t i = 0; i < 300; ++i) archive.Record8(itest::Wall(2024, 4, 1, 0, 0, 0) + 600 * i, 200, 40, 0);
    instrument->SetMemory('F', 0, archive.Data());
    // R:24 carries the byte length of the archive stored at F:0 just above, so a change to the
    // archive must go through this line too.
    instrument->SetU32('R', 24, static_cast<uint32_t>(archive.Data().size()));
    instrument->SetU32('R', 50, 65536);
    // The terminal shares the instrument with the fixture, so a failure that a test installs later
    // still reaches this device.
    device = itest::NewModel<TDeviceDARBEN3F8>(std::make_shared<itest::TFakeUSBTerminal>(instrument));
    SetDeviceCommandUserInterface(&ui);
    SetDumpStatisticEnabled(false);
  }
  void TearDown() override {
    // The wait comes before the interface is detached, because a command still running could
    // otherwise report to an interface that is about to go away.
    EXPECT_TRUE(WaitForTalvoDeviceCommands(30000));
    SetDeviceCommandUserInterface(nullptr);
  }
  using TArchiveBuilder = itest::TArchiveBuilder;

  // Members are destroyed in reverse order, so the temporary folders declared first outlive the
  // device.
  itest::TTempFolders folders;
  std::shared_ptr<itest::TFakeTalvoInstrument> instrument = std::make_shared<itest::TFakeTalvoInstrument>();
  std::unique_ptr<TDeviceDARBEN3F8> device;
  test::TFakeUserInterface ui;
};

TEST_F(InstrumentStatisticCommands, ADownloadStoresEveryRecordOnce) {
  ui.Answers = {true, false};  // download: yes; clear afterwards: no
  device->DownloadStatisticMenuItemClick();
  ASSERT_TRUE(WaitForTalvoDeviceCommands(30000));
  // The streamed text is evaluated when the expectation fails, which means there is an entry at
  // index 0 to print.
  EXPECT_TRUE(ui.Failures.empty()) << ui.Failures[0];
  EXPECT_EQ(itest::ReadRows(*device).size(), 300u);
  ASSERT_FALSE(ui.Messages.empty());
  EXPECT_EQ(ui.Messages[0], "Данные автоматической статистики из внутренней памяти прибора успешно загружены");
  EXPECT_EQ(ui.Updates.back(), "Распознавание данных... 100");
  EXPECT_EQ(instrument->U32('R', 56), 0u);  // not cleared: the user said no
}

TEST_F(InstrumentStatisticCommands, ACancelledParseLeavesTheDatabaseAsItWas) {
  ui.Answers = {true, false};
  // Label and position together pick the progress report that cancels: half way through the parse,
  // with the download already complete. Rows decoded by then must not show up in the table.
  ui.CancelAtLabel = "Распознавание данных...";
  ui.CancelAtPosition = 50;
  device->DownloadStatisticMenuItemClick();
  ASSERT_TRUE(WaitForTalvoDeviceCommands(30000));
  EXPECT_TRUE(itest::ReadRows(*device).empty());
  ASSERT_EQ(ui.Failures.size(), 1u);
  EXPECT_EQ(ui.Failures[0],
            "Процесс загрузки данных автоматической статистики из внутренней памяти прерван пользователем!");
}

TEST_F(InstrumentStatisticCommands, AFailedBlockIsADownloadErrorWithNoRows) {
  ui.Answers = {true};
  // The failing address lies inside the archive, not at its start, so blocks before it have
  // already arrived. They must not be parsed as a shorter archive.
  instrument->SetFailure([](const itest::TExchange& e, std::size_t) { return e.Area == 'F' && e.Address == 1280; });
  device->DownloadStatisticMenuItemClick();
  ASSERT_TRUE(WaitForTalvoDeviceCommands(30000));
  EXPECT_TRUE(itest::ReadRows(*device).empty());
  ASSERT_EQ(ui.Failures.size(), 1u);
  EXPECT_EQ(ui.Failures[0], "Ошибка загрузки данных автоматической статистики из внутренней памяти прибора!");
}

}  // namespace
}  // namespace mrl

namespace mrl {
namespace {

// The clear-store command of a model without a clock clears without the
// clock step, and succeeds.
TEST(InstrumentStoreCommands, AClearWithoutAClockSkipsTheClockStep) {
  itest::TTempFolders folders;
  auto instrument = std::make_shared<itest::TFakeTalvoInstrument>(itest::TFakeTalvoInstrument::TMode::COM);
  // The cell starts at a nonzero value, so a clear that writes nothing cannot pass for one that
  // did.
  instrument->SetMemory('R', 26, {40});
  auto device = itest::NewModel<TDeviceGULMA553>(std::make_shared<itest::TFakeCOMTerminal>(instrument));
  test::TFakeUserInterface ui;
  SetDeviceCommandUserInterface(&ui);
  ui.Answers = {true};
  // Emptying the log after the device is built leaves just the command's own exchanges for the
  // exact comparison below.
  instrument->ClearLog();
  device->ResetManualStatisticMenuItemClick();
  ASSERT_TRUE(WaitForTalvoDeviceCommands(30000));
  // The interface is a local declared after the device and dies first, so it is detached while it
  // still exists.
  SetDeviceCommandUserInterface(nullptr);
  EXPECT_TRUE(ui.Failures.empty()) << ui.Failures[0];
  // The whole log is compared, so a clock write before or after the single clearing write would
  // fail here.
  EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"W R:26=00"}));
  ASSERT_FALSE(ui.Messages.empty());
  EXPECT_EQ(ui.Messages.back(), "Внутренняя память ручной статистики прибора успешно очищена");
}

}  // namespace
}  // namespace mrl
