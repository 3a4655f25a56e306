#pragma once
// The OPC client terminal frame's widget.
#include <QComboBox>

#include "configui/terminals/OPCTerminalFrame.h"
#include "configui/ui/device/FormBinding.h"
#include "configui/ui/device/TerminalFrameWidgets.h"

namespace mrl::configui {

class TCommunicationTerminalOPCSettingsFrameWidget : public TCommunicationTerminalSettingsFrameWidget {
 public:
  TCommunicationTerminalOPCSettingsFrameWidget(TCommunicationTerminalOPCSettingsFrame& aModel, QWidget* aParent);
  void Refresh() override;
  // The two buttons: the server list (a picked server's identifier goes into
  // the frame) and the status window; failures go to the application's
  // handler and leave the frame as it was.
  void ListOPCServerButtonClick();
  void GetOPCServerStatusButtonClick();

 private:
  TCommunicationTerminalOPCSettingsFrame& FModel;
  QComboBox* FSecurityMode = nullptr;
};

}  // namespace mrl::configui
