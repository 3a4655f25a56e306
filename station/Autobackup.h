#pragma once
// Automatic backups: the settings in "autobackup.ini", the numbered archives
// "mrl_autobackup_<n>.mrlzip" of the save folder and their rotation after a
// successful backup, and the due rule the scheduler's tick runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Schedule.h"

namespace mrl {

class TBackupThread;
class TMemIniFile;

inline constexpr const char* kAutobackupSection = "Autobackup";

// The archive's number when the name is exactly "mrl_autobackup_<digits>.mrlzip"
// and the number fits a signed 32-bit integer.
std::optional<int32_t> AutobackupArchiveNumber(std::string_view aName);
// Whether the folder listing's pattern "mrl_autobackup_*.mrlzip" matches
// (without regard to case).
bool MatchesAutobackupFolderPattern(std::string_view aName);
// The names of a folder that match the listing's pattern.
std::vector<std::string> ListAutobackupArchives(const std::string& aFolder);
// The largest number + 1, held at INT32_MAX, then stepping down past taken
// numbers; throws std::runtime_error when every number is taken.
std::string NextAutobackupArchiveName(const std::vector<std::string>& aNames);
// The names to delete, oldest first, so that at most max(aCount, 1) archives
// stay; the archive just written is never among them, nor names outside the
// exact pattern (they count, though).
std::vector<std::string> AutobackupRotationVictims(const std::vector<std::string>& aNames, int32_t aCount,
                                                   const std::string& aJustWritten);

class TAutobackup {
 public:
  TAutobackup();
  ~TAutobackup();

  bool Active = false;
  TScheduleList Schedules;
  std::string SaveFolder;
  int32_t Count = 0;
  // Around each automatic backup (the status bar's indicator).
  std::function<void(TBackupThread&)> OnThreadStart, OnThreadEnd;

  // "autobackup.ini" in the configuration folder (created when missing).
  static std::string AutobackupConfigFile();
  void LoadAutobackup();
  void SaveAutobackup() const;
  void Load(const TMemIniFile& aIni);
  void Save(TMemIniFile& aIni) const;

  // The next archive's path in the save folder.
  std::string NextArchivePath() const;
  // A started backup into the next archive; its end (on the main thread)
  // rotates the folder when it succeeded, then calls OnThreadEnd. Null, with
  // nothing written, when the save folder is unset or lies on a disk that is
  // not there (journalled once until the folder is back); a missing folder
  // whose parent exists is made.
  std::unique_ptr<TBackupThread> StartThread();
  // The rotation after a successful backup into aJustWritten; stops at the
  // first file that cannot be deleted. Returns the names deleted.
  std::vector<std::string> Rotate(const std::string& aJustWritten) const;
  // The thread-end handler.
  void BackupThreadTerminated(TBackupThread& aThread);

  // How a backup thread is made: tests give one of their own.
  std::function<std::unique_ptr<TBackupThread>(const std::string& aPath)> MakeThread;

 private:
  bool SaveFolderReady();
  std::string FFolderProblem;  // the one journalled last, until it ends
};

// A program's start: sweeps what killed backups and restores left in the
// configuration folder and the save folder, then loads the settings.
void LoadAutobackupAtStart(TAutobackup& aAutobackup);

// The automatic backup's part of the scheduler's tick. A schedule is due when
// it is active, has an upcoming time and aNow is strictly later.
class TAutobackupDueRule {
 public:
  TAutobackupDueRule(TAutobackup& aAutobackup, std::function<bool()> aServiceRunning);
  ~TAutobackupDueRule();
  // Returns false when the tick must end (the service runs: each due job is
  // skipped, its schedule moved on).
  bool tick(TDateTime aNow);
  TBackupThread* BackupThread() const { return FBackupThread.get(); }
  // Waits for the running backup (the scheduler is freed).
  void Release();

 private:
  TAutobackup& FAutobackup;
  std::function<bool()> FServiceRunning;
  std::unique_ptr<TBackupThread> FBackupThread;
};

bool ScheduleDue(const TSchedule& aSchedule, TDateTime aNow);

}  // namespace mrl
