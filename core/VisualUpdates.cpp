#include "core/VisualUpdates.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/Device.h"
#include "platform/MainThread.h"

namespace mrl {

namespace {

struct TPending {
  TDevice* Device;
  // The address alone could be a device created since at a freed address.
  TGUID GUID;
  unsigned Kinds;
};

class TVisualUpdateQueue {
 public:
  void Post(TDevice& aDevice, unsigned aKinds) {
    if (IsMainThread()) {
      // The main thread's own changes show at once, as its callers expect.
      RunKinds(aDevice, aKinds);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(FLock);
      Merge(&aDevice, aDevice.GUID(), aKinds);
      if (FDrainQueued) return;
      FDrainQueued = true;
    }
    QueueDrain();
  }

  void Cancel(const TDevice& aDevice) {
    std::lock_guard<std::mutex> lock(FLock);
    std::erase_if(FItems, [&](const TPending& p) { return p.Device == &aDevice; });
    if (FItems.empty()) FDeferred.store(false, std::memory_order_release);
  }

  void Retry() {
    if (!FDeferred.load(std::memory_order_acquire)) return;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FDrainQueued || FItems.empty()) return;
      FDrainQueued = true;
    }
    QueueDrain();
  }

  std::size_t Run() {
    std::vector<std::pair<TDevice*, TGUID>> keys;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FDrainQueued = false;
      FDeferred.store(false, std::memory_order_release);
      for (const TPending& p : FItems) keys.emplace_back(p.Device, p.GUID);
    }
    std::size_t ran = 0;
    for (const auto& key : keys) {
      TDevice* const device = key.first;
      const TGUID& guid = key.second;
      unsigned kinds = 0;
      {
        // Looked up again each time: an update run before may have removed
        // this device (and cancelled its entry).
        std::lock_guard<std::mutex> lock(FLock);
        auto it = std::find_if(FItems.begin(), FItems.end(),
                               [&](const TPending& p) { return p.Device == device && p.GUID == guid; });
        if (it == FItems.end()) continue;
        kinds = it->Kinds;
        FItems.erase(it);
      }
      std::unique_lock<TMonitor> monitor(device->Monitor(), std::try_to_lock);
      if (!monitor.owns_lock()) {
        std::lock_guard<std::mutex> lock(FLock);
        Merge(device, guid, kinds);
        FDeferred.store(true, std::memory_order_release);
        continue;
      }
      ++ran;
      RunKinds(*device, kinds);
    }
    return ran;
  }

  std::size_t Pending() {
    std::lock_guard<std::mutex> lock(FLock);
    return FItems.size();
  }

 private:
  static void RunKinds(TDevice& aDevice, unsigned aKinds) {
    if ((aKinds & vuAttach) != 0) aDevice.AttachVisualDelegatesNow();
    if ((aKinds & vuDelegates) != 0 && aDevice.ObservedByDelegates()) aDevice.UpdateVisualDelegatesNow();
    if ((aKinds & vuOPCServers) != 0) aDevice.UpdateOPCServerObjects();
  }

  // Under FLock.
  void Merge(TDevice* aDevice, const TGUID& aGUID, unsigned aKinds) {
    for (TPending& p : FItems)
      if (p.Device == aDevice && p.GUID == aGUID) {
        p.Kinds |= aKinds;
        return;
      }
    FItems.push_back({aDevice, aGUID, aKinds});
  }

  void QueueDrain() {
    // An update that throws must not stop the main thread's other queued
    // calls; what it left is refreshed by the next poll.
    Queue([this] {
      try {
        Run();
      } catch (const std::exception&) {
      }
    });
  }

  std::mutex FLock;
  std::vector<TPending> FItems;  // one per device, in the order first posted
  bool FDrainQueued = false;     // under FLock: a drain is in the main thread's queue
  std::atomic<bool> FDeferred{false};
};

TVisualUpdateQueue& Updates() {
  static TVisualUpdateQueue* queue = new TVisualUpdateQueue;  // threads may post until the process ends
  return *queue;
}

}  // namespace

void PostVisualUpdate(TDevice& aDevice, unsigned aKinds) { Updates().Post(aDevice, aKinds); }
void CancelVisualUpdate(const TDevice& aDevice) { Updates().Cancel(aDevice); }
void RetryDeferredVisualUpdates() { Updates().Retry(); }
std::size_t RunPendingVisualUpdates() { return Updates().Run(); }
std::size_t PendingVisualUpdates() { return Updates().Pending(); }

}  // namespace mrl
