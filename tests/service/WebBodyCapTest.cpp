// Does MRLService's web server answer a request body up to its cap and refuse one past it with 413?
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "peers/MosquittoBroker.h"
#include "support/HttpExchange.h"
#include "support/StationProcess.h"

namespace mrl::webbodycap {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kDevice = "{00000007-0000-4000-8000-000000000007}";
constexpr const char* kTree = "{0000EEEE-0000-4000-8000-00000000EEE7}";
constexpr const char* kDeviceName = "Насос";
// The server's cap: a body of this many bytes is still read.
constexpr std::size_t kCap = 1 << 20;

// A JSON-road LIST of exactly aBytes bytes: the padding is a member the
// request does not read, so only a body read whole is answered with the list.
std::string ListRequestOf(std::size_t aBytes) {
  const std::string head = "{\"request\":\"LIST\",\"padding\":\"";
  const std::string tail = "\"}";
  return head + std::string(aBytes - head.size() - tail.size(), 'x') + tail;
}

test::THttpAnswer Post(uint16_t aPort, const std::string& aBody) {
  return test::HttpExchange(aPort, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(aBody.size()) + "\r\nConnection: close\r\n\r\n" + aBody);
}

TEST(WebBodyCap, BodiesUpToTheCapAreAnsweredAndLongerOnesRefused) {
  TStationFolder folder;
  const fs::path config = folder.Config();
  std::ofstream(config / "devices" / (std::string(kDevice) + ".ini"), std::ios::binary)
      << "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=" << kDeviceName
      << "\r\nTechNumber=7\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nAutostart=1\r\nActive=1\r\n";
  fs::create_directories(config / "devicestrees");
  std::ofstream(config / "devicestrees" / (std::string(kTree) + ".ini"), std::ios::binary)
      << "[AttachableFrame]\r\nGUID=" << kTree << "\r\nCaption=Цех\r\nWidth=800\r\nHeight=600\r\n\r\n[Device0]\r\nGUID="
      << kDevice << "\r\n";
  const uint16_t port = test::FreeLoopbackPort();
  std::ofstream(config / "webserver.ini", std::ios::binary)
      << "[WebServer]\r\nActive=1\r\nPort=" << port << "\r\n";

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 30s)) << station.Output();
  test::THttpAnswer first;
  for (const auto until = SteadyClock::now() + 30s;
       first.StatusLine.empty() && SteadyClock::now() < until;)
    if ((first = Post(port, ListRequestOf(64))).StatusLine.empty()) station.WaitForOutput("\x01never", 200ms);
  ASSERT_EQ(first.StatusLine, "HTTP/1.1 200 OK") << station.Output() << station.Errors();

  const struct {
    std::size_t Bytes;
    const char* Status;
  } cases[] = {
      {kCap - 1, "HTTP/1.1 200 OK"},
      {kCap, "HTTP/1.1 200 OK"},
      {kCap + 1, "HTTP/1.1 413 Payload Too Large"},
      {4 * kCap, "HTTP/1.1 413 Payload Too Large"},
  };
  for (const auto& c : cases) {
    const test::THttpAnswer answer = Post(port, ListRequestOf(c.Bytes));
    EXPECT_EQ(answer.StatusLine, c.Status) << c.Bytes << " bytes";
    // Answered means read whole and run: the list names the device.
    EXPECT_EQ(answer.Rest.find(kDeviceName) != std::string::npos, std::string(c.Status).find(" 200 ") != std::string::npos)
        << c.Bytes << " bytes:\n" << answer.Rest.substr(0, 2000);
  }
  // A refusal leaves the server serving.
  EXPECT_EQ(Post(port, ListRequestOf(kCap)).StatusLine, "HTTP/1.1 200 OK");

  ExpectCleanStopOnSigterm(station);
}

}  // namespace
}  // namespace mrl::webbodycap
