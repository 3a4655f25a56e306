// Guards the backup archive: its layout read back with libzip, consistent database copies under a writer, the previous archive kept on failure, a restore that refuses hostile or oversized archives before touching the configuration folder and keeps the machine's key and the folder's modes, and the sweep of what killed backups and restores left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/IniFile.h"
#include "platform/SecretStore.h"
#include "platform/Sqlite.h"
#include "station/BackupArchive.h"

namespace fs = std::filesystem;
using namespace mrl;

namespace {

std::string Slurp(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spit(const fs::path& aPath, const std::string& aText) {
  fs::create_directories(aPath.parent_path());
  std::ofstream(aPath, std::ios::binary) << aText;
}

// Every file under a folder with its bytes: "byte-identical" compares these.
std::map<std::string, std::string> Snapshot(const fs::path& aRoot) {
  std::map<std::string, std::string> out;
  if (!fs::exists(aRoot)) return out;
  for (const auto& e : fs::recursive_directory_iterator(aRoot))
    out[fs::relative(e.path(), aRoot).string() + (e.is_directory() ? "/" : "")] = e.is_directory() ? "" : Slurp(e.path());
  return out;
}

std::vector<std::string> Names(const fs::path& aFolder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(aFolder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct TZipEntry {
  std::string Name;
  std::string Data;
  uint32_t UnixMode = 0;  // 0: libzip's default attributes
};

void MakeZip(const fs::path& aPath, const std::vector<TZipEntry>& aEntries) {
  int code = 0;
  zip_t* zip = zip_open(aPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(zip, nullptr);
  for (const auto& e : aEntries) {
    zip_source_t* s = zip_source_buffer(zip, e.Data.data(), e.Data.size(), 0);
    zip_int64_t i = zip_file_add(zip, e.Name.c_str(), s, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0) << e.Name << ": " << zip_strerror(zip);
    zip_set_file_compression(zip, i, ZIP_CM_DEFLATE, 9);
    if (e.UnixMode) zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, e.UnixMode << 16);
  }
  ASSERT_EQ(zip_close(zip), 0);
}

class BackupArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mrl-backup-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    config_ = root_ / "talvomirelon";
    out_ = root_ / "out";
    fs::create_directories(out_);
    Spit(config_ / "users.ini", "[Users]\r\nCount=0\r\n");
    Spit(config_ / "devices" / "{11111111-2222-3333-4444-555555555555}.ini", "[Device]\r\nName=Печь №1\r\n");
    Spit(config_ / "charts" / "user" / "chart.ini", "[Chart]\r\n");
    Spit(config_ / "notes.txt", "not configuration");
    fs::create_directories(config_ / "databases");
    device_ = std::make_unique<TSQLiteConnection>((config_ / "databases" / "{11111111-2222-3333-4444-555555555555}.sqlite3").string());
    device_->ExecuteScript("CREATE TABLE Measures (Id INTEGER PRIMARY KEY, Value REAL)");
    journal_ = std::make_unique<TSQLiteConnection>((config_ / "databases" / "journal.sqlite3").string());
    journal_->ExecuteScript("CREATE TABLE Events (Text TEXT); INSERT INTO Events VALUES ('start')");
  }
  void TearDown() override {
    device_.reset();
    journal_.reset();
    fs::remove_all(root_);
  }

  TBackupRequest Request(const fs::path& aArchive) {
    TBackupRequest r;
    r.ConfigFolder = config_.string() + "/";
    r.ArchivePath = aArchive.string();
    r.Databases = {{device_.get(), "databases/{11111111-2222-3333-4444-555555555555}.sqlite3", "Печь №1"},
                   {journal_.get(), "databases/journal.sqlite3", "Журнал событий"}};
    r.Info = CurrentBackupInfo(0);
    r.Now = [] { return int64_t{1700000000}; };
    return r;
  }

  fs::path root_, config_, out_;
  std::unique_ptr<TSQLiteConnection> device_, journal_;
};

TEST_F(BackupArchive, ReadsBackWithTheStoredLayout) {
  const fs::path archive = out_ / "a.mrlzip";
  // An old time, so that "now" cannot pass for it.
  struct utimbuf old {1577880000, 1577880000};
  ::utime((config_ / "users.ini").c_str(), &old);
  std::vector<std::string> reports;
  TBackupRequest r = Request(archive);
  r.Report = [&](const std::string& s) { reports.push_back(s); };
  WriteBackupArchive(r);

  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Names(out_), std::vector<std::string>{"a.mrlzip"}) << "no temporary left behind";

  int code = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  ASSERT_NE(zip, nullptr);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t zs;
    ASSERT_EQ(zip_stat_index(zip, i, ZIP_FL_ENC_RAW, &zs), 0);
    names.push_back(zs.name);
    EXPECT_EQ(zs.comp_method, ZIP_CM_DEFLATE) << zs.name;
    // ZIP times count in two-second steps.
    if (names.back() == "users.ini") EXPECT_LE(std::llabs(static_cast<long long>(zs.mtime) - 1577880000), 1);
  }
  zip_close(zip);
  EXPECT_EQ(names, (std::vector<std::string>{"users.ini", "charts\\user\\chart.ini",
                                             "devices\\{11111111-2222-3333-4444-555555555555}.ini",
                                             "databases\\{11111111-2222-3333-4444-555555555555}.sqlite3",
                                             "databases\\journal.sqlite3", "backup.info"}));
  EXPECT_EQ(reports.front(), "Определение списка файлов");
  EXPECT_NE(std::find(reports.begin(), reports.end(), "Печь №1"), reports.end());
  EXPECT_EQ(reports.back(), "Сохранение архива на диск");

  TBackupInfo info;
  ASSERT_TRUE(ExtractBackupInfo(archive.string(), info));
  EXPECT_EQ(info.Timestamp, 1700000000);
  EXPECT_EQ(info.Platform, kBackupPlatformLinux);
  EXPECT_EQ(info.OSVersionString, BackupOSVersionString());
  EXPECT_FALSE(info.OSVersionString.empty());
}

TEST(BackupInfo, ExtractsRequiredKeysAndDefaults) {
  struct TCase {
    const char* text;
    bool ok;
    int micro;
  } cases[] = {
      {"[BackupInfo]\nTimestamp=5\nOSVersionString=x\nPlatform=0\nMajorVersion=1\nMinorVersion=2\n", true, -1},
      {"[BackupInfo]\nTimestamp=5\nOSVersionString=x\nMicroVersion=3\n", false, -1},
      {"[backupinfo]\ntimestamp=5\nosversionstring=\nplatform=5\nMicroVersion=3\n", true, 3},
      {"", false, -1},
  };
  for (const auto& c : cases) {
    TMemIniFileBase ini;
    ini.SetText(c.text);
    TBackupInfo info;
    EXPECT_EQ(ExtractBackupInfo(ini, info), c.ok) << c.text;
    EXPECT_EQ(info.MicroVersion, c.micro) << c.text;
  }
}

TEST_F(BackupArchive, ArchiveWithoutDescriptionIsNotABackup) {
  const fs::path archive = out_ / "plain.zip";
  MakeZip(archive, {{"users.ini", "x"}});
  TBackupInfo info;
  EXPECT_FALSE(ExtractBackupInfo(archive.string(), info));
  Spit(out_ / "junk.mrlzip", "this is no zip");
  EXPECT_THROW(ExtractBackupInfo((out_ / "junk.mrlzip").string(), info), EBackupArchiveError);
}

TEST_F(BackupArchive, CopyWhileWritingRestoresEveryCommittedRow) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> committed{0};
  std::thread writer([&] {
    for (int64_t i = 1; !stop && i < 200000; ++i) {
      TSQLiteTransaction t(*device_);
      device_->Prepare("INSERT INTO Measures (Id, Value) VALUES (?, ?)").Bind(1, i).Bind(2, i * 0.5).Execute();
      t.Commit();
      committed = i;
    }
  });
  // Wait until the writer is under way.
  for (int i = 0; i < 100000 && committed < 50; ++i) std::this_thread::yield();
  int64_t beforeCopy = -1;
  TBackupRequest r = Request(out_ / "busy.mrlzip");
  r.Report = [&](const std::string& s) {
    if (s == "Печь №1") beforeCopy = committed;
  };
  WriteBackupArchive(r);
  stop = true;
  writer.join();
  ASSERT_GE(beforeCopy, 50);

  device_.reset();
  journal_.reset();
  RestoreBackupArchive((out_ / "busy.mrlzip").string(), config_.string());
  TSQLiteConnection restored((config_ / "databases" / "{11111111-2222-3333-4444-555555555555}.sqlite3").string());
  EXPECT_EQ(restored.QueryText("PRAGMA integrity_check"), "ok");
  int64_t rows = *restored.QueryInt64("SELECT COUNT(*) FROM Measures");
  EXPECT_GE(rows, beforeCopy);
  EXPECT_EQ(*restored.QueryInt64("SELECT MAX(Id) FROM Measures"), rows) << "rows are a committed prefix";
  EXPECT_TRUE(fs::exists(config_ / "backup.info"));
  EXPECT_FALSE(fs::exists(config_ / "notes.txt")) << "the old folder went with the swap";
}

TEST_F(BackupArchive, CancelOrFullFolderKeepsThePreviousArchive) {
  const fs::path archive = out_ / "keep.mrlzip";
  WriteBackupArchive(Request(archive));
  const std::string previous = Slurp(archive);
  {
    TBackupRequest r = Request(archive);
    r.Cancelled = [] { return true; };
    EXPECT_THROW(WriteBackupArchive(r), EBackupAborted);
  }
  {
    TBackupRequest r = Request(archive);
    r.Report = [](const std::string& s) {
      if (s == "Журнал событий") throw EBackupAborted("stop");
    };
    EXPECT_THROW(WriteBackupArchive(r), EBackupAborted);
  }
  {
    // A folder that takes no more than a few kilobytes.
    for (int i = 0; i < 2000; ++i) device_->Prepare("INSERT INTO Measures (Value) VALUES (random())").Execute();
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 16 * 1024;
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_ANY_THROW(WriteBackupArchive(Request(archive)));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
  }
  EXPECT_EQ(Slurp(archive), previous);
  EXPECT_EQ(Names(out_), std::vector<std::string>{"keep.mrlzip"});
}

TEST_F(BackupArchive, HostileArchivesAreRefusedBeforeAnythingChanges) {
  device_.reset();
  journal_.reset();
  const auto before = Snapshot(config_);
  const std::string info = BackupInfoText(CurrentBackupInfo(1));
  const std::string zeros(4u << 20, '\0');
  struct TCase {
    const char* why;
    std::vector<TZipEntry> entries;
  } cases[] = {
      {"relative folder", {{"..\\evil.ini", "x"}}},
      {"relative folder", {{"devices/../../evil.ini", "x"}}},
      {"absolute path", {{"/tmp/abs.ini", "x"}}},
      {"drive letter", {{"C:\\evil.ini", "x"}}},
      {"empty folder name", {{"devices\\\\x.ini", "x"}}},
      {"symbolic link", {{"link.ini", "/etc/passwd", S_IFLNK | 0777}}},
      {"special file", {{"dev.ini", "", S_IFCHR | 0600}}},
      {"stored twice", {{"devices\\a.ini", "1"}, {"devices/a.ini", "2"}}},
      {"not a file of the configuration", {{"evil.sh", "#!/bin/sh"}}},
      {"not a file of the configuration", {{"journal.sqlite3", "x"}}},
      {"compression ratio too high", {{"databases\\journal.sqlite3", zeros}}},
      {"inside a file", {{"x.ini", ""}, {"x.ini\\y.ini", "x"}}},
      {"inside a file", {{"a\\b\\c.ini", "x"}, {"a\\b\\c.ini\\d\\e.ini", "x"}}},
  };
  for (const auto& c : cases) {
    const fs::path archive = out_ / "hostile.mrlzip";
    std::vector<TZipEntry> entries = c.entries;
    entries.push_back({"backup.info", info});
    MakeZip(archive, entries);
    try {
      RestoreBackupArchive(archive.string(), config_.string());
      ADD_FAILURE() << c.entries.front().Name << " was restored";
    } catch (const EBackupArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
    EXPECT_EQ(Snapshot(config_), before) << c.entries.front().Name;
    EXPECT_EQ(Names(root_), (std::vector<std::string>{"out", "talvomirelon"})) << c.entries.front().Name;
  }
  EXPECT_FALSE(fs::exists("/tmp/abs.ini"));
}

TEST_F(BackupArchive, TotalSizeIsCapped) {
  const fs::path archive = out_ / "big.mrlzip";
  MakeZip(archive, {{"a.ini", std::string(3000, 'a')}, {"b.ini", std::string(3000, 'b')}});
  TRestoreLimits limits;
  limits.MaxTotalBytes = 5000;
  EXPECT_THROW(ValidateBackupArchive(archive.string(), limits), EBackupArchiveError);
  limits.MaxTotalBytes = 6000;
  EXPECT_EQ(ValidateBackupArchive(archive.string(), limits).size(), 2u);
}

TEST_F(BackupArchive, ArchiveFromTheOtherPlatformRestores) {
  device_.reset();
  journal_.reset();
  TBackupInfo windows;
  windows.Timestamp = 1600000000;
  windows.OSVersionString = "Windows 10 (Version 22H2, OS Build 19045.1, 64-bit Edition)";
  windows.Platform = 0;
  const fs::path archive = out_ / "windows.mrlzip";
  MakeZip(archive, {{"users.ini", "[Users]\r\n"},
                    {"devices\\{AAAAAAAA-2222-3333-4444-555555555555}.ini", "[Device]\r\n"},
                    {"charts\\Иван\\график.ini", "[Chart]\r\n"},
                    {"databases\\journal.sqlite3", "not checked here"},
                    {"backup.info", BackupInfoText(windows)}});
  TBackupInfo info;
  ASSERT_TRUE(ExtractBackupInfo(archive.string(), info));
  EXPECT_EQ(info.Platform, 0);
  RestoreBackupArchive(archive.string(), config_.string());
  EXPECT_EQ(Snapshot(config_), (std::map<std::string, std::string>{
                                   {"backup.info", BackupInfoText(windows)},
                                   {"charts/", ""},
                                   {"charts/Иван/", ""},
                                   {"charts/Иван/график.ini", "[Chart]\r\n"},
                                   {"databases/", ""},
                                   {"databases/journal.sqlite3", "not checked here"},
                                   {"devices/", ""},
                                   {"devices/{AAAAAAAA-2222-3333-4444-555555555555}.ini", "[Device]\r\n"},
                                   {"users.ini", "[Users]\r\n"}}));
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"out", "talvomirelon"}));
}

TEST_F(BackupArchive, FailureDuringExtractionKeepsTheOldFolder) {
  const fs::path archive = out_ / "good.mrlzip";
  WriteBackupArchive(Request(archive));
  device_.reset();
  journal_.reset();
  const auto before = Snapshot(config_);
  TRestoreHooks hooks;
  int written = 0;
  hooks.EntryWritten = [&](const std::string&) {
    if (++written == 3) throw std::runtime_error("disk gone");
  };
  EXPECT_THROW(RestoreBackupArchive(archive.string(), config_.string(), {}, hooks), std::runtime_error);
  EXPECT_EQ(Snapshot(config_), before);
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"out", "talvomirelon"}));
}

TEST_F(BackupArchive, ManySmallEntriesMustFitTheFreeSpace) {
  device_.reset();
  journal_.reset();
  // Entries of 1 MiB pass the ratio check however well they compress.
  const std::string zeros(1u << 20, '\0');
  std::vector<TZipEntry> entries;
  for (int i = 0; i < 40; ++i) entries.push_back({"devices\\" + std::to_string(i) + ".ini", zeros});
  entries.push_back({"backup.info", BackupInfoText(CurrentBackupInfo(1))});
  const fs::path archive = out_ / "many.mrlzip";
  MakeZip(archive, entries);
  const auto before = Snapshot(config_);
  struct TCase {
    uint64_t free;
    bool restores;
  } cases[] = {{200ull << 20, false}, {(256ull + 40) << 20, false}, {400ull << 20, true}};
  for (const auto& c : cases) {
    TRestoreLimits limits;
    std::string asked;
    limits.FreeBytes = [&](const std::string& aFolder) {
      asked = aFolder;
      return c.free;
    };
    if (c.restores) {
      RestoreBackupArchive(archive.string(), config_.string(), limits);
      EXPECT_EQ(Slurp(config_ / "devices" / "39.ini"), zeros);
    } else {
      EXPECT_THROW(RestoreBackupArchive(archive.string(), config_.string(), limits), EBackupArchiveError) << c.free;
      EXPECT_EQ(Snapshot(config_), before) << c.free;
    }
    EXPECT_EQ(asked, config_.string());
  }
  // A folder not made yet counts on the disk it will be made on.
  std::string asked;
  TRestoreLimits limits;
  limits.FreeBytes = [&](const std::string& aFolder) {
    asked = aFolder;
    return uint64_t{0};
  };
  EXPECT_THROW(CheckRestoreSpace(ValidateBackupArchive(archive.string()), (root_ / "new" / "talvomirelon").string(), limits),
               EBackupArchiveError);
  EXPECT_EQ(asked, root_.string());
  EXPECT_NO_THROW(CheckRestoreSpace({}, config_.string())) << "this machine's disk has room for nothing";
}

TEST_F(BackupArchive, TheCheckStopsWhenCancelled) {
  const fs::path archive = out_ / "c.mrlzip";
  WriteBackupArchive(Request(archive));
  EXPECT_THROW(ValidateBackupArchive(archive.string(), {}, [] { return true; }), EBackupAborted);
  EXPECT_EQ(ValidateBackupArchive(archive.string(), {}, [] { return false; }).size(), 6u);
}

// The restore keeps this machine's key (the stored secrets stay readable)
// and gives each path the mode and group the folder's install set.
TEST_F(BackupArchive, RestoreKeepsTheKeyAndTheFoldersModes) {
  SetSecretKeyPath((config_ / "secret.key").string());
  const std::string stored = ProtectSecret("пароль");
  Spit(config_ / "smtpclient.ini", "[SMTPClient]\r\nPassword=" + stored + "\r\n");
  const fs::path archive = out_ / "k.mrlzip";
  WriteBackupArchive(Request(archive));
  device_.reset();
  journal_.reset();
  const std::string key = Slurp(config_ / "secret.key");
  ASSERT_EQ(key.size(), 32u);

  // A portable install: the folder and its tree belong to the service's
  // group, which may write them.
  const gid_t group = ::geteuid() == 0 ? 4321 : ::getegid();
  for (const auto& e : fs::recursive_directory_iterator(config_)) {
    ASSERT_EQ(::lchown(e.path().c_str(), static_cast<uid_t>(-1), group), 0);
    ::chmod(e.path().c_str(), e.is_directory() ? 02770 : 0660);
  }
  ASSERT_EQ(::chown(config_.c_str(), static_cast<uid_t>(-1), group), 0);
  ASSERT_EQ(::chmod(config_.c_str(), 02770), 0);
  ::chmod((config_ / "users.ini").c_str(), 0640);  // an old file keeps its own mode
  fs::remove_all(config_ / "charts");              // new again: the folder's
  const mode_t mask = ::umask(022);
  RestoreBackupArchive(archive.string(), config_.string());
  ::umask(mask);

  EXPECT_EQ(Slurp(config_ / "secret.key"), key);
  EXPECT_EQ(UnprotectSecret(stored), "пароль");
  EXPECT_NE(Slurp(config_ / "smtpclient.ini").find(stored), std::string::npos);
  struct TCase {
    const char* path;
    mode_t mode;
  } cases[] = {{"users.ini", 0640}, {"smtpclient.ini", 0660}, {"devices", 02770}, {"charts", 02770},
               {"charts/user", 02770}, {"charts/user/chart.ini", 0660}, {"databases/journal.sqlite3", 0660}};
  for (const auto& c : cases) {
    struct stat st {};
    ASSERT_EQ(::lstat((config_ / c.path).c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
    EXPECT_EQ(st.st_gid, group) << c.path;
  }
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"out", "talvomirelon"}));
  SetSecretKeyPath("");
}

// The OPC UA certificate folders are this machine's: the private key never
// goes into an archive (not even a file there named like a configuration
// file), and a restore keeps the certificate, the key and the trust lists.
TEST_F(BackupArchive, TheCertificateFoldersStayOutOfArchivesAndOverRestores) {
  const fs::path own = config_ / "pki" / "own";
  fs::create_directories(own);
  fs::create_directories(config_ / "pki" / "trusted");
  Spit(own / "key.pem", "-----BEGIN PRIVATE KEY-----\nthis machine\n");
  Spit(own / "cert.der", "certificate of this machine");
  Spit(own / "names.ini", "[Own]\r\nKey=inside\r\n");
  Spit(config_ / "pki" / "trusted" / "peer.der", "a trusted peer");
  const fs::path archive = out_ / "p.mrlzip";
  WriteBackupArchive(Request(archive));
  for (const auto& entry : ValidateBackupArchive(archive.string(), {}, {}))
    EXPECT_NE(entry.Name.find("pki"), 0u) << entry.Name;

  // Another machine's restore of the same archive: its own pair stays.
  Spit(own / "key.pem", "-----BEGIN PRIVATE KEY-----\nthe machine restored on\n");
  RestoreBackupArchive(archive.string(), config_.string());
  EXPECT_EQ(Slurp(own / "key.pem"), "-----BEGIN PRIVATE KEY-----\nthe machine restored on\n");
  EXPECT_EQ(Slurp(own / "cert.der"), "certificate of this machine");
  EXPECT_EQ(Slurp(config_ / "pki" / "trusted" / "peer.der"), "a trusted peer");
  EXPECT_TRUE(fs::exists(config_ / "users.ini")) << "the rest was restored";
}

// A desktop user may write the configuration folder but not its parent (the
// standard folder under /var/lib); the restore needs only the folder.
TEST_F(BackupArchive, RestoreNeedsOnlyTheFolderItself) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const fs::path archive = out_ / "u.mrlzip";
  WriteBackupArchive(Request(archive));
  device_.reset();
  journal_.reset();
  Spit(config_ / "devices" / "stale.ini", "[Device]\r\n");
  const uid_t nobody = 65534;
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(out_.c_str(), 0755), 0);
  ::chmod(archive.c_str(), 0644);
  for (const auto& e : fs::recursive_directory_iterator(config_)) ::lchown(e.path().c_str(), nobody, nobody);
  ASSERT_EQ(::chown(config_.c_str(), nobody, nobody), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
    try {
      RestoreBackupArchive(archive.string(), config_.string());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(config_ / "devices" / "stale.ini"));
  EXPECT_TRUE(fs::exists(config_ / "devices" / "{11111111-2222-3333-4444-555555555555}.ini"));
  EXPECT_EQ(Names(config_), (std::vector<std::string>{"backup.info", "charts", "databases", "devices", "users.ini"}));
}

// The configuration folder may be a file system of its own.
TEST_F(BackupArchive, RestoreIntoAMountPoint) {
  const fs::path archive = out_ / "m.mrlzip";
  WriteBackupArchive(Request(archive));
  device_.reset();
  journal_.reset();
  fs::remove_all(config_);
  fs::create_directory(config_);
  if (::mount("tmpfs", config_.c_str(), "tmpfs", 0, "size=512m") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  struct TUnmount {
    std::string Path;
    ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{config_.string()};
  Spit(config_ / "stale.ini", "[Stale]\r\n");
  RestoreBackupArchive(archive.string(), config_.string());
  EXPECT_EQ(Names(config_), (std::vector<std::string>{"backup.info", "charts", "databases", "devices", "users.ini"}));
  EXPECT_EQ(Slurp(config_ / "users.ini"), "[Users]\r\nCount=0\r\n");
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"out", "talvomirelon"}));
}

// Killed backups and restores leave their private folders; the next backup
// and the next start take away ours, never another's or one still in use.
TEST_F(BackupArchive, LeftoversOfKilledRunsAreSwept) {
  Spit(out_ / ".old.mrlzip.Ab12Cd" / "archive", "partial");
  Spit(out_ / ".old.mrlzip.Ab12Cd" / "archive.x1Y2z3", "partial");
  Spit(out_ / ".old.mrlzip.Ab12Cd" / "db0", "copy");
  Spit(out_ / ".photos.Ab12Cd" / "holiday.jpg", "not ours");
  Spit(out_ / ".busy.mrlzip.Qw34Er" / "archive", "being written");
  Spit(out_ / ".short" / "archive", "not a private folder's name");
  const int busy = ::open((out_ / ".busy.mrlzip.Qw34Er").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  WriteBackupArchive(Request(out_ / "new.mrlzip"));
  EXPECT_EQ(Names(out_), (std::vector<std::string>{".busy.mrlzip.Qw34Er", ".photos.Ab12Cd", ".short", "new.mrlzip"}));
  ::close(busy);

  device_.reset();
  journal_.reset();
  Spit(config_ / ".restore.Zx98Yv" / "new" / "users.ini", "half");
  Spit(root_ / ".talvomirelon.Zx98Yv" / "users.ini", "from an older restore");
  Spit(root_ / ".other.Zx98Yv" / "keep", "not ours");
  SweepRestoreLeftovers(config_.string());
  EXPECT_FALSE(fs::exists(config_ / ".restore.Zx98Yv"));
  EXPECT_EQ(Names(root_), (std::vector<std::string>{".other.Zx98Yv", "out", "talvomirelon"}));
}

TEST_F(BackupArchive, RemovingAFolderTreeStaysInsideIt) {
  const fs::path outside = root_ / "outside";
  Spit(outside / "keep.txt", "keep");
  fs::create_directory_symlink(outside, config_ / "link");
  EXPECT_THROW(RemoveFolderTree("/", {"/"}), std::runtime_error);
  EXPECT_THROW(RemoveFolderTree(config_.string(), {(root_ / "other").string()}), std::runtime_error);
  EXPECT_THROW(RemoveFolderTree("/proc", {"/proc"}), std::runtime_error) << "a mount root";
  device_.reset();
  journal_.reset();
  RemoveFolderTree(config_.string() + "/", {config_.string()});
  EXPECT_FALSE(fs::exists(config_));
  EXPECT_EQ(Slurp(outside / "keep.txt"), "keep");
}

}  // namespace
