/*
 * Declares the widget for the frame model shared by the UDP and Wi-Fi variants of the pushed-JSON
 * terminal, with Refresh() applying its view state.
 */
#pragma once
// The pushed-JSON frame's widget.
#include "configui/terminals/TalvoPassiveJSONTerminalFrame.h"
#include "configui/ui/device/FormBinding.h"
#include "configui/ui/device/TerminalFrameWidgets.h"

namespace mrl::configui {

class TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrameWidget
    : public TCommunicationTerminalSettingsFrameWidget {
 public:
  TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrameWidget(
      TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame& aModel, QWidget* aParent);
  void Refresh() override { ApplyViewState(this, FModel.ViewState()); }

 private:
  // Not owned; it has to outlive the widget.
  TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame& FModel;
};

}  // namespace mrl::configui
