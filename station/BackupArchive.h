#pragma once
// The backup archive (".mrlzip"): every INI file of the configuration folder,
// an online copy of each open database and "backup.info", as a ZIP file with
// Deflate entries, UTF-8 names and "\" between folder names. The archive is
// streamed into a private temporary folder beside the target, synced and
// renamed over it, so a failed or cancelled backup leaves the previous
// archive as it was. The restore checks every entry of an archive before it
// touches anything, extracts into a staging folder inside the configuration
// folder and moves its contents in by rename, so a folder whose parent is not
// ours to write (or that is a mount point) can be restored, and the machine's
// own files (the secret key, the OPC UA certificates and private key under
// pki/, which no archive carries) stay.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mrl {

class TMemIniFileBase;
class TSQLiteConnection;

inline constexpr const char* kBackupInfoEntry = "backup.info";
inline constexpr const char* kBackupInfoSection = "BackupInfo";
// The operating-system family stored in "backup.info".
inline constexpr int kBackupPlatformLinux = 5;

struct TBackupInfo {
  int64_t Timestamp = 0;
  std::string OSVersionString;
  int Platform = 0;
  int MajorVersion = -1, MinorVersion = -1, MicroVersion = -1;
  std::string LiteralVersion;
};

// The description text of this machine (os-release PRETTY_NAME), only ever
// compared for equality.
std::string BackupOSVersionString();
// The description of a backup made now on this machine by this program.
TBackupInfo CurrentBackupInfo(int64_t aTimestamp);
// "backup.info"'s text.
std::string BackupInfoText(const TBackupInfo& aInfo);
// False unless the section holds "Timestamp", "OSVersionString" and
// "Platform"; missing version numbers read as -1.
bool ExtractBackupInfo(const TMemIniFileBase& aIni, TBackupInfo& aInfo);
// From an archive: false when it has no "backup.info"; an unreadable archive
// throws EBackupArchiveError.
bool ExtractBackupInfo(const std::string& aArchive, TBackupInfo& aInfo);

class EBackupArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A report refused the backup's going on (the user pressed Cancel).
class EBackupAborted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One database of the backup: the open connection, whose monitor is held
// while it is copied, and its path relative to the configuration folder with
// '/' between folders.
struct TBackupDatabase {
  TSQLiteConnection* Connection = nullptr;
  std::string RelativePath;
  std::string DisplayName;  // the progress report
};

struct TBackupRequest {
  std::string ConfigFolder;  // with or without trailing '/'
  std::string ArchivePath;
  // Devices in list order, then the journal.
  std::vector<TBackupDatabase> Databases;
  TBackupInfo Info;  // Timestamp is set when the entry is made
  // Each step's report; may throw EBackupAborted to stop. Called from the
  // backing-up thread, also while the database monitors are held.
  std::function<void(const std::string&)> Report;
  // Asked while the archive is compressed and written; true stops it.
  std::function<bool()> Cancelled;
  // The clock of "Timestamp" (Unix seconds).
  std::function<int64_t()> Now;
};

// Writes the archive; throws (EBackupAborted, EBackupArchiveError,
// ESQLiteError) with nothing left behind and the previous archive intact.
void WriteBackupArchive(const TBackupRequest& aRequest);

// Relative paths of the "*.ini" files of a folder and its subfolders ('/'
// between folders), in the walk's order (names sorted in each folder).
std::vector<std::string> ListConfigIniFiles(const std::string& aFolder);

// ---- Restore.

struct TRestoreLimits {
  uint64_t MaxTotalBytes = 64ull << 30;
  uint32_t MaxEntries = 100000;
  // Entries above MinRatioCheckBytes may expand at most this many times.
  uint64_t MaxRatio = 200;
  uint64_t MinRatioCheckBytes = 1u << 20;
  // What a restore leaves free on the configuration folder's file system
  // besides what it writes: the station records there.
  uint64_t FreeSpaceMargin = 256ull << 20;
  // The bytes free for us on a folder's file system; statvfs when unset.
  std::function<uint64_t(const std::string& aFolder)> FreeBytes;
};

struct TArchiveEntry {
  uint64_t Index = 0;
  std::string Name;  // normalised, '/' between folders
  bool Directory = false;
  uint64_t Size = 0, CompressedSize = 0;
  int64_t ModificationTime = 0;
};

// Normalises "\" to "/" and checks one stored name: no absolute path, drive
// letter, "." or ".." segment, empty segment or NUL; inside the layout
// ("*.ini" anywhere, "databases/*.sqlite3", "backup.info", folders). Returns
// the normalised name, or throws EBackupArchiveError saying why.
std::string CheckArchiveEntryName(std::string_view aStoredName, bool& aDirectory);

// Every entry checked (names, kinds, duplicates, sizes, ratios) before
// anything is written; throws EBackupArchiveError naming the first problem,
// EBackupAborted when aCancelled says so.
std::vector<TArchiveEntry> ValidateBackupArchive(const std::string& aArchive, const TRestoreLimits& aLimits = {},
                                                 const std::function<bool()>& aCancelled = nullptr);
// Throws EBackupArchiveError unless the entries, as the file system will
// store them, fit into the free space of aConfigFolder's file system with
// the margin to spare.
void CheckRestoreSpace(const std::vector<TArchiveEntry>& aEntries, const std::string& aConfigFolder,
                       const TRestoreLimits& aLimits = {});

struct TRestoreHooks {
  // Called after each entry is written into the staging folder; a test
  // throws here to fail a restore half-way.
  std::function<void(const std::string& aName)> EntryWritten;
};

// Validates, extracts into a staging folder inside aConfigFolder and moves
// the restored entries in; the previous ones are kept until every move
// succeeded, then removed. The secret key of this machine and its pki/
// folder stay. Files and folders take the mode and group the same path had,
// new ones those of
// aConfigFolder (a portable service's group keeps write access). Throws with
// aConfigFolder as it was when anything fails.
void RestoreBackupArchive(const std::string& aArchive, const std::string& aConfigFolder,
                          const TRestoreLimits& aLimits = {}, const TRestoreHooks& aHooks = {});

// Removes what killed backups left beside their archives in aFolder (their
// private folders ".<archive>.XXXXXX" holding only our scratch files), and
// what killed restores left in and beside aConfigFolder. A folder another
// backup of this process or of another one still works in is left alone.
// Never throws.
void SweepBackupLeftovers(const std::string& aFolder);
void SweepRestoreLeftovers(const std::string& aConfigFolder);

// Removes a folder tree without following links or leaving the file system,
// only when aPath is one of aAllowed (compared without trailing '/') and is
// neither "/" nor a mount root. Throws std::runtime_error otherwise.
void RemoveFolderTree(const std::string& aPath, const std::vector<std::string>& aAllowed);

}  // namespace mrl
