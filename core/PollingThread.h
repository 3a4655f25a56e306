#pragma once
// Polling threads: each polls a group of devices one after another, so that
// devices sharing one physical channel (a serial port, a network host, a
// data-source device) never use it at the same time. At most
// MaxDeviceCommunicationThreads threads run; further devices join the least
// loaded one.
//
// Threads and locks:
// - Attaching and detaching run on the main thread, which alone changes
//   DeviceCommunicationThreads. Lookups may run on any thread.
// - A thread polls a device only while it holds the device's monitor; the
//   main thread never waits for a device monitor. Detaching a device that is
//   being polled waits for that poll to end while serving the main-thread
//   queue, so a poll blocked in a hand-over to the main thread can finish.
// - The thread list's lock, a thread's device-list lock and the device index
//   are list locks (last in the lock order); none is held while a device is
//   polled or while another lock is taken, but for the device index under a
//   thread's device-list lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ClientData.h"
#include "platform/Guid.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

namespace mrl {

class TDevice;

// Implemented by a data-source device (the radio modem): its internal
// devices stop polling before it does, and read their client's records from
// its buffer. The defaults answer as a source that holds nothing.
class IDataSource {
 public:
  virtual ~IDataSource() = default;
  // How many records of the client address the source holds.
  virtual int ClientDataCount(int32_t aClientAddress) { return 0; }
  // Removes every held record of the address and returns them oldest first
  // (by Timestamp).
  virtual TClientDataArray ExtractClientData(int32_t aClientAddress) { return {}; }
  // The newest held record of the address, left in the buffer; false when
  // there is none.
  virtual bool PeekClientData(int32_t aClientAddress, TClientDataPtr& aClientData) { return false; }
  // One new record per client heard on air now, read from the instrument;
  // false on a communication failure.
  virtual bool ReadDevicesOnAir(TClientDataArray& aClientDatas) { return false; }
};

class TDeviceCommunicationThread : public TThread {
 public:
  // Not started; an empty device list.
  explicit TDeviceCommunicationThread(std::string aName);
  // Terminates and waits for the loop to end, then removes every device left.
  ~TDeviceCommunicationThread() override;

  // OnStartPoll, then the device joins the list and the thread wakes. A
  // failure is journalled and swallowed; when OnStartPoll failed the device
  // is not in the list.
  void AddDevice(TDevice* aDevice);
  // The device leaves the list; a poll of it in progress on this thread is
  // waited for; then OnEndPoll and the thread wakes. A failure is journalled
  // and swallowed.
  void RemoveDevice(TDevice* aDevice);
  bool HasDevice(const TGUID& aGUID) const;
  bool HasDevice(const TDevice* aDevice) const;
  // Some device of the thread has a serial terminal on that port / a host
  // terminal on that host (exact, case-sensitive).
  bool HasDeviceWithComPort(const std::string& aComPort) const;
  bool HasDeviceWithHost(const std::string& aHost) const;
  std::size_t DevicesCount() const;
  // The devices at this moment, in the order they were added.
  std::vector<TDevice*> DevicesSnapshot() const;
  // Starts a new pass at once (for a clock that was moved by hand).
  void Wakeup() { FWakeupEvent.SetEvent(); }

 protected:
  void TerminatedSet() override;
  void Execute() override;

 private:
  bool Contains(const TDevice* aDevice) const;  // under FDevicesLock
  // One pass over the devices; the earliest next due time, INT64_MAX when none.
  int64_t Pass();
  void PollDue(TDevice& aDevice);

  mutable std::mutex FDevicesLock;
  std::vector<TDevice*> FDevices;
  // The device this thread polls now (set under FDevicesLock).
  const TDevice* FBusyDevice = nullptr;
  // Counts the polls that ended (under FDevicesLock).
  uint64_t FBusyGeneration = 0;
  // Removers waiting for FBusyDevice to change (they are woken then).
  std::atomic<int> FRemoveWaiters{0};
  std::atomic<std::thread::id> FThreadId{};
  TEvent FWakeupEvent{false, false};
};

// The process-wide polling threads, in creation order. The main thread
// changes the list; other threads may read it.
class TDeviceCommunicationThreadList {
 public:
  std::size_t Count() const;
  TDeviceCommunicationThread* operator[](std::size_t aIndex) const;
  int IndexOf(const TDeviceCommunicationThread* aThread) const;
  std::vector<TDeviceCommunicationThread*> Snapshot() const;
  // Destroys every thread left (each waits for its loop), last first. The
  // devices are destroyed before, so normally none is left.
  void Clear();

 private:
  friend TDeviceCommunicationThread* AttachToDeviceCommunicationThread(TDevice* aDevice);
  friend void DetachFromDeviceCommunicationThread(TDevice* aDevice);
  TDeviceCommunicationThread* Append(std::unique_ptr<TDeviceCommunicationThread> aThread);
  std::unique_ptr<TDeviceCommunicationThread> Extract(TDeviceCommunicationThread* aThread);

  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TDeviceCommunicationThread>> FItems;
};

TDeviceCommunicationThreadList& DeviceCommunicationThreads();

// The thread limit; 0 means none.
extern int MaxDeviceCommunicationThreads;

// Given to every thread as its termination handler when it is started (main
// thread). Empty at first.
extern std::function<void(TThread&)> OnDeviceCommunicationThreadTerminate;

// The thread that polls the device with that GUID; null when none.
TDeviceCommunicationThread* FindDeviceCommunicationThread(const TGUID& aGUID);
// The first thread with a device on that serial port / host; null when none.
TDeviceCommunicationThread* FindDeviceCommunicationThreadByComPort(const std::string& aComPort);
TDeviceCommunicationThread* FindDeviceCommunicationThreadByHost(const std::string& aHost);
// The first thread without devices; null when none.
TDeviceCommunicationThread* IdleDeviceCommunicationThread();
// The first thread with the fewest devices; null when there is no thread.
TDeviceCommunicationThread* LeastLoadedDeviceCommunicationThread();

// Main thread. The device's thread, chosen (and created and started) as
// needed; a device that is polled already keeps its thread.
TDeviceCommunicationThread* AttachToDeviceCommunicationThread(TDevice* aDevice);
// Main thread. Removes the device from its thread; a thread left without
// devices is destroyed. Nothing for a device that is not polled.
void DetachFromDeviceCommunicationThread(TDevice* aDevice);

// StartPolling on every device of Devices() that is both autostart and
// active, in list order (main thread).
void StartDevices();

// Tells every polling thread to stop, waiting for none: each ends the poll it
// is in (at that poll's next exchange that fails at once) and starts no
// other. Called before the devices are freed, so that the polls in progress
// end side by side instead of one removal waiting after another.
void RequestDeviceCommunicationThreadsStop();

}  // namespace mrl
