#pragma once
// The recalculation of a device's stored calculated values over a period,
// on a worker thread of its own. The worker posts its progress to the main
// thread and never waits for it; the user cancels it from the progress
// window. A device that is deleted, and the program when it stops, first
// stop the device's worker and wait for its end.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/LanguageManager.h"

namespace mrl {

class TDevice;

// The progress window of a worker (main thread only).
class IProgressWindow {
 public:
  virtual ~IProgressWindow() = default;
  virtual void UpdateProgress(const std::string& aLabel, float aProgress) = 0;
  virtual bool Cancelled() const = 0;
};

struct TRecalculationUserInterface {
  // Main thread: a progress window with a Cancel button; may return null.
  std::function<std::unique_ptr<IProgressWindow>(const std::string& aCaption, const std::string& aLabel,
                                                 float aMaximum)>
      ShowProgress;
  // Main thread: the completion message, or the message of a failure or a
  // cancel.
  std::function<void(const std::string& aText)> ShowMessage;
  std::function<void(const std::string& aText)> ShowError;
};

// Starts the worker (main thread). Throws std::runtime_error when the
// device's worker is still running.
void StartRecalculation(TDevice& aDevice, int64_t aStart, int64_t aEnd, TRecalculationUserInterface aUserInterface);
// Whether the device's worker runs.
bool RecalculationRunning(const TDevice& aDevice);
// Main thread: tells the device's worker (every worker) to stop and waits
// for its end; its window goes at once. A stopped worker shows nothing
// more.
void StopRecalculation(const TDevice& aDevice);
void StopRecalculations();

MRL_RESOURCESTRING(rsRecalculationProgress, "Пересчёт значений вычисляемых параметров...");
MRL_RESOURCESTRING(rsRecalculationInterrupted,
                   "Процесс пересчёта значений вычисляемых параметров прерван пользователем!");
MRL_RESOURCESTRING(rsRecalculationCompleted, "Пересчёт значений вычисляемых параметров завершён");
MRL_RESOURCESTRING(rsRecalculationRunning, "Пересчёт значений вычисляемых параметров прибора уже выполняется!");

}  // namespace mrl
