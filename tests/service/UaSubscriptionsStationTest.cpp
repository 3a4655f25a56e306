// Does MRLService's OPC UA endpoint send a node-opcua client a polled counter's data changes and its threshold's event, and keep serving while another client floods it with Publish requests?
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/StationProcess.h"
#include "support/UaPeer.h"

namespace mrl::uasubsstation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kCounter = "{0C0A5B01-0000-4000-8000-000000000001}";
constexpr const char* kCounterValue = "{0C0A5B01-0000-4000-8000-00000000A001}";
constexpr const char* kThreshold = "{0C0A5B01-0000-4000-8000-00000000B001}";

void Write(const fs::path& aFile, const std::string& aText) { std::ofstream(aFile, std::ios::binary) << aText; }

// The lines of a script's output that start with aPrefix, the prefix cut.
std::vector<std::string> Lines(const std::string& aOutput, const std::string& aPrefix) {
  std::vector<std::string> out;
  std::istringstream in(aOutput);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(aPrefix, 0) == 0) out.push_back(line.substr(aPrefix.size()));
  return out;
}

TEST(UaSubscriptionsStation, AClientGetsDataChangesAndAThresholdEventWhileAnotherFloodsPublish) {
  std::string log;
  if (!test::PrepareUaPeer(log)) GTEST_SKIP() << "node-opcua could not be installed: " << log;
  // A Modbus TCP slave whose registers count its reads: a new value at every poll.
  test::TUaPeerProcess slave("modbus_counter.js", {});
  ASSERT_TRUE(slave.Started());
  const auto slavePort = slave.WaitForLine("READY ", 30s);
  ASSERT_TRUE(slavePort.has_value()) << slave.Output();
  TStationFolder folder;
  Write(folder.Config() / "opcserver.ini", "[OPCServer]\r\nDA2Active=1\r\nHDAActive=0\r\nAEActive=1\r\nSPActive=0\r\n");
  Write(folder.Config() / "opcua.ini", "[OPCUA]\r\nActive=1\r\nPort=0\r\nSecurityModes=None\r\nAllowAnonymous=1\r\n");
  // Its counter in an integer parameter polled every second, with a High
  // threshold above 2.
  Write(folder.Config() / "devices" / (std::string(kCounter) + ".ini"),
        "[Device]\r\nIdentifier={9EFDE188-2115-4F1A-9B1D-F62089F8F2B7}\r\nName=Счётчик\r\nTechNumber=C-1\r\n"
        "PollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
        "[CommunicationTerminal]\r\nTerminal=TCommunicationTerminalModbusTCP\r\nHost=127.0.0.1\r\nPort=" +
            *slavePort +
            "\r\nUnitID=1\r\n\r\n[Channel0]\r\nGUID={0C0A5B01-0000-4000-8000-0000000000C0}\r\nName=Регистры\r\n"
            "Active=1\r\n\r\n[Channel0_Parameter0]\r\nIdentifier={1FC8B457-AEC4-4916-92AE-ECBCB98A4B22}\r\nGUID=" +
            kCounterValue +
            "\r\nName=Счёт\r\nActive=1\r\nFunction=3\r\nRegister=0\r\nSize=2\r\nByteSwap=1\r\nUnsigned=0\r\n\r\n"
            "[Channel0_Parameter0_Threshold0]\r\nGUID=" +
            kThreshold + "\r\nActive=1\r\nSignificance=2\r\nDirection=1\r\nValue=2\r\n");
  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  std::string line;
  ASSERT_TRUE(station.WaitForLine("OPC UA server listens on port ", 30s, line)) << station.Output() << station.Errors();
  const std::string port = line.substr(line.find("port ") + 5);
  const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(std::stoi(port));
  const std::string node = std::string("ns=1;s=") + kCounterValue;

  // A client floods its session with Publish requests meanwhile.
  test::TUaPeerProcess flood("subscribe.js", {"flood", url, "3000"});
  ASSERT_TRUE(flood.Started());

  // The initial value and three changes, each one more than the last.
  const TProcessResult data = test::RunUaPeer("subscribe.js", {"data", url, node, "4"}, 60s);
  ASSERT_EQ(data.exitCode, 0) << data.output;
  const std::vector<std::string> values = Lines(data.output, "VALUE ");
  ASSERT_EQ(values.size(), 4u) << data.output;
  double last = -1;
  for (const std::string& v : values) {
    std::istringstream in(v);
    double value = 0;
    std::string status;
    int64_t source = 0;
    in >> value >> status >> source;
    EXPECT_GT(value, last) << data.output;
    EXPECT_EQ(status, "Good") << data.output;
    EXPECT_GT(source, 0) << "the poll's time: " << data.output;
    last = value;
  }

  // The threshold is violated from the third poll on: its event, High.
  const TProcessResult event = test::RunUaPeer("subscribe.js", {"event", url, "600"}, 60s);
  ASSERT_EQ(event.exitCode, 0) << event.output;
  const std::vector<std::string> events = Lines(event.output, "EVENT ");
  ASSERT_EQ(events.size(), 1u) << event.output;
  EXPECT_NE(events[0].find("\"Severity\":\"700\""), std::string::npos) << events[0];
  EXPECT_NE(events[0].find(std::string("\"SourceNode\":\"") + node + "\""), std::string::npos) << events[0];
  EXPECT_NE(events[0].find(std::string("\"SourceName\":\"") + kThreshold + "\""), std::string::npos) << events[0];
  EXPECT_NE(events[0].find("\"EventType\":\"ns=0;i=2041\""), std::string::npos) << events[0];

  // The flood was answered: all but the few kept waiting refused at once.
  const auto counts = flood.WaitForLine("FLOOD ", 60s);
  ASSERT_TRUE(counts.has_value()) << flood.Output();
  EXPECT_NE(counts->find("\"BadTooManyPublishRequests\":"), std::string::npos) << *counts;

  station.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(station.WaitForExit(5s, status)) << "still running 5 s after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << station.Errors();
  EXPECT_EQ(station.Errors().find("Sanitizer"), std::string::npos) << station.Errors();
}

}  // namespace
}  // namespace mrl::uasubsstation
