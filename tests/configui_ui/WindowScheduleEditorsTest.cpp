// Guards the schedule editors: what the single editor enables and stores for each periodicity, and the list editors working on copies until OK.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>

#include <cmath>
#include <filesystem>

#include "configui/ui/windows/ScheduleForms.h"
#include "platform/Clock.h"
#include "support/FormShots.h"
#include "widgets/ApplicationIdle.h"
#include "widgets/QtTestEnvironment.h"
#include "widgets/ShellTexts.h"
#include "widgets/WidgetsTestSupport.h"

namespace mrl::configui::scheduletest {
namespace {

// Saves a picture of the widget for a person to look at. Nothing compares its pixels, so a test
// fails here only if the file can't be written. The widget is shown and pending events are
// processed before the grab, so that it is laid out and painted by then.
void Shot(QWidget& aWidget, const std::string& aName) {
  const std::filesystem::path dir = std::filesystem::path(MRL_BINARY_DIR) / "test-artifacts" / "windows";
  std::filesystem::create_directories(dir);
  aWidget.show();
  QApplication::processEvents();
  EXPECT_TRUE(aWidget.grab().save(QString::fromStdString((dir / (aName + ".png")).string()))) << aName;
}

// Builds a rule owned by the caller. SetNextUpcoming comes last because it has to see the finished
// settings, and it must run under the fake clock that SetUp installs. Week days count from 1 for
// Monday, so 5 is Friday.
std::unique_ptr<TSchedule> Rule(bool aActive, TSchedulePeriodicity aPeriodicity, int aHour, int aMinute,
                                int aWeekDay = 1, int aMonthDay = 1) {
  auto s = std::make_unique<TSchedule>();
  s->Active = aActive;
  s->Periodicity = aPeriodicity;
  s->WeekDay = aWeekDay;
  s->MonthDay = aMonthDay;
  s->DayTime = EncodeTime(aHour, aMinute);
  s->SetNextUpcoming();
  return s;
}

// Every field of every rule, in order, as one text.
std::string Dump(const TScheduleList& aList) {
  std::string text;
  // DayTime is a fraction of a day, so it is turned into whole seconds to keep floating point
  // noise out of the comparison: 10:30:00 is 0.4375, times 86400 gives 37800. Upcoming is not part
  // of the text.
  for (const auto& s : aList)
    text += std::to_string(s->Active) + "/" + std::to_string(static_cast<int>(s->Periodicity)) + "/" +
            std::to_string(s->WeekDay) + "/" + std::to_string(s->MonthDay) + "/" +
            std::to_string(std::lround(s->DayTime * 86400)) + ";";
  return text;
}

// Gives each test Russian texts and a clock that stands still, so the next events can be written
// as fixed strings. The clock is registered by address while the fixture owns it, so TearDown must
// unregister it before the member is destroyed. TearDown also sets Russian again, because one test
// switches to English.
class ScheduleEditors : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterShellTexts();
    TLanguageManager::GetInstance().SetRussianLanguage();
    SetClock(&FClock);
  }
  void TearDown() override {
    SetClock(nullptr);
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  // 2024-03-15 12:00:00 in Moscow, a Friday.
  TFakeClock FClock{1710493200000};
  ::mrl::test::TMessageRecorder FMessages;
};

// Loads one rule per table row into a fresh form and reads back the enabled state, the masked time
// and the next event. An inactive rule keeps its time visible but shows no event.
TEST_F(ScheduleEditors, TheSingleEditorEnablesWhatThePeriodicityUses) {
  struct TCase {
    TSchedulePeriodicity Periodicity;
    bool Active;
    bool WeekDay, MonthDay;
    const char* Shown;  // the time 10:31:15
    const char* Next;
  };
  // The next events count from Friday 15.03.2024 12:00:00. Daily at 10:31:15 has already passed
  // that day and moves to the 16th, week day 3 is Wednesday the 20th, and the last day of March is
  // the 31st. Hourly ignores the seconds, so 12:31:00 comes out and not 12:31:15.
  const TCase cases[] = {
      {TSchedulePeriodicity::Minutely, true, false, false, "XX:XX:15", "15.03.2024 12:00:15"},
      {TSchedulePeriodicity::Hourly, true, false, false, "XX:31:00", "15.03.2024 12:31:00"},
      {TSchedulePeriodicity::Daily, true, false, false, "10:31:15", "16.03.2024 10:31:15"},
      {TSchedulePeriodicity::Weekly, true, true, false, "10:31:15", "20.03.2024 10:31:15"},
      {TSchedulePeriodicity::Monthly, true, false, true, "10:31:15", "31.03.2024 10:31:15"},
      {TSchedulePeriodicity::Weekly, false, false, false, "10:31:15", "---"},
      {TSchedulePeriodicity::Monthly, false, false, false, "10:31:15", "---"},
  };
  for (const TCase& c : cases) {
    // Periodicity alone would not tell the two Weekly or the two Monthly rows apart, so the active
    // flag is added as the last digit.
    SCOPED_TRACE(static_cast<int>(c.Periodicity) * 10 + c.Active);
    TSchedule rule;
    rule.Active = c.Active;
    rule.Periodicity = c.Periodicity;
    rule.WeekDay = 3;
    rule.MonthDay = ScheduleLastMonthDay;
    rule.DayTime = EncodeTime(10, 31, 15);
    TScheduleSettingsForm form(nullptr);
    form.LoadSchedule(rule);
    // One idle pass runs first, so that whatever the form refreshes while idle is up to date when
    // the checks read it.
    RunApplicationIdle();
    EXPECT_TRUE(form.ActiveCheckBox->isEnabled());
    EXPECT_TRUE(form.OKButton->isEnabled());
    // These three depend on the active flag alone, whatever the periodicity. The check box and OK
    // stay enabled even for an inactive rule, so it can be switched on again or saved as inactive.
    for (QWidget* w : std::initializer_list<QWidget*>{form.PeriodicityComboBox, form.TimeEdit, form.NextEdit})
      EXPECT_EQ(w->isEnabled(), c.Active) << w->objectName().toStdString();
    EXPECT_EQ(form.WeekDayComboBox->isEnabled(), c.WeekDay);
    EXPECT_EQ(form.WeekDayLabel->isEnabled(), c.WeekDay);
    EXPECT_EQ(form.MonthDayComboBox->isEnabled(), c.MonthDay);
    EXPECT_EQ(form.TimeEdit->text().toStdString(), c.Shown);
    EXPECT_EQ(form.NextEdit->text().toStdString(), c.Next);
  }
}

// Sends one rule through four editor sessions, each starting from what the previous one stored. A
// handler must be registered before EditSchedule, because that call returns only once the handler
// has closed the dialog: true after OK, false after Cancel.
TEST_F(ScheduleEditors, TheSingleEditorStoresOnOKOnly) {
  // Weekly on Wednesday at 10:30:00.
  TSchedule rule;
  ::mrl::test::OnNextModal([](QWidget* aModal) {
    auto* form = dynamic_cast<TScheduleSettingsForm*>(aModal);
    // A failed ASSERT leaves only this handler, not the test body, so the result of EditSchedule
    // is asserted separately below.
    ASSERT_NE(form, nullptr);
    // A new form starts at the first entries.
    EXPECT_EQ(form->WeekDayComboBox->currentText().toStdString(), "Понедельник");
    EXPECT_EQ(form->MonthDayComboBox->currentText().toStdString(), "1");
    form->ActiveCheckBox->setChecked(true);
    form->PeriodicityComboBox->setCurrentIndex(3);
    // The list counts from 0 and the rule from 1: index 2 is Wednesday and is stored as WeekDay 3.
    form->WeekDayComboBox->setCurrentIndex(2);
    form->TimeEdit->setTime(QTime(10, 30, 0));
    RunApplicationIdle();
    Shot(*form, "ScheduleSettings_ru");
    form->OKButton->click();
  });
  ASSERT_TRUE(EditSchedule(rule));
  EXPECT_EQ(rule.Periodicity, TSchedulePeriodicity::Weekly);
  EXPECT_EQ(rule.WeekDay, 3);
  // OK also brings Upcoming up to date: the first Wednesday after Friday the 15th is the 20th.
  EXPECT_EQ(ScheduleNextText(rule.Upcoming), "20.03.2024 10:30:00");

  // The last day of the month is stored as 32.
  ::mrl::test::OnNextModal([](QWidget* aModal) {
    auto* form = dynamic_cast<TScheduleSettingsForm*>(aModal);
    ASSERT_NE(form, nullptr);
    form->PeriodicityComboBox->setCurrentIndex(4);
    // The entry for the last day is the final one in the list, after the numbered days.
    form->MonthDayComboBox->setCurrentIndex(form->MonthDayComboBox->count() - 1);
    EXPECT_EQ(form->MonthDayComboBox->currentText().toStdString(), "Последний день месяца");
    form->OKButton->click();
  });
  ASSERT_TRUE(EditSchedule(rule));
  EXPECT_EQ(rule.MonthDay, ScheduleLastMonthDay);

  // Hourly masks the hour, yet the whole time of day is stored.
  ::mrl::test::OnNextModal([](QWidget* aModal) {
    auto* form = dynamic_cast<TScheduleSettingsForm*>(aModal);
    ASSERT_NE(form, nullptr);
    // The time is entered while the editor is still monthly and shows all three parts. The switch
    // to Hourly then hides the hour and shows the seconds as 00, with no idle pass needed for the
    // new format.
    form->TimeEdit->setTime(QTime(10, 31, 15));
    form->PeriodicityComboBox->setCurrentIndex(1);
    EXPECT_EQ(form->TimeEdit->displayFormat().toStdString(), "XX:mm:00");
    EXPECT_EQ(form->TimeEdit->text().toStdString(), "XX:31:00");
    form->OKButton->click();
  });
  ASSERT_TRUE(EditSchedule(rule));
  EXPECT_EQ(rule.Periodicity, TSchedulePeriodicity::Hourly);
  // 10:31:15 is 37875 seconds. The 15 seconds survive although the field displayed 00.
  EXPECT_EQ(std::lround(rule.DayTime * 86400), 10 * 3600 + 31 * 60 + 15);

  // Cancel keeps everything.
  const std::string before = Dump([&] {
    // Dump takes a list, so the rule is copied into a list of one. The text is taken before the
    // dialog opens and can't change with the rule.
    TScheduleList l;
    l.push_back(std::make_unique<TSchedule>());
    l.back()->Assign(rule);
    return l;
  }());
  ::mrl::test::OnNextModal([](QWidget* aModal) {
    auto* form = dynamic_cast<TScheduleSettingsForm*>(aModal);
    ASSERT_NE(form, nullptr);
    // Both changes differ from the stored active Hourly rule, so either would show up in the dump
    // if Cancel let it through.
    form->ActiveCheckBox->setChecked(false);
    form->PeriodicityComboBox->setCurrentIndex(0);
    form->CancelButton->click();
  });
  EXPECT_FALSE(EditSchedule(rule));
  TScheduleList after;
  after.push_back(std::make_unique<TSchedule>());
  after.back()->Assign(rule);
  EXPECT_EQ(Dump(after), before);
}

// Runs the same edits twice over the same rules, first cancelled, then confirmed. The second run
// relies on the first having changed nothing: its handler again expects three rules with the
// hourly one on top.
TEST_F(ScheduleEditors, TheListDialogChangesTheCallersRulesOnlyOnOK) {
  TScheduleList rules;
  // The rules are deliberately out of the dialog's order, and the weekly one is inactive, so
  // sorting and the choice of the next event are both put to the test.
  rules.push_back(Rule(true, TSchedulePeriodicity::Daily, 8, 0));
  rules.push_back(Rule(true, TSchedulePeriodicity::Hourly, 0, 15));
  rules.push_back(Rule(false, TSchedulePeriodicity::Weekly, 9, 0, 2));
  // Kept to show that Cancel leaves the very same objects in the list, not equal copies of them.
  const TSchedule* first = rules[0].get();
  const std::string before = Dump(rules);

  // Adds one (its editor cancelled: nothing added), adds one with OK,
  // unchecks one, deletes one: then cancels the dialog.
  const auto edit = [this](bool aConfirm) {
    ::mrl::test::OnNextModal([this, aConfirm](QWidget* aModal) {
      auto* form = dynamic_cast<TSchedulesSettingsForm*>(aModal);
      ASSERT_NE(form, nullptr);
      EXPECT_EQ(form->windowTitle().toStdString(), "Расписание записи в базу данных");
      TSchedulesSettingsFrame* frame = form->SchedulesSettingsFrame;
      QListWidget* list = frame->SchedulesListBox;
      ASSERT_EQ(list->count(), 3);
      // Sorted: hourly, daily, weekly.
      EXPECT_EQ(list->item(0)->text().toStdString(), frame->Model().Schedules()[0]->Description());
      EXPECT_EQ(frame->Model().Schedules()[0]->Periodicity, TSchedulePeriodicity::Hourly);
      // The hourly rule at minute 15 comes before the daily one, which is due on the 16th at
      // 08:00. The inactive weekly rule has no say.
      EXPECT_EQ(frame->NextEdit->text().toStdString(), "15.03.2024 12:15:00");

      ::mrl::test::OnNextModal([](QWidget* aEditor) { static_cast<QDialog*>(aEditor)->reject(); });
      // The button opens a second modal dialog on top of this one, so its handler had to be
      // registered from inside the outer handler. The click returns after the editor has closed,
      // and the count can be checked at once.
      frame->AddScheduleSpeedButton->click();
      EXPECT_EQ(list->count(), 3);
      ::mrl::test::OnNextModal([](QWidget* aEditor) {
        auto* editor = dynamic_cast<TScheduleSettingsForm*>(aEditor);
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(editor->ActiveCheckBox->isChecked());
        editor->PeriodicityComboBox->setCurrentIndex(0);
        editor->TimeEdit->setTime(QTime(0, 0, 30));
        editor->OKButton->click();
      });
      frame->AddScheduleSpeedButton->click();
      ASSERT_EQ(list->count(), 4);
      // The minutely rule sorts first and fires first.
      EXPECT_EQ(frame->Model().Schedules()[0]->Periodicity, TSchedulePeriodicity::Minutely);
      EXPECT_EQ(frame->NextEdit->text().toStdString(), "15.03.2024 12:00:30");
      // Unchecking it: inactive without an editor, the next event moves.
      const QString text = list->item(0)->text();
      // Changing the check mark reaches the model directly. The row keeps its text and the next
      // event falls back to the hourly rule.
      list->item(0)->setCheckState(Qt::Unchecked);
      EXPECT_FALSE(frame->Model().Schedules()[0]->Active);
      EXPECT_EQ(list->item(0)->text(), text);
      EXPECT_EQ(frame->NextEdit->text().toStdString(), "15.03.2024 12:15:00");
      // Deleting the daily rule after the question.
      list->setCurrentRow(2);
      // The order is now minutely, hourly, daily, weekly, so row 2 is the daily rule. Its text is
      // read before the deletion removes the item, because the question quotes it.
      const std::string daily = list->item(2)->text().toStdString();
      FMessages.Answer = true;
      frame->DeleteScheduleSpeedButton->click();
      ASSERT_FALSE(FMessages.Texts().empty());
      EXPECT_EQ(FMessages.Texts().back(), "Удалить событие \"" + daily + "\"?");
      EXPECT_EQ(list->count(), 3);
      Shot(*form, "SchedulesSettings_ru");
      if (aConfirm)
        form->OKButton->click();
      else
        form->CancelButton->click();
    });
  };
  edit(false);
  EXPECT_FALSE(EditSchedules("Расписание записи в базу данных", rules));
  EXPECT_EQ(Dump(rules), before);
  EXPECT_EQ(rules[0].get(), first);

  edit(true);
  ASSERT_TRUE(EditSchedules("Расписание записи в базу данных", rules));
  // One rule was added and one deleted, so there are three again, now in the dialog's sorted order
  // and no longer in the caller's.
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0]->Periodicity, TSchedulePeriodicity::Minutely);
  EXPECT_FALSE(rules[0]->Active);
  EXPECT_EQ(rules[1]->Periodicity, TSchedulePeriodicity::Hourly);
  EXPECT_EQ(rules[2]->Periodicity, TSchedulePeriodicity::Weekly);
}

TEST_F(ScheduleEditors, AnEmptyListShowsNoEventAndWritesNothingBack) {
  // The frame is used here without its dialog. GetSettings loads a list into the frame, and
  // SetSettings replaces the target's rules with the frame's, so a target holding one rule ends up
  // empty.
  TSchedulesSettingsFrame frame(nullptr);
  TScheduleList empty;
  frame.GetSettings(empty);
  EXPECT_EQ(frame.NextEdit->text().toStdString(), "---");
  // Delete and Edit do nothing without a selection.
  frame.DeleteScheduleSpeedButton->click();
  frame.EditScheduleSpeedButton->click();
  // No question was recorded, so Delete stopped before asking for confirmation.
  EXPECT_TRUE(FMessages.Texts().empty());
  TScheduleList target;
  target.push_back(Rule(true, TSchedulePeriodicity::Daily, 1, 0));
  frame.SetSettings(target);
  EXPECT_TRUE(target.empty());
  // Only inactive rules: no event either.
  TScheduleList idle;
  idle.push_back(Rule(false, TSchedulePeriodicity::Daily, 1, 0));
  frame.GetSettings(idle);
  EXPECT_EQ(frame.NextEdit->text().toStdString(), "---");
}

TEST_F(ScheduleEditors, EnglishTexts) {
  // The language is set before the forms are built, so that they are created with English texts.
  TLanguageManager::GetInstance().SetEnglishLanguage();
  TSchedule rule;
  rule.Active = true;
  rule.Periodicity = TSchedulePeriodicity::Monthly;
  rule.MonthDay = ScheduleLastMonthDay;
  rule.DayTime = EncodeTime(18, 0);
  TScheduleSettingsForm form(nullptr);
  form.LoadSchedule(rule);
  RunApplicationIdle();
  EXPECT_EQ(form.windowTitle().toStdString(), "Schedule");
  EXPECT_EQ(form.NextLabel->text().toStdString(), "Upcoming event");
  EXPECT_EQ(form.MonthDayComboBox->currentText().toStdString(), "Last day of the month");
  EXPECT_EQ(form.CancelButton->text().toStdString(), "Cancel");
  Shot(form, "ScheduleSettings_en");
  TSchedulesSettingsForm list(nullptr);
  // The title belongs to the caller, as in EditSchedules, which takes it as an argument. It is set
  // by hand here because the form is built directly.
  list.setWindowTitle("Database write schedule");
  TScheduleList rules;
  rules.push_back(Rule(true, TSchedulePeriodicity::Weekly, 9, 30, 5));
  // The week day 1 is passed only to reach the month day argument after it; a monthly rule does
  // not use it.
  rules.push_back(Rule(true, TSchedulePeriodicity::Monthly, 18, 0, 1, ScheduleLastMonthDay));
  list.SchedulesSettingsFrame->GetSettings(rules);
  EXPECT_EQ(list.SchedulesSettingsFrame->AddScheduleSpeedButton->toolTip().toStdString(), "Add");
  EXPECT_EQ(list.SchedulesSettingsFrame->SchedulesLabel->text().toStdString(), "Schedule");
  Shot(list, "SchedulesSettings_en");
}

}  // namespace
}  // namespace mrl::configui::scheduletest
