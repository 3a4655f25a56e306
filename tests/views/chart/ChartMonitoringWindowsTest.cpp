// Do the new-window commands make saved chart and monitoring windows that the loaders bring back, and does a device's temporary chart ask to be closed once the device is deleted?
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/Device.h"
#include "views/chart/ChartMonitoringTestSupport.h"
#include "views/chart/ChartView.h"
#include "views/chart/ChartStatisticFrame.h"
#include "views/monitoring/MonitoringView.h"
#include "views/ViewsTestSupport.h"
#include "views/monitoring/MonitoringFrame.h"

namespace mrl::chartviewtest {
namespace {

// Makes chart and monitoring windows through the same functions the program uses, then closes,
// reloads or exports them, or deletes the device under a temporary chart. Windows enter a list
// shared through TAttachableFrame, and the loaders put theirs there too, so the tests find
// reloaded windows by GUID. TearDown deletes the windows still listed, also those left by a test
// that stopped early, before the base fixture takes away the rendering, users and devices they
// were built on.
class ChartMonitoringWindowsTest : public ChartMonitoringFixture {
 protected:
  void TearDown() override {
    for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) delete f;
    ChartMonitoringFixture::TearDown();
  }
};

TEST_F(ChartMonitoringWindowsTest, ADevicesTemporaryChartAsksToBeClosedWhenTheDeviceIsDeleted) {
  TTestDevice* device = NewDevice<TTestDoubleParameter, TTestDoubleParameter>("Котельная");
  // A QPointer turns null when its object is destroyed, which the last check of this test reads; a
  // plain pointer would dangle there.
  QPointer<TChartStatisticFrame> frame = NewObjectChartStatisticFrame(device, nullptr);
  ASSERT_FALSE(frame->Persistent());
  EXPECT_EQ(frame->Caption(), "График: Котельная");
  EXPECT_EQ(frame->Model().Lines().size(), 2u);
  // isVisibleTo asks whether the button would show if the frame were shown, so the frame itself
  // can stay hidden.
  EXPECT_FALSE(Find<QToolButton>(*frame, "AddSeriesSpeedButton")->isVisibleTo(frame)) << "a temporary chart adds no lines";
  int raised = 0;
  frame->NonPersistentFrameBecameMeaninglessEvent = [&](TAttachableFrame* aFrame) {
    ++raised;
    aFrame->deleteLater();  // as the main form closes it, after the event
  };
  // Nothing runs between this call and the check of raised, so the event has to come within the
  // call, not later through a queue.
  device->SynchronizedRemoveForeverVisualDelegates();
  EXPECT_EQ(raised, 1);
  // deleteLater only posts an event, and no event loop runs here, so the deferred deletions are
  // sent by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(frame.isNull());
}

TEST_F(ChartMonitoringWindowsTest, NewWindowsAreSavedAtOnceAndTheLoadersBringThemBack) {
  TChartStatisticFrame* chart = NewChartStatisticFrame();
  TMonitoringFrame* screen = NewMonitoringFrame();
  EXPECT_EQ(chart->Caption(), "График");
  EXPECT_EQ(screen->Caption(), "Мониторинг");
  // The test has asked for no save so far, so the new-window commands must have written both files
  // themselves.
  ASSERT_TRUE(FileExists(chart->Model().ConfigFile()));
  ASSERT_TRUE(FileExists(screen->Model().ConfigFile()));
  auto* screenView = dynamic_cast<TMonitoringView*>(Find<QWidget>(*screen, "MonitoringFrame"));
  ASSERT_NE(screenView, nullptr);
  EXPECT_TRUE(screenView->AddButtonGlowing()) << "an empty screen asks for its first element";
  // Copied before the windows go: the loaders build new objects, and the GUID is what ties them to
  // the old ones. The deletes must leave the files, as the loaders have nothing else to go by.
  const TGUID chartGUID = chart->GUID(), screenGUID = screen->GUID();
  delete chart;
  delete screen;
  LoadChartStatisticFrameViews();
  LoadMonitoringFrameViews();
  // Exactly two: a loader that read a window twice, or also took the other kind's file, would show
  // here.
  ASSERT_EQ(TAttachableFrame::AttachableFrames().size(), 2u);
  auto* loadedChart = dynamic_cast<TChartStatisticFrame*>(TAttachableFrame::FindAttachableFrame(chartGUID));
  auto* loadedScreen = dynamic_cast<TMonitoringFrame*>(TAttachableFrame::FindAttachableFrame(screenGUID));
  ASSERT_NE(loadedChart, nullptr);
  ASSERT_NE(loadedScreen, nullptr);
  EXPECT_TRUE(loadedChart->Persistent());
  EXPECT_EQ(loadedScreen->Caption(), "Мониторинг");
}

// A picture of millions of points takes seconds to draw: the window stays
// painted and the drawing is a worker's, under the progress window.
TEST_F(ChartMonitoringWindowsTest, PicturesOfTheChartAndTheScreenAreDrawnOnAWorkerUnderTheProgressWindow) {
  TChartStatisticFrame* chart = NewChartStatisticFrame();
  TMonitoringFrame* screen = NewMonitoringFrame();
  auto* chartView = dynamic_cast<TChartView*>(Find<QWidget>(*chart, "ChartStatisticFrame"));
  auto* screenView = dynamic_cast<TMonitoringView*>(Find<QWidget>(*screen, "MonitoringFrame"));
  ASSERT_NE(chartView, nullptr);
  ASSERT_NE(screenView, nullptr);
  const std::string folder = ArtifactDir();
  // Answers the save dialog with a fixed path, so that no dialog waits for a user. The folder is
  // captured by reference and must stay alive until the export commands have run.
  chartView->Dialogs.SaveDialog = [&](const std::string&, const std::string&, const std::string&) {
    return folder + "chart-saved-on-worker.png";
  };
  screenView->Dialogs.SaveDialog = [&](const std::string&, const std::string&, const std::string&) {
    return folder + "screen-saved-on-worker.png";
  };
  // An empty Action means the menu entry is taken by its position. Saved is only the beginning of
  // the expected message.
  struct TCase {
    TWindowView* Window;
    const char* Action;
    const char* File;
    const char* Saved;
  } cases[] = {{chart, "SaveChartPngMenuItem", "chart-saved-on-worker.png", "График сохранён"},
               {screen, "", "screen-saved-on-worker.png", "Снимок экрана мониторинга сохранён"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    // The artifact folder is not emptied between runs, and a picture left from an earlier one
    // would satisfy the existence check below.
    std::filesystem::remove(folder + c.File);
    FMessages->Requests.clear();
    if (*c.Action != 0) {
      QAction* save = c.Window->findChild<QAction*>(c.Action);
      ASSERT_NE(save, nullptr);
      save->trigger();
    } else {
      // The screen's entries have no names of their own: the PNG one.
      QMenu* menu = c.Window->findChild<QMenu*>("SaveMonitoringImagePopupMenu");
      ASSERT_NE(menu, nullptr);
      ASSERT_GE(menu->actions().size(), 2);
      menu->actions()[1]->trigger();
    }
    // The end comes through the main thread's queue, which has not run yet.
    EXPECT_TRUE(c.Window->Exporting());
    // Stops the test on failure, since the file may be half written while the worker is still
    // drawing.
    ASSERT_TRUE(viewstest::WaitForExportEnd(*c.Window));
    EXPECT_TRUE(FileExists(folder + c.File));
    // A file may exist and still be no picture; QImage is null when it cannot decode it.
    EXPECT_EQ(QImage(QString::fromStdString(folder + c.File)).isNull(), false);
    ASSERT_EQ(FMessages->Texts().size(), 1u);
    // rfind with position 0 tries only the very start of the text, so a result of 0 means that the
    // message begins with Saved.
    EXPECT_EQ(FMessages->Texts()[0].rfind(c.Saved, 0), 0u) << FMessages->Texts()[0];
  }
  delete chart;
  delete screen;
}

}  // namespace
}  // namespace mrl::chartviewtest
