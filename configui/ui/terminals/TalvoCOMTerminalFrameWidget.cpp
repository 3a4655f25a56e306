/*
 * Builds the serial-port form and keeps it in step with a frame model. Each control's handler
 * writes its value to the model and calls Changed(), and the port button lets the model choose a
 * path. Refresh() applies the view state by control name, then sets the speed and parity lists by
 * index under signal blockers. The order of the items in those lists is therefore part of the
 * contract with the model.
 */
#include "configui/ui/terminals/TalvoCOMTerminalFrameWidget.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QStyle>

#include "configui/ui/terminals/TerminalFrameWidgetKit.h"
#include "widgets/Messages.h"

namespace mrl::configui {

TCommunicationTerminalCOMSettingsFrameWidget::TCommunicationTerminalCOMSettingsFrameWidget(
    TCommunicationTerminalCOMSettingsFrame& aModel, QWidget* aParent)
    : TCommunicationTerminalSettingsFrameWidget(aParent), FModel(aModel) {
  setObjectName("CommunicationTerminalCOMSettingsFrame");
  auto* portLayout = NamedControl(new QWidget, "LinuxPortLayout");
  FPort = NamedControl(new QLineEdit, "LinuxPortEdit");
  FPort->setPlaceholderText("/dev/ttyUSB0");
  // Room for a /dev/serial/by-id name.
  FPort->setMinimumWidth(FPort->fontMetrics().averageCharWidth() * 44);
  auto* find = NamedControl(new QToolButton, "LinuxFindCOMPortsSpeedButton");
  find->setIcon(QApplication::style()->standardIcon(QStyle::SP_FileDialogListView));
  auto* portRow = new QHBoxLayout(portLayout);
  portRow->setContentsMargins(0, 0, 0, 0);
  portRow->addWidget(FPort, 1);
  portRow->addWidget(find);

  FSpeed = NamedControl(new QComboBox, "SpeedComboBox");
  // The position in COMSpeeds() is what SetSpeedIndex() receives, so the items must stay in that
  // order. Filling comes before connecting, or the first item would already count as a choice.
  for (uint32_t speed : COMSpeeds()) FSpeed->addItem(QString::number(speed));
  FSpeed->setToolTip(QStr(LoadResString(rsCOMSpeedHint)));
  FAddress = SpinBox("AddressSpinBox", 1, 65535);
  FAddress->setToolTip(QStr(LoadResString(rsCOMAddressHint)));
  auto* dataBits = SpinBox("DataBitsSpinBox", 7, 8);
  FParity = NamedControl(new QComboBox, "ParityComboBox");
  // The order gives the index: 0 none, 1 even, 2 odd.
  for (const TResourceString* item : {&rsCOMParityNone, &rsCOMParityEven, &rsCOMParityOdd})
    FParity->addItem(QStr(LoadResString(*item)));
  auto* stopBits = SpinBox("StopBitsSpinBox", 1, 2);

  auto* form = FrameForm(this);
  form->addRow(BuddyLabel("PortLabel", FPort), portLayout);
  form->addRow(BuddyLabel("SpeedLabel", FSpeed), FSpeed);
  form->addRow(BuddyLabel("AddressLabel", FAddress), FAddress);
  form->addRow(BuddyLabel("DataBitsLabel", dataBits), dataBits);
  form->addRow(BuddyLabel("ParityLabel", FParity), FParity);
  form->addRow(BuddyLabel("StopBitsLabel", stopBits), stopBits);
  form->addRow(HintLabel("AddressExistsHintLabel"));

  connect(FPort, &QLineEdit::textEdited, this, [this](const QString& aText) {
    FModel.SetPort(aText.toStdString());
    Changed();
  });
  connect(find, &QToolButton::clicked, this, [this] {
    // Guarded() deals with a failure itself, so Changed() runs whether or not a port was chosen.
    Guarded([this] { FModel.ChoosePort(); });
    Changed();
  });
  connect(FSpeed, &QComboBox::currentIndexChanged, this, [this](int aIndex) {
    FModel.SetSpeedIndex(aIndex);
    Changed();
  });
  connect(FAddress, &QSpinBox::valueChanged, this, [this](int aValue) {
    FModel.SetAddress(aValue);
    Changed();
  });
  connect(dataBits, &QSpinBox::valueChanged, this, [this](int aValue) {
    FModel.SetDataBits(aValue);
    Changed();
  });
  connect(FParity, &QComboBox::currentIndexChanged, this, [this](int aIndex) {
    FModel.SetParityIndex(aIndex);
    Changed();
  });
  connect(stopBits, &QSpinBox::valueChanged, this, [this](int aValue) {
    FModel.SetStopBits(aValue);
    Changed();
  });
  FModel.SetOnChanged(ChangedByFrame());
  Refresh();
}

void TCommunicationTerminalCOMSettingsFrameWidget::Refresh() {
  const TViewState state = FModel.ViewState();
  // Compared before the state is applied, while the box still holds the old text. During typing
  // both texts normally match and the cursor stays where the user left it.
  const bool replaced = FPort->text() != QStr(state.at("LinuxPortEdit").Text);
  ApplyViewState(this, state);
  // A path put in from the stored terminal or the list shows from its start.
  if (replaced) FPort->setCursorPosition(0);
  // Both boxes emit currentIndexChanged for changes made by code; without the blockers a redraw
  // would write back into the model.
  const QSignalBlocker speed(FSpeed), parity(FParity);
  FSpeed->setCurrentIndex(FModel.SpeedIndex());
  // The view state carries the parity as a decimal index in text, so "2" selects odd. Text that is
  // not a number makes stoi throw.
  FParity->setCurrentIndex(std::stoi(state.at("ParityComboBox").Text));
}

}  // namespace mrl::configui
