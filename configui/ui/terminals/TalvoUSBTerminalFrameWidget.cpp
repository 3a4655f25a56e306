/*
 * Builds the form for a USB terminal, a single number box with a hint, and ties it to the frame
 * model.
 */
#include "configui/ui/terminals/TalvoUSBTerminalFrameWidget.h"

#include "configui/ui/terminals/TerminalFrameWidgetKit.h"

namespace mrl::configui {

TCommunicationTerminalTalvoUSBSettingsFrameWidget::TCommunicationTerminalTalvoUSBSettingsFrameWidget(
    TCommunicationTerminalTalvoUSBSettingsFrame& aModel, QWidget* aParent)
    : TCommunicationTerminalSettingsFrameWidget(aParent), FModel(aModel) {
  setObjectName("CommunicationTerminalTalvoUSBSettingsFrame");
  auto* number = TechNumberEdit();
  auto* form = FrameForm(this);
  form->addRow(BuddyLabel("TechNumberLabel", number), number);
  // Takes no space while hidden; the model's view state decides when it appears.
  form->addRow(HintLabel("TechNumberExistsHintLabel"));
  connect(number, &QLineEdit::textEdited, this, [this](const QString& aText) {
    FModel.SetTechNumber(aText.toStdString());
    Changed();
  });
  FModel.SetOnChanged(ChangedByFrame());
  // Fills the box only after it exists under its object name.
  Refresh();
}

}  // namespace mrl::configui
