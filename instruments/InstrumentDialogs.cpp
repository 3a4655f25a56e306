/*
 * Keeps one process-wide set of dialog callbacks, replaced and copied as a whole under a mutex, so
 * a reader never gets a half-assigned set.
 */
#include "instruments/InstrumentDialogs.h"

#include <mutex>

namespace mrl {

namespace {

std::mutex gMutex;
TInstrumentDialogs& Dialogs() {
  static TInstrumentDialogs* dialogs = new TInstrumentDialogs;  // may outlive main()
  return *dialogs;
}

}  // namespace

void SetInstrumentDialogs(TInstrumentDialogs aDialogs) {
  std::lock_guard lock(gMutex);
  Dialogs() = std::move(aDialogs);
}

TInstrumentDialogs InstrumentDialogs() {
  std::lock_guard lock(gMutex);
  // The copy is complete before the lock is released, so callers run the callbacks without holding
  // it.
  return Dialogs();
}

}  // namespace mrl
