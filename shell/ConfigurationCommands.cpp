// The configuration menu's settings commands over the forms of the data
// services and the notification channels.
#include <memory>

#include "core/Device.h"
#include "core/Journal.h"
#include "core/LanguageManager.h"
#include "core/PollHooks.h"
#include "core/Users.h"
#include "notifications/GSMClient.h"
#include "notifications/MessengerClient.h"
#include "notifications/SMTPClient.h"
#include "notifications/ui/NotificationForms.h"
#include "opcserver/OPCServer.h"
#include "opcserver/ui/OPCServerSettingsForm.h"
#include "opcserver/uaserver/UaSettings.h"
#include "remote/mqtt/MqttExporter.h"
#include "remote/tcpjson/TCPServer.h"
#include "remote/ui/RemoteForms.h"
#include "remote/web/WebServer.h"
#include "shell/MainForm.h"
#include "shell/ShellCommands.h"
#include "station/Station.h"
#include "widgets/Messages.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"

namespace mrl {

// The pattern of the channel commands: check the permission, let the form edit the live client,
// save it, then journal the change under the current user.
void TShellCommands::SMTPMenuItemClick() {
  AssertCurrentUserPermission(TUserPermission::upEditNotificationConfiguration);
  std::shared_ptr<TSMTPClient> client = SMTPClient();
  // With no client, or when the form returns false, the command ends here with nothing saved or
  // journalled.
  if (!client || !EditSMTPClientSettings(&form_, *client)) return;
  client->SaveSMTPClient();
  // The entry follows the save, so a save that throws leaves no record of a change. The temporary
  // shared pointer from GetCurrent lives until the end of the statement, which keeps the raw user
  // pointer valid for the call.
  if (Journal) Journal->JournalSMTPSettingsChanged(TUser::GetCurrent().get());
}

void TShellCommands::GSMMenuItemClick() {
  AssertCurrentUserPermission(TUserPermission::upEditNotificationConfiguration);
  // The local shared pointer keeps the client alive while the form is open and through the save.
  std::shared_ptr<TGSMClient> client = GSMClient();
  if (!client || !EditGSMClientSettings(&form_, *client)) return;
  client->SaveGSMClient();
  if (Journal) Journal->JournalGSMSettingsChanged(TUser::GetCurrent().get());
}

void TShellCommands::TelegramMenuItemClick() {
  AssertCurrentUserPermission(TUserPermission::upEditNotificationConfiguration);
  std::shared_ptr<TTelegramClient> client = TelegramClient();
  if (!client || !EditTelegramClientSettings(&form_, *client)) return;
  client->Save();
  if (Journal) Journal->JournalTelegramSettingsChanged(TUser::GetCurrent().get());
}

void TShellCommands::ViberMenuItemClick() {
  AssertCurrentUserPermission(TUserPermission::upEditNotificationConfiguration);
  std::shared_ptr<TViberClient> client = ViberClient();
  if (!client || !EditViberClientSettings(&form_, *client)) return;
  client->Save();
  if (Journal) Journal->JournalViberSettingsChanged(TUser::GetCurrent().get());
}

void TShellCommands::MQTTMenuItemClick() {
  AssertCurrentUserPermission(TUserPermission::upEditMQTTConfiguration);
  // The cast gives null both when no exporter is installed and when the installed one is not a
  // TMQTTExporter; either way the command ends on the next line.
  auto* exporter = dynamic_cast<TMQTTExporter*>(InstalledMQTTExporter());
  if (!exporter || !EditMQTTExporterSettings(&form_, *exporter)) return;
  exporter->SaveMQTTExporter();
  if (Journal) Journal->JournalMQTTSettingsChanged(TUser::GetCurrent().get());
  // The export badge of a device depends on the broker settings.
  for (TDevicesTreeFrameModel* tree : DevicesTreeFrameModels())
    for (TDevice* device : tree->AttachedDevices()) tree->Update(device);
}

void TShellCommands::WebServerMenuItemClick() {
  AssertCurrentUserPermission(TUserPermission::upEditWebServerConfiguration);
  // Unlike the notification clients, the server is a raw pointer taken from the station, so this
  // command does not share in its ownership.
  TWebServer* server = form_.Station().WebServer();
  if (!server || !EditWebServerSettings(&form_, *server)) return;
  // The hint is refreshed before the save, so a save that throws does not hold it back.
  UpdateWebServerHint();
  server->SaveWebServer();
  if (Journal) Journal->JournalWebServerSettingsChanged(TUser::GetCurrent().get());
}

void TShellCommands::TCPServerMenuItemClick() {
  AssertCurrentUserPermission(TUserPermission::upEditTCPServerConfiguration);
  TTCPServer* server = form_.Station().TCPServer();
  if (!server || !EditTCPServerSettings(&form_, *server)) return;
  // Same order as for the web server: hint, save, journal.
  UpdateTCPServerHint();
  server->SaveTCPServer();
  if (Journal) Journal->JournalTCPServerSettingsChanged(TUser::GetCurrent().get());
}

void TShellCommands::OPCServerMenuItemClick() {
  AssertCurrentUserPermission(TUserPermission::upEditOPCServerConfiguration);
  if (!opc::EditOPCServerSettings(&form_, opc::OPCServerSettings())) return;
  // The form covers two groups of settings, each with its own save, and both are written before
  // the endpoint is restarted.
  opc::SaveOPCServerSettings();
  ua::SaveUaSettings();
  // The endpoint opens again with what was saved (not while the service has it).
  form_.Station().SetUaServerActive(false);
  // With the service running this passes false again and the endpoint stays closed; otherwise it
  // passes true and the endpoint opens.
  form_.Station().SetUaServerActive(!form_.Station().ServiceRunning());
  if (Journal) Journal->JournalOPCServerSettingsChanged(TUser::GetCurrent().get());
  // Comes last, so whatever the user answers, the settings are already saved and the endpoint has
  // been switched.
  opc::RequestOPCClientsShutdown([](const std::string& aQuestion) { return AskYesNo(aQuestion, true, true); });
}

}  // namespace mrl
