/*
 * Declares the widget that puts a Modbus TCP frame model on screen, with Refresh() redrawing it
 * from the model's current view state.
 */
#pragma once
// The Modbus TCP frame's widget.
#include "configui/terminals/ModbusTCPTerminalFrame.h"
#include "configui/ui/device/FormBinding.h"
#include "configui/ui/device/TerminalFrameWidgets.h"

namespace mrl::configui {

class TCommunicationTerminalModbusTCPSettingsFrameWidget : public TCommunicationTerminalSettingsFrameWidget {
 public:
  TCommunicationTerminalModbusTCPSettingsFrameWidget(TCommunicationTerminalModbusTCPSettingsFrame& aModel,
                                                     QWidget* aParent);
  void Refresh() override { ApplyViewState(this, FModel.ViewState()); }

 private:
  // Held by reference, not owned: the model has to outlive the widget.
  TCommunicationTerminalModbusTCPSettingsFrame& FModel;
};

}  // namespace mrl::configui
