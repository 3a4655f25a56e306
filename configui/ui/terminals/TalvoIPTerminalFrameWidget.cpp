/*
 * Builds the host and port form for the terminals reached over IP, sending typed host text to the
 * frame model and filling the controls from its view state.
 */
#include "configui/ui/terminals/TalvoIPTerminalFrameWidget.h"

#include "configui/ui/terminals/TerminalFrameWidgetKit.h"

namespace mrl::configui {

TCommunicationTerminalTalvoIPSettingsFrameWidget::TCommunicationTerminalTalvoIPSettingsFrameWidget(
    TCommunicationTerminalTalvoIPSettingsFrame& aModel, QWidget* aParent)
    : TCommunicationTerminalSettingsFrameWidget(aParent), FModel(aModel) {
  setObjectName("CommunicationTerminalTalvoIPSettingsFrame");
  auto* host = NamedControl(new QLineEdit, "HostEdit");
  auto* port = SpinBox("PortSpinBox", 1, 65535);
  auto* form = FrameForm(this);
  form->addRow(BuddyLabel("HostLabel", host), host);
  form->addRow(BuddyLabel("PortLabel", port), port);
  // Added without a label of its own, so it spans both columns; it stays hidden until the view
  // state shows it.
  form->addRow(HintLabel("HostExistsHintLabel"));
  connect(host, &QLineEdit::textEdited, this, [this](const QString& aText) {
    FModel.SetHost(aText.toStdString());
    Changed();
  });
  FModel.SetOnChanged(ChangedByFrame());
  Refresh();
}

}  // namespace mrl::configui
