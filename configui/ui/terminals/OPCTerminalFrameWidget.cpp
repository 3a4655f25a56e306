/*
 * Lays out the OPC client terminal's settings and binds them to a frame model. Typed text, the
 * security mode and the check box go to the model's setters, each followed by Changed(). Refresh()
 * brings the model's view state back into the controls and sets the security mode's index
 * separately. The two buttons ask the model for a server list or a status text inside Guarded(),
 * so an exception ends the action before anything more is done.
 */
#include "configui/ui/terminals/OPCTerminalFrameWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>

#include "configui/ui/terminals/TerminalFrameWidgetKit.h"
#include "widgets/Messages.h"
#include "widgets/SmallDialogs.h"

namespace mrl::configui {

TCommunicationTerminalOPCSettingsFrameWidget::TCommunicationTerminalOPCSettingsFrameWidget(
    TCommunicationTerminalOPCSettingsFrame& aModel, QWidget* aParent)
    : TCommunicationTerminalSettingsFrameWidget(aParent), FModel(aModel) {
  setObjectName("CommunicationTerminalOPCSettingsFrame");
  auto* endpoint = NamedControl(new QLineEdit, "EndpointURLEdit");
  endpoint->setToolTip(QStr(LoadResString(opc::rsOPCFrameEndpointHint)));
  endpoint->setPlaceholderText("opc.tcp://host:4840");
  FSecurityMode = NamedControl(new QComboBox, "SecurityModeComboBox");
  // Filled before the signal is connected: the first item added moves the index from -1 to 0,
  // which would otherwise reach the model as a user's choice.
  for (const std::string& mode : TCommunicationTerminalOPCSettingsFrame::SecurityModes()) FSecurityMode->addItem(QStr(mode));
  auto* host = NamedControl(new QLineEdit, "HostEdit");
  host->setToolTip(QStr(LoadResString(opc::rsOPCFrameHostHint)));
  auto* classID = NamedControl(new QLineEdit, "ClassIDEdit");
  classID->setToolTip(QStr(LoadResString(opc::rsOPCFrameClassIDHint)));
  classID->setPlaceholderText("{00000000-0000-0000-0000-000000000000}");
  // A whole identifier stays in view.
  classID->setMinimumWidth(classID->fontMetrics().horizontalAdvance("{DDDDDDDD-DDDD-DDDD-DDDD-DDDDDDDDDDDD}") + 12);
  auto* status = NamedControl(new QToolButton, "GetOPCServerStatusButton");
  status->setIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation));
  status->setToolTip(QStr(LoadResString(opc::rsOPCFrameStatusHint)));
  auto* classIDRow = NamedControl(new QWidget, "ClassIDLayout");
  auto* classIDLayout = new QHBoxLayout(classIDRow);
  classIDLayout->setContentsMargins(0, 0, 0, 0);
  classIDLayout->addWidget(classID, 1);
  classIDLayout->addWidget(status);
  auto* list = NamedControl(new QPushButton, "ListOPCServerButton");
  auto* security = NamedControl(new QCheckBox, "UsePrivateSecurityCheckBox");
  auto* username = NamedControl(new QLineEdit, "UsernameEdit");
  auto* password = NamedControl(new QLineEdit, "PasswordEdit");
  password->setEchoMode(QLineEdit::Password);
  auto* warning = NamedControl(new QLabel, "UnsecureConnectionWarningLabel");
  warning->setWordWrap(true);

  auto* form = FrameForm(this);
  form->addRow(BuddyLabel("EndpointURLLabel", endpoint), endpoint);
  form->addRow(BuddyLabel("SecurityModeLabel", FSecurityMode), FSecurityMode);
  form->addRow(BuddyLabel("RemoteHostLabel", host), host);
  // Right above the class identifier's label.
  form->addRow(warning);
  // The label's buddy is the edit itself, not the row widget around it, so a shortcut on the label
  // puts the focus into the text.
  form->addRow(BuddyLabel("ProgIDLabel", classID), classIDRow);
  form->addRow(QString(), list);
  form->addRow(security);
  form->addRow(BuddyLabel("UsernameLabel", username), username);
  form->addRow(BuddyLabel("PasswordLabel", password), password);

  // Makes a slot from a setter. The returned lambda keeps its own copy of the member pointer, so
  // it goes on working after this constructor has returned.
  const auto edited = [this](void (TCommunicationTerminalOPCSettingsFrame::*aSetter)(const std::string&)) {
    return [this, aSetter](const QString& aText) {
      (FModel.*aSetter)(aText.toStdString());
      Changed();
    };
  };
  connect(endpoint, &QLineEdit::textEdited, this, edited(&TCommunicationTerminalOPCSettingsFrame::SetEndpointURL));
  connect(FSecurityMode, &QComboBox::currentIndexChanged, this, [this](int aIndex) {
    FModel.SetSecurityModeIndex(aIndex);
    Changed();
  });
  connect(host, &QLineEdit::textEdited, this, edited(&TCommunicationTerminalOPCSettingsFrame::SetHost));
  connect(classID, &QLineEdit::textEdited, this, edited(&TCommunicationTerminalOPCSettingsFrame::SetClassID));
  connect(username, &QLineEdit::textEdited, this, edited(&TCommunicationTerminalOPCSettingsFrame::SetUsername));
  connect(password, &QLineEdit::textEdited, this, edited(&TCommunicationTerminalOPCSettingsFrame::SetPassword));
  connect(security, &QCheckBox::toggled, this, [this](bool aChecked) {
    FModel.SetUsePrivateSecurity(aChecked);
    Changed();
  });
  connect(list, &QPushButton::clicked, this, [this] { ListOPCServerButtonClick(); });
  connect(status, &QToolButton::clicked, this, [this] { GetOPCServerStatusButtonClick(); });
  // From here on the model can report its own changes, and the first Refresh() then fills the
  // finished controls.
  FModel.SetOnChanged(ChangedByFrame());
  Refresh();
}

// The combo box emits currentIndexChanged for changes made by code too. Without the blocker,
// showing the model's index would run the handler, which writes to the model and calls Changed()
// again. The blocker ends with this function, so later user choices get through.
void TCommunicationTerminalOPCSettingsFrameWidget::Refresh() {
  ApplyViewState(this, FModel.ViewState());
  const QSignalBlocker block(FSecurityMode);
  FSecurityMode->setCurrentIndex(FModel.SecurityModeIndex());
}

void TCommunicationTerminalOPCSettingsFrameWidget::ListOPCServerButtonClick() {
  Guarded([this] {
    // Fetched once and kept, since the picked row number refers to this list. Cancelling returns
    // before the model is touched and without Changed().
    const std::vector<std::vector<std::string>> rows = FModel.ServerListRows();
    int row = -1;
    if (!SelectStringGridRow(FModel.ServerListTitle(), FModel.ServerListColumns(), rows, row)) return;
    FModel.PickServer(row);
    Changed();
  });
}

void TCommunicationTerminalOPCSettingsFrameWidget::GetOPCServerStatusButtonClick() {
  // The text is obtained before the window opens, so a failed status query shows no empty window.
  Guarded([this] { ShowMemo(FModel.ServerStatusTitle(), FModel.ServerStatusText(), false); });
}

}  // namespace mrl::configui
