// Does a worker's update of a device stay one per device, wait for the device's monitor without blocking the main thread, and die with its device?
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreFixtures.h"
#include "core/VisualUpdates.h"
#include "platform/MainThread.h"

namespace mrl::test {
namespace {

using namespace std::chrono_literals;

class TCountingDelegate : public IVisualDelegate {
 public:
  void Attach(IGUIDAble*) override { ++Attached; }
  void Update(IGUIDAble* aObject) override {
    if (!IsMainThread()) ++OffMainThread;
    Updated.push_back(aObject);
  }
  void Deattach(IGUIDAble*) override {}
  void RemoveForever(IGUIDAble*) override {}
  int Attached = 0;
  int OffMainThread = 0;
  std::vector<IGUIDAble*> Updated;
};

// Posts from a thread of its own, as a poller does, and waits for it.
void PostOffTheMainThread(TDevice& aDevice, unsigned aKinds) {
  std::thread([&] { PostVisualUpdate(aDevice, aKinds); }).join();
}

TEST(VisualUpdates, UpdatesOfOneDeviceMergeAndRunOnTheMainThreadWhenItDrains) {
  auto first = std::make_unique<TTestDevice>();
  auto second = std::make_unique<TTestDevice>();
  TChannel* channel = AddChannel(*second, "Канал");
  TCountingDelegate window;
  first->VisualDelegates().push_back(&window);
  channel->VisualDelegates().push_back(&window);

  for (int i = 0; i < 100; ++i) PostOffTheMainThread(*first, vuDelegates);
  PostOffTheMainThread(*second, vuAttach);
  PostOffTheMainThread(*second, vuDelegates);
  EXPECT_EQ(PendingVisualUpdates(), 2u);
  EXPECT_TRUE(window.Updated.empty());

  CheckSynchronize();
  EXPECT_EQ(PendingVisualUpdates(), 0u);
  EXPECT_EQ(window.Updated, (std::vector<IGUIDAble*>{first.get(), channel}));
  EXPECT_EQ(window.Attached, 1);
  EXPECT_EQ(window.OffMainThread, 0);
  first->VisualDelegates().clear();
  channel->VisualDelegates().clear();
}

TEST(VisualUpdates, ADeviceWhoseMonitorIsHeldKeepsItsUpdateUntilTheHolderLetsGo) {
  auto device = std::make_unique<TTestDevice>();
  TCountingDelegate window;
  device->VisualDelegates().push_back(&window);

  std::promise<void> held, release;
  std::shared_future<void> releaseSignal = release.get_future().share();
  std::thread poller([&] {
    std::unique_lock<TMonitor> monitor(device->Monitor());
    PostVisualUpdate(*device, vuDelegates);
    held.set_value();
    // Bounded: the test lets go far sooner.
    releaseSignal.wait_for(30s);
    monitor.unlock();
    RetryDeferredVisualUpdates();
  });
  held.get_future().wait();
  // The main thread runs the drain and comes back without the monitor.
  CheckSynchronize();
  EXPECT_TRUE(window.Updated.empty());
  EXPECT_EQ(PendingVisualUpdates(), 1u);

  release.set_value();
  poller.join();
  EXPECT_TRUE(WaitUntil([&] { return !window.Updated.empty(); }, 10s));
  EXPECT_EQ(window.Updated, (std::vector<IGUIDAble*>{device.get()}));
  EXPECT_EQ(PendingVisualUpdates(), 0u);
  device->VisualDelegates().clear();
}

TEST(VisualUpdates, APendingUpdateOfADeviceOrDelegateThatWentIsNeverRun) {
  struct TCase {
    const char* What;
    bool DestroyDevice;
  };
  for (const TCase c : {TCase{"the device is destroyed", true}, TCase{"the window lets go of it", false}}) {
    SCOPED_TRACE(c.What);
    auto device = std::make_unique<TTestDevice>();
    TChannel* channel = AddChannel(*device, "Канал");
    auto window = std::make_unique<TCountingDelegate>();
    channel->VisualDelegates().push_back(window.get());
    PostOffTheMainThread(*device, vuDelegates | vuAttach | vuOPCServers);
    ASSERT_EQ(PendingVisualUpdates(), 1u);
    if (c.DestroyDevice) {
      channel->VisualDelegates().clear();
      device.reset();
    } else {
      channel->VisualDelegates().clear();
    }
    const int attached = window->Attached;
    window.reset();  // a freed delegate: touching it is a sanitizer report
    CheckSynchronize();
    EXPECT_EQ(PendingVisualUpdates(), 0u);
    EXPECT_EQ(attached, 0);
  }
}

}  // namespace
}  // namespace mrl::test
