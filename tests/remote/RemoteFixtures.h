#pragma once
// Shared pieces of the remote tests: a configuration folder of the test's
// own, devices with measured parameters and databases, and a way to run a
// blocking client call while the main thread keeps serving its queue.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "communication/DeviceCalculator.h"
#include "core/Channel.h"
#include "core/Config.h"
#include "core/Device.h"
#include "platform/Guid.h"
#include "platform/MainThread.h"
#include "remote/tcpjson/DevicesTrees.h"
#include "peers/PeerProcess.h"
#include "remote/devices/MeasuredParameters.h"

namespace mrl::test {

class TTempConfig {
 public:
  TTempConfig() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl_remote_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FRoot = pattern;
    SetConfigDirectoryOverride(FRoot.string());
  }
  ~TTempConfig() {
    Devices().Clear();
    SetDevicesTreeFrames({});
    SetConfigDirectoryOverride("");
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
  }
  const std::filesystem::path& Root() const { return FRoot; }

 private:
  std::filesystem::path FRoot;
};

// A GUID whose first word is aD1 (the JSON "id"), the rest fixed by aTail.
inline TGUID MakeGUID(uint32_t aD1, uint8_t aTail = 0) {
  TGUID g = NewGUID();
  g.D1 = aD1;
  g.D4[7] = aTail;
  return g;
}

// A calculator-kind device (it reads nothing by itself) holding channels of
// measured parameters; the test sets their values.
struct TParameterSpec {
  uint32_t Id;
  bool Double;
  int Decimal = 1;
};
struct TChannelSpec {
  uint32_t Id;
  std::vector<TParameterSpec> Parameters;
};

inline TDevice* AddDevice(const std::string& aName, const std::string& aTechNumber,
                          const std::vector<TChannelSpec>& aChannels, bool aDatabase = true) {
  auto device = std::make_unique<TDeviceCalculator>();
  device->SetName(aName);
  device->SetTechNumber(aTechNumber);
  for (const TChannelSpec& c : aChannels) {
    auto channel = std::make_unique<TChannel>(device.get(), c.Id);
    channel->SetName("Channel " + std::to_string(c.Id));
    for (const TParameterSpec& p : c.Parameters) {
      std::unique_ptr<TParameter> parameter;
      if (p.Double) {
        auto d = std::make_unique<TMeasuredDoubleParameter>(channel.get(), p.Id);
        d->SetDecimal(p.Decimal);
        d->SetUnits("°C");
        parameter = std::move(d);
      } else {
        parameter = std::make_unique<TMeasuredIntegerParameter>(channel.get(), p.Id);
      }
      parameter->SetName("P" + std::to_string(p.Id));
      parameter->SetSymbol("S" + std::to_string(p.Id));
      channel->Parameters().push_back(std::move(parameter));
    }
    device->Channels().push_back(std::move(channel));
  }
  if (aDatabase) device->InitializeDatabase();
  return Devices().Add(std::move(device));
}

// Runs aWork on a thread of its own while this (main) thread serves the
// main-thread queue; fails the test when it does not end in time.
inline void OffMain(const std::function<void()>& aWork, std::chrono::milliseconds aTimeout = std::chrono::seconds(60)) {
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      aWork();
    } catch (...) {
      failure = std::current_exception();
    }
    done.store(true);
  });
  // Qualified: the tests' own WaitUntil only sleeps, and which of the two an
  // unqualified call finds would depend on what was included before.
  const bool ended = ::mrl::WaitUntil([&] { return done.load(); }, aTimeout);
  if (!ended) {
    // The worker's own deadlines end it; keep serving until it does.
    ::mrl::WaitUntil([&] { return done.load(); }, std::chrono::hours(25));
  }
  worker.join();
  EXPECT_TRUE(ended) << "the call did not end in time";
  if (failure) std::rethrow_exception(failure);
}

}  // namespace mrl::test
