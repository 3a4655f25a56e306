/*
 * Decides when an automatic backup runs, where it goes and which older archives it displaces. The
 * scheduler's tick finds a due schedule and has TAutobackup start a thread, after checking the
 * save folder and picking a free number from its listing. When the thread ends, its handler
 * rotates the folder if the backup succeeded and then tells the listener. Names are read in two
 * ways: a loose pattern decides what is listed and counted, an exact one what has a number and may
 * be deleted. The settings object must outlive the threads it starts, as their end handler points
 * back to it.
 */
#include "station/Autobackup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <set>
#include <stdexcept>

#include "core/Config.h"
#include "core/IniFiles.h"
#include "core/Journal.h"
#include "platform/Files.h"
#include "station/BackupArchive.h"
#include "station/BackupThread.h"

namespace mrl {

namespace {

constexpr std::string_view kPrefix = "mrl_autobackup_";
constexpr std::string_view kSuffix = ".mrlzip";

// Folds ASCII letters only, independent of the locale; other bytes compare as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string ArchiveName(int32_t aNumber) { return std::string(kPrefix) + std::to_string(aNumber) + std::string(kSuffix); }

}  // namespace

std::optional<int32_t> AutobackupArchiveNumber(std::string_view aName) {
  // At least one digit must stand between prefix and suffix: "mrl_autobackup_.mrlzip" has no
  // number, though the folder pattern below matches it.
  if (aName.size() <= kPrefix.size() + kSuffix.size()) return std::nullopt;
  if (aName.substr(0, kPrefix.size()) != kPrefix || aName.substr(aName.size() - kSuffix.size()) != kSuffix)
    return std::nullopt;
  std::string_view digits = aName.substr(kPrefix.size(), aName.size() - kPrefix.size() - kSuffix.size());
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the name is.
    // Leading zeros are accepted: "007" gives 7.
    if (value > INT32_MAX) return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

bool MatchesAutobackupFolderPattern(std::string_view aName) {
  return aName.size() >= kPrefix.size() + kSuffix.size() && EqualNoCase(aName.substr(0, kPrefix.size()), kPrefix) &&
         EqualNoCase(aName.substr(aName.size() - kSuffix.size()), kSuffix);
}

std::vector<std::string> ListAutobackupArchives(const std::string& aFolder) {
  std::vector<std::string> out;
  for (const auto& name : ListFiles(aFolder))
    if (MatchesAutobackupFolderPattern(name)) out.push_back(name);
  return out;
}

// Gaps are not filled while there is room above: 1, 2 and 5 give 6, and an empty folder gives 1.
// Names without an exact number are ignored.
std::string NextAutobackupArchiveName(const std::vector<std::string>& aNames) {
  std::set<int32_t> taken;
  int32_t largest = 0;
  for (const auto& name : aNames) {
    if (auto n = AutobackupArchiveNumber(name)) {
      taken.insert(*n);
      largest = std::max(largest, *n);
    }
  }
  // Largest + 1 would pass INT32_MAX: stay there and take the next free
  // number below.
  int32_t candidate = largest == INT32_MAX ? INT32_MAX : largest + 1;
  while (candidate > 0 && taken.count(candidate)) --candidate;
  if (candidate <= 0 && taken.count(0)) throw std::runtime_error("every automatic backup number is taken");
  return ArchiveName(candidate);
}

std::vector<std::string> AutobackupRotationVictims(const std::vector<std::string>& aNames, int32_t aCount,
                                                   const std::string& aJustWritten) {
  // A count of zero or less still keeps one archive.
  const std::size_t keep = static_cast<std::size_t>(std::max<int32_t>(aCount, 1));
  std::vector<std::string> list = aNames;
  std::vector<std::string> victims;
  // Takes out the lowest number per round. With archives 1 to 4, a count of 2 and 4 just written,
  // the victims are 1 and then 2.
  while (list.size() > keep) {
    auto lowest = list.end();
    for (auto it = list.begin(); it != list.end(); ++it) {
      // The new archive need not have the highest number: once INT32_MAX is in use, new ones get
      // lower numbers and would otherwise be deleted first.
      if (*it == aJustWritten) continue;
      auto n = AutobackupArchiveNumber(*it);
      if (!n) continue;
      if (lowest == list.end() || *n < *AutobackupArchiveNumber(*lowest)) lowest = it;
    }
    // Only names that may not be deleted are left, so the list stays longer than the count.
    if (lowest == list.end()) break;
    victims.push_back(*lowest);
    list.erase(lowest);
  }
  return victims;
}

TAutobackup::TAutobackup() = default;
TAutobackup::~TAutobackup() = default;

std::string TAutobackup::AutobackupConfigFile() { return ConfigDirectory() + "autobackup.ini"; }

// Each value is its own default, so a key absent from the file leaves the current setting as it
// is.
void TAutobackup::Load(const TMemIniFile& aIni) {
  Active = aIni.ReadBool(kAutobackupSection, "Active", Active);
  LoadSchedules(Schedules, aIni, kAutobackupSection, "Schedule");
  SaveFolder = aIni.ReadString(kAutobackupSection, "SaveFolder", SaveFolder);
  Count = aIni.ReadInteger(kAutobackupSection, "Count", Count);
}

void TAutobackup::Save(TMemIniFile& aIni) const {
  aIni.WriteBool(kAutobackupSection, "Active", Active);
  for (std::size_t i = 0; i < Schedules.size(); ++i)
    Schedules[i]->SaveSchedule(aIni, kAutobackupSection, "Schedule", static_cast<int>(i));
  aIni.WriteString(kAutobackupSection, "SaveFolder", SaveFolder);
  aIni.WriteInteger(kAutobackupSection, "Count", Count);
}

void TAutobackup::LoadAutobackup() {
  TMemIniFile ini(AutobackupConfigFile());
  Load(ini);
}

void TAutobackup::SaveAutobackup() const {
  TMemIniFile ini(AutobackupConfigFile());
  // Schedules are written under their index, so entries of a formerly longer list would survive
  // without this.
  ini.Clear();
  Save(ini);
  ini.UpdateFile();
}

// Picks a name but reserves nothing: two calls before the file appears return the same path. The
// due rule avoids that by running one backup at a time.
std::string TAutobackup::NextArchivePath() const {
  return IncludeTrailingPathDelimiter(SaveFolder) + NextAutobackupArchiveName(ListAutobackupArchives(SaveFolder));
}

bool TAutobackup::SaveFolderReady() {
  std::string missing;
  if (SaveFolder.empty()) {
    missing = "no folder for automatic backups is set: nothing was written";
  } else if (!DirectoryExists(SaveFolder)) {
    // A folder that went missing is made again, readable by its owner only
    // (the archives hold every setting and every database), but only on a
    // disk that is there: a missing parent is an unplugged disk or a typo,
    // and the archives would fill the disk below its mount point.
    std::string parent = ExtractFilePath(SaveFolder.back() == '/' ? SaveFolder.substr(0, SaveFolder.size() - 1) : SaveFolder);
    // The trailing slash is cut off first, since otherwise the folder would count as its own
    // parent: "/mnt/disk/backups/" must give "/mnt/disk/". An empty parent means a bare relative
    // name, made in the working directory.
    if (parent.empty() || DirectoryExists(parent)) {
      ::mkdir(SaveFolder.c_str(), 0700);
      // The folder's presence is tested rather than the result of mkdir, so one that something
      // else made in the meantime is accepted.
      if (!DirectoryExists(SaveFolder)) throw std::runtime_error("the folder for automatic backups \"" + SaveFolder + "\" cannot be created");
    } else {
      missing = "the folder for automatic backups \"" + SaveFolder + "\" and its parent do not exist (is its disk attached?): nothing was written";
    }
  }
  // Each outage once, however often its schedules fire meanwhile.
  if (missing != FFolderProblem && !missing.empty() && Journal) Journal->JournalBackupException(missing);
  // An empty text is stored too once the folder is usable, which lets the next outage be
  // journalled again.
  FFolderProblem = missing;
  return missing.empty();
}

std::unique_ptr<TBackupThread> TAutobackup::StartThread() {
  if (!SaveFolderReady()) return nullptr;
  const std::string path = NextArchivePath();
  std::unique_ptr<TBackupThread> thread =
      MakeThread ? MakeThread(path) : std::make_unique<TBackupThread>(path, nullptr, nullptr);
  // Handler and start notice both come before Start, so even a backup that ends at once is
  // reported in order.
  thread->OnTerminate = [this](TThread& aThread) {
    if (auto* backup = dynamic_cast<TBackupThread*>(&aThread)) BackupThreadTerminated(*backup);
  };
  if (OnThreadStart) OnThreadStart(*thread);
  thread->Start();
  return thread;
}

std::vector<std::string> TAutobackup::Rotate(const std::string& aJustWritten) const {
  std::vector<std::string> deleted;
  // The folder comes from the archive's path and not from SaveFolder, so a setting changed during
  // the backup does not send the rotation elsewhere.
  const std::string folder = IncludeTrailingPathDelimiter(ExtractFilePath(aJustWritten));
  const std::string written = aJustWritten.substr(ExtractFilePath(aJustWritten).size());
  for (const auto& victim : AutobackupRotationVictims(ListAutobackupArchives(folder), Count, written)) {
    if (::unlink((folder + victim).c_str()) != 0) break;
    deleted.push_back(victim);
  }
  return deleted;
}

void TAutobackup::BackupThreadTerminated(TBackupThread& aThread) {
  // A failed backup deletes nothing, so the older archives stay; the listener is called in either
  // case.
  if (!aThread.FatalException()) Rotate(aThread.BackupFile());
  if (OnThreadEnd) OnThreadEnd(aThread);
}

void LoadAutobackupAtStart(TAutobackup& aAutobackup) {
  SweepRestoreLeftovers(ConfigDirectory());
  // The save folder is known only after this, so its sweep has to follow.
  aAutobackup.LoadAutobackup();
  if (!aAutobackup.SaveFolder.empty() && DirectoryExists(aAutobackup.SaveFolder))
    SweepBackupLeftovers(aAutobackup.SaveFolder);
}

bool ScheduleDue(const TSchedule& aSchedule, TDateTime aNow) {
  return aSchedule.Active && !IsNoDateTime(aSchedule.Upcoming) && aNow > aSchedule.Upcoming;
}

TAutobackupDueRule::TAutobackupDueRule(TAutobackup& aAutobackup, std::function<bool()> aServiceRunning)
    : FAutobackup(aAutobackup), FServiceRunning(std::move(aServiceRunning)) {}

TAutobackupDueRule::~TAutobackupDueRule() { Release(); }

// Can be called repeatedly, as without a thread it does nothing. The wait must precede the reset,
// which destroys the thread object.
void TAutobackupDueRule::Release() {
  if (FBackupThread) FBackupThread->WaitFor();
  FBackupThread.reset();
}

bool TAutobackupDueRule::tick(TDateTime aNow) {
  // Schedules are not moved on while backups are switched off, so one whose time has passed is due
  // as soon as they are switched on.
  if (!FAutobackup.Active) return true;
  for (auto& schedule : FAutobackup.Schedules) {
    if (!schedule || !ScheduleDue(*schedule, aNow)) continue;
    // One automatic backup at a time: the schedule stays due meanwhile.
    if (FBackupThread && !FBackupThread->Finished()) continue;
    // The destructor moves the schedule on however this pass ends: started, refused for want of a
    // folder, skipped for the service or left by an exception. Without it a failing backup would
    // be tried again at every tick. The next time is reckoned from aNow, not from the missed one.
    struct TAdvance {
      TSchedule& s;
      TDateTime now;
      ~TAdvance() { s.Upcoming = s.Next(now); }
    } advance{*schedule, aNow};
    // Ends the tick at the first due schedule; those after it in the list keep their times until a
    // later tick. An empty function counts as no service running.
    if (FServiceRunning && FServiceRunning()) return false;
    Release();
    FBackupThread = FAutobackup.StartThread();
  }
  return true;
}

}  // namespace mrl
