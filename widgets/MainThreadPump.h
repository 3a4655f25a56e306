#pragma once
// Drains the main-thread queue (Synchronize / Queue) from the Qt event loop:
// the queue's wake-up fd is watched by the loop, so queued work runs as soon
// as it arrives, also inside modal dialogs (their nested loops watch it too).
#include <exception>
#include <functional>
#include <memory>

namespace mrl {

class TMainThreadPump {
 public:
  // aOnError receives the exception of a queued call that threw (the rest of
  // the queue still runs). Needs a QCoreApplication; main thread only.
  explicit TMainThreadPump(std::function<void(std::exception_ptr)> aOnError);
  ~TMainThreadPump();
  TMainThreadPump(const TMainThreadPump&) = delete;
  TMainThreadPump& operator=(const TMainThreadPump&) = delete;

  // Runs what is queued now (the loop's handler).
  void Drain();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
  std::function<void(std::exception_ptr)> onError_;
};

}  // namespace mrl
