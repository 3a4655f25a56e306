// Do the desktop's chart and monitoring views show the very documents the station serves on the web and reports from, so an edit, a new window and a deleted one reach both?
#include <gtest/gtest.h>

#include <algorithm>

#include "core/LanguageManager.h"
#include "remote/web/WebFrames.h"
#include "shell/WindowViews.h"
#include "windows/WindowKinds.h"
#include "shell/MainForm.h"
#include "support/TestKinds.h"
#include "views/chart/ChartStatisticFrame.h"
#include "views/monitoring/MonitoringFrame.h"
#include "widgets/ShellTexts.h"
#include "widgets/WidgetsTestSupport.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/monitoring/MonitoringFrameModel.h"
#include "shell/TestMainFormOptions.h"

namespace mrl {
namespace {

class SharedWindowDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterShellTexts();
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  void TearDown() override {
    for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) delete f;
    ClearAttachableFrameLoaders();
  }
  TMainFormOptions Options() {
    TMainFormOptions o = test::QuietMainFormOptions("shared-documents-test");
    o.Login = [](TUserList&, const std::string&) { return false; };
    o.ConfirmWindowDeletion = [](const std::string&) { return true; };
    return o;
  }
  test::TTempConfig config;
  test::TMessageRecorder messages;
};

// The caption the web server shows for the window of aGUID; empty when it
// serves none.
std::string ServedCaption(const TGUID& aGUID) {
  for (const auto& frame : WebFrames())
    if (frame->GUID() == aGUID) return frame->Caption();
  return "";
}

TEST_F(SharedWindowDocuments, AnEditANewWindowAndADeletedOneReachTheWebServer) {
  TGUID chart, screen;
  {
    TChartStatisticModel c(true);
    c.SetCaption("График котельной");
    c.SaveAttachableFrameIfPersistent();
    chart = c.GUID();
    TMonitoringFrameModel m(true);
    m.SetCaption("Мнемосхема котельной");
    m.SaveAttachableFrameIfPersistent();
    screen = m.GUID();
  }
  TMainForm form(Options());
  auto* chartView = dynamic_cast<TChartStatisticFrame*>(TAttachableFrame::FindAttachableFrame(chart));
  auto* screenView = dynamic_cast<TMonitoringFrame*>(TAttachableFrame::FindAttachableFrame(screen));
  ASSERT_NE(chartView, nullptr);
  ASSERT_NE(screenView, nullptr);
  EXPECT_EQ(ServedCaption(chart), "График котельной");
  EXPECT_EQ(ServedCaption(screen), "Мнемосхема котельной");

  // One document: what the view's user changes is what the server shows.
  chartView->Model().SetCaption("График насосной");
  screenView->Model().SetCaption("Мнемосхема насосной");
  EXPECT_EQ(ServedCaption(chart), "График насосной");
  EXPECT_EQ(ServedCaption(screen), "Мнемосхема насосной");

  // A new window is served at once; a deleted one no longer.
  TAttachableFrame* added = NewStationWindow(form, *FindWindowKind("chart"));
  ASSERT_NE(added, nullptr);
  const auto served = [](const TGUID& g) {
    const auto frames = WebFrames();
    return std::any_of(frames.begin(), frames.end(), [&](const auto& f) { return f->GUID() == g; });
  };
  EXPECT_TRUE(served(added->GUID()));
  const TGUID addedGUID = added->GUID();
  delete added;
  EXPECT_FALSE(served(addedGUID));
  delete screenView;
  EXPECT_FALSE(served(screen));
  EXPECT_TRUE(served(chart));
}

}  // namespace
}  // namespace mrl
