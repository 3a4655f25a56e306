/*
 * Hosts a chart view inside the window base and keeps the two in step with one chart document. The
 * public constructors all end in the private one that takes a holder, and the holder's release
 * function decides whether the document is deleted or given back. The free functions create frames
 * for the loader, the new-chart command and the temporary object charts, and call ShowModel once
 * the document is filled.
 */
#include "views/chart/ChartStatisticFrame.h"

#include <QVBoxLayout>

#include "core/Users.h"
#include "platform/Files.h"
#include "views/chart/ChartView.h"
#include "widgets/Messages.h"
#include "windows/chart/ChartWebFrame.h"

namespace mrl {

TChartStatisticFrame::TChartStatisticFrame(bool aPersistent, QWidget* aParent)
    : TChartStatisticFrame(std::make_unique<TChartStatisticModel>(aPersistent), aParent) {}

TChartStatisticFrame::TChartStatisticFrame(IGUIDAble* aRootObject, QWidget* aParent)
    : TChartStatisticFrame(std::make_unique<TChartStatisticModel>(aRootObject), aParent) {}

TChartStatisticFrame::TChartStatisticFrame(std::unique_ptr<TChartStatisticModel> aModel, QWidget* aParent)
    : TChartStatisticFrame(Own(std::move(aModel)), aParent) {}

TChartStatisticFrame::TChartStatisticFrame(TChartStatisticModel& aModel, TRelease aRelease, QWidget* aParent)
    : TChartStatisticFrame(TModelHolder(&aModel, std::move(aRelease)), aParent) {}

TChartStatisticFrame::TChartStatisticFrame(TModelHolder aModel, QWidget* aParent)
    : TWindowView(std::move(aModel), "TChartStatisticFrame", aParent) {
  // The chart view brings its own tool bar.
  ToolBar()->hide();
  // The base constructor has already taken the holder, so Model() can be used here.
  FView = new TChartView(Model(), this);
  MainLayout()->addWidget(FView, 1);
  Translate();
}

// The view holds the document the base owns: it goes first.
TChartStatisticFrame::~TChartStatisticFrame() { delete FView; }

void TChartStatisticFrame::ShowModel() {
  SyncFromModel();
  FView->Refresh();
}

void TChartStatisticFrame::UpdateControls() { FView->OnIdle(); }

void TChartStatisticFrame::FrameKeyDown(int aKey, Qt::KeyboardModifiers) {
  // Modifiers are ignored, and only Space gets a text; other keys arrive with an empty one, which
  // the view turns down.
  FView->FrameKeyDown(aKey, aKey == Qt::Key_Space ? QStringLiteral(" ") : QString());
}

void TChartStatisticFrame::OnRename() {
  TWindowView::OnRename();
  if (FView != nullptr) FView->Refresh();
}

void LoadChartStatisticFrameViews() {
  LoadChartStatisticFrames(
      [] {
        // The main form owns the windows from here on.
        auto* frame = new TChartStatisticFrame(true);
        return &frame->Model();
      },
      [](const std::string& aFile, const std::exception& aError) { ShowError(aFile + ": " + aError.what()); });
  // The frames were built before their documents were filled, so their captions, sizes and
  // controls are brought up to date here; windows of other kinds fail the cast and are skipped.
  for (TAttachableFrame* f : TAttachableFrame::AttachableFrames())
    if (auto* chart = dynamic_cast<TChartStatisticFrame*>(f)) chart->ShowModel();
}

TChartStatisticFrame* NewChartStatisticFrame() {
  auto* frame = new TChartStatisticFrame(true);
  frame->Model().SaveChartStatistic();
  // Runs after the save, so the frame shows the identity and caption the document has by then.
  frame->ShowModel();
  return frame;
}

TChartStatisticFrame* NewObjectChartStatisticFrame(IGUIDAble* aObject, const TUser* aUser) {
  auto* frame = new TChartStatisticFrame(CreateObjectChart(aObject, aUser));
  frame->ShowModel();
  return frame;
}

}  // namespace mrl
