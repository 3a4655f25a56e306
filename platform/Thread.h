#pragma once
// A thread object in the manner of the station's worker threads: Execute runs
// on its own std::thread; WaitFor joins it (draining the main-thread queue when
// called there); OnTerminate runs on the main thread after Execute ends.
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/Sync.h"

namespace mrl {

class TThread {
 public:
  explicit TThread(std::string name = {});
  virtual ~TThread();  // Terminates and waits; derived destructors must call TerminateAndWait first.
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  // Sets Terminated and calls TerminatedSet (override to wake a wait).
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  // Joins; safe on the main thread while the thread Synchronizes.
  void WaitFor();
  void TerminateAndWait() { Terminate(); WaitFor(); }
  bool Finished() const { return finished_.load(); }
  bool Started() const { return started_; }
  // The exception that ended Execute, or null.
  std::exception_ptr FatalException() const { return fatal_; }
  std::string FatalMessage() const;
  const std::string& Name() const { return name_; }

  // Called on the main thread (queued) once Execute has ended.
  std::function<void(TThread&)> OnTerminate;

 protected:
  virtual void Execute() = 0;
  virtual void TerminatedSet() {}

 private:
  void Run();
  void NameThread(std::thread::native_handle_type aThread) const;
  std::string name_;
  std::thread thread_;
  bool started_ = false;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::exception_ptr fatal_;
};

// Runs fn on a detached-style anonymous worker that the caller can join.
class TAnonymousThread : public TThread {
 public:
  explicit TAnonymousThread(std::function<void(TAnonymousThread&)> fn, std::string name = {})
      : TThread(std::move(name)), fn_(std::move(fn)) {}
  ~TAnonymousThread() override { TerminateAndWait(); }

 protected:
  void Execute() override { fn_(*this); }

 private:
  std::function<void(TAnonymousThread&)> fn_;
};

}  // namespace mrl
