// Does the summary window show its document's text and objects, restore a check mark the window refused, and show the chunk as its button's text?
#include <gtest/gtest.h>

#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "core/IniFiles.h"
#include "core/LanguageManager.h"
#include "core/Parameter.h"
#include "views/table/SummaryStatisticFrame.h"
#include "ViewsTestSupport.h"

namespace mrl::viewstest {
namespace {

// Checks a summary window over one device with two parameters and an hour of readings. NewSummary
// sets period and chunk in the model and shows them; the tests then click buttons or change a
// check mark and compare list, text and button captions with the model. The text stays empty until
// the update button is clicked. Rights come into play only where a test logs a user in; the other
// tests run without one.
class SummaryView : public ViewsFixture {
 protected:
  void SetUp() override {
    ViewsFixture::SetUp();
    FDevice = NewDevice<TTestDoubleParameter, TTestIntegerParameter>("Термогигрометр", 1);
    FDevice->Parameters()[0]->SetSymbol("T, °C");
    FDevice->Parameters()[1]->SetSymbol("RH, %");
    // One reading a minute from an hour before kT to a minute before it. Temperatures repeat from
    // 20.0 to 26.0 (12 * 0.5 at most), humidity from 40 to 48.
    for (int i = 0; i < 60; ++i)
      Write(FDevice, kT - 3600000 + i * 60000, {20.0 + (i % 13) * 0.5, int64_t{40 + i % 9}});
  }
  void TearDown() override {
    TWindowView::SetPopupHook(nullptr);
    ResetWindowDialogs();
    ViewsFixture::TearDown();
  }
  std::unique_ptr<TSummaryStatisticFrame> NewSummary() {
    auto summary = std::make_unique<TSummaryStatisticFrame>(true);
    summary->Model().Attach(FDevice);
    // Exactly the hour of the readings. The chunk of 1800000 ms is thirty minutes, which divides
    // it in two and reads "00:30:00" on the button.
    summary->Model().PeriodStart = kT - 3600000;
    summary->Model().PeriodEnd = kT;
    summary->Model().SetTimeChunk(1800000);
    // Has to follow the assignments, which reach only the model.
    summary->ShowModel();
    summary->resize(820, 520);
    return summary;
  }
  TTestDevice* FDevice = nullptr;
};

TEST_F(SummaryView, ShowsTheSummaryOfItsObjects) {
  std::unique_ptr<TSummaryStatisticFrame> summary = NewSummary();
  // One list item for each of the device's two parameters, checked from the start.
  ASSERT_EQ(Find<QListWidget>(*summary, "ListBox")->count(), 2);
  EXPECT_EQ(Find<QListWidget>(*summary, "ListBox")->item(0)->text().toStdString(), summary->Model().Entry(0).Text);
  EXPECT_EQ(Find<QListWidget>(*summary, "ListBox")->item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(Find<QPushButton>(*summary, "TimeChunkButton")->text(), "00:30:00");
  EXPECT_TRUE(Find<QPlainTextEdit>(*summary, "Memo")->toPlainText().isEmpty());
  Find<QToolButton>(*summary, "UpdateSpeedButton")->click();
  const std::string text = Find<QPlainTextEdit>(*summary, "Memo")->toPlainText().toStdString();
  // Fatal on purpose: the next line takes the first element.
  ASSERT_FALSE(summary->Model().Lines().empty());
  EXPECT_EQ(text.substr(0, summary->Model().Lines()[0].Text.size()), summary->Model().Lines()[0].Text);
  EXPECT_NE(text.find("Максимум"), std::string::npos);
  SaveViewShot(summary.get(), "summary_ru");

  TLanguageManager::GetInstance().SetEnglishLanguage();
  {
    // A second window, built after the switch, because the Russian one above stays alive. The
    // block destroys it before the language is set back.
    std::unique_ptr<TSummaryStatisticFrame> english = NewSummary();
    Find<QToolButton>(*english, "UpdateSpeedButton")->click();
    EXPECT_NE(Find<QPlainTextEdit>(*english, "Memo")->toPlainText().toStdString().find("Maximum"), std::string::npos);
    EXPECT_EQ(Find<QToolButton>(*english, "UpdateSpeedButton")->toolTip(), "Update statistics summary");
    SaveViewShot(english.get(), "summary_en");
  }
  TLanguageManager::GetInstance().SetRussianLanguage();
}

TEST_F(SummaryView, ARefusedCheckMarkChangeIsRestored) {
  const struct {
    const char* Name;
    bool EditRight;
    bool AutoUpdate;
    bool Kept;          // the change stays
    bool Message;       // a message names what is missing
  } cases[] = {
      {"a user without the edit right", false, false, false, true},
      {"automatic update on", true, true, false, false},
      {"an editor", true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TSummaryStatisticFrame> summary = NewSummary();
    // Set in the model rather than by the button, so the mode can be on without a right being
    // asked; ShowModel then carries it to the controls.
    summary->Model().Settings.AutoUpdateMode = c.AutoUpdate;
    summary->ShowModel();
    // All three users may view the summary, so only the editing right separates the first case
    // from the others.
    TUserPermissions rights{TUserPermission::upViewSummaryStatistic};
    if (c.EditRight) rights.Include(TUserPermission::upEditSummaries);
    // The login must follow the window, since the user is given this very summary by its GUID.
    LogIn(rights, {summary->GUID()});
    Messages.clear();
    // Changing the item from code emits the list's change signal just as a user's click does. The
    // mark is already off when the window hears of it, so a refusal has to put it back.
    Find<QListWidget>(*summary, "ListBox")->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(Find<QListWidget>(*summary, "ListBox")->item(1)->checkState(), c.Kept ? Qt::Unchecked : Qt::Checked);
    // The model must agree with the list: still checked after a refusal, unchecked only for the
    // editor.
    EXPECT_EQ(summary->Model().Entry(1).Checked, !c.Kept);
    EXPECT_EQ(Find<QListWidget>(*summary, "ListBox")->item(0)->checkState(), Qt::Checked);
    // A missing right is explained to the user, while automatic update refuses without a word.
    ASSERT_EQ(Messages.size(), c.Message ? 1u : 0u);
    if (c.Message) EXPECT_NE(Messages[0].Text.find("отсутствует в списке прав"), std::string::npos) << Messages[0].Text;
  }
}

TEST_F(SummaryView, TheChunkButtonShowsTheChunk) {
  std::unique_ptr<TSummaryStatisticFrame> summary = NewSummary();
  WindowDialogs().InputSpan = [](const std::string& aCaption, const std::string& aPrompt, int64_t& aSpan) {
    EXPECT_EQ(aPrompt, "Разбивка данных");
    EXPECT_EQ(aCaption, "Сводка");
    // Zero is a valid answer, not a cancel: it means no division, shown as "Весь период".
    aSpan = 0;
    return true;
  };
  Find<QPushButton>(*summary, "TimeChunkButton")->click();
  EXPECT_EQ(summary->Model().TimeChunk(), 0);
  EXPECT_EQ(Find<QPushButton>(*summary, "TimeChunkButton")->text(), "Весь период");
  // A window read from its file shows the file's chunk.
  TSummaryStatisticFrame loaded(true);
  // Works only because accepting the chunk has already written the summary's file. The loaded
  // window takes its GUID from there too.
  loaded.Model().LoadSummaryStatistic(summary->ConfigFile());
  // First the window takes over what was loaded, then ShowModel displays it.
  loaded.SyncFromModel();
  loaded.ShowModel();
  EXPECT_EQ(loaded.GUID(), summary->GUID());
  EXPECT_EQ(Find<QPushButton>(loaded, "TimeChunkButton")->text(), "Весь период");
  // With automatic update on, the chunk and the period wait.
  TWindowView::SetPopupHook([](QMenu*) {});
  Find<QToolButton>(*summary, "AutoUpdateModeSpeedButton")->click();
  EXPECT_FALSE(Find<QPushButton>(*summary, "TimeChunkButton")->isEnabled());
  EXPECT_FALSE(Find<QToolButton>(*summary, "OrderSpeedButton")->isEnabled());
  // Settings and saving stay available in this mode.
  EXPECT_TRUE(Find<QToolButton>(*summary, "SettingsSpeedButton")->isEnabled());
  EXPECT_TRUE(Find<QToolButton>(*summary, "SaveSummarySpeedButton")->isEnabled());
}

}  // namespace
}  // namespace mrl::viewstest
