#pragma once
// The widgets of the frames of the terminals that read this or another
// station: Ethernet (another station's TCP JSON server), MQTT (another
// station's documents on a broker) and internal (a data source here).
#include "configui/terminals/EthernetTerminalFrame.h"
#include "configui/terminals/InternalTerminalFrame.h"
#include "configui/terminals/MQTTTerminalFrame.h"
#include "configui/ui/device/TerminalFrameWidgets.h"

class QLineEdit;

namespace mrl::configui {

class TCommunicationTerminalMRLEthernetSettingsFrameWidget : public TCommunicationTerminalSettingsFrameWidget {
 public:
  TCommunicationTerminalMRLEthernetSettingsFrameWidget(TCommunicationTerminalMRLEthernetSettingsFrame& aModel,
                                                       QWidget* aParent);
  void Refresh() override;
  // The device-list button: the other station's list on a worker, then the picker.
  void PickRemoteDevice();

 private:
  TCommunicationTerminalMRLEthernetSettingsFrame& FModel;
};

class TCommunicationTerminalMRLMQTTSettingsFrameWidget : public TCommunicationTerminalSettingsFrameWidget {
 public:
  TCommunicationTerminalMRLMQTTSettingsFrameWidget(TCommunicationTerminalMRLMQTTSettingsFrame& aModel, QWidget* aParent);
  void Refresh() override;
  // The device-list button: the broker discovery behind its progress window,
  // then the picker.
  void DiscoverDevices();

 private:
  TCommunicationTerminalMRLMQTTSettingsFrame& FModel;
};

class TCommunicationTerminalMRLInternalSettingsFrameWidget : public TCommunicationTerminalSettingsFrameWidget {
 public:
  TCommunicationTerminalMRLInternalSettingsFrameWidget(TCommunicationTerminalMRLInternalSettingsFrame& aModel,
                                                       QWidget* aParent);
  void Refresh() override;
  void ChooseDataSource();
  void PickClient();

 private:
  TCommunicationTerminalMRLInternalSettingsFrame& FModel;
};

// The three frames and their widgets, registered for their terminal classes.
void InstallStationTerminalSettingsFrames();

}  // namespace mrl::configui
