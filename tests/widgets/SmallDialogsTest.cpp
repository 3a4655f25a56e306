// Do the small dialogs return their values only on OK, and do the span, file-extension, separator and GUID-file helpers follow their tables?
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include "widgets/ApplicationIdle.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"
#include "widgets/WidgetsTestSupport.h"

namespace mrl {
namespace {

// Checks the small dialogs in two ways. Some tests build a form directly and read its public
// widgets; others call the function that runs the dialog and returns its answer. Such a call
// blocks until the dialog closes, so test::WhenModal must be given its callback beforehand, and
// that callback has to accept or reject the dialog. The language and the idle handler are shared
// by the whole program, so a test that changes them sets them back before it ends.
class SmallDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterShellTexts();
    // The expected captions below are Russian, and the language manager is a singleton whose
    // setting outlasts a test.
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
};

// Units are numbered from 0 for seconds to 4 for weeks, and a span gets the largest unit that
// divides it evenly. 61000 ms is no whole number of minutes and stays 61 seconds, while 7200000 ms
// becomes 2 hours. Zero fits every unit and so gets weeks. In 120400 the odd 400 ms are dropped
// before the choice, which leaves 120 seconds, or 2 minutes.
TEST_F(SmallDialogsTest, TimeSpanUnitsTable) {
  struct TCase {
    int64_t ms;
    int unit;
    int64_t value;
  };
  const TCase cases[] = {
      {604800000, 4, 1}, {86400000, 3, 1}, {61000, 0, 61},  {7200000, 2, 2},
      {90000, 0, 90},    {0, 4, 0},        {120400, 1, 2},  {1209600000, 4, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ms);
    // Neither -1 is a possible result, so a value left unset would fail the comparison, even in
    // the row for zero.
    int unit = -1;
    int64_t value = -1;
    SplitTimeSpan(c.ms, unit, value);
    EXPECT_EQ(unit, c.unit);
    EXPECT_EQ(value, c.value);
  }
  // The dialog shows the same and gives the span back in milliseconds.
  TInputTimeSpanForm form("Период", "Введите период", 604800000);
  EXPECT_EQ(form.TimeSpanUnitsComboBox->currentText().toStdString(), "Недели");
  EXPECT_EQ(form.TimeSpanValueSpinBox->value(), 1);
  EXPECT_EQ(form.TimeSpanValueSpinBox->maximum(), 2147483647);
  // Span is worked out from what the two controls hold now, not from the span given at the start:
  // 3 minutes are 3 × 60000 ms.
  form.TimeSpanUnitsComboBox->setCurrentIndex(1);
  form.TimeSpanValueSpinBox->setValue(3);
  EXPECT_EQ(form.Span(), 180000);
}

TEST_F(SmallDialogsTest, SaveDialogExtensionsAndFilters) {
  EXPECT_EQ(SaveDialogDefaultExtension("Текстовые файлы|*.txt"), ".txt");
  EXPECT_EQ(SaveDialogDefaultExtension("Файлы документов PDF|*.pdf"), ".pdf");
  // A pattern without a dot offers no extension to add.
  EXPECT_EQ(SaveDialogDefaultExtension("Все|*"), "");
  EXPECT_EQ(ApplyDefaultExtension("report", ".txt"), "report.txt");
  // The comparison is case-sensitive, so .TXT does not count as .txt and the extension is added
  // after it.
  EXPECT_EQ(ApplyDefaultExtension("report.TXT", ".txt"), "report.TXT.txt");
  EXPECT_EQ(ApplyDefaultExtension("report.txt", ".txt"), "report.txt");
  // A dot in a folder's name is not taken for the file's extension.
  EXPECT_EQ(ApplyDefaultExtension("/home/a.b/report", ".csv"), "/home/a.b/report.csv");
  const std::string filter = "Текст|*.txt|Таблица CSV|*.csv|Картинка|*.png";
  // Filter indexes start at 1, and an index past the last pair gives an empty string.
  EXPECT_EQ(FilterPatternExtension(filter, 1), ".txt");
  EXPECT_EQ(FilterPatternExtension(filter, 2), ".csv");
  EXPECT_EQ(FilterPatternExtension(filter, 3), ".png");
  EXPECT_EQ(FilterPatternExtension(filter, 4), "");
  EXPECT_EQ(QtFileFilter(filter), "Текст (*.txt);;Таблица CSV (*.csv);;Картинка (*.png)");
}

// A separator stays visible when it follows a visible item and another item comes after it, so
// doubled and trailing ones go. The menu's first entry is left as it was, whatever it is.
TEST_F(SmallDialogsTest, RedundantSeparatorsAreHidden) {
  struct TCase {
    const char* layout;  // 'i' item, 's' separator
    const char* visible;
  };
  const TCase cases[] = {
      {"issis", "isi"},  // [item, sep, sep, item, sep] -> [item, sep, item]
      {"sisi", "isi"},   // the first item is never changed (it stays hidden)
      {"iss", "i"},
      {"isi", "isi"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.layout);
    QMenu menu;
    for (const char* p = c.layout; *p; ++p) {
      if (*p == 's')
        menu.addSeparator()->setVisible(false);  // hidden earlier: shown again when it follows an item
      else
        menu.addAction("x");
    }
    // All separators are hidden at this point, so one that is visible afterwards was shown by this
    // call.
    HideRedundantSeparators(&menu);
    std::string visible;
    for (QAction* a : menu.actions())
      if (a->isVisible()) visible += a->isSeparator() ? 's' : 'i';
    const std::string expected = c.visible;
    EXPECT_EQ(visible, expected);
    // The count includes the separators that remain visible: "isi" gives 3.
    EXPECT_EQ(VisibleItemsCount(&menu), static_cast<int>(expected.size()));
  }
  // Sub-menus are tidied too.
  QMenu menu;
  menu.addAction("a");
  QMenu* sub = menu.addMenu("sub");
  sub->addSeparator();
  sub->addAction("b");
  HideRedundantSeparators(&menu);
  EXPECT_TRUE(sub->actions()[0]->isSeparator());
  EXPECT_TRUE(sub->actions()[0]->isVisible());  // the first item is left alone
  // A widget that is not a menu is accepted as well. There is nothing to compare afterwards; the
  // check is that the call returns.
  QWidget notAMenu;
  HideRedundantSeparators(&notAMenu);
}

TEST_F(SmallDialogsTest, GUIDIniFileNames) {
  // Letter case matters neither in the hexadecimal digits nor in the extension. The braces are
  // required, G is not a digit, and nothing may follow .ini.
  EXPECT_TRUE(IsGUIDIniFile("{0F3C1A2B-4D5E-6F70-8192-A3B4C5D6E7F8}.ini"));
  EXPECT_TRUE(IsGUIDIniFile("{0f3c1a2b-4d5e-6f70-8192-a3b4c5d6e7f8}.INI"));
  EXPECT_FALSE(IsGUIDIniFile("0F3C1A2B-4D5E-6F70-8192-A3B4C5D6E7F8.ini"));
  EXPECT_FALSE(IsGUIDIniFile("{0F3C1A2B-4D5E-6F70-8192-A3B4C5D6E7F8}.ini.bak"));
  EXPECT_FALSE(IsGUIDIniFile("{0F3C1A2B-4D5E-6F70-8192-A3B4C5D6E7FG}.ini"));
  EXPECT_FALSE(IsGUIDIniFile("mainform.ini"));
  TGUID g;
  // A failed conversion reports false and leaves the GUID empty, not partly filled.
  EXPECT_FALSE(TryStringToGUID("not a guid", g));
  EXPECT_TRUE(g.IsEmpty());
}

// The OK button follows the check box through the idle handler, not through the box's own signal.
// The test therefore runs the idle passes by hand and looks at the button before and after them.
TEST_F(SmallDialogsTest, DeletionPromptNeedsTheCheckBoxOnTheNextIdlePass) {
  TDeletePromptForm form("Внимание", "Удалить?", "Действие подтверждаю");
  form.show();
  RunApplicationIdle();
  EXPECT_FALSE(form.OKButton->isEnabled());
  // Return must not get round the disabled button and accept the deletion.
  QTest::keyClick(&form, Qt::Key_Return);
  EXPECT_NE(form.result(), QDialog::Accepted);
  form.ConfirmationCheckBox->setChecked(true);
  EXPECT_FALSE(form.OKButton->isEnabled());  // only on the next idle pass
  RunApplicationIdle();
  EXPECT_TRUE(form.OKButton->isEnabled());
  form.ConfirmationCheckBox->setChecked(false);
  RunApplicationIdle();
  EXPECT_FALSE(form.OKButton->isEnabled());
  // The window prompt's text.
  test::WhenModal([](QWidget* aModal) {
    auto* prompt = dynamic_cast<TDeletePromptForm*>(aModal);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->windowTitle().toStdString(), "Внимание");
    EXPECT_EQ(prompt->ConfirmationCheckBox->text().toStdString(), "Действие подтверждаю");
    EXPECT_NE(prompt->PromptLabel->text().toStdString().find("навсегда удалить окно \"График 1\""), std::string::npos);
    prompt->ConfirmationCheckBox->setChecked(true);
    // Without this pass the button would still be disabled, the click would do nothing and the
    // prompt would stay open.
    RunApplicationIdle();
    QTest::mouseClick(prompt->OKButton, Qt::LeftButton);
  });
  EXPECT_TRUE(ConfirmWindowDeletion("График 1"));
  // The idle handler in place before the dialog is back.
  int calls = 0;
  // Replaces the current handler with a counter, so that the test can tell whether the prompt puts
  // back what it found.
  SetApplicationIdle([&] { ++calls; });
  test::WhenModal([](QWidget* aModal) { static_cast<QDialog*>(aModal)->reject(); });
  EXPECT_FALSE(ConfirmDeviceDeletion("Прибор"));
  // Taken after the dialog has closed, because the counter may have moved before that. Exactly one
  // more call shows that the handler is back in place.
  const int before = calls;
  RunApplicationIdle();
  EXPECT_EQ(calls, before + 1);
  // The handler refers to the local counter, so it must be gone before the test returns.
  SetApplicationIdle(nullptr);
}

// One form serves two purposes. With nullptr for the check marks it picks a single row and hides
// the check toolbar; with a vector it puts a check column before the data.
TEST_F(SmallDialogsTest, RowSelectionAndChecking) {
  const std::vector<std::vector<std::string>> rows{{"a", "1"}, {"b", "2"}, {"c", "3"}};
  {
    TStringGridSelectionForm form("Выбор", {"Имя", "Номер"}, rows, nullptr);
    EXPECT_TRUE(form.CheckControlToolBar->isHidden());
    EXPECT_EQ(form.StringGrid->columnCount(), 2);
    EXPECT_EQ(form.SelectedRow(), -1);
    EXPECT_FALSE(form.OKButton->isEnabled());
  }
  // Index 5 of three rows: no selection, OK stays disabled until a row is chosen.
  test::WhenModal([](QWidget* aModal) {
    auto* form = dynamic_cast<TStringGridSelectionForm*>(aModal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->SelectedRow(), -1);
    EXPECT_FALSE(form->OKButton->isEnabled());
    form->SelectRow(2);
    EXPECT_TRUE(form->OKButton->isEnabled());
    QTest::mouseClick(form->OKButton, Qt::LeftButton);
  });
  // Serves as input and output: out of range it means no initial selection, and after OK it holds
  // the chosen row.
  int index = 5;
  EXPECT_TRUE(SelectStringGridRow("Выбор", {"Имя", "Номер"}, rows, index));
  EXPECT_EQ(index, 2);
  // Checking: a check column first, Check all / Uncheck all, values on OK only.
  std::vector<bool> checked{true, false, false};
  test::WhenModal([](QWidget* aModal) {
    auto* form = dynamic_cast<TStringGridSelectionForm*>(aModal);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->CheckControlToolBar->isHidden());
    // One caption was passed, so the second column is the check column at index 0.
    EXPECT_EQ(form->StringGrid->columnCount(), 2);
    EXPECT_EQ(form->StringGrid->columnWidth(0), 22);
    EXPECT_EQ(form->CheckAllSpeedButton->toolTip().toStdString(), "Отметить все пункты");
    QTest::mouseClick(form->CheckAllSpeedButton, Qt::LeftButton);
    // Check all makes the marks true, true, true, and this turns the middle one off. Selecting row
    // 0 next does not toggle its mark, so true, false, true comes back.
    form->ToggleCheck(1);
    form->SelectRow(0);
    QTest::mouseClick(form->OKButton, Qt::LeftButton);
  });
  EXPECT_TRUE(CheckStringGridRows("Права", {"Действие"}, rows, checked));
  EXPECT_EQ(checked, (std::vector<bool>{true, false, true}));
  test::WhenModal([](QWidget* aModal) {
    auto* form = dynamic_cast<TStringGridSelectionForm*>(aModal);
    QTest::mouseClick(form->UncheckAllSpeedButton, Qt::LeftButton);
    form->reject();
  });
  // Uncheck all changed the marks inside the form, but after the rejection the caller's vector
  // keeps its earlier values.
  EXPECT_FALSE(CheckStringGridRows("Права", {"Действие"}, rows, checked));
  EXPECT_EQ(checked, (std::vector<bool>{true, false, true}));
}

TEST_F(SmallDialogsTest, PeriodAndTimeInput) {
  // 2024-03-10 12:34:56.700 in Moscow; confirmed unchanged it comes back in
  // whole seconds (rounded).
  int64_t start = 1710063296700, end = 1710066896400;
  test::WhenModal([](QWidget* aModal) {
    auto* form = dynamic_cast<TInputDateTimePeriodForm*>(aModal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->StartTimeEdit->displayFormat().toStdString(), "hh:mm:ss");
    EXPECT_EQ(form->StartDateEdit->date(), QDate(2024, 3, 10));
    // The edit already shows the rounded second, 56.700 as 57. The expected hour relies on Moscow
    // time, since the same moment is 09:34:56 in UTC.
    EXPECT_EQ(form->StartTimeEdit->time(), QTime(12, 34, 57));
    static_cast<QDialog*>(aModal)->accept();
  });
  EXPECT_TRUE(InputDateTimePeriod(LoadResString(rsTimePeriod), "Период", start, end));
  EXPECT_EQ(start, 1710063297000);
  // The end had 400 ms over a whole second and is rounded down, while the start with 700 ms went
  // up.
  EXPECT_EQ(end, 1710066896000);
  // Time of day with a minimum: an earlier time is set back.
  TInputTimeForm form("Время", "Начало", 8 * 3600000, 9 * 3600000 + 499);
  EXPECT_EQ(form.Time(), 9u * 3600000u);
  EXPECT_TRUE(form.DateEdit->isHidden());
  form.TimeEdit->setTime(QTime(7, 0, 0));
  EXPECT_EQ(form.TimeEdit->time(), QTime(8, 0, 0));
  form.TimeEdit->setTime(QTime(23, 59, 59));
  // The result is in milliseconds since midnight: 86399 seconds × 1000.
  EXPECT_EQ(form.Time(), 86399000u);
}

TEST_F(SmallDialogsTest, MemoAndOrdering) {
  TMemoForm memo("Журнал", "строка 1\nстрока 2", true);
  EXPECT_TRUE(memo.Memo->isReadOnly());
  EXPECT_EQ(memo.Memo->toPlainText().toStdString(), "строка 1\nстрока 2");
  int closes = 0;
  memo.OnClose = [&](TMemoForm*) { ++closes; };
  memo.show();
  memo.reject();
  EXPECT_EQ(closes, 1);

  // The integers only supply three distinct addresses, which show that an item's pointer travels
  // together with its text.
  int x = 1, y = 2, z = 3;
  std::vector<TOrderedItem> items{{&x, "x"}, {&y, "y"}, {&z, "z"}};
  test::WhenModal([](QWidget* aModal) {
    auto* form = dynamic_cast<TListBoxOrderingForm*>(aModal);
    ASSERT_NE(form, nullptr);
    form->MoveUp();  // no selection: nothing
    form->ListBox->setCurrentRow(0);
    form->MoveUp();  // at the top: nothing
    form->ListBox->setCurrentRow(2);
    form->MoveUp();
    // The row is chosen again because the move has changed what stands there: row 2 now holds y,
    // and z is above it.
    form->ListBox->setCurrentRow(2);
    form->MoveDown();  // at the end: nothing
    form->accept();
  });
  ASSERT_TRUE(OrderItems("Порядок", items));
  // Of the four move calls only the one from row 2 upwards had an effect, so z and y have changed
  // places.
  EXPECT_EQ(items, (std::vector<TOrderedItem>{{&x, "x"}, {&z, "z"}, {&y, "y"}}));
}

// The forms are built after the switch to English, so their captions come up in that language. A
// span of 60000 ms is one whole minute and less than an hour, hence "Minutes".
TEST_F(SmallDialogsTest, EnglishTwinsOfTheDialogs) {
  TLanguageManager::GetInstance().SetEnglishLanguage();
  TStringGridSelectionForm grid("Select", {"Name"}, {}, nullptr);
  EXPECT_EQ(grid.CancelButton->text().toStdString(), "Cancel");
  EXPECT_EQ(grid.CheckAllSpeedButton->toolTip().toStdString(), "Check all");
  TInputTimeSpanForm span("Span", "", 60000);
  EXPECT_EQ(span.TimeSpanUnitsComboBox->currentText().toStdString(), "Minutes");
  EXPECT_NE(FormatText(rsConfirmWindowDeletion, "Chart").find("permanently delete the \"Chart\" form"), std::string::npos);
  TLanguageManager::GetInstance().SetRussianLanguage();
}

}  // namespace
}  // namespace mrl
