/*
 * Builds the dialog that edits one automatic report, together with the group of format check boxes
 * that suits the report's target window. GetSettings copies a report into the controls and
 * SetSettings copies the controls back, so the widgets hold the edited state in between. The
 * constructor picks the format frame by the dynamic type of the report's target, and the same type
 * test later keeps a frame from reading or writing a report of another kind. OnIdle works out what
 * is enabled from the current controls, and a click on OK runs it once more before the dialog
 * accepts.
 */
#include "views/dialogs/AutoreportForms.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "configui/ui/windows/ScheduleForms.h"
#include "notifications/SMTPClient.h"
#include "widgets/ApplicationIdle.h"
#include "widgets/Messages.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"
#include "widgets/TranslateUI.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/grid/GridStatistic.h"
#include "windows/journal/JournalFrameModel.h"
#include "windows/reports/AutoreportSettings.h"
#include "windows/summary/SummaryStatistic.h"

namespace mrl {

namespace {

const TEnglishTwins kAutoreportFormTextTwins{
    {&rsAutoreportSelectFolder, "Select a folder to save automatic reports"}};

// A key is the class name, the object name and the property run together: TAutoreportSettingsForm
// + ActiveCheckBox + Text. A control renamed through setObjectName needs the same change here. The
// format frames share one caption but have a key each, because their class names differ.
const TEnglishUITwins kAutoreportFormTwins{
    {"TAutoreportSettingsFormAutoreportSettingsFormCaption", "Automatic report settings"},
    {"TAutoreportSettingsFormAutoreportTabItemText", "Common settings"},
    // The destinations tab has no English text of its own in the design;
    // this one matches the recipient lists and the folder it holds.
    {"TAutoreportSettingsFormDestinationTabItemText", "Recipients"},
    {"TAutoreportSettingsFormActiveCheckBoxText", "Active"},
    {"TAutoreportSettingsFormSchedulesLabelText", "Schedule"},
    {"TAutoreportSettingsFormAddScheduleSpeedButtonHint", "Add schedule"},
    {"TAutoreportSettingsFormEditScheduleSpeedButtonHint", "Edit schedule"},
    {"TAutoreportSettingsFormDeleteScheduleSpeedButtonHint", "Delete schedule"},
    {"TAutoreportSettingsFormNextLabelText", "Upcoming event"},
    {"TAutoreportSettingsFormSendViaEmailCheckBoxText", "Send by email"},
    {"TAutoreportSettingsFormEmailRecipientsLabelText", "Recipient list"},
    {"TAutoreportSettingsFormSaveToFolderCheckBoxText", "Save to folder"},
    {"TAutoreportSettingsFormCancelButtonText", "Cancel"},
    {"TChartStatisticAutoreportSettingsFrameFormatsGroupBoxText", "Export file formats"},
    {"TGridStatisticAutoreportSettingsFrameFormatsGroupBoxText", "Export file formats"},
    {"TSummaryStatisticAutoreportSettingsFrameFormatsGroupBoxText", "Export file formats"},
    {"TJournalAutoreportSettingsFrameFormatsGroupBoxText", "Export file formats"},
};

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Without a parent the dialog is owned by the active window. activeWindow returns null when no
// window of the application has the focus, and the dialog then has no owner.
QWidget* Owner(QWidget* aParent) { return aParent != nullptr ? aParent : QApplication::activeWindow(); }

template <class TModel>
std::function<bool(const TAutoreport&)> KindOf() {
  // The cast tests the object behind the target, not a kind stored in the report, so a class
  // derived from TModel matches too.
  return [](const TAutoreport& aReport) { return dynamic_cast<TModel*>(&aReport.Target()) != nullptr; };
}

// The tab's title in the current language (the translation walks controls,
// not tab titles).
QString TabText(const char* aKey, const char* aDefault) {
  // The default is decoded as UTF-8 because the callers pass Russian literals.
  std::string text;
  if (TLanguageManager::GetInstance().FindUIString(aKey, text)) return Q(text);
  return QString::fromUtf8(aDefault);
}

bool FolderExists(const std::string& aPath) {
  // The error code overload keeps is_directory from throwing on a file system error: a path that
  // is missing or can't be examined counts as no folder. A path that names a regular file gives
  // false as well.
  std::error_code ec;
  return !aPath.empty() && std::filesystem::is_directory(aPath, ec);
}

}  // namespace

// ---- Format frames.

TFormatsAutoreportSettingsFrame::TFormatsAutoreportSettingsFrame(QWidget* aParent, const char* aClassName,
                                                                 std::vector<TReportFormat> aFormats,
                                                                 std::function<bool(const TAutoreport&)> aKind)
    : QWidget(aParent), FKind(std::move(aKind)) {
  // Drops the leading T: TJournalAutoreportSettingsFrame gets the object name
  // JournalAutoreportSettingsFrame. The full class name is still needed for TranslateForm below.
  setObjectName(QString::fromLatin1(aClassName).mid(1));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FormatsGroupBox = new QGroupBox("Форматы экспорта", this);
  FormatsGroupBox->setObjectName("FormatsGroupBox");
  auto* boxes = new QVBoxLayout(FormatsGroupBox);
  for (TReportFormat format : aFormats) {
    // The length is passed along with the pointer, so the key needs no terminating zero. The key
    // serves as the caption and, with CheckBox appended, as the object name.
    const QString key = QString::fromLatin1(ReportFormatKey(format).data(), ReportFormatKey(format).size());
    auto* box = new QCheckBox(key, FormatsGroupBox);
    box->setObjectName(key + "CheckBox");
    boxes->addWidget(box);
    // Qt's parent owns the box; FBoxes only points to it and remembers its format, which lets the
    // methods below work for any set of formats.
    FBoxes.emplace_back(format, box);
  }
  layout->addWidget(FormatsGroupBox);
  // Comes after the controls are created and named, since the translation walks existing controls.
  TranslateForm(this, aClassName);
}

// Returns null for a format this frame was not built with, such as JPG in the grid frame.
QCheckBox* TFormatsAutoreportSettingsFrame::FormatCheckBox(TReportFormat aFormat) const {
  for (const auto& [format, box] : FBoxes)
    if (format == aFormat) return box;
  return nullptr;
}

void TFormatsAutoreportSettingsFrame::GetSettings(const TAutoreport& aAutoreport) {
  // The kind test comes first, so a report of another kind doesn't overwrite the boxes with flags
  // that mean nothing here.
  if (!FKind(aAutoreport)) return;
  for (const auto& [format, box] : FBoxes) box->setChecked(aAutoreport.Format(format));
}

void TFormatsAutoreportSettingsFrame::SetSettings(TAutoreport& aAutoreport) const {
  if (!FKind(aAutoreport)) return;
  // Only the formats shown here are written. A flag for a format without a box, such as CSV in the
  // chart frame, keeps its value in the report.
  for (const auto& [format, box] : FBoxes) aAutoreport.SetFormat(format, box->isChecked());
}

void TFormatsAutoreportSettingsFrame::OnIdle() {
  if (FOnIdle) FOnIdle();
}

bool TFormatsAutoreportSettingsFrame::ValidateSettings() const {
  // A frame without boxes would give false, as any_of does for an empty range.
  return std::any_of(FBoxes.begin(), FBoxes.end(), [](const auto& aBox) { return aBox.second->isChecked(); });
}

// The base constructor has filled the box list before the members are initialised, so
// FormatCheckBox finds each box here. The formats looked up must be among those passed to the
// base, or the pointer would be null. The other three frames work the same way.
TChartStatisticAutoreportSettingsFrame::TChartStatisticAutoreportSettingsFrame(QWidget* aParent)
    : TFormatsAutoreportSettingsFrame(aParent, "TChartStatisticAutoreportSettingsFrame",
                                      {TReportFormat::JPG, TReportFormat::PNG, TReportFormat::PDF},
                                      KindOf<TChartStatisticModel>()),
      JPGCheckBox(FormatCheckBox(TReportFormat::JPG)),
      PNGCheckBox(FormatCheckBox(TReportFormat::PNG)),
      PDFCheckBox(FormatCheckBox(TReportFormat::PDF)) {}

TGridStatisticAutoreportSettingsFrame::TGridStatisticAutoreportSettingsFrame(QWidget* aParent)
    : TFormatsAutoreportSettingsFrame(aParent, "TGridStatisticAutoreportSettingsFrame",
                                      {TReportFormat::TXT, TReportFormat::CSV, TReportFormat::PDF},
                                      KindOf<TGridStatisticModel>()),
      TXTCheckBox(FormatCheckBox(TReportFormat::TXT)),
      CSVCheckBox(FormatCheckBox(TReportFormat::CSV)),
      PDFCheckBox(FormatCheckBox(TReportFormat::PDF)) {}

TSummaryStatisticAutoreportSettingsFrame::TSummaryStatisticAutoreportSettingsFrame(QWidget* aParent)
    : TFormatsAutoreportSettingsFrame(aParent, "TSummaryStatisticAutoreportSettingsFrame",
                                      {TReportFormat::TXT, TReportFormat::PDF}, KindOf<TSummaryStatisticModel>()),
      TXTCheckBox(FormatCheckBox(TReportFormat::TXT)),
      PDFCheckBox(FormatCheckBox(TReportFormat::PDF)) {}

TJournalAutoreportSettingsFrame::TJournalAutoreportSettingsFrame(QWidget* aParent)
    : TFormatsAutoreportSettingsFrame(aParent, "TJournalAutoreportSettingsFrame",
                                      {TReportFormat::TXT, TReportFormat::CSV, TReportFormat::PDF},
                                      KindOf<TJournalFrameModel>()),
      TXTCheckBox(FormatCheckBox(TReportFormat::TXT)),
      CSVCheckBox(FormatCheckBox(TReportFormat::CSV)),
      PDFCheckBox(FormatCheckBox(TReportFormat::PDF)) {}

TFormatsAutoreportSettingsFrame* CreateAutoreportSettingsFrame(const TAutoreport& aAutoreport, QWidget* aParent) {
  // Tests the target's type, as KindOf does for the frames. A new report kind needs a branch here
  // and a frame whose KindOf names the same model, otherwise the frame would ignore the report it
  // was created for. With a parent given, Qt deletes the frame, so the caller must not.
  IReportTarget* target = &aAutoreport.Target();
  if (dynamic_cast<TChartStatisticModel*>(target) != nullptr) return new TChartStatisticAutoreportSettingsFrame(aParent);
  if (dynamic_cast<TGridStatisticModel*>(target) != nullptr) return new TGridStatisticAutoreportSettingsFrame(aParent);
  if (dynamic_cast<TSummaryStatisticModel*>(target) != nullptr)
    return new TSummaryStatisticAutoreportSettingsFrame(aParent);
  if (dynamic_cast<TJournalFrameModel*>(target) != nullptr) return new TJournalAutoreportSettingsFrame(aParent);
  return nullptr;
}

// ---- Dialog.

TAutoreportSettingsForm::TAutoreportSettingsForm(const TAutoreport& aAutoreport, QWidget* aParent)
    : QDialog(Owner(aParent), Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                                  Qt::WindowCloseButtonHint) {
  setObjectName("AutoreportSettingsForm");
  setWindowTitle("Настройки автоматического отчёта");
  setMinimumSize(360, 440);
  auto* layout = new QVBoxLayout(this);
  TabControl = new QTabWidget(this);
  TabControl->setObjectName("TabControl");
  layout->addWidget(TabControl, 1);

  AutoreportTabItem = new QWidget(TabControl);
  AutoreportTabItem->setObjectName("AutoreportTabItem");
  auto* common = new QVBoxLayout(AutoreportTabItem);
  ActiveCheckBox = new QCheckBox("Активен", AutoreportTabItem);
  ActiveCheckBox->setObjectName("ActiveCheckBox");
  common->addWidget(ActiveCheckBox);
  SchedulesSettingsFrame = new configui::TSchedulesSettingsFrame(AutoreportTabItem);
  common->addWidget(SchedulesSettingsFrame, 1);
  // Null for a target of an unknown kind: the tab then has no format group, and the later methods
  // test the pointer before using it.
  FormatFrame = CreateAutoreportSettingsFrame(aAutoreport, AutoreportTabItem);
  if (FormatFrame != nullptr) {
    // Both pointers refer to the same object, once as a widget for the layout and once through the
    // interface that the settings methods use. The tab owns it.
    FAutoreportSettingsFrame = FormatFrame;
    common->addWidget(FormatFrame);
  }
  TabControl->addTab(AutoreportTabItem, "Общие настройки");

  DestinationTabItem = new QWidget(TabControl);
  DestinationTabItem->setObjectName("DestinationTabItem");
  auto* destination = new QVBoxLayout(DestinationTabItem);
  SendViaEmailCheckBox = new QCheckBox("Отправить по электронной почте", DestinationTabItem);
  SendViaEmailCheckBox->setObjectName("SendViaEmailCheckBox");
  destination->addWidget(SendViaEmailCheckBox);
  EmailRecipientsLabel = new QLabel("Списки получателей по электронной почте", DestinationTabItem);
  EmailRecipientsLabel->setObjectName("EmailRecipientsLabel");
  destination->addWidget(EmailRecipientsLabel);
  EmailRecipientsListListBox = new QListWidget(DestinationTabItem);
  EmailRecipientsListListBox->setObjectName("EmailRecipientsListListBox");
  EmailRecipientsLabel->setBuddy(EmailRecipientsListListBox);
  destination->addWidget(EmailRecipientsListListBox, 1);
  SaveToFolderCheckBox = new QCheckBox("Сохранить в папку", DestinationTabItem);
  SaveToFolderCheckBox->setObjectName("SaveToFolderCheckBox");
  destination->addWidget(SaveToFolderCheckBox);
  SaveToFolderButton = new QPushButton(DestinationTabItem);
  SaveToFolderButton->setObjectName("SaveToFolderButton");
  // The button's text is the folder path itself, not a caption. It is read back as the report's
  // SaveFolder, so a translation must not touch it.
  SetAutoTranslate(SaveToFolderButton, false);
  destination->addWidget(SaveToFolderButton);
  TabControl->addTab(DestinationTabItem, "Получатели");

  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  OKButton->setDefault(true);
  // The controls may have changed since the button was last enabled or disabled, so OnIdle judges
  // them again and the dialog closes only if OK is still enabled.
  connect(OKButton, &QPushButton::clicked, this, [this] {
    Guarded([this] { OnIdle(); });
    if (OKButton->isEnabled()) accept();
  });
  connect(SaveToFolderButton, &QPushButton::clicked, this, [this] { Guarded([this] { SaveToFolderButtonClick(); }); });
  TranslateForm(this, "TAutoreportSettingsForm");
  // The indexes follow the order of the addTab calls above: 0 is the common settings, 1 the
  // destinations. Moving a tab means changing these too.
  TabControl->setTabText(0, TabText("TAutoreportSettingsFormAutoreportTabItemText", "Общие настройки"));
  TabControl->setTabText(1, TabText("TAutoreportSettingsFormDestinationTabItemText", "Получатели"));
  TabControl->setCurrentIndex(0);
  // getExistingDirectory returns an empty string on cancel, which is the answer
  // SaveToFolderButtonClick expects for no choice.
  ChooseFolder = [this](const std::string& aTitle, const std::string& aStart) {
    return QFileDialog::getExistingDirectory(this, Q(aTitle), Q(aStart)).toStdString();
  };
}

// Defined here rather than in the header, where TIdleScope is only declared: unique_ptr needs the
// complete type to delete it.
TAutoreportSettingsForm::~TAutoreportSettingsForm() = default;

void TAutoreportSettingsForm::GetSettings(const TAutoreport& aAutoreport) {
  ActiveCheckBox->setChecked(aAutoreport.Active);
  SchedulesSettingsFrame->GetSettings(aAutoreport.Schedules);
  if (FAutoreportSettingsFrame != nullptr) FAutoreportSettingsFrame->GetSettings(aAutoreport);
  SendViaEmailCheckBox->setChecked(aAutoreport.SendViaEmail);
  // Repainting is held back while the rows are replaced, so the list doesn't flicker. It has to be
  // switched on again below.
  EmailRecipientsListListBox->setUpdatesEnabled(false);
  EmailRecipientsListListBox->clear();
  // Without a mail client the recipient list stays empty. The shared pointer keeps the client
  // alive while its lists are read.
  if (std::shared_ptr<TSMTPClient> client = SMTPClient()) {
    // The lock is held for the whole loop, as the rows are built straight from the client's own
    // lists.
    TMonitorLock lock(client->Monitor());
    for (const auto& list : client->FEmailRecipientsLists) {
      if (!list) continue;
      auto* item = new QListWidgetItem(Q(list->Description()), EmailRecipientsListListBox);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      // The report stores the GUIDs of its lists, so a list is matched by GUID and not by its
      // description, which is just the row's text.
      const bool chosen = std::find(aAutoreport.EmailRecipients.begin(), aAutoreport.EmailRecipients.end(),
                                    list->GUID()) != aAutoreport.EmailRecipients.end();
      item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
      // The GUID travels with the row as text; SetSettings parses it back from the same role.
      item->setData(Qt::UserRole, Q(GUIDToString(list->GUID())));
    }
  }
  EmailRecipientsListListBox->setUpdatesEnabled(true);
  SaveToFolderCheckBox->setChecked(aAutoreport.SaveToFolder);
  SaveToFolderButton->setText(Q(aAutoreport.SaveFolder));
}

// The reverse of GetSettings, field by field. It checks nothing itself: whether the values make
// sense is decided in OnIdle before the dialog accepts.
void TAutoreportSettingsForm::SetSettings(TAutoreport& aAutoreport) {
  aAutoreport.Active = ActiveCheckBox->isChecked();
  SchedulesSettingsFrame->SetSettings(aAutoreport.Schedules);
  if (FAutoreportSettingsFrame != nullptr) FAutoreportSettingsFrame->SetSettings(aAutoreport);
  aAutoreport.SendViaEmail = SendViaEmailCheckBox->isChecked();
  // The recipients are rebuilt from the checked rows, in row order, so clearing first prevents
  // duplicates when SetSettings runs twice.
  aAutoreport.EmailRecipients.clear();
  for (int i = 0; i < EmailRecipientsListListBox->count(); ++i) {
    const QListWidgetItem* item = EmailRecipientsListListBox->item(i);
    if (item->checkState() == Qt::Checked)
      aAutoreport.EmailRecipients.push_back(StringToGUID(item->data(Qt::UserRole).toString().toStdString()));
  }
  aAutoreport.SaveToFolder = SaveToFolderCheckBox->isChecked();
  // The path is stored even when saving to a folder is off, so the choice is still there when it
  // is switched on again.
  aAutoreport.SaveFolder = SaveToFolderButton->text().toStdString();
}

// Sets the enabled state of the controls, then gathers the answers into a plain state on which the
// shared rules decide. It changes no setting, so it can run as often as needed.
void TAutoreportSettingsForm::OnIdle() {
  const bool active = ActiveCheckBox->isChecked();
  SchedulesSettingsFrame->setEnabled(active);
  if (FAutoreportSettingsFrame != nullptr) FAutoreportSettingsFrame->SetEnabled(active);
  // Disabling the tab's page disables its children too. The list and the folder button below are
  // therefore usable only when the report is active and their own check box is set.
  DestinationTabItem->setEnabled(active);
  EmailRecipientsListListBox->setEnabled(SendViaEmailCheckBox->isChecked());
  SaveToFolderButton->setEnabled(SaveToFolderCheckBox->isChecked());
  TAutoreportSettingsState state;
  state.Active = active;
  // A report without a format frame has nothing to choose, so its formats count as valid.
  state.FormatsValid = FAutoreportSettingsFrame == nullptr || FAutoreportSettingsFrame->ValidateSettings();
  state.SendViaEmail = SendViaEmailCheckBox->isChecked();
  // Stops at the first checked row. With rows off, on, on it reads two rows and leaves the third.
  for (int i = 0; i < EmailRecipientsListListBox->count() && !state.AnyRecipientsChecked; ++i)
    state.AnyRecipientsChecked = EmailRecipientsListListBox->item(i)->checkState() == Qt::Checked;
  state.SaveToFolder = SaveToFolderCheckBox->isChecked();
  // Asks the file system on each call, so a folder created or deleted while the dialog is open is
  // noticed at the next one.
  state.FolderExists = FolderExists(SaveToFolderButton->text().toStdString());
  QPalette palette = SaveToFolderButton->palette();
  // The path turns red when the rules report a missing folder and goes back to black otherwise, so
  // both colours must be set each time.
  palette.setColor(QPalette::ButtonText, AutoreportFolderMissing(state) ? QColor(255, 0, 0) : QColor(0, 0, 0));
  SaveToFolderButton->setPalette(palette);
  OKButton->setEnabled(AutoreportSettingsConfirmable(state));
}

void TAutoreportSettingsForm::SaveToFolderButtonClick() {
  // An unset picker acts like a cancelled one: both give an empty string. The current path is
  // handed over as the starting folder.
  const std::string folder =
      ChooseFolder ? ChooseFolder(LoadResString(rsAutoreportSelectFolder), SaveToFolderButton->text().toStdString())
                   : std::string();
  // Cancelling keeps the folder chosen before.
  if (!folder.empty()) SaveToFolderButton->setText(Q(folder));
}

}  // namespace mrl
