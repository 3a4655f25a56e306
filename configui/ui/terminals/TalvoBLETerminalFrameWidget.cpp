/*
 * Builds the form for a Bluetooth LE terminal, where an edited number goes to the model, its idle
 * check runs at once and Changed() follows.
 */
#include "configui/ui/terminals/TalvoBLETerminalFrameWidget.h"

#include "configui/ui/terminals/TerminalFrameWidgetKit.h"

namespace mrl::configui {

TCommunicationTerminalTalvoBLESettingsFrameWidget::TCommunicationTerminalTalvoBLESettingsFrameWidget(
    TCommunicationTerminalTalvoBLESettingsFrame& aModel, QWidget* aParent)
    : TCommunicationTerminalSettingsFrameWidget(aParent), FModel(aModel) {
  setObjectName("CommunicationTerminalTalvoBLESettingsFrame");
  auto* number = TechNumberEdit();
  auto* form = FrameForm(this);
  form->addRow(BuddyLabel("TechNumberLabel", number), number);
  form->addRow(HintLabel("DeviceNotPairedWarningLabel"));
  form->addRow(HintLabel("TechNumberExistsHintLabel"));
  connect(number, &QLineEdit::textEdited, this, [this](const QString& aText) {
    FModel.SetTechNumber(aText.toStdString());
    // The warning follows the number at once, not at the next idle pass.
    bool done = true;
    FModel.OnIdle(done);
    Changed();
  });
  FModel.SetOnChanged(ChangedByFrame());
  Refresh();
}

}  // namespace mrl::configui
