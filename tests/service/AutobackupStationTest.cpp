// Does MRLService make the automatic backups on their schedule, rotate the folder to the kept count, and sweep what killed backups and restores left?
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "station/BackupArchive.h"
#include "support/StationProcess.h"

namespace mrl::autobackupstation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the service as a separate process on a prepared folder and judges its backups by what lies
// on the disk. Settings, three old archives and the remains of killed work are written before the
// start, since the service has to find them when it comes up. The test then polls the save folder
// until the rotation shows, opens the newest archive and ends the service with SIGTERM.
void Write(const fs::path& aFile, const std::string& aText) {
  fs::create_directories(aFile.parent_path());
  std::ofstream(aFile, std::ios::binary) << aText;
}

// A directory iterator promises no order, so the names are sorted to be comparable with a fixed
// list. Hidden names are listed too, so a leftover folder starting with a dot also spoils the
// match.
std::vector<std::string> Names(const fs::path& aFolder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(aFolder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AutobackupStation, TheServiceBacksUpOnScheduleRotatesAndSweepsLeftovers) {
  TStationFolder folder;
  const fs::path config = folder.Config();
  const std::string device = "{0AB0AB00-0000-4000-8000-000000000001}";
  folder.AddCalculator(device, "Котёл", 500, "{0AB0AB0A-0000-4000-8000-000000000001}", "2+3", {});
  // The folder name holds Cyrillic letters and a space, so the path has to survive the settings
  // file and the archive code.
  const fs::path save = fs::path(folder.Binary()).parent_path() / "резервные копии";
  // Every minute at its first second; two archives kept.
  Write(config / "autobackup.ini",
        "[Autobackup]\r\nActive=1\r\nScheduleActive0=1\r\nSchedulePeriodicity0=0\r\nScheduleWeekDay0=1\r\n"
        "ScheduleMonthDay0=1\r\nScheduleDayTime0=0\r\nSaveFolder=" + save.string() + "\r\nCount=2\r\n");
  for (const char* old : {"mrl_autobackup_1.mrlzip", "mrl_autobackup_2.mrlzip", "mrl_autobackup_3.mrlzip"})
    Write(save / old, "older");
  // What a backup and a restore killed half-way left.
  Write(save / ".mrl_autobackup_9.mrlzip.Ab12Cd" / "archive", "partial");
  Write(config / ".restore.Zx98Yv" / "new" / "users.ini", "half");
  // Planted only to prove further down that the key file stays out of the archive.
  Write(config / "secret.key", std::string(32, 'k'));

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 20s)) << station.Output();
  ASSERT_TRUE(WaitForStoredRows(station, {config / "databases" / (device + ".sqlite3")}, 1, 30s)) << station.Output();
  EXPECT_FALSE(fs::exists(config / ".restore.Zx98Yv")) << "swept at the start";

  // The new archive takes the number after the highest one present: 1, 2 and 3 lead to 4, and a
  // kept count of 2 then leaves 3 and 4.
  const std::vector<std::string> rotated{"mrl_autobackup_3.mrlzip", "mrl_autobackup_4.mrlzip"};
  // The limit of 100 seconds outlasts the full minute that may pass before the next due time. The
  // text waited for is not expected to come, so that call serves as a 200 ms pause between looks.
  const auto until = SteadyClock::now() + 100s;
  while (Names(save) != rotated && SteadyClock::now() < until) station.WaitForOutput("\x01never", 200ms);
  ASSERT_EQ(Names(save), rotated) << station.Output() << station.Errors();

  const std::string archive = (save / "mrl_autobackup_4.mrlzip").string();
  TBackupInfo info;
  ASSERT_TRUE(ExtractBackupInfo(archive, info));
  EXPECT_EQ(info.Platform, kBackupPlatformLinux);
  std::vector<std::string> entries;
  for (const auto& e : ValidateBackupArchive(archive)) entries.push_back(e.Name);
  // The archive must hold the settings, the device's own file, its database, the journal and the
  // description of the backup.
  for (const std::string& wanted : {std::string("autobackup.ini"), "devices/" + device + ".ini", "databases/" + device + ".sqlite3",
                                    std::string("databases/journal.sqlite3"), std::string("backup.info")})
    EXPECT_NE(std::find(entries.begin(), entries.end(), wanted), entries.end()) << wanted;
  EXPECT_EQ(std::find(entries.begin(), entries.end(), "secret.key"), entries.end());

  ExpectCleanStopOnSigterm(station);
}

}  // namespace
}  // namespace mrl::autobackupstation
