// Guards the internal data-source terminal: each read polls the source under its monitor, takes the client's records, and bridges quiet polls with a one-record cache; a missing or failing source gives nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "communication/InternalTerminal.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/PollingThread.h"
#include "platform/Clock.h"

namespace mrl {
namespace {

// A radio modem in memory: records pushed by the test, taken by address.
class TFakeSource : public TDevice, public IDataSource {
  MRL_DEVICE_CLASS(TFakeSource)
 public:
  static TDeviceType DeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{7E1C4F20-5B0A-4C61-9D3E-00000000D501}");
    return type;
  }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }
  static bool Pollable() { return false; }

  bool ReadDevice() override {
    ++Polls;
    if (Raise) throw std::runtime_error("the modem does not answer");
    return true;
  }
  TClientDataArray ExtractClientData(int32_t aAddress) override {
    std::lock_guard<std::mutex> lock(FLock);
    TClientDataArray taken, kept;
    for (auto& r : FBuffer) (r->Address == aAddress ? taken : kept).push_back(r);
    FBuffer.swap(kept);
    return taken;
  }
  bool PeekClientData(int32_t aAddress, TClientDataPtr& aData) override {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FBuffer.rbegin(); it != FBuffer.rend(); ++it)
      if ((*it)->Address == aAddress) {
        aData = *it;
        return true;
      }
    return false;
  }
  void Push(int32_t aAddress, int64_t aTimestamp) {
    auto record = std::make_shared<TClientData>();
    record->Address = aAddress;
    record->Timestamp = aTimestamp;
    std::lock_guard<std::mutex> lock(FLock);
    FBuffer.push_back(record);
  }

  std::atomic<int> Polls{0};
  bool Raise = false;

 private:
  std::mutex FLock;
  TClientDataArray FBuffer;
};

class InternalTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(&clock);
    source = static_cast<TFakeSource*>(Devices().Add(std::make_unique<TFakeSource>()));
    terminal.SetDataSource(source->GUID());
    terminal.SetClientAddress(7);
  }
  void TearDown() override {
    Devices().Clear();
    SetClock(nullptr);
  }
  static std::vector<int64_t> Times(const TClientDataArray& aRecords) {
    std::vector<int64_t> times;
    for (const auto& r : aRecords) times.push_back(r->Timestamp);
    return times;
  }

  TFakeClock clock{1700000000000};
  TFakeSource* source = nullptr;
  TCommunicationTerminalMRLInternal terminal;
  const int64_t t0 = 1700000000000;
};

TEST_F(InternalTerminal, ExtractPeekAndCache) {
  // Three new records of the address (and one of another): oldest first.
  source->Push(7, t0 - 3000);
  source->Push(8, t0 - 2500);
  source->Push(7, t0 - 2000);
  source->Push(7, t0 - 1000);
  EXPECT_EQ(Times(terminal.PollSourceExtractData(10000)), (std::vector<int64_t>{t0 - 3000, t0 - 2000, t0 - 1000}));
  EXPECT_EQ(source->Polls, 1);

  // 2 s later, nothing new: the cached third record.
  clock.Advance(2000);
  EXPECT_EQ(Times(terminal.PollSourceExtractData(10000)), (std::vector<int64_t>{t0 - 1000}));
  TClientDataPtr peeked;
  EXPECT_TRUE(terminal.PollSourcePeekData(10000, peeked));
  EXPECT_EQ(peeked->Timestamp, t0 - 1000);

  // 11 s after the refresh: nothing, and the peek says so with the stale one.
  clock.Advance(9000);
  EXPECT_TRUE(terminal.PollSourceExtractData(10000).empty());
  peeked.reset();
  EXPECT_FALSE(terminal.PollSourcePeekData(10000, peeked));
  ASSERT_TRUE(peeked);
  EXPECT_EQ(peeked->Timestamp, t0 - 1000);

  // An older record is handed out but leaves the cache alone.
  source->Push(7, t0 - 5000);
  EXPECT_EQ(Times(terminal.PollSourceExtractData(10000)), (std::vector<int64_t>{t0 - 5000}));
  EXPECT_TRUE(terminal.PollSourceExtractData(10000).empty());

  // A peek leaves the record for the next extraction; KeepOnlyLastData keeps
  // the newest of a poll.
  source->Push(7, t0 + 20000);
  source->Push(7, t0 + 21000);
  EXPECT_TRUE(terminal.PollSourcePeekData(10000, peeked));
  EXPECT_EQ(peeked->Timestamp, t0 + 21000);
  terminal.SetKeepOnlyLastData(true);
  EXPECT_EQ(Times(terminal.PollSourceExtractData(10000)), (std::vector<int64_t>{t0 + 21000}));

  // After ClearCache a quiet poll gives nothing.
  terminal.ClearCache();
  EXPECT_TRUE(terminal.PollSourceExtractData(10000).empty());
}

TEST_F(InternalTerminal, MissingOrFailingSourceGivesNothingEvenWithACache) {
  source->Push(7, t0);
  ASSERT_EQ(terminal.PollSourceExtractData(10000).size(), 1u);
  // A raising source poll: nothing, no cache fallback.
  source->Raise = true;
  EXPECT_TRUE(terminal.PollSourceExtractData(10000).empty());
  TClientDataPtr peeked;
  EXPECT_FALSE(terminal.PollSourcePeekData(10000, peeked));
  EXPECT_FALSE(peeked);
  // A removed source: nothing at once.
  source->Raise = false;
  Devices().Clear();
  EXPECT_TRUE(terminal.PollSourceExtractData(10000).empty());
  EXPECT_FALSE(terminal.PollSourcePeekData(10000, peeked));
  // An empty source GUID.
  TCommunicationTerminalMRLInternal unbound;
  EXPECT_TRUE(unbound.PollSourceExtractData(10000).empty());
}

TEST_F(InternalTerminal, ClearCacheFromAnotherThreadDuringPolls) {
  std::atomic<bool> stop{false};
  std::thread clearer([&] {
    while (!stop.load()) terminal.ClearCache();
  });
  for (int i = 0; i < 2000; ++i) {
    source->Push(7, t0 + i);
    const auto got = terminal.PollSourceExtractData(10000);
    ASSERT_LE(got.size(), 1u);
    TClientDataPtr peeked;
    terminal.PollSourcePeekData(10000, peeked);
  }
  stop.store(true);
  clearer.join();
}

TEST(InternalTerminalSettings, KeysRoundTrip) {
  TCommunicationTerminalMRLInternal terminal;
  const TGUID source = StringToGUID("{7E1C4F20-5B0A-4C61-9D3E-00000000D502}");
  terminal.SetDataSource(source);
  terminal.SetClientAddress(-5);
  terminal.SetKeepOnlyLastData(true);
  TMemIniFile ini("");
  terminal.Save(ini, "CommunicationTerminal");
  EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Terminal", ""), "TCommunicationTerminalMRLInternal");
  EXPECT_EQ(ini.ReadString("CommunicationTerminal", "DataSource", ""), "{7E1C4F20-5B0A-4C61-9D3E-00000000D502}");
  // An invalid GUID text keeps the current one.
  ini.WriteString("CommunicationTerminal", "DataSource", "not a guid");
  TCommunicationTerminalMRLInternal loaded;
  loaded.SetDataSource(source);
  loaded.Load(ini, "CommunicationTerminal");
  EXPECT_EQ(loaded.DataSource(), source);
  EXPECT_EQ(loaded.ClientAddress(), -5);
  EXPECT_TRUE(loaded.KeepOnlyLastData());
  EXPECT_EQ(TCommunicationTerminalMRLInternal::CommunicationTerminalName(), "Радиомодем");
}

}  // namespace
}  // namespace mrl
