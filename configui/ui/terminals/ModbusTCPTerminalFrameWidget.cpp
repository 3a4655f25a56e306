/*
 * Builds the form for a Modbus TCP terminal's host, port and identifier, passing edits to a frame
 * model and then to Changed(), while Refresh() fills the controls back from the model's view
 * state.
 */
#include "configui/ui/terminals/ModbusTCPTerminalFrameWidget.h"

#include "configui/ui/terminals/TerminalFrameWidgetKit.h"

namespace mrl::configui {

TCommunicationTerminalModbusTCPSettingsFrameWidget::TCommunicationTerminalModbusTCPSettingsFrameWidget(
    TCommunicationTerminalModbusTCPSettingsFrame& aModel, QWidget* aParent)
    : TCommunicationTerminalSettingsFrameWidget(aParent), FModel(aModel) {
  setObjectName("CommunicationTerminalModbusTCPSettingsFrame");
  auto* host = NamedControl(new QLineEdit, "HostEdit");
  // Port 0 cannot be entered, whereas the identifier below covers a whole byte, 0 to 255.
  auto* port = SpinBox("PortSpinBox", 1, 65535);
  auto* identifier = SpinBox("IdentifierSpinBox", 0, 255);
  auto* form = FrameForm(this);
  form->addRow(BuddyLabel("HostLabel", host), host);
  form->addRow(BuddyLabel("PortLabel", port), port);
  form->addRow(BuddyLabel("IdentifierLabel", identifier), identifier);
  form->addRow(HintLabel("IdentifierExistsHintLabel"));
  connect(host, &QLineEdit::textEdited, this, [this](const QString& aText) {
    FModel.SetHost(aText.toStdString());
    Changed();
  });
  connect(port, &QSpinBox::valueChanged, this, [this](int aValue) {
    FModel.SetPort(aValue);
    Changed();
  });
  connect(identifier, &QSpinBox::valueChanged, this, [this](int aValue) {
    FModel.SetIdentifier(aValue);
    Changed();
  });
  FModel.SetOnChanged(ChangedByFrame());
  // Comes last because the view state is applied to controls that must already exist under their
  // object names.
  Refresh();
}

}  // namespace mrl::configui
