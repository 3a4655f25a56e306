// Does a command-line notification start its program with exactly the arguments it means, never through a shell, and leave no zombie behind?
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/IniFiles.h"
#include "notifications/ArgumentSplitter.h"
#include "notifications/ChildProcesses.h"
#include "notifications/CommandLineNotification.h"
#include "notifications/NotificationTestSupport.h"
#include "platform/Files.h"

namespace mrl::test {
namespace {

using E = TNotification::TEventType;
using N = TNotification::TNotificationType;
using json = nlohmann::json;

// The program most of these tests start. Its JSON record is read for the arguments, the targets of
// the standard streams and the open descriptors the child saw.
const std::string kRecorder = MRL_SOURCE_DIR "/tests/notifications/record_argv.py";

struct TSplitCase {
  const char* Text;
  std::vector<std::string> Arguments;
};

// Quoted and unquoted pieces that touch form one argument, and an empty pair of quotes still
// counts as an argument. Within double quotes a backslash escapes a quote or another backslash,
// but a backslash before n stays as two characters. Outside quotes it escapes a blank or a quote
// and is kept before a letter, so Windows paths survive. Variables, wildcards and the tilde are
// never expanded, and an unclosed quote runs to the end of the text.
TEST(ArgumentSplitter, Table) {
  const TSplitCase cases[] = {
      {"", {}},
      {"   \t\r\n ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"\"two words\" next", {"two words", "next"}},
      {"'single $HOME' `x`", {"single $HOME", "`x`"}},
      {"$(rm -rf /) ; | & > <", {"$(rm", "-rf", "/)", ";", "|", "&", ">", "<"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\" ''", {"", ""}},
      {"\"say \\\"hi\\\" \\\\ \\n\"", {"say \"hi\" \\ \\n"}},
      {"C:\\dir\\file.txt", {"C:\\dir\\file.txt"}},
      {"with\\ blank \\\"q", {"with blank", "\"q"}},
      {"\"unclosed rest", {"unclosed rest"}},
      {"'it''s'", {"its"}},
      {"~ *.txt ${X}", {"~", "*.txt", "${X}"}},
      {"юникод «кавычки»", {"юникод", "«кавычки»"}},
  };
  for (const TSplitCase& c : cases) EXPECT_EQ(SplitArguments(c.Text), c.Arguments) << c.Text;
}

// The record's path travels in an environment variable, which the child inherits, so the command
// line under test stays free of test-only arguments. The process id in the folder name keeps test
// programs running at the same time apart.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("mrl_cmd_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    record_ = (folder_ / "record.json").string();
    ::setenv("MRL_ARGV_RECORD", record_.c_str(), 1);
  }
  void TearDown() override {
    // With an error code remove_all reports a failed cleanup without throwing, so it cannot fail a
    // test that has passed.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  // Waits for the child's record (bounded), then reads and removes it.
  json Record() {
    // The file is parsed as soon as it exists, so the recorder must let it appear only when
    // complete. On a timeout the test is marked failed and an empty object is returned, which
    // keeps the caller running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(record_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!std::filesystem::exists(record_)) {
      ADD_FAILURE() << "the child wrote no record";
      return json::object();
    }
    std::ifstream in(record_);
    json j = json::parse(in);
    // Without the removal the next call would find the old file and return the previous run's
    // record.
    std::filesystem::remove(record_);
    return j;
  }
  std::filesystem::path folder_;
  std::string record_;
};

// Quotes, backquotes, $(…), newlines and a shell's metacharacters in the
// device's texts arrive as part of the one JSON argument.
TEST_F(CommandLineTest, HostileJSONArrivesAsOneArgument) {
  TWatchedDevice w;
  // If a shell ever interpreted this name, the touch command would create the file "pwned", whose
  // absence is checked at the end.
  w.Device->SetName("$(touch " + (folder_ / "pwned").string() + ") `id` \"q\" 'a'\n; rm -rf / &");
  w.Device->SetErrorString("line1\nline2 \\ $HOME");
  TCommandLineNotification n(w.Device.get());
  n.Sources().push_back({w.Device->GUID(), E::Error});
  n.SetCommandLine(kRecorder);
  // In this mode the document is the only argument, and the user argument goes into it as one
  // unsplit string, inner quotes included.
  n.SetJSONArgument(true);
  n.SetUserArgument("--flag \"x y\"");
  n.Notify(N::Disturbance);
  const json record = Record();
  ASSERT_EQ(record["argv"].size(), 1u);
  const json document = json::parse(record["argv"][0].get<std::string>());
  EXPECT_EQ(document["deviceName"], w.Device->Name());
  EXPECT_EQ(document["events"][0]["errorString"], "line1\nline2 \\ $HOME");
  EXPECT_EQ(document["userArgument"], "--flag \"x y\"");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "pwned"));
  EXPECT_EQ(record["stdin"], "/dev/null");
}

TEST_F(CommandLineTest, UserArgumentsAreSplitAndReassurancePassesNone) {
  TWatchedDevice w;
  TCommandLineNotification n(w.Device.get());
  n.SetCommandLine(kRecorder);
  // The quotes only group words and are removed, while $(whoami) and the backquoted date must
  // reach the program as plain text.
  n.SetUserArgument("--to \"ops team\" $(whoami) '`date`'");
  const std::vector<std::string> expected{"--to", "ops team", "$(whoami)", "`date`"};
  n.Notify(N::Disturbance);
  EXPECT_EQ(Record()["argv"].get<std::vector<std::string>>(), expected);
  n.Notify(N::Test);
  EXPECT_EQ(Record()["argv"].get<std::vector<std::string>>(), expected);
  // The command line still runs for a Reassurance, but with an empty argument list, so a record is
  // written and can be awaited.
  n.Notify(N::Reassurance);
  EXPECT_TRUE(Record()["argv"].empty());
}

// Hidden: output to /dev/null. Shown: the station's own. Never a descriptor
// of the station beyond the three standard ones.
TEST_F(CommandLineTest, HiddenModeAndClosedDescriptors) {
  // Opened without O_CLOEXEC, this descriptor would survive an exec. The copy made by dup2 is
  // inheritable too, and its fixed number 47 can be looked for in the child's list.
  const int stray = ::open("/dev/zero", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(stray, 0);
  ASSERT_GE(::dup2(stray, 47), 0);
  TWatchedDevice w;
  TCommandLineNotification n(w.Device.get());
  n.SetCommandLine(kRecorder);
  n.SetHideWindow(true);
  n.Notify(N::Test);
  json record = Record();
  EXPECT_EQ(record["stdout"], "/dev/null");
  EXPECT_EQ(record["stderr"], "/dev/null");
  for (int fd : record["fds"].get<std::vector<int>>()) EXPECT_NE(fd, 47);

  // The same notification object is used again, so the flag has to take effect at each Notify.
  n.SetHideWindow(false);
  n.Notify(N::Test);
  record = Record();
  // readlink writes no terminating zero, so the string below is built from the returned length.
  // The child's stdout must resolve to the same target as this process's own.
  char own[512] = {};
  const ssize_t len = ::readlink("/proc/self/fd/1", own, sizeof own - 1);
  ASSERT_GT(len, 0);
  EXPECT_EQ(record["stdout"], std::string(own, static_cast<std::size_t>(len)));
  ::close(47);
  ::close(stray);
}

// Counts this process's dead but unreaped children by reading /proc/<pid>/stat. Entries without a
// readable stat file, such as processes that have just ended, are skipped.
int ZombieChildren() {
  int zombies = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself hold blanks or parentheses, so the
    // last one is searched for. In "42 (a) b) Z 7" the text from close + 2 on is "Z 7": the state,
    // then the parent's id.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state == 'Z') ++zombies;
  }
  return zombies;
}

TEST_F(CommandLineTest, NoZombieAfterAHundredRuns) {
  TWatchedDevice w;
  TCommandLineNotification n(w.Device.get());
  n.SetCommandLine("true");  // found in PATH
  for (int i = 0; i < 100; ++i) n.Notify(N::Test);
  // The children end on their own time, so the test waits for the running count to reach zero, but
  // at most 20 seconds. The kernel's view is checked afterwards, because a count of zero alone
  // would not prove that the children were reaped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ChildProcesses().Running() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ChildProcesses().Running(), 0u);
  EXPECT_EQ(ZombieChildren(), 0);
}

// A missing program is the system's error: journalled for a Disturbance (the
// rule goes on), passed to the caller for a Test.
TEST_F(CommandLineTest, AMissingProgramIsJournalledOrRaised) {
  TLanguageManager::GetInstance().SetEnglishLanguage();
  TJournalCatcher journal;
  TWatchedDevice w;
  TCommandLineNotification n(w.Device.get());
  n.SetCommandLine((folder_ / "no-such-program").string());
  // The Test comes first and must leave no entry: the two entries expected below both belong to
  // the Disturbance.
  EXPECT_THROW(n.Notify(N::Test), std::system_error);
  n.Notify(N::Disturbance);
  const auto entries = journal.WaitFor(2);
  ASSERT_EQ(entries.size(), 2u);
  // The "executed" entry is written even though the start fails, and it comes before the error.
  EXPECT_EQ(entries[0].Severity, TSeverity::Info);
  EXPECT_EQ(entries[0].Text, "Commandline notification \"" + n.Description() + "\" of device \"Котёл\" {0042} executed");
  EXPECT_EQ(entries[1].Severity, TSeverity::Error);
  EXPECT_NE(entries[1].Text.find("No such file or directory"), std::string::npos) << entries[1].Text;
  EXPECT_EQ(entries[1].Source, w.Device->GUID());
}

// A document is no program: the service refuses it, a desktop opens it with
// xdg-open and the path alone.
TEST_F(CommandLineTest, ADocumentOpensWithXdgOpenOnADesktopOnly) {
  const std::string document = (folder_ / "report.txt").string();
  AtomicWriteFile(document, "text");
  SetDesktopSession(false);
  // std::system_error derives from std::runtime_error, so this check accepts either of them.
  EXPECT_THROW(ProgramCommand(document, {"ignored"}), std::runtime_error);
  const std::string bin = (folder_ / "bin").string();
  std::filesystem::create_directories(bin);
  AtomicWriteFile(bin + "/xdg-open", "#!/bin/sh\n");
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  const std::string oldPath = ::getenv("PATH");
  ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  SetDesktopSession(true);
  EXPECT_EQ(ProgramCommand(document, {"ignored"}), (std::vector<std::string>{bin + "/xdg-open", document}));
  // The session flag and PATH belong to the whole process, so both are put back for the tests that
  // follow.
  SetDesktopSession(false);
  ::setenv("PATH", oldPath.c_str(), 1);
  EXPECT_THROW(ProgramCommand("", {}), std::system_error);
}

TEST(CommandLineDocument, EventsAndTestDocuments) {
  TWatchedDevice w;
  w.Channel0->SetName("Котельная");
  w.Temperature->SetWarningString("датчик");
  w.Temperature->FValue = 21.5;
  w.Temperature->SetError(false);
  TCommandLineNotification n(w.Device.get());
  // Six sources give five events, in the order of the sources. The unknown GUID is dropped, a
  // threshold counts as a violation even though its source says Error, and a device with the type
  // Threshold yields an event with only its id.
  n.Sources() = {{w.Device->GUID(), E::Error},     {w.Channel0->GUID(), E::Warning},
                 {w.Temperature->GUID(), E::Warning}, {w.Low->GUID(), E::Error},
                 {w.Device->GUID(), E::Threshold},  {StringToGUID("{DEADBEEF-0000-4000-8000-000000000001}"), E::Error}};
  const json document = json::parse(n.EventsJSON());
  EXPECT_EQ(document.size(), 4u);  // no userArgument while it is empty
  EXPECT_EQ(document["deviceName"], "Котёл");
  EXPECT_EQ(document["techNumber"], "0042");
  ASSERT_EQ(document["events"].size(), 5u);
  // The device's event carries no name, as deviceName already stands at the top of the document,
  // and no errorString, as no error text was set.
  EXPECT_EQ(document["events"][0], (json{{"objectID", w.Device->GUID().D1}, {"type", "deviceError"}}));
  EXPECT_EQ(document["events"][1],
            (json{{"name", "Котельная"}, {"objectID", w.Channel0->GUID().D1}, {"type", "channelWarning"}}));
  EXPECT_EQ(document["events"][2]["warningString"], "датчик");
  EXPECT_EQ(document["events"][2]["channelID"], w.Channel0->GUID().D1);
  EXPECT_EQ(document["events"][3]["type"], "thresholdViolation");
  EXPECT_EQ(document["events"][3]["parameterValue"], "21.5");
  EXPECT_EQ(document["events"][4], (json{{"objectID", w.Device->GUID().D1}}));
  // Letters beyond ASCII as they are; keys in order.
  EXPECT_NE(n.EventsJSON().find("\"name\":\"Котельная\""), std::string::npos);
  // rfind from position 0 can match only at the start, so this checks that deviceName is the first
  // key. The parsed document could not show the order.
  EXPECT_EQ(n.EventsJSON().rfind("{\"deviceName\":", 0), 0u);

  // The test document describes the same sources without their current state, so the warning text
  // and the value set above must be missing.
  const json test = json::parse(n.TestEventsJSON());
  EXPECT_FALSE(test["events"][2].contains("warningString"));
  EXPECT_FALSE(test["events"][3].contains("parameterValue"));
}

// The id 0xFFFFFFFF must be written as 4294967295; through a signed 32-bit integer it would come
// out as -1.
TEST(CommandLineDocument, IdsAreUnsigned) {
  TWatchedDevice w;
  TGUID guid = StringToGUID("{FFFFFFFF-0000-4000-8000-000000000001}");
  TChannel* channel = w.Channel1;
  // A channel created with the top id, as the device kinds make them.
  w.Device->Channels().push_back(std::make_unique<TChannel>(w.Device.get(), guid.D1));
  channel = w.Device->Channels().back().get();
  TCommandLineNotification n(w.Device.get());
  n.Sources().push_back({channel->GUID(), E::Error});
  EXPECT_NE(n.EventsJSON().find("\"objectID\":4294967295"), std::string::npos) << n.EventsJSON();
}

TEST(CommandLineNotification, SectionRoundTripAndAssign) {
  TWatchedDevice w;
  TCommandLineNotification n(w.Device.get());
  n.SetCommandLine("/opt/alarm/run");
  n.SetJSONArgument(true);
  n.SetUserArgument("\"a b\" c");
  n.SetHideWindow(true);
  TMemIniFile ini;
  n.SaveNotification(ini, "Notification3");
  // The command line's own keys must be the last four and in this order. The size is asserted
  // first, because keys.end() - 4 needs at least four entries.
  const auto keys = ini.ReadSection("Notification3");
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"CommandLine", "JSONArgument", "UserArgument", "HideWindow"}));
  // The values pass through the section and then through Assign before they are checked, so a
  // field lost in either step fails the test.
  TCommandLineNotification back(w.Device.get());
  back.LoadNotification(ini, "Notification3");
  TCommandLineNotification copy(w.Device.get());
  copy.Assign(back);
  EXPECT_EQ(copy.CommandLine(), "/opt/alarm/run");
  EXPECT_TRUE(copy.JSONArgument());
  EXPECT_EQ(copy.UserArgument(), "\"a b\" c");
  EXPECT_TRUE(copy.HideWindow());
}

}  // namespace
}  // namespace mrl::test
