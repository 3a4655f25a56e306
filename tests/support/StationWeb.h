#pragma once
// What the end-to-end tests ask of a running program's web server: one GET
// through curl into a file, the period bounds its pages take, and the window
// and device files written into a configuration folder.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Process.h"
#include "support/StationProcess.h"

namespace mrl::test {

struct TWebReply {
  int Status = -1;
  std::string Body;
};

inline std::string StationFileText(const std::filesystem::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteStationFile(const std::filesystem::path& aFile, const std::string& aText) {
  std::filesystem::create_directories(aFile.parent_path());
  std::ofstream(aFile, std::ios::binary) << aText;
}

// GET "/?aQuery" on the loopback port; the body is kept in aFile too.
inline TWebReply WebGet(uint16_t aPort, const std::string& aQuery, const std::filesystem::path& aFile) {
  const TProcessResult r = RunProcess({"curl", "-g", "-s", "--max-time", "20", "-o", aFile.string(), "-w",
                                       "%{http_code}", "http://127.0.0.1:" + std::to_string(aPort) + "/?" + aQuery},
                                      std::chrono::seconds(30));
  return {r.exitCode == 0 ? std::atoi(r.output.c_str()) : -1, StationFileText(aFile)};
}

// Waits (at most 20 s, reading the program's output meanwhile) until the
// web server answers its home page; the last status.
inline int WaitForWebHome(TStationProcess& aStation, uint16_t aPort, const std::filesystem::path& aFolder) {
  using namespace std::chrono_literals;
  int home = -1;
  for (const auto until = SteadyClock::now() + 20s; home != 200 && SteadyClock::now() < until;)
    if ((home = WebGet(aPort, "request=common-journal", aFolder / "home").Status) != 200)
      aStation.WaitForOutput("\x01never", 200ms);
  return home;
}

// "YYYY-MM-DD%20hh:mm" in local time, aOffset seconds from now.
inline std::string WebTime(int aOffset) {
  const std::time_t t = std::time(nullptr) + aOffset;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d%%20%H:%M", &tm);
  return text;
}

inline std::string WebPeriod() { return "&start=" + WebTime(-3600) + "&end=" + WebTime(3600); }

inline std::string FrameSection(const std::string& aGUID, const std::string& aCaption) {
  return "[AttachableFrame]\r\nGUID=" + aGUID + "\r\nCaption=" + aCaption + "\r\nWidth=800\r\nHeight=600\r\n\r\n";
}

// A view section of the kind's class over one parameter, doubling it.
inline std::string DoublingView(int aIndex, const char* aClass, const std::string& aGUID, const std::string& aCaption,
                                const std::string& aParameter) {
  return "[StatisticView" + std::to_string(aIndex) + "]\r\nIdentifier=" + aClass + "\r\nGUID=" + aGUID +
         "\r\nCaption=" + aCaption + "\r\nVariableName0=X0\r\nVariableGUID0=" + aParameter +
         "\r\nFormula=X0*2\r\nDecimal=2\r\n\r\n";
}

// A calculator device in a tree of its own and a chart window over its
// parameter at the largest picture a station draws (as many pixels as one
// may have, its extremes and labels drawn too): what the stop and
// polling-while-drawing tests ask for.
inline void AddCalculatorWithLargestChart(TStationFolder& aFolder, const char* aDevice, const char* aParameter,
                                          const char* aChart) {
  const std::filesystem::path config = aFolder.Config();
  aFolder.AddFonts();
  aFolder.AddCalculator(aDevice, "Котёл", 1000, aParameter, "2+3", {});
  const std::string tree = "{0000FFFF-0000-4000-8000-00000000FFFF}";
  WriteStationFile(config / "devicestrees" / (tree + ".ini"),
                   FrameSection(tree, "Цех") + "[Device0]\r\nGUID=" + aDevice + "\r\n");
  WriteStationFile(config / "chartstatistics" / (std::string(aChart) + ".ini"),
                   FrameSection(aChart, "Котельная") +
                       "[ChartStatisticFrame]\r\nShowMinMax=1\r\nShowLabels=1\r\nExportWidth=8192\r\n"
                       "ExportHeight=4096\r\n\r\n[Series0]\r\nGUID=" + aParameter +
                       "\r\nActive=1\r\nColor=-65536\r\n");
}

inline constexpr const char* kGridViewClass = "{0D2FE77B-A89D-4EC3-8C1B-40D84458037F}";
inline constexpr const char* kChartViewClass = "{A73EF8BB-09A4-4FF5-B362-B4424D7435AC}";
inline constexpr const char* kSummaryViewClass = "{127518AF-F460-457A-910C-CC5BF0A4843C}";

}  // namespace mrl::test
