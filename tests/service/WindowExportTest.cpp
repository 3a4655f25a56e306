// Does the headless driver start a configuration folder's station as the service does (drawing included) and export its grid, journal, summary and chart windows from the recorded rows?
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/Sqlite.h"

namespace mrl::windowexport {
namespace {

namespace fs = std::filesystem;

// Builds a small station configuration in a temporary folder, runs the headless export driver over
// it as a separate process, and checks the files it writes. The fixture records three readings and
// two journal events directly through SQLite, so the expected texts are fixed numbers and not the
// result of live polling. Each window file refers to the parameter or device by the GUIDs below,
// which also name the database file and its columns. The test exports everything first, reads the
// results back, then empties the output folder and exports a single window.
constexpr const char* kDevice = "{00000001-0000-4000-8000-0000000000B2}";
constexpr const char* kChannel = "{0000000A-0000-4000-8000-0111111111111}";
constexpr const char* kParameter = "{0000000A-0000-4000-8000-0000000000B2}";
constexpr const char* kGrid = "{0000EEEE-0000-4000-8000-0000000000B2}";
constexpr const char* kJournal = "{0000DDDD-0000-4000-8000-0000000000B2}";
constexpr const char* kSummary = "{0000CCCC-0000-4000-8000-0000000000B2}";
constexpr const char* kChart = "{0000BBBB-0000-4000-8000-0000000000B2}";
// 2024-03-15 12:00:00 in Moscow.
constexpr int64_t kNoon = 1710493200000;

// An ofstream does not create folders, so the parent is made first; binary mode keeps the CRLF
// line ends exactly as given.
void Write(const fs::path& aFile, const std::string& aText) {
  fs::create_directories(aFile.parent_path());
  std::ofstream(aFile, std::ios::binary) << aText;
}

std::string ReadAll(const fs::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The text ends with an empty line, so a caller can append its kind's own section directly, or use
// the frame alone as the journal window does.
std::string Frame(const char* aGUID, const std::string& aCaption) {
  return "[AttachableFrame]\r\nGUID=" + std::string(aGUID) + "\r\nCaption=" + aCaption +
         "\r\nWidth=800\r\nHeight=600\r\n\r\n";
}

class WindowExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a modifiable string,
    // and it holds the real folder name afterwards. If this fails, the assertion ends SetUp and
    // the test body does not run.
    std::string pattern = (fs::temp_directory_path() / "mrl_export_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FRoot = pattern;
    FConfig = FRoot / "config";
    // A calculator that never polls, and three readings of it recorded.
    Write(FConfig / "devices" / (std::string(kDevice) + ".ini"),
          "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Котёл\r\nTechNumber=7\r\n"
          "PollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=0\r\nActive=1\r\n\r\n"
          "[Channel0]\r\nGUID=" + std::string(kChannel) + "\r\nName=Расчёт\r\nActive=1\r\n\r\n"
          "[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID=" + kParameter +
          "\r\nName=Значение\r\nSymbol=V\r\nDescription=\r\nActive=1\r\nFormula=2+3\r\nUnits=\r\nDecimal=2\r\n");
    // SQLite creates a missing database file but not a missing folder.
    fs::create_directories(FConfig / "databases");
    {
      // The inner block ends the statement and both connections before the driver process is
      // started on the same files.
      TSQLiteConnection db((FConfig / "databases" / (std::string(kDevice) + ".sqlite3")).string());
      // The column names are built from GUIDs: a comment column for the device, channel and
      // parameter, and a measure column for the parameter. They must match the GUIDs in the
      // device's ini file for the readings to be found.
      db.ExecuteScript("CREATE TABLE [STATISTIC] ([InsertDateTime] INT64, [DataDateTime] INT64, [DataSource] INTEGER, [" +
                       std::string(kDevice) + "__comment] TEXT, [" + kChannel + "__comment] TEXT, [" + kParameter +
                       "__measure] REAL, [" + kParameter + "__comment] TEXT)");
      auto st = db.Prepare("INSERT INTO [STATISTIC] ([InsertDateTime], [DataDateTime], [DataSource], [" +
                           std::string(kParameter) + "__measure]) VALUES (?, ?, 1, ?)");
      // The rows are one minute apart: 5.0 at 12:00, 7.0 at 12:01 and 9.0 at 12:02. The checks on
      // the grid order and on the summary's maximum rest on these values.
      for (int i = 0; i < 3; ++i) {
        st.Bind(1, kNoon + i * 60000).Bind(2, kNoon + i * 60000).Bind(3, 5.0 + 2 * i);
        st.Execute();
      }
      TSQLiteConnection journal((FConfig / "databases" / "journal.sqlite3").string());
      journal.ExecuteScript(
          "CREATE TABLE [Events] ([DateTime] INT64, [Severity] INTEGER, [Source] GUID, [User] GUID, [Text] TEXT);"
          "INSERT INTO [Events] VALUES (1710493230000, 1, '" + std::string(kDevice) +
          "', '{00000000-0000-0000-0000-000000000000}', 'Связь потеряна');"
          "INSERT INTO [Events] VALUES (1710493290000, 0, '{00000000-0000-0000-0000-000000000000}', "
          "'{00000000-0000-0000-0000-000000000000}', 'Связь восстановлена')");
    }
    Write(FConfig / "gridstatistics" / (std::string(kGrid) + ".ini"),
          Frame(kGrid, "Таблица") + "[GridStatisticFrame]\r\nAscending=1\r\nDescending=0\r\n\r\n[Column0]\r\nGUID=" +
              kParameter + "\r\nWidth=100\r\nVisible=1\r\n");
    Write(FConfig / "journals" / (std::string(kJournal) + ".ini"), Frame(kJournal, "Журнал: смена"));
    Write(FConfig / "summarystatistics" / (std::string(kSummary) + ".ini"),
          Frame(kSummary, "Сводка") + "[SummaryStatisticFrame]\r\nTimeChunk=60000\r\n\r\n[ListBoxItem0]\r\nGUID=" +
              kParameter + "\r\nChecked=1\r\n");
    // The export size of 640 x 360 differs from the frame's 800 x 600, so the PNG check can tell
    // which of the two was used.
    Write(FConfig / "chartstatistics" / (std::string(kChart) + ".ini"),
          Frame(kChart, "График") + "[ChartStatisticFrame]\r\nExportWidth=640\r\nExportHeight=360\r\n\r\n[Series0]\r\nGUID=" + kParameter + "\r\nActive=1\r\nColor=-65536\r\n");
  }
  void TearDown() override {
    // The error code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(FRoot, ec);
  }
  // Runs the driver for the five minutes from kNoon, passed as milliseconds, with a limit of 60
  // seconds. The window GUIDs come last; an empty list asks for all windows. The output folder is
  // not made here, so the driver has to create it.
  TProcessResult Export(const std::vector<std::string>& aWindows) {
    std::vector<std::string> argv{MRL_WINDOW_EXPORT, FConfig.string(), (FRoot / "out").string(),
                                  std::to_string(kNoon), std::to_string(kNoon + 300000)};
    argv.insert(argv.end(), aWindows.begin(), aWindows.end());
    return RunProcess(argv, std::chrono::seconds(60));
  }
  fs::path FRoot, FConfig;
};

TEST_F(WindowExport, EveryWindowIsExportedInEachFormatOfItsKindFromTheRecordedRows) {
  const TProcessResult run = Export({});
  ASSERT_TRUE(run.started);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const fs::path out = FRoot / "out";
  // These are kNoon and kNoon + 300000 ms as Moscow time, 12:00 and 12:05, so the names match only
  // if the driver formats times in that zone.
  const std::string period = "_15032024-1200_15032024-1205";
  // The colon in the journal's caption becomes an underscore in its file names. The summary has no
  // CSV, and the chart has pictures and a PDF but no text.
  for (const std::string& name :
       {"[Таблица]" + period + ".txt", "[Таблица]" + period + ".csv", "[Таблица]" + period + ".pdf",
        "[Журнал_ смена]" + period + ".txt", "[Журнал_ смена]" + period + ".csv", "[Журнал_ смена]" + period + ".pdf",
        "[Сводка]" + period + ".txt", "[Сводка]" + period + ".pdf", "[График]" + period + ".jpg",
        "[График]" + period + ".png", "[График]" + period + ".pdf"}) {
    EXPECT_TRUE(fs::exists(out / name)) << name << "\n" << run.output;
    EXPECT_NE(run.output.find(name), std::string::npos) << name;
  }
  const std::string grid = ReadAll(out / ("[Таблица]" + period + ".txt"));
  // The grid is set to ascending order, so the oldest reading comes first.
  EXPECT_LT(grid.find("5.00"), grid.find("7.00")) << grid;
  EXPECT_LT(grid.find("7.00"), grid.find("9.00")) << grid;
  const std::string journal = ReadAll(out / ("[Журнал_ смена]" + period + ".txt"));
  // The event stores only the device's GUID; the export turns it into the name and the TechNumber
  // in braces.
  EXPECT_NE(journal.find("Котёл {7}"), std::string::npos) << journal;
  // The journal lists the newest event first: the one of 12:01:30 stands before the one of
  // 12:00:30.
  EXPECT_LT(journal.find("Связь восстановлена"), journal.find("Связь потеряна")) << journal;
  const std::string summary = ReadAll(out / ("[Сводка]" + period + ".txt"));
  // TimeChunk=60000 ms is printed as one minute. The last reading is at 12:02, so the later
  // minutes are empty and give the no-data text checked below.
  EXPECT_NE(summary.find("разбивка данных: 00:01:00"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Максимум: 9.00"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Данные за этот период отсутствуют или не валидны!"), std::string::npos) << summary;
  EXPECT_EQ(ReadAll(out / ("[Сводка]" + period + ".pdf")).rfind("%PDF-", 0), 0u);
  // The chart is drawn as the service draws it, at its export size.
  const std::string png = ReadAll(out / ("[График]" + period + ".png"));
  // In a PNG the 8-byte signature, the 4-byte chunk length and the 4-byte chunk type come before
  // the width at offset 16 and the height at offset 20. be32 does not check bounds, so 24 bytes
  // must be there.
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Going through unsigned char stops sign extension where char is signed. 640 is stored as 00 00
  // 02 80: the 80 must count as 128, giving 512 + 128.
  const auto be32 = [&](std::size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 640u);
  EXPECT_EQ(be32(20), 360u);
  // Every text document carries the program's logo, as the service's do.
  if (std::system("pdfimages -v >/dev/null 2>&1") == 0) {
    for (const std::string& name : {"[Таблица]" + period + ".pdf", "[Журнал_ смена]" + period + ".pdf",
                                    "[Сводка]" + period + ".pdf"}) {
      const TProcessResult images = RunProcess({"pdfimages", "-list", (out / name).string()}, std::chrono::seconds(20));
      ASSERT_EQ(images.exitCode, 0) << images.output;
      // This matches the width and height columns of the pdfimages listing, so an embedded 64 x 64
      // image is required.
      EXPECT_NE(images.output.find("  64    64 "), std::string::npos) << name << "\n" << images.output;
    }
  }

  // One window chosen: only its files come.
  fs::remove_all(out);
  // The folder was emptied first because the eleven files of the full export would be counted too.
  // The summary alone gives two, text and PDF.
  const TProcessResult one = Export({kSummary});
  ASSERT_EQ(one.exitCode, 0) << one.output;
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(out)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace mrl::windowexport
