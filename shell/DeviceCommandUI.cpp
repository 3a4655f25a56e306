#include "shell/DeviceCommandUI.h"

#include <QApplication>

#include <cmath>
#include <stdexcept>

#include "communication/TalvoDeviceUserInterface.h"
#include "widgets/Messages.h"
#include "widgets/ProgressForm.h"
#include "widgets/SmallDialogs.h"

namespace mrl {

namespace {

class TDesktopProgress : public IProgress {
 public:
  explicit TDesktopProgress(std::unique_ptr<TProgressForm> aForm) : form_(std::move(aForm)) {}
  void UpdateProgress(const std::string& aLabel, float aPosition) override { form_->UpdateProgress(aLabel, aPosition); }
  void UpdateIndicator(const std::string& aLabel) override { form_->UpdateIndicator(aLabel); }
  void ReinitializeIndicator(const std::string& aLabel, float aMaxProgress) override {
    form_->ReinitializeIndicator(aLabel, aMaxProgress);
  }
  void IncrementProgress(float aIncrement) override { form_->IncrementProgress(aIncrement); }
  bool Cancelled() const override { return form_->Cancelled(); }

 private:
  std::unique_ptr<TProgressForm> form_;
};

class TDesktopDeviceCommandUserInterface : public IDeviceCommandUserInterface {
 public:
  std::unique_ptr<IProgress> CreateProgress(const std::string& aCaption, const std::string& aLabel, float aMaxProgress,
                                            bool aCancellable) override {
    return std::make_unique<TDesktopProgress>(
        std::make_unique<TProgressForm>(QApplication::activeWindow(), aCaption, aLabel, aMaxProgress, aCancellable));
  }
  std::unique_ptr<IProgress> CreateIndicator(const std::string& aCaption, const std::string& aLabel,
                                             bool aCancellable) override {
    return std::make_unique<TDesktopProgress>(
        std::make_unique<TProgressForm>(QApplication::activeWindow(), aCaption, aLabel, aCancellable));
  }
  bool Confirm(const std::string& aQuestion) override { return AskYesNo(aQuestion, true); }
  void ShowMessage(const std::string& aText) override { mrl::ShowMessage(aText); }
  bool InputTime(const std::string& aCaption, const std::string& aPrompt, int64_t aMinimal, int64_t& aTime) override {
    uint32_t time = static_cast<uint32_t>(std::clamp<int64_t>(aTime, 0, 86399999));
    if (!mrl::InputTime(aCaption, aPrompt, aMinimal, time)) return false;
    aTime = time;
    return true;
  }
  bool InputDateTimePeriod(const std::string& aCaption, const std::string& aPrompt, int64_t& aStart,
                           int64_t& aEnd) override {
    return mrl::InputDateTimePeriod(aCaption, aPrompt, aStart, aEnd);
  }
  void AnonymousThreadTerminated(const std::string& aMessage) override {
    ApplicationException(std::make_exception_ptr(std::runtime_error(aMessage)));
  }
  int SelectStringGridRow(const std::string& aTitle, const std::vector<std::string>& aColumns,
                          const std::vector<std::vector<std::string>>& aRows) override {
    int index = -1;
    return mrl::SelectStringGridRow(aTitle, aColumns, aRows, index) ? index : -1;
  }
};

}  // namespace

std::unique_ptr<IDeviceCommandUserInterface> MakeDesktopDeviceCommandUserInterface() {
  return std::make_unique<TDesktopDeviceCommandUserInterface>();
}

}  // namespace mrl
