/*
 * Keeps a per-thread pointer to a cancel flag that nested scopes swap in and put back.
 */
#include "platform/WorkCancel.h"

namespace mrl {

namespace {

thread_local const std::atomic<bool>* tCancel = nullptr;

}  // namespace

// The flag is kept by address, so it must outlive the scope.
TWorkCancelScope::TWorkCancelScope(const std::atomic<bool>& aCancel) : FOuter(tCancel) { tCancel = &aCancel; }

TWorkCancelScope::~TWorkCancelScope() { tCancel = FOuter; }

const std::atomic<bool>* WorkCancelFlag() { return tCancel; }

bool WorkCancelled() { return tCancel != nullptr && tCancel->load(std::memory_order_relaxed); }

void ThrowIfWorkCancelled() {
  if (WorkCancelled()) throw EWorkCancelled();
}

}  // namespace mrl
