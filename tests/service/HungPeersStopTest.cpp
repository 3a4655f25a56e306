// Does SIGTERM end MRLService within 5 s while every polling thread waits on a Modbus TCP peer that accepts and never answers?
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peers/PeerProcess.h"
#include "support/SilentPeer.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

using THungPeer = test::TSilentPeer;

// Device files are written that point at silent peers, the station is started on them, and the
// time it takes to stop is measured. The peers come first because their ports go into the files,
// and the stop is sent only when every peer has a connection. In WriteHungDevice the index becomes
// part of the GUIDs, so each device needs its own; three digits keep the GUID's length, and index
// 10 gives {0000B010-0000-4000-8000-000000000001}.
void WriteHungDevice(const std::filesystem::path& aDevices, int aIndex, const std::string& aHost, int aPort) {
  char guid[64];
  std::snprintf(guid, sizeof guid, "{0000B%03d-0000-4000-8000-000000000001}", aIndex);
  char channel[64];
  std::snprintf(channel, sizeof channel, "{0000B%03d-0000-4000-8000-0000000000C0}", aIndex);
  std::ofstream ini(aDevices / (std::string(guid) + ".ini"), std::ios::binary);
  ini << "[Device]\r\nIdentifier={9EFDE188-2115-4F1A-9B1D-F62089F8F2B7}\r\nName=Hung " << aIndex
      << "\r\nTechNumber=H-" << aIndex
      << "\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
      << "[CommunicationTerminal]\r\nTerminal=TCommunicationTerminalModbusTCP\r\nHost=" << aHost
      << "\r\nPort=" << aPort << "\r\nUnitID=1\r\n\r\n"
      << "[Channel0]\r\nGUID=" << channel << "\r\nName=Регистры\r\nActive=1\r\n\r\n";
  // Three reads a poll: a dead peer costs the first one's time-out.
  for (int p = 0; p < 3; ++p) {
    // The last digit is the parameter's number, so the three GUIDs end in A0, A1 and A2 and differ
    // from the channel's, which ends in C0.
    char parameter[64];
    std::snprintf(parameter, sizeof parameter, "{0000B%03d-0000-4000-8000-0000000000A%d}", aIndex, p);
    ini << "[Channel0_Parameter" << p << "]\r\nIdentifier={1FC8B457-AEC4-4916-92AE-ECBCB98A4B22}\r\nGUID="
        << parameter << "\r\nName=Holding" << p << "\r\nActive=1\r\nFunction=3\r\nRegister=" << p
        << "\r\nSize=2\r\nByteSwap=1\r\nUnsigned=0\r\n\r\n";
  }
}

TEST(HungPeersStop, SigtermEndsTheStationWithinFiveSecondsWithHungPeersOnFourThreads) {
  // mkdtemp replaces the six X characters in place, so the string must be writable, and root may
  // be taken from it only after the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "mrl_hung_XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path root = pattern;
  // Declared before the peers and the station, so it is destroyed after them and the folder goes
  // last. The error code keeps remove_all from throwing inside the destructor.
  struct TCleanup {
    std::filesystem::path Root;
    ~TCleanup() {
      std::error_code ec;
      std::filesystem::remove_all(Root, ec);
    }
  } cleanup{root};
  std::filesystem::copy_file(MRL_BINARY_DIR "/service/MRLService", root / "MRLService");
  const std::filesystem::path devices = root / "talvomirelon" / "devices";
  std::filesystem::create_directories(devices);

  // Four hosts, so four polling threads; two devices on each host share its
  // thread, so removing them one after another would wait for a poll each.
  std::vector<std::unique_ptr<THungPeer>> peers;
  for (int host = 1; host <= 4; ++host) {
    const std::string address = "127.0.0." + std::to_string(host);
    peers.push_back(std::make_unique<THungPeer>(address));
    ASSERT_NE(peers.back()->Port(), 0) << address;
    for (int k = 0; k < 2; ++k) WriteHungDevice(devices, host * 10 + k, address, peers.back()->Port());
  }

  test::TPeerProcess station;
  ASSERT_TRUE(station.Start({(root / "MRLService").string(), "-portable"}));
  std::string rest;
  ASSERT_TRUE(station.WaitForPrefix("MRLService: configuration folder", rest, 30s)) << station.Output();
  // Every thread inside an exchange with its hung peer.
  const auto deadline = TSteady::now() + 30s;
  // One connection for each peer is enough, although two devices name it, because those two share
  // a polling thread.
  auto allWaiting = [&] {
    for (const auto& p : peers)
      if (!p->Connected()) return false;
    return true;
  };
  while (!allWaiting() && TSteady::now() < deadline) station.Drain(50);
  ASSERT_TRUE(allWaiting()) << station.Output();

  const auto start = TSteady::now();
  // The limit here is well above the 5 s being tested. A stop that is slow but orderly then fails
  // with its measured time, and a station that had to be killed is told apart by its status.
  const int status = station.Stop(20s);
  const auto spent = TSteady::now() - start;
  EXPECT_TRUE(WIFEXITED(status)) << "the station had to be killed: " << station.Output();
  EXPECT_LT(spent, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() << " ms\n"
                       << station.Output();
}

}  // namespace
}  // namespace mrl
