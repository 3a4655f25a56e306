/*
 * Builds the modal settings dialogs of the e-mail, GSM and messenger clients. Each form reads the
 * client into its Model, fills the widgets from it and then connects handlers that write every
 * edit straight back to the Model. The test buttons therefore work with what is on screen, before
 * anything is saved. The Edit functions at the end of each section run a form and copy the Model
 * to the client only when it was accepted. Inside the constructors the order matters: model first,
 * widgets next, initial values after that and connections last.
 */
#include "notifications/ui/ChannelSettingsForms.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "notifications/forms/RecipientsEditModel.h"
#include "widgets/DecimalSpinBox.h"
#include "widgets/FormKit.h"
#include "notifications/ui/NotificationForms.h"
#include "notifications/ui/RecipientsForm.h"
#include "widgets/Messages.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"

namespace mrl {

using ui::Q;
using ui::S;

namespace {

// Cancel and an empty answer both come back as an empty string, so callers need a single test to
// give up.
std::string AskText(QWidget* aParent, const TResourceString& aCaption, const TResourceString& aPrompt) {
  bool ok = false;
  const QString text = QInputDialog::getText(aParent, Q(aCaption), Q(aPrompt), QLineEdit::Normal, {}, &ok);
  return ok ? S(text) : std::string();
}

// What a title bar takes beside its text: the icon, three buttons, margins.
constexpr int kTitleBarExtras = 160;

// The buddy gives keyboard focus to the field when the label's mnemonic is used; it may be null
// for a label that stands beside plain text.
QLabel* Label(QWidget* aParent, const char* aName, const TResourceString& aText, QWidget* aBuddy) {
  auto* label = new QLabel(Q(aText), aParent);
  label->setObjectName(aName);
  label->setBuddy(aBuddy);
  return label;
}

// The buttons are returned through references to the form's own pointers, so this must run before
// any UpdateEnabled that touches OKButton. Accepting only closes the dialog with a result; saving
// is left to the Edit functions.
void Buttons(QDialog* aForm, QBoxLayout* aLayout, QPushButton*& aOK, QPushButton*& aCancel) {
  AddOKCancelButtons(aForm, aLayout, aOK, aCancel);
  aCancel->setText(Q(rsCancelButton));
  aOK->setDefault(true);
  QObject::connect(aOK, &QPushButton::clicked, aForm, &QDialog::accept);
}

}  // namespace

// ---- E-mail

TSMTPSettingsForm::TSMTPSettingsForm(QWidget* aParent, const TSMTPClient& aClient) : QDialog(aParent) {
  setObjectName("SMTPSettingsForm");
  setWindowTitle(Q(rsSMTPSettingsCaption));
  // Comes before the widgets are made, because they take their initial texts from the Model.
  Model.ReadClient(aClient);
  // The prompt is held in a member and TestButtonClick calls it through that, so the way of asking
  // can be exchanged without touching the test itself.
  AskAddress = [this] { return AskText(this, rsTestCaption, rsSMTPTestPrompt); };
  auto* layout = new QVBoxLayout(this);
  TabControl = new QTabWidget(this);
  TabControl->setObjectName("TabControl");
  layout->addWidget(TabControl, 1);

  auto* sender = new QWidget(TabControl);
  sender->setObjectName("SenderTabItem");
  auto* form = new QFormLayout(sender);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  ServerEdit = new QLineEdit(Q(Model.Server), sender);
  ServerEdit->setObjectName("ServerEdit");
  PortSpinBox = new TIntegerSpinBox(sender);
  PortSpinBox->setObjectName("PortSpinBox");
  // QSpinBox clamps values to its range, so the range has to be set before the port is shown.
  PortSpinBox->setRange(1, 65535);
  UseTLSComboBox = new QComboBox(sender);
  UseTLSComboBox->setObjectName("UseTLSComboBox");
  // The item order must be that of TLSItems(), because Model.TLSIndex and PickTLS work with the
  // position in this list.
  for (const auto& item : TSMTPSettingsModel::TLSItems()) UseTLSComboBox->addItem(Q(*item.Text), item.Mode);
  EmailEdit = new QLineEdit(Q(Model.Email), sender);
  EmailEdit->setObjectName("EmailEdit");
  AuthenticationCheckBox = new QCheckBox(Q(rsSMTPAuthentication), sender);
  AuthenticationCheckBox->setObjectName("AuthenticationCheckBox");
  UsernameEdit = new QLineEdit(Q(Model.Username), sender);
  UsernameEdit->setObjectName("UsernameEdit");
  PasswordEdit = ui::PasswordEdit(sender, "PasswordEdit", Q(rsShowPassword));
  PasswordEdit->setText(Q(Model.Password));
  UsernameLabel = Label(sender, "UsernameLabel", rsSMTPUsername, UsernameEdit);
  PasswordLabel = Label(sender, "PasswordLabel", rsSMTPPassword, PasswordEdit);
  TestButton = new QPushButton(Q(rsSMTPTest), sender);
  TestButton->setObjectName("TestButton");
  form->addRow(Label(sender, "ServerLabel", rsSMTPServer, ServerEdit), ServerEdit);
  form->addRow(Label(sender, "PortLabel", rsSMTPPort, PortSpinBox), PortSpinBox);
  form->addRow(Label(sender, "UseTLSLabel", rsSMTPSecureConnection, UseTLSComboBox), UseTLSComboBox);
  form->addRow(Label(sender, "EmailLabel", rsSMTPEmail, EmailEdit), EmailEdit);
  form->addRow(AuthenticationCheckBox);
  form->addRow(UsernameLabel, UsernameEdit);
  form->addRow(PasswordLabel, PasswordEdit);
  form->addRow(TestButton);
  TabControl->addTab(sender, Q(rsSenderTab));

  // The factory lets the page, which is shared by all three forms, create new lists of the type
  // that this client uses.
  RecipientsPage = new TRecipientsListsPage(TabControl, [] { return std::make_unique<TEmailRecipients>(); });
  // The page works on the lists in the Model, so changes to recipients wait for OK just like the
  // other fields.
  BindRecipientsLists(*RecipientsPage, Model.Lists);
  TabControl->addTab(RecipientsPage, Q(rsRecipientsTab));
  Buttons(this, layout, OKButton, CancelButton);

  // The stored port is shown; picking an item later proposes its port.
  PortSpinBox->setValue(Model.Port);
  // The initial values are set before the connections below, so filling the form doesn't run the
  // handlers and write back to the Model.
  UseTLSComboBox->setCurrentIndex(Model.TLSIndex);
  AuthenticationCheckBox->setChecked(Model.Authentication);
  connect(ServerEdit, &QLineEdit::textChanged, this, [this](const QString& t) { Model.Server = S(t); });
  // The cast loses nothing, as the spin box is limited to 1..65535.
  connect(PortSpinBox, &QSpinBox::valueChanged, this, [this](int v) { Model.Port = static_cast<uint16_t>(v); });
  // The activated signal comes only from a choice by the user, not from setCurrentIndex. PickTLS
  // may change Model.Port, and setValue then shows it; the valueChanged handler that follows
  // stores the same number again.
  connect(UseTLSComboBox, &QComboBox::activated, this, [this](int aIndex) {
    Model.PickTLS(aIndex);
    PortSpinBox->setValue(Model.Port);
  });
  connect(EmailEdit, &QLineEdit::textChanged, this, [this](const QString& t) { Model.Email = S(t); });
  connect(AuthenticationCheckBox, &QCheckBox::toggled, this, [this](bool on) {
    Model.Authentication = on;
    UpdateEnabled();
  });
  connect(UsernameEdit, &QLineEdit::textChanged, this, [this](const QString& t) { Model.Username = S(t); });
  connect(PasswordEdit, &QLineEdit::textChanged, this, [this](const QString& t) { Model.Password = S(t); });
  connect(TestButton, &QPushButton::clicked, this, [this] { TestButtonClick(); });
  // The title bar shows the whole title: window managers set it in a bold
  // face at most, beside an icon and three buttons.
  QFont titleFont = font();
  titleFont.setBold(true);
  // The width is the larger of 360 and the title plus its extras: a 250 pixel title gives 410, a
  // 150 pixel one gives 310 and so 360.
  setMinimumSize(std::max(360, QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + kTitleBarExtras), 420);
  UpdateEnabled();
  // Runs last, when all the widgets and their texts exist.
  ui::AddMnemonics(this);
}

// Labels are switched together with their fields, so the pair looks inactive as a whole. The texts
// stay in the Model while disabled, so ticking authentication again brings them back.
void TSMTPSettingsForm::UpdateEnabled() {
  // The casts give the braced list one element type; without them the mixed label and edit
  // pointers would not deduce.
  for (QWidget* w : {static_cast<QWidget*>(UsernameLabel), static_cast<QWidget*>(UsernameEdit),
                     static_cast<QWidget*>(PasswordLabel), static_cast<QWidget*>(PasswordEdit)})
    w->setEnabled(Model.CredentialsEnabled());
}

void TSMTPSettingsForm::TestButtonClick() {
  // The Model is asked first whether a test is possible at all, so the user isn't prompted for an
  // address that could not be used.
  if (const std::string refusal = Model.TestRefusal(); !refusal.empty()) {
    ShowError(refusal);
    return;
  }
  const std::string address = AskAddress();
  if (address.empty()) return;
  try {
    // The lambda borrows the local address by reference, so it relies on RunOnWorker not returning
    // before the work has ended. A failure of the sending is expected to surface from this call,
    // where the catch shows it and skips the success message.
    ui::RunOnWorker(this, LoadResString(rsTestCaption), LoadResString(rsSMTPTestSending), false,
                    [&](const std::atomic<bool>&) { Model.SendTestEmail(address); });
  } catch (const std::exception& e) {
    ShowError(e.what());
    return;
  }
  ShowMessage(LoadResString(rsSMTPTestSent));
}

// Returns true only when the client was written. After Cancel or closing the window the Model is
// dropped along with the form.
bool EditSMTPClientSettings(QWidget* aParent, TSMTPClient& aClient) {
  TSMTPSettingsForm form(aParent, aClient);
  if (form.exec() != QDialog::Accepted) return false;
  form.Model.WriteClient(aClient);
  return true;
}

// ---- GSM

TGSMSettingsForm::TGSMSettingsForm(QWidget* aParent, const TGSMClient& aClient) : QDialog(aParent) {
  setObjectName("GSMSettingsForm");
  setWindowTitle(Q(rsGSMSettingsCaption));
  Model.LoadSettings(aClient);
  AskNumber = [this] { return AskText(this, rsTestCaption, rsGSMTestSMSPrompt); };
  auto* layout = new QVBoxLayout(this);
  TabControl = new QTabWidget(this);
  TabControl->setObjectName("TabControl");
  layout->addWidget(TabControl, 1);
  auto* sender = new QWidget(TabControl);
  sender->setObjectName("SenderTabItem");
  auto* form = new QFormLayout(sender);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  PortComboBox = new QComboBox(sender);
  PortComboBox->setObjectName("PortComboBox");
  // A port the system does not list (a USB modem's alias) can be typed.
  PortComboBox->setEditable(true);
  // Reserves room for about 14 characters, so the box doesn't shrink when there are no ports to
  // list.
  PortComboBox->setMinimumContentsLength(14);
  RefreshPortsButton = new QPushButton(Q(rsGSMRefreshPorts), sender);
  RefreshPortsButton->setObjectName("RefreshPortsButton");
  auto* portRow = new QHBoxLayout;
  portRow->addWidget(PortComboBox, 1);
  portRow->addWidget(RefreshPortsButton);
  form->addRow(Label(sender, "PortLabel", rsGSMPort, PortComboBox), portRow);
  BaudRateComboBox = new QComboBox(sender);
  BaudRateComboBox->setObjectName("BaudRateComboBox");
  // Items follow the order of BaudRates(), since Model.BaudIndex is a position in that list and
  // not the rate itself.
  for (uint32_t rate : TGSMSettingsModel::BaudRates()) BaudRateComboBox->addItem(QString::number(rate));
  form->addRow(Label(sender, "BaudRateLabel", rsGSMBaudRate, BaudRateComboBox), BaudRateComboBox);
  TestGSMButton = new QPushButton(Q(rsGSMTestModem), sender);
  TestGSMButton->setObjectName("TestGSMButton");
  TestGSMButton->setToolTip(Q(rsGSMTestModemHint));
  form->addRow(TestGSMButton);
  SignalProgressBar = new QProgressBar(sender);
  SignalProgressBar->setObjectName("SignalProgressBar");
  // The bar runs from -113 to -53, and the same two limits are used to reset and clamp it in
  // TestGSMButtonClick; change them together.
  SignalProgressBar->setRange(-113, -53);
  SignalProgressBar->setValue(-113);
  SignalProgressBar->setTextVisible(false);
  SignalQualityLabel = new QLabel(sender);
  SignalQualityLabel->setObjectName("SignalQualityLabel");
  form->addRow(Label(sender, "SignalLabel", rsGSMSignalLevel, SignalProgressBar), SignalProgressBar);
  form->addRow(QString(), SignalQualityLabel);
  RegistrationValueLabel = new QLabel(sender);
  RegistrationValueLabel->setObjectName("RegistrationValueLabel");
  // Has no buddy, because the value beside it is plain text that cannot take focus.
  form->addRow(Label(sender, "RegistrationLabel", rsGSMRegistrationStatus, nullptr), RegistrationValueLabel);
  auto* format = new QGroupBox(Q(rsGSMMessageFormat), sender);
  format->setObjectName("MessageFormatGroupBox");
  auto* formatLayout = new QVBoxLayout(format);
  InformationRadioButton = new QRadioButton(Q(rsGSMInformation), format);
  InformationRadioButton->setObjectName("InformationRadioButton");
  InformationRadioButton->setToolTip(Q(rsGSMInformationHint));
  EconomyRadioButton = new QRadioButton(Q(rsGSMEconomy), format);
  EconomyRadioButton->setObjectName("EconomyRadioButton");
  EconomyRadioButton->setToolTip(Q(rsGSMEconomyHint));
  formatLayout->addWidget(InformationRadioButton);
  formatLayout->addWidget(EconomyRadioButton);
  form->addRow(format);
  TestSMSButton = new QPushButton(Q(rsGSMTestSMS), sender);
  TestSMSButton->setObjectName("TestSMSButton");
  form->addRow(TestSMSButton);
  TabControl->addTab(sender, Q(rsSenderTab));
  RecipientsPage = new TRecipientsListsPage(TabControl, [] { return std::make_unique<TSMSRecipients>(); });
  BindRecipientsLists(*RecipientsPage, Model.Lists);
  TabControl->addTab(RecipientsPage, Q(rsRecipientsTab));
  Buttons(this, layout, OKButton, CancelButton);

  // Needs the OK button and both test buttons to exist already, as it ends in UpdateEnabled.
  FillPorts();
  BaudRateComboBox->setCurrentIndex(Model.BaudIndex);
  (Model.Encoding == TPDUDataEncoding::pdeUCS2 ? InformationRadioButton : EconomyRadioButton)->setChecked(true);
  // Fires both for a picked port and for each typed character, so the buttons follow the text as
  // it is entered.
  connect(PortComboBox, &QComboBox::currentTextChanged, this, [this](const QString& t) {
    Model.Port = S(t);
    UpdateEnabled();
  });
  // Reads the ports anew and drops the current choice, including a typed one, so the user has to
  // choose again from the fresh list.
  connect(RefreshPortsButton, &QPushButton::clicked, this, [this] {
    Model.Ports = TGSMSettingsModel::SystemPorts();
    Model.Port.clear();
    FillPorts();
  });
  connect(BaudRateComboBox, &QComboBox::currentIndexChanged, this, [this](int i) {
    Model.BaudIndex = i;
    UpdateEnabled();
  });
  // One connection is enough: the two radio buttons share a parent and exclude each other, so
  // choosing economy switches this one off and the handler gets false.
  connect(InformationRadioButton, &QRadioButton::toggled, this,
          [this](bool on) { Model.Encoding = on ? TPDUDataEncoding::pdeUCS2 : TPDUDataEncoding::pdeGSM7; });
  connect(TestGSMButton, &QPushButton::clicked, this, [this] { TestGSMButtonClick(); });
  connect(TestSMSButton, &QPushButton::clicked, this, [this] { TestSMSButtonClick(); });
  setMinimumSize(360, 420);
  UpdateEnabled();
  ui::AddMnemonics(this);
}

// Rebuilds the drop-down from Model.Ports and then shows Model.Port in it, whether or not that
// port is in the list.
void TGSMSettingsForm::FillPorts() {
  // Without the blocker, clear() and the first addItem would emit currentTextChanged, and its
  // handler would overwrite Model.Port before it is looked up below.
  const QSignalBlocker block(PortComboBox);
  PortComboBox->clear();
  for (const std::string& port : Model.Ports) PortComboBox->addItem(Q(port));
  const int index = PortComboBox->findText(Q(Model.Port));
  PortComboBox->setCurrentIndex(index);
  // A port that is not listed gives index -1, which leaves the edit field blank, so the stored
  // name is put back as typed text.
  if (index < 0) PortComboBox->setEditText(Q(Model.Port));
  // Called directly because the blocked signals could not trigger it.
  UpdateEnabled();
}

// The same condition rules saving and both tests, so a test cannot be started with settings that
// OK would refuse.
void TGSMSettingsForm::UpdateEnabled() {
  const bool ok = Model.CanAccept();
  OKButton->setEnabled(ok);
  TestGSMButton->setEnabled(ok);
  TestSMSButton->setEnabled(ok);
}

// Old readings are wiped before the test, so after a failure the form doesn't show the results of
// an earlier run.
void TGSMSettingsForm::TestGSMButtonClick() {
  RegistrationValueLabel->clear();
  SignalProgressBar->setValue(-113);
  SignalQualityLabel->clear();
  // The log and status live outside the try block: the worker fills them by reference, and the log
  // must still be there in the catch to show how far the exchange got.
  std::vector<std::string> log;
  TGSMSettingsModel::TModemStatus status;
  try {
    ui::RunOnWorker(this, LoadResString(rsTestCaption), LoadResString(rsGSMTestModemRunning), false,
                    [&](const std::atomic<bool>&) { status = Model.TestModem(log, PortLockWait); });
  } catch (const EGSMException& e) {
    ShowError(e.what());
    std::string text;
    for (const std::string& line : log) text += line + "\n";
    ShowMemo(LoadResString(rsGSMExchangeLog), text, false);
    return;
  } catch (...) {
    ApplicationException(std::current_exception());
    return;
  }
  RegistrationValueLabel->setText(Q(status.Registration));
  // QProgressBar ignores a value outside its range, so the reading is clamped: -120 gives an empty
  // bar at -113, and -40 a full one at -53.
  SignalProgressBar->setValue(std::clamp(status.DBM, -113, -53));
  SignalQualityLabel->setText(Q(status.Quality));
}

// Sends with the Model as it stands, so the chosen port, speed and message format can be tried
// before OK.
void TGSMSettingsForm::TestSMSButtonClick() {
  const std::string number = AskNumber();
  if (number.empty()) return;
  std::vector<std::string> log;
  try {
    ui::RunOnWorker(this, LoadResString(rsTestCaption), LoadResString(rsGSMTestSMSSending), false,
                    [&](const std::atomic<bool>&) { Model.SendTestSMS(number, log, PortLockWait); });
  } catch (const EGSMException& e) {
    ShowError(e.what());
    std::string text;
    for (const std::string& line : log) text += line + "\n";
    ShowMemo(LoadResString(rsGSMExchangeLog), text, false);
    return;
  } catch (const std::exception& e) {
    ShowError(e.what());
    return;
  }
  ShowMessage(LoadResString(rsGSMTestSMSSent));
}

// The form works on its own Model, so the client gets the new settings in one step here, after OK.
bool EditGSMClientSettings(QWidget* aParent, TGSMClient& aClient) {
  TGSMSettingsForm form(aParent, aClient);
  if (form.exec() != QDialog::Accepted) return false;
  form.Model.SaveSettings(aClient);
  return true;
}

// ---- Messengers

TMessengerSettingsForm::TMessengerSettingsForm(QWidget* aParent, TMessengerSettingsModel::TKind aKind,
                                               TMessengerClient& aClient)
    : QDialog(aParent), Model(aKind) {
  // One form serves both messengers; the kind changes the caption, the object names and, through
  // the Model, the type of new lists.
  const bool telegram = aKind == TMessengerSettingsModel::TKind::Telegram;
  setObjectName(telegram ? "TelegramSettingsForm" : "ViberSettingsForm");
  setWindowTitle(Q(telegram ? rsTelegramSettingsCaption : rsViberSettingsCaption));
  Model.ReadClient(aClient);
  auto* layout = new QVBoxLayout(this);
  TabControl = new QTabWidget(this);
  TabControl->setObjectName("TabControl");
  layout->addWidget(TabControl, 1);
  auto* sender = new QWidget(TabControl);
  sender->setObjectName("SenderTabItem");
  auto* senderLayout = new QVBoxLayout(sender);
  TokenEdit = ui::PasswordEdit(sender, telegram ? "TokenEdit" : "AuthTokenEdit", Q(rsShowPassword));
  TokenEdit->setText(Q(Model.Token));
  TokenLabel = Label(sender, telegram ? "TokenLabel" : "AuthTokenLabel", rsMessengerToken, TokenEdit);
  TestButton = new QPushButton(Q(rsMessengerTest), sender);
  TestButton->setObjectName("TestButton");
  senderLayout->addWidget(TokenLabel);
  senderLayout->addWidget(TokenEdit);
  senderLayout->addStretch(1);
  senderLayout->addWidget(TestButton, 0, Qt::AlignRight);
  TabControl->addTab(sender, Q(rsSenderTab));
  // The Model creates the list, because it knows the messenger's kind and this form doesn't need
  // to name the concrete type.
  RecipientsPage = new TRecipientsListsPage(TabControl, [this] { return Model.NewList(); });
  BindRecipientsLists(*RecipientsPage, Model.Lists);
  TabControl->addTab(RecipientsPage, Q(rsRecipientsTab));
  Buttons(this, layout, OKButton, CancelButton);
  // An edit of the token can change whether the form may be accepted, so the buttons are checked
  // again after every change.
  connect(TokenEdit, &QLineEdit::textChanged, this, [this](const QString& t) {
    Model.Token = S(t);
    UpdateEnabled();
  });
  connect(TestButton, &QPushButton::clicked, this, [this] { TestButtonClick(); });
  setMinimumSize(360, 420);
  UpdateEnabled();
  ui::AddMnemonics(this);
}

// Saving and testing share one condition, so both buttons are always on or off together.
void TMessengerSettingsForm::UpdateEnabled() {
  OKButton->setEnabled(Model.CanAccept());
  TestButton->setEnabled(Model.CanAccept());
}

void TMessengerSettingsForm::TestButtonClick() {
  // Asks before anything is sent, since the test goes out to real chats; any answer but yes ends
  // it here.
  if (!AskYesNo(LoadResString(rsMessengerTestQuestion), false)) return;
  try {
    // The form's maximum is the number of chats, so the count of finished ones can be passed on as
    // it is: 2 of 5 done puts it at 2. Being local to the try block, it is destroyed before the
    // catch shows an error.
    TProgressForm progress(this, LoadResString(rsTestCaption), LoadResString(rsMessengerTestSending),
                           static_cast<float>(Model.ChatCount()), false);
    // The lambdas borrow progress and the Model by reference, so RunBehind must not return until
    // the sending has finished.
    ui::RunBehind(progress, [&] {
      Model.SendTest([&](std::size_t aDone) {
        progress.UpdateProgress(LoadResString(rsMessengerTestSending), static_cast<float>(aDone));
      });
    });
  } catch (const std::exception& e) {
    ShowError(e.what());
    return;
  }
  ShowMessage(LoadResString(rsMessengerTestSent));
}

// Differs from the Viber function below in the kind, which must agree with the client's type
// because both reading and writing go through the same Model.
bool EditTelegramClientSettings(QWidget* aParent, TTelegramClient& aClient) {
  TMessengerSettingsForm form(aParent, TMessengerSettingsModel::TKind::Telegram, aClient);
  if (form.exec() != QDialog::Accepted) return false;
  form.Model.WriteClient(aClient);
  return true;
}

// The kind is fixed here and not taken from the client, so a caller cannot pair a Viber client
// with the other form.
bool EditViberClientSettings(QWidget* aParent, TViberClient& aClient) {
  TMessengerSettingsForm form(aParent, TMessengerSettingsModel::TKind::Viber, aClient);
  if (form.exec() != QDialog::Accepted) return false;
  form.Model.WriteClient(aClient);
  return true;
}

}  // namespace mrl
