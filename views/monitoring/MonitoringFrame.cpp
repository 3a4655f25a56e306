/*
 * Puts a monitoring screen document into the window base and passes refreshes, idle calls and keys
 * on to one monitoring view. Both public constructors wrap their model, owned or borrowed, in a
 * holder for the private one, so the base has the document before the view is built on it.
 */
#include "views/monitoring/MonitoringFrame.h"

#include <QVBoxLayout>

#include "views/monitoring/MonitoringView.h"
#include "widgets/Messages.h"

namespace mrl {

TMonitoringFrame::TMonitoringFrame(bool aPersistent, QWidget* aParent)
    : TMonitoringFrame(Own(std::make_unique<TMonitoringFrameModel>(aPersistent)), aParent) {}

TMonitoringFrame::TMonitoringFrame(TMonitoringFrameModel& aModel, TRelease aRelease, QWidget* aParent)
    : TMonitoringFrame(TModelHolder(&aModel, std::move(aRelease)), aParent) {}

TMonitoringFrame::TMonitoringFrame(TModelHolder aModel, QWidget* aParent)
    : TWindowView(std::move(aModel), "TMonitoringFrame", aParent) {
  // The monitoring view brings its own tool bar.
  ToolBar()->hide();
  FView = new TMonitoringView(Model(), this);
  MainLayout()->addWidget(FView, 1);
  Translate();
}

// The view holds the document the base owns: it goes first.
TMonitoringFrame::~TMonitoringFrame() { delete FView; }

void TMonitoringFrame::ShowModel() {
  SyncFromModel();
  FView->Refresh();
}

void TMonitoringFrame::UpdateControls() { FView->OnIdle(); }

void TMonitoringFrame::FrameKeyDown(int aKey, Qt::KeyboardModifiers aModifiers) { FView->FrameKeyDown(aKey, aModifiers); }

void LoadMonitoringFrameViews() {
  LoadMonitoringFrames(
      [] {
        auto* frame = new TMonitoringFrame(true);
        return &frame->Model();
      },
      [](const std::string& aFile, const std::exception& aError) { ShowError(aFile + ": " + aError.what()); });
  // The views are filled only after loading ends. The list holds attachable frames of other kinds
  // too, which the cast skips.
  for (TAttachableFrame* f : TAttachableFrame::AttachableFrames())
    if (auto* screen = dynamic_cast<TMonitoringFrame*>(f)) screen->ShowModel();
}

TMonitoringFrame* NewMonitoringFrame() {
  auto* frame = new TMonitoringFrame(true);
  // Saved before it is shown, so ShowModel takes over the state the save has left.
  frame->Model().SaveMonitoring();
  frame->ShowModel();
  return frame;
}

}  // namespace mrl
