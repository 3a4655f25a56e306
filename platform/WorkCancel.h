#pragma once
// The cancel flag of the work a worker thread runs (a report, an export): the
// deep loops of that work (row readers, page makers, mail transfers) ask it
// without a flag being passed through every signature in between. A thread
// with no scope set is never cancelled.
#include <atomic>
#include <stdexcept>

namespace mrl {

class EWorkCancelled : public std::runtime_error {
 public:
  EWorkCancelled() : std::runtime_error("cancelled") {}
};

// Sets aCancel as this thread's flag until the scope ends (scopes nest).
class TWorkCancelScope {
 public:
  explicit TWorkCancelScope(const std::atomic<bool>& aCancel);
  ~TWorkCancelScope();
  TWorkCancelScope(const TWorkCancelScope&) = delete;
  TWorkCancelScope& operator=(const TWorkCancelScope&) = delete;

 private:
  const std::atomic<bool>* FOuter;
};

// This thread's flag, or null.
const std::atomic<bool>* WorkCancelFlag();
bool WorkCancelled();
// Throws EWorkCancelled once the flag is set.
void ThrowIfWorkCancelled();

}  // namespace mrl
