// Statistic downloads from the instrument's memory run on a worker with progress and cancel, store their rows in one transaction or none, and the memory commands ask first.
#include <gtest/gtest.h>

#include <fstream>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "communication/TalvoDevice.h"
#include "communication/TalvoDeviceUserInterface.h"
#include "communication/FakeUserInterface.h"
#include "support/TalvoSimulator.h"
#include "core/Journal.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/Sqlite.h"

namespace mrl {
namespace {

using TSimulatorFault = test::TTalvoSimulator::TFault;

using test::TFakeUserInterface;

// The instrument keeps its archives as a 2-byte record count followed by
// 8-byte records (Unix seconds, float value): the automatic one in area "F",
// the store in area "D". Its clock is at I:0010, its period (seconds) at
// I:0020.
std::vector<uint8_t> Archive(int aRecords, uint32_t aFirstTime) {
  // The count goes out low byte first, so 40 records start with the bytes 40 and 0. The whole
  // archive is 2 + 8 * aRecords bytes, which makes 322 for 40 records.
  std::vector<uint8_t> bytes{static_cast<uint8_t>(aRecords), static_cast<uint8_t>(aRecords >> 8)};
  for (int i = 0; i < aRecords; ++i) {
    // Records are one minute apart and their values rise by one from 20, so the last of 40 has the
    // value 59.
    const uint32_t time = aFirstTime + 60u * i;
    const float value = 20.0f + i;
    uint8_t record[8];
    // Time and value are copied in the byte order of the host. Parse copies them back the same
    // way, so the two must change together.
    std::memcpy(record, &time, 4);
    std::memcpy(record + 4, &value, 4);
    bytes.insert(bytes.end(), record, record + 8);
  }
  return bytes;
}

// A device model with real exchanges over the terminal and real database writes. The public
// switches make single steps fail, and the public flags record what the commands did, so tests can
// steer a download without replacing the command code.
class TArchiveModel : public TTalvoDevice {
  MRL_DEVICE_CLASS(TArchiveModel)
 public:
  static TDeviceType DeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{3B0C1E52-7D44-4F0B-9C61-5A1F2E3D4C02}");
    return type;
  }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }

  // One channel with the value the records carry.
  TArchiveModel() {
    Channels().push_back(std::make_unique<TChannel>(this));
    auto& parameters = Channels().back()->Parameters();
    parameters.push_back(std::make_unique<TTalvoDoubleParameter>(Channels().back().get()));
    // The channel owns the parameter and FValue is a plain pointer to it. The cast is sound
    // because the object pushed just above has exactly this type.
    FValue = static_cast<TTalvoDoubleParameter*>(parameters.back().get());
    FValue->InitializeParameter('R', 0, 4, true);
    FValue->SetDecimal(2);
  }
  // Rows of the device's database with that origin.
  int64_t Rows(TDataSource aDataSource) {
    // Tests call this while a worker may be storing rows on the same connection, so the monitor is
    // held for as long as the statement lives.
    TMonitorLock lock(FFDConnection->Monitor());
    auto statement = FFDConnection->Prepare("SELECT COUNT(*) FROM [STATISTIC] WHERE [DataSource] = ?");
    statement.Bind(1, static_cast<int64_t>(aDataSource));
    return statement.Step() ? statement.ColumnInt64(0) : -1;
  }
  // Gives the value of the newest row by time, or -1 when there is no row of that origin. The
  // column name comes from the parameter and has to be part of the SQL text, since only values can
  // be bound.
  double LastValue(TDataSource aDataSource) {
    TMonitorLock lock(FFDConnection->Monitor());
    auto statement = FFDConnection->Prepare("SELECT [" + FValue->MeasureFieldName() +
                                            "] FROM [STATISTIC] WHERE [DataSource] = ? ORDER BY [DataDateTime] DESC");
    statement.Bind(1, static_cast<int64_t>(aDataSource));
    return statement.Step() ? statement.ColumnDouble(0) : -1;
  }

  // The flag is kept because the download itself ignores it. A test can then see which of the menu
  // commands passed it as true.
  bool DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed, const TTalvoProgressCallback& aProgress) override {
    TreatedAsOverflowed = aTreatAsOverflowed;
    return Download('F', aData, aProgress);
  }
  bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override {
    return Parse(aData, TDataSource::dsAutomaticStatistic, aProgress);
  }
  bool DownloadStore(TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override {
    return Download('D', aData, aProgress);
  }
  bool ParseStore(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override {
    return Parse(aData, TDataSource::dsManualStatistic, aProgress);
  }
  // The thread is noted even when the step is told to fail. With FailClock set nothing is sent to
  // the instrument, so its clock memory stays as it was.
  bool SynchronizeClock() override {
    WorkerThread = !IsMainThread();
    if (FailClock) return false;
    const TTalvoBytes now = TalvoTimeNow();
    return CommunicationTerminalTalvo().Write('I', 0x10, now.data(), 6);
  }
  // Clearing only sets the record count to zero. The records stay in the memory, but Download
  // stops at a zero count and never reaches them.
  bool ClearStatistic() override { return WriteHeader('F'); }
  bool ClearStore() override { return WriteHeader('D'); }
  // The instrument keeps seconds and the commands work in milliseconds, so 60 becomes 60000. If
  // the read fails, aPeriod is left untouched.
  bool ReadStatisticPeriod(int32_t& aPeriod) override {
    uint8_t bytes[4];
    if (!CommunicationTerminalTalvo().Read('I', 0x20, bytes, 4)) return false;
    uint32_t seconds;
    std::memcpy(&seconds, bytes, 4);
    aPeriod = static_cast<int32_t>(seconds * 1000);
    return true;
  }
  // The reverse conversion drops fractions of a second: 120000 becomes 120 and is sent as the
  // bytes 120, 0, 0, 0.
  bool WriteStatisticPeriod(int32_t aPeriod) override {
    const uint32_t seconds = static_cast<uint32_t>(aPeriod / 1000);
    uint8_t bytes[4];
    std::memcpy(bytes, &seconds, 4);
    return CommunicationTerminalTalvo().Write('I', 0x20, bytes, 4);
  }

  bool TreatedAsOverflowed = false;
  // Set by the worker without a lock, so a test should read it only after the command has
  // finished.
  bool WorkerThread = false;
  bool FailClock = false;
  // The default of -1 never equals a record index, so the parse then runs to its end.
  int FailParseAfter = -1;  // records stored before the parse gives up
  int ParseCalls = 0;
  // Called after the first record of a parse is stored.
  std::function<void()> AfterFirstRecord;

 private:
  // Reads the count first and then exactly as many bytes as it announces. The data handed on
  // starts at the first record, without the two count bytes, and Parse relies on that.
  bool Download(char aArea, TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
    WorkerThread = !IsMainThread();
    // Emptied before the first exchange, so a failed read of the count cannot leave data from an
    // earlier call behind.
    aData.clear();
    uint8_t header[2];
    if (!CommunicationTerminalTalvo().Read(aArea, 0, header, 2)) return false;
    const uint32_t records = header[0] | header[1] << 8;
    // An empty archive is a successful download without data. Telling the user about it is left to
    // the command, and no range of zero length is requested.
    if (records == 0) return true;
    // The records start at address 2. For 40 records this asks for 320 bytes in five blocks of 64,
    // and progress moves on by 20 % with each.
    return ReadMemoryRange(aArea, 2, records * 8, 64, aData, aProgress);
  }
  bool Parse(const TTalvoBytes& aData, TDataSource aSource, const TTalvoProgressCallback& aProgress) {
    // Counted before the size check, so the tests can tell a parse that was refused from one that
    // was never started.
    ++ParseCalls;
    // A length that is not a multiple of 8 means a cut record, and it is refused before any row is
    // written.
    if (aData.size() % 8 != 0) return false;
    const std::size_t records = aData.size() / 8;
    for (std::size_t i = 0; i < records; ++i) {
      // With FailParseAfter at 25, records 0 to 24 have been written when this returns. That gives
      // the tests something for the transaction to undo.
      if (static_cast<int>(i) == FailParseAfter) return false;
      uint32_t time;
      float value;
      // The bytes are copied because the buffer has no alignment guarantee for a wider type.
      std::memcpy(&time, &aData[8 * i], 4);
      std::memcpy(&value, &aData[8 * i + 4], 4);
      WriteToDatabaseDownload(static_cast<int64_t>(time) * 1000, {FValue->MeasureFieldData(value)}, aSource);
      // Runs on the worker in the middle of the parse, after one row is written and before the
      // first progress report.
      if (i == 0 && AfterFirstRecord) AfterFirstRecord();
      // The division is by the number of records, which cannot be zero inside the loop. For 40
      // records the first step is 2 and the last is 100, and 50 is reached once the 20th row is
      // written.
      aProgress(static_cast<int>((i + 1) * 100 / records));
    }
    return true;
  }
  TTalvoDoubleParameter* FValue = nullptr;

  bool WriteHeader(char aArea) {
    const uint8_t zero[2] = {0, 0};
    return CommunicationTerminalTalvo().Write(aArea, 0, zero, 2);
  }
};

// Connects the model to a simulated instrument, a scripted user and a journal in a temporary
// folder. Commands run on a worker and leave their messages to the main thread, so a test starts a
// command, calls Finish and only then looks at the results.
class TalvoStatistic : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterTalvoTestKinds();
    ASSERT_TRUE(sim.Ready());
    sim.AddInstrument(1, "Архив 12345678 r1.0");
    // The store has 40 records and the automatic archive 12, so a row count alone shows which of
    // the two was downloaded.
    sim.SetMemory(1, 'D', 0, Archive(40, 1700000000));
    sim.SetMemory(1, 'F', 0, Archive(12, 1700100000));
    sim.SetMemory(1, 'I', 0x20, {60, 0, 0, 0});
    auto terminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
    // The port name exists only once the simulator is ready, which is why that is asserted first.
    terminal->SetPort(sim.PortName());
    device.SetCommunicationTerminal(terminal);
    device.SetName("Архив/1");
    device.SetTechNumber("12345678");
    ASSERT_TRUE(device.InitializeDevice());  // opens the device database
    SetDeviceCommandUserInterface(&ui);
    SetDumpStatisticEnabled(false);
    TJournalSettings settings;
    settings.DatabaseDirectory = config.Path();
    journal = std::make_unique<TJournal>(settings);
    // The callback collects the texts in a plain vector without a lock, so the tests rely on
    // entries arriving while the main thread runs its queue.
    journal->SetJournalEventCallback([this](const TJournalEntry& aEntry) { journalled.push_back(aEntry.Text); });
    journal->InitializeJournal();
    // The commands reach the journal through this global pointer, while the fixture keeps the
    // ownership.
    Journal = journal.get();
  }
  void TearDown() override {
    // Workers still use the device, the user interface and the journal, so they must have ended
    // before any of these is taken away.
    EXPECT_TRUE(WaitForTalvoDeviceCommands(30000));
    SetDeviceCommandUserInterface(nullptr);
    SetDumpStatisticEnabled(false);
    // The global pointer is cleared before the object goes, so it never points to a destroyed
    // journal.
    Journal = nullptr;
    journal.reset();
  }
  // The journal's texts once aCount entries have come through.
  std::vector<std::string> Journalled(std::size_t aCount) {
    // Waiting this way also runs what is queued for the main thread, which is how the entries come
    // through. After ten seconds it returns whatever has arrived, so callers compare the content
    // or the size themselves.
    WaitUntil([&] { return journalled.size() >= aCount; }, std::chrono::seconds(10));
    return journalled;
  }
  // Whether every command worker has ended, though the main thread has run
  // nothing queued (which is where the workers are joined).
  static bool CommandThreadsEnded() {
    // Looks for the worker by thread name in the process's task list, which works without touching
    // the command queue. A thread that ends between the listing and the read has no readable name
    // any more and counts as ended.
    const auto ended = [] {
      std::error_code error;
      for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "TalvoCommand") return false;
      }
      return true;
    };
    // Not WaitUntil: it would run what is queued.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !ended() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Checked once more, so the result is the state now and not merely the fact that the time ran
    // out.
    return ended();
  }
  // A failed ASSERT here leaves only this function, and the calling test goes on with its own
  // checks.
  void Finish() {
    ASSERT_TRUE(WaitForTalvoDeviceCommands(30000));
    EXPECT_EQ(ui.Open, 0);  // every progress window was freed
    EXPECT_FALSE(ui.OffMainThread);
  }

  test::TTempConfigFolder config;
  test::TTempLockFolder locks;
  test::TTalvoSimulator sim;
  TFakeUserInterface ui;
  TArchiveModel device;
  // The journal's callback writes to journalled, which is declared later and so destroyed earlier.
  // TearDown therefore drops the journal itself instead of leaving it to the member order.
  std::unique_ptr<TJournal> journal;
  std::vector<std::string> journalled;
};

TEST_F(TalvoStatistic, StoreDownloadWritesManualRowsAndOffersTheClear) {
  // Yes to the download, No to the clearing that is offered afterwards.
  ui.Answers = {true, false};
  device.DownloadAndParseStore();
  Finish();
  EXPECT_TRUE(device.WorkerThread);
  EXPECT_EQ(device.Rows(TDevice::TDataSource::dsManualStatistic), 40);
  EXPECT_EQ(device.Rows(TDevice::TDataSource::dsAutomaticStatistic), 0);
  // The 40th record has the value 20 + 39, so 59 shows that the last record was stored too.
  EXPECT_DOUBLE_EQ(device.LastValue(TDevice::TDataSource::dsManualStatistic), 59.0);
  EXPECT_TRUE(ui.Failures.empty()) << ui.Failures[0];
  EXPECT_EQ(ui.Questions, (std::vector<std::string>{"Загрузить данные ручной статистики из внутренней памяти прибора?",
                                                    "Очистить внутреннюю память ручной статистики прибора?"}));
  EXPECT_EQ(ui.Messages,
            (std::vector<std::string>{"Данные ручной статистики из внутренней памяти прибора успешно загружены"}));
  ASSERT_FALSE(ui.Windows.empty());
  EXPECT_EQ(ui.Windows[0], "Архив/1: Загрузка данных... [cancel]");
  // 320 bytes in pieces of 64: five steps of 20 %, then the parse from 0.
  EXPECT_EQ(ui.Updates.front(), "Загрузка данных... 20");
  EXPECT_NE(std::find(ui.Updates.begin(), ui.Updates.end(), "Загрузка данных... 100"), ui.Updates.end());
  EXPECT_NE(std::find(ui.Updates.begin(), ui.Updates.end(), "Распознавание данных... 0"), ui.Updates.end());
  EXPECT_EQ(ui.Updates.back(), "Распознавание данных... 100");
  EXPECT_EQ(sim.Memory(1, 'D', 0, 2), (std::vector<uint8_t>{40, 0}));  // not cleared: the user said No
  EXPECT_EQ(Journalled(1), (std::vector<std::string>{
                               "Загружены данные ручной статистики из внутренней памяти прибора \"Архив/1\" {12345678}"}));
}

TEST_F(TalvoStatistic, ADownloadStoresItsRowsWhileTheMainThreadTakesNothing) {
  ui.Answers = {true, false};
  device.DownloadAndParseStore();
  // The question and the window came first, on this thread; from here on it
  // runs nothing queued, and the worker downloads and stores on its own.
  ASSERT_EQ(ui.Windows.size(), 1u);
  // Sleeps instead of calling WaitUntil, which would run queued work and spoil the condition under
  // test. The deadline keeps a stuck worker from hanging the test.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       device.Rows(TDevice::TDataSource::dsManualStatistic) < 40 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(device.Rows(TDevice::TDataSource::dsManualStatistic), 40);
  // The worker ends without waiting for the user to read its message.
  EXPECT_TRUE(CommandThreadsEnded());
  // All rows are stored and the worker is gone, yet its message is still queued, because nothing
  // has run the main thread's queue so far.
  EXPECT_TRUE(ui.Messages.empty());
  // Then the window goes, the message and the next question come.
  Finish();
  EXPECT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Questions.size(), 2u);
}

TEST_F(TalvoStatistic, AutomaticDownloadThenClearAfterTheClock) {
  // Yes to the download and Yes to the clearing, so both parts run as one chain and each leaves
  // its own message and journal entry.
  ui.Answers = {true, true};
  device.RestoreStatisticMenuItemClick();
  Finish();
  EXPECT_TRUE(device.TreatedAsOverflowed);
  EXPECT_EQ(device.Rows(TDevice::TDataSource::dsAutomaticStatistic), 12);
  EXPECT_TRUE(ui.Failures.empty());
  ASSERT_EQ(ui.Messages.size(), 2u);
  EXPECT_EQ(ui.Messages[1], "Внутренняя память автоматической статистики прибора успешно очищена");
  // Only the two count bytes are compared, since that is all ClearStatistic writes.
  EXPECT_EQ(sim.Memory(1, 'F', 0, 2), (std::vector<uint8_t>{0, 0}));
  EXPECT_NE(sim.Memory(1, 'I', 0x10, 6), std::vector<uint8_t>(6, 0));  // the clock was set first
  const auto entries = Journalled(2);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0],
            "Загружены данные автоматической статистики из внутренней памяти прибора \"Архив/1\" {12345678}");
  // rfind with position 0 can match only at the start, so this is a test for the prefix.
  EXPECT_EQ(entries[1].rfind("Изменена конфигурация прибора \"Архив/1\" {12345678}", 0), 0u) << entries[1];
  EXPECT_NE(entries[1].find("внутренняя память автоматической статистики очищена"), std::string::npos) << entries[1];

  // With a clock that cannot be set, the memory is not cleared.
  sim.SetMemory(1, 'F', 0, {5, 0});
  // SynchronizeClock now returns false without an exchange. The count of 5 set above must survive,
  // which shows that the clearing step was not reached.
  device.FailClock = true;
  ui.Answers = {true};
  device.ResetStatisticMenuItemClick();
  Finish();
  EXPECT_EQ(ui.Failures, (std::vector<std::string>{"Ошибка очистки внутренней памяти автоматической статистики прибора!"}));
  EXPECT_EQ(sim.Memory(1, 'F', 0, 2), (std::vector<uint8_t>{5, 0}));
}

// Answers stays empty, and the test relies on the scripted user then saying No. Each of the three
// commands must ask once and stop there, with no request on the line and no progress window.
TEST_F(TalvoStatistic, NoToTheQuestionStartsNothing) {
  device.DownloadStatisticMenuItemClick();
  device.SynchronizeDateTimeMenuItemClick();
  device.ResetManualStatisticMenuItemClick();
  Finish();
  EXPECT_EQ(ui.Questions.size(), 3u);
  EXPECT_EQ(sim.RequestCount(), 0u);
  EXPECT_TRUE(ui.Windows.empty());
  EXPECT_TRUE(ui.Messages.empty());
}

TEST_F(TalvoStatistic, FailedDownloadsLeaveTheDatabaseAsItWas) {
  // A row that was there before every command.
  device.ExecuteSQL("INSERT INTO [STATISTIC] ([DataDateTime], [DataSource]) VALUES (1000, 0)");

  // The cases build on each other: an Arrange changes only what differs from the state the
  // previous case left. The third one, for example, needs the full archive set by the second, so
  // they cannot be reordered freely.
  struct Case {
    const char* Name;
    std::function<void()> Arrange;
    const char* Failure;
    int ParseCalls;
  } cases[] = {
      {"empty store", [&] { sim.SetMemory(1, 'D', 0, {0, 0}); },
       "Внутренняя память прибора не содержит данных ручной статистики!", 0},
      {"a block fails half way",
       [&] {
         sim.SetMemory(1, 'D', 0, Archive(40, 1700000000));
         sim.SetRequestHook([this](const std::string& aRequest) {
           // Address 0082 is 2 + 128, the start of the third block, and 40 is its length of 64 in
           // hexadecimal. Two of the five blocks have arrived when the line goes silent.
           if (aRequest == "$0001RD008240") sim.SetFault(TSimulatorFault::Silent);
         });
       },
       "Ошибка загрузки данных ручной статистики из внутренней памяти прибора!", 0},
      {"the parse gives up",
       [&] {
         sim.SetRequestHook({});
         sim.SetFault(TSimulatorFault::None);
         // 25 of the 40 rows are written before the parse gives up, and none of them may remain.
         device.FailParseAfter = 25;
       },
       "Ошибка распознавания данных ручной статистики, загруженных из внутренней памяти прибора!", 1},
      {"cancelled in the parse",
       [&] {
         device.FailParseAfter = -1;
         ui.CancelAtLabel = "Распознавание данных...";
         // 50 % falls on the 20th of 40 records, so here too rows have been written when the user
         // cancels.
         ui.CancelAtPosition = 50;
       },
       "Процесс загрузки данных автоматической статистики из внутренней памяти прерван пользователем!", 1},
      {"cancelled in the download",
       [&] {
         ui.CancelAtLabel = "Загрузка данных...";
         // 40 % is reached after the second of five blocks. ParseCalls must stay 0, as the parse
         // may not start on a partial download.
         ui.CancelAtPosition = 40;
       },
       "Процесс загрузки данных автоматической статистики из внутренней памяти прерван пользователем!", 0},
  };
  for (const auto& c : cases) {
    c.Arrange();
    ui.Failures.clear();
    ui.Messages.clear();
    // The fake user interface keeps a cancel once it is pressed, so it has to be released before
    // the next command.
    ui.CancelPressed = false;
    device.ParseCalls = 0;
    ui.Answers = {true};
    device.DownloadAndParseStore();
    Finish();
    EXPECT_EQ(ui.Failures, (std::vector<std::string>{c.Failure})) << c.Name;
    EXPECT_TRUE(ui.Messages.empty()) << c.Name;
    EXPECT_EQ(device.ParseCalls, c.ParseCalls) << c.Name;
    EXPECT_EQ(device.Rows(TDevice::TDataSource::dsManualStatistic), 0) << c.Name;
    // The row inserted before the loop has DataSource 0, which is the real-time origin. It must
    // survive each rollback.
    EXPECT_EQ(device.Rows(TDevice::TDataSource::dsRealTime), 1) << c.Name;
    // An open transaction left behind would take in later statements, so every way out of the
    // command has to close it.
    EXPECT_FALSE(device.FDConnection()->InTransaction()) << c.Name;
  }
  // A failed command leaves nothing in the journal.
  CheckSynchronize();
  EXPECT_TRUE(journalled.empty());
}

TEST_F(TalvoStatistic, StatementsOfOtherThreadsStayOutOfTheDownload) {
  // A statement of the polling thread made while the parse runs waits for the
  // download's transaction and is kept when the parse fails.
  std::thread poller;
  // Atomic because the poller sets them while other threads read them.
  std::atomic<bool> started{false}, written{false};
  device.AfterFirstRecord = [&] {
    // The poller is started once. Assigning a new thread to one that is still joinable would end
    // the program.
    if (poller.joinable()) return;
    poller = std::thread([&] {
      started = true;
      device.ExecuteSQL("INSERT INTO [STATISTIC] ([DataDateTime], [DataSource]) VALUES (5000, 0)");
      written = true;
    });
    // Waits for the start of the poller only, not for its write. The insert cannot finish before
    // this transaction ends, so waiting for it here, inside the transaction, would block until the
    // time limit.
    WaitUntil([&] { return started.load(); }, std::chrono::seconds(10));
  };
  device.FailParseAfter = 30;
  ui.Answers = {true};
  device.DownloadAndParseStore();
  Finish();
  // Shows that the hook really ran. Without it the checks below would say nothing about two
  // threads meeting.
  ASSERT_TRUE(poller.joinable());
  poller.join();
  EXPECT_TRUE(written.load());
  EXPECT_EQ(ui.Failures.size(), 1u);
  // The two counts together show the separation: the 30 rows of the failed parse are gone, while
  // the poller's one row is kept.
  EXPECT_EQ(device.Rows(TDevice::TDataSource::dsManualStatistic), 0);
  EXPECT_EQ(device.Rows(TDevice::TDataSource::dsRealTime), 1);
}

TEST_F(TalvoStatistic, RawDumps) {
  // 14:05:09 on 3 February 2025, local time.
  std::tm t{};
  // Years are counted from 1900 and months from 0, so 125 and 1 stand for February 2025.
  t.tm_year = 125;
  t.tm_mon = 1;
  t.tm_mday = 3;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  // This device is used for its file name only, so it needs neither a terminal nor a database.
  TArchiveModel named;
  named.SetName("A/B");
  named.SetTechNumber("12345678");
  const std::string file = named.DumpRawDataFileName(LocalTmToUnixMs(t));
  // The slash in the name becomes an underscore, as it would otherwise start a new folder. The
  // time is written as day, month, year, then hours, minutes and seconds.
  EXPECT_EQ(file, UserDataDirectory() + "/talvomirelon/debug/A_B_12345678_03022025-140509.raw");

  const std::string home = config.Path() + "/home";
  const char* saved = ::getenv("XDG_DATA_HOME");
  // The text is copied at once, because the pointer from getenv may no longer be valid after
  // setenv.
  const std::string savedValue = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  // Switched on only after the data folder points into the test's own folder, so no dump lands in
  // the user's real one.
  SetDumpStatisticEnabled(true);
  const std::string debug = home + "/talvomirelon/debug/";

  // Nothing downloaded, nothing written.
  sim.SetMemory(1, 'D', 0, {0, 0});
  ui.Answers = {true};
  device.DownloadAndParseStore();
  Finish();
  EXPECT_TRUE(ListFiles(debug).empty());

  // A download that fails half way still leaves what came in the dump.
  sim.SetMemory(1, 'D', 0, Archive(40, 1700000000));
  sim.SetRequestHook([this](const std::string& aRequest) {
    // The third block fails again, as in the test of failed downloads, but this time the part that
    // did arrive is what matters.
    if (aRequest == "$0001RD008240") sim.SetFault(TSimulatorFault::Silent);
  });
  ui.Answers = {true};
  ui.Failures.clear();
  device.DownloadAndParseStore();
  Finish();
  sim.SetRequestHook({});
  sim.SetFault(TSimulatorFault::None);
  EXPECT_EQ(ui.Failures, (std::vector<std::string>{"Ошибка загрузки данных ручной статистики из внутренней памяти прибора!"}));
  const auto files = ListFiles(debug);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("Архив_1_12345678_", 0), 0u) << files[0];
  const std::string dumped = ReadFileBytes(debug + files[0]);
  const auto archive = Archive(40, 1700000000);
  // The dump has the two blocks of 64 bytes that came in. It starts after the two count bytes, as
  // those are read separately and are not part of the downloaded data.
  EXPECT_EQ(dumped, std::string(archive.begin() + 2, archive.begin() + 2 + 128));

  // A variable that was not set before is removed again, since an empty value is not the same as
  // none.
  if (saved)
    ::setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

TEST_F(TalvoStatistic, RecordPeriod) {
  // This is what the scripted user enters, in milliseconds. It differs from the 60 seconds in the
  // instrument, so the write can be told apart from the old value.
  ui.NewPeriod = 120000;
  device.SetWritePeriodMenuItemClick();
  // The period is read; the worker does not wait for the user's answer.
  EXPECT_TRUE(CommandThreadsEnded());
  EXPECT_TRUE(ui.Messages.empty());
  Finish();
  EXPECT_TRUE(ui.Failures.empty());
  ASSERT_EQ(ui.Messages.size(), 2u);
  // The editor's call is recorded among the messages. Its last number is the period read from the
  // instrument, 60 seconds given as 60000.
  EXPECT_EQ(ui.Messages[0],
            "Период записи автоматической статистики во внутреннюю память | Укажите период записи измерений "
            "автоматической статистики во внутреннюю память прибора | 5000 | 60000");
  EXPECT_EQ(ui.Messages[1], "Период записи автоматической статистики во внутреннюю память успешно изменён");
  EXPECT_EQ(sim.Memory(1, 'I', 0x20, 4), (std::vector<uint8_t>{120, 0, 0, 0}));
  const auto entries = Journalled(1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].find("период записи автоматической статистики"), std::string::npos) << entries[0];

  // Cancel in the editor ends the command; nothing is written.
  ui.NewPeriod = -1;
  ui.Messages.clear();
  sim.ClearRequests();
  device.SetWritePeriodMenuItemClick();
  Finish();
  // The only message is the editor's own record, so no success was reported after the cancel.
  EXPECT_EQ(ui.Messages.size(), 1u);
  // The single request is the read of the period. A write would have made it two.
  EXPECT_EQ(sim.RequestCount(), 1u);

  // A silent instrument: the period cannot be read.
  sim.SetFault(TSimulatorFault::Silent);
  ui.Messages.clear();
  device.SetWritePeriodMenuItemClick();
  Finish();
  EXPECT_EQ(ui.Failures, (std::vector<std::string>{"Ошибка чтения периода записи автоматической статистики!"}));
  // The editor was never opened, because there was no current period to offer in it.
  EXPECT_TRUE(ui.Messages.empty());
  sim.SetFault(TSimulatorFault::None);
}

}  // namespace
}  // namespace mrl
