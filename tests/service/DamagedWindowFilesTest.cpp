// Does MRLService journal each window file it cannot read, once, keep the window blank as before, and refuse a copy that repeats another file's GUID?
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/StationProcess.h"
#include "support/StationWeb.h"

namespace mrl::damagedwindows {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FrameSection;
using test::WriteStationFile;

constexpr const char* kGrid = "{0000EEEE-0000-4000-8000-0000000000A9}";
constexpr const char* kCopy = "{0000EEEF-0000-4000-8000-0000000000A9}";

TEST(DamagedWindowFiles, EachIsJournalledOnceAndACopiedGUIDIsRefused) {
  TStationFolder folder;
  const fs::path config = folder.Config();
  folder.AddCalculator("{00000001-0000-4000-8000-0000000000A9}", "Котёл", 1000, "{0000000A-0000-4000-8000-0000000000A9}",
                       "2+3", {});
  const std::string whole = FrameSection("{0000DDDD-0000-4000-8000-0000000000A9}", "Целое окно");
  struct TCase {
    const char* Folder;
    std::string Bytes;
  };
  const std::vector<TCase> damaged = {
      {"chartstatistics", whole.substr(0, 30)},                           // cut in the middle of a line
      {"summarystatistics", "\x89PNG\r\n\x1a\n garbage \x01\x02 without sections"},
      {"journals", ""},
      {"monitorings", std::string(64, '\0')},
      {"devicestrees", "[AttachableFrame]\r\nGUID={0000DDDD-0000-4000-8000-0000000000A9}\r\nCapt\0\0\0ion=x\r\n"},
      {"gridstatistics", "Caption\r\nWidth\r\n"},
  };
  std::vector<std::string> names;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    const std::string name = "{0000DA0" + std::to_string(i) + "-0000-4000-8000-0000000000A9}.ini";
    names.push_back(name);
    WriteStationFile(config / damaged[i].Folder / name, damaged[i].Bytes);
  }
  // A copy of a grid's file under another name, as a user makes one.
  const std::string grid = FrameSection(kGrid, "Таблица котла");
  WriteStationFile(config / "gridstatistics" / (std::string(kGrid) + ".ini"), grid);
  WriteStationFile(config / "gridstatistics" / (std::string(kCopy) + ".ini"),
                   FrameSection(kGrid, "Копия таблицы"));

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("MRLService: devices loaded: 1", 30s)) << station.Output() << station.Errors();
  ASSERT_TRUE(station.WaitForOutput("monitoring window", 30s)) << station.Output();
  ExpectCleanStopOnSigterm(station);

  const std::vector<std::string> texts = JournalTexts(config / "databases" / "journal.sqlite3");
  const auto count = [&texts](const std::string& aPart) {
    return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(aPart) != std::string::npos; });
  };
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(damaged[i].Folder);
    EXPECT_EQ(count("файл \"" + names[i] + "\" повреждён"), 1) << ::testing::PrintToString(texts);
  }
  EXPECT_EQ(count("файл \"" + std::string(kCopy) + ".ini\" повторяет GUID окна из файла \"" + kGrid + ".ini\""), 1)
      << ::testing::PrintToString(texts);
  // The damaged windows open blank; the copy does not open; the grid it
  // copied opens, and its file is as it was.
  EXPECT_NE(station.Output().find("grid window \"Таблица котла\" loaded"), std::string::npos) << station.Output();
  EXPECT_EQ(station.Output().find("Копия таблицы"), std::string::npos) << station.Output();
  EXPECT_NE(station.Output().find("chart window"), std::string::npos) << station.Output();
  EXPECT_EQ(test::StationFileText(config / "gridstatistics" / (std::string(kGrid) + ".ini")), grid);
  // Nothing damaged counts as a whole file.
  EXPECT_EQ(count("Целое окно"), 0);
}

}  // namespace
}  // namespace mrl::damagedwindows
