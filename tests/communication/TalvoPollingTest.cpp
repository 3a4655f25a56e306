// The road of one reading: the polling thread polls maker's devices on a serial line, their values reach the database, and a silent instrument is a journalled connection error until it answers again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "communication/TalvoGenericDevice.h"
#include "support/TalvoSimulator.h"
#include "core/Journal.h"
#include "core/PollingThread.h"
#include "platform/MainThread.h"
#include "platform/Sqlite.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
using TSimulatorFault = test::TTalvoSimulator::TFault;

// Copies the object's bytes in host order, so the result is little-endian on a little-endian host:
// 21.5f becomes 00 00 AC 41, and int16_t -2 becomes FE FF.
template <class T>
std::vector<uint8_t> LittleEndian(T aValue) {
  std::vector<uint8_t> bytes(sizeof aValue);
  std::memcpy(bytes.data(), &aValue, sizeof aValue);
  return bytes;
}

// Each test gets its own simulator, temporary folders and journal, while Journal and Devices() are
// global and so have to be emptied again in TearDown.
class TalvoPolling : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterTalvoTestKinds();
    ASSERT_TRUE(sim.Ready());
    TJournalSettings settings;
    settings.DatabaseDirectory = config.Path();
    journal = std::make_unique<TJournal>(settings);
    // The callback is in place before the journal is initialized and published through the global,
    // so nothing logged through that pointer goes uncollected.
    journal->SetJournalEventCallback([this](const TJournalEntry& aEntry) { journalled.push_back(aEntry.Text); });
    journal->InitializeJournal();
    Journal = journal.get();
  }
  void TearDown() override {
    Devices().Clear();  // stops their polling first
    // The global is cleared before the object dies, so that it does not point at a destroyed
    // journal.
    Journal = nullptr;
    journal.reset();
  }

  // A generic device at a device address with a float and a 2-byte integer.
  TDeviceTalvoProtocol* AddDevice(uint16_t aAddress, const std::string& aName, float aValue, int16_t aCount) {
    // The number here and the tech number below are built alike: address 1 gives 12345671 in both.
    // A one-digit address keeps it at eight digits.
    sim.AddInstrument(aAddress, aName + " 1234567" + std::to_string(aAddress) + " r1.0");
    // The float fills offsets 0 to 3 of area R and the integer 4 to 5; the InitializeParameter
    // calls below must use the same offsets and sizes.
    sim.SetMemory(aAddress, 'R', 0, LittleEndian(aValue));
    sim.SetMemory(aAddress, 'R', 4, LittleEndian(aCount));
    auto device = std::make_unique<TDeviceTalvoProtocol>();
    device->SetName(aName);
    device->SetTechNumber("1234567" + std::to_string(aAddress));
    auto terminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
    terminal->SetPort(sim.PortName());
    terminal->SetAddress(aAddress);
    device->SetCommunicationTerminal(terminal);
    device->Channels().push_back(std::make_unique<TChannel>(device.get()));
    TChannel& channel = *device->Channels().back();
    channel.SetName("Channel");
    // The order of these two insertions matters: the tests take the float as Parameters()[0] and
    // the integer as Parameters()[1].
    channel.Parameters().push_back(std::make_unique<TTalvoDoubleParameter>(&channel));
    static_cast<TTalvoParameter&>(*channel.Parameters().back()).InitializeParameter('R', 0, 4, false);
    static_cast<TTalvoDoubleParameter&>(*channel.Parameters().back()).SetDecimal(2);
    channel.Parameters().push_back(std::make_unique<TTalvoIntegerParameter>(&channel));
    static_cast<TTalvoParameter&>(*channel.Parameters().back()).InitializeParameter('R', 4, 2, false);
    device->SetPollPeriod(1000);
    device->SetWriteStatistic(true);
    device->InitializeDatabase();
    // Ownership passes to Devices(), so the returned pointer is only borrowed and must not be used
    // after TearDown clears the list.
    return static_cast<TDeviceTalvoProtocol*>(Devices().Add(std::move(device)));
  }

  // A timeout is not reported: after 10 seconds the caller gets a copy of whatever has arrived,
  // perhaps nothing, and has to check the size before indexing.
  std::vector<std::string> Journalled(std::size_t aCount) {
    WaitUntil([&] { return journalled.size() >= aCount; }, 10s);
    return journalled;
  }

  // Members are destroyed in reverse order, so the folders declared first outlast the simulator
  // and the journal.
  test::TTempConfigFolder config;
  test::TTempLockFolder locks;
  test::TTalvoSimulator sim;
  std::unique_ptr<TJournal> journal;
  std::vector<std::string> journalled;
};

// Calls PollDevice directly, without StartPolling, so each change of the simulator's fault is
// followed by exactly one poll whose outcome can be checked.
TEST_F(TalvoPolling, ASilentInstrumentIsAConnectionErrorUntilItAnswers) {
  TDeviceTalvoProtocol* device = AddDevice(1, "Генерик", 21.5f, -2);
  device->PollDevice();
  EXPECT_FALSE(device->Error());
  EXPECT_DOUBLE_EQ(dynamic_cast<IDoubleParameter&>(*device->Parameters()[0]).Value(), 21.5);

  sim.SetFault(TSimulatorFault::Silent);
  device->PollDevice();
  EXPECT_TRUE(device->Error());
  EXPECT_EQ(device->ErrorString(), "Ошибка связи!");
  EXPECT_EQ(device->Parameters()[1]->ErrorString(), "Ошибка связи!");
  const auto entries = Journalled(1);
  ASSERT_FALSE(entries.empty());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // error text itself is looked for separately.
  EXPECT_EQ(entries[0].rfind("Ошибка прибора \"Генерик\" {12345671}", 0), 0u) << entries[0];
  EXPECT_NE(entries[0].find("Ошибка связи!"), std::string::npos) << entries[0];

  sim.SetFault(TSimulatorFault::None);
  device->PollDevice();
  EXPECT_FALSE(device->Error());
  EXPECT_EQ(device->ErrorString(), "");
  EXPECT_EQ(device->Parameters()[1]->ErrorString(), "");
  const std::string normal = "Прибор \"Генерик\" {12345671} больше не находится в состоянии ошибки";
  // The whole list is searched because the position of this entry depends on how many were
  // journalled before it.
  EXPECT_TRUE(WaitUntil(
      [&] { return std::find(journalled.begin(), journalled.end(), normal) != journalled.end(); }, 10s));
}

// Both terminals use the simulator's one port and differ only in address. In the final loop
// substr(5) cuts off "$" and four address digits, leaving RR000004 (4 bytes at offset 0) or
// RR000402 (2 bytes at offset 4).
TEST_F(TalvoPolling, ReadingsOfTwoDevicesOnOneLineReachTheirDatabases) {
  TDeviceTalvoProtocol* first = AddDevice(1, "First", 21.5f, -2);
  TDeviceTalvoProtocol* second = AddDevice(2, "Second", -7.25f, 300);
  first->StartPolling();
  second->StartPolling();
  // One line, one polling thread: their exchanges can never overlap.
  ASSERT_NE(first->DeviceCommunicationThread(), nullptr);
  EXPECT_EQ(first->DeviceCommunicationThread(), second->DeviceCommunicationThread());

  // The connection's monitor is held during the query because polling is still running; a query
  // without a value counts as zero rows, so the wait goes on.
  auto rows = [](TDevice* aDevice) {
    TMonitorLock lock(aDevice->FDConnection()->Monitor());
    return aDevice->FDConnection()->QueryInt64("SELECT COUNT(*) FROM [STATISTIC]").value_or(0);
  };
  ASSERT_TRUE(WaitUntil([&] { return rows(first) >= 1 && rows(second) >= 1; }, 20s));
  first->StopPolling();
  second->StopPolling();

  // 21.5 and -7.25 are exact in binary, so widening from float to double loses nothing and the
  // comparison can be strict.
  struct Case {
    TDevice* Device;
    double Value;
    int64_t Count;
  } cases[] = {{first, 21.5, -2}, {second, -7.25, 300}};
  for (const auto& c : cases) {
    TMonitorLock lock(c.Device->FDConnection()->Monitor());
    // Column names are asked of the parameters, not spelled out, and sorting by time makes the
    // single Step below read the earliest row.
    auto statement = c.Device->FDConnection()->Prepare(
        "SELECT [DataSource], [" + c.Device->Parameters()[0]->MeasureFieldName() + "], [" +
        c.Device->Parameters()[1]->MeasureFieldName() + "] FROM [STATISTIC] ORDER BY [DataDateTime]");
    ASSERT_TRUE(statement.Step()) << c.Device->Name();
    EXPECT_EQ(statement.ColumnInt64(0), 0) << c.Device->Name();  // a real-time row
    EXPECT_DOUBLE_EQ(statement.ColumnDouble(1), c.Value) << c.Device->Name();
    EXPECT_EQ(statement.ColumnInt64(2), c.Count) << c.Device->Name();
  }
  // Every request was answered at its first attempt: nothing interleaved.
  for (const std::string& request : sim.Requests())
    EXPECT_TRUE(request.substr(5) == "RR000004" || request.substr(5) == "RR000402") << request;
}

}  // namespace
}  // namespace mrl
