/*
 * Stands in for the person at the screen, so device commands that ask, show and report progress
 * can run unattended. Before the command a test fills the scripted answers, and afterwards it
 * reads the recorded lists. Calls may come from a worker thread, so the script and the records
 * share one mutex, and several entry points also note when they were not called on the main
 * thread. Progress windows keep no state of their own: they write to their owner, including the
 * pressed Cancel.
 */
#pragma once
// The user of the maker's device commands in tests: answers questions from a
// script, keeps what it was shown, chooses table rows from a script, and
// presses Cancel when told.
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "communication/TalvoDeviceUserInterface.h"
#include "platform/MainThread.h"

namespace mrl::test {

// The user: answers questions from a script, keeps what it was shown, and
// presses Cancel when told.
class TFakeUserInterface : public IDeviceCommandUserInterface {
 public:
  class TProgress : public IProgress {
   public:
    explicit TProgress(TFakeUserInterface& aOwner) : FOwner(aOwner) {
      std::lock_guard<std::mutex> lock(FOwner.Mutex);
      ++FOwner.Open;
    }
    ~TProgress() override {
      std::lock_guard<std::mutex> lock(FOwner.Mutex);
      --FOwner.Open;
      if (!IsMainThread()) FOwner.OffMainThread = true;
    }
    void UpdateProgress(const std::string& aLabel, float aPosition) override {
      std::lock_guard<std::mutex> lock(FOwner.Mutex);
      // The position is cut to a whole number, so 42.9 is recorded as 42.
      FOwner.Updates.push_back(aLabel + " " + std::to_string(static_cast<int>(aPosition)));
      // Both the label and the position must be reached: with CancelAtPosition at 50, an update at
      // 49.9 does not press Cancel.
      if (aLabel == FOwner.CancelAtLabel && aPosition >= FOwner.CancelAtPosition) FOwner.CancelPressed = true;
    }
    void UpdateIndicator(const std::string& aLabel) override {
      std::lock_guard<std::mutex> lock(FOwner.Mutex);
      FOwner.Updates.push_back(aLabel);
      // An empty CancelAtLabel is the default and means no cancel here, so an indicator with an
      // empty label must not match it.
      if (!FOwner.CancelAtLabel.empty() && aLabel == FOwner.CancelAtLabel) FOwner.CancelPressed = true;
    }
    void ReinitializeIndicator(const std::string& aLabel, float) override {
      std::lock_guard<std::mutex> lock(FOwner.Mutex);
      FOwner.Updates.push_back(aLabel);
      if (!FOwner.CancelAtLabel.empty() && aLabel == FOwner.CancelAtLabel) FOwner.CancelPressed = true;
    }
    void IncrementProgress(float) override {}
    bool Cancelled() const override {
      std::lock_guard<std::mutex> lock(FOwner.Mutex);
      // The flag belongs to the owner, so once pressed it also cancels windows opened later, until
      // the test resets it.
      return FOwner.CancelPressed;
    }

   private:
    TFakeUserInterface& FOwner;
  };

  std::unique_ptr<IProgress> CreateProgress(const std::string& aCaption, const std::string& aLabel, float aMax,
                                            bool aCancellable) override {
    // Record releases the mutex before the window is made; the constructor of TProgress takes the
    // same mutex, which is not recursive.
    Record(Windows, aCaption + ": " + aLabel + (aCancellable ? " [cancel]" : ""));
    return std::make_unique<TProgress>(*this);
  }
  std::unique_ptr<IProgress> CreateIndicator(const std::string& aCaption, const std::string& aLabel,
                                             bool aCancellable) override {
    Record(Windows, aCaption + ": " + aLabel);
    return std::make_unique<TProgress>(*this);
  }
  // Locks directly instead of calling Record, which would lock the mutex a second time. When the
  // script has run out the answer is no.
  bool Confirm(const std::string& aQuestion) override {
    std::lock_guard<std::mutex> lock(Mutex);
    if (!IsMainThread()) OffMainThread = true;
    Questions.push_back(aQuestion);
    if (Answers.empty()) return false;
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  void ShowMessage(const std::string& aText) override { Record(Messages, aText); }
  bool InputTime(const std::string& aCaption, const std::string& aPrompt, int64_t aMinimal, int64_t& aTime) override {
    Record(Messages, aCaption + " | " + aPrompt + " | " + std::to_string(aMinimal) + " | " + std::to_string(aTime));
    // A negative NewPeriod, the default, acts as Cancel and leaves aTime alone; zero is a valid
    // entry. The minimum is recorded but not enforced.
    if (NewPeriod < 0) return false;
    aTime = NewPeriod;
    return true;
  }
  bool InputDateTimePeriod(const std::string& aCaption, const std::string& aPrompt, int64_t& aStart,
                           int64_t& aEnd) override {
    Record(Periods, aCaption + " | " + aPrompt + " | " + std::to_string(aStart) + " | " + std::to_string(aEnd));
    if (NewPeriodEnd < NewPeriodStart) return false;
    aStart = NewPeriodStart;
    aEnd = NewPeriodEnd;
    return true;
  }
  void AnonymousThreadTerminated(const std::string& aMessage) override { Record(Failures, aMessage); }
  int SelectStringGridRow(const std::string& aTitle, const std::vector<std::string>& aColumns,
                          const std::vector<std::vector<std::string>>& aRows) override {
    std::string shown = aTitle;
    // Only the first cell of each row is kept, enough to tell which rows were offered and in what
    // order.
    for (const auto& row : aRows) shown += " | " + (row.empty() ? std::string() : row.front());
    Record(Tables, shown);
    std::lock_guard<std::mutex> lock(Mutex);
    // With no scripted choice left, -1 stands for no row chosen.
    if (Rows.empty()) return -1;
    const int row = Rows.front();
    Rows.pop_front();
    return row;
  }

  // Takes the mutex itself, so it must not be called while the caller holds it.
  void Record(std::vector<std::string>& aList, const std::string& aText) {
    std::lock_guard<std::mutex> lock(Mutex);
    if (!IsMainThread()) OffMainThread = true;
    aList.push_back(aText);
  }

  mutable std::mutex Mutex;
  std::deque<bool> Answers;
  std::deque<int> Rows;
  std::vector<std::string> Questions, Messages, Failures, Windows, Updates, Tables, Periods;
  std::string CancelAtLabel;
  float CancelAtPosition = 0;
  bool CancelPressed = false;
  int64_t NewPeriod = -1;
  // The period the user enters; an end before the start is Cancel.
  int64_t NewPeriodStart = 0, NewPeriodEnd = -1;
  // Windows currently alive: back at 0 once every one created has been destroyed.
  int Open = 0;
  // Only ever set here, so a single call from another thread stays visible to the end of the test.
  bool OffMainThread = false;
};

}  // namespace mrl::test
