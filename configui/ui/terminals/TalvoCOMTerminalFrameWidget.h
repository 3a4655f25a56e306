/*
 * Declares the serial-port widget, whose Refresh() does more than apply the view state and so
 * needs some controls as members.
 */
#pragma once
// The serial-port frame's widget.
#include "configui/terminals/TalvoCOMTerminalFrame.h"
#include "configui/ui/device/TerminalFrameWidgets.h"

class QComboBox;
class QLineEdit;
class QSpinBox;

namespace mrl::configui {

class TCommunicationTerminalCOMSettingsFrameWidget : public TCommunicationTerminalSettingsFrameWidget {
 public:
  TCommunicationTerminalCOMSettingsFrameWidget(TCommunicationTerminalCOMSettingsFrame& aModel, QWidget* aParent);
  void Refresh() override;

 private:
  TCommunicationTerminalCOMSettingsFrame& FModel;
  // The controls are children of this widget, and Qt deletes them.
  QLineEdit* FPort;
  QComboBox* FSpeed;
  QSpinBox* FAddress;
  QComboBox* FParity;
};

}  // namespace mrl::configui
