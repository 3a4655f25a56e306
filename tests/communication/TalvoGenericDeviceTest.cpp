// The generic maker's-protocol device reads every parameter from a simulated instrument and decodes floats and integers into it; failures mark the parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "communication/TalvoGenericDevice.h"
#include "support/TalvoSimulator.h"
#include "core/IniFiles.h"

namespace mrl {
namespace {

using TSimulatorFault = test::TTalvoSimulator::TFault;

// The bytes are copied as the host stores them, so the low byte comes first on a little-endian
// host. The length follows the type: 4 for 21.5f, 8 for -3.25.
template <class T>
std::vector<uint8_t> LittleEndian(T aValue) {
  std::vector<uint8_t> bytes(sizeof aValue);
  std::memcpy(bytes.data(), &aValue, sizeof aValue);
  return bytes;
}

// The channel owns the new parameter; the returned pointer is valid only while the channel keeps
// it. P has to match the object just built, which makes the static_cast correct.
template <class P>
P* AddParameter(TChannel& aChannel, char aMemory, int32_t aAddress, int32_t aSize) {
  aChannel.Parameters().push_back(std::make_unique<P>(&aChannel));
  auto* p = static_cast<P*>(aChannel.Parameters().back().get());
  p->InitializeParameter(aMemory, aAddress, aSize, false);
  return p;
}

// The device owns the channel, and the returned pointer dies with it.
TChannel* AddChannel(TDevice& aDevice, const std::string& aName) {
  aDevice.Channels().push_back(std::make_unique<TChannel>(&aDevice));
  aDevice.Channels().back()->SetName(aName);
  return aDevice.Channels().back().get();
}

class TalvoGenericDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterTalvoTestKinds();
    ASSERT_TRUE(sim.Ready());
    sim.AddInstrument(3, "Прибор 11112222 r1.0");
    // The values lie one behind the other: 4 bytes at 0, 8 at 4, 1 at 12, 2 at 13, 4 at 15 and 8
    // at 19. The four at 15 are in area F, so a read that ignored the area would miss them.
    sim.SetMemory(3, 'R', 0, LittleEndian(21.5f));
    sim.SetMemory(3, 'R', 4, LittleEndian(-3.25));
    sim.SetMemory(3, 'R', 12, {0x80});
    // Low byte first this is 0xFFFE, which is -2 when read as a signed 16-bit number.
    sim.SetMemory(3, 'R', 13, {0xFE, 0xFF});
    sim.SetMemory(3, 'F', 15, {0x34, 0x12, 0x00, 0x00});
    sim.SetMemory(3, 'R', 19, LittleEndian<uint64_t>(0x0123456789ABCDEFull));

    auto terminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
    terminal->SetPort(sim.PortName());
    // This must be the address under which the simulator holds the instrument, as it goes into
    // each request as 0003.
    terminal->SetAddress(3);
    device.SetCommunicationTerminal(terminal);
    device.SetName("Generic");

    TChannel* floats = AddChannel(device, "Floats");
    single = AddParameter<TTalvoDoubleParameter>(*floats, 'R', 0, 4);
    twice = AddParameter<TTalvoDoubleParameter>(*floats, 'R', 4, 8);
    TChannel* integers = AddChannel(device, "Integers");
    byte = AddParameter<TTalvoIntegerParameter>(*integers, 'R', 12, 1);
    // Unsigned, the byte 0x80 reads as 128; signed it would be -128.
    byte->SetUnsigned(true);
    word = AddParameter<TTalvoIntegerParameter>(*integers, 'R', 13, 2);
    dword = AddParameter<TTalvoIntegerParameter>(*integers, 'F', 15, 4);
    // The stored bytes make 0x1234. Shifted right by 8 that is 0x12, and the mask 0xFF leaves it
    // unchanged.
    dword->SetRightShift(8);
    dword->SetMask(0xFF);
    qword = AddParameter<TTalvoIntegerParameter>(*integers, 'R', 19, 8);
  }

  // What a poll does around the device's own reading.
  bool Poll() {
    // Marks left by an earlier poll are cleared first, so the errors and warnings a test sees
    // belong to this poll.
    device.DropErrors();
    device.DropWarnings();
    return device.ReadDevice();
  }

  test::TTempLockFolder folder;
  test::TTalvoSimulator sim;
  TDeviceTalvoProtocol device;
  // These pointers only observe; the parameters belong to the channels of the device.
  TTalvoDoubleParameter *single = nullptr, *twice = nullptr;
  TTalvoIntegerParameter *byte = nullptr, *word = nullptr, *dword = nullptr, *qword = nullptr;
};

TEST_F(TalvoGenericDevice, ValuesLandInTheParameters) {
  ASSERT_TRUE(Poll());
  EXPECT_DOUBLE_EQ(single->Value(), 21.5);
  EXPECT_DOUBLE_EQ(twice->Value(), -3.25);
  EXPECT_EQ(byte->Value(), 128);
  EXPECT_EQ(word->Value(), -2);
  EXPECT_EQ(dword->Value(), 0x12);
  EXPECT_EQ(qword->Value(), 0x0123456789ABCDEFll);
  for (TParameter* p : device.Parameters()) EXPECT_FALSE(p->Error()) << p->ErrorString();
  EXPECT_EQ(device.WarningString(), "");
  // One read per parameter, in list order, with its own area and size.
  EXPECT_EQ(sim.Requests(), (std::vector<std::string>{"$0003RR000004", "$0003RR000408", "$0003RR000C01",
                                                      "$0003RR000D02", "$0003RF000F04", "$0003RR001308"}));

  // The shift is unsigned: a sign-extended value brings in zeros.
  word->SetRightShift(4);
  ASSERT_TRUE(Poll());
  // The stored -2 widens to 0xFFFFFFFFFFFFFFFE, and four zeros shifted in from the top give
  // 0x0FFFFFFFFFFFFFFF.
  EXPECT_EQ(word->Value(), 0x0FFFFFFFFFFFFFFFll);
  byte->SetUnsigned(false);
  ASSERT_TRUE(Poll());
  EXPECT_EQ(byte->Value(), -128);
}

TEST_F(TalvoGenericDevice, OneFailedReadMarksOnlyItsParameter) {
  auto silenceOnce = [this](int aCount) {
    // The flag is shared through a pointer because the hook outlives this call and may be copied.
    auto armed = std::make_shared<bool>(true);
    sim.SetRequestHook([this, aCount, armed](const std::string& aRequest) {
      // The watched request reads the word: address 3, area R, offset 13 as 000D, size 02. The
      // fault is set before the flag is cleared, and repeats of the request do not arm it again.
      if (*armed && aRequest == "$0003RR000D02") sim.SetFault(TSimulatorFault::Silent, aCount);
      if (aRequest == "$0003RR000D02") *armed = false;
    });
  };
  // The first attempt goes unanswered, the second is answered: nothing fails.
  silenceOnce(1);
  ASSERT_TRUE(Poll());
  EXPECT_FALSE(word->Error());

  silenceOnce(3);
  // One failure out of six parameters still leaves the poll successful; the failure shows in the
  // parameter and in the warning.
  ASSERT_TRUE(Poll());
  EXPECT_TRUE(word->Error());
  EXPECT_EQ(word->ErrorString(), "Ошибка связи!");
  EXPECT_FALSE(byte->Error());
  EXPECT_FALSE(dword->Error());
  EXPECT_EQ(dword->Value(), 0x12);
  EXPECT_EQ(device.WarningString(), "Опрос некоторых параметров завершился с ошибкой");
  // The hook holds a pointer to the fixture, so it is removed at the end of the test.
  sim.SetRequestHook({});
}

TEST_F(TalvoGenericDevice, SilentInstrumentFailsThePollAndRecovers) {
  // Two parameters keep the silent polls short.
  device.Channels().pop_back();
  // Without a count the fault stays until it is set to None. Both remaining parameters fail, and
  // two errors are not fewer than two parameters, so the poll fails.
  sim.SetFault(TSimulatorFault::Silent);
  EXPECT_FALSE(Poll());
  EXPECT_TRUE(single->Error());
  EXPECT_EQ(single->ErrorString(), "Ошибка связи!");
  EXPECT_EQ(twice->ErrorString(), "Ошибка связи!");

  sim.SetFault(TSimulatorFault::None);
  ASSERT_TRUE(Poll());
  EXPECT_FALSE(single->Error());
  EXPECT_EQ(single->ErrorString(), "");
  EXPECT_EQ(device.WarningString(), "");
  EXPECT_DOUBLE_EQ(single->Value(), 21.5);
}

TEST_F(TalvoGenericDevice, SizesTheKindCannotDecode) {
  // A double is decoded from 4 or 8 bytes in these tests, an integer from 1, 2, 4 or 8; sizes 2
  // and 3 fit neither kind.
  single->SetSize(2);
  word->SetSize(3);
  ASSERT_TRUE(Poll());
  EXPECT_EQ(single->ErrorString(), "Неверный размер!");
  EXPECT_EQ(word->ErrorString(), "Неверный размер!");
  EXPECT_EQ(sim.Requests()[0], "$0003RR000002");  // read all the same
  EXPECT_EQ(device.WarningString(), "Опрос некоторых параметров завершился с ошибкой");

  // A size no memory area can hold is refused without an exchange.
  sim.ClearRequests();
  single->SetSize(-1);
  twice->SetSize(0x7FFFFFFF);
  ASSERT_TRUE(Poll());
  EXPECT_EQ(single->ErrorString(), "Неверный размер!");
  EXPECT_EQ(twice->ErrorString(), "Неверный размер!");
  // Six parameters less the two refused ones; the word with its size of 3 is still read.
  EXPECT_EQ(sim.RequestCount(), 4u);
}

TEST_F(TalvoGenericDevice, WithoutParametersOrWithAForeignTerminal) {
  TDeviceTalvoProtocol empty;
  empty.SetCommunicationTerminal(device.CommunicationTerminal());
  EXPECT_FALSE(empty.ReadDevice());  // 0 errors is not fewer than 0 parameters

  device.SetCommunicationTerminal(std::make_shared<TCommunicationTerminal>());
  // The exception leaves the poll instead of becoming an error mark. It is caught by hand because
  // its text is compared too.
  try {
    Poll();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Некорректный интерфейс связи!");
  }
}

TEST_F(TalvoGenericDevice, KindAndLookups) {
  EXPECT_FALSE(device.IsFixed());
  EXPECT_FALSE(single->Fixed());
  EXPECT_TRUE(single->Deletable());
  EXPECT_EQ(FindDeviceClass(StringToGUID("{C8F6E691-26FF-4196-8856-13AF88AC0A2A}")),
            TDeviceTalvoProtocol::StaticClass());
  const TDeviceType type = TDeviceTalvoProtocol::DeviceType();
  ASSERT_EQ(type.CommunicationTerminals.size(), 4u);
  EXPECT_EQ(type.CommunicationTerminals[0], TCommunicationTerminalTalvoCOM::StaticClass());
  EXPECT_EQ(type.CommunicationTerminals[3], TCommunicationTerminalTalvoWiFi::StaticClass());
  EXPECT_EQ(type.Platforms, 63);
  const auto aliases = TDeviceTalvoProtocol::DeviceAliases();
  ASSERT_EQ(aliases.size(), 1u);
  EXPECT_EQ(aliases[0].Category, 0);
  EXPECT_EQ(aliases[0].Name, "Прибор с протоколом ТАЛВО");

  // An integer and a double share address 12; the double is found by its
  // kind only, the first in list order.
  auto* shadow = AddParameter<TTalvoDoubleParameter>(*device.Channels()[1], 'I', 12, 4);
  auto* later = AddParameter<TTalvoDoubleParameter>(*device.Channels()[1], 'R', 12, 4);
  EXPECT_EQ(FindTalvoDoubleParameter(&device, 12), shadow);
  EXPECT_NE(FindTalvoDoubleParameter(&device, 12), later);
  EXPECT_EQ(FindTalvoIntegerParameter(&device, 12), byte);
  // Address 0 does hold a parameter, but a double, so the integer lookup gives null.
  EXPECT_EQ(FindTalvoIntegerParameter(&device, 0), nullptr);
  EXPECT_EQ(FindTalvoDoubleParameter(nullptr, 0), nullptr);
}

TEST_F(TalvoGenericDevice, ADeviceFileLoadsAndPolls) {
  // The folder is set up before the save, so that the device file lands there.
  test::TTempConfigFolder config;
  device.SaveDevice();
  std::unique_ptr<TDevice> loaded = TDevice::LoadDevice(device.ConfigFile());
  ASSERT_NE(loaded, nullptr);
  auto* generic = dynamic_cast<TDeviceTalvoProtocol*>(loaded.get());
  ASSERT_NE(generic, nullptr);
  ASSERT_EQ(generic->Parameters().size(), 6u);
  ASSERT_TRUE(generic->ReadDevice());
  // Index 4 in list order is the dword: two floats, then byte, word, dword.
  auto* loadedDword = dynamic_cast<TTalvoIntegerParameter*>(generic->Parameters()[4]);
  ASSERT_NE(loadedDword, nullptr);
  EXPECT_EQ(loadedDword->Memory(), 'F');
  // Without the saved shift and mask the value would be 0x1234, so 0x12 shows that both survived
  // the file.
  EXPECT_EQ(loadedDword->Value(), 0x12);
}

}  // namespace
}  // namespace mrl
