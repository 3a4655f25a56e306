#pragma once
// What the core tests set up around the kinds of support/TestKinds.h: a
// configuration folder of their own, the fake clock that wakes the polling
// threads, the journal captured in a folder of its own, and the set of a
// test's devices.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/Device.h"
#include "core/Journal.h"
#include "core/LanguageManager.h"
#include "core/PollHooks.h"
#include "core/PollingThread.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Sync.h"
#include "support/ProcessState.h"
#include "support/TestKinds.h"

namespace mrl::test {

// A fresh configuration folder for the test's lifetime; the device list is
// emptied when the test starts and ends.
class TTempConfigFolder {
 public:
  TTempConfigFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl_model_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    SetConfigDirectoryOverride(path_.string());
    Devices().Clear();
  }
  ~TTempConfigFolder() {
    Devices().Clear();
    SetConfigDirectoryOverride("");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TTempConfigFolder(const TTempConfigFolder&) = delete;
  TTempConfigFolder& operator=(const TTempConfigFolder&) = delete;
  std::string DevicesFolder() const { return TDevice::DevicesConfigDirectory(); }

 private:
  std::filesystem::path path_;
};

}  // namespace mrl::test

namespace mrl::polltest {

using namespace std::chrono_literals;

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
