#pragma once
// A recording notification kind, a small device to watch, a clock whose wall
// time and steady time move apart, and a journal catcher for the
// notification tests.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/Journal.h"
#include "support/TestKinds.h"
#include "core/Notification.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"

namespace mrl::test {

inline const TGUID kRecordingNotificationId = StringToGUID("{7A7E1F00-3333-4C2B-8D3E-000000000001}");

class TRecordingNotification : public TNotification {
  MRL_NOTIFICATION_CLASS(TRecordingNotification)
 public:
  explicit TRecordingNotification(TDevice* aOwner) : TNotification(aOwner) {}
  static TGUID Identifier() { return kRecordingNotificationId; }
  void Notify(TNotificationType aNotificationType) override {
    Delivered.push_back(aNotificationType);
    if (Fail) throw std::runtime_error("delivery failed");
  }
  std::vector<TNotificationType> Delivered;
  bool Fail = false;
};

// Wall time (NowUnixMs) and steady time (MonotonicMs) set apart.
class TSplitClock final : public IClock {
 public:
  int64_t NowUnixMs() const override { return Wall / 1000 * 1000; }
  int64_t MonotonicMs() const override { return Steady; }
  void Advance(int64_t aMs) {
    Wall += aMs;
    Steady += aMs;
  }
  int64_t Wall = 1'700'000'000'000;
  int64_t Steady = 5'000;
};

// The test device with a settable poll time.
class TWatchDevice : public TTestDevice {
 public:
  void SetCurrentDataTimestamp(int64_t aUnixMs) { FCurrentDataTimestamp = aUnixMs; }
};

// A device "Котёл" {0042} with two channels; channel 0 holds a double
// parameter with a Low Down threshold (violated at or below 10) and an
// integer parameter; channel 1 a double parameter.
struct TWatchedDevice {
  std::unique_ptr<TWatchDevice> Device = std::make_unique<TWatchDevice>();
  TChannel* Channel0 = nullptr;
  TChannel* Channel1 = nullptr;
  TTestDoubleParameter* Temperature = nullptr;
  TTestIntegerParameter* Counter = nullptr;
  TTestDoubleParameter* Pressure = nullptr;
  TDoubleThreshold* Low = nullptr;

  TWatchedDevice() {
    using D = TNumericThreshold::TDirection;
    using S = TThreshold::TSignificance;
    RegisterTestKinds();
    Device->SetName("Котёл");
    Device->SetTechNumber("0042");
    Channel0 = AddChannel(*Device, "Вход");
    Channel1 = AddChannel(*Device, "Выход");
    Temperature = AddParameter<TTestDoubleParameter>(*Channel0, "T");
    Temperature->SetSymbol("T1");
    Temperature->FUnits = "°C";
    Counter = AddParameter<TTestIntegerParameter>(*Channel0, "N");
    Pressure = AddParameter<TTestDoubleParameter>(*Channel1, "P");
    Low = AddThreshold<TDoubleThreshold>(*Temperature, D::Down, S::Low, 10.0);
    Temperature->FValue = 20.0;
  }
  // Sets the temperature and evaluates its threshold.
  void SetTemperature(double aValue) {
    Temperature->FValue = aValue;
    Low->Proceed();
  }
};

// Keeps the journal's entries in memory (its database in a temporary folder).
class TJournalCatcher {
 public:
  TJournalCatcher() {
    folder_ = std::filesystem::temp_directory_path() /
              ("mrl_notify_journal_" + std::to_string(::getpid()) + "_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(folder_);
    TJournalSettings settings;
    settings.DatabaseDirectory = folder_.string();
    journal_ = std::make_unique<TJournal>(settings);
    journal_->SetJournalEventCallback([this](const TJournalEntry& e) {
      std::lock_guard<std::mutex> lock(lock_);
      entries_.push_back(e);
      changed_.notify_all();
    });
    journal_->InitializeJournal();
    Journal = journal_.get();
  }
  ~TJournalCatcher() {
    Journal = nullptr;
    journal_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  // Waits (draining the main-thread queue) until n entries arrived.
  std::vector<TJournalEntry> WaitFor(std::size_t n, std::chrono::milliseconds aTimeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      WaitAndCheckSynchronize(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> lock(lock_);
      if (entries_.size() >= n) break;
    }
    return Entries();
  }
  std::vector<TJournalEntry> Entries() {
    std::lock_guard<std::mutex> lock(lock_);
    return entries_;
  }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<TJournal> journal_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<TJournalEntry> entries_;
};

}  // namespace mrl::test
