// Does one MRLService mirror the devices another serves over TCP JSON on loopback: values, stopped, inactive and removed-channel states, and stored-data copies?
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/IniFiles.h"
#include "peers/PeerProcess.h"
#include "platform/Clock.h"
#include "platform/Sqlite.h"
#include "remote/devices/CommunicationTerminalMRLEthernet.h"
#include "remote/devices/DeviceMRLRemote.h"
#include "remote/devices/RemoteClasses.h"
#include "tests/remote/RemoteFixtures.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
using TPlainJSON = nlohmann::json;
namespace fs = std::filesystem;

// A copy of the built service in a folder of its own (its portable
// configuration folder is the test's).
class TStation {
 public:
  TStation() {
    std::string pattern = (fs::temp_directory_path() / "mrl_two_XXXXXX").string();
    // mkdtemp replaces the six X in the buffer itself, so pattern holds the name of the real
    // folder afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FRoot = pattern;
    fs::copy_file(MRL_BINARY_DIR "/service/MRLService", FRoot / "MRLService");
    // Write opens files without creating folders, so the folders have to exist before the first
    // call.
    fs::create_directories(Config() / "devices");
    fs::create_directories(Config() / "devicestrees");
  }
  ~TStation() {
    // The process has to end before its folder is removed; the error_code overload of remove_all
    // then reports a failure without throwing out of the destructor.
    FProcess.Stop(5s);
    std::error_code ec;
    fs::remove_all(FRoot, ec);
  }
  fs::path Config() const { return FRoot / "talvomirelon"; }
  void Write(const fs::path& aRelative, const std::string& aText) {
    // Binary mode keeps the line ends as given, and the temporary stream is closed at the end of
    // the statement, so the file is complete when Write returns.
    std::ofstream(Config() / aRelative, std::ios::binary) << aText;
  }
  bool Start() {
    // True only if the process was launched and printed its configuration folder line within 20
    // seconds. Configuration files must be written before this call for the service to find them
    // at start.
    return FProcess.Start({(FRoot / "MRLService").string(), "-portable"}) &&
           FProcess.WaitForLines([](const std::string& l) { return l.find("configuration folder") != std::string::npos; },
                                 20s);
  }
  // Waits until a journal entry contains all the parts.
  bool WaitForJournal(const std::vector<std::string>& aParts, std::chrono::milliseconds aTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    do {
      // The whole journal is read again in each round, so an entry written before the call counts
      // as well, and the order in which a test waits for entries does not matter. The parts must
      // all occur in the same entry.
      for (const std::string& text : JournalTexts()) {
        bool all = true;
        for (const std::string& part : aParts) all = all && text.find(part) != std::string::npos;
        if (all) return true;
      }
      // The condition is never met, so this serves as a pause of up to 200 ms between two
      // readings.
      FProcess.WaitForLines([](const std::string&) { return false; }, 200ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  std::vector<std::string> JournalTexts() {
    std::vector<std::string> texts;
    try {
      // Opened without the right to create or write, so the test cannot produce the service's
      // database itself. While the file or its table is missing the exception is swallowed and the
      // result stays empty, which callers treat as "not yet".
      TSQLiteConnection c((Config() / "databases" / "journal.sqlite3").string(), {.readOnly = true, .create = false});
      // The rowid settles the order of entries that share a DateTime.
      TSQLiteStatement q = c.Prepare("SELECT Text FROM Events ORDER BY DateTime, rowid");
      while (q.Step()) texts.push_back(q.ColumnText(0));
    } catch (...) {
    }
    return texts;
  }
  test::TPeerProcess& Process() { return FProcess; }

 private:
  fs::path FRoot;
  test::TPeerProcess FProcess;
};

std::string Calculator(const std::string& aName, const std::string& aTech, const std::string& aParameterGUID,
                       const std::string& aFormula, bool aActive, bool aAutostart) {
  // The device has one channel with one parameter, whose value comes from the formula. The
  // channel's GUID reuses the first 25 characters of the parameter's:
  // {0000000A-0000-4000-8000-00000000000A} gives {0000000A-0000-4000-8000-111111111111}.
  return "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=" + aName + "\r\nTechNumber=" + aTech +
         "\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=" + (aAutostart ? "1" : "0") +
         "\r\nActive=" + (aActive ? "1" : "0") + "\r\n\r\n[Channel0]\r\nGUID=" + aParameterGUID.substr(0, 25) +
         "111111111111}\r\nName=Расчёт\r\nActive=1\r\n\r\n[Channel0_Parameter0]\r\n"
         "Identifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID=" +
         aParameterGUID + "\r\nName=Значение\r\nSymbol=V\r\nDescription=\r\nActive=1\r\nFormula=" + aFormula +
         "\r\nUnits=\r\nDecimal=2\r\n";
}

std::string Mirror(const std::string& aName, const std::string& aRemoteTech, const std::string& aExtra = "",
                   bool aInitialized = false) {
  // TechNumber occurs twice: the device's own is empty, and the one in the terminal section names
  // the remote device to mirror. aExtra is appended after the last section, so it has to open
  // sections of its own.
  return "[Device]\r\nIdentifier={18D6A374-A751-461E-BC65-E6E8472578C5}\r\nName=" + aName +
         "\r\nTechNumber=\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\nActive=1"
         "\r\n\r\n[CommunicationTerminal]\r\nTerminal=TCommunicationTerminalMRLEthernet\r\nHost=127.0.0.1\r\nPort=15445"
         "\r\nTechNumber=" +
         aRemoteTech + "\r\n\r\n[MRLRemote]\r\nInitialized=" + (aInitialized ? "1" : "0") + "\r\n" + aExtra;
}

// The values of the first measure column of a mirror's database, once its
// file names the mirrored parameter.
std::vector<double> MirrorValues(const TStation& aStation, const std::string& aGUID) {
  std::vector<double> values;
  try {
    TMemIniFile ini((aStation.Config() / "devices" / (aGUID + ".ini")).string());
    // The measure column is named after the parameter's GUID, which a fresh mirror learns from the
    // remote structure. An empty GUID means that the structure has not been saved yet, and the
    // empty result makes the caller try again.
    const std::string parameter = ini.ReadString("Channel0_Parameter0", "GUID", "");
    if (parameter.empty()) return values;
    TSQLiteConnection c((aStation.Config() / "databases" / (aGUID + ".sqlite3")).string(),
                        {.readOnly = true, .create = false});
    // The brackets are needed because the GUID contains braces and hyphens. A NULL becomes NaN, so
    // the row still counts but cannot equal an expected value.
    TSQLiteStatement q = c.Prepare("SELECT [" + parameter + "__measure] FROM STATISTIC ORDER BY DataDateTime");
    while (q.Step()) values.push_back(q.IsNull(0) ? std::nan("") : q.ColumnDouble(0));
  } catch (...) {
  }
  return values;
}

// Station A and then station B are prepared on disk and started as separate processes, so their
// results are read from their files, databases and journals. Afterwards this process talks to A
// directly. A keeps writing rows throughout, which is why the later comparisons use a fixed
// period.
TEST(TwoStations, BMirrorsTheDevicesOfAAndCopiesItsStoredRows) {
  const char* p1 = "{0000000A-0000-4000-8000-00000000000A}";
  const char* p2 = "{0000000B-0000-4000-8000-00000000000B}";
  const char* p3 = "{0000000C-0000-4000-8000-00000000000C}";
  const char* d1 = "{00000001-0000-4000-8000-000000000001}";
  const char* d2 = "{00000002-0000-4000-8000-000000000002}";
  const char* d3 = "{00000003-0000-4000-8000-000000000003}";
  const char* d4 = "{00000004-0000-4000-8000-000000000004}";
  const char* d5 = "{00000005-0000-4000-8000-000000000005}";
  TStation a;
  // The three formulas yield 5, 10 and 15, so a value found in a mirror also tells which device it
  // came from.
  a.Write("devices/" + std::string(d1) + ".ini", Calculator("Первый", "00000001", p1, "2+3", true, true));
  a.Write("devices/" + std::string(d2) + ".ini", Calculator("Второй", "00000002", p2, "5*2", true, true));
  a.Write("devices/" + std::string(d3) + ".ini", Calculator("Третий", "00000003", p3, "7.5*2", true, true));
  // This device is inactive although it has Autostart, and the next one is active but not started:
  // two different reasons for a mirror to get no values, each with its own message in B's journal.
  a.Write("devices/" + std::string(d4) + ".ini",
          Calculator("Выключен", "00000004", "{0000000D-0000-4000-8000-00000000000D}", "1", false, true));
  a.Write("devices/" + std::string(d5) + ".ini",
          Calculator("Стоит", "00000005", "{0000000E-0000-4000-8000-00000000000E}", "1", true, false));
  const std::string window = "{0000FFFF-0000-4000-8000-00000000FFFF}";
  // The window lists the first two devices only, which leaves three for the lost-and-found window
  // checked below. Node1 is the first device's channel, so its GUID must be built the same way as
  // in Calculator.
  a.Write("devicestrees/" + window + ".ini",
          "[AttachableFrame]\r\nGUID=" + window + "\r\nCaption=Цех\r\nWidth=800\r\nHeight=600\r\n\r\n[Device0]\r\nGUID=" +
              d1 + "\r\n\r\n[Device1]\r\nGUID=" + d2 + "\r\n\r\n[Node0]\r\nGUID=" + d1 +
              "\r\nExpanded=1\r\n\r\n[Node1]\r\nGUID=" + std::string(p1).substr(0, 25) + "111111111111}\r\nExpanded=0\r\n\r\n"
              "[Node2]\r\nGUID=" + p1 + "\r\nExpanded=0\r\n\r\n[Node3]\r\nGUID=" + d2 + "\r\nExpanded=1\r\n");
  // No port is given here, so A listens on its default, which has to be the 15445 that Mirror
  // writes into B's files.
  a.Write("tcpserver.ini", "[TCPServer]\r\nActive=1\r\nFullAccess=1\r\n");

  TStation b;
  const char* m1 = "{10000001-0000-4000-8000-000000000001}";
  const char* m2 = "{10000002-0000-4000-8000-000000000002}";
  const char* m3 = "{10000003-0000-4000-8000-000000000003}";
  const char* m4 = "{10000004-0000-4000-8000-000000000004}";
  const char* m5 = "{10000005-0000-4000-8000-000000000005}";
  const char* m6 = "{10000006-0000-4000-8000-000000000006}";
  // These five files hold no channels and say Initialized=0, so the mirrors have to fetch their
  // structure from A before they can store a value.
  b.Write("devices/" + std::string(m1) + ".ini", Mirror("Зеркало 1", "00000001"));
  b.Write("devices/" + std::string(m2) + ".ini", Mirror("Зеркало 2", "00000002"));
  b.Write("devices/" + std::string(m3) + ".ini", Mirror("Зеркало 3", "00000003"));
  b.Write("devices/" + std::string(m4) + ".ini", Mirror("Зеркало 4", "00000004"));
  b.Write("devices/" + std::string(m5) + ".ini", Mirror("Зеркало 5", "00000005"));
  // A mirror built earlier, with a channel the remote device no longer has.
  b.Write("devices/" + std::string(m6) + ".ini",
          Mirror("Зеркало 6", "00000001",
                 "\r\n[Channel0]\r\nGUID={0000000A-1111-4000-8000-000000000000}\r\nName=Был\r\nActive=1\r\n\r\n"
                 "[Channel0_Parameter0]\r\nIdentifier={B2461D2E-9C0B-4DF7-A53D-26F2CE6D1A42}\r\n"
                 "GUID={0000000A-2222-4000-8000-000000000000}\r\nName=V\r\nActive=1\r\nDecimal=2\r\n\r\n"
                 "[Channel1]\r\nGUID={0000DEAD-1111-4000-8000-000000000000}\r\nName=Удалён\r\nActive=1\r\n",
                 true));

  ASSERT_TRUE(a.Start()) << a.Process().Output();
  // An entry naming the port shows that A's server has reported itself, so B's mirrors do not
  // start against a port nobody listens on.
  ASSERT_TRUE(a.WaitForJournal({"15445"}, 20s)) << a.Process().Output();
  ASSERT_TRUE(b.Start()) << b.Process().Output();

  // Values: the three mirrors write the origin's values row after row.
  const std::vector<std::pair<const char*, double>> expected = {{m1, 5.0}, {m2, 10.0}, {m3, 15.0}};
  for (const auto& [guid, value] : expected) {
    SCOPED_TRACE(guid);
    // The deadline is set anew for each mirror, so a slow one does not use up the time of the
    // next.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::vector<double> values;
    while (std::chrono::steady_clock::now() < deadline) {
      values = MirrorValues(b, guid);
      // Three rows, not one, show that polling goes on after the structure has been fetched.
      if (values.size() >= 3) break;
      b.Process().WaitForLines([](const std::string&) { return false; }, 200ms);
    }
    ASSERT_GE(values.size(), 3u) << b.Process().Output();
    // Exact comparison works because 5, 10 and 15 have exact binary representations.
    EXPECT_EQ(values.back(), value);
    // The file written by the test had Initialized=0 and no Channel0, so both values read here
    // were saved by B's service.
    TMemIniFile ini((b.Config() / "devices" / (std::string(guid) + ".ini")).string());
    EXPECT_TRUE(ini.ReadBool("MRLRemote", "Initialized", false));
    EXPECT_EQ(ini.ReadString("Channel0", "Name", ""), "Расчёт");
  }
  EXPECT_TRUE(b.WaitForJournal({"Зеркало 4", "Удалённый прибор не активен!"}, 20s)) << b.Process().Output();
  EXPECT_TRUE(b.WaitForJournal({"Зеркало 5", "Опрос удалённого прибора остановлен!"}, 20s)) << b.Process().Output();
  // This entry and the next come from the sixth mirror, whose file already claims Initialized=1
  // and so brings an older structure to compare with A's.
  EXPECT_TRUE(b.WaitForJournal({"Удалён", "Данные этого элемента не найдены на удалённом приборе!"}, 20s));
  EXPECT_TRUE(b.WaitForJournal({"Зеркало 6", "Структура удалённого прибора изменилась!"}, 20s));

  // This process as a third station: LIST, then stored-data copies of D1.
  test::TTempConfig config;
  RegisterRemoteClasses();
  // No port is set on this terminal, so its default has to reach A as well.
  auto terminal = std::make_shared<TCommunicationTerminalMRLEthernet>();
  terminal->SetHost("127.0.0.1");
  terminal->SetTechNumber("00000001");
  std::string list;
  ASSERT_TRUE(terminal->List(list));
  const TPlainJSON listed = TPlainJSON::parse(list);
  // The devices no window showed went into a lost-and-found window at A's start.
  ASSERT_EQ(listed["data"].size(), 2u);
  EXPECT_EQ(listed["data"][0]["caption"], "Цех");
  EXPECT_EQ(listed["data"][0]["devices"].size(), 2u);
  EXPECT_EQ(listed["data"][1]["caption"], "Потерянные и найденные приборы");
  EXPECT_EQ(listed["data"][1]["devices"].size(), 3u);

  // Devices() takes over the object and the raw pointer is for use by the test. The structure is
  // fetched before returning, since the stored rows can be copied only into known parameters. Both
  // copies share the one terminal.
  auto makeMirror = [&]() {
    auto mirror = std::make_unique<TDeviceMRLRemote>();
    mirror->SetName("Копия");
    mirror->SetCommunicationTerminal(terminal);
    mirror->BuildDevice({});
    auto* raw = static_cast<TDeviceMRLRemote*>(Devices().Add(std::move(mirror)));
    test::OffMain([&] { raw->SynchronizeStructure(); });
    return raw;
  };
  TDeviceMRLRemote* copy = makeMirror();
  // Taken once and reused: A goes on writing rows, but those later than this moment fall outside
  // the period both in the copies and in the count from A's own database.
  const int64_t end = NowUnixMs();
  const int64_t start = end - 86400000;
  std::atomic<bool> cancel{false};
  auto rowsOf = [](TDevice* aDevice) {
    return aDevice->FDConnection()->QueryInt64("SELECT COUNT(*) FROM [STATISTIC]").value_or(-1);
  };
  test::OffMain([&] { copy->SynchronizeAndParseStatistic(start, end, nullptr, cancel); });
  const int64_t copied = rowsOf(copy);
  int64_t origin = 0;
  {
    // The expected count is read from A's database file itself, so the check does not rest on the
    // protocol it is testing.
    TSQLiteConnection c((a.Config() / "databases" / (std::string(d1) + ".sqlite3")).string(),
                        {.readOnly = true, .create = false});
    // BETWEEN includes both ends, so a row exactly at start or end is counted.
    TSQLiteStatement q = c.Prepare("SELECT COUNT(*) FROM STATISTIC WHERE DataDateTime BETWEEN ?1 AND ?2");
    q.Bind(1, start).Bind(2, end);
    ASSERT_TRUE(q.Step());
    origin = q.ColumnInt64(0);
  }
  // Without a lower bound, a copy of nothing compared with an empty origin would pass.
  EXPECT_GE(copied, 3);
  EXPECT_EQ(copied, origin);
  test::OffMain([&] { copy->SynchronizeAndParseStatistic(start, end, nullptr, cancel); });
  EXPECT_EQ(rowsOf(copy), copied);

  // A fresh mirror is needed, because the first one already holds rows. The flag is raised before
  // the call, so the run has to fail without writing a single row.
  TDeviceMRLRemote* cancelled = makeMirror();
  cancel.store(true);
  EXPECT_THROW(test::OffMain([&] { cancelled->SynchronizeAndParseStatistic(start, end, nullptr, cancel); }),
               std::runtime_error);
  EXPECT_EQ(rowsOf(cancelled), 0);

  // Both stations stop within five seconds.
  for (TStation* s : {&b, &a}) {
    const auto started = std::chrono::steady_clock::now();
    const int status = s->Process().Stop(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // A process ended by a signal fails WIFEXITED, so being killed does not pass for an orderly
    // stop with exit code 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace
}  // namespace mrl
