// Does the journal window show the entries its document read, re-filter them from its menus without reading again, and show an entry's whole text on a double click?
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QMenu>
#include <QTableView>
#include <QToolButton>

#include "core/LanguageManager.h"
#include "views/table/JournalFrame.h"
#include "ViewsTestSupport.h"

namespace mrl::viewstest {
namespace {

// Checks a journal window against five entries that SetUp writes through the real journal: three
// informational ones, a warning and an error. A test builds its window with NewJournal, fills it
// with the update button, then triggers filter and settings items and counts the rows left in the
// table. Writing is not immediate, so WaitEntries must come between an entry and any check that
// relies on it. Dialog answers come from shared hooks, which TearDown resets.
class JournalView : public ViewsFixture {
 protected:
  void SetUp() override {
    ViewsFixture::SetUp();
    StartJournal();
    FDevice = NewDevice<TTestDoubleParameter>("Термогигрометр", 1, false);
    // The number becomes part of the source text: name and number are shown as "Термогигрометр
    // {0042}".
    FDevice->SetTechNumber("0042");
    // The order matters to the row checks. Shown newest first, the settings change is row 0, the
    // poll error row 1, the warning row 2, the poll start row 3 and the application start row 4.
    Journal->JournalApplicationStarted();
    Journal->JournalDevicePollStarted(*FDevice);
    Journal->JournalDeviceStartPollWarning(*FDevice, "Порт занят другой программой, повтор через 5 секунд");
    Journal->JournalDevicePollException(*FDevice, "Ошибка связи! Прибор не ответил на три запроса подряд");
    Journal->JournalSMTPSettingsChanged();
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs on a
    // half-written journal. TearDown is still called.
    ASSERT_TRUE(WaitEntries(5));
    TWindowView::SetPopupHook([](QMenu*) {});
  }
  void TearDown() override {
    // Shared hooks are reset before the base class tears down, so none reaches the next test.
    TWindowView::SetPopupHook(nullptr);
    ResetWindowDialogs();
    ViewsFixture::TearDown();
  }
  std::unique_ptr<TJournalFrame> NewJournal() {
    auto journal = std::make_unique<TJournalFrame>(true);
    TestItemModels(*journal);
    journal->resize(900, 320);
    return journal;
  }
  // Reads the display text. The tests mostly pass the model's column constants, so a moved column
  // does not break them.
  static QString Cell(const TJournalFrame& aJournal, int aRow, int aColumn) {
    return Find<QTableView>(aJournal, "Grid")->model()->index(aRow, aColumn).data().toString();
  }
  TTestDevice* FDevice = nullptr;
};

TEST_F(JournalView, ShowsEntriesOnlyAfterAnUpdateAndFiltersThem) {
  std::unique_ptr<TJournalFrame> journal = NewJournal();
  // Building the window reads nothing, although five entries are already stored.
  EXPECT_EQ(Find<QTableView>(*journal, "Grid")->model()->rowCount(), 0);
  Find<QToolButton>(*journal, "UpdateSpeedButton")->click();
  ASSERT_EQ(Find<QTableView>(*journal, "Grid")->model()->rowCount(), 5);
  // Newest first; the device named with its number.
  EXPECT_EQ(Cell(*journal, 1, TJournalTableModel::SourceStringColumn), "Термогигрометр {0042}");
  EXPECT_EQ(Cell(*journal, 1, TJournalTableModel::TextStringColumn).toStdString(), journal->Model().Text(1));
  EXPECT_FALSE(Find<QTableView>(*journal, "Grid")->model()->index(1, 0).data(Qt::DecorationRole).isNull());  // an error
  // With no users defined the user column is hidden, and for the same reason the user filter item
  // further down is not visible.
  EXPECT_TRUE(Find<QTableView>(*journal, "Grid")->isColumnHidden(TJournalTableModel::UserStringColumn));   // nobody defined
  SaveViewShot(journal.get(), "journal_ru");

  // A text filter in capitals matches small letters; the read is not
  // repeated (an entry written since stays out).
  Journal->JournalSMTPSettingsChanged();
  // The sixth entry must be stored before the filter is applied; otherwise its absence from the
  // table would say nothing about a second read.
  ASSERT_TRUE(WaitEntries(6));
  WindowDialogs().InputText = [](const std::string& aCaption, const std::string&, std::string& aText) {
    EXPECT_EQ(aCaption, "Фильтр по сообщению");
    aText = "ОШИБКА СВЯЗИ";
    return true;
  };
  Find<QToolButton>(*journal, "FilterSpeedButton")->click();
  Find<QAction>(*journal, "FilterTextMenuItem")->trigger();
  // Of the five entries read only the poll error holds these words, written there as "Ошибка
  // связи!". The match therefore has to ignore case for Cyrillic letters too.
  ASSERT_EQ(Find<QTableView>(*journal, "Grid")->model()->rowCount(), 1);
  EXPECT_EQ(Find<QAction>(*journal, "FilterTextMenuItem")->text(), "Фильтр по сообщению: ОШИБКА СВЯЗИ");
  EXPECT_TRUE(Find<QAction>(*journal, "FilterTextMenuItem")->isChecked());
  EXPECT_FALSE(Find<QAction>(*journal, "FilterUserMenuItem")->isVisible());

  // A cancelled filter dialog changes nothing, check mark included.
  WindowDialogs().InputText = [](const std::string&, const std::string&, std::string& aText) {
    // The text is emptied before the refusal, so a window that used it in spite of the false would
    // lose its filter and show more than one row.
    aText.clear();
    return false;
  };
  Find<QAction>(*journal, "FilterTextMenuItem")->trigger();
  EXPECT_EQ(Find<QTableView>(*journal, "Grid")->model()->rowCount(), 1);
  // Triggering a checkable action can flip its mark before the dialog answers, so a refusal has to
  // leave the mark matching the filter still in force.
  EXPECT_TRUE(Find<QAction>(*journal, "FilterTextMenuItem")->isChecked());

  // A double click on the message opens it whole; elsewhere nothing.
  std::vector<std::string> shown;
  WindowDialogs().ShowText = [&](const std::string& aCaption, const std::string& aText) {
    shown.push_back(aCaption + ": " + aText);
  };
  // The signal is emitted directly, so no mouse position is needed. The first call names the
  // source column and must be ignored; the second names the text column, and one recorded text
  // proves that only it was answered. With the filter on, row 0 is the poll error.
  emit Find<QTableView>(*journal, "Grid")->doubleClicked(Find<QTableView>(*journal, "Grid")->model()->index(0, TJournalTableModel::SourceStringColumn));
  emit Find<QTableView>(*journal, "Grid")->doubleClicked(Find<QTableView>(*journal, "Grid")->model()->index(0, TJournalTableModel::TextStringColumn));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Событие: " + journal->Model().Text(0));
}

TEST_F(JournalView, SeverityAndOrderFromTheSettingsMenu) {
  std::unique_ptr<TJournalFrame> journal = NewJournal();
  Find<QToolButton>(*journal, "UpdateSpeedButton")->click();
  // Kept for the last check, which wants the same number back once informational entries are shown
  // again.
  const int all = Find<QTableView>(*journal, "Grid")->model()->rowCount();
  Find<QToolButton>(*journal, "SettingsSpeedButton")->click();
  // The item starts checked, so this trigger switches the three informational entries off, leaving
  // 5 - 3 = 2.
  Find<QAction>(*journal, "InfoSeverityMenuItem")->trigger();
  EXPECT_FALSE(Find<QAction>(*journal, "InfoSeverityMenuItem")->isChecked());
  EXPECT_EQ(Find<QTableView>(*journal, "Grid")->model()->rowCount(), 2);  // the warning and the error
  Find<QAction>(*journal, "AscendingMenuItem")->trigger();
  EXPECT_TRUE(Find<QAction>(*journal, "AscendingMenuItem")->isChecked());
  EXPECT_FALSE(Find<QAction>(*journal, "DescendingMenuItem")->isChecked());
  // Oldest first, the warning leads, as it was written before the error.
  EXPECT_NE(Cell(*journal, 0, TJournalTableModel::TextStringColumn).indexOf("Порт занят"), -1);
  // No update click comes in between: the hidden entries return from what was already read, and
  // the ascending order stays.
  Find<QAction>(*journal, "InfoSeverityMenuItem")->trigger();
  EXPECT_EQ(Find<QTableView>(*journal, "Grid")->model()->rowCount(), all);
}

TEST_F(JournalView, ShotInEnglish) {
  TLanguageManager::GetInstance().SetEnglishLanguage();
  {
    // The window is built after the switch to English and destroyed before the switch back.
    std::unique_ptr<TJournalFrame> journal = NewJournal();
    Find<QToolButton>(*journal, "UpdateSpeedButton")->click();
    EXPECT_EQ(Find<QTableView>(*journal, "Grid")->model()->headerData(TJournalTableModel::TextStringColumn, Qt::Horizontal).toString(),
              "Text");
    EXPECT_EQ(Find<QToolButton>(*journal, "FilterSpeedButton")->toolTip(), "Filter");
    SaveViewShot(journal.get(), "journal_en");
  }
  TLanguageManager::GetInstance().SetRussianLanguage();
}

}  // namespace
}  // namespace mrl::viewstest
