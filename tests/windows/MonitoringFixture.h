/*
 * Lets a test decide by GUID whether a device looks polled, by replacing the hook that finds its
 * communication thread. SetUp saves the shared hooks and installs ThreadOf, which searches the
 * list SetPolled edits; TearDown restores the hooks and empties the list, so nothing reaches the
 * next test.
 */
#pragma once
// Devices for the monitoring element tests: a device counts as polled while
// the test says so (a stand-in thread).
#include <algorithm>
#include <vector>

#include "core/Device.h"
#include "windows/WindowsFixture.h"
#include "windows/monitoring/MonitoringElements.h"

namespace mrl::windowstest {

class MonitoringFixture : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    FSavedHooks = DevicePollingHooks();
    TDevicePollingHooks hooks = FSavedHooks;
    hooks.FindDeviceCommunicationThread = &ThreadOf;
    SetDevicePollingHooks(hooks);
    Polled().clear();
  }
  void TearDown() override {
    SetDevicePollingHooks(FSavedHooks);
    Polled().clear();
    WindowsFixture::TearDown();
  }

  static void SetPolled(TDevice* aDevice, bool aPolled) {
    auto& polled = Polled();
    // Removing first keeps a GUID in the list at most once.
    polled.erase(std::remove(polled.begin(), polled.end(), aDevice->GUID()), polled.end());
    if (aPolled) polled.push_back(aDevice->GUID());
  }

 private:
  static std::vector<TGUID>& Polled() {
    static std::vector<TGUID> polled;
    return polled;
  }
  static TDeviceCommunicationThread* ThreadOf(const TGUID& aGUID) {
    // Only its address is used, as a non-null answer; it must not be dereferenced as a thread.
    static char thread;
    const auto& polled = Polled();
    return std::find(polled.begin(), polled.end(), aGUID) != polled.end()
               ? reinterpret_cast<TDeviceCommunicationThread*>(&thread)
               : nullptr;
  }
  TDevicePollingHooks FSavedHooks;
};

}  // namespace mrl::windowstest
