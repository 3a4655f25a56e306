#pragma once
// What a device's polling thread (or any other worker) changed, handed to the
// main thread without waiting for it. A worker posts "this device changed";
// the queue keeps at most one pending update per device, so it is bounded by
// the number of devices however long the main thread is busy. The main thread
// drains it and refreshes the delegates (windows, device tree) and the OPC
// server objects.
//
// The drain never waits for a device's monitor: it tries it, and a device
// whose monitor another thread holds (its poll under way) keeps its update
// pending. The polling thread asks for a new drain each time it lets a
// monitor go while updates wait, so the refresh follows the poll's end and
// reads a whole poll's values, never half of one.
#include <cstddef>

namespace mrl {

class TDevice;

enum TVisualUpdateKind : unsigned {
  vuAttach = 1,      // the device's structure changed: delegates attach again
  vuDelegates = 2,   // delegates refresh what they show
  vuOPCServers = 4,  // OPC server objects read the new values and alarms
};

// Any thread; returns at once. Updates of one device merge into one. On the
// main thread the update runs at once.
void PostVisualUpdate(TDevice& aDevice, unsigned aKinds);
// Any thread: drops the device's pending update (it is going away). Called
// by the device's destructor before its parts go.
void CancelVisualUpdate(const TDevice& aDevice);
// Any thread, cheap when nothing waits: asks for another drain when an update
// is waiting for a device's monitor. The polling threads call it after each
// device's poll, the monitor released.
void RetryDeferredVisualUpdates();
// Main thread (or, with no main thread registered, the caller): runs the
// pending updates whose device's monitor is free; the others stay pending.
// Returns the number run.
std::size_t RunPendingVisualUpdates();
// Updates pending now (waiting for the main thread or a device's monitor).
std::size_t PendingVisualUpdates();

}  // namespace mrl
