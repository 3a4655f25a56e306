// The maker's USB transport through a fake hidraw backend at the link boundary: report lengths from descriptors, blocks, echoes, checksum modes, the number cache and a moved device, permission errors.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>

#include "communication/FakeHid.h"
#include "communication/TalvoFrames.h"
#include "communication/TalvoInstrument.h"
#include "communication/TalvoProtocolUSB.h"
#include "support/TalvoSimulator.h"
#include "communication/TalvoTerminal.h"
#include "core/LanguageManager.h"
#include "platform/Hidraw.h"

namespace mrl {
namespace {

using TFault = test::TTalvoInstrument::TFault;
using TRequest = test::TTalvoInstrument::TRequest;

class TalvoUSB : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHidBackend(&hid);
    ClearUSBCache();
    legacy.SetIdentification({"ДАРБЕН-3 11111111 r1.2"});
    checked.SetIdentification({"ДАРБЕН-4", "22222222", "r2.15"});
    hid.Plug("/dev/hidraw1", {&legacy, 0x0001, 65});
    hid.Plug("/dev/hidraw2", {&checked, 0x1001, 65});
  }
  void TearDown() override {
    SetHidBackend(nullptr);
    ClearUSBCache();
  }
  test::TTempLockFolder locks;
  test::TTalvoInstrument legacy, checked;
  test::TFakeHid hid;
};

TEST(HidDescriptor, FeatureReportLengthFromOurOwnParser) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Descriptor;
    std::size_t Length;
  } cases[] = {
      {"one feature report of 64 bytes", test::HidDescriptor(65), 65},
      {"numbered reports: the longest counts",
       {0x85, 0x01, 0x75, 0x08, 0x95, 0x10, 0xB1, 0x02, 0x85, 0x02, 0x95, 0x20, 0xB1, 0x02}, 33},
      {"inputs and outputs do not count", {0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02}, 0},
      {"bits round up", {0x75, 0x01, 0x95, 0x0C, 0xB1, 0x02}, 3},
      {"push and pop", {0x75, 0x08, 0x95, 0x04, 0xA4, 0x95, 0x08, 0xB4, 0xB1, 0x02}, 5},
      {"item cut short", {0x75, 0x08, 0x96, 0x40}, 0},
      {"pop without push", {0xB4}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HidFeatureReportLength(c.Descriptor.data(), c.Descriptor.size()), c.Length) << c.Name;
}

TEST_F(TalvoUSB, BlocksModesAndChecks) {
  struct Case {
    const char* Name;
    test::TTalvoInstrument* Instrument;
    const char* Number;
  } modes[] = {{"legacy", &legacy, "11111111"}, {"checksum", &checked, "22222222"}};
  for (const auto& m : modes) {
    // 100 bytes with a report of 65 go as 56 + 44.
    const std::vector<uint8_t> bytes = [] {
      std::vector<uint8_t> b(100);
      for (int i = 0; i < 100; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
      return b;
    }();
    // The first exchange finds the device by its number (identification).
    std::string id;
    ASSERT_TRUE(ExchangeUSBIDRead(m.Number, id)) << m.Name;
    m.Instrument->ClearRequests();
    ASSERT_TRUE(ExchangeUSBWrite(m.Number, 'P', 0x200, bytes.data(), 100)) << m.Name;
    EXPECT_EQ(m.Instrument->Memory('P', 0x200, 100), bytes) << m.Name;
    EXPECT_EQ(m.Instrument->Requests(), (std::vector<TRequest>{{3, 0x200, 56}, {3, 0x238, 44}})) << m.Name;
    std::vector<uint8_t> data(100);
    ASSERT_TRUE(ExchangeUSBRead(m.Number, 'P', 0x200, data.data(), 100)) << m.Name;
    EXPECT_EQ(data, bytes) << m.Name;

    // A failed check uses up an attempt; four in all.
    for (TFault fault : {TFault::BadStatus, TFault::BadChecksum}) {
      m.Instrument->SetFault(fault, 3);
      m.Instrument->ClearRequests();
      EXPECT_TRUE(ExchangeUSBRead(m.Number, 'D', 0, data.data(), 8)) << m.Name;
      EXPECT_EQ(m.Instrument->Requests().size(), 4u) << m.Name;
      m.Instrument->SetFault(fault);
      EXPECT_FALSE(ExchangeUSBRead(m.Number, 'D', 0, data.data(), 8)) << m.Name;
      m.Instrument->SetFault(TFault::None);
    }
    // Areas outside R F I P D send nothing.
    m.Instrument->ClearRequests();
    EXPECT_FALSE(ExchangeUSBRead(m.Number, 'X', 0, data.data(), 8));
    EXPECT_FALSE(ExchangeUSBRead(m.Number, 'r', 0, data.data(), 8));
    EXPECT_TRUE(m.Instrument->Requests().empty());
  }
  std::string id;
  ASSERT_TRUE(ExchangeUSBIDRead("22222222", id));
  EXPECT_EQ(id, "ДАРБЕН-4 22222222 r2.15");
  // A command reply whose length byte runs past the report fails.
  checked.SetFault(TFault::LongReply);
  EXPECT_FALSE(ExchangeUSBIDRead("22222222", id));
  EXPECT_EQ(id, "");
  checked.SetFault(TFault::None);
}

TEST_F(TalvoUSB, ReportLengthsAndEchoes) {
  test::TTalvoInstrument big, tiny;
  big.SetIdentification({"Big 33333333 r1.0"});
  tiny.SetIdentification({"Tiny 44444444 r1.0"});
  hid.Plug("/dev/hidraw3", {&big, 0x1002, 400});
  hid.Plug("/dev/hidraw4", {&tiny, 0x1002, 9});
  std::vector<uint8_t> data(300);
  // Blocks are capped at 255 however long the report.
  ASSERT_TRUE(ExchangeUSBRead("33333333", 'R', 0, data.data(), 300));
  EXPECT_EQ(big.Requests().back(), (TRequest{0x80, 255, 45}));
  // A report of 9 bytes or less holds no block: the device is not used.
  EXPECT_FALSE(ExchangeUSBRead("44444444", 'R', 0, data.data(), 4));
  EXPECT_TRUE(tiny.Requests().empty());

  // A reply equal to the request is asked again without using up an attempt...
  big.SetFault(TFault::Echo, 6);
  big.ClearRequests();
  ASSERT_TRUE(ExchangeUSBRead("33333333", 'R', 0, data.data(), 4));
  EXPECT_EQ(big.Requests().size(), 7u);
  // ...but not for ever: at most 20 times or 1 s.
  big.SetFault(TFault::Echo);
  big.ClearRequests();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ExchangeUSBRead("33333333", 'R', 0, data.data(), 4));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_LE(big.Requests().size(), 24u);
  big.SetFault(TFault::None);
}

TEST_F(TalvoUSB, TheCacheFollowsAMovedDevice) {
  std::vector<uint8_t> data(4);
  ASSERT_TRUE(ExchangeUSBRead("22222222", 'R', 0, data.data(), 4));
  // Known now: the next exchange opens its cached node only.
  int opens = hid.Opens();
  ASSERT_TRUE(ExchangeUSBRead("22222222", 'R', 0, data.data(), 4));
  EXPECT_EQ(hid.Opens(), opens + 1);
  // Moved to another socket: the cached node fails, the search finds it.
  hid.Unplug("/dev/hidraw2");
  hid.Plug("/dev/hidraw7", {&checked, 0x1001, 65});
  ASSERT_TRUE(ExchangeUSBRead("22222222", 'R', 0, data.data(), 4));
  opens = hid.Opens();
  ASSERT_TRUE(ExchangeUSBRead("22222222", 'R', 0, data.data(), 4));
  EXPECT_EQ(hid.Opens(), opens + 1);
  // Gone: false, and nothing is sent anywhere.
  hid.Unplug("/dev/hidraw7");
  checked.ClearRequests();
  EXPECT_FALSE(ExchangeUSBRead("22222222", 'R', 0, data.data(), 4));
  EXPECT_TRUE(checked.Requests().empty());

  // The wildcard takes the first maker's device without reading its number.
  legacy.ClearRequests();
  ASSERT_TRUE(ExchangeUSBRead(kTalvoAnyTechNumber, 'R', 0, data.data(), 4));
  EXPECT_EQ(legacy.Requests().size(), 1u);
}

TEST_F(TalvoUSB, NumbersFromIdentificationOrThePIDTable) {
  // No number in the identification: product 0x0001 keeps it at I:0x1FEA.
  legacy.SetIdentification({"no number here"});
  legacy.SetMemory('I', 0x1FEA, {'5', '5', '5', '5', '6', '6', '6', '6'});
  hid.Plug("/dev/hidraw5", {&checked, 0x0555, 65, 0x1234});  // another vendor
  const auto found = FindUSBDevices(kTalvoAnyPID);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].ciTechNumber, "22222222");
  EXPECT_TRUE(found[0].ciCheckSum);
  EXPECT_EQ(found[1].ciTechNumber, "55556666");
  EXPECT_FALSE(found[1].ciCheckSum);
  EXPECT_EQ(found[1].ciBlockLength, 56);
  EXPECT_EQ(FindUSBDevice("55556666", 0x0001).ciPath, "/dev/hidraw1");
  EXPECT_EQ(FindUSBDevice("55556666", 0x1001).ciPath, "");
}

TEST_F(TalvoUSB, ANodeTheProgramMayNotOpenIsNamed) {
  hid.Unplug("/dev/hidraw1");
  hid.Unplug("/dev/hidraw2");
  hid.Plug("/dev/hidraw9", {&legacy, 0x0001, 65, 0x3412, true});
  TLanguageManager::GetInstance().SetLanguage(TLanguage::English);
  TCommunicationTerminalTalvoUSB terminal;
  terminal.SetTechNumber(kTalvoAnyTechNumber);
  std::string id;
  EXPECT_FALSE(terminal.IDRead(id));
  EXPECT_EQ(terminal.LastErrorText(),
            "No access to device /dev/hidraw9: the program's group needs access to the maker's HID devices!");
  TLanguageManager::GetInstance().SetLanguage(TLanguage::Russian);
}

}  // namespace
}  // namespace mrl
