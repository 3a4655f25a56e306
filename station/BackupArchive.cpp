/*
 * Packs a station's INI files, online database copies and a short description into one ZIP
 * archive, and puts such an archive back in place of the configuration folder. Both directions
 * build their result in a locked scratch folder on the target's own file system, sync it, and then
 * switch over by rename. A backup goes from collecting to zip_close, where libzip does the
 * compressing, and then to the rename. A restore goes from checking names and sizes through the
 * space check and extraction to the swap, which is rolled back on failure. Scratch folders and the
 * sweeps that clear leftovers share one process-wide mutex.
 */
#include "station/BackupArchive.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sqlite3.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unordered_set>

#include "core/Version.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/SecretStore.h"
#include "platform/Sqlite.h"
#include "platform/Text.h"

namespace mrl {

namespace {

// Paths are compared as text in several places here, so one spelling matters: "/srv/conf//"
// becomes "/srv/conf". A lone "/" is kept, which lets callers recognise and refuse it.
std::string StripTrailingSlash(std::string aPath) {
  while (aPath.size() > 1 && aPath.back() == '/') aPath.pop_back();
  return aPath;
}

std::string ErrnoText(const std::string& aWhat, int aErrno) { return aWhat + ": " + std::strerror(aErrno); }

// Folds just the ASCII capitals of aText, so aSuffix has to be passed in lower case: "MAIN.INI"
// matches ".ini", but nothing with letters would match ".INI".
bool EndsWithNoCase(std::string_view aText, std::string_view aSuffix) {
  if (aText.size() < aSuffix.size()) return false;
  for (std::size_t i = 0; i < aSuffix.size(); ++i) {
    char a = aText[aText.size() - aSuffix.size() + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != aSuffix[i]) return false;
  }
  return true;
}

// Entries are stored with backslashes; CheckArchiveEntryName turns them back into '/' on restore.
std::string StoredName(std::string aRelative) {
  std::replace(aRelative.begin(), aRelative.end(), '/', '\\');
  return aRelative;
}

std::string ZipErrorText(zip_t* aZip) {
  const char* text = zip_error_strerror(zip_get_error(aZip));
  return text ? text : "unknown ZIP error";
}

// A failed zip_open leaves no archive to ask, just a number. The text is copied into the string
// before zip_error_fini releases what the error structure owns.
std::string ZipOpenErrorText(int aCode) {
  zip_error_t error;
  zip_error_init_with_code(&error, aCode);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

void FsyncPath(const std::string& aPath, bool aDirectory) {
  int fd = ::open(aPath.c_str(), (aDirectory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) throw EBackupArchiveError(ErrnoText("cannot open \"" + aPath + "\"", errno));
  int rc = ::fsync(fd);
  // close() may overwrite errno, so the result of fsync is kept first and the descriptor is closed
  // on both outcomes.
  int err = errno;
  ::close(fd);
  if (rc != 0) throw EBackupArchiveError(ErrnoText("cannot sync \"" + aPath + "\"", err));
}

// Creating a private folder and taking its lock is one step for a sweep of
// this process: it never finds a folder between the two.
std::mutex& ScratchLock() {
  static std::mutex lock;
  return lock;
}

// A private folder; removed with what it holds when the owner goes, unless
// released. Its lock tells a sweep (of this process or of another) that the
// folder is still worked in; a killed owner's lock goes with it.
class TScratchFolder {
 public:
  // ".<name>.XXXXXX" beside aBeside.
  explicit TScratchFolder(const std::string& aBeside) {
    // For "/srv/a.zip" the folder part is "/srv/" and the pattern becomes "/srv/.a.zip.XXXXXX".
    // Lying beside the target keeps the final rename on one file system.
    std::string folder = ExtractFilePath(aBeside);
    Make(folder + "." + aBeside.substr(folder.size()) + ".XXXXXX");
  }
  // aPrefix + "XXXXXX" inside aFolder.
  TScratchFolder(const std::string& aFolder, const std::string& aPrefix) { Make(aFolder + "/" + aPrefix + "XXXXXX"); }
  // The tree goes first and the lock last, so a sweep that meets the half-removed folder still
  // finds it locked. Errors are swallowed because this also runs while another exception unwinds.
  ~TScratchFolder() {
    if (!path_.empty()) {
      try {
        RemoveFolderTree(path_, {path_});
      } catch (...) {
      }
    }
    if (lock_ >= 0) ::close(lock_);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& aName) const { return path_ + "/" + aName; }

 private:
  void Make(const std::string& aPattern) {
    // mkdtemp overwrites the six X characters in place, so it needs a writable, NUL-terminated
    // copy of the pattern.
    std::vector<char> buffer(aPattern.begin(), aPattern.end());
    buffer.push_back('\0');
    std::lock_guard<std::mutex> guard(ScratchLock());
    if (!::mkdtemp(buffer.data())) throw EBackupArchiveError(ErrnoText("cannot create \"" + aPattern + "\"", errno));
    path_ = buffer.data();
    lock_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // flock belongs to the open file description, so a sweep in this same process, which opens the
    // folder itself, conflicts with it just as another process does.
    if (lock_ >= 0) ::flock(lock_, LOCK_EX | LOCK_NB);
  }
  std::string path_;
  int lock_ = -1;
};

// ".<name>.XXXXXX", as mkdtemp makes them.
bool IsScratchName(const std::string& aName, std::string_view aPrefix) {
  if (aName.size() < aPrefix.size() + 6 || aName.compare(0, aPrefix.size(), aPrefix) != 0) return false;
  return std::all_of(aName.end() - 6, aName.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// The names are collected before anything is done with them, so callers can rename or remove
// entries without disturbing an open directory stream. A folder that cannot be opened gives an
// empty list, and the order is whatever the file system returns.
std::vector<std::string> ListFolderNames(const std::string& aFolder) {
  std::vector<std::string> out;
  if (DIR* dir = ::opendir(aFolder.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(dir);
  }
  return out;
}

// Removes a leftover private folder of ours, unless its owner still works in
// it or, with aAccept, it holds anything but regular files aAccept takes.
void SweepScratchFolder(const std::string& aPath, const std::function<bool(const std::string&)>& aAccept) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link is left alone, as is a folder of another
  // user.
  if (::lstat(aPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  const int fd = ::open(aPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // Not getting the lock at once means an owner is still at work, and the folder stays. Once
  // taken, the lock is held until the removal is over.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    bool ours = true;
    if (aAccept) {
      for (const auto& name : ListFolderNames(aPath)) {
        struct stat entry {};
        // One entry that is not a plain file with an accepted name is enough to keep the whole
        // folder.
        if (::lstat((aPath + "/" + name).c_str(), &entry) != 0 || !S_ISREG(entry.st_mode) || !aAccept(name)) ours = false;
      }
    }
    if (ours) {
      try {
        RemoveFolderTree(aPath, {aPath});
      } catch (...) {
      }
    }
  }
  ::close(fd);
}

constexpr const char* kRestoreStagingPrefix = ".restore.";
// The OPC UA certificate folders: this machine's certificate and private key
// (own/) and the administrator's trust lists. None of it goes into an
// archive, and a restore leaves it as it is.
constexpr const char* kPkiFolder = "pki";

// Appends paths relative to aRoot, the files of a folder before those of its subfolders, both
// sorted, so the same tree gives the same order. Symbolic links are neither followed nor listed,
// because lstat reports them as neither folder nor regular file. The directory stream is closed
// before descending, so depth does not use up descriptors.
void WalkIniFiles(const std::string& aRoot, const std::string& aRelative, std::vector<std::string>& aOut) {
  std::string folder = aRelative.empty() ? aRoot : aRoot + "/" + aRelative;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> files, folders;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::lstat((folder + "/" + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Just the top-level folder of this name is skipped; one deeper in the tree is walked like
      // any other.
      if (!(aRelative.empty() && name == kPkiFolder)) folders.push_back(name);
    }
    else if (S_ISREG(st.st_mode) && EndsWithNoCase(name, ".ini"))
      files.push_back(name);
  }
  ::closedir(dir);
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  for (const auto& f : files) aOut.push_back(aRelative.empty() ? f : aRelative + "/" + f);
  for (const auto& d : folders) WalkIniFiles(aRoot, aRelative.empty() ? d : aRelative + "/" + d, aOut);
}

// Adds a source under a stored name with Deflate and a modification time;
// the source is freed on failure.
void AddEntry(zip_t* aZip, const std::string& aRelative, zip_source_t* aSource, time_t aTime) {
  // A null source means the caller's zip_source_* call failed, and the archive's error still holds
  // the reason.
  if (!aSource) throw EBackupArchiveError("cannot read \"" + aRelative + "\": " + ZipErrorText(aZip));
  zip_int64_t index = zip_file_add(aZip, StoredName(aRelative).c_str(), aSource, ZIP_FL_ENC_UTF_8);
  // libzip takes the source over when the add succeeds. Here it did not, so the source must be
  // freed; in the failure further down the archive already owns it and freeing it would be a
  // double free.
  if (index < 0) {
    zip_source_free(aSource);
    throw EBackupArchiveError("cannot add \"" + aRelative + "\": " + ZipErrorText(aZip));
  }
  if (zip_set_file_compression(aZip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_mtime(aZip, static_cast<zip_uint64_t>(index), aTime, 0) != 0)
    throw EBackupArchiveError("cannot add \"" + aRelative + "\": " + ZipErrorText(aZip));
}

// Discards instead of closing: when an exception unwinds, the pending entries are dropped and no
// archive is written.
struct TZipCloser {
  void operator()(zip_t* z) const {
    if (z) zip_discard(z);
  }
};
using TZipPtr = std::unique_ptr<zip_t, TZipCloser>;

// libzip calls this during zip_close; a non-zero result makes the close fail. aState is the
// request that WriteBackupArchive registered, which has to live until the close is over.
int CancelCallback(zip_t*, void* aState) {
  const auto* request = static_cast<const TBackupRequest*>(aState);
  return request->Cancelled && request->Cancelled() ? 1 : 0;
}

// Leaves the monitors in the reverse order of taking them.
class TMonitorsHeld {
 public:
  // A monitor is recorded after it has been entered, so if a later Enter throws, the destructor
  // leaves exactly those that were taken.
  void Enter(TMonitor& aMonitor) {
    aMonitor.Enter();
    held_.push_back(&aMonitor);
  }
  ~TMonitorsHeld() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) (*it)->Leave();
  }

 private:
  std::vector<TMonitor*> held_;
};

// An online copy of an open database into a new file, under the
// connection's monitor (the caller holds it too). The copy is a scratch file:
// no journal and no syncs of its own; the archive it goes into is synced.
void CopyDatabase(TSQLiteConnection& aConnection, const std::string& aDestination) {
  // WriteBackupArchive has already entered this monitor on the same thread, so the code relies on
  // its being re-enterable.
  TMonitorLock lock(aConnection.Monitor());
  sqlite3* dest = nullptr;
  int rc = sqlite3_open_v2(aDestination.c_str(), &dest,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_PRIVATECACHE,
                           nullptr);
  std::string failure;
  if (rc != SQLITE_OK) {
    // SQLite may hand back a handle even when opening fails. It carries the message and still has
    // to be closed, which is why the close below runs on both paths; closing a null handle does
    // nothing.
    failure = dest ? sqlite3_errmsg(dest) : "cannot open";
  } else {
    sqlite3_exec(dest, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_backup* backup = sqlite3_backup_init(dest, "main", aConnection.Handle(), "main");
    if (!backup) {
      failure = sqlite3_errmsg(dest);
    } else {
      // A busy source is waited for a bounded time (about 60 s).
      int step = SQLITE_OK, waits = 0;
      // SQLITE_OK means pages remain, so the loop goes on with 4096 pages a step. Busy or locked
      // steps alone count in waits: 6000 of them at 10 ms each give the 60 seconds, a limit for
      // the whole copy and not for one step.
      while (step == SQLITE_OK || ((step == SQLITE_BUSY || step == SQLITE_LOCKED) && waits++ < 6000)) {
        if (step != SQLITE_OK) sqlite3_sleep(10);
        step = sqlite3_backup_step(backup, 4096);
      }
      // The finish call releases the backup object and is needed after a failed step too. It does
      // not report a source that merely stayed busy, so the last step must be SQLITE_DONE as well.
      int finish = sqlite3_backup_finish(backup);
      if (step != SQLITE_DONE || finish != SQLITE_OK) failure = sqlite3_errmsg(dest);
    }
  }
  // An error found earlier is the more useful one, so a failed close is reported only when nothing
  // else went wrong.
  if (sqlite3_close_v2(dest) != SQLITE_OK && failure.empty()) failure = "cannot close the copy";
  if (!failure.empty())
    throw EBackupArchiveError("cannot copy \"" + aConnection.Path() + "\": " + failure);
}

// ZIP_CHECKCONS makes libzip compare the archive's headers with each other on opening, so an
// inconsistent archive is refused before any entry is looked at.
TZipPtr OpenForReading(const std::string& aArchive) {
  int code = 0;
  zip_t* zip = zip_open(aArchive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!zip) throw EBackupArchiveError("\"" + aArchive + "\": " + ZipOpenErrorText(code));
  return TZipPtr(zip);
}

}  // namespace

// ---- Description.

std::string BackupOSVersionString() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::string text;
    try {
      text = ReadFileBytes(path);
    } catch (...) {
      continue;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + pos, end - pos);
      if (line.substr(0, 12) == "PRETTY_NAME=") {
        std::string value(line.substr(12));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
          value = value.substr(1, value.size() - 2);
        return value;
      }
      pos = end + 1;
    }
  }
  return "Linux";
}

// Describes the running program and system. WriteBackupArchive replaces the timestamp with its own
// clock once the data has been collected.
TBackupInfo CurrentBackupInfo(int64_t aTimestamp) {
  TBackupInfo info;
  info.Timestamp = aTimestamp;
  info.OSVersionString = BackupOSVersionString();
  info.Platform = kBackupPlatformLinux;
  info.MajorVersion = ProgramMajorVersion();
  info.MinorVersion = ProgramMinorVersion();
  info.MicroVersion = ProgramMicroVersion();
  info.LiteralVersion = ProgramLiteralVersion();
  return info;
}

// The key names have to stay the same as those ExtractBackupInfo reads, or descriptions written
// here will not be recognised.
std::string BackupInfoText(const TBackupInfo& aInfo) {
  TMemIniFileBase ini;
  ini.WriteInt64(kBackupInfoSection, "Timestamp", aInfo.Timestamp);
  ini.WriteString(kBackupInfoSection, "OSVersionString", aInfo.OSVersionString);
  ini.WriteInteger(kBackupInfoSection, "Platform", aInfo.Platform);
  ini.WriteInteger(kBackupInfoSection, "MajorVersion", aInfo.MajorVersion);
  ini.WriteInteger(kBackupInfoSection, "MinorVersion", aInfo.MinorVersion);
  ini.WriteInteger(kBackupInfoSection, "MicroVersion", aInfo.MicroVersion);
  ini.WriteString(kBackupInfoSection, "LiteralVersion", aInfo.LiteralVersion);
  return ini.GetText();
}

// Timestamp, OSVersionString and Platform must all be present, otherwise the result is false and
// aInfo stays blank. The version keys are optional: an absent number reads as -1, which sets it
// apart from a real 0.
bool ExtractBackupInfo(const TMemIniFileBase& aIni, TBackupInfo& aInfo) {
  aInfo = TBackupInfo{};
  // Set explicitly, so that after a false result the platform does not depend on the structure's
  // default.
  aInfo.Platform = 0;
  if (!aIni.ValueExists(kBackupInfoSection, "Timestamp") || !aIni.ValueExists(kBackupInfoSection, "OSVersionString") ||
      !aIni.ValueExists(kBackupInfoSection, "Platform"))
    return false;
  aInfo.Timestamp = aIni.ReadInt64(kBackupInfoSection, "Timestamp", 0);
  aInfo.OSVersionString = aIni.ReadString(kBackupInfoSection, "OSVersionString", "");
  aInfo.Platform = aIni.ReadInteger(kBackupInfoSection, "Platform", 0);
  aInfo.MajorVersion = aIni.ReadInteger(kBackupInfoSection, "MajorVersion", -1);
  aInfo.MinorVersion = aIni.ReadInteger(kBackupInfoSection, "MinorVersion", -1);
  aInfo.MicroVersion = aIni.ReadInteger(kBackupInfoSection, "MicroVersion", -1);
  aInfo.LiteralVersion = aIni.ReadString(kBackupInfoSection, "LiteralVersion", "");
  return true;
}

// False means that the archive is readable but has no usable description; an archive or entry that
// cannot be read throws instead.
bool ExtractBackupInfo(const std::string& aArchive, TBackupInfo& aInfo) {
  aInfo = TBackupInfo{};
  TZipPtr zip = OpenForReading(aArchive);
  zip_int64_t index = zip_name_locate(zip.get(), kBackupInfoEntry, 0);
  if (index < 0) return false;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    throw EBackupArchiveError("\"" + aArchive + "\": " + ZipErrorText(zip.get()));
  // The description is a few hundred bytes; a huge one is not ours.
  if (st.size > (1u << 20)) throw EBackupArchiveError("\"" + aArchive + "\": backup.info is too large");
  zip_file_t* file = zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(index), 0);
  if (!file) throw EBackupArchiveError("\"" + aArchive + "\": " + ZipErrorText(zip.get()));
  // The buffer is sized from what the archive claims, which is why the 1 MiB limit is tested
  // before this line.
  std::string text(st.size, '\0');
  zip_int64_t got = zip_fread(file, text.data(), text.size());
  int closeRc = zip_fclose(file);
  // A short read or a failed close rejects the entry, so a partial description is not parsed.
  if (got != static_cast<zip_int64_t>(text.size()) || closeRc != 0)
    throw EBackupArchiveError("\"" + aArchive + "\": backup.info cannot be read");
  TMemIniFileBase ini;
  ini.SetText(text);
  return ExtractBackupInfo(ini, aInfo);
}

// ---- Backup.

std::vector<std::string> ListConfigIniFiles(const std::string& aFolder) {
  std::vector<std::string> out;
  WalkIniFiles(StripTrailingSlash(aFolder), "", out);
  return out;
}

// INI files are taken into memory and databases into scratch copies, then everything is compressed
// in zip_close. The new archive is synced before the rename and the folder after it, so a crash
// leaves the old archive or the complete new one under the target name.
void WriteBackupArchive(const TBackupRequest& aRequest) {
  auto report = [&](const std::string& aText) {
    if (aRequest.Report) aRequest.Report(aText);
  };
  const std::string root = StripTrailingSlash(aRequest.ConfigFolder);
  const auto now = [&] { return aRequest.Now ? aRequest.Now() : static_cast<int64_t>(std::time(nullptr)); };

  // Everything lands in a private folder beside the target first, so a
  // failure anywhere leaves the previous archive untouched.
  {
    // A bare file name has no folder part; the current folder is meant then.
    const std::string folder = ExtractFilePath(aRequest.ArchivePath);
    SweepBackupLeftovers(folder.empty() ? "." : folder);
  }
  TScratchFolder scratch(aRequest.ArchivePath);
  const std::string temporary = scratch.File("archive");
  int code = 0;
  // Declared after the scratch folder and so destroyed before it: the archive is discarded while
  // its files still exist. ZIP_EXCL insists on a new file.
  TZipPtr zip(zip_open(temporary.c_str(), ZIP_CREATE | ZIP_EXCL, &code));
  if (!zip) throw EBackupArchiveError("\"" + aRequest.ArchivePath + "\": " + ZipOpenErrorText(code));
  // The cast is there just because the callback state is a plain void*; CancelCallback reads the
  // request and does not change it.
  zip_register_cancel_callback_with_state(zip.get(), CancelCallback, nullptr, const_cast<TBackupRequest*>(&aRequest));

  report("Определение списка файлов");
  for (const auto& relative : ListConfigIniFiles(root)) {
    // Shows the file name without its folders: "a/b.ini" is reported as "b.ini", while a name
    // without a slash is reported whole.
    report(relative.substr(relative.rfind('/') == std::string::npos ? 0 : relative.rfind('/') + 1));
    const std::string path = root + "/" + relative;
    struct stat st {};
    time_t mtime = ::stat(path.c_str(), &st) == 0 ? st.st_mtime : static_cast<time_t>(now());
    // The file's bytes now: the archive is compressed later, when an INI
    // may have been rewritten meanwhile.
    std::string bytes = ReadFileBytes(path);
    // The source is created with its free flag set, so libzip later calls free() on the buffer and
    // it must come from malloc. An empty file asks for one byte, because malloc(0) may return null
    // and would look like lack of memory.
    void* copy = std::malloc(bytes.size() ? bytes.size() : 1);
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, bytes.data(), bytes.size());
    zip_source_t* source = zip_source_buffer(zip.get(), copy, bytes.size(), 1);
    // Without a source nobody owns the buffer, so it is freed before AddEntry turns the null into
    // an exception.
    if (!source) std::free(copy);
    AddEntry(zip.get(), relative, source, mtime);
  }

  {
    // All databases are copied at one moment: polling, the servers' reads and
    // the journal wait meanwhile.
    TMonitorsHeld held;
    // Every monitor is entered before the first copy starts; taking them one by one would give
    // databases of different moments. They are left at the end of this block, so the slow
    // compression does not hold anyone up.
    for (const auto& db : aRequest.Databases) held.Enter(db.Connection->Monitor());
    std::size_t n = 0;
    for (const auto& db : aRequest.Databases) {
      report(db.DisplayName);
      // Numbered names db0, db1 and so on cannot collide, and they are the form
      // SweepBackupLeftovers recognises. A change here needs the same change there.
      const std::string copy = scratch.File("db" + std::to_string(n++));
      CopyDatabase(*db.Connection, copy);
      ::chmod(copy.c_str(), 0600);
      // libzip opens and reads the copy during zip_close, not now, so the file must remain in the
      // scratch folder until then. Start 0 and length -1 mean the whole file.
      AddEntry(zip.get(), db.RelativePath, zip_source_file(zip.get(), copy.c_str(), 0, -1), static_cast<time_t>(now()));
    }
  }

  report("Создание описания резервной копии");
  TBackupInfo info = aRequest.Info;
  info.Timestamp = now();
  std::string text = BackupInfoText(info);
  void* copy = std::malloc(text.size());
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size());
  zip_source_t* source = zip_source_buffer(zip.get(), copy, text.size(), 1);
  if (!source) std::free(copy);
  AddEntry(zip.get(), kBackupInfoEntry, source, static_cast<time_t>(info.Timestamp));

  report("Сохранение архива на диск");
  if (zip_close(zip.get()) != 0) {
    // A cancelled close and a real failure both arrive as non-zero, so the request is asked again
    // to tell them apart. After a failed close the archive is still open, and the smart pointer
    // discards it.
    if (aRequest.Cancelled && aRequest.Cancelled())
      throw EBackupAborted("Процесс создания резервной копии был прерван пользователем!");
    throw EBackupArchiveError("\"" + aRequest.ArchivePath + "\": " + ZipErrorText(zip.get()));
  }
  // A successful zip_close has freed the handle; keeping it in the pointer would free it twice.
  zip.release();
  if (::chmod(temporary.c_str(), 0600) != 0) throw EBackupArchiveError(ErrnoText("cannot protect \"" + temporary + "\"", errno));
  // The contents must be on the disk before the name points to them, otherwise a crash after the
  // rename could leave an incomplete archive where the previous one was.
  FsyncPath(temporary, false);
  // The last chance to cancel: the rename below replaces the previous archive.
  if (aRequest.Cancelled && aRequest.Cancelled())
    throw EBackupAborted("Процесс создания резервной копии был прерван пользователем!");
  if (::rename(temporary.c_str(), aRequest.ArchivePath.c_str()) != 0)
    throw EBackupArchiveError(ErrnoText("cannot write \"" + aRequest.ArchivePath + "\"", errno));
  std::string folder = ExtractFilePath(aRequest.ArchivePath);
  // Syncing the folder makes the rename itself durable.
  FsyncPath(folder.empty() ? "." : folder, true);
}

// ---- Restore.

std::string CheckArchiveEntryName(std::string_view aStoredName, bool& aDirectory) {
  auto refuse = [&](const std::string& aWhy) -> std::string {
    throw EBackupArchiveError("\"" + std::string(aStoredName) + "\": " + aWhy);
  };
  if (aStoredName.find('\0') != std::string_view::npos) refuse("NUL in the name");
  std::string name(aStoredName);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty()) refuse("empty name");
  if (name.front() == '/') refuse("absolute path");
  // A name such as "C:\x" becomes "C:/x", which the leading-slash test above lets through.
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    refuse("drive letter");
  aDirectory = name.back() == '/';
  if (aDirectory) name.pop_back();
  std::vector<std::string> segments;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = name.find('/', pos);
    std::string segment = name.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // Refusing empty, "." and ".." segments keeps a name below the restore root. It also leaves
    // one spelling for each path, without which the duplicate check in ValidateBackupArchive would
    // miss "a//b.ini" beside "a/b.ini".
    if (segment.empty()) refuse("empty folder name");
    if (segment == "." || segment == "..") refuse("relative folder");
    segments.push_back(segment);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  if (aDirectory) return name + "/";
  if (segments.size() > 1 && segments[0] == kPkiFolder) refuse("this machine's certificates");
  const std::string& leaf = segments.back();
  // INI files may lie at any depth, the description just at the top, and databases directly in
  // "databases". A database backed up under a path outside this layout would give an archive that
  // restore refuses, so extend both together.
  bool inLayout = EndsWithNoCase(leaf, ".ini") || (segments.size() == 1 && leaf == kBackupInfoEntry) ||
                  (segments.size() == 2 && segments[0] == "databases" && EndsWithNoCase(leaf, ".sqlite3"));
  if (!inLayout) refuse("not a file of the configuration");
  return name;
}

// Works from the archive's directory alone: nothing is inflated or written, and the first problem
// throws. The entries come back in archive order, each with the index by which ExtractEntry opens
// it.
std::vector<TArchiveEntry> ValidateBackupArchive(const std::string& aArchive, const TRestoreLimits& aLimits,
                                                 const std::function<bool()>& aCancelled) {
  const auto checkCancelled = [&] {
    if (aCancelled && aCancelled()) throw EBackupAborted("cancelled");
  };
  TZipPtr zip = OpenForReading(aArchive);
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0) throw EBackupArchiveError("\"" + aArchive + "\": " + ZipErrorText(zip.get()));
  if (static_cast<uint64_t>(count) > aLimits.MaxEntries) throw EBackupArchiveError("\"" + aArchive + "\": too many entries");
  std::vector<TArchiveEntry> entries;
  std::set<std::string> names;
  uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    if (i % 1024 == 0) checkCancelled();
    zip_stat_t st;
    zip_stat_init(&st);
    // Raw mode returns the name's bytes as stored, without libzip converting their character set.
    if (zip_stat_index(zip.get(), i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      throw EBackupArchiveError("\"" + aArchive + "\": " + ZipErrorText(zip.get()));
    TArchiveEntry entry;
    entry.Index = i;
    entry.Name = CheckArchiveEntryName(st.name, entry.Directory);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip.get(), i, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
      // Entries made on Unix keep the file mode in the upper 16 bits: 0x81A40000 gives 0100644, a
      // regular file. A type of 0 means that none was recorded and is accepted.
      mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
      if (type != 0 && type != S_IFREG && type != S_IFDIR)
        throw EBackupArchiveError("\"" + entry.Name + "\": " + (type == S_IFLNK ? "symbolic link" : "special file"));
      if (type == S_IFDIR && !entry.Directory) throw EBackupArchiveError("\"" + entry.Name + "\": folder stored as a file");
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      throw EBackupArchiveError("\"" + entry.Name + "\": encrypted");
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
      throw EBackupArchiveError("\"" + entry.Name + "\": unknown compression");
    // A size that is not recorded counts as 0, and ExtractEntry then refuses the entry at its
    // first byte of data.
    entry.Size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    entry.CompressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    entry.ModificationTime = (st.valid & ZIP_STAT_MTIME) ? static_cast<int64_t>(st.mtime) : 0;
    if (entry.Directory && entry.Size != 0) throw EBackupArchiveError("\"" + entry.Name + "\": folder with data");
    // Small entries are exempt, since short repetitive text can compress very well. The division
    // drops the remainder: with a limit of 100 and 10 compressed bytes, 1009 bytes still pass and
    // 1010 do not. Testing for zero first avoids dividing by it.
    if (entry.Size > aLimits.MinRatioCheckBytes &&
        (entry.CompressedSize == 0 || entry.Size / entry.CompressedSize > aLimits.MaxRatio))
      throw EBackupArchiveError("\"" + entry.Name + "\": compression ratio too high");
    // Written as a subtraction so that huge sizes cannot overflow the sum; total stays at or below
    // the limit, so the difference cannot wrap either.
    if (entry.Size > aLimits.MaxTotalBytes - total) throw EBackupArchiveError("\"" + aArchive + "\": too large");
    total += entry.Size;
    // Without its slash a folder "a/" has the same key as a file "a", so the set catches that
    // clash as well as plain repeats.
    std::string key = entry.Directory ? entry.Name.substr(0, entry.Name.size() - 1) : entry.Name;
    if (!names.insert(key).second) throw EBackupArchiveError("\"" + entry.Name + "\": stored twice");
    entries.push_back(std::move(entry));
  }
  // A file and a folder of the same path, or a file used as a folder: each
  // folder level of each name is looked up among the files once.
  checkCancelled();
  // The views point into the names held by entries, so the set is built after the last push_back,
  // and entries must not change while it is in use.
  std::unordered_set<std::string_view> files;
  files.reserve(entries.size());
  for (const auto& e : entries)
    if (!e.Directory) files.insert(e.Name);
  std::size_t looked = 0;
  for (const auto& name : names) {
    if (++looked % 1024 == 0) checkCancelled();
    const std::string_view view(name);
    // For "a/b/c.ini" this looks up "a" and then "a/b". A file "x.ini" beside "x.ini/y.ini" is
    // caught here, before extraction would fail halfway.
    for (std::size_t slash = view.find('/'); slash != std::string_view::npos; slash = view.find('/', slash + 1))
      if (files.count(view.substr(0, slash))) throw EBackupArchiveError("\"" + name + "\": inside a file");
  }
  return entries;
}

// The old configuration stays on the disk until the new one is in place, so its space is not
// counted as available.
void CheckRestoreSpace(const std::vector<TArchiveEntry>& aEntries, const std::string& aConfigFolder,
                       const TRestoreLimits& aLimits) {
  // The nearest folder that exists holds the file system the restore fills.
  std::string folder = StripTrailingSlash(aConfigFolder);
  // Climbs one level at a time: if "/srv/a/b" and "/srv/a" are missing, "/srv" is measured.
  while (!DirectoryExists(folder) && folder.find('/') != std::string::npos && folder != "/") {
    folder = StripTrailingSlash(ExtractFilePath(folder));
    if (folder.empty()) folder = "/";
  }
  uint64_t free = 0, block = 4096;
  if (aLimits.FreeBytes) {
    free = aLimits.FreeBytes(folder);
  } else {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) throw EBackupArchiveError(ErrnoText("\"" + folder + "\"", errno));
    // f_bavail leaves out the blocks reserved for the superuser and is counted in units of
    // f_frsize.
    free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (vfs.f_frsize > 0) block = vfs.f_frsize;
  }
  // Each file takes whole blocks, and its folder entry and inode at least
  // one more.
  uint64_t needed = aLimits.FreeSpaceMargin;
  for (const auto& e : aEntries) {
    // With 4096-byte blocks a file of 5000 bytes counts as 1 full block, 1 begun block and 1
    // extra: 3 blocks, or 12288 bytes.
    const uint64_t blocks = e.Size / block + (e.Size % block ? 1 : 0) + 1;
    // Dividing the remaining range tells whether the multiplication and addition below would
    // overflow, without performing them.
    if (blocks > (UINT64_MAX - needed) / block) throw EBackupArchiveError("the backup does not fit on the disk");
    needed += blocks * block;
  }
  if (needed > free)
    throw EBackupArchiveError("the backup needs " + std::to_string(needed >> 20) + " MiB on the disk of \"" + folder +
                              "\", " + std::to_string(free >> 20) + " MiB are free");
}

namespace {

// The mode and group each restored path takes: those the same path has in
// the configuration folder, else those the folder's install gave the folder
// itself (a file gets its read and write bits, never others').
class TRestoreModes {
 public:
  explicit TRestoreModes(const std::string& aConfig) : FConfig(aConfig) {
    struct stat st {};
    if (::stat(aConfig.c_str(), &st) == 0) {
      FFolderMode = st.st_mode & 07777;
      FGid = st.st_gid;
    }
  }
  // Looks the path up in the live configuration, so it has to run before the swap moves the old
  // entries away. A path counts as existing if it is of the same kind, file or folder.
  void Apply(int aFd, const std::string& aRelative, bool aFolder) const {
    struct stat st {};
    mode_t mode;
    gid_t gid;
    if (::lstat((FConfig + "/" + aRelative).c_str(), &st) == 0 && (aFolder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) {
      mode = aFolder ? st.st_mode & 07777 : st.st_mode & 0777;
      gid = st.st_gid;
    } else {
      // With a folder mode of 0750 a new folder gets 0750 and a new file 0640. The owner's own
      // access is added in any case.
      mode = aFolder ? (FFolderMode & 07770) | 0700 : (FFolderMode & 0660) | 0600;
      gid = FGid;
    }
    // Not a member of the folder's group: the file stays in ours, as a new
    // file of this program would.
    if (gid != static_cast<gid_t>(-1) && ::fchown(aFd, static_cast<uid_t>(-1), gid) != 0) {
    }
    if (::fchmod(aFd, mode) != 0) throw EBackupArchiveError(ErrnoText("cannot set the mode of \"" + aRelative + "\"", errno));
  }

 private:
  std::string FConfig;
  mode_t FFolderMode = 0700;
  gid_t FGid = static_cast<gid_t>(-1);
};

// Creates each level that is followed by a slash: "a/b/c.ini" makes "a" and "a/b", and a folder
// entry "a/b/" makes the same two thanks to its final slash. Mode and group are applied just to
// levels created by this call.
void MakeFolders(const std::string& aRoot, const std::string& aRelative, const TRestoreModes& aModes) {
  std::size_t pos = 0;
  while ((pos = aRelative.find('/', pos)) != std::string::npos) {
    const std::string relative = aRelative.substr(0, pos);
    std::string path = aRoot + "/" + relative;
    if (::mkdir(path.c_str(), 0700) == 0) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) throw EBackupArchiveError(ErrnoText("cannot open \"" + path + "\"", errno));
      try {
        aModes.Apply(fd, relative, true);
      } catch (...) {
        ::close(fd);
        throw;
      }
      ::close(fd);
    } else if (errno != EEXIST) {
      throw EBackupArchiveError(ErrnoText("cannot create \"" + path + "\"", errno));
    }
    struct stat st {};
    // The level may have existed already, so it is checked to be a real folder; lstat makes a
    // symbolic link fail here.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw EBackupArchiveError("\"" + path + "\" is not a folder");
    ++pos;
  }
}

// Extracted files waiting to be made durable. The files are synced after the
// last one is written (or when too many are open) rather than each at its
// end: the inflating goes on while the disk writes, and one journal commit
// covers the metadata of them all. Nothing is swapped in before SyncAll.
class TPendingSyncs {
 public:
  TPendingSyncs() = default;
  TPendingSyncs(const TPendingSyncs&) = delete;
  TPendingSyncs& operator=(const TPendingSyncs&) = delete;
  // Reached with files left over when extraction failed; they are closed without a sync, as the
  // staging is thrown away.
  ~TPendingSyncs() {
    for (const auto& f : FFiles) ::close(f.first);
  }
  // Owns aFd from now on.
  void Add(int aFd, const std::string& aPath) {
    FFiles.emplace_back(aFd, aPath);
    // The 33rd file pushes out the oldest, so no more than 32 descriptors wait here however many
    // entries the archive has.
    if (FFiles.size() > kMaxOpen) SyncOldest();
  }
  void SyncAll() {
    while (!FFiles.empty()) SyncOldest();
  }

 private:
  static constexpr std::size_t kMaxOpen = 32;
  void SyncOldest() {
    // The pair is copied and removed from the queue before the sync can throw, otherwise the
    // destructor would close the same descriptor again.
    const auto [fd, path] = FFiles.front();
    FFiles.pop_front();
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) throw EBackupArchiveError(ErrnoText("cannot sync \"" + path + "\"", err));
  }
  std::deque<std::pair<int, std::string>> FFiles;
};

// On success the open descriptor passes to aSyncs; on the failure paths after opening, the
// descriptor and the ZIP entry are closed before the exception leaves.
void ExtractEntry(zip_t* aZip, const TArchiveEntry& aEntry, const std::string& aRoot, const TRestoreModes& aModes,
                  TPendingSyncs& aSyncs) {
  MakeFolders(aRoot, aEntry.Name, aModes);
  if (aEntry.Directory) return;
  const std::string path = aRoot + "/" + aEntry.Name;
  zip_file_t* file = zip_fopen_index(aZip, aEntry.Index, 0);
  if (!file) throw EBackupArchiveError("\"" + aEntry.Name + "\": " + ZipErrorText(aZip));
  // The tree is new and validation has refused duplicates, so an existing file here is an error;
  // O_EXCL reports it instead of overwriting.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    zip_fclose(file);
    throw EBackupArchiveError(ErrnoText("cannot create \"" + path + "\"", err));
  }
  try {
    aModes.Apply(fd, aEntry.Name, false);
  } catch (...) {
    ::close(fd);
    zip_fclose(file);
    throw;
  }
  // Small enough that what inflate just wrote is still in the CPU's cache
  // when write() copies it into the page cache: a 1 MiB buffer made every
  // byte travel through main memory twice more and cost a third of the
  // restore's time.
  std::vector<char> buffer(1 << 16);
  // written counts the inflated bytes, flushed those already handed to the write-back. With full
  // 64 KiB parts, the 8 MiB threshold below is reached every 128 reads.
  uint64_t written = 0, flushed = 0;
  std::string failure;
  while (failure.empty()) {
    zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
    if (got < 0) {
      failure = "\"" + aEntry.Name + "\": " + ZipErrorText(aZip);
      break;
    }
    if (got == 0) break;
    written += static_cast<uint64_t>(got);
    // The limits and the space check relied on the recorded size, so an entry that inflates to
    // more is stopped before the surplus is written.
    if (written > aEntry.Size) {
      failure = "\"" + aEntry.Name + "\": longer than stored";
      break;
    }
    // write() may take less than it was offered, so the rest is offered again, and an interrupted
    // call is repeated. A failure leaves this inner loop, and the outer one then ends because
    // failure is set.
    for (zip_int64_t done = 0; done < got;) {
      ssize_t n = ::write(fd, buffer.data() + done, static_cast<size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failure = ErrnoText("cannot write \"" + path + "\"", errno);
        break;
      }
      done += n;
    }
    // Start the write-back while the next part is inflated, so the sync
    // finds little left to do.
    if (written - flushed >= (8u << 20)) {
      ::sync_file_range(fd, static_cast<off_t>(flushed), static_cast<off_t>(written - flushed), SYNC_FILE_RANGE_WRITE);
      flushed = written;
    }
  }
  if (zip_fclose(file) != 0 && failure.empty()) failure = "\"" + aEntry.Name + "\": damaged";
  if (!failure.empty()) {
    ::close(fd);
    throw EBackupArchiveError(failure);
  }
  if (written - flushed > 0)
    ::sync_file_range(fd, static_cast<off_t>(flushed), static_cast<off_t>(written - flushed), SYNC_FILE_RANGE_WRITE);
  // Set after the last write, which would otherwise change the time again. An entry without a
  // recorded time keeps the time of extraction.
  if (aEntry.ModificationTime > 0) {
    timespec times[2] = {{aEntry.ModificationTime, 0}, {aEntry.ModificationTime, 0}};
    ::futimens(fd, times);
  }
  aSyncs.Add(fd, path);
}

}  // namespace

// Validation and the space check come before the first change to the folder. The new tree is then
// extracted and synced in staging, and the swap is a series of renames that can be undone. The
// result is a replacement and not a merge: top-level entries absent from the archive disappear,
// apart from those excluded below.
void RestoreBackupArchive(const std::string& aArchive, const std::string& aConfigFolder, const TRestoreLimits& aLimits,
                          const TRestoreHooks& aHooks) {
  const std::string config = StripTrailingSlash(aConfigFolder);
  // The top level of this folder is about to be moved away, so an empty path and the root are
  // refused.
  if (config.empty() || config == "/") throw EBackupArchiveError("no configuration folder");
  std::vector<TArchiveEntry> entries = ValidateBackupArchive(aArchive, aLimits);
  CheckRestoreSpace(entries, config, aLimits);
  TZipPtr zip = OpenForReading(aArchive);

  struct stat folder {};
  if (::lstat(config.c_str(), &folder) == 0) {
    if (!S_ISDIR(folder.st_mode)) throw EBackupArchiveError("\"" + config + "\" is not a folder");
  } else {
    ForceDirectories(config);
  }
  SweepRestoreLeftovers(config);
  // The staging lies inside the folder: its parent need not be ours to
  // write, the folder may be a mount point, and every move is a rename on
  // one file system.
  TScratchFolder staging(config, kRestoreStagingPrefix);
  // Reduces the staging path to its bare name, as ListFolderNames returns it, so the swap can
  // leave the staging where it is.
  const std::string stagingName = staging.Path().substr(config.size() + 1);
  const std::string restored = staging.File("new"), previous = staging.File("old");
  for (const auto& f : {restored, previous})
    if (::mkdir(f.c_str(), 0700) != 0) throw EBackupArchiveError(ErrnoText("cannot create \"" + f + "\"", errno));
  // Built once the folder is certain to exist, since new paths derive their mode and group from
  // it.
  const TRestoreModes modes(config);
  {
    TPendingSyncs syncs;
    for (const auto& entry : entries) {
      ExtractEntry(zip.get(), entry, restored, modes, syncs);
      // Tells that the entry is written, not yet that it is durable; that holds after SyncAll.
      if (aHooks.EntryWritten) aHooks.EntryWritten(entry.Name);
    }
    // Every file is on the disk before it takes the old one's place.
    syncs.SyncAll();
  }
  FsyncPath(restored, true);

  // The machine's key is no part of a backup: what this machine stored stays
  // readable, and an archive never carries what decrypts it.
  std::string key;
  // A key file needs to be left out of the move just when it lies directly in the configuration
  // folder.
  if (StripTrailingSlash(ExtractFilePath(SecretKeyPath())) == config) key = SecretKeyPath().substr(config.size() + 1);
  std::vector<std::string> olds, news = ListFolderNames(restored);
  for (const auto& name : ListFolderNames(config))
    if (name != stagingName && name != key && name != kPkiFolder && !IsScratchName(name, kRestoreStagingPrefix))
      olds.push_back(name);
  std::vector<std::pair<std::string, std::string>> moved;  // from, to
  try {
    // All old entries leave before the first new one enters, because a rename onto an existing
    // folder fails unless that folder is empty.
    for (const auto& name : olds) {
      if (::rename((config + "/" + name).c_str(), (previous + "/" + name).c_str()) != 0)
        throw EBackupArchiveError(ErrnoText("cannot move \"" + config + "/" + name + "\"", errno));
      // Recorded after the rename has succeeded, so the rollback touches completed moves alone.
      moved.emplace_back(config + "/" + name, previous + "/" + name);
    }
    for (const auto& name : news) {
      if (::rename((restored + "/" + name).c_str(), (config + "/" + name).c_str()) != 0)
        throw EBackupArchiveError(ErrnoText("cannot restore into \"" + config + "/" + name + "\"", errno));
      moved.emplace_back(restored + "/" + name, config + "/" + name);
    }
    FsyncPath(config, true);
  } catch (...) {
    // Back as it was, the last move first.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) ::rename(it->second.c_str(), it->first.c_str());
    throw;
  }
  // The staging folder goes with the previous entries.
}

// The mutex is held for the whole sweep, so no scratch folder can be created in this process
// between the listing and the lock test.
void SweepBackupLeftovers(const std::string& aFolder) {
  const std::string folder = StripTrailingSlash(aFolder);
  std::lock_guard<std::mutex> guard(ScratchLock());
  // Only what a backup writes there: the archive, libzip's temporary file
  // beside it, the database copies.
  const auto scratchFile = [](const std::string& aName) {
    if (aName == "archive") return true;
    // The eight characters of "archive." and six more make 14, the shape of libzip's temporary
    // name.
    if (aName.size() == 14 && aName.compare(0, 8, "archive.") == 0) return true;
    return aName.size() > 2 && aName.compare(0, 2, "db") == 0 &&
           std::all_of(aName.begin() + 2, aName.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // The shortest possible name is a dot, one character, another dot and six random characters, 9
  // in all; the second dot then stands seventh from the end.
  for (const auto& name : ListFolderNames(folder))
    if (name.size() > 8 && name[name.size() - 7] == '.' && IsScratchName(name, "."))
      SweepScratchFolder(folder + "/" + name, scratchFile);
}

void SweepRestoreLeftovers(const std::string& aConfigFolder) {
  const std::string config = StripTrailingSlash(aConfigFolder);
  if (config.empty() || config == "/") return;
  std::lock_guard<std::mutex> guard(ScratchLock());
  // The length is compared exactly: nine characters of prefix and six random ones. No filter is
  // passed, because a staging folder holds a whole configuration tree.
  for (const auto& name : ListFolderNames(config))
    if (name.size() == std::strlen(kRestoreStagingPrefix) + 6 && IsScratchName(name, kRestoreStagingPrefix))
      SweepScratchFolder(config + "/" + name, nullptr);
  // Earlier restores staged beside the folder.
  const std::string parent = ExtractFilePath(config);
  // For "/srv/conf" the parent is "/srv/" and the base ".conf.", so ".conf.Ab12Cd" in "/srv" is
  // matched.
  const std::string base = "." + config.substr(parent.size()) + ".";
  for (const auto& name : ListFolderNames(parent.empty() ? "." : parent))
    if (name.size() == base.size() + 6 && IsScratchName(name, base)) SweepScratchFolder(parent + name, nullptr);
}

// The caller names the folder and repeats what it expects in aAllowed; a mismatch throws before
// the disk is touched. A folder that does not exist counts as removed.
void RemoveFolderTree(const std::string& aPath, const std::vector<std::string>& aAllowed) {
  const std::string path = StripTrailingSlash(aPath);
  if (path.empty() || path == "/") throw std::runtime_error("refusing to remove \"" + aPath + "\"");
  bool allowed = std::any_of(aAllowed.begin(), aAllowed.end(), [&](const std::string& a) { return StripTrailingSlash(a) == path; });
  if (!allowed) throw std::runtime_error("refusing to remove \"" + aPath + "\": not the expected folder");
  struct stat self {}, parent {};
  if (::lstat(path.c_str(), &self) != 0) {
    if (errno == ENOENT) return;
    throw std::runtime_error(ErrnoText("cannot remove \"" + aPath + "\"", errno));
  }
  if (!S_ISDIR(self.st_mode)) throw std::runtime_error("refusing to remove \"" + aPath + "\": not a folder");
  // A parent on another device means that the folder is a mount point, and a parent with the same
  // inode means that it is the root directory; both are refused.
  if (::stat((path + "/..").c_str(), &parent) != 0 || parent.st_dev != self.st_dev || parent.st_ino == self.st_ino)
    throw std::runtime_error("refusing to remove \"" + aPath + "\": a mount root");
  auto remove = [](const char* aFile, const struct stat*, int, FTW*) -> int { return ::remove(aFile) == 0 ? 0 : -1; };
  // FTW_DEPTH visits the contents before their folder, since a folder must be empty to be removed.
  // FTW_PHYS removes symbolic links rather than following them, and FTW_MOUNT stays on one file
  // system. The first failed removal ends the walk.
  if (::nftw(path.c_str(), remove, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0)
    throw std::runtime_error(ErrnoText("cannot remove \"" + aPath + "\"", errno));
}

}  // namespace mrl
