// Does a device database that cannot be written (read-only, full disk, damaged file) lose no reading and journal its outage once?
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/Device.h"
#include "core/DeviceDatabase.h"
#include "core/Journal.h"
#include "core/LanguageManager.h"
#include "platform/Clock.h"
#include "platform/Sqlite.h"
#include "support/TestKinds.h"

namespace mrl {
namespace {

using namespace mrl::dbtest;

// Wall time the test sets; time-outs keep running on the real monotonic clock.
class TWallClock : public IClock {
 public:
  explicit TWallClock(int64_t aNow) : FNow(aNow) {}
  int64_t NowUnixMs() const override { return FNow.load(); }
  int64_t MonotonicMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void Set(int64_t aNow) { FNow.store(aNow); }

 private:
  std::atomic<int64_t> FNow;
};

constexpr int64_t kStart = 1710493200000;  // 2024-03-15 12:00:00 in Moscow

// A device whose first parameter reads as in error at every poll, as a
// disconnected sensor would.
class TSensorDevice : public TTestDevice {
 public:
  bool ReadDevice() override {
    if (Broken) Broken->SetError(std::string("нет связи"));
    return true;
  }
  TParameter* Broken = nullptr;
};

class DeviceDatabaseOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mrl-outage-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    FDir = pattern;
    SetConfigDirectoryOverride(FDir + "/config");
    TLanguageManager::GetInstance().SetEnglishLanguage();
    TJournalSettings settings;
    settings.DatabaseDirectory = FDir + "/journal";
    FJournal = std::make_unique<TJournal>(settings);
    FJournal->InitializeJournal();
    Journal = FJournal.get();
  }
  void TearDown() override {
    FDevice.reset();
    Journal = nullptr;
    FJournal.reset();
    SetClock(nullptr);
    DeviceDatabaseBacklogLimit = 1024 * 1024;
    TLanguageManager::GetInstance().SetRussianLanguage();
    SetConfigDirectoryOverride("");
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  template <class TKind = TTestDevice>
  TKind* NewDevice() {
    auto device = std::make_unique<TKind>();
    TKind* d = device.get();
    FChannel = d->AddChannel();
    for (int i = 0; i < 3; ++i) FParameters.push_back(TTestDevice::AddParameter<TTestDoubleParameter>(FChannel));
    d->SetWriteStatistic(true);
    d->SetWriteStatisticPattern(TDevice::TWriteStatisticPattern::wspAll);
    d->SetPollPeriod(1000);
    d->InitializeDatabase();
    FDevice = std::move(device);
    return d;
  }

  // One poll's row at kStart + n seconds, the values following n.
  bool Write(int n) {
    FClock.Set(kStart + n * 1000);
    for (std::size_t i = 0; i < FParameters.size(); ++i) FParameters[i]->SetValue(n * 10.0 + static_cast<double>(i));
    auto* d = static_cast<TTestDevice*>(FDevice.get());
    d->SetPollTime(kStart + n * 1000);
    if (!d->TimeToWriteToDatabase()) return false;
    try {
      d->WriteToDatabaseRealTime();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  std::vector<int64_t> StoredSeconds() {
    TSQLiteConnection c(FDevice->DatabaseFile());
    TSQLiteStatement st = c.Prepare("SELECT DataDateTime, " + QuoteIdentifier(FParameters[0]->MeasureFieldName()) +
                                    " FROM STATISTIC ORDER BY rowid");
    std::vector<int64_t> seconds;
    while (st.Step()) {
      const int64_t n = (st.ColumnInt64(0) - kStart) / 1000;
      EXPECT_DOUBLE_EQ(st.ColumnDouble(1), n * 10.0) << n;
      seconds.push_back(n);
    }
    return seconds;
  }

  // The journal's texts once everything queued is written.
  std::vector<std::string> JournalTexts() {
    FJournal->TerminateAndWait();
    TSQLiteConnection c(FJournal->DatabaseFile());
    TSQLiteStatement st = c.Prepare("SELECT Text FROM Events ORDER BY rowid");
    std::vector<std::string> texts;
    while (st.Step()) texts.push_back(st.ColumnText(0));
    return texts;
  }

  static std::size_t CountStarting(const std::vector<std::string>& aTexts, std::string_view aPrefix) {
    std::size_t n = 0;
    for (const std::string& t : aTexts) n += t.starts_with(aPrefix) ? 1 : 0;
    return n;
  }

  TWallClock FClock{kStart};
  std::string FDir;
  std::unique_ptr<TJournal> FJournal;
  std::unique_ptr<TDevice> FDevice;
  TTestChannel* FChannel = nullptr;
  std::vector<TTestDoubleParameter*> FParameters;
};

void SetQueryOnly(TDevice& aDevice, bool aOn) {
  TMonitorLock lock(aDevice.FDConnection()->Monitor());
  aDevice.FDConnection()->ExecuteScript(aOn ? "PRAGMA query_only = 1" : "PRAGMA query_only = 0");
}

TEST_F(DeviceDatabaseOutage, RowsOfAnOutageAreWrittenOldestFirstWithOneEntryAtItsStartAndOneAtItsEnd) {
  SetClock(&FClock);
  TDevice* d = NewDevice();
  ASSERT_TRUE(Write(0));
  SetQueryOnly(*d, true);
  for (int n = 1; n <= 15; ++n) EXPECT_FALSE(Write(n)) << n;
  SetQueryOnly(*d, false);
  EXPECT_TRUE(Write(16));
  EXPECT_TRUE(Write(17));
  std::vector<int64_t> expected;
  for (int n = 0; n <= 17; ++n) expected.push_back(n);
  EXPECT_EQ(StoredSeconds(), expected);
  const std::vector<std::string> texts = JournalTexts();
  EXPECT_EQ(CountStarting(texts, "An exception occurred while writting to device"), 1u);
  EXPECT_EQ(CountStarting(texts, "Writing to device"), 1u);
  EXPECT_EQ(CountStarting(texts, "While device"), 0u);  // nothing was lost
}

TEST_F(DeviceDatabaseOutage, WhileTheJournalCannotWriteADeviceWriteErrorGoesToStandardError) {
  SetClock(&FClock);
  TDevice* d = NewDevice();
  ASSERT_TRUE(Write(0));
  // A journal whose folder is a file: it never opens.
  { TSQLiteConnection touch(FDir + "/not-a-folder"); }
  TJournalSettings settings;
  settings.DatabaseDirectory = FDir + "/not-a-folder";
  settings.StopFlushMs = 100;
  TJournal broken(settings);
  broken.InitializeJournal();
  ASSERT_TRUE(broken.WriteFailing());
  Journal = &broken;
  SetQueryOnly(*d, true);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Write(1));
  EXPECT_FALSE(Write(2));
  const std::string err = testing::internal::GetCapturedStderr();
  Journal = FJournal.get();
  // Once per outage there too.
  const std::string line = "the database cannot be written: ";
  ASSERT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << err;
  SetQueryOnly(*d, false);
  testing::internal::CaptureStderr();
  broken.TerminateAndWait();
  testing::internal::GetCapturedStderr();
}

TEST_F(DeviceDatabaseOutage, BeyondTheBoundTheOldestRowsGoAndAreCountedInOneEntry) {
  SetClock(&FClock);
  TDevice* d = NewDevice();
  ASSERT_TRUE(Write(0));
  DeviceDatabaseBacklogLimit = 1000;  // a few rows of this device
  SetQueryOnly(*d, true);
  for (int n = 1; n <= 30; ++n) EXPECT_FALSE(Write(n)) << n;
  SetQueryOnly(*d, false);
  EXPECT_TRUE(Write(31));
  const std::vector<int64_t> stored = StoredSeconds();
  ASSERT_GT(stored.size(), 3u);
  ASSERT_LT(stored.size(), 20u);
  // The first row, then the newest of the outage without a gap, then the last.
  const std::size_t kept = stored.size() - 2;
  const int64_t lost = 30 - static_cast<int64_t>(kept);
  for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ(stored[i + 1], lost + 1 + static_cast<int64_t>(i));
  EXPECT_EQ(stored.back(), 31);
  const std::vector<std::string> texts = JournalTexts();
  ASSERT_EQ(CountStarting(texts, "While device"), 1u);
  for (const std::string& t : texts)
    if (t.starts_with("While device")) EXPECT_TRUE(t.ends_with(": " + std::to_string(lost) + "!")) << t;
}

TEST_F(DeviceDatabaseOutage, AFailedWritesPanicJournalsNoErrorChangesAtTheNextPoll) {
  auto* d = NewDevice<TSensorDevice>();
  d->Broken = FParameters[0];
  // A poll with the sensor in error journals it once.
  d->PollDevice();
  for (int poll = 0; poll < 5; ++poll) {
    d->DatabasePanic("disk I/O error");
    d->PollDevice();
  }
  const std::vector<std::string> texts = JournalTexts();
  std::size_t changes = 0;
  for (const std::string& t : texts) changes += t.find("error") != std::string::npos ? 1 : 0;
  EXPECT_EQ(changes, 1u) << ::testing::PrintToString(texts);
}

TEST_F(DeviceDatabaseOutage, ADamagedFileIsKeptAsideAndANewDatabaseTakesTheRows) {
  SetClock(&FClock);
  TDevice* d = NewDevice();
  ASSERT_TRUE(Write(0));
  const std::string file = d->DatabaseFile();
  const TGUID guid = d->GUID();
  FDevice.reset();
  // A checkpoint still running would write its pages back over the garbage.
  ASSERT_TRUE(WaitForSQLiteCheckpoints(10000));
  {
    // Garbage over the whole file, as a broken copy leaves it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    const std::string garbage(70000, 'x');
    ASSERT_EQ(::write(fd, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
    ::close(fd);
    std::filesystem::remove(file + "-wal");
    std::filesystem::remove(file + "-shm");
  }
  FParameters.clear();
  // The same device loaded again at the next start.
  auto again = std::make_unique<TTestDevice>();
  again->SetGUIDForTests(guid);
  FChannel = again->AddChannel();
  for (int i = 0; i < 3; ++i) FParameters.push_back(TTestDevice::AddParameter<TTestDoubleParameter>(FChannel));
  again->SetWriteStatistic(true);
  again->SetWriteStatisticPattern(TDevice::TWriteStatisticPattern::wspAll);
  again->SetPollPeriod(1000);
  again->InitializeDatabase();
  d = again.get();
  FDevice = std::move(again);
  ASSERT_NE(d->FDConnection(), nullptr);
  EXPECT_TRUE(Write(1));
  EXPECT_EQ(StoredSeconds(), (std::vector<int64_t>{1}));
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
    if (entry.path().filename().string().starts_with(std::filesystem::path(file).filename().string() + ".damaged-"))
      kept.push_back(entry.path().string());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(kept[0]), 70000u);  // kept as it was, never deleted
  const std::vector<std::string> texts = JournalTexts();
  EXPECT_EQ(CountStarting(texts, "Device \"") , 1u) << ::testing::PrintToString(texts);
  // The entry names the kept file, not the folders it lies in.
  for (const std::string& t : texts) EXPECT_EQ(t.find(FDir), std::string::npos) << t;
  EXPECT_NE(texts.back().find(std::filesystem::path(kept[0]).filename().string()), std::string::npos) << texts.back();
}

TEST_F(DeviceDatabaseOutage, AFileDamagedWhileOpenIsKeptAsideAtTheNextWrite) {
  SetClock(&FClock);
  TDevice* d = NewDevice();
  ASSERT_TRUE(Write(0));
  const std::string file = d->DatabaseFile();
  // No background checkpoint may write the old pages back over the damage.
  ASSERT_TRUE(WaitForSQLiteCheckpoints(10000));
  {
    TMonitorLock lock(d->FDConnection()->Monitor());
    d->FDConnection()->ExecuteScript("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  ASSERT_TRUE(WaitForSQLiteCheckpoints(10000));
  {
    // Overwritten in place, header and all.
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string garbage(70000, 'x');
    ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), 0), static_cast<ssize_t>(garbage.size()));
    ::close(fd);
  }
  {
    // The pages the connection kept are gone, as a bounded cache loses them:
    // the next write reads the file again.
    TMonitorLock lock(d->FDConnection()->Monitor());
    sqlite3_db_release_memory(d->FDConnection()->Handle());
  }
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(Write(n)) << n;
  // The new database has every row since; the old one is kept aside.
  EXPECT_EQ(StoredSeconds(), (std::vector<int64_t>{1, 2, 3}));
  const std::vector<std::string> texts = JournalTexts();
  EXPECT_EQ(CountStarting(texts, "Device \""), 1u) << ::testing::PrintToString(texts);
  EXPECT_EQ(CountStarting(texts, "An exception occurred while writting"), 0u) << ::testing::PrintToString(texts);
}

// The text of a database error becomes the device's error text, which
// mirroring stations, MQTT subscribers and web pages read, and a journal
// entry, which the web pages show: it names the database by its file alone.
TEST_F(DeviceDatabaseOutage, DatabaseErrorsNameTheFileButNoFolder) {
  SetClock(&FClock);
  TTestDevice* d = NewDevice();
  ASSERT_TRUE(Write(0));
  const std::string name = std::filesystem::path(d->DatabaseFile()).filename().string();
  SetQueryOnly(*d, true);
  FClock.Set(kStart + 1000);
  d->SetPollTime(kStart + 1000);
  ASSERT_TRUE(d->TimeToWriteToDatabase());
  std::string text;
  try {
    d->WriteToDatabaseRealTime();
  } catch (const ESQLiteError& e) {
    text = e.what();
  }
  SetQueryOnly(*d, false);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.find(name), std::string::npos) << text;
  EXPECT_EQ(text.find(FDir), std::string::npos) << text;
  // As the polling thread hands it on.
  d->DatabasePanic(text);
  EXPECT_EQ(d->FullJSON().find(FDir), std::string::npos);
  EXPECT_NE(d->FullJSON().find(name), std::string::npos);

  // A database that cannot be opened at all: its file is a folder.
  auto other = std::make_unique<TTestDevice>();
  std::filesystem::create_directories(other->DatabaseFile());
  std::string open;
  try {
    other->InitializeDatabase();
  } catch (const std::exception& e) {
    open = e.what();
  }
  ASSERT_FALSE(open.empty());
  EXPECT_EQ(open.find(FDir), std::string::npos) << open;
  EXPECT_NE(open.find(std::filesystem::path(other->DatabaseFile()).filename().string()), std::string::npos) << open;

  const std::vector<std::string> texts = JournalTexts();
  ASSERT_EQ(CountStarting(texts, "An exception occurred while writting to device"), 1u);
  for (const std::string& t : texts) EXPECT_EQ(t.find(FDir), std::string::npos) << t;
}

// A file whose header is whole but one of whose pages is garbage (a torn
// copy, a bad sector) fails with "malformed", not "not a database": it goes
// aside too, whether the open or the first write meets the page.
TEST_F(DeviceDatabaseOutage, AFileWithAGarbagePageIsKeptAsideAsWell) {
  SetClock(&FClock);
  struct TCase {
    const char* Name;
    const char* Page;  // the schema page, or the root page of this object
  };
  const TCase cases[] = {{"schema", nullptr}, {"table", "STATISTIC"}, {"index", "idDataDateTime"}};
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FParameters.clear();
    TDevice* d = NewDevice();
    ASSERT_TRUE(Write(n++));
    const std::string file = d->DatabaseFile();
    const TGUID guid = d->GUID();
    const TGUID channel = FChannel->GUID();
    std::vector<TGUID> parameters;
    for (const TParameter* p : FParameters) parameters.push_back(p->GUID());
    FDevice.reset();
    ASSERT_TRUE(WaitForSQLiteCheckpoints(10000));
    int64_t pageSize = 0, page = 1;
    {
      TSQLiteConnection db(file);
      TMonitorLock lock(db.Monitor());
      db.ExecuteScript("PRAGMA wal_checkpoint(TRUNCATE)");
      pageSize = db.QueryInt64("PRAGMA page_size").value_or(0);
      if (c.Page != nullptr) {
        TSQLiteStatement st = db.Prepare("SELECT rootpage FROM sqlite_master WHERE name = ?1");
        st.Bind(1, std::string(c.Page));
        ASSERT_TRUE(st.Step());
        page = st.ColumnInt64(0);
      }
    }
    ASSERT_TRUE(WaitForSQLiteCheckpoints(10000));
    ASSERT_GT(pageSize, 0);
    {
      // Page 1 keeps its 100-byte file header.
      const int64_t offset = (page - 1) * pageSize + (page == 1 ? 100 : 0);
      const std::string garbage(static_cast<std::size_t>(pageSize - (page == 1 ? 100 : 0)), 'x');
      const int fd = ::open(file.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), offset), static_cast<ssize_t>(garbage.size()));
      ::close(fd);
      std::filesystem::remove(file + "-wal");
      std::filesystem::remove(file + "-shm");
    }
    // The same device at the next start.
    FParameters.clear();
    auto again = std::make_unique<TTestDevice>();
    again->SetGUIDForTests(guid);
    FChannel = again->AddChannel();
    FChannel->SetGUIDForTests(channel);
    for (const TGUID& p : parameters) {
      FParameters.push_back(TTestDevice::AddParameter<TTestDoubleParameter>(FChannel));
      FParameters.back()->SetGUIDForTests(p);
    }
    again->SetWriteStatistic(true);
    again->SetWriteStatisticPattern(TDevice::TWriteStatisticPattern::wspAll);
    again->SetPollPeriod(1000);
    again->InitializeDatabase();
    FDevice = std::move(again);
    ASSERT_NE(FDevice->FDConnection(), nullptr);
    const int first = n;
    EXPECT_TRUE(Write(n++));
    EXPECT_TRUE(Write(n++));
    EXPECT_EQ(StoredSeconds(), (std::vector<int64_t>{first, first + 1}));
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
      kept += entry.path().filename().string().starts_with(std::filesystem::path(file).filename().string() +
                                                            ".damaged-") && !entry.path().string().ends_with("-wal") &&
                      !entry.path().string().ends_with("-shm")
                  ? 1
                  : 0;
    EXPECT_EQ(kept, 1u);
    FDevice.reset();
  }
  const std::vector<std::string> texts = JournalTexts();
  EXPECT_EQ(CountStarting(texts, "Device \""), std::size(cases)) << ::testing::PrintToString(texts);
}

// A small file system of its own, filled for fifteen seconds of polls and
// freed again.
TEST_F(DeviceDatabaseOutage, AFullFileSystemLosesNoReadingAndRecordingResumes) {
  const std::string mountPoint = FDir + "/config";
  std::filesystem::create_directories(mountPoint);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  struct TUnmount {
    std::string Path;
    ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  SetClock(&FClock);
  {
    NewDevice();
    ASSERT_TRUE(Write(0));
    const std::string filler = mountPoint + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
    int failed = 0;
    for (int n = 1; n <= 15; ++n) failed += Write(n) ? 0 : 1;
    EXPECT_GT(failed, 0);  // the disk really was full
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    for (int n = 16; n <= 20; ++n) EXPECT_TRUE(Write(n)) << n;
    std::vector<int64_t> expected;
    for (int n = 0; n <= 20; ++n) expected.push_back(n);
    EXPECT_EQ(StoredSeconds(), expected);
    FDevice.reset();
  }
  const std::vector<std::string> texts = JournalTexts();
  EXPECT_EQ(CountStarting(texts, "An exception occurred while writting to device"), 1u);
  EXPECT_EQ(CountStarting(texts, "Writing to device"), 1u);
}

}  // namespace
}  // namespace mrl
