#pragma once
// The forms of the notifications, as the shell and the device tree open
// them. Each shows its dialog modally on the main thread and returns true
// when the user confirmed with OK; the caller then saves and journals.
#include <vector>

class QWidget;

namespace mrl {

class TDevice;
class TGSMClient;
class TNotification;
class TRecipients;
class TSMTPClient;
class TTelegramClient;
class TViberClient;

// One recipient list; on OK the list takes the name and entries (its GUID
// stays).
bool EditRecipients(QWidget* aParent, TRecipients& aRecipients);
// The channel clients' settings and lists, edited on copies; the tests run
// on temporary clients, on a worker.
bool EditSMTPClientSettings(QWidget* aParent, TSMTPClient& aClient);
bool EditGSMClientSettings(QWidget* aParent, TGSMClient& aClient);
bool EditTelegramClientSettings(QWidget* aParent, TTelegramClient& aClient);
bool EditViberClientSettings(QWidget* aParent, TViberClient& aClient);

// One notification (aDevice null: group mode); changed only on OK.
bool EditNotification(QWidget* aParent, TDevice* aDevice, TNotification& aNotification);
// A device's notifications, edited on copies that replace the device's on OK.
bool EditDeviceNotifications(QWidget* aParent, TDevice& aDevice);
// One list set on every device of the group (each gets its own copies).
bool EditDevicesNotifications(QWidget* aParent, const std::vector<TDevice*>& aDevices);

}  // namespace mrl
