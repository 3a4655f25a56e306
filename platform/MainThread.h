#pragma once
// The process-wide main-thread queue (Synchronize / Queue). The desktop drains
// it from the Qt event loop, MRLService from its own loop; every wait done on
// the main thread keeps draining it, so joins never deadlock against it.
#include <chrono>
#include <functional>

namespace mrl {

// Marks the calling thread as the main thread (call once, early in main()).
void SetMainThread();
bool IsMainThread();

// Runs fn on the main thread and waits for it; at once when already there.
// An exception thrown by fn is rethrown in the caller.
void Synchronize(const std::function<void()>& fn);
// Runs fn later on the main thread, in order; returns at once.
void Queue(std::function<void()> fn);

// Main thread only: runs what is queued now. Returns the number of calls run.
int CheckSynchronize();
// Main thread only: waits up to `timeout` for queued work and runs it.
int WaitAndCheckSynchronize(std::chrono::milliseconds timeout);
// Wakes a thread sleeping in WaitAndCheckSynchronize.
void WakeMainThread();

// Waits until pred() holds or the deadline passes; on the main thread the
// queue is drained meanwhile. pred is re-checked after each queue run and at
// least every few milliseconds. Returns pred() at the end.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

}  // namespace mrl
