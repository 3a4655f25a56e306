// Guards the automatic backup: archive numbering, the rotation that keeps Count archives (never the new one, never after a failure), the settings file, the save folder made only on a disk that is there, and the scheduler's due rule (also when a start raises).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <fstream>

#include "core/Config.h"
#include "core/CoreFixtures.h"
#include "core/IniFiles.h"
#include "platform/MainThread.h"
#include "station/Autobackup.h"
#include "station/BackupThread.h"
#include "windows/reports/Scheduler.h"

namespace fs = std::filesystem;
using namespace mrl;

namespace {

std::vector<std::string> FolderNames(const fs::path& aFolder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(aFolder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AutobackupNames, NumbersAndPatterns) {
  struct TCase {
    const char* name;
    std::optional<int32_t> number;
    bool folderPattern;
  } cases[] = {
      {"mrl_autobackup_1.mrlzip", 1, true},
      {"mrl_autobackup_007.mrlzip", 7, true},
      {"mrl_autobackup_2147483647.mrlzip", INT32_MAX, true},
      {"mrl_autobackup_2147483648.mrlzip", std::nullopt, true},
      {"mrl_autobackup_abc.mrlzip", std::nullopt, true},
      {"MRL_AUTOBACKUP_3.MRLZIP", std::nullopt, true},
      {"mrl_autobackup_.mrlzip", std::nullopt, true},
      {"mrl_autobackup_-1.mrlzip", std::nullopt, true},
      {"mrl_autobackup_4.mrlzip.tmp", std::nullopt, false},
      {"backup.mrlzip", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AutobackupArchiveNumber(c.name), c.number) << c.name;
    EXPECT_EQ(MatchesAutobackupFolderPattern(c.name), c.folderPattern) << c.name;
  }
}

TEST(AutobackupNames, NextNumber) {
  struct TCase {
    std::vector<std::string> names;
    const char* next;
  } cases[] = {
      {{}, "mrl_autobackup_1.mrlzip"},
      {{"mrl_autobackup_1.mrlzip", "mrl_autobackup_7.mrlzip"}, "mrl_autobackup_8.mrlzip"},
      {{"mrl_autobackup_x.mrlzip", "MRL_AUTOBACKUP_9.mrlzip"}, "mrl_autobackup_1.mrlzip"},
      {{"mrl_autobackup_2147483646.mrlzip"}, "mrl_autobackup_2147483647.mrlzip"},
      // Saturated: no overflow into a negative number, and no overwrite.
      {{"mrl_autobackup_2147483647.mrlzip"}, "mrl_autobackup_2147483646.mrlzip"},
      {{"mrl_autobackup_2147483647.mrlzip", "mrl_autobackup_2147483646.mrlzip"}, "mrl_autobackup_2147483645.mrlzip"},
  };
  for (const auto& c : cases) EXPECT_EQ(NextAutobackupArchiveName(c.names), c.next) << c.names.size();
}

TEST(AutobackupNames, RotationTable) {
  const std::string a1 = "mrl_autobackup_1.mrlzip", a2 = "mrl_autobackup_2.mrlzip", a3 = "mrl_autobackup_3.mrlzip",
                    a7 = "mrl_autobackup_7.mrlzip", odd = "mrl_autobackup_old.mrlzip", max = "mrl_autobackup_2147483647.mrlzip",
                    low = "mrl_autobackup_5.mrlzip";
  struct TCase {
    const char* what;
    std::vector<std::string> names;
    int32_t count;
    std::string written;
    std::vector<std::string> victims;
  } cases[] = {
      {"count 2 of three", {a1, a2, a3}, 2, a3, {a1}},
      {"count 1 of three", {a3, a1, a2}, 1, a3, {a1, a2}},
      {"count 0 keeps the new one", {a1, a2, a3}, 0, a3, {a1, a2}},
      {"negative count keeps the new one", {a1, a7}, -5, a7, {a1}},
      {"enough room", {a1, a2}, 5, a2, {}},
      {"letters count but stay", {odd, a1, a2}, 2, a2, {a1}},
      {"only letters and the new one", {odd, a1}, 1, a1, {}},
      // After saturation the new archive may carry a lower number than the
      // others: it still stays.
      {"new one below the others", {low, max}, 1, low, {max}},
  };
  for (const auto& c : cases) EXPECT_EQ(AutobackupRotationVictims(c.names, c.count, c.written), c.victims) << c.what;
}

class AutobackupFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mrl-autobackup-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    SetConfigDirectoryOverride((root_ / "config").string());
    fs::create_directories(root_ / "save");
  }
  void TearDown() override {
    SetConfigDirectoryOverride("");
    fs::remove_all(root_);
  }
  void Touch(const std::string& aName) { std::ofstream(root_ / "save" / aName) << "x"; }
  fs::path root_;
};

TEST_F(AutobackupFolder, RotatesAfterSuccessOnly) {
  TAutobackup autobackup;
  autobackup.SaveFolder = (root_ / "save").string();
  autobackup.Count = 2;
  for (const char* n : {"mrl_autobackup_1.mrlzip", "mrl_autobackup_2.mrlzip", "mrl_autobackup_3.mrlzip", "notes.txt"}) Touch(n);
  EXPECT_EQ(autobackup.Rotate((root_ / "save" / "mrl_autobackup_3.mrlzip").string()),
            std::vector<std::string>{"mrl_autobackup_1.mrlzip"});
  EXPECT_EQ(FolderNames(root_ / "save"),
            (std::vector<std::string>{"mrl_autobackup_2.mrlzip", "mrl_autobackup_3.mrlzip", "notes.txt"}));
  autobackup.Count = 0;
  autobackup.Rotate((root_ / "save" / "mrl_autobackup_3.mrlzip").string());
  EXPECT_EQ(FolderNames(root_ / "save"), (std::vector<std::string>{"mrl_autobackup_3.mrlzip", "notes.txt"}));
}

TEST_F(AutobackupFolder, SettingsRoundTrip) {
  TAutobackup saved;
  saved.Active = true;
  saved.SaveFolder = (root_ / "save").string();
  saved.Count = 4;
  auto s = std::make_unique<TSchedule>();
  s->Active = true;
  s->Periodicity = TSchedulePeriodicity::Weekly;
  s->WeekDay = 3;
  saved.Schedules.push_back(std::move(s));
  saved.SaveAutobackup();
  const std::string text = TMemIniFile(TAutobackup::AutobackupConfigFile()).GetText();
  EXPECT_NE(text.find("ScheduleActive0=1"), std::string::npos) << text;
  EXPECT_LT(text.find("Active="), text.find("SaveFolder=")) << text;
  EXPECT_LT(text.find("SaveFolder="), text.find("Count=")) << text;

  TAutobackup loaded;
  loaded.LoadAutobackup();
  EXPECT_TRUE(loaded.Active);
  EXPECT_EQ(loaded.SaveFolder, saved.SaveFolder);
  EXPECT_EQ(loaded.Count, 4);
  ASSERT_EQ(loaded.Schedules.size(), 1u);
  EXPECT_EQ(loaded.Schedules[0]->WeekDay, 3);
  EXPECT_FALSE(IsNoDateTime(loaded.Schedules[0]->Upcoming));
}

// A missing folder is made again, for its owner only, when its parent is
// there; a missing parent is an unplugged disk or a typo, and an unset
// folder is no folder: nothing is written (not below "/" nor the mount
// point), and the journal says so once until the folder is back.
TEST_F(AutobackupFolder, TheSaveFolderIsMadeOnlyOnADiskThatIsThere) {
  polltest::TJournalCapture journal;
  TAutobackup autobackup;
  std::vector<std::string> paths;
  autobackup.MakeThread = [&](const std::string& aPath) {
    paths.push_back(aPath);
    return std::make_unique<TBackupThread>(aPath, nullptr, nullptr);
  };
  const auto start = [&] {
    std::unique_ptr<TBackupThread> thread = autobackup.StartThread();
    if (thread) thread->WaitFor();
    CheckSynchronize();
    return thread != nullptr;
  };
  const auto folderEntries = [&] {
    std::size_t n = 0;
    for (const auto& text : journal.Texts()) n += text.find("folder for automatic backups") != std::string::npos;
    return n;
  };

  autobackup.SaveFolder = (root_ / "disk" / "backups").string();
  EXPECT_FALSE(start());
  EXPECT_FALSE(start());
  EXPECT_FALSE(fs::exists(root_ / "disk"));
  EXPECT_EQ(folderEntries(), 1u) << "once per outage";

  fs::create_directory(root_ / "disk");  // the disk is back
  EXPECT_TRUE(start());
  ASSERT_EQ(paths, std::vector<std::string>{(root_ / "disk" / "backups" / "mrl_autobackup_1.mrlzip").string()});
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "disk" / "backups").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::remove_all(root_ / "disk");  // and gone again: a new outage
  EXPECT_FALSE(start());
  EXPECT_EQ(folderEntries(), 2u);

  autobackup.SaveFolder.clear();
  EXPECT_FALSE(start());
  EXPECT_EQ(paths.size(), 1u);
  EXPECT_FALSE(fs::exists("/mrl_autobackup_1.mrlzip"));
  EXPECT_EQ(folderEntries(), 3u);
}

// A start that raises still moves its schedule on: the next tick, a second
// later, starts nothing and journals nothing.
TEST_F(AutobackupFolder, AStartThatRaisesMovesTheScheduleOn) {
  polltest::TJournalCapture journal;
  TAutobackup autobackup;
  autobackup.Active = true;
  autobackup.SaveFolder = (root_ / "save").string();
  auto s = std::make_unique<TSchedule>();
  s->Active = true;
  s->Periodicity = TSchedulePeriodicity::Hourly;
  const TDateTime t0 = EncodeDateTime(2026, 3, 2, 10, 0, 0);
  s->Upcoming = t0;
  autobackup.Schedules.push_back(std::move(s));
  int starts = 0;
  autobackup.MakeThread = [&](const std::string&) -> std::unique_ptr<TBackupThread> {
    ++starts;
    throw std::runtime_error("no memory for the thread");
  };
  TAutobackupDueRule rule(autobackup, nullptr);
  TScheduler scheduler;
  scheduler.AddJob([&](TDateTime aNow, TScheduler&) { return rule.tick(aNow); });
  for (int second = 1; second <= 3; ++second) scheduler.Tick(t0 + EncodeTime(0, 0, second));
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(autobackup.Schedules[0]->Upcoming, EncodeDateTime(2026, 3, 2, 11, 0, 0));
  std::size_t failures = 0;
  for (const auto& text : journal.Texts()) failures += text.find("no memory for the thread") != std::string::npos;
  EXPECT_EQ(failures, 1u);
}

// A backup that ends when the test lets it, with the outcome the test chose.
class TScriptedBackup : public TBackupThread {
 public:
  TScriptedBackup(const std::string& aPath, std::atomic<bool>& aRelease, bool aFail)
      : TBackupThread(aPath, nullptr, nullptr), release_(aRelease), fail_(aFail) {}
  ~TScriptedBackup() override { TerminateAndWait(); }

 protected:
  void Execute() override {
    while (!release_ && !Terminated()) std::this_thread::yield();
    if (fail_) throw std::runtime_error("disk full");
    std::ofstream(BackupFile()) << "archive";
  }

 private:
  std::atomic<bool>& release_;
  bool fail_;
};

TEST_F(AutobackupFolder, DueRuleStartsOneBackupAtATime) {
  TAutobackup autobackup;
  autobackup.Active = true;
  autobackup.SaveFolder = (root_ / "save").string();
  autobackup.Count = 1;
  Touch("mrl_autobackup_1.mrlzip");
  const TDateTime t0 = EncodeDateTime(2026, 3, 2, 10, 0, 0);
  for (int i = 0; i < 2; ++i) {
    auto s = std::make_unique<TSchedule>();
    s->Active = true;
    s->Periodicity = TSchedulePeriodicity::Hourly;
    s->Upcoming = t0;
    autobackup.Schedules.push_back(std::move(s));
  }
  auto never = std::make_unique<TSchedule>();
  never->Active = true;  // Upcoming stays none: it never fires
  autobackup.Schedules.push_back(std::move(never));

  std::atomic<bool> release{false};
  bool fail = false;
  std::vector<std::string> started, ended;
  autobackup.MakeThread = [&](const std::string& aPath) {
    started.push_back(aPath.substr(aPath.rfind('/') + 1));
    return std::make_unique<TScriptedBackup>(aPath, release, fail);
  };
  autobackup.OnThreadEnd = [&](TBackupThread& t) { ended.push_back(t.FatalException() ? "failed" : "ok"); };
  bool serviceRunning = false;
  TAutobackupDueRule rule(autobackup, [&] { return serviceRunning; });

  EXPECT_TRUE(rule.tick(t0)) << "not strictly later: nothing due";
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(rule.tick(t0 + EncodeTime(0, 0, 1)));
  EXPECT_EQ(started, std::vector<std::string>{"mrl_autobackup_2.mrlzip"});
  EXPECT_GT(autobackup.Schedules[0]->Upcoming, t0);
  EXPECT_EQ(autobackup.Schedules[1]->Upcoming, t0) << "the second waits while the first runs";
  EXPECT_TRUE(IsNoDateTime(autobackup.Schedules[2]->Upcoming));

  release = true;
  rule.BackupThread()->WaitFor();
  EXPECT_EQ(ended, std::vector<std::string>{"ok"});
  EXPECT_EQ(FolderNames(root_ / "save"), std::vector<std::string>{"mrl_autobackup_2.mrlzip"}) << "rotated to one";

  // More archives than kept: a rotation after the failure would show.
  Touch("mrl_autobackup_1.mrlzip");
  fail = true;
  EXPECT_TRUE(rule.tick(t0 + EncodeTime(0, 0, 2)));
  EXPECT_EQ(started.back(), "mrl_autobackup_3.mrlzip");
  rule.Release();
  EXPECT_EQ(ended.back(), "failed");
  EXPECT_EQ(FolderNames(root_ / "save"), (std::vector<std::string>{"mrl_autobackup_1.mrlzip", "mrl_autobackup_2.mrlzip"}))
      << "a failed backup deletes nothing";

  // While the service runs, a due backup is skipped and its schedule moves on.
  serviceRunning = true;
  const TDateTime later = t0 + EncodeTime(5, 0, 1);
  EXPECT_FALSE(rule.tick(later));
  EXPECT_EQ(started.size(), 2u);
  EXPECT_GT(autobackup.Schedules[0]->Upcoming, later);
}

}  // namespace
