// Do the new-window commands make saved chart and monitoring windows that the loaders bring back, and does a device's temporary chart ask to be closed once the device is deleted?
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Device.h"
#include "views/chart/ChartMonitoringTestSupport.h"
#include "views/chart/ChartView.h"
#include "views/chart/ChartStatisticFrame.h"
#include "views/monitoring/MonitoringView.h"
#include "views/monitoring/MonitoringFrame.h"

namespace mrl::chartviewtest {
namespace {

class ChartMonitoringWindowsTest : public ChartMonitoringFixture {
 protected:
  void TearDown() override {
    for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) delete f;
    ChartMonitoringFixture::TearDown();
  }
};

TEST_F(ChartMonitoringWindowsTest, ADevicesTemporaryChartAsksToBeClosedWhenTheDeviceIsDeleted) {
  TTestDevice* device = NewDevice<TTestDoubleParameter, TTestDoubleParameter>("Котельная");
  QPointer<TChartStatisticFrame> frame = NewObjectChartStatisticFrame(device, nullptr);
  ASSERT_FALSE(frame->Persistent());
  EXPECT_EQ(frame->Caption(), "График: Котельная");
  EXPECT_EQ(frame->Model().Lines().size(), 2u);
  EXPECT_FALSE(Find<QToolButton>(*frame, "AddSeriesSpeedButton")->isVisibleTo(frame)) << "a temporary chart adds no lines";
  int raised = 0;
  frame->NonPersistentFrameBecameMeaninglessEvent = [&](TAttachableFrame* aFrame) {
    ++raised;
    aFrame->deleteLater();  // as the main form closes it, after the event
  };
  device->SynchronizedRemoveForeverVisualDelegates();
  EXPECT_EQ(raised, 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(frame.isNull());
}

TEST_F(ChartMonitoringWindowsTest, NewWindowsAreSavedAtOnceAndTheLoadersBringThemBack) {
  TChartStatisticFrame* chart = NewChartStatisticFrame();
  TMonitoringFrame* screen = NewMonitoringFrame();
  EXPECT_EQ(chart->Caption(), "График");
  EXPECT_EQ(screen->Caption(), "Мониторинг");
  ASSERT_TRUE(FileExists(chart->Model().ConfigFile()));
  ASSERT_TRUE(FileExists(screen->Model().ConfigFile()));
  auto* screenView = dynamic_cast<TMonitoringView*>(Find<QWidget>(*screen, "MonitoringFrame"));
  ASSERT_NE(screenView, nullptr);
  EXPECT_TRUE(screenView->AddButtonGlowing()) << "an empty screen asks for its first element";
  const TGUID chartGUID = chart->GUID(), screenGUID = screen->GUID();
  delete chart;
  delete screen;
  LoadChartStatisticFrameViews();
  LoadMonitoringFrameViews();
  ASSERT_EQ(TAttachableFrame::AttachableFrames().size(), 2u);
  auto* loadedChart = dynamic_cast<TChartStatisticFrame*>(TAttachableFrame::FindAttachableFrame(chartGUID));
  auto* loadedScreen = dynamic_cast<TMonitoringFrame*>(TAttachableFrame::FindAttachableFrame(screenGUID));
  ASSERT_NE(loadedChart, nullptr);
  ASSERT_NE(loadedScreen, nullptr);
  EXPECT_TRUE(loadedChart->Persistent());
  EXPECT_EQ(loadedScreen->Caption(), "Мониторинг");
}

}  // namespace
}  // namespace mrl::chartviewtest
