#include "platform/Thread.h"

#include <pthread.h>

#include <algorithm>
#include <stdexcept>

#include "platform/MainThread.h"

namespace mrl {

TThread::TThread(std::string name) : name_(std::move(name)) {}

TThread::~TThread() {
  // Derived parts are gone by now; this only guards against a thread left running.
  if (thread_.joinable()) {
    Terminate();
    WaitFor();
  }
}

void TThread::Start() {
  if (started_) throw std::logic_error("thread '" + name_ + "' already started");
  started_ = true;
  thread_ = std::thread([this] { Run(); });
  // Named here as well as by itself: once Start returns, the thread shows
  // under its name (to ps, to a test looking for it) even if it has not run
  // yet; the body sees its name in either order.
  NameThread(thread_.native_handle());
}

void TThread::NameThread(std::thread::native_handle_type aThread) const {
  if (name_.empty()) return;
  // The kernel keeps 15 bytes of a thread name; never cut a UTF-8 sequence.
  std::size_t cut = std::min<std::size_t>(name_.size(), 15);
  if (cut < name_.size())
    while (cut > 0 && (static_cast<unsigned char>(name_[cut]) & 0xC0) == 0x80) --cut;
  pthread_setname_np(aThread, name_.substr(0, cut).c_str());
}

void TThread::Terminate() {
  terminated_.store(true);
  TerminatedSet();
}

void TThread::WaitFor() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    throw std::logic_error("thread '" + name_ + "' cannot wait for itself");
  if (IsMainThread()) {
    // The thread may be blocked in Synchronize (or in OnTerminate); keep
    // serving the queue until it is done.
    WaitUntil([this] { return finished_.load(); }, std::chrono::hours(24 * 365));
  }
  thread_.join();
}

std::string TThread::FatalMessage() const {
  if (!fatal_) return {};
  try {
    std::rethrow_exception(fatal_);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void TThread::Run() {
  NameThread(pthread_self());
  try {
    Execute();
  } catch (...) {
    fatal_ = std::current_exception();
  }
  if (OnTerminate) {
    // Synchronized rather than fire-and-forget so the handler never outlives
    // the object; WaitFor on the main thread serves it while joining.
    try {
      Synchronize([this] { OnTerminate(*this); });
    } catch (...) {
      if (!fatal_) fatal_ = std::current_exception();
    }
  }
  finished_.store(true);
  WakeMainThread();
}

}  // namespace mrl
