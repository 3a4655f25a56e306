#pragma once
// What the desktop's end-to-end tests under Xvfb share: a network namespace
// of their own, the program as a child with its output, the toolkit's xcb
// environment, the X11 driver, and row counts of the databases the program
// writes.
#include <gtest/gtest.h>

#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/Sqlite.h"
#include "support/NetworkNamespace.h"
#include "support/StationProcess.h"

namespace mrl::test {

// The program as a child process with its output (standard output and error
// together) on a pipe, no input and environment variables of its own.
class TDesktopChild : public TStationProcess {
 public:
  TDesktopChild(const std::vector<std::string>& aArgv, const std::map<std::string, std::string>& aEnv)
      : TStationProcess(aArgv.front(), {aArgv.begin() + 1, aArgv.end()}, Entries(aEnv), TChildStreams::Merged) {}
  bool WaitFor(const std::string& aText, std::chrono::milliseconds aTimeout) { return WaitForOutput(aText, aTimeout); }

 private:
  static std::vector<std::string> Entries(const std::map<std::string, std::string>& aEnv) {
    std::vector<std::string> entries;
    for (const auto& [name, value] : aEnv) entries.push_back(name + "=" + value);
    return entries;
  }
};

// The desktop under an X server: the display connection's threads exist
// before the main form, and the toolkit's xcb platform is what users run.
inline std::map<std::string, std::string> XcbEnvironment(const std::string& aDisplay) {
  // libxkbcommon's strndup over a counted buffer is what the strict string
  // checks object to; they stay on in our own code's tests.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string(asan != nullptr ? asan : "") + ":strict_string_checks=0";
  return {{"DISPLAY", aDisplay},
          {"QT_QPA_PLATFORM", "xcb"},
          {"ASAN_OPTIONS", asanOptions},
          {"LSAN_OPTIONS", "suppressions=" MRL_SOURCE_DIR "/tests/shell/lsan_qt_xcb.supp"}};
}

inline bool XvfbInstalled() { return ::access("/usr/bin/Xvfb", X_OK) == 0; }

// At the top of a desktop test: without Xvfb the test is skipped, and in CI,
// where tools/deps.sh installs it, it fails.
#define MRL_REQUIRE_XVFB()                                                        \
  do {                                                                            \
    if (!::mrl::test::XvfbInstalled()) {                                          \
      if (::mrl::test::CIRun()) FAIL() << "Xvfb is missing (tools/deps.sh installs it)"; \
      GTEST_SKIP() << "Xvfb is missing";                                          \
    }                                                                             \
  } while (false)

// One command of the X11 driver on $DISPLAY; its exit code (0: done).
inline int Drive(std::vector<std::string> aArgs) {
  aArgs.insert(aArgs.begin(), MRL_X11_DRIVER);
  return RunProcess(aArgs, std::chrono::seconds(30)).exitCode;
}

// Expects the program to end within aTimeout, with exit status 0.
inline void ExpectCleanExit(TDesktopChild& aDesktop, std::chrono::milliseconds aTimeout) {
  int status = 0;
  ASSERT_TRUE(aDesktop.WaitForExit(aTimeout, status)) << aDesktop.Output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << aDesktop.Output();
}

// Closes the English program's main window, answers its question and
// expects it to end cleanly within ten seconds.
inline void CloseDesktop(TDesktopChild& aDesktop) {
  using namespace std::chrono_literals;
  ASSERT_EQ(Drive({"close", "Talvo Mirelon"}), 0);
  ASSERT_EQ(Drive({"wait", "Warning", "10000"}), 0) << aDesktop.Output();
  ASSERT_EQ(Drive({"key", "Warning", "y"}), 0);
  ExpectCleanExit(aDesktop, 10s);
}

// SIGTERM, and a clean end within thirty seconds.
inline void StopDesktop(TDesktopChild& aDesktop) {
  using namespace std::chrono_literals;
  aDesktop.Signal(SIGTERM);
  ExpectCleanExit(aDesktop, 30s);
}

// A node menu of the device tree of the English main form at the top left of
// the screen (no window manager): rows are 20 pixels apart from the
// all-devices node on; the row is clicked, the menu key opens its menu and
// the keys choose in it.
inline void ClickTreeRow(int aRow) { ASSERT_EQ(Drive({"click", "300", std::to_string(90 + 20 * aRow)}), 0); }
inline void ChooseInTreeMenu(int aRow, const std::vector<std::string>& aKeys) {
  ASSERT_NO_FATAL_FAILURE(ClickTreeRow(aRow));
  ASSERT_EQ(Drive({"press", "Menu"}), 0);
  ASSERT_EQ(Drive({"popupat", "620", std::to_string(90 + 20 * aRow + 15), "10000"}), 0) << "row " << aRow;
  std::vector<std::string> args{"press"};
  args.insert(args.end(), aKeys.begin(), aKeys.end());
  ASSERT_EQ(Drive(args), 0);
}

inline int64_t CountRows(const std::filesystem::path& aFile, const std::string& aTable) {
  if (!std::filesystem::exists(aFile)) return 0;
  try {
    TSQLiteConnection connection(aFile.string());
    return connection.QueryInt64("SELECT COUNT(*) FROM " + aTable).value_or(0);
  } catch (const std::exception&) {
    return 0;  // not created yet
  }
}

inline bool WaitUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (!aDone()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Another process writes what is waited for: nothing here to wait on.
    ::poll(nullptr, 0, 100);
  }
  return true;
}

inline std::string FileText(const std::filesystem::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The device file whose text has this line, empty when none has.
inline std::filesystem::path DeviceFileWith(const std::filesystem::path& aFolder, const std::string& aLine) {
  for (const auto& entry : std::filesystem::directory_iterator(aFolder))
    if (FileText(entry.path()).find("\r\n" + aLine + "\r\n") != std::string::npos) return entry.path();
  return {};
}

// The text with each object's own GUID ("GUID=" lines) as "GUID=*", and the
// GUIDs taken out, in order.
inline std::string WithoutOwnGUIDs(const std::string& aText, std::vector<std::string>& aGUIDs) {
  static const std::regex guid("\r\nGUID=(\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\})\r\n");
  std::string text = aText;
  std::smatch match;
  while (std::regex_search(text, match, guid)) {
    aGUIDs.push_back(match[1]);
    text.replace(static_cast<std::size_t>(match.position(0)), static_cast<std::size_t>(match.length(0)),
                 "\r\nGUID=*\r\n");
  }
  return text;
}

}  // namespace mrl::test
