#pragma once
// Device and terminal kinds, a clock and a journal capture made for the
// polling-thread, poll-cycle and device JSON tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Device.h"
#include "core/Journal.h"
#include "core/LanguageManager.h"
#include "core/PollHooks.h"
#include "core/PollingThread.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Sync.h"
#include "support/ProcessState.h"
#include "../support/TestKinds.h"

namespace mrl::polltest {

using namespace std::chrono_literals;

// --- What the kinds did, in order, from every thread.
class TEventLog {
 public:
  void Add(const std::string& aEvent) {
    std::lock_guard<std::mutex> lock(FLock);
    FEvents.push_back(aEvent);
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FEvents;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FEvents.clear();
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FEvents;
};

inline TEventLog& Log() {
  static TEventLog log;
  return log;
}

// --- The fake clock (platform/Clock.h), in place for the test's life;
// moving it wakes every polling thread, which then starts a new pass at the
// new time. Waits with time-outs run on the steady clock meanwhile.
class TTestClock {
 public:
  explicit TTestClock(int64_t aUnixMs) : FClock(aUnixMs, true), FScope(FClock) {
    FClock.onMove = [] {
      for (TDeviceCommunicationThread* thread : DeviceCommunicationThreads().Snapshot()) thread->Wakeup();
    };
  }
  int64_t NowUnixMs() const { return FClock.NowUnixMs(); }
  void Advance(int64_t aMs) { FClock.Advance(aMs); }
  void Set(int64_t aUnixMs) { FClock.Set(aUnixMs); }

 private:
  TFakeClock FClock;
  test::TClockScope FScope;
};

// --- Terminals: two serial kinds (the maker's and Modbus RTU share ports),
// a host kind, a kind with no grouping key (USB), an internal terminal and
// the remote-instance MQTT terminal.
class TSerialTerminal : public TCommunicationTerminal, public ISerialCommunicationTerminal {
 public:
  explicit TSerialTerminal(std::string aPort) : FPort(std::move(aPort)) {}
  std::string PortName() const override { return FPort; }
  std::string FPort;
};

class TModbusSerialTerminal : public TCommunicationTerminal, public ISerialCommunicationTerminal {
 public:
  explicit TModbusSerialTerminal(std::string aPort) : FPort(std::move(aPort)) {}
  std::string PortName() const override { return FPort; }
  std::string FPort;
};

class THostTerminal : public TCommunicationTerminal, public IHostCommunicationTerminal {
 public:
  explicit THostTerminal(std::string aHost) : FHost(std::move(aHost)) {}
  std::string Host() const override { return FHost; }
  std::string FHost;
};

class TUSBTerminal : public TCommunicationTerminal {};

class TInternalTerminal : public TCommunicationTerminal, public IInternalCommunicationTerminal {
 public:
  TInternalTerminal(const TGUID& aDataSource, int32_t aClientAddress)
      : FDataSource(aDataSource), FClientAddress(aClientAddress) {}
  TGUID DataSource() const override { return FDataSource; }
  int32_t ClientAddress() const override { return FClientAddress; }
  TGUID FDataSource;
  int32_t FClientAddress;
};

class TMQTTTerminal : public TCommunicationTerminal,
                      public IHostCommunicationTerminal,
                      public ICommunicationTerminalMRLMQTT {
 public:
  TMQTTTerminal(std::string aHost, int32_t aPort) : FHost(std::move(aHost)), FPort(aPort) {}
  std::string Host() const override { return FHost; }
  int32_t Port() const override { return FPort; }
  std::string FHost;
  int32_t FPort;
};

class TPollDevice;

// Counts the polls of its device that ran to their end: the thread proceeds
// the notifications last, after the poll, its database write and its export.
class TPollsDoneNotification : public TNotification {
  MRL_NOTIFICATION_CLASS(TPollsDoneNotification)
 public:
  explicit TPollsDoneNotification(TDevice* aOwner) : TNotification(aOwner) {}
  static TGUID Identifier() { return StringToGUID("{3C0B7E10-7A11-4D5E-9F00-00000000C001}"); }
  void Notify(TNotificationType) override {}
  void Proceed() override;
};

// --- A pollable device whose reads the test scripts and counts.
class TPollDevice : public TDevice {
  MRL_DEVICE_CLASS(TPollDevice)
 public:
  explicit TPollDevice(std::string aName = "Прибор", int64_t aPollPeriod = 1000) {
    FName = std::move(aName);
    FTechNumber = "00001";
    FPollPeriod = aPollPeriod;
    FAutostart = true;
    FNotifications.push_back(std::make_unique<TPollsDoneNotification>(this));
  }
  static TDeviceType DeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{3C0B7E10-7A11-4D5E-9F00-00000000A001}");
    return type;
  }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }

  bool ReadDevice() override {
    Log().Add("read:" + FName);
    LastRead.store(Clock().NowUnixMs());
    ++Reads;
    if (Entered) Entered->SetEvent();
    if (Gate) Gate->WaitFor();
    if (Script) return Script(*this);
    return true;
  }
  void OnStartPoll(TDeviceCommunicationThread* aThread) override {
    Log().Add("start:" + FName);
    ++StartPolls;
    TDevice::OnStartPoll(aThread);
  }
  void OnEndPoll() override {
    Log().Add("end:" + FName);
    TDevice::OnEndPoll();
  }
  void SetGUID(const TGUID& aGUID) { FGUID = aGUID; }

  // Run by ReadDevice when set (before the test attaches the device).
  std::function<bool(TPollDevice&)> Script;
  // When set: ReadDevice signals Entered, then waits for Gate.
  std::shared_ptr<TEvent> Entered;
  std::shared_ptr<TEvent> Gate;
  std::atomic<int> Reads{0};
  // Polls by a polling thread that ran to their end.
  std::atomic<int> Polls{0};
  std::atomic<int> StartPolls{0};
  std::atomic<int64_t> LastRead{0};
};

inline void TPollsDoneNotification::Proceed() { ++static_cast<TPollDevice*>(FOwner)->Polls; }

// A data source: polled once per start by its thread, on demand by its
// internal devices.
class TDataSourceDevice : public TPollDevice, public IDataSource {
  MRL_DEVICE_CLASS(TDataSourceDevice)
 public:
  using TPollDevice::TPollDevice;
  static bool Pollable() { return false; }
  static bool Statisticable() { return false; }
};

// Reads its data source on demand, as an internal terminal does.
class TInternalDevice : public TPollDevice {
  MRL_DEVICE_CLASS(TInternalDevice)
 public:
  using TPollDevice::TPollDevice;
  bool ReadDevice() override {
    TPollDevice::ReadDevice();
    const auto* terminal = dynamic_cast<const IInternalCommunicationTerminal*>(FCommunicationTerminal.get());
    TDevice* source = terminal != nullptr ? FindDevice(terminal->DataSource()) : nullptr;
    if (source == nullptr) return false;
    TMonitorLock lock(source->Monitor());
    source->PollDevice();
    return !source->Error();
  }
};

// --- Parameters
using TDoubleParameter = testkinds::TTestDoubleParameter;
using TIntegerParameter = testkinds::TTestIntegerParameter;
using TTextParameter = testkinds::TTestTextParameter;
using testkinds::AddChannel;
using testkinds::AddParameter;

// --- The journal of a test, in a folder of its own; entries reach the test
// through the owner's callback on the main thread.
class TJournalCapture {
 public:
  TJournalCapture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl_polling_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FFolder = pattern;
    TJournalSettings settings;
    settings.DatabaseDirectory = FFolder;
    FJournal = std::make_unique<TJournal>(settings);
    FJournal->SetJournalEventCallback([this](const TJournalEntry& aEntry) {
      std::lock_guard<std::mutex> lock(FLock);
      FEntries.push_back(aEntry);
    });
    FJournal->InitializeJournal();
    Journal = FJournal.get();
  }
  ~TJournalCapture() {
    Journal = nullptr;
    FJournal.reset();
    std::error_code ec;
    std::filesystem::remove_all(FFolder, ec);
  }
  TJournalCapture(const TJournalCapture&) = delete;
  TJournalCapture& operator=(const TJournalCapture&) = delete;

  // Every entry reported before this call, in order, once the journal has
  // written them (a marker entry closes the list and is left out).
  std::vector<TJournalEntry> Entries() {
    const std::string marker = "marker " + std::to_string(++FMarkers);
    FJournal->JournalMQTTClientException(marker);
    auto hasMarker = [&] {
      std::lock_guard<std::mutex> lock(FLock);
      for (const TJournalEntry& e : FEntries)
        if (e.Text.find(marker) != std::string::npos) return true;
      return false;
    };
    EXPECT_TRUE(WaitUntil(hasMarker, 10s));
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TJournalEntry> result;
    for (const TJournalEntry& e : FEntries)
      if (e.Text.find("marker ") == std::string::npos) result.push_back(e);
    return result;
  }
  // The texts of Entries() whose source is aSource (any source when empty).
  std::vector<std::string> Texts(const TGUID& aSource = TGUID{}) {
    std::vector<std::string> texts;
    for (const TJournalEntry& e : Entries())
      if (aSource.IsEmpty() || e.Source == aSource) texts.push_back(e.Text);
    return texts;
  }
  // Forgets what was reported so far.
  void Clear() {
    Entries();
    std::lock_guard<std::mutex> lock(FLock);
    FEntries.clear();
  }

 private:
  std::string FFolder;
  std::unique_ptr<TJournal> FJournal;
  std::mutex FLock;
  std::vector<TJournalEntry> FEntries;
  int FMarkers = 0;
};

// The devices of a test. At the end every device leaves its thread before
// any is destroyed, so no poll outlives the devices of a test.
class TDeviceSet {
 public:
  TDeviceSet() = default;
  ~TDeviceSet() {
    for (const auto& device : FOwned) DetachFromDeviceCommunicationThread(device.get());
    for (TDevice* device : Devices().Snapshot()) DetachFromDeviceCommunicationThread(device);
    DeviceCommunicationThreads().Clear();
    Devices().Clear();
    FOwned.clear();
    OnDeviceCommunicationThreadTerminate = nullptr;
  }
  TDeviceSet(const TDeviceSet&) = delete;
  TDeviceSet& operator=(const TDeviceSet&) = delete;

  // A device owned by the test.
  template <class D, class... A>
  D* Make(A&&... aArguments) {
    auto device = std::make_unique<D>(std::forward<A>(aArguments)...);
    D* result = device.get();
    FOwned.push_back(std::move(device));
    return result;
  }
  // A device in Devices(), where data sources and internal devices find
  // each other.
  template <class D, class... A>
  D* MakeListed(A&&... aArguments) {
    return static_cast<D*>(Devices().Add(std::make_unique<D>(std::forward<A>(aArguments)...)));
  }

 private:
  std::vector<std::unique_ptr<TDevice>> FOwned;
};

}  // namespace mrl::polltest
