#pragma once
// The forms of the data services, as the shell opens them. Each shows its
// dialog modally on the main thread and returns true when the user
// confirmed with OK (the caller then saves the object and journals).
#include <string>

class QWidget;

namespace mrl {

class TDeviceMRLRemote;
class TMQTTExporter;
class TTCPServer;
class TWebServer;
class IRemoteDevicesTarget;

// "tcpserver.ini"'s settings: activity and device access. Access edits
// apply to the next request at once.
bool EditTCPServerSettings(QWidget* aParent, TTCPServer& aServer);
// Activity and port; a new port moves the listener at once.
bool EditWebServerSettings(QWidget* aParent, TWebServer& aServer);
// The export broker; an export in progress moves to the new broker.
bool EditMQTTExporterSettings(QWidget* aParent, TMQTTExporter& aExporter);

// The remote-devices wizard for a device-tree window; devices are added
// while it is open ("Add one", "Add all").
void AddMRLDeviceWizard(QWidget* aParent, IRemoteDevicesTarget& aTarget);
// The picker over a LIST answer's data; true with a chosen device.
bool SelectRemoteDevice(QWidget* aParent, const std::string& aListData, std::string& aName, std::string& aTechNumber);

// The remote device's control-menu commands.
void SynchronizeRemoteStructure(QWidget* aParent, TDeviceMRLRemote& aDevice);
// Asks for the period, then copies the rows on a worker behind the progress
// window (with Cancel).
void SynchronizeRemoteStatistic(QWidget* aParent, TDeviceMRLRemote& aDevice);

}  // namespace mrl
