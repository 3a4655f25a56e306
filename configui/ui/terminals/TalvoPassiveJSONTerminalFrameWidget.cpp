/*
 * Builds the form for terminals that receive pushed JSON, taking number and check box edits into
 * the frame model and showing its view state in the controls.
 */
#include "configui/ui/terminals/TalvoPassiveJSONTerminalFrameWidget.h"

#include <QCheckBox>

#include "configui/ui/terminals/TerminalFrameWidgetKit.h"

namespace mrl::configui {

TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrameWidget::
    TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrameWidget(
        TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame& aModel, QWidget* aParent)
    : TCommunicationTerminalSettingsFrameWidget(aParent), FModel(aModel) {
  setObjectName("CommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame");
  auto* port = SpinBox("PortSpinBox", 1, 65535);
  port->setToolTip(QStr(LoadResString(rsPassiveJSONPortHint)));
  auto* number = TechNumberEdit();
  auto* keep = NamedControl(new QCheckBox, "KeepOnlyLastDataCheckBox");
  keep->setToolTip(QStr(LoadResString(rsPassiveJSONKeepOnlyLastDataHint)));
  auto* form = FrameForm(this);
  form->addRow(BuddyLabel("PortLabel", port), port);
  form->addRow(BuddyLabel("TechNumberLabel", number), number);
  form->addRow(HintLabel("TechNumberExistsHintLabel"));
  form->addRow(keep);
  // Typing alone triggers this; text set by Refresh() does not emit textEdited.
  connect(number, &QLineEdit::textEdited, this, [this](const QString& aText) {
    FModel.SetTechNumber(aText.toStdString());
    Changed();
  });
  // Unlike textEdited, toggled is emitted for changes made by code as well as by the user.
  connect(keep, &QCheckBox::toggled, this, [this](bool aOn) {
    FModel.SetKeepOnlyLastData(aOn);
    Changed();
  });
  FModel.SetOnChanged(ChangedByFrame());
  // Resolves to this class's Refresh(), as a virtual call in a constructor does; a subclass's
  // override would not be reached.
  Refresh();
}

}  // namespace mrl::configui
