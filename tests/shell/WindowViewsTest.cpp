// Does the main form show the station's grid, summary and journal windows as views, add and delete them with the station, open one temporary grid or summary per device object that goes when its device is deleted, and keep one plain journal window?
#include <gtest/gtest.h>

#include <QAction>
#include <QPointer>
#include <QTabWidget>
#include <QToolButton>

#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/LanguageManager.h"
#include "core/Parameter.h"
#include "core/Users.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "shell/MainForm.h"
#include "shell/ShellCommands.h"
#include "shell/WindowViews.h"
#include "station/Station.h"
#include "support/FindControl.h"
#include "support/TestKinds.h"
#include "views/table/GridStatisticFrame.h"
#include "views/table/JournalFrame.h"
#include "views/table/SummaryStatisticFrame.h"
#include "widgets/ShellTexts.h"
#include "widgets/WidgetsTestSupport.h"
#include "windows/grid/GridStatistic.h"
#include "shell/TestMainFormOptions.h"

namespace mrl {
namespace {

class WindowViewsTest : public ::testing::Test {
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
    TMainFormOptions o = test::QuietMainFormOptions("windowviews-test");
    o.Login = [](TUserList&, const std::string&) { return false; };
    o.ConfirmWindowDeletion = [](const std::string&) { return true; };
    return o;
  }
  // A window file of a kind, as a window of an earlier run left it.
  template <class TModel>
  TGUID SaveWindowFile(const std::string& aCaption) {
    TModel model(true);
    model.SetCaption(aCaption);
    model.SaveAttachableFrameIfPersistent();
    return model.GUID();
  }
  test::TTempConfig config;
  test::TMessageRecorder messages;
};

template <class TView>
TView* Find(const TGUID& aGUID) {
  return dynamic_cast<TView*>(TAttachableFrame::FindAttachableFrame(aGUID));
}

TEST_F(WindowViewsTest, TheStationsWindowsAreShownAndComeAndGoWithIt) {
  const TGUID grid = SaveWindowFile<TGridStatisticModel>("Таблица склада");
  const TGUID summary = SaveWindowFile<TSummaryStatisticModel>("Сводка склада");
  const TGUID journal = SaveWindowFile<TJournalFrameModel>("Журнал склада");
  TMainForm form(Options());
  for (const TGUID& g : {grid, summary, journal}) {
    TAttachableFrame* frame = TAttachableFrame::FindAttachableFrame(g);
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(form.FindTabItem(frame), nullptr);
  }
  ASSERT_NE(Find<TGridStatisticFrame>(grid), nullptr);
  EXPECT_EQ(Find<TGridStatisticFrame>(grid)->Caption(), "Таблица склада");
  // The view shows the station's own window (its reports and web pages).
  EXPECT_EQ(&Find<TGridStatisticFrame>(grid)->Model(), form.Station().Windows<TGridStatisticModel>().at(0));
  ASSERT_NE(Find<TSummaryStatisticFrame>(summary), nullptr);
  ASSERT_NE(Find<TJournalFrame>(journal), nullptr);

  // A new grid from the menu joins the station; deleting it leaves it.
  form.Commands().InputQuery = [](const std::string&, const std::string&, std::string& aText) {
    aText = "Новая таблица";
    return true;
  };
  form.Commands().NewWindowMenuItemClick(2);
  ASSERT_EQ(form.Station().Windows<TGridStatisticModel>().size(), 2u);
  auto* added = dynamic_cast<TGridStatisticFrame*>(TAttachableFrame::FindAttachableFrameByCaption("Новая таблица"));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(&added->Model(), form.Station().Windows<TGridStatisticModel>().back());
  EXPECT_TRUE(FileExists(added->ConfigFile()));
  const std::string file = added->ConfigFile();
  form.SetPopupTab(form.FindTabItem(added));
  form.DeleteFormMenuItemClick();
  EXPECT_FALSE(FileExists(file));
  ASSERT_EQ(form.Station().Windows<TGridStatisticModel>().size(), 1u);
  EXPECT_EQ(form.Station().Windows<TGridStatisticModel>()[0]->GUID(), grid);
}

TEST_F(WindowViewsTest, TemporaryWindowsGoWithTheirDevice) {
  TMainForm form(Options());
  auto* device = static_cast<dbtest::TTestDevice*>(Devices().Add(std::make_unique<dbtest::TTestDevice>()));
  device->SetName("Термогигрометр");
  dbtest::TTestDevice::AddParameter<dbtest::TTestDoubleParameter>(device->AddChannel("Канал 1"))->SetSymbol("T");

  TGridStatisticFrame* grid = CreateOrActivateNonPersistentGridStatisticForm(form, device);
  ASSERT_NE(grid, nullptr);
  EXPECT_FALSE(grid->Persistent());
  EXPECT_EQ(grid->Caption(), "Таблица: Термогигрометр");
  EXPECT_NE(form.FindTabItem(grid), nullptr);
  EXPECT_EQ(grid->Model().ColumnCount(), 1u);
  EXPECT_TRUE(test::Find<QToolButton>(*grid, "AutoreportSpeedButton")->isHidden());
  // The same object again: the same window.
  EXPECT_EQ(CreateOrActivateNonPersistentGridStatisticForm(form, device), grid);
  TSummaryStatisticFrame* summary = CreateOrActivateNonPersistentSummaryStatisticForm(form, device->Parameters()[0]);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->Caption(), "Сводка: Термогигрометр/T");
  TAttachableFrame* chart = CreateOrActivateNonPersistentChartForm(form, device);
  ASSERT_NE(chart, nullptr);
  EXPECT_FALSE(chart->Persistent());
  EXPECT_EQ(CreateOrActivateNonPersistentChartForm(form, device), chart);
  EXPECT_EQ(form.TabControl->count(), 3);

  // The device is deleted: the windows go once the deletion returned.
  QPointer<TGridStatisticFrame> gridGuard(grid);
  QPointer<TSummaryStatisticFrame> summaryGuard(summary);
  QPointer<TAttachableFrame> chartGuard(chart);
  device->SynchronizedRemoveForeverVisualDelegates();
  std::unique_ptr<TDevice> gone = Devices().Extract(device);
  EXPECT_FALSE(gridGuard.isNull());
  ASSERT_TRUE(test::ProcessEventsUntil(
      [&] {
        CheckSynchronize();
        return gridGuard.isNull() && summaryGuard.isNull() && chartGuard.isNull();
      },
      std::chrono::seconds(5)));
  EXPECT_EQ(form.TabControl->count(), 0);
}

TEST_F(WindowViewsTest, OnePlainJournalWindow) {
  TMainForm form(Options());
  QAction* item = form.Commands().JournalMenuItem;
  ASSERT_TRUE(item->isEnabled());
  item->trigger();
  item->trigger();
  int journals = 0;
  for (TAttachableFrame* f : TAttachableFrame::AttachableFrames())
    if (auto* j = dynamic_cast<TJournalFrame*>(f)) {
      ++journals;
      EXPECT_FALSE(j->Persistent());
      EXPECT_TRUE(test::Find<QToolButton>(*j, "AutoreportSpeedButton")->isHidden());
      EXPECT_EQ(form.TabControl->currentWidget(), form.FindTabItem(j));
    }
  EXPECT_EQ(journals, 1);
  EXPECT_TRUE(form.Station().Windows<TJournalFrameModel>().empty());
}

}  // namespace
}  // namespace mrl
