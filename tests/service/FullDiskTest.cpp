// Does MRLService keep every reading through fifteen seconds of a full file system, journal the outage once and its end once, and record on afterwards?
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Sqlite.h"
#include "support/StationProcess.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

std::vector<int64_t> RowTimes(const std::filesystem::path& aDatabase) {
  std::vector<int64_t> times;
  try {
    TSQLiteConnection connection(aDatabase.string(), {false, false});
    TSQLiteStatement query = connection.Prepare("SELECT [DataDateTime] FROM [STATISTIC] ORDER BY [DataDateTime]");
    while (query.Step()) times.push_back(query.ColumnInt64(0));
  } catch (const ESQLiteError&) {
    times.clear();  // not there yet, or busy: look again
  }
  return times;
}

std::vector<std::string> TextsNow(const std::filesystem::path& aJournal) {
  try {
    return JournalTexts(aJournal);
  } catch (const ESQLiteError&) {
    return {};
  }
}

std::size_t Containing(const std::vector<std::string>& aTexts, const std::string& aPart) {
  std::size_t n = 0;
  for (const std::string& t : aTexts) n += t.find(aPart) != std::string::npos ? 1 : 0;
  return n;
}

TEST(FullDisk, FifteenSecondsOfAFullFileSystemLoseNoReadingAndJournalOnceEachWay) {
  TStationFolder folder;
  const std::filesystem::path databases = folder.Config() / "databases";
  std::filesystem::create_directories(databases);
  if (::mount("tmpfs", databases.c_str(), "tmpfs", 0, "size=8m") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  struct TUnmount {
    std::string Path;
    ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{databases.string()};
  const std::string device = "{0F0D15C0-0000-4000-8000-000000000001}";
  folder.AddCalculator(device, "Счётчик", 1000, "{0F0D15C0-0000-4000-8000-00000000A001}", "2+3", {});
  const std::filesystem::path database = databases / (device + ".sqlite3");
  const std::filesystem::path journal = databases / "journal.sqlite3";

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  auto waitFor = [&](auto aCondition, std::chrono::seconds aTimeout) {
    const auto deadline = SteadyClock::now() + aTimeout;
    while (SteadyClock::now() < deadline) {
      if (aCondition()) return true;
      // The station's own pace: one row a second.
      station.WaitForOutput("\x01never", 200ms);
    }
    return aCondition();
  };
  ASSERT_TRUE(waitFor([&] { return RowTimes(database).size() >= 3; }, 30s)) << station.Errors();

  // Full: a filler takes every block that is left.
  const std::string filler = (databases / "filler").string();
  {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(65536, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);
  }
  const int64_t fullFrom = RowTimes(database).back();
  const auto fullSince = SteadyClock::now();
  waitFor([] { return false; }, 15s);  // fifteen seconds of polls on a full disk
  EXPECT_GE(SteadyClock::now() - fullSince, 15s);
  ASSERT_EQ(::unlink(filler.c_str()), 0);

  // Freed: the kept rows are written and the station records on.
  ASSERT_TRUE(waitFor(
      [&] {
        const std::vector<int64_t> times = RowTimes(database);
        return !times.empty() && times.back() >= fullFrom + 20000;
      },
      60s))
      << station.Errors();
  ASSERT_TRUE(waitFor([&] { return Containing(TextsNow(journal), "возобновлена") == 1; }, 30s)) << station.Errors();

  station.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(station.WaitForExit(10s, status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << station.Errors();

  // A row for every second of the run: none of the outage is missing.
  const std::vector<int64_t> times = RowTimes(database);
  ASSERT_FALSE(times.empty());
  std::size_t during = 0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    // One second apart; two where a busy machine let a poll slip.
    EXPECT_LE(times[i] - times[i - 1], 2000) << "a gap after row " << i;
    if (times[i] > fullFrom && times[i] <= fullFrom + 15000) ++during;
  }
  EXPECT_GE(during, 13u);

  // One entry when the writes failed, one when they succeeded again; the
  // outage's Panic journals no error or recovery of each parameter.
  const std::vector<std::string> texts = JournalTexts(journal);
  EXPECT_EQ(Containing(texts, "Во время записи в базу данных результатов измерений прибора"), 1u)
      << ::testing::PrintToString(texts);
  EXPECT_EQ(Containing(texts, "возобновлена"), 1u) << ::testing::PrintToString(texts);
  EXPECT_LE(texts.size(), 6u) << ::testing::PrintToString(texts);
  EXPECT_EQ(station.Errors().find("Sanitizer"), std::string::npos) << station.Errors();
}

}  // namespace
}  // namespace mrl
