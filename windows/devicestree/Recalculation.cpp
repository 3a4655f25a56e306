#include "windows/devicestree/Recalculation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/Device.h"
#include "platform/MainThread.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsRecalculationProgress, "Recalculating the values of calculated parameters..."},
    {&rsRecalculationInterrupted, "The process of recalculating the values of calculated parameters was interrupted by the user!"},
    {&rsRecalculationCompleted, "Recalculation of values of calculated parameters is completed"},
    {&rsRecalculationRunning, "The recalculation of the device's calculated parameters is already running!"},
};

// A stop from the program, not from the user: ends the worker silently.
struct EStopped : std::runtime_error {
  EStopped() : std::runtime_error("stopped") {}
};

struct TJob {
  TGUID Device;
  std::thread Thread;
  std::atomic<bool> Stop{false};
  std::atomic<bool> Done{false};
};

// Main thread only.
std::vector<std::unique_ptr<TJob>>& Jobs() {
  static std::vector<std::unique_ptr<TJob>> jobs;
  return jobs;
}

// Joins the workers that ended by themselves.
void Reap() {
  auto& jobs = Jobs();
  for (auto it = jobs.begin(); it != jobs.end();) {
    if ((*it)->Done.load()) {
      (*it)->Thread.join();
      it = jobs.erase(it);
    } else {
      ++it;
    }
  }
}

void StopJob(TJob& aJob) {
  aJob.Stop = true;
  // The worker's window calls wait for the main thread: the wait runs them.
  WaitUntil([&aJob] { return aJob.Done.load(); }, std::chrono::hours(24));
  aJob.Thread.join();
}

void Run(TJob* aJob, TDevice* aDevice, int64_t aStart, int64_t aEnd, const TRecalculationUserInterface& aUI) {
  std::unique_ptr<IProgressWindow> progress;
  const std::string label = LoadResString(rsRecalculationProgress);
  std::string failure;
  bool stopped = false;
  try {
    Synchronize([&] {
      if (aUI.ShowProgress) progress = aUI.ShowProgress(aDevice->Name(), label, 100);
    });
    aDevice->RecalculateCalculatedParameters(aStart, aEnd, [&](int aValue) {
      if (aJob->Stop.load()) throw EStopped();
      Synchronize([&] {
        if (progress && progress->Cancelled()) throw std::runtime_error(LoadResString(rsRecalculationInterrupted));
        if (progress) progress->UpdateProgress(label, static_cast<float>(aValue));
      });
    });
  } catch (const EStopped&) {
    stopped = true;
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "?";
  }
  // The window goes on the main thread, where it was made; a stop from the
  // program leaves no message behind.
  Synchronize([&] {
    progress.reset();
    if (stopped || aJob->Stop.load()) return;
    if (!failure.empty()) {
      if (aUI.ShowError) aUI.ShowError(failure);
    } else if (aUI.ShowMessage) {
      aUI.ShowMessage(LoadResString(rsRecalculationCompleted));
    }
  });
  aJob->Done = true;
  WakeMainThread();
}

}  // namespace

void StartRecalculation(TDevice& aDevice, int64_t aStart, int64_t aEnd, TRecalculationUserInterface aUserInterface) {
  Reap();
  if (RecalculationRunning(aDevice)) throw std::runtime_error(LoadResString(rsRecalculationRunning));
  auto job = std::make_unique<TJob>();
  job->Device = aDevice.GUID();
  TJob* raw = job.get();
  TDevice* device = &aDevice;
  job->Thread = std::thread([raw, device, aStart, aEnd, ui = std::move(aUserInterface)] {
    Run(raw, device, aStart, aEnd, ui);
  });
  Jobs().push_back(std::move(job));
}

bool RecalculationRunning(const TDevice& aDevice) {
  const TGUID guid = aDevice.GUID();
  return std::any_of(Jobs().begin(), Jobs().end(),
                     [&guid](const auto& j) { return j->Device == guid && !j->Done.load(); });
}

void StopRecalculation(const TDevice& aDevice) {
  const TGUID guid = aDevice.GUID();
  auto& jobs = Jobs();
  for (auto it = jobs.begin(); it != jobs.end();) {
    if ((*it)->Device == guid) {
      StopJob(**it);
      it = jobs.erase(it);
    } else {
      ++it;
    }
  }
}

void StopRecalculations() {
  auto& jobs = Jobs();
  while (!jobs.empty()) {
    StopJob(*jobs.back());
    jobs.pop_back();
  }
}

}  // namespace mrl
