/*
 * Declares the widget that shows a Bluetooth LE frame model, whose view state Refresh() applies to
 * the controls.
 */
#pragma once
// The Bluetooth LE frame's widget.
#include "configui/terminals/TalvoBLETerminalFrame.h"
#include "configui/ui/device/FormBinding.h"
#include "configui/ui/device/TerminalFrameWidgets.h"

namespace mrl::configui {

class TCommunicationTerminalTalvoBLESettingsFrameWidget : public TCommunicationTerminalSettingsFrameWidget {
 public:
  TCommunicationTerminalTalvoBLESettingsFrameWidget(TCommunicationTerminalTalvoBLESettingsFrame& aModel,
                                                    QWidget* aParent);
  void Refresh() override { ApplyViewState(this, FModel.ViewState()); }

 private:
  // Not owned; the handlers and Refresh() use it for as long as the widget lives.
  TCommunicationTerminalTalvoBLESettingsFrame& FModel;
};

}  // namespace mrl::configui
