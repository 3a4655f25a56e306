#pragma once
// What the maker's device commands ask of the desktop's user interface:
// confirmations, messages, the time editor and the progress window. The
// desktop program sets one object at start-up; the service sets none and
// offers no commands. Each call but those of IProgress is made on the main
// thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mrl {

// A progress window: shown when created, on the main thread; it disables the
// program's other windows while it exists and cannot be closed by the user.
// The creator frees it on the main thread.
class IProgress {
 public:
  virtual ~IProgress() = default;
  // Callable from any thread: a worker's calls are posted to the main thread
  // and never wait for it.
  virtual void UpdateProgress(const std::string& aLabel, float aPosition) = 0;
  virtual void UpdateIndicator(const std::string& aLabel) = 0;
  virtual void ReinitializeIndicator(const std::string& aLabel, float aMaxProgress) = 0;
  virtual void IncrementProgress(float aIncrement) = 0;
  // True once Cancel was pressed; workers read it between steps.
  virtual bool Cancelled() const = 0;
};

class IDeviceCommandUserInterface {
 public:
  virtual ~IDeviceCommandUserInterface() = default;
  // A progress bar from 0 to aMaxProgress, with a Cancel button when
  // aCancellable.
  virtual std::unique_ptr<IProgress> CreateProgress(const std::string& aCaption, const std::string& aLabel,
                                                    float aMaxProgress, bool aCancellable) = 0;
  // A running busy indicator instead of the bar.
  virtual std::unique_ptr<IProgress> CreateIndicator(const std::string& aCaption, const std::string& aLabel,
                                                     bool aCancellable) = 0;
  // Yes and No, No being the default; true for Yes.
  virtual bool Confirm(const std::string& aQuestion) = 0;
  virtual void ShowMessage(const std::string& aText) = 0;
  // A time of day in ms, not below aMinimal (-1: no minimum); true on OK.
  virtual bool InputTime(const std::string& aCaption, const std::string& aPrompt, int64_t aMinimal,
                         int64_t& aTime) = 0;
  // The message of the exception that ended a worker thread of a command.
  virtual void AnonymousThreadTerminated(const std::string& aMessage) = 0;
  // A period of local dates and times, both bounds as Unix ms; true on OK.
  virtual bool InputDateTimePeriod(const std::string& aCaption, const std::string& aPrompt, int64_t& aStart,
                                   int64_t& aEnd) {
    return false;
  }
  // A row chosen from a table (title, column captions, rows of cells), no
  // row preselected; -1 for Cancel.
  virtual int SelectStringGridRow(const std::string& aTitle, const std::vector<std::string>& aColumns,
                                  const std::vector<std::vector<std::string>>& aRows) {
    return -1;
  }
};

// The process-wide user interface of the commands; null: commands do
// nothing. Set on the main thread before any command runs.
void SetDeviceCommandUserInterface(IDeviceCommandUserInterface* aUserInterface);
IDeviceCommandUserInterface* DeviceCommandUserInterface();

// Runs a command's work on a worker thread of its own, which frees itself
// once it ended; an exception that ends it is shown through
// AnonymousThreadTerminated. WaitForTalvoDeviceCommands waits for it too.
void StartDeviceCommandWorker(std::function<void()> aBody);

}  // namespace mrl
