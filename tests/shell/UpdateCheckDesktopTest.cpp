// Does the built TalvoMirelon's update check ask the server that its "update.ini" names, and report a server that fails it?
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "shell/DesktopSession.h"
#include "shell/XvfbDisplay.h"
#include "support/StationProcess.h"
#include "support/StationWeb.h"

namespace mrl::updatecheckdesktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A loopback listener standing for the update server: it takes one
// connection and what the client sends first.
class TFirstBytesListener {
 public:
  TFirstBytesListener() {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FSocket, 4) != 0 || ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    FPort = ntohs(address.sin_port);
  }
  ~TFirstBytesListener() {
    if (FSocket >= 0) ::close(FSocket);
  }
  uint16_t Port() const { return FPort; }
  // The first bytes of the first connection within aTimeout; the
  // connection is closed then, as a failing server's would be.
  std::string FirstBytes(std::chrono::milliseconds aTimeout) {
    pollfd p{FSocket, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(aTimeout.count())) != 1) return {};
    const int client = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return {};
    std::string bytes;
    pollfd c{client, POLLIN, 0};
    char buffer[512];
    if (::poll(&c, 1, static_cast<int>(aTimeout.count())) == 1) {
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n > 0) bytes.assign(buffer, static_cast<std::size_t>(n));
    }
    ::close(client);
    return bytes;
  }

 private:
  int FSocket = -1;
  uint16_t FPort = 0;
};

TEST(UpdateCheckDesktop, TheCheckAsksTheConfiguredServer) {
  test::OwnNetworkNamespace();
  MRL_REQUIRE_XVFB();
  test::TXvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
  TFirstBytesListener server;
  ASSERT_NE(server.Port(), 0);
  TStationFolder folder(MRL_DESKTOP_BINARY);
  test::WriteStationFile(folder.Config() / "update.ini",
                         "[Update]\r\nBaseAddress=https://127.0.0.1:" + std::to_string(server.Port()) + "/\r\n");
  test::WriteStationFile(folder.Config() / "mainform.ini", "[MainForm]\r\nLeft=0\r\nTop=0\r\nWidth=800\r\nHeight=600\r\n");
  ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
  test::TDesktopChild desktop({folder.Binary(), "-portable", "-nosplash", "-english"}, test::XcbEnvironment(xvfb.Display()));
  ASSERT_TRUE(desktop.Started());
  ASSERT_TRUE(desktop.WaitFor("main form shown", 30s)) << desktop.Output();
  // Help ▸ Check for updates, its second item.
  ASSERT_EQ(test::Drive({"click", "300", "8"}), 0);
  ASSERT_EQ(test::Drive({"popupat", "320", "30", "10000"}), 0) << desktop.Output();
  ASSERT_EQ(test::Drive({"click", "364", "51"}), 0);
  // A TLS client hello reaches the configured address.
  const std::string hello = server.FirstBytes(30s);
  ASSERT_GE(hello.size(), 3u) << "the check never reached the configured server\n" << desktop.Output();
  EXPECT_EQ(hello.substr(0, 2), std::string("\x16\x03", 2)) << "not a TLS handshake";
  ASSERT_EQ(test::Drive({"wait", "Error", "30000"}), 0) << desktop.Output();
  const std::string artifacts = MRL_BINARY_DIR "/test-artifacts/shell";
  fs::create_directories(artifacts);
  ASSERT_EQ(test::Drive({"screenshot", artifacts + "/update_check_failed.png"}), 0);
  ASSERT_EQ(test::Drive({"key", "Error", "Return"}), 0);

  test::CloseDesktop(desktop);
}

}  // namespace
}  // namespace mrl::updatecheckdesktop
