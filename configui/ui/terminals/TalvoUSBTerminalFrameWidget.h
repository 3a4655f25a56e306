/*
 * Declares the widget that shows a USB frame model, redrawing its number box and hint from the
 * view state in Refresh().
 */
#pragma once
// The USB frame's widget.
#include "configui/terminals/TalvoUSBTerminalFrame.h"
#include "configui/ui/device/FormBinding.h"
#include "configui/ui/device/TerminalFrameWidgets.h"

namespace mrl::configui {

class TCommunicationTerminalTalvoUSBSettingsFrameWidget : public TCommunicationTerminalSettingsFrameWidget {
 public:
  TCommunicationTerminalTalvoUSBSettingsFrameWidget(TCommunicationTerminalTalvoUSBSettingsFrame& aModel,
                                                    QWidget* aParent);
  void Refresh() override { ApplyViewState(this, FModel.ViewState()); }

 private:
  // A reference to someone else's object, which must live longer than this widget.
  TCommunicationTerminalTalvoUSBSettingsFrame& FModel;
};

}  // namespace mrl::configui
