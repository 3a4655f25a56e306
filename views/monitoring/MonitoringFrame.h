#pragma once
// The monitoring screen the main form hosts: the window base over a screen
// document, showing the monitoring view (tool bar, canvas, menus).
#include <memory>

#include "views/WindowView.h"
#include "windows/monitoring/MonitoringFrameModel.h"

namespace mrl {

class TMonitoringView;

class TMonitoringFrame : public TWindowView {
 public:
  explicit TMonitoringFrame(bool aPersistent, QWidget* aParent = nullptr);
  // A view of a screen someone else holds (the station's screens): aRelease
  // gives it back when the view goes.
  TMonitoringFrame(TMonitoringFrameModel& aModel, TRelease aRelease, QWidget* aParent = nullptr);

  ~TMonitoringFrame() override;

  TMonitoringFrameModel& Model() const { return static_cast<TMonitoringFrameModel&>(FrameModel()); }
  void ShowModel() override;
  void UpdateControls() override;
  void FrameKeyDown(int aKey, Qt::KeyboardModifiers aModifiers) override;

 private:
  TMonitoringFrame(TModelHolder aModel, QWidget* aParent);

  TMonitoringView* FView = nullptr;
};

// The persistent screens of the monitoring folder, one per file.
void LoadMonitoringFrameViews();
// A new empty persistent screen, captioned and saved at once.
TMonitoringFrame* NewMonitoringFrame();

}  // namespace mrl
