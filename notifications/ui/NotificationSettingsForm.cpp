/*
 * Builds two modal dialogs, one for the settings of a single notification and one for a list of
 * notifications, plus the functions that run them and write the result back. In the settings
 * dialog, ticks in the lists and the channel page's values go into the model as the user changes
 * them, while strictness, tolerance, cooldown and normalization stay in the widgets until
 * ReadControls collects them. Settings and the test both collect first, so callers should take the
 * result from Settings rather than from Model. The list dialog redraws its rows from its model and
 * opens the settings dialog through a hook. Write-back to the caller's objects happens only after
 * exec returns Accepted.
 */
#include "notifications/ui/NotificationSettingsForm.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "notifications/CommandLineNotification.h"
#include "notifications/EmailNotification.h"
#include "notifications/MessengerNotification.h"
#include "notifications/SMSNotification.h"
#include "notifications/SoundNotification.h"
#include "notifications/forms/RecipientsEditModel.h"
#include "widgets/DecimalSpinBox.h"
#include "widgets/FormKit.h"
#include "notifications/ui/NotificationForms.h"
#include "widgets/Messages.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"

namespace mrl {

using ui::Q;
using ui::S;
using TGroup = TNotificationSettingsModel::TCheckGroup;

namespace {

constexpr int kSecondsPerDay = 24 * 3600;

// aParent is dereferenced for its style, so it must not be null. It also owns the button, which is
// why no caller deletes it.
QToolButton* Tool(QWidget* aParent, const char* aName, const TResourceString& aHint, QStyle::StandardPixmap aIcon) {
  auto* b = new QToolButton(aParent);
  b->setObjectName(aName);
  b->setToolTip(Q(aHint));
  b->setIcon(aParent->style()->standardIcon(aIcon));
  b->setAutoRaise(true);
  return b;
}

// Both pointers are filled by reference in AddOKCancelButtons, so the lines after that call
// already work on the new buttons. Being the default button, OK also answers Enter while it is
// enabled. Its connection to accept is what makes exec return Accepted, the value the Edit
// functions below test for.
QPushButton* AddButtons(QDialog* aForm, QBoxLayout* aLayout, QPushButton*& aOK, QPushButton*& aCancel) {
  AddOKCancelButtons(aForm, aLayout, aOK, aCancel);
  aCancel->setText(Q(rsCancelButton));
  aOK->setDefault(true);
  QObject::connect(aOK, &QPushButton::clicked, aForm, &QDialog::accept);
  return aOK;
}

}  // namespace

// Creates the common page, then the channel page, then the buttons, and only then loads the
// model's values into the common controls. UpdateEnabled dereferences OKButton and TestButton, so
// nothing may reach it before both exist. Mnemonics come last, when the labelled controls are all
// in place.
TNotificationSettingsForm::TNotificationSettingsForm(QWidget* aParent, TDevice* aDevice,
                                                     const TNotification& aNotification)
    : QDialog(aParent), Model(aDevice, aNotification) {
  setObjectName("NotificationSettingsForm");
  setWindowTitle(Q(TNotificationSettingsModel::Caption(aNotification.ClassType())));
  auto* layout = new QVBoxLayout(this);
  TabControl = new QTabWidget(this);
  TabControl->setObjectName("TabControl");
  layout->addWidget(TabControl, 1);

  auto* common = new QWidget(TabControl);
  common->setObjectName("CommonSettingsTabItem");
  auto* commonLayout = new QVBoxLayout(common);
  auto* eventsRow = new QHBoxLayout;
  auto* eventsLabel = new QLabel(Q(rsNotificationEvents), common);
  eventsLabel->setObjectName("EventsLabel");
  CheckAllSpeedButton = Tool(common, "CheckAllSpeedButton", rsNotificationCheckAll, QStyle::SP_DialogApplyButton);
  UncheckAllSpeedButton = Tool(common, "UncheckAllSpeedButton", rsNotificationUncheckAll, QStyle::SP_DialogResetButton);
  eventsRow->addWidget(eventsLabel, 1);
  eventsRow->addWidget(CheckAllSpeedButton);
  eventsRow->addWidget(UncheckAllSpeedButton);
  commonLayout->addLayout(eventsRow);
  // Both buttons get the same menu of four groups; the entries differ only in the checked value
  // they hand to CheckGroup.
  for (auto [button, checked] : {std::pair{CheckAllSpeedButton, true}, std::pair{UncheckAllSpeedButton, false}}) {
    auto* menu = new QMenu(button);
    menu->setObjectName("CheckUncheckPopupMenu");
    const std::pair<const TResourceString*, TGroup> items[] = {{&rsNotificationAllElements, TGroup::All},
                                                               {&rsNotificationAllErrors, TGroup::Errors},
                                                               {&rsNotificationAllWarnings, TGroup::Warnings},
                                                               {&rsNotificationAllThresholds, TGroup::Thresholds}};
    for (const auto& [text, group] : items) {
      // The init captures take copies, because the items array and the loop variables are gone by
      // the time the user picks an entry. C++17 also does not allow structured bindings to be
      // captured by plain name.
      menu->addAction(Q(*text), this, [this, group = group, checked = checked] { CheckGroup(group, checked); });
      if (group == TGroup::All) menu->addSeparator();
    }
    button->setMenu(menu);
    // With InstantPopup a click opens the menu at once, so the button needs no clicked handler of
    // its own.
    button->setPopupMode(QToolButton::InstantPopup);
  }
  EventsListBox = new QListWidget(common);
  EventsListBox->setObjectName("EventsListBox");
  eventsLabel->setBuddy(EventsListBox);
  commonLayout->addWidget(EventsListBox, 1);
  StrictConditionCheckBox = new QCheckBox(Q(rsNotificationStrictCondition), common);
  StrictConditionCheckBox->setObjectName("StrictConditionCheckBox");
  StrictConditionCheckBox->setToolTip(Q(rsNotificationStrictConditionHint));
  commonLayout->addWidget(StrictConditionCheckBox);
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  ToleranceSpinBox = new TIntegerSpinBox(common);
  ToleranceSpinBox->setObjectName("ToleranceSpinBox");
  // The range has to be set before the value is loaded, as QSpinBox clamps setValue to the current
  // range: under a plain spin box's default of 0 to 99, a tolerance of 500 would become 99. The
  // upper bound is the largest 32-bit int.
  ToleranceSpinBox->setRange(1, 2147483647);
  ToleranceSpinBox->setToolTip(Q(rsNotificationToleranceHint));
  CooldownTimeEdit = new QTimeEdit(common);
  CooldownTimeEdit->setObjectName("CooldownTimeEdit");
  // Showing seconds allows cooldowns under a minute. The longest time the editor can hold is
  // 23:59:59.
  CooldownTimeEdit->setDisplayFormat("HH:mm:ss");
  CooldownTimeEdit->setToolTip(Q(rsNotificationCooldownHint));
  auto* toleranceLabel = new QLabel(Q(rsNotificationTolerance), common);
  toleranceLabel->setObjectName("ToleranceLabel");
  toleranceLabel->setBuddy(ToleranceSpinBox);
  auto* cooldownLabel = new QLabel(Q(rsNotificationCooldown), common);
  cooldownLabel->setObjectName("CooldownLabel");
  cooldownLabel->setBuddy(CooldownTimeEdit);
  form->addRow(toleranceLabel, ToleranceSpinBox);
  form->addRow(cooldownLabel, CooldownTimeEdit);
  commonLayout->addLayout(form);
  NormalizationNotificationCheckBox = new QCheckBox(Q(rsNotificationNormalization), common);
  NormalizationNotificationCheckBox->setObjectName("NormalizationNotificationCheckBox");
  NormalizationNotificationCheckBox->setToolTip(Q(rsNotificationNormalizationHint));
  commonLayout->addWidget(NormalizationNotificationCheckBox);
  TabControl->addTab(common, Q(rsNotificationCommonSettings));
  AddSpecialSettingsPage();

  auto* bottom = new QHBoxLayout;
  TestButton = new QPushButton(Q(rsNotificationTestButton), this);
  TestButton->setObjectName("TestButton");
  bottom->addWidget(TestButton);
  bottom->addStretch(1);
  layout->addLayout(bottom);
  AddButtons(this, layout, OKButton, CancelButton);

  ShowEvents();
  StrictConditionCheckBox->setChecked(Model.StrictCondition);
  ToleranceSpinBox->setValue(Model.Tolerance);
  // Rounding absorbs floating-point error: 90 seconds is stored as 90 / 86400 and may come back
  // slightly below 90, which plain truncation would turn into 89. The modulo keeps the result
  // within a day, as QTime has no 24:00:00, so a cooldown of 1.0 is shown as 00:00:00.
  const int seconds = static_cast<int>(std::lround(Model.Cooldown * kSecondsPerDay)) % kSecondsPerDay;
  CooldownTimeEdit->setTime(QTime(0, 0).addSecs(seconds));
  NormalizationNotificationCheckBox->setChecked(Model.Normalization);
  // This is decided once, from the model as it was opened; UpdateEnabled does not look at it
  // again.
  NormalizationNotificationCheckBox->setEnabled(Model.NormalizationEnabled());
  // An item is matched to its model entry by position alone, so the list must keep the order of
  // Model.Items, as ShowEvents does. The bounds check also covers the -1 that row returns for an
  // item not in the list.
  connect(EventsListBox, &QListWidget::itemChanged, this, [this](QListWidgetItem* aItem) {
    const int row = EventsListBox->row(aItem);
    if (row >= 0 && row < static_cast<int>(Model.Items.size()))
      Model.Items[static_cast<std::size_t>(row)].Checked = aItem->checkState() == Qt::Checked;
    UpdateEnabled();
  });
  connect(TestButton, &QPushButton::clicked, this, [this] { TestButtonClick(); });
  resize(480, 560);
  // Loading the values has not led to UpdateEnabled, so the first state of OK and Test is set
  // explicitly.
  UpdateEnabled();
  ui::AddMnemonics(this);
}

// Adds no tab when the model has no page. Otherwise the dynamic type of the page model picks the
// controls; the fields of the other kind stay null, so code using them must check first. A page of
// neither type would give an empty tab. The handlers keep raw pointers into Model.Page, so it must
// not be replaced while the form is open.
void TNotificationSettingsForm::AddSpecialSettingsPage() {
  if (!Model.Page) return;
  auto* page = new QWidget(TabControl);
  page->setObjectName("SpecialSettingsTabItem");
  auto* layout = new QVBoxLayout(page);
  if (auto* lists = dynamic_cast<TRecipientsPageModel*>(Model.Page.get())) {
    auto* label = new QLabel(Q(rsRecipientsListsLabel), page);
    label->setObjectName("RecipientsListsLabel");
    RecipientsListsListBox = new QListWidget(page);
    RecipientsListsListBox->setObjectName("RecipientsListsListBox");
    label->setBuddy(RecipientsListsListBox);
    // The rows are filled before itemChanged is connected. This method runs before the constructor
    // creates OKButton, so a handler firing here would lead UpdateEnabled to a null pointer.
    for (const auto& item : lists->Items) {
      auto* line = new QListWidgetItem(Q(item.Text), RecipientsListsListBox);
      line->setFlags(line->flags() | Qt::ItemIsUserCheckable);
      line->setCheckState(item.Checked ? Qt::Checked : Qt::Unchecked);
    }
    // As with the events, the row number is the index into the page's items, so both must keep the
    // same order. Each tick is stored at once and OK and Test are evaluated again.
    connect(RecipientsListsListBox, &QListWidget::itemChanged, this, [this, lists](QListWidgetItem* aItem) {
      const int row = RecipientsListsListBox->row(aItem);
      if (row >= 0 && row < static_cast<int>(lists->Items.size()))
        lists->Items[static_cast<std::size_t>(row)].Checked = aItem->checkState() == Qt::Checked;
      UpdateEnabled();
    });
    layout->addWidget(label);
    layout->addWidget(RecipientsListsListBox, 1);
  } else if (auto* command = dynamic_cast<TCommandLinePageModel*>(Model.Page.get())) {
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // The text is passed to the constructor, ahead of the textChanged connection, for the same
    // reason: UpdateEnabled cannot run yet.
    CommandLineEdit = new QLineEdit(Q(command->CommandLine), page);
    CommandLineEdit->setObjectName("CommandLineEdit");
    auto* browse =
        CommandLineEdit->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    browse->setObjectName("CommandLineButton");
    browse->setToolTip(Q(rsCommandLineButtonHint));
    UserArgumentEdit = new QLineEdit(Q(command->UserArgument), page);
    UserArgumentEdit->setObjectName("UserArgumentEdit");
    HideWindowCheckBox = new QCheckBox(Q(rsCommandLineHideWindow), page);
    HideWindowCheckBox->setObjectName("HideWindowCheckBox");
    HideWindowCheckBox->setChecked(command->HideWindow);
    JSONArgumentCheckBox = new QCheckBox(Q(rsCommandLineJSONArgument), page);
    JSONArgumentCheckBox->setObjectName("JSONArgumentCheckBox");
    JSONArgumentCheckBox->setChecked(command->JSONArgument);
    form->addRow(Q(rsCommandLineLabel), CommandLineEdit);
    form->addRow(Q(rsCommandLineUserArgument), UserArgumentEdit);
    layout->addLayout(form);
    layout->addWidget(HideWindowCheckBox);
    layout->addWidget(JSONArgumentCheckBox);
    layout->addStretch(1);
    // Of the four controls on this page only the command line has OK and Test evaluated again; the
    // other three just store their value.
    connect(CommandLineEdit, &QLineEdit::textChanged, this, [this, command](const QString& t) {
      command->CommandLine = S(t);
      UpdateEnabled();
    });
    connect(browse, &QAction::triggered, this, [this] {
      Guarded([this] {
        const std::string file =
            ExecuteOpenDialog(LoadResString(rsCommandLinePathCaption), LoadResString(rsCommandLineAllFiles) + "*.*", {},
                              {TFileDialogOption::Resizable});
        CommandLineEdit->setFocus();
        // A chosen path replaces the whole text, including arguments typed after the old path.
        // setText emits textChanged, so the model and the buttons follow without further calls. An
        // empty result leaves the text as it was.
        if (!file.empty()) CommandLineEdit->setText(Q(file));
      });
    });
    connect(UserArgumentEdit, &QLineEdit::textChanged, this,
            [command](const QString& t) { command->UserArgument = S(t); });
    connect(HideWindowCheckBox, &QCheckBox::toggled, this, [command](bool on) { command->HideWindow = on; });
    connect(JSONArgumentCheckBox, &QCheckBox::toggled, this, [command](bool on) { command->JSONArgument = on; });
  }
  TabControl->addTab(page, Q(rsNotificationSpecialSettings));
}

// Rebuilds the rows in the order of Model.Items, so that row n stands for item n, which the
// itemChanged handler depends on. The rebuild also drops the current row.
void TNotificationSettingsForm::ShowEvents() {
  // The items are already in the list when their check state is set, so each would emit
  // itemChanged and be written back to the model. The blocker silences only the widget; the item
  // model inside it still notifies the view, so the rows are drawn as usual.
  const QSignalBlocker block(EventsListBox);
  EventsListBox->clear();
  for (const auto& item : Model.Items) {
    auto* line = new QListWidgetItem(Q(item.Text), EventsListBox);
    line->setFlags(line->flags() | Qt::ItemIsUserCheckable);
    line->setCheckState(item.Checked ? Qt::Checked : Qt::Unchecked);
  }
}

// The model decides which events belong to the group, and the list is redrawn from it instead of
// being ticked row by row. Because ShowEvents blocks itemChanged, UpdateEnabled has to be called
// here by hand.
void TNotificationSettingsForm::CheckGroup(TGroup aGroup, bool aChecked) {
  Model.Check(aGroup, aChecked);
  ShowEvents();
  UpdateEnabled();
}

// Mirrors the loading done at the end of the constructor; a setting added to the common page
// without its own handler needs a line in both places. The event ticks and channel values are left
// out because their handlers have already stored them.
void TNotificationSettingsForm::ReadControls() {
  Model.StrictCondition = StrictConditionCheckBox->isChecked();
  Model.Tolerance = ToleranceSpinBox->value();
  // Seconds since midnight become a fraction of a day: 00:15:00 gives 900 / 86400, about 0.0104.
  // The cast comes before the division, since dividing integers would give 0 for every time of
  // day.
  Model.Cooldown = static_cast<double>(QTime(0, 0).secsTo(CooldownTimeEdit->time())) / kSecondsPerDay;
  Model.Normalization = NormalizationNotificationCheckBox->isChecked();
}

// The reference points into the form and is valid only as long as the form lives. A later change
// in the controls shows up in it only after another call.
const TNotificationSettingsModel& TNotificationSettingsForm::Settings() {
  ReadControls();
  return Model;
}

// Judges what is already in Model and does not read the controls first. Testing is allowed under
// the same condition as accepting.
void TNotificationSettingsForm::UpdateEnabled() {
  OKButton->setEnabled(Model.CanAccept());
  TestButton->setEnabled(Model.CanAccept());
}

// Collects the controls first, so the test uses the values on screen even though OK has not been
// pressed.
void TNotificationSettingsForm::TestButtonClick() {
  ReadControls();
  try {
    // The lambda captures by reference, so the worker reads the form's own Model, not a copy. This
    // relies on RunOnWorker not returning before the work has ended and on nothing changing Model
    // meanwhile. The flag passed in is ignored, so the test does not react to it.
    ui::RunOnWorker(this, LoadResString(rsNotificationTestCaption), LoadResString(rsNotificationTesting), false,
                    [&](const std::atomic<bool>&) { RunNotificationTest(Model); });
  } catch (const std::exception& e) {
    // An exception leaving RunOnWorker counts as a failed test; returning here keeps the
    // completion message for runs that ended without one.
    ShowError(e.what());
    return;
  }
  ShowMessage(LoadResString(rsNotificationTestCompleted));
}

// Cancelling returns before SetSettings, so aNotification keeps its values. The result is taken
// through Settings because the tolerance, the cooldown and the two check boxes of the common page
// reach the model only there.
bool EditNotification(QWidget* aParent, TDevice* aDevice, TNotification& aNotification) {
  TNotificationSettingsForm form(aParent, aDevice, aNotification);
  if (form.exec() != QDialog::Accepted) return false;
  form.Settings().SetSettings(aNotification);
  return true;
}

// ---- The notifications dialog

TNotficationsForm::TNotficationsForm(QWidget* aParent, std::unique_ptr<TNotificationsFormModel> aModel)
    : QDialog(aParent), Model(std::move(aModel)) {
  setObjectName("NotficationsForm");
  setWindowTitle(Q(Model->Caption()));
  // Add and EditSelected call this hook without checking it, and calling an empty std::function
  // throws, so a replacement must be callable. The device is asked from the model at each call.
  EditNotificationHook = [this](TNotification& aNotification) {
    return EditNotification(this, Model->Device(), aNotification);
  };
  auto* layout = new QVBoxLayout(this);
  ToolBar = new QWidget(this);
  ToolBar->setObjectName("ToolBar");
  auto* row = new QHBoxLayout(ToolBar);
  row->setContentsMargins(0, 0, 0, 0);
  struct TAdd {
    const char* Name;
    const TResourceString* Hint;
    QStyle::StandardPixmap Icon;
  };
  // Entry i creates the class at OfferedNotificationClasses()[i], so the order must match that
  // list and the list must have at least as many entries. UpdateNotificationsList repeats the
  // icons in the same order; a new kind needs an entry in both tables.
  const TAdd adds[] = {{"AddSoundNotificationSpeedButton", &rsAddSoundNotification, QStyle::SP_MediaVolume},
                       {"AddEmailNotificationSpeedButton", &rsAddEmailNotification, QStyle::SP_DialogYesButton},
                       {"AddSMSNotificationSpeedButton", &rsAddSMSNotification, QStyle::SP_MessageBoxInformation},
                       {"AddTelegramNotificationSpeedButton", &rsAddTelegramNotification, QStyle::SP_ArrowRight},
                       {"AddViberSpeedButton", &rsAddViberNotification, QStyle::SP_ArrowForward},
                       {"CommandLineNotificationSpeedButton", &rsAddCommandLineNotification, QStyle::SP_ComputerIcon}};
  for (std::size_t i = 0; i < std::size(adds); ++i) {
    QToolButton* b = Tool(ToolBar, adds[i].Name, *adds[i].Hint, adds[i].Icon);
    row->addWidget(b);
    const TNotificationClass kind = OfferedNotificationClasses()[i];
    connect(b, &QToolButton::clicked, this, [this, kind] { Add(kind); });
  }
  EditNotificationSpeedButton =
      Tool(ToolBar, "EditNotificationSpeedButton", rsEditNotification, QStyle::SP_FileDialogDetailedView);
  RemoveNotificationSpeedButton =
      Tool(ToolBar, "RemoveNotificationSpeedButton", rsRemoveNotification, QStyle::SP_DialogDiscardButton);
  row->addWidget(EditNotificationSpeedButton);
  row->addWidget(RemoveNotificationSpeedButton);
  row->addStretch(1);
  layout->addWidget(ToolBar);
  NotificationsListBox = new QListWidget(this);
  NotificationsListBox->setObjectName("NotificationsListBox");
  layout->addWidget(NotificationsListBox, 1);
  AddButtons(this, layout, OKButton, CancelButton);
  connect(EditNotificationSpeedButton, &QToolButton::clicked, this, [this] { EditSelected(); });
  connect(RemoveNotificationSpeedButton, &QToolButton::clicked, this, [this] { RemoveSelected(); });
  connect(NotificationsListBox, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { EditSelected(); });
  // The row number is the notification's index in the model. The tick changes only this form's
  // model at first and goes to the devices with the rest after OK.
  connect(NotificationsListBox, &QListWidget::itemChanged, this, [this](QListWidgetItem* aItem) {
    Model->SetActive(static_cast<std::size_t>(NotificationsListBox->row(aItem)), aItem->checkState() == Qt::Checked);
  });
  resize(560, 360);
  // The itemChanged handler is already connected at this point; the first fill does not trigger it
  // because the method blocks the list's signals.
  UpdateNotificationsList();
  ui::AddMnemonics(this);
}

// Row n stands for Notifications()[n], and the edit, remove and tick handlers index the model on
// that basis. Anything that adds or removes a notification must therefore call this before the
// user can act again. Clearing drops the current row, and it is not restored here.
void TNotficationsForm::UpdateNotificationsList() {
  // Without the blocker, setting the check states would call SetActive for rows of a list still
  // being built.
  const QSignalBlocker block(NotificationsListBox);
  NotificationsListBox->clear();
  const auto& kinds = OfferedNotificationClasses();
  const QStyle::StandardPixmap icons[] = {QStyle::SP_MediaVolume,           QStyle::SP_DialogYesButton,
                                          QStyle::SP_MessageBoxInformation, QStyle::SP_ArrowRight,
                                          QStyle::SP_ArrowForward,          QStyle::SP_ComputerIcon};
  for (const auto& n : Model->Notifications()) {
    auto* line = new QListWidgetItem(Q(n->Description()), NotificationsListBox);
    line->setFlags(line->flags() | Qt::ItemIsUserCheckable);
    line->setCheckState(n->Active() ? Qt::Checked : Qt::Unchecked);
    // The position among the offered classes picks the icon: a class found at index 2 gets
    // SP_MessageBoxInformation. A class that is not offered still gets a row, only without an
    // icon.
    const auto kind = std::find(kinds.begin(), kinds.end(), n->ClassType());
    if (kind != kinds.end()) line->setIcon(style()->standardIcon(icons[kind - kinds.begin()]));
  }
}

// The new notification belongs to the local pointer until the user confirms. On cancel it is
// destroyed without having entered the model; on OK, Append takes it over.
void TNotficationsForm::Add(TNotificationClass aClass) {
  Guarded([&] {
    std::unique_ptr<TNotification> notification = Model->New(aClass);
    if (EditNotificationHook(*notification)) Model->Append(std::move(notification));
    UpdateNotificationsList();
  });
}

// Also runs on a double-click. The notification is edited in place inside the model, so the rows
// are redrawn only when the hook reports a confirmed change, which may alter the description.
void TNotficationsForm::EditSelected() {
  const int row = NotificationsListBox->currentRow();
  if (row < 0) return;
  Guarded([&] {
    if (EditNotificationHook(*Model->Notifications()[static_cast<std::size_t>(row)])) UpdateNotificationsList();
  });
}

// currentRow is -1 when nothing is selected; without the check the cast to size_t would turn that
// into a huge index. The question quotes the row's text, so it is put together while the row still
// exists.
void TNotficationsForm::RemoveSelected() {
  const int row = NotificationsListBox->currentRow();
  if (row < 0) return;
  Guarded([&] {
    if (!AskYesNo(WithValue(rsRemoveNotificationQuestion, S(NotificationsListBox->item(row)->text())))) return;
    Model->Remove(static_cast<std::size_t>(row));
    UpdateNotificationsList();
  });
}

// The dialog edits the model built from aDevice, and aDevice is written only after OK. The form is
// a local object, so its model has to be applied before returning.
bool EditDeviceNotifications(QWidget* aParent, TDevice& aDevice) {
  TNotficationsForm form(aParent, std::make_unique<TNotificationsFormModel>(aDevice));
  if (form.exec() != QDialog::Accepted) return false;
  form.Model->SetDeviceNotifications(aDevice);
  return true;
}

// The model is created without a device, and aDevices is not used until after OK. The
// notifications the devices already have are therefore not shown to the user.
bool EditDevicesNotifications(QWidget* aParent, const std::vector<TDevice*>& aDevices) {
  TNotficationsForm form(aParent, std::make_unique<TNotificationsFormModel>());
  if (form.exec() != QDialog::Accepted) return false;
  form.Model->SetDevicesNotifications(aDevices);
  return true;
}

}  // namespace mrl
