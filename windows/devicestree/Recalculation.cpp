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

// What the worker and the main thread share. The window is the main
// thread's alone; the worker posts its progress and reads the flags.
struct TWindowState {
  std::unique_ptr<IProgressWindow> Window;
  std::atomic<bool> Stop{false};
  std::atomic<bool> Cancelled{false};
  std::shared_ptr<TPostedState<float>> Progress;
};

struct TJob {
  TGUID Device;
  std::thread Thread;
  std::shared_ptr<TWindowState> State;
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
  aJob.State->Stop = true;
  // The worker waits for nothing of the main thread: it ends at its next
  // step, and its last word in the queue finds the window gone.
  WaitUntil([&aJob] { return aJob.Done.load(); }, std::chrono::hours(24));
  aJob.Thread.join();
  aJob.State->Progress->Close();
  aJob.State->Window.reset();
}

void Run(TJob* aJob, TDevice* aDevice, int64_t aStart, int64_t aEnd, const TRecalculationUserInterface& aUI) {
  const std::shared_ptr<TWindowState> state = aJob->State;
  std::string failure;
  bool stopped = false;
  try {
    aDevice->RecalculateCalculatedParameters(aStart, aEnd, [&](int aValue) {
      if (state->Stop.load()) throw EStopped();
      if (state->Cancelled.load()) throw std::runtime_error(LoadResString(rsRecalculationInterrupted));
      state->Progress->Post([aValue](float& aProgress) { aProgress = static_cast<float>(aValue); });
    });
  } catch (const EStopped&) {
    stopped = true;
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure.empty()) failure = "?";
  }
  // The window goes on the main thread, where it was made; a stop from the
  // program leaves no message behind.
  Queue([state, stopped, failure, aUI] {
    state->Progress->Close();
    state->Window.reset();
    if (stopped || state->Stop.load()) return;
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
  const std::string label = LoadResString(rsRecalculationProgress);
  auto state = std::make_shared<TWindowState>();
  if (aUserInterface.ShowProgress) state->Window = aUserInterface.ShowProgress(aDevice.Name(), label, 100);
  // The drain runs on the main thread, so the window outlives every call of
  // it (the state holds both).
  TWindowState* shared = state.get();
  state->Progress = TPostedState<float>::Make([shared, label](const float& aProgress) {
    if (!shared->Window) return;
    shared->Window->UpdateProgress(label, aProgress);
    if (shared->Window->Cancelled()) shared->Cancelled = true;
  });
  // A Cancel pressed before the first step is seen at it.
  if (state->Window && state->Window->Cancelled()) state->Cancelled = true;
  job->State = std::move(state);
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
