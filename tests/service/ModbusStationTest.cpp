// Does the portable MRLService poll a Modbus TCP and a Modbus RTU device against libmodbus, store what the slaves hold, report a slave that is gone, and read it again once it is back?
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "peers/PeerProcess.h"
#include "platform/Sqlite.h"

namespace mrl::modbusstation {
namespace {

#ifdef MRL_MODBUS_TEST_SERVER

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

// One Modbus parameter of a fixture device: its INI keys past the common
// ones, and the value the slave's registers decode to.
struct TFixtureParameter {
  // Picks the parameter kind written to the INI file: true gives kDoubleKind, false kIntegerKind.
  bool Double;
  const char* GUID;
  const char* Name;
  // Copied unchanged to the end of the parameter's section, so the last key must end in \r\n too;
  // WriteDeviceFile adds just the blank line after it.
  const char* Keys;
  // Compared with == and no tolerance, so it must be a number a double holds exactly, such as
  // 1234.5 or 0x8005 (32773).
  double Value;
};

// The device GUID names the INI file and the database file and prefixes the device's comment
// column, so a fixture device needs one of its own.
struct TFixtureDevice {
  const char* GUID;
  const char* Name;
  // Appears in braces in the journal texts the tests wait for, as in {TCP-1}.
  const char* TechNumber;
  const char* ChannelGUID;
  // The order counts: index i is the number in [Channel0_Parameter<i>], the place of the column
  // pair in the query and the index into TRow's vectors.
  std::vector<TFixtureParameter> Parameters;
};

constexpr const char* kIntegerKind = "{1FC8B457-AEC4-4916-92AE-ECBCB98A4B22}";
constexpr const char* kDoubleKind = "{F4E244CF-8352-45FB-BDA0-21EC5943EFBF}";

// Registers as the libmodbus slave holds them (see tests/peers/modbus_server.c),
// sent big-endian, so the parameters swap their bytes and words.
const TFixtureDevice kTCPDevice{
    "{0000A001-0000-4000-8000-000000000001}", "Modbus TCP", "TCP-1", "{0000A001-0000-4000-8000-0000000000C0}",
    {{false, "{0000A001-0000-4000-8000-0000000000A0}", "Holding0",
      "Function=3\r\nRegister=0\r\nSize=2\r\nByteSwap=1\r\nUnsigned=0\r\n", 1},
     {true, "{0000A001-0000-4000-8000-0000000000A1}", "Float10",
      "Function=3\r\nRegister=10\r\nSize=4\r\nByteSwap=1\r\nWordSwap=1\r\nDecimal=1\r\n", 10.0},
     {false, "{0000A001-0000-4000-8000-0000000000A2}", "Input5",
      "Function=4\r\nRegister=5\r\nSize=2\r\nByteSwap=1\r\nUnsigned=1\r\n", 0x8005}}};
// Signed30 checks the sign: the register bits 0xFFFE are -2 with Unsigned=0 and would be 65534
// without a sign. Input7 checks the opposite, since 0x8007 has its top bit set and must come out
// as 32775. Double20 spans four registers, hence the third swap key.
const TFixtureDevice kRTUDevice{
    "{0000A002-0000-4000-8000-000000000002}", "Modbus RTU", "RTU-1", "{0000A002-0000-4000-8000-0000000000C0}",
    {{false, "{0000A002-0000-4000-8000-0000000000A0}", "Signed30",
      "Function=3\r\nRegister=30\r\nSize=2\r\nByteSwap=1\r\nUnsigned=0\r\n", -2},
     {true, "{0000A002-0000-4000-8000-0000000000A1}", "Double20",
      "Function=3\r\nRegister=20\r\nSize=8\r\nByteSwap=1\r\nWordSwap=1\r\nDWordSwap=1\r\nDecimal=1\r\n", 1234.5},
     {false, "{0000A002-0000-4000-8000-0000000000A2}", "Input7",
      "Function=4\r\nRegister=7\r\nSize=2\r\nByteSwap=1\r\nUnsigned=1\r\n", 0x8007}}};

// Writes one device with a single channel that holds all its parameters. aTerminal is the body of
// the terminal section and must consist of whole key lines ending in \r\n. The stream closes on
// return, so the file is complete before a test starts the station.
void WriteDeviceFile(const std::filesystem::path& aDevices, const TFixtureDevice& aDevice,
                     const std::string& aTerminal) {
  std::ofstream ini(aDevices / (std::string(aDevice.GUID) + ".ini"), std::ios::binary);
  ini << "[Device]\r\nIdentifier={9EFDE188-2115-4F1A-9B1D-F62089F8F2B7}\r\nName=" << aDevice.Name
      << "\r\nTechNumber=" << aDevice.TechNumber
      << "\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
      << "[CommunicationTerminal]\r\n" << aTerminal << "\r\n"
      << "[Channel0]\r\nGUID=" << aDevice.ChannelGUID << "\r\nName=Регистры\r\nActive=1\r\n\r\n";
  // The sections are numbered from 0 without gaps: [Channel0_Parameter0], [Channel0_Parameter1]
  // and so on.
  for (std::size_t i = 0; i < aDevice.Parameters.size(); ++i) {
    const TFixtureParameter& p = aDevice.Parameters[i];
    ini << "[Channel0_Parameter" << i << "]\r\nIdentifier=" << (p.Double ? kDoubleKind : kIntegerKind)
        << "\r\nGUID=" << p.GUID << "\r\nName=" << p.Name << "\r\nActive=1\r\n" << p.Keys << "\r\n";
  }
}

// One row of a device's STATISTIC table: its time, the device's comment and
// the measure and comment of every fixture parameter.
struct TRow {
  // Unix time in milliseconds, the same scale as NowUnixMs, which the tests compare it with.
  int64_t DataDateTime = 0;
  std::string DeviceComment;
  // A NULL column becomes nullopt, which keeps a lost reading apart from a measured 0.
  std::vector<std::optional<double>> Measures;
  // Runs parallel to Measures; NULL and an empty text both become "".
  std::vector<std::string> Comments;
};

// The rows from aFrom on; empty while the database does not exist yet or is
// busy.
std::vector<TRow> RowsSince(const std::filesystem::path& aDatabase, const TFixtureDevice& aDevice, int64_t aFrom) {
  std::vector<TRow> rows;
  if (!std::filesystem::exists(aDatabase)) return rows;
  try {
    TSQLiteConnection connection(aDatabase.string(), {false, false});
    // The column names contain braces and hyphens from the GUIDs, so they have to stand in square
    // brackets to be valid SQL.
    std::string sql = "SELECT [DataDateTime], [" + std::string(aDevice.GUID) + "__comment]";
    for (const TFixtureParameter& p : aDevice.Parameters)
      sql += ", [" + std::string(p.GUID) + "__measure], [" + std::string(p.GUID) + "__comment]";
    sql += " FROM [STATISTIC] WHERE [DataDateTime] >= ?1 ORDER BY [DataDateTime]";
    TSQLiteStatement query = connection.Prepare(sql);
    query.Bind(1, aFrom);
    while (query.Step()) {
      TRow row;
      row.DataDateTime = query.ColumnInt64(0);
      row.DeviceComment = query.IsNull(1) ? "" : query.ColumnText(1);
      for (int i = 0; i < static_cast<int>(aDevice.Parameters.size()); ++i) {
        // Columns 0 and 1 are the time and the device comment, then follow two per parameter.
        // Parameter 2 therefore has its measure in column 6 and its comment in column 7.
        const int measure = 2 + 2 * i;
        row.Measures.push_back(query.IsNull(measure) ? std::nullopt
                                                     : std::optional<double>(query.ColumnDouble(measure)));
        row.Comments.push_back(query.IsNull(measure + 1) ? "" : query.ColumnText(measure + 1));
      }
      rows.push_back(std::move(row));
    }
  } catch (const ESQLiteError&) {
    // Rows read before the error are dropped as well, so a caller sees a full result or none and
    // simply asks again.
    rows.clear();  // not created yet, or written at this moment: look again
  }
  return rows;
}

// All journal texts, oldest first, with rowid settling equal times. A missing or busy journal
// gives an empty list, which WaitForJournal takes as "not yet".
std::vector<std::string> JournalTexts(const std::filesystem::path& aJournal) {
  std::vector<std::string> texts;
  if (!std::filesystem::exists(aJournal)) return texts;
  try {
    TSQLiteConnection connection(aJournal.string(), {false, false});
    TSQLiteStatement query = connection.Prepare("SELECT [Text] FROM [Events] ORDER BY [DateTime], rowid");
    while (query.Step()) texts.push_back(query.ColumnText(0));
  } catch (const ESQLiteError&) {
    texts.clear();
  }
  return texts;
}

// True when all measures match and no parameter carries a comment. An empty optional differs from
// any number, so a NULL measure fails the row. The row must have been read with the same aDevice,
// because both sides are indexed together.
bool HoldsTheSlavesValues(const TRow& aRow, const TFixtureDevice& aDevice) {
  for (std::size_t i = 0; i < aDevice.Parameters.size(); ++i)
    if (aRow.Measures[i] != aDevice.Parameters[i].Value || !aRow.Comments[i].empty()) return false;
  return true;
}

// Uses the system clock because the result is compared with times stored by another process; the
// deadlines in WaitFor use the steady clock, which a clock change does not move.
int64_t NowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Holds a private station folder and the slaves the station talks to. SetUp leaves the station
// itself unstarted: a test starts it, then stops and restarts slaves while it runs.
class ModbusStation : public ::testing::Test {
 protected:
  // The slaves and the pty pair come first, because the device files need the port the TCP server
  // reports and the name of the pty.
  void SetUp() override {
    // mkdtemp replaces the X's inside this string, so afterwards it holds the real path of the new
    // folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl_modbus_station_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::copy_file(MRL_BINARY_DIR "/service/MRLService", root_ / "MRLService");
    std::filesystem::create_directories(Config() / "devices");

    // An ASSERT inside a helper returns from the helper alone; this wrapper makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(StartTCPServer("0"));
    ASSERT_TRUE(line_.Start()) << "socat did not report its ptys";
    ASSERT_NO_FATAL_FAILURE(StartRTUServer());
    WriteDeviceFile(Config() / "devices", kTCPDevice,
                    "Terminal=TCommunicationTerminalModbusTCP\r\nHost=127.0.0.1\r\nPort=" + tcpPort_ +
                        "\r\nUnitID=1\r\n");
    WriteDeviceFile(Config() / "devices", kRTUDevice,
                    "Terminal=TCommunicationTerminalModbusRTU\r\nDataBits=1\r\nParity=0\r\nStopBits=0\r\nPort=" +
                        line_.A() + "\r\nSpeed=115200\r\nSlaveID=1\r\n");
  }
  // The station goes first so that it does not poll slaves that are being taken down, and the pty
  // pair last because both ends use it. This also runs after a failed ASSERT. The error_code
  // overload keeps a failed removal from throwing.
  void TearDown() override {
    station_.Stop();
    rtuServer_.Stop();
    tcpServer_.Stop();
    line_.Stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path Config() const { return root_ / "talvomirelon"; }
  std::filesystem::path Database(const TFixtureDevice& aDevice) const {
    return Config() / "databases" / (std::string(aDevice.GUID) + ".sqlite3");
  }

  // Port "0" lets the server pick one; a restart asks for the same again.
  void StartTCPServer(const std::string& aPort) {
    ASSERT_TRUE(tcpServer_.Start({MRL_MODBUS_TEST_SERVER, "tcp", "600", aPort}));
    std::string rest;
    ASSERT_TRUE(tcpServer_.WaitForPrefix("READY ", rest)) << tcpServer_.Output();
    // The text after "READY " is the port really in use. The device file is written once with it,
    // so a restarted server has to be given the same port.
    tcpPort_ = rest;
  }
  void StartRTUServer() {
    // The slave takes end B of the pty pair; the station's device file names end A.
    ASSERT_TRUE(rtuServer_.Start({MRL_MODBUS_TEST_SERVER, "rtu", line_.B(), "1"}));
    std::string rest;
    ASSERT_TRUE(rtuServer_.WaitForPrefix("READY", rest)) << rtuServer_.Output();
  }

  // Looks at aCondition until it holds or the deadline passes, taking in the
  // station's output in between.
  bool WaitFor(const std::function<bool()>& aCondition, std::chrono::seconds aTimeout = 60s) {
    const auto deadline = TSteady::now() + aTimeout;
    while (TSteady::now() < deadline) {
      if (aCondition()) return true;
      // A station that has died cannot fulfil the condition any more, so the wait ends at once
      // instead of running to the deadline.
      if (!station_.Alive()) return false;
      station_.Drain(100);
    }
    // One last look, since the condition may have come true during the final Drain.
    return aCondition();
  }
  // Needs one row at or after aSince in which all values are right. With 0 any row counts; after a
  // restart the caller passes the current time, or an old good row would satisfy it at once.
  bool WaitForValues(const TFixtureDevice& aDevice, int64_t aSince) {
    return WaitFor([&] {
      for (const TRow& row : RowsSince(Database(aDevice), aDevice, aSince))
        if (HoldsTheSlavesValues(row, aDevice)) return true;
      return false;
    });
  }
  // Compares the whole text, not a part of it. No time limit is needed because the journal lies in
  // a folder made for this test alone.
  bool WaitForJournal(const std::string& aText) {
    return WaitFor([&] {
      for (const std::string& text : JournalTexts(Config() / "databases" / "journal.sqlite3"))
        if (text == aText) return true;
      return false;
    });
  }

  std::filesystem::path root_;
  test::TPeerProcess station_;
  test::TPeerProcess tcpServer_;
  test::TPeerProcess rtuServer_;
  // Stays up while the RTU slave is stopped and started, so the station's end of the line keeps
  // its name.
  test::TPtyPair line_;
  std::string tcpPort_;
};

// Runs through three states with one station process: both slaves present, both gone one after the
// other, both back. The station is not restarted in between, so the last part shows that it
// recovers by itself.
TEST_F(ModbusStation, PollsBothDevicesLosesTheirSlavesAndReadsThemAgain) {
  ASSERT_TRUE(station_.Start({(root_ / "MRLService").string(), "-portable"}));
  std::string rest;
  ASSERT_TRUE(station_.WaitForPrefix("MRLService: configuration folder", rest, 30s)) << station_.Output();

  // The registers, decoded, in the rows of both devices.
  EXPECT_TRUE(WaitForValues(kTCPDevice, 0)) << station_.Output();
  EXPECT_TRUE(WaitForValues(kRTUDevice, 0)) << station_.Output();

  // The TCP slave gone: the connection fails, the device shows the connection
  // error in its rows and the journal has it.
  tcpServer_.Stop();
  // Taken after the server has stopped, so rows stored while it was still answering are left out.
  const int64_t tcpGone = NowUnixMs();
  // With TCP the error is looked for in the device's own comment, as a part of it, and the first
  // measure of the same row must be NULL.
  EXPECT_TRUE(WaitFor([&] {
    for (const TRow& row : RowsSince(Database(kTCPDevice), kTCPDevice, tcpGone))
      if (row.DeviceComment.find("Ошибка связи!") != std::string::npos && !row.Measures[0]) return true;
    return false;
  })) << station_.Output();
  EXPECT_TRUE(WaitForJournal("Ошибка прибора \"Modbus TCP\" {TCP-1}: Ошибка связи!")) << station_.Output();

  // The RTU slave gone, its line still there: every request goes unanswered,
  // each parameter shows the connection error, the device that all failed.
  rtuServer_.Stop();
  const int64_t rtuGone = NowUnixMs();
  EXPECT_TRUE(WaitFor([&] {
    // One single row has to show the error for all parameters; errors spread over several rows do
    // not count.
    for (const TRow& row : RowsSince(Database(kRTUDevice), kRTUDevice, rtuGone)) {
      bool allLost = true;
      for (const std::string& comment : row.Comments) allLost = allLost && comment == "Ошибка связи!";
      if (allLost) return true;
    }
    return false;
  })) << station_.Output();
  // This text differs from the TCP one: it reports that all parameters failed, not a connection
  // error of the device.
  EXPECT_TRUE(WaitForJournal("Ошибка прибора \"Modbus RTU\" {RTU-1}: Опрос всех параметров завершился с ошибкой!"))
      << station_.Output();

  // Both back, the station running on: both are read again.
  ASSERT_NO_FATAL_FAILURE(StartTCPServer(tcpPort_));
  ASSERT_NO_FATAL_FAILURE(StartRTUServer());
  // Taken once both servers have reported ready. The values are the same as before the outage, so
  // only the time tells a new reading from an old one.
  const int64_t back = NowUnixMs();
  EXPECT_TRUE(WaitForValues(kTCPDevice, back)) << station_.Output();
  EXPECT_TRUE(WaitForValues(kRTUDevice, back)) << station_.Output();

  // Stop gives a wait status, so WIFEXITED must hold before WEXITSTATUS means anything; a station
  // ended by a signal fails at that check.
  const int status = station_.Stop(10s);
  ASSERT_TRUE(WIFEXITED(status)) << station_.Output();
  EXPECT_EQ(WEXITSTATUS(status), 0) << station_.Output();
  // The exit code is not enough for an instrumented build: UBSan by default prints "runtime error"
  // and lets the program go on to exit with 0.
  EXPECT_EQ(station_.Output().find("Sanitizer"), std::string::npos) << station_.Output();
  EXPECT_EQ(station_.Output().find("runtime error"), std::string::npos) << station_.Output();
}

// The same station against pymodbus, another maker's slave, in ASCII framing
// on a socat pty pair: holding[i] = i * 257 + 1, input[i] = 0x8000 | i.
const TFixtureDevice kASCIIDevice{
    "{0000A003-0000-4000-8000-000000000003}", "Modbus ASCII", "ASCII-1", "{0000A003-0000-4000-8000-0000000000C0}",
    {{false, "{0000A003-0000-4000-8000-0000000000A0}", "Holding10",
      "Function=3\r\nRegister=10\r\nSize=2\r\nByteSwap=1\r\nUnsigned=1\r\n", 10 * 257 + 1},
     {false, "{0000A003-0000-4000-8000-0000000000A1}", "Signed199",
      "Function=3\r\nRegister=199\r\nSize=2\r\nByteSwap=1\r\nUnsigned=0\r\n", static_cast<int16_t>(0xC7C8)},
     {false, "{0000A003-0000-4000-8000-0000000000A2}", "Input3",
      "Function=4\r\nRegister=3\r\nSize=2\r\nByteSwap=1\r\nUnsigned=1\r\n", 0x8003}}};

// Reuses the helpers and TearDown of the base but replaces its SetUp without calling it, so no TCP
// server is started here. The Python slave runs in rtuServer_.
class ModbusStationASCII : public ModbusStation {
 protected:
  void SetUp() override {
    // Asked before anything is created, so a machine without Python leaves no folder behind.
    if (::access("/usr/bin/python3", X_OK) != 0) MRL_PEER_MISSING("no /usr/bin/python3");
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl_modbus_ascii_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::copy_file(MRL_BINARY_DIR "/service/MRLService", root_ / "MRLService");
    std::filesystem::create_directories(Config() / "devices");
    ASSERT_TRUE(line_.Start()) << "socat did not report its ptys";
    ASSERT_NO_FATAL_FAILURE(StartASCIIServer());
    WriteDeviceFile(Config() / "devices", kASCIIDevice,
                    "Terminal=TCommunicationTerminalModbusASCII\r\nDataBits=1\r\nParity=0\r\nStopBits=0\r\nPort=" +
                        line_.A() + "\r\nSpeed=115200\r\nSlaveID=1\r\n");
  }
  void StartASCIIServer() {
    ASSERT_TRUE(rtuServer_.Start({"/usr/bin/python3", MRL_SOURCE_DIR "/tests/peers/modbus_ascii_server.py", line_.B(),
                                  "1"}));
    std::string rest;
    // Tells a missing Python module from a real failure by the interpreter's own "No module named"
    // message. FAIL returns from this helper only, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    if (!rtuServer_.WaitForPrefix("READY", rest, 20s)) {
      if (rtuServer_.Output().find("No module named") != std::string::npos)
        MRL_PEER_MISSING("pymodbus is not installed: " << rtuServer_.Output());
      FAIL() << rtuServer_.Output();
    }
  }
};

TEST_F(ModbusStationASCII, PollsThePymodbusSlaveLosesItAndReadsItAgain) {
  ASSERT_TRUE(station_.Start({(root_ / "MRLService").string(), "-portable"}));
  std::string rest;
  ASSERT_TRUE(station_.WaitForPrefix("MRLService: configuration folder", rest, 30s)) << station_.Output();
  // Holding10 is 10 * 257 + 1 = 2571. Signed199 is 199 * 257 + 1 = 51144, or 0xC7C8, which read as
  // a signed 16-bit number is -14392.
  EXPECT_TRUE(WaitForValues(kASCIIDevice, 0)) << station_.Output();

  // The slave gone, its line still there: every parameter shows the
  // connection error and the journal says the whole poll failed.
  rtuServer_.Stop();
  const int64_t gone = NowUnixMs();
  EXPECT_TRUE(WaitFor([&] {
    // Stricter than the RTU check: besides the error text, the measures of that row must be NULL.
    for (const TRow& row : RowsSince(Database(kASCIIDevice), kASCIIDevice, gone)) {
      bool allLost = true;
      for (std::size_t i = 0; i < row.Comments.size(); ++i)
        allLost = allLost && row.Comments[i] == "Ошибка связи!" && !row.Measures[i];
      if (allLost) return true;
    }
    return false;
  })) << station_.Output();
  EXPECT_TRUE(
      WaitForJournal("Ошибка прибора \"Modbus ASCII\" {ASCII-1}: Опрос всех параметров завершился с ошибкой!"))
      << station_.Output();

  ASSERT_NO_FATAL_FAILURE(StartASCIIServer());
  // Again only rows from after the restart count, as earlier ones hold the same values.
  const int64_t back = NowUnixMs();
  EXPECT_TRUE(WaitForValues(kASCIIDevice, back)) << station_.Output();

  const int status = station_.Stop(10s);
  ASSERT_TRUE(WIFEXITED(status)) << station_.Output();
  EXPECT_EQ(WEXITSTATUS(status), 0) << station_.Output();
  EXPECT_EQ(station_.Output().find("Sanitizer"), std::string::npos) << station_.Output();
  EXPECT_EQ(station_.Output().find("runtime error"), std::string::npos) << station_.Output();
}

#endif


}  // namespace
}  // namespace mrl::modbusstation
