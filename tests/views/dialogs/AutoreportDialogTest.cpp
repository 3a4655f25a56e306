// Guards the automatic report dialog: each kind's format frame, when OK is offered, what the destinations show, and the report changing only on OK.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include <filesystem>
#include <memory>

#include "configui/ui/windows/ScheduleForms.h"
#include "notifications/SMTPClient.h"
#include "views/dialogs/AutoreportForms.h"
#include "views/dialogs/DialogsTestSupport.h"
#include "views/dialogs/WindowDialogs.h"
#include "widgets/ApplicationIdle.h"
#include "widgets/WidgetsTestSupport.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/grid/GridStatistic.h"
#include "windows/journal/JournalFrameModel.h"
#include "windows/summary/SummaryStatistic.h"

namespace mrl::dialogstest {
namespace {

// A window kind with no format frame of its own.
class TOtherReportWindow : public TAttachableFrameModel, public IReportTarget {
 public:
  TOtherReportWindow() : TAttachableFrameModel(true, 100, 100) {}
  int GetFrameIconImageIndex() const override { return 0; }
  TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteGrids; }
  TUserPermission GetEditPermission() const override { return TUserPermission::upEditGrids; }
  std::string ConfigDirectory() const override { return BaseConfigDirectory(); }
  TAttachableFrameModel& ReportFrame() override { return *this; }
  bool ReportAutoUpdateMode() const override { return false; }
  void UpdateFromAutoreport(int64_t, int64_t) override {}
  // PDF is left out on purpose of the test: the frame test offers this report a checked PDF box
  // and expects it to be ignored.
  std::vector<TReportFormat> ReportFormats() const override { return {TReportFormat::PNG}; }
  std::string ExportReport(TReportFormat) override { return {}; }
  // Bound to this window as its report target, so the report must not be used after the window is
  // gone.
  TAutoreport Report{*this};
};

// Gives each test a temporary configuration, a mail client with two recipient lists, an existing
// folder and a grid window whose report is edited.
class AutoreportDialog : public TDialogsTest {
 protected:
  void SetUp() override {
    TDialogsTest::SetUp();
    FConfig = std::make_unique<test::TTempConfig>();
    auto client = std::make_shared<TSMTPClient>();
    for (const char* name : {"Дежурные", "Инженеры"}) {
      auto list = std::make_unique<TEmailRecipients>();
      list->SetName(name);
      list->Emails() = {"duty@example.org", "chief@example.org"};
      // The identifier has to be taken before the list is moved into the client, because the local
      // pointer is empty afterwards.
      FLists.push_back(list->GUID());
      client->FEmailRecipientsLists.push_back(std::move(list));
    }
    // Leaves two addresses in the first list and one in the second, so the counts shown in the
    // dialog, (2) and (1), tell the lists apart.
    client->FEmailRecipientsLists[1]->Emails().pop_back();
    SetSMTPClient(client);
    FClient = client;
    FFolder = (FConfig->Root() / "reports").string();
    // The folder must really exist on disk, since OK and the red text depend on that.
    std::filesystem::create_directories(FFolder);
    FGrid = std::make_unique<TGridStatisticModel>(true);
    FGrid->SetCaption("Котельная");
  }
  // Undoes SetUp in reverse: the grid is released while the temporary configuration it was created
  // under still exists.
  void TearDown() override {
    SetSMTPClient(nullptr);
    FGrid.reset();
    FConfig.reset();
    TDialogsTest::TearDown();
  }
  TAutoreport& Report() { return *FGrid->Autoreport(); }

  std::unique_ptr<test::TTempConfig> FConfig;
  std::shared_ptr<TSMTPClient> FClient;
  // Identifiers in the client's order: index 0 is "Дежурные" and index 1 is "Инженеры". The tests
  // compare saved recipients against this order.
  std::vector<TGUID> FLists;
  std::string FFolder;
  std::unique_ptr<TGridStatisticModel> FGrid;
};

// The frame is chosen by the kind of window behind the report. For each kind the test checks the
// frame's name, the order and state of its boxes, and that the frame works only with reports of
// its own kind.
TEST_F(AutoreportDialog, EachKindGetsItsFormatFrame) {
  TChartStatisticModel chart(true);
  TSummaryStatisticModel summary(true);
  TJournalFrameModel journal(true);
  TOtherReportWindow other;
  struct TCase {
    TAutoreport* Report;
    const char* Frame;
    std::vector<std::string> Boxes;
  };
  // Boxes are listed in the order the frame creates them, because they are compared by index
  // below. Each list ends in PDF, which the last checks of the loop rely on.
  const TCase cases[] = {
      {chart.Autoreport(), "ChartStatisticAutoreportSettingsFrame", {"JPG", "PNG", "PDF"}},
      {FGrid->Autoreport(), "GridStatisticAutoreportSettingsFrame", {"TXT", "CSV", "PDF"}},
      {summary.Autoreport(), "SummaryStatisticAutoreportSettingsFrame", {"TXT", "PDF"}},
      {journal.Autoreport(), "JournalAutoreportSettingsFrame", {"TXT", "CSV", "PDF"}},
      {&other.Report, "", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Frame);
    // Every format of the kind set, the last one off.
    for (std::size_t i = 0; i < c.Boxes.size(); ++i)
      for (TReportFormat f : {TReportFormat::JPG, TReportFormat::PNG, TReportFormat::TXT, TReportFormat::CSV,
                              TReportFormat::PDF})
        if (ReportFormatKey(f) == c.Boxes[i]) c.Report->SetFormat(f, i + 1 < c.Boxes.size());
    TAutoreportSettingsForm form(*c.Report, nullptr);
    // GetSettings loads the form from a report and SetSettings writes the form back into one; the
    // names are from the form's point of view.
    form.GetSettings(*c.Report);
    if (c.Boxes.empty()) {
      EXPECT_EQ(form.FAutoreportSettingsFrame, nullptr);
      // With no frame the formats count as valid.
      form.ActiveCheckBox->setChecked(true);
      form.SaveToFolderCheckBox->setChecked(true);
      form.SaveToFolderButton->setText(QString::fromStdString(FFolder));
      // The enabled state of OK is worked out in OnIdle, so the test calls it directly after
      // changing the controls.
      form.OnIdle();
      EXPECT_TRUE(form.OKButton->isEnabled());
      continue;
    }
    ASSERT_NE(form.FormatFrame, nullptr);
    EXPECT_EQ(form.FormatFrame->objectName().toStdString(), c.Frame);
    const QList<QCheckBox*> boxes = form.FormatFrame->FormatsGroupBox->findChildren<QCheckBox*>();
    ASSERT_EQ(static_cast<std::size_t>(boxes.size()), c.Boxes.size());
    for (std::size_t i = 0; i < c.Boxes.size(); ++i) {
      EXPECT_EQ(boxes[static_cast<int>(i)]->objectName().toStdString(), c.Boxes[i] + "CheckBox");
      EXPECT_EQ(boxes[static_cast<int>(i)]->isChecked(), i + 1 < c.Boxes.size());
    }
    // A report of another kind neither fills nor takes the frame's boxes.
    boxes.back()->setChecked(true);
    form.FormatFrame->SetSettings(other.Report);
    EXPECT_FALSE(other.Report.Format(TReportFormat::PDF));
    form.FormatFrame->GetSettings(other.Report);
    EXPECT_TRUE(boxes.back()->isChecked());
    // The control case: the same call with the frame's own kind of report does carry the checked
    // box over.
    form.FormatFrame->SetSettings(*c.Report);
    EXPECT_TRUE(c.Report->Format(TReportFormat::PDF));
  }
}

// An inactive report can always be confirmed. An active one needs a format and at least one
// working destination: sending with a checked list, or saving to an existing folder.
TEST_F(AutoreportDialog, OKNeedsAFormatAndOneWorkingDestination) {
  const std::string missing = FFolder + "/нет такой папки";
  struct TCase {
    const char* Name;
    bool Active, Format, Send, ListChecked, Save;
    std::string Folder;
    // Red is the expected warning colour of the folder text. It depends only on saving being on
    // and the folder not existing, so it appears for an inactive report too, and an empty path
    // counts as missing.
    bool OK, Red;
  };
  const std::vector<TCase> cases{
      {"inactive, nothing else", false, false, false, false, false, "", true, false},
      {"inactive with a missing folder", false, false, true, false, true, missing, true, true},
      {"active, no format", true, false, true, true, true, FFolder, false, false},
      {"sending without a checked list, no saving", true, true, true, false, false, "", false, false},
      {"a checked list, sending off", true, true, false, true, false, "", false, false},
      {"a checked list", true, true, true, true, false, "", true, false},
      {"a checked list and a missing folder", true, true, true, true, true, missing, true, true},
      {"an existing folder", true, true, false, false, true, FFolder, true, false},
      {"a missing folder only", true, true, false, false, true, missing, false, true},
      {"a folder while saving is off", true, true, false, false, false, FFolder, false, false},
      {"an empty folder text", true, true, false, false, true, "", false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new form is loaded for each row, and nothing is written back to the report, so the rows do
    // not influence each other.
    TAutoreportSettingsForm form(Report(), nullptr);
    form.GetSettings(Report());
    form.ActiveCheckBox->setChecked(c.Active);
    // The cast holds because Report() belongs to a grid window. Only CSV is switched, so the row
    // without a format relies on a new grid report starting with all formats off.
    static_cast<TGridStatisticAutoreportSettingsFrame*>(form.FormatFrame)->CSVCheckBox->setChecked(c.Format);
    form.SendViaEmailCheckBox->setChecked(c.Send);
    form.EmailRecipientsListListBox->item(1)->setCheckState(c.ListChecked ? Qt::Checked : Qt::Unchecked);
    form.SaveToFolderCheckBox->setChecked(c.Save);
    form.SaveToFolderButton->setText(QString::fromStdString(c.Folder));
    form.OnIdle();
    EXPECT_EQ(form.OKButton->isEnabled(), c.OK);
    EXPECT_EQ(form.SaveToFolderButton->palette().color(QPalette::ButtonText),
              c.Red ? QColor(255, 0, 0) : QColor(0, 0, 0));
    // Inactive: the timetable, the formats and the destinations are off.
    EXPECT_EQ(form.SchedulesSettingsFrame->isEnabled(), c.Active);
    EXPECT_EQ(form.FormatFrame->isEnabled(), c.Active);
    EXPECT_EQ(form.DestinationTabItem->isEnabled(), c.Active);
    // isEnabledTo leaves out the state of the tab itself. In the second row the report is
    // inactive, so the tab is disabled and isEnabled would be false, yet sending is on and the
    // list's own state must be true.
    EXPECT_EQ(form.EmailRecipientsListListBox->isEnabledTo(form.DestinationTabItem), c.Send);
    EXPECT_EQ(form.SaveToFolderButton->isEnabledTo(form.DestinationTabItem), c.Save);
  }
}

TEST_F(AutoreportDialog, TheReportChangesOnlyOnOK) {
  TAutoreport& report = Report();
  report.Active = true;
  report.SetFormat(TReportFormat::TXT, true);
  report.SendViaEmail = true;
  // The second list, then one the client no longer has.
  const TGUID gone = NewGUID();
  report.EmailRecipients = {FLists[1], gone};
  report.SaveToFolder = false;
  report.SaveFolder = "";
  auto rule = std::make_unique<TSchedule>();
  rule->Active = true;
  rule->DayTime = EncodeTime(8, 0);
  report.Schedules.push_back(std::move(rule));

  // Cancel after a new rule, new formats and a folder: nothing changes.
  OnModal([&](QWidget* aModal) {
    auto* form = dynamic_cast<TAutoreportSettingsForm*>(aModal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->TabControl->currentIndex(), 0);
    QListWidget* lists = form->EmailRecipientsListListBox;
    ASSERT_EQ(lists->count(), 2);
    EXPECT_EQ(lists->item(0)->text().toStdString(), "Дежурные (2)");
    EXPECT_EQ(lists->item(1)->text().toStdString(), "Инженеры (1)");
    EXPECT_EQ(lists->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(lists->item(1)->checkState(), Qt::Checked);
    // Adding a rule opens a second modal dialog from inside the first, so its handler is set
    // before the click and confirms the rule unchanged.
    OnModal([](QWidget* aEditor) {
      aEditor->findChild<QPushButton*>("OKButton")->click();
    });
    form->SchedulesSettingsFrame->AddScheduleSpeedButton->click();
    EXPECT_EQ(form->SchedulesSettingsFrame->SchedulesListBox->count(), 2);
    static_cast<TGridStatisticAutoreportSettingsFrame*>(form->FormatFrame)->PDFCheckBox->setChecked(true);
    form->SaveToFolderCheckBox->setChecked(true);
    form->ChooseFolder = [this](const std::string& aTitle, const std::string&) {
      EXPECT_EQ(aTitle, "Выберите папку для сохранения автоматических отчётов");
      return FFolder;
    };
    // The folder button becomes enabled only in the idle step after its box is checked, and
    // click() on a disabled button does nothing.
    RunApplicationIdle();
    form->SaveToFolderButton->click();
    EXPECT_EQ(form->SaveToFolderButton->text().toStdString(), FFolder);
    form->CancelButton->click();
  });
  EXPECT_FALSE(EditAutoreport(report));
  // The form listed two rules before Cancel. One here shows that it edits its own copy and not the
  // report's schedules.
  EXPECT_EQ(report.Schedules.size(), 1u);
  EXPECT_FALSE(report.Format(TReportFormat::PDF));
  EXPECT_FALSE(report.SaveToFolder);
  EXPECT_EQ(report.EmailRecipients, (std::vector<TGUID>{FLists[1], gone}));

  // OK: the lists in the client's order, the missing one dropped; a
  // cancelled folder picker keeps the folder.
  OnModal([&](QWidget* aModal) {
    auto* form = dynamic_cast<TAutoreportSettingsForm*>(aModal);
    ASSERT_NE(form, nullptr);
    form->EmailRecipientsListListBox->item(0)->setCheckState(Qt::Checked);
    form->SaveToFolderCheckBox->setChecked(true);
    form->SaveToFolderButton->setText(QString::fromStdString(FFolder));
    form->ChooseFolder = [](const std::string&, const std::string& aStart) {
      EXPECT_FALSE(aStart.empty());
      // An empty string means that the picker was cancelled, so the text already on the button has
      // to stay.
      return std::string();
    };
    RunApplicationIdle();
    form->SaveToFolderButton->click();
    // A second idle step brings OK up to date after the picker; click() would have no effect if
    // the button were still disabled.
    RunApplicationIdle();
    EXPECT_TRUE(form->OKButton->isEnabled());
    form->OKButton->click();
  });
  ASSERT_TRUE(EditAutoreport(report));
  // The report held {FLists[1], gone}. The result is rebuilt from the checked items from top to
  // bottom, so the newly checked first list comes before the second and the unknown identifier is
  // left out.
  EXPECT_EQ(report.EmailRecipients, (std::vector<TGUID>{FLists[0], FLists[1]}));
  EXPECT_TRUE(report.SaveToFolder);
  EXPECT_EQ(report.SaveFolder, FFolder);
  EXPECT_TRUE(report.Format(TReportFormat::TXT));
  EXPECT_EQ(report.Schedules.size(), 1u);
}

// With no lists to choose from, sending can never be a working destination even though the report
// asks for it. Only an existing folder makes OK available.
TEST_F(AutoreportDialog, WithoutRecipientListsOnlyAFolderConfirms) {
  // The dialog reads the same client object, so the lists have to be cleared before the form is
  // loaded.
  FClient->FEmailRecipientsLists.clear();
  TAutoreportSettingsForm form(Report(), nullptr);
  Report().Active = true;
  Report().SetFormat(TReportFormat::CSV, true);
  Report().SendViaEmail = true;
  Report().EmailRecipients = {FLists[0]};
  form.GetSettings(Report());
  EXPECT_EQ(form.EmailRecipientsListListBox->count(), 0);
  form.OnIdle();
  EXPECT_FALSE(form.OKButton->isEnabled());
  form.SaveToFolderCheckBox->setChecked(true);
  form.SaveToFolderButton->setText(QString::fromStdString(FFolder));
  form.OnIdle();
  EXPECT_TRUE(form.OKButton->isEnabled());
  form.SetSettings(Report());
  // The stored identifier no longer has an item in the list, so writing the form back drops it.
  EXPECT_TRUE(Report().EmailRecipients.empty());
}

// Checks the visible texts in Russian and English and takes a picture of both tabs in each
// language. The report is filled with rules, formats and destinations so that the pictures show
// content.
TEST_F(AutoreportDialog, ScreenshotsInBothLanguages) {
  TAutoreport& report = Report();
  report.Active = true;
  report.SetFormat(TReportFormat::TXT, true);
  report.SetFormat(TReportFormat::PDF, true);
  report.SendViaEmail = true;
  report.EmailRecipients = {FLists[0]};
  report.SaveToFolder = true;
  // A folder that does not exist, so the pictures include the red warning text.
  report.SaveFolder = FFolder + "/нет такой папки";
  for (const auto& [p, h] : {std::pair{TSchedulePeriodicity::Daily, 8}, std::pair{TSchedulePeriodicity::Monthly, 18}}) {
    auto rule = std::make_unique<TSchedule>();
    rule->Active = true;
    rule->Periodicity = p;
    rule->MonthDay = ScheduleLastMonthDay;
    rule->DayTime = EncodeTime(h, 0);
    // Called last, once the periodicity, day and time are set, because the next run depends on
    // them.
    rule->SetNextUpcoming();
    report.Schedules.push_back(std::move(rule));
  }
  for (const bool english : {false, true}) {
    // The language is switched before EditAutoreport builds the form, so a new form is made for
    // each language.
    SetEnglish(english);
    const std::string suffix = english ? "_en" : "_ru";
    OnModal([&](QWidget* aModal) {
      auto* form = dynamic_cast<TAutoreportSettingsForm*>(aModal);
      ASSERT_NE(form, nullptr);
      EXPECT_EQ(form->windowTitle().toStdString(), english ? "Automatic report settings" : "Настройки автоматического отчёта");
      EXPECT_EQ(form->TabControl->tabText(1).toStdString(), english ? "Recipients" : "Получатели");
      EXPECT_EQ(form->SchedulesSettingsFrame->AddScheduleSpeedButton->toolTip().toStdString(),
                english ? "Add schedule" : "Добавить");
      EXPECT_EQ(form->FormatFrame->FormatsGroupBox->title().toStdString(),
                english ? "Export file formats" : "Форматы экспорта");
      Shoot(form, "AutoreportSettingsCommon" + suffix);
      form->TabControl->setCurrentIndex(1);
      Shoot(form, "AutoreportSettingsDestination" + suffix);
      // Cancelling leaves the report as it was, so both languages show the same settings.
      form->CancelButton->click();
    });
    EditAutoreport(report);
  }
}

}  // namespace
}  // namespace mrl::dialogstest
