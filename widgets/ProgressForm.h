#pragma once
// The one progress window: made on the main thread by a command that starts
// long work; a worker posts its reports to the main thread and never waits
// for it; while it exists every other window is disabled and it cannot
// be closed; an optional Cancel lets the user ask the work to stop.
#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;

namespace mrl {

template <class TState>
class TPostedState;

class TProgressForm : public QDialog {
 public:
  using TCancelCallback = std::function<void(TProgressForm*)>;

  // Progress bar with a maximum; Cancel when aCancellable.
  TProgressForm(QWidget* aOwner, const std::string& aCaption, const std::string& aLabel, float aMaxProgress,
                bool aCancellable);
  // Progress bar; Cancel when a callback is given (pressing it calls it).
  TProgressForm(QWidget* aOwner, const std::string& aCaption, const std::string& aLabel, float aMaxProgress,
                TCancelCallback aCancelCallback);
  // Busy animation; Cancel when aCancellable.
  TProgressForm(QWidget* aOwner, const std::string& aCaption, const std::string& aLabel, bool aCancellable);
  // Busy animation; Cancel when a callback is given.
  TProgressForm(QWidget* aOwner, const std::string& aCaption, const std::string& aLabel, TCancelCallback aCancelCallback);
  // Enables again the windows it disabled.
  ~TProgressForm() override;

  // Any thread. From a worker each is posted and merged with the reports the
  // main thread has not shown yet; on the main thread it is shown at once.
  void ReinitializeIndicator(const std::string& aLabel, float aMaxProgress);
  void UpdateProgress(const std::string& aLabel, float aCurrentProgress);
  void UpdateIndicator(const std::string& aLabel);
  void IncrementProgress(float aIncrement);

  // Any thread: true once Cancel was pressed.
  bool Cancelled() const { return FCancelled.load(); }
  void CancelButtonClick();

  // The progress in the bar's units (the bar counts in thousandths).
  float Progress() const;
  float MaxProgress() const;

  QLabel* TextLabel = nullptr;
  QWidget* AniIndicator = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QPushButton* CancelButton = nullptr;

 protected:
  void closeEvent(QCloseEvent* aEvent) override;
  void reject() override;
  void showEvent(QShowEvent* aEvent) override;

 private:
  void Construct(QWidget* aOwner, const std::string& aCaption, const std::string& aLabel, bool aBar, float aMax,
                 bool aCancelVisible);
  void FitHeight();
  // What the worker reported since the window last showed it.
  struct TReport {
    std::optional<float> Maximum;
    std::optional<std::string> Label;
    std::optional<float> Position;
    float Increment = 0;
  };
  void Show(const TReport& aReport);
  std::shared_ptr<TPostedState<TReport>> FReports;
  std::atomic<bool> FCancelled{false};
  TCancelCallback FCancelCallback;
  std::vector<QPointer<QWidget>> FDisabledWindowList;
};

}  // namespace mrl
