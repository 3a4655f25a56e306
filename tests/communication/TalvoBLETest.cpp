// The maker's Bluetooth LE transport against a fake BlueZ object on a private test bus: names in any letter case, the wildcard, unpaired instruments, blocks and reply checks.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "communication/FakeBlueZ.h"
#include "communication/TalvoFrames.h"
#include "communication/TalvoInstrument.h"
#include "communication/TalvoProtocolBLE.h"
#include "support/TalvoSimulator.h"
#include "communication/TalvoTerminal.h"
#include "peers/PeerProcess.h"
#include "platform/BlueZ.h"
#include "platform/PortLock.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
using TFault = test::TTalvoInstrument::TFault;
using TRequest = test::TTalvoInstrument::TRequest;
class TalvoBLE : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus.Address().empty()) {
      if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << "no dbus-daemon";
      GTEST_SKIP() << "dbus-daemon could not be started";
    }
    first.SetIdentification({"ДАРБЕН-3 Ф 4 12345678 r2.15"});
    unpaired.SetIdentification({"Unpaired 87654321 r1.0"});
    bluez = std::make_unique<test::TFakeBlueZ>(
        bus.Address(), std::vector<test::TFakeBlueZ::TInstrumentEntry>{
                           {"Phone", "00:11:22:33:44:55", true, &other},
                           {"talvo-013-12345678", "AA:BB:CC:DD:EE:01", true, &first},
                           {"TALVO-006-87654321", "AA:BB:CC:DD:EE:02", false, &unpaired},
                       });
    std::string error;
    auto client = TBlueZ::AtAddress(bus.Address(), error);
    ASSERT_TRUE(client) << error;
    SetBlueZ(client);
  }
  void TearDown() override {
    SetBlueZ(nullptr);
    bluez.reset();
  }
  test::TTempLockFolder locks;
  test::TPrivateBus bus;
  test::TTalvoInstrument first, unpaired, other;
  std::unique_ptr<test::TFakeBlueZ> bluez;
};

TEST(TalvoBLEName, NamesOfTheMakersInstruments) {
  std::string type;
  EXPECT_EQ(TalvoBLETechNumber("TALVO-013-12345678", &type), "12345678");
  EXPECT_EQ(type, "013");
  EXPECT_EQ(TalvoBLETechNumber("talvo-006-00000001"), "00000001");
  for (const char* name : {"TALVO-13-12345678", "TALVO-013-1234567", "TALVO-013-123456789", "TALVO_013-12345678",
                           "XTALVO-013-1234567", "TALVO-0a3-12345678", ""})
    EXPECT_EQ(TalvoBLETechNumber(name), "") << name;
}

TEST_F(TalvoBLE, FindsPairedInstrumentsByNumber) {
  // The name is in lower case: found all the same.
  EXPECT_EQ(FindBLEDevice("12345678"), "aabbccddee01");
  EXPECT_EQ(FindBLEDevicePath("12345678"), "/org/bluez/hci0/dev_1/service0010");
  EXPECT_EQ(FindBLEDevice(kTalvoAnyTechNumber), "aabbccddee01");
  EXPECT_EQ(FindBLEDevice("87654321"), "");  // not paired
  EXPECT_EQ(FindBLEDevice("11111111"), "");
}

TEST_F(TalvoBLE, BlocksAreasAndReplyChecks) {
  std::vector<uint8_t> memory(500);
  for (int i = 0; i < 500; ++i) memory[i] = static_cast<uint8_t>(i * 11 + 2);
  first.SetMemory('D', 0x40, memory);
  std::vector<uint8_t> data(500, 0);
  // 500 bytes go as 239 + 239 + 22.
  ASSERT_TRUE(ExchangeBLERead("12345678", 'D', 0x40, data.data(), 500));
  EXPECT_EQ(data, memory);
  EXPECT_EQ(first.Requests(),
            (std::vector<TRequest>{{0x84, 0x40, 239}, {0x84, 0x40 + 239, 239}, {0x84, 0x40 + 478, 22}}));
  const std::vector<uint8_t> bytes = {9, 8, 7, 6, 5};
  ASSERT_TRUE(ExchangeBLEWrite(kTalvoAnyTechNumber, 'P', 0x10, bytes.data(), 5));
  EXPECT_EQ(first.Memory('P', 0x10, 5), bytes);

  // No repetition: each fault fails the read with one request.
  for (TFault fault : {TFault::Short, TFault::BadChecksum, TFault::BadStatus, TFault::Silent}) {
    first.SetFault(fault);
    first.ClearRequests();
    EXPECT_FALSE(ExchangeBLERead("12345678", 'R', 0, data.data(), 8)) << static_cast<int>(fault);
    EXPECT_EQ(first.Requests().size(), 1u) << static_cast<int>(fault);
  }
  first.SetFault(TFault::None);
  first.ClearRequests();
  EXPECT_FALSE(ExchangeBLERead("12345678", 'x', 0, data.data(), 8));
  EXPECT_TRUE(first.Requests().empty());

  TCommunicationTerminalTalvoBLE terminal;
  terminal.SetTechNumber("12345678");
  std::string id;
  ASSERT_TRUE(terminal.IDRead(id));
  EXPECT_EQ(id, "ДАРБЕН-3 Ф 4 12345678 r2.15");  // up to the first zero byte
  // A value longer than the command room fails; it is never cut.
  first.SetFault(TFault::LongReply);
  EXPECT_FALSE(terminal.IDRead(id));
  EXPECT_EQ(id, "");
  first.SetFault(TFault::None);
}

TEST_F(TalvoBLE, ACommandReplyThatFillsItsRoomIsTaken) {
  // Head, value and checksum of 239 bytes fill a command reply's room; one
  // byte more is refused whole, never cut.
  struct TCase {
    std::size_t Text;
    bool Ok;
  } cases[] = {{234, true}, {235, false}};  // 3 + text + zero byte + checksum
  for (const TCase& c : cases) {
    first.SetIdentification({std::string(c.Text, 'A')});
    first.ClearRequests();
    std::string id = "stale";
    EXPECT_EQ(ExchangeBLEIDRead("12345678", id), c.Ok) << c.Text;
    EXPECT_EQ(id, c.Ok ? std::string(c.Text, 'A') : "") << c.Text;
    EXPECT_EQ(first.Requests().size(), 1u) << c.Text;
  }
}

TEST_F(TalvoBLE, AnUnpairedInstrumentTakesNoLock) {
  // Another thread holds the instrument's lock for the whole call: a call that
  // took it would wait.
  std::promise<void> held, release;
  std::thread holder([&] {
    TExchangeLock lock("BLE87654321");
    held.set_value();
    release.get_future().wait_for(20s);
  });
  held.get_future().wait();
  uint8_t data[4];
  auto call = std::async(std::launch::async, [&] { return ExchangeBLERead("87654321", 'R', 0, data, 4); });
  const bool finished = call.wait_for(10s) == std::future_status::ready;
  release.set_value();
  holder.join();
  ASSERT_TRUE(finished);
  EXPECT_FALSE(call.get());
  EXPECT_TRUE(unpaired.Requests().empty());
}

}  // namespace
}  // namespace mrl
