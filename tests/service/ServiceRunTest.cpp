// Guards what systemd sees of a running MRLService: READY=1 only once it has started, STOPPING=1 at SIGTERM and exit 0 with the journal's stop entry within 5 s, and a failed start exits non-zero without READY=1.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/NotifySocket.h"
#include "support/StationProcess.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

using test::TNotifySocket;

// Whether something accepts TCP connections on the loopback port.
bool Accepts(int aPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(aPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

TEST(ServiceRunNotify, ReadyAfterStartStoppingAtSigtermAndExitZero) {
  TStationFolder folder;
  // The TCP JSON server is active: READY=1 comes only once it accepts.
  std::ofstream(folder.Config() / "tcpserver.ini") << "[TCPServer]\r\nActive=1\r\n";
  folder.AddCalculator("{0D1F2E3C-0000-4000-8000-000000000001}", "Расчёт", 1000,
                       "{0D1F2E3C-0000-4000-8000-00000000A001}", "1+1", {});
  TNotifySocket notify(folder.Config().parent_path().string() + "/notify.sock");
  ASSERT_TRUE(notify.Bound());
  TStationProcess station(folder.Binary(), {"-portable"},
                          {"NOTIFY_SOCKET=" + folder.Config().parent_path().string() + "/notify.sock"});
  ASSERT_TRUE(station.Started());
  ASSERT_EQ(notify.Receive(30s), "READY=1") << station.Errors();
  EXPECT_TRUE(Accepts(15445));
  // Ready means started: the start entry is queued (its thread writes it soon).
  const auto journal = folder.Config() / "databases" / "journal.sqlite3";
  const auto deadline = SteadyClock::now() + 10s;
  std::vector<std::string> texts;
  while (SteadyClock::now() < deadline) {
    try {
      texts = JournalTexts(journal);
    } catch (const std::exception&) {
    }
    if (!texts.empty()) break;
    notify.Receive(20ms);  // a bounded pause that also drains the socket
  }
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "Служба запущена");

  station.Signal(SIGTERM);
  const auto signalled = SteadyClock::now();
  EXPECT_EQ(notify.Receive(5s), "STOPPING=1");
  int status = 0;
  ASSERT_TRUE(station.WaitForExit(5s, status)) << "still running 5 s after SIGTERM";
  EXPECT_LT(SteadyClock::now() - signalled, 5s);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << station.Errors();
  texts = JournalTexts(journal);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Служба остановлена");
  EXPECT_EQ(station.Errors().find("Sanitizer"), std::string::npos) << station.Errors();
}

TEST(ServiceRunNotify, FailedStartExitsNonZeroWithoutReady) {
  TStationFolder folder;
  // A users.ini that cannot be read stops the start (an empty user list would
  // open the station to anyone).
  std::filesystem::create_directories(folder.Config() / "users.ini");
  TNotifySocket notify(folder.Config().parent_path().string() + "/notify.sock");
  ASSERT_TRUE(notify.Bound());
  TStationProcess station(folder.Binary(), {"-portable"},
                          {"NOTIFY_SOCKET=" + folder.Config().parent_path().string() + "/notify.sock"});
  ASSERT_TRUE(station.Started());
  int status = 0;
  ASSERT_TRUE(station.WaitForExit(30s, status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(station.Errors().find("could not start"), std::string::npos) << station.Errors();
  EXPECT_EQ(notify.Receive(0ms), "");
}

}  // namespace
}  // namespace mrl
