/*
 * Declares the widget for a frame model that the UDP and Wi-Fi terminals have in common, redrawn
 * from its view state by Refresh().
 */
#pragma once
// The UDP and Wi-Fi frame's widget.
#include "configui/terminals/TalvoIPTerminalFrame.h"
#include "configui/ui/device/FormBinding.h"
#include "configui/ui/device/TerminalFrameWidgets.h"

namespace mrl::configui {

class TCommunicationTerminalTalvoIPSettingsFrameWidget : public TCommunicationTerminalSettingsFrameWidget {
 public:
  TCommunicationTerminalTalvoIPSettingsFrameWidget(TCommunicationTerminalTalvoIPSettingsFrame& aModel,
                                                   QWidget* aParent);
  void Refresh() override { ApplyViewState(this, FModel.ViewState()); }

 private:
  // Not owned: whoever creates the widget keeps the model alive.
  TCommunicationTerminalTalvoIPSettingsFrame& FModel;
};

}  // namespace mrl::configui
