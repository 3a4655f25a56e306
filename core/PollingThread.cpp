/*
 * Runs the polling of devices on a small set of threads. Attaching picks or creates a thread and
 * puts the device on its list; the thread's loop polls what is due, writes to the database,
 * exports and notifies, then sleeps until the next due time or a wakeup event. Detaching takes the
 * device off, waits out a poll in progress and ends a thread left empty. The device list has its
 * own lock, held briefly, while a poll runs under the device's monitor; an index from GUID to
 * thread is kept in step with the lists.
 */
#include "core/PollingThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "core/Device.h"
#include "core/Journal.h"
#include "core/VisualUpdates.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Numbers.h"

namespace mrl {

// Zero means no limit. The number is read when a device is attached; lowering it ends no running
// thread.
int MaxDeviceCommunicationThreads = 4;
std::function<void(TThread&)> OnDeviceCommunicationThreadTerminate;

namespace {

constexpr int64_t kNoDueTime = std::numeric_limits<int64_t>::max();

// Which thread polls the device of a GUID. A GUID is in at most one thread
// (attaching a polled device changes nothing), so this answers
// FindDeviceCommunicationThread without walking every thread's list; polls
// ask it for every parameter they check.
class TDeviceIndex {
 public:
  TDeviceCommunicationThread* Find(const TGUID& aGUID) const {
    std::shared_lock<std::shared_mutex> lock(FLock);
    auto it = FItems.find(aGUID);
    return it != FItems.end() ? it->second : nullptr;
  }
  void Set(const TGUID& aGUID, TDeviceCommunicationThread* aThread) {
    std::unique_lock<std::shared_mutex> lock(FLock);
    FItems[aGUID] = aThread;
  }
  // Checks the owner so that a late removal cannot wipe the entry of a thread that has taken the
  // device since.
  void Erase(const TGUID& aGUID, const TDeviceCommunicationThread* aThread) {
    std::unique_lock<std::shared_mutex> lock(FLock);
    auto it = FItems.find(aGUID);
    if (it != FItems.end() && it->second == aThread) FItems.erase(it);
  }

 private:
  mutable std::shared_mutex FLock;
  std::unordered_map<TGUID, TDeviceCommunicationThread*, TGUIDHash> FItems;
};

TDeviceIndex& DeviceIndex() {
  static TDeviceIndex index;
  return index;
}

// The polling unit answers the device model's questions about threads.
void InstallDevicePollingHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    TDevicePollingHooks hooks;
    hooks.FindDeviceCommunicationThread = &FindDeviceCommunicationThread;
    hooks.DetachFromDeviceCommunicationThread = &DetachFromDeviceCommunicationThread;
    SetDevicePollingHooks(hooks);
  });
}

int64_t DueTime(const TDevice& aDevice) {
  const int64_t last = aDevice.LastPoll();
  const int64_t period = aDevice.PollPeriod();
  // Tests for overflow before adding. A device polled at 100000 with period 5000 is due at 105000;
  // one not polled yet has 0 and is due at 5000, long past on a Unix clock, hence at once.
  if (period > 0 && last > kNoDueTime - period) return kNoDueTime;
  return last + period;
}

// Devices whose start or stop is under way on this thread, so that a data
// source and internal devices that name each other end the chain.
std::vector<const TDevice*>& PollingChain() {
  // One chain per thread, so starts running in parallel do not take each other's devices for a
  // loop.
  thread_local std::vector<const TDevice*> chain;
  return chain;
}

class TPollingChainEntry {
 public:
  explicit TPollingChainEntry(const TDevice* aDevice) { PollingChain().push_back(aDevice); }
  ~TPollingChainEntry() { PollingChain().pop_back(); }
  TPollingChainEntry(const TPollingChainEntry&) = delete;
  TPollingChainEntry& operator=(const TPollingChainEntry&) = delete;
};

bool InPollingChain(const TDevice* aDevice) {
  const auto& chain = PollingChain();
  return std::find(chain.begin(), chain.end(), aDevice) != chain.end();
}

}  // namespace

// --- TDeviceCommunicationThread

TDeviceCommunicationThread::TDeviceCommunicationThread(std::string aName) : TThread(std::move(aName)) {}

TDeviceCommunicationThread::~TDeviceCommunicationThread() {
  // The loop must have ended before devices are removed and members destroyed. RemoveDevice edits
  // FDevices, hence the snapshot.
  TerminateAndWait();
  for (TDevice* device : DevicesSnapshot()) RemoveDevice(device);
}

// Call with FDevicesLock held; taking it here would deadlock, as std::mutex is not recursive. Only
// addresses are compared, so the pointer may be one to a destroyed device.
bool TDeviceCommunicationThread::Contains(const TDevice* aDevice) const {
  return std::find(FDevices.begin(), FDevices.end(), aDevice) != FDevices.end();
}

void TDeviceCommunicationThread::AddDevice(TDevice* aDevice) {
  try {
    // Runs before the device is listed, so the loop cannot poll it with the state of a previous
    // run. If it throws, the device stays off the list and the failure is journalled.
    aDevice->OnStartPoll(this);
    {
      std::lock_guard<std::mutex> lock(FDevicesLock);
      FDevices.push_back(aDevice);
      // Changed under the same lock as the list, so that the two agree.
      DeviceIndex().Set(aDevice->GUID(), this);
    }
    FWakeupEvent.SetEvent();
  } catch (const std::exception& e) {
    if (Journal != nullptr) Journal->JournalDeviceStartPollException(*aDevice, e.what());
  }
}

void TDeviceCommunicationThread::RemoveDevice(TDevice* aDevice) {
  try {
    bool wait = false;
    uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> lock(FDevicesLock);
      auto it = std::find(FDevices.begin(), FDevices.end(), aDevice);
      // An unlisted device is left alone, so OnEndPoll does not run a second time for it.
      if (it == FDevices.end()) return;
      FDevices.erase(it);
      DeviceIndex().Erase(aDevice->GUID(), this);
      // The loop may be inside this device's poll (or waiting for its
      // monitor), or, for a data source, inside the poll of an internal
      // device that reads it on demand. The device must not end its polling,
      // nor be destroyed, under that poll.
      wait = FBusyDevice != nullptr &&
             (FBusyDevice == aDevice || dynamic_cast<const IDataSource*>(aDevice) != nullptr);
      // Read under the same lock as FBusyDevice. If it is 7 during the poll, the end of that poll
      // makes it 8, and the waiter sees this even when the loop is already busy with another
      // device.
      generation = FBusyGeneration;
    }
    // On the polling thread itself, a removal called from within a poll would wait for its own
    // end.
    if (wait && std::this_thread::get_id() != FThreadId.load()) {
      // Serves the main-thread queue meanwhile.
      FRemoveWaiters.fetch_add(1);
      // FRemoveWaiters is raised before the wait because the loop wakes the main thread only while
      // it is above zero. A year stands for no time limit.
      WaitUntil(
          [&] {
            std::lock_guard<std::mutex> lock(FDevicesLock);
            return FBusyGeneration != generation;
          },
          std::chrono::hours(24 * 365));
      FRemoveWaiters.fetch_sub(1);
    }
    aDevice->OnEndPoll();
    FWakeupEvent.SetEvent();
  } catch (const std::exception& e) {
    if (Journal != nullptr) Journal->JournalDeviceEndPollException(*aDevice, e.what());
  }
}

bool TDeviceCommunicationThread::HasDevice(const TGUID& aGUID) const {
  std::lock_guard<std::mutex> lock(FDevicesLock);
  return std::any_of(FDevices.begin(), FDevices.end(), [&](const TDevice* d) { return d->GUID() == aGUID; });
}

bool TDeviceCommunicationThread::HasDevice(const TDevice* aDevice) const {
  return aDevice != nullptr && HasDevice(aDevice->GUID());
}

bool TDeviceCommunicationThread::HasDeviceWithComPort(const std::string& aComPort) const {
  std::lock_guard<std::mutex> lock(FDevicesLock);
  return std::any_of(FDevices.begin(), FDevices.end(), [&](const TDevice* d) {
    // A device with another kind of terminal fails the cast and does not count; port names must
    // match exactly.
    const auto* serial = dynamic_cast<const ISerialCommunicationTerminal*>(d->CommunicationTerminal().get());
    return serial != nullptr && serial->PortName() == aComPort;
  });
}

bool TDeviceCommunicationThread::HasDeviceWithHost(const std::string& aHost) const {
  std::lock_guard<std::mutex> lock(FDevicesLock);
  return std::any_of(FDevices.begin(), FDevices.end(), [&](const TDevice* d) {
    const auto* host = dynamic_cast<const IHostCommunicationTerminal*>(d->CommunicationTerminal().get());
    return host != nullptr && host->Host() == aHost;
  });
}

std::size_t TDeviceCommunicationThread::DevicesCount() const {
  std::lock_guard<std::mutex> lock(FDevicesLock);
  return FDevices.size();
}

std::vector<TDevice*> TDeviceCommunicationThread::DevicesSnapshot() const {
  // A copy lets callers work without the lock, but its pointers can outlive the devices; Pass
  // checks each again before use.
  std::lock_guard<std::mutex> lock(FDevicesLock);
  return FDevices;
}

// Without the wakeup a stop request would go unnoticed until the next due time, or for good when
// nothing is due.
void TDeviceCommunicationThread::TerminatedSet() { FWakeupEvent.SetEvent(); }

void TDeviceCommunicationThread::Execute() {
  FThreadId.store(std::this_thread::get_id());
  while (!Terminated()) {
    const int64_t next = Pass();
    if (Terminated()) break;
    if (next == kNoDueTime) {
      FWakeupEvent.WaitFor(INFINITE_WAIT);
      continue;
    }
    // Due times are whole seconds; the wait ends on the moment itself.
    const int64_t wait = next - Clock().PreciseUnixMs();
    // Stays below INFINITE_WAIT, which would mean no end; a wait cut short only costs an extra
    // pass. A device due at 1000 when it is already 1250 gives -250, clamped to 0 for an immediate
    // pass instead of a huge unsigned number.
    const int64_t limit = static_cast<int64_t>(INFINITE_WAIT) - 1;
    FWakeupEvent.WaitFor(static_cast<uint32_t>(std::clamp<int64_t>(wait, 0, limit)));
  }
}

int64_t TDeviceCommunicationThread::Pass() {
  int64_t next = kNoDueTime;
  for (TDevice* device : DevicesSnapshot()) {
    if (Terminated()) break;
    {
      // Membership is checked and FBusyDevice set under one lock, so a remover either took the
      // device off before, and it is skipped untouched, or finds it busy and waits.
      std::lock_guard<std::mutex> lock(FDevicesLock);
      if (!Contains(device)) continue;
      FBusyDevice = device;
    }
    // Released after the device's monitor (declared before it): a remover
    // waiting for it may destroy the device at once.
    struct TBusy {
      TDeviceCommunicationThread& Thread;
      ~TBusy() {
        {
          std::lock_guard<std::mutex> lock(Thread.FDevicesLock);
          Thread.FBusyDevice = nullptr;
          ++Thread.FBusyGeneration;
        }
        if (Thread.FRemoveWaiters.load() > 0) WakeMainThread();
        // The monitor is free now: an update the main thread found it held
        // for runs next.
        RetryDeferredVisualUpdates();
      }
    } busy{*this};
    std::unique_lock<TMonitor> monitor(device->Monitor());
    {
      std::lock_guard<std::mutex> lock(FDevicesLock);
      // The device may have been taken off while the loop waited for its monitor. Its remover is
      // then still waiting for the busy mark to go, so the object exists but must not be polled.
      if (!Contains(device)) continue;
    }
    const bool pollable = device->ClassType()->Pollable();
    const int64_t now = Clock().NowUnixMs();
    // A non-pollable device is polled once after its start, while LastPoll is 0, and adds no due
    // time of its own.
    const bool due = pollable ? now >= DueTime(*device) : device->LastPoll() == 0;
    if (due) PollDue(*device);
    // Computed again because PollDevice has moved LastPoll to the end of its read: polled from
    // 10000 to 10300 with period 5000, the device is next due at 15300.
    if (pollable) next = std::min(next, DueTime(*device));
  }
  return next;
}

// Runs the four stages of a due device with its monitor held by Pass. Each has its own handler, so
// after a failed poll the database write, export and notifications still get their turn.
void TDeviceCommunicationThread::PollDue(TDevice& aDevice) {
  try {
    aDevice.PollDevice();
  } catch (const std::exception& e) {
    aDevice.Panic(e.what());
    if (Journal != nullptr) Journal->JournalDevicePollException(aDevice, e.what());
    aDevice.SynchronizedUpdateVisualDelegates();
  }
  try {
    if (aDevice.ClassType()->Statisticable() && aDevice.TimeToWriteToDatabase()) aDevice.WriteToDatabaseRealTime();
  } catch (const std::exception& e) {
    // The write journalled its outage itself, once.
    aDevice.DatabasePanic(e.what());
    aDevice.SynchronizedUpdateVisualDelegates();
  }
  try {
    aDevice.ProceedDataExport();
  } catch (const std::exception& e) {
    if (Journal != nullptr) Journal->JournalDeviceDataExportException(aDevice, e.what());
  }
  try {
    aDevice.ProceedNotifications();
  } catch (const std::exception& e) {
    if (Journal != nullptr) Journal->JournalDeviceNotificationsException(aDevice, e.what());
  }
}

// --- The thread list

std::size_t TDeviceCommunicationThreadList::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FItems.size();
}

TDeviceCommunicationThread* TDeviceCommunicationThreadList::operator[](std::size_t aIndex) const {
  std::lock_guard<std::mutex> lock(FLock);
  return aIndex < FItems.size() ? FItems[aIndex].get() : nullptr;
}

int TDeviceCommunicationThreadList::IndexOf(const TDeviceCommunicationThread* aThread) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == aThread) return static_cast<int>(i);
  return -1;
}

std::vector<TDeviceCommunicationThread*> TDeviceCommunicationThreadList::Snapshot() const {
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<TDeviceCommunicationThread*> result;
  result.reserve(FItems.size());
  for (const auto& t : FItems) result.push_back(t.get());
  return result;
}

void TDeviceCommunicationThreadList::Clear() {
  std::vector<std::unique_ptr<TDeviceCommunicationThread>> items;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Lookups find the list empty from here on, while the destructors wait for their threads, last
    // one first.
    items.swap(FItems);
  }
  // Outside the lock: a thread ending may still look threads up.
  while (!items.empty()) items.pop_back();
}

TDeviceCommunicationThread* TDeviceCommunicationThreadList::Append(
    std::unique_ptr<TDeviceCommunicationThread> aThread) {
  std::lock_guard<std::mutex> lock(FLock);
  FItems.push_back(std::move(aThread));
  return FItems.back().get();
}

std::unique_ptr<TDeviceCommunicationThread> TDeviceCommunicationThreadList::Extract(
    TDeviceCommunicationThread* aThread) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = std::find_if(FItems.begin(), FItems.end(), [aThread](const auto& t) { return t.get() == aThread; });
  if (it == FItems.end()) return nullptr;
  // Ownership moves to the caller, who destroys the thread after FLock is released; its destructor
  // waits for the loop.
  std::unique_ptr<TDeviceCommunicationThread> thread = std::move(*it);
  FItems.erase(it);
  return thread;
}

TDeviceCommunicationThreadList& DeviceCommunicationThreads() {
  static TDeviceCommunicationThreadList list;
  return list;
}

// --- Lookups

TDeviceCommunicationThread* FindDeviceCommunicationThread(const TGUID& aGUID) { return DeviceIndex().Find(aGUID); }

TDeviceCommunicationThread* FindDeviceCommunicationThreadByComPort(const std::string& aComPort) {
  for (TDeviceCommunicationThread* t : DeviceCommunicationThreads().Snapshot())
    if (t->HasDeviceWithComPort(aComPort)) return t;
  return nullptr;
}

TDeviceCommunicationThread* FindDeviceCommunicationThreadByHost(const std::string& aHost) {
  for (TDeviceCommunicationThread* t : DeviceCommunicationThreads().Snapshot())
    if (t->HasDeviceWithHost(aHost)) return t;
  return nullptr;
}

TDeviceCommunicationThread* IdleDeviceCommunicationThread() {
  for (TDeviceCommunicationThread* t : DeviceCommunicationThreads().Snapshot())
    if (t->DevicesCount() == 0) return t;
  return nullptr;
}

TDeviceCommunicationThread* LeastLoadedDeviceCommunicationThread() {
  TDeviceCommunicationThread* result = nullptr;
  std::size_t fewest = 0;
  for (TDeviceCommunicationThread* t : DeviceCommunicationThreads().Snapshot()) {
    const std::size_t count = t->DevicesCount();
    // Strictly fewer, so a tie goes to the thread earlier in the list: with 3, 2 and 2 devices the
    // second is chosen.
    if (result == nullptr || count < fewest) {
      result = t;
      fewest = count;
    }
  }
  return result;
}

// --- Attach and detach

TDeviceCommunicationThread* AttachToDeviceCommunicationThread(TDevice* aDevice) {
  InstallDevicePollingHooks();
  // A device already polled keeps its thread, and OnStartPoll does not run again.
  if (TDeviceCommunicationThread* thread = FindDeviceCommunicationThread(aDevice->GUID())) return thread;

  TDeviceCommunicationThreadList& threads = DeviceCommunicationThreads();
  auto newThread = [&threads] {
    return threads.Append(std::make_unique<TDeviceCommunicationThread>("GDeviceCommunicationThread" +
                                                                       IntToStr(static_cast<int64_t>(threads.Count()))));
  };
  TDeviceCommunicationThread* thread = nullptr;
  if (threads.Count() == 0) {
    thread = newThread();
  } else {
    // An idle thread comes first, then one already serving the same port, host or data source, so
    // that their devices are polled in turn and not at once. Failing both, a new thread is made,
    // or the least loaded one taken once the limit is reached.
    thread = IdleDeviceCommunicationThread();
    if (thread == nullptr) {
      const ICommunicationTerminal* terminal = aDevice->CommunicationTerminal().get();
      if (const auto* serial = dynamic_cast<const ISerialCommunicationTerminal*>(terminal))
        thread = FindDeviceCommunicationThreadByComPort(serial->PortName());
      else if (const auto* host = dynamic_cast<const IHostCommunicationTerminal*>(terminal))
        thread = FindDeviceCommunicationThreadByHost(host->Host());
      else if (const auto* internal = dynamic_cast<const IInternalCommunicationTerminal*>(terminal))
        thread = FindDeviceCommunicationThread(internal->DataSource());
    }
    if (thread == nullptr) {
      if (MaxDeviceCommunicationThreads != 0 &&
          threads.Count() >= static_cast<std::size_t>(MaxDeviceCommunicationThreads))
        thread = LeastLoadedDeviceCommunicationThread();
      else
        thread = newThread();
    }
  }
  thread->AddDevice(aDevice);
  // Started only now, so the first pass already sees the device, and OnTerminate is set before the
  // thread can end.
  if (!thread->Started()) {
    thread->OnTerminate = OnDeviceCommunicationThreadTerminate;
    thread->Start();
  }
  return thread;
}

void DetachFromDeviceCommunicationThread(TDevice* aDevice) {
  TDeviceCommunicationThread* thread = FindDeviceCommunicationThread(aDevice->GUID());
  if (thread == nullptr) return;
  thread->RemoveDevice(aDevice);
  if (thread->DevicesCount() == 0) DeviceCommunicationThreads().Extract(thread).reset();
}

void StartDevices() {
  for (TDevice* device : Devices().Snapshot())
    if (device->Autostart() && device->Active()) device->StartPolling();
}

void RequestDeviceCommunicationThreadsStop() {
  // Only asks; the threads can end side by side, and the waiting is left to their destructors.
  for (TDeviceCommunicationThread* thread : DeviceCommunicationThreads().Snapshot()) thread->Terminate();
}

// --- Start and stop of a device

void TDevice::StartPolling() {
  // The source is started first, so its thread is known when this device is attached and can be
  // shared. If A reads B and B reads A, starting A puts A in the chain, starts B, finds A there
  // and goes no further.
  TPollingChainEntry entry(this);
  if (const auto* internal = dynamic_cast<const IInternalCommunicationTerminal*>(FCommunicationTerminal.get())) {
    TDevice* source = FindDevice(internal->DataSource());
    if (source != nullptr && !InPollingChain(source)) source->StartPolling();
  }
  AttachToDeviceCommunicationThread(this);
}

void TDevice::StopPolling() {
  TPollingChainEntry entry(this);
  // The reverse order of the start: internal devices that read from this one stop before it does,
  // so that they do not go on polling a source that has ended.
  if (dynamic_cast<const IDataSource*>(this) != nullptr)
    for (TDevice* device : InternalDevicesOf(this))
      if (!InPollingChain(device)) device->StopPolling();
  DetachFromDeviceCommunicationThread(this);
}

}  // namespace mrl
