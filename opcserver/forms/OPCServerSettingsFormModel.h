#pragma once
// The OPC server settings dialog without its widgets: the status texts and
// colours of the OPC components and of the server's registration, which
// controls may be used in each state, the four switches, and the OPC UA
// endpoint's settings (which need no registration).
#include <cstdint>
#include <string>

#include "core/LanguageManager.h"
#include "opcserver/OPCServer.h"
#include "opcserver/uaserver/UaSettings.h"

namespace mrl::opc {

struct TOPCServerSettingsFormModel {
  // Colours, alpha first; 0 leaves the label's colour as it is.
  static constexpr uint32_t kGreen = 0xFF008000;
  static constexpr uint32_t kRed = 0xFFFF0000;

  bool OPCRedistributableInstalled = false;
  bool MRLOPCServerRegistered = false;
  bool ServiceInstalled = false;
  TOPCServerSettings Settings;
  ua::TUaSettings Ua;

  // The states as this platform finds them: an OPC server enumerator in the
  // class table, and our server known to it.
  void DetectState();

  std::string RedistributableStatusText() const;
  uint32_t RedistributableStatusColor() const;
  std::string ServerStatusText() const;
  uint32_t ServerStatusColor() const;
  bool ServerStatusEnabled() const { return OPCRedistributableInstalled; }
  bool RegisterApplicationEnabled() const { return OPCRedistributableInstalled; }
  bool RegisterServiceEnabled() const { return OPCRedistributableInstalled && ServiceInstalled; }
  bool UnregisterEnabled() const { return OPCRedistributableInstalled && MRLOPCServerRegistered; }
  bool SwitchesEnabled() const { return UnregisterEnabled(); }
  // An endpoint must offer a client at least one security mode.
  static bool UaSettingsValid(const ua::TUaSettings& aUa) { return aUa.SecurityModes != 0; }
};

// The OPC Foundation's server enumerator, which lists a computer's servers.
inline constexpr com::TCLSID CLSID_OPCServerList{
    0x13486D51, 0x4821, 0x11D2, {0xA4, 0x94, 0x3C, 0xB3, 0x06, 0xC1, 0x00, 0x00}};

MRL_RESOURCESTRING(rsOPCServerSettingsCaption, "Настройки OPC-сервера");
MRL_RESOURCESTRING(rsOPCStatusGroup, "Состояние");
MRL_RESOURCESTRING(rsOPCRedistributableInstalledLabel, "Компоненты технологии OPC");
MRL_RESOURCESTRING(rsOPCServerRegisteredLabel, "Состояние регистрации OPC-сервера Talvo Mirelon");
MRL_RESOURCESTRING(rsOPCRegisterApplication, "Зарегистрировать OPC-сервер программы TalvoMirelon.exe");
MRL_RESOURCESTRING(rsOPCRegisterService, "Зарегистрировать OPC-сервер службы MRLService.exe");
MRL_RESOURCESTRING(rsOPCUnregister, "Отменить регистрацию OPC-сервера Talvo Mirelon");
MRL_RESOURCESTRING(rsOPCInterfacesGroup, "Доступные интерфейсы");
MRL_RESOURCESTRING(rsOPCPrivateSecurity, "Private Security (интеграция с системой пользователей MRL)");
MRL_RESOURCESTRING(rsOPCComponentsInstalled, "Установлены");
MRL_RESOURCESTRING(rsOPCComponentsMissing, "Не установлены!");
MRL_RESOURCESTRING(rsOPCServerRegistered, "OPC-сервер зарегистрирован в системе");
MRL_RESOURCESTRING(rsOPCServerNotRegistered, "OPC-сервер не зарегистрирован в системе!");
MRL_RESOURCESTRING(rsOPCStateUnknown, "Неизвестно");
MRL_RESOURCESTRING(rsOPCUaGroup, "Сервер OPC UA (opc.tcp)");
MRL_RESOURCESTRING(rsOPCUaActive, "Принимать подключения клиентов OPC UA");
MRL_RESOURCESTRING(rsOPCUaPort, "Порт");
MRL_RESOURCESTRING(rsOPCUaSecurityModes, "Режимы безопасности");
MRL_RESOURCESTRING(rsOPCUaAllowAnonymous,
                   "Разрешить анонимное подключение (когда Private Security не требует входа)");

}  // namespace mrl::opc
