#pragma once
// The OPC client terminal's settings frame without its widgets: the fields,
// their rules (log-on data only with private security, the warning for
// another host or a channel without security, a class identifier in braces
// or an endpoint URL), the servers the class table or an OPC UA discovery
// endpoint offers, and the lines of a server's status.
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "opcserver/client/OPCClientTerminal.h"

namespace mrl::opc {

struct TOPCServerListRow {
  std::string Name;
  std::string ProgID;
  std::string ClassID;  // braced; empty for an OPC UA server
  std::string EndpointURL;  // an OPC UA server's
};

struct TOPCTerminalFrameModel {
  std::string Host;
  std::string ClassID;
  bool UsePrivateSecurity = false;
  std::string Username;
  std::string Password;
  std::string EndpointURL;
  std::string SecurityMode = "SignAndEncrypt";  // None, Sign, SignAndEncrypt

  void GetSettings(const TCommunicationTerminalOPC& aTerminal);
  // Throws std::invalid_argument when the class identifier is no GUID.
  void SetSettings(TCommunicationTerminalOPC& aTerminal) const;
  bool CredentialsEnabled() const { return UsePrivateSecurity; }
  bool UnsecureConnectionWarningVisible() const { return !Host.empty() || (!EndpointURL.empty() && SecurityMode == "None"); }
  bool ValidateSettings() const;

  // The OPC DA servers a client on this host can create (another host
  // throws "not available on this platform"), or, with an endpoint URL, the
  // servers its discovery answers.
  std::vector<TOPCServerListRow> ServerList() const;
  // Connects a terminal of these settings, asks the server's status and
  // lets it go again; its lines. Throws with the failure's text.
  std::vector<std::string> ServerStatusLines() const;
};

// The lines of a status: times (local) when not zero, the state's name for
// 1 to 6, the group count, the version and the vendor always.
std::vector<std::string> OPCServerStatusLines(const TOPCServerStatus& aStatus);
// The same lines from an OPC UA server's status: start and current time,
// state, manufacturer, software version and build number, read in that order.
std::vector<std::string> OPCUaServerStatusLines(const std::vector<ua::TUaDataValue>& aValues);

MRL_RESOURCESTRING(rsOPCFrameEndpointLabel, "Адрес OPC UA-сервера");
MRL_RESOURCESTRING(rsOPCFrameEndpointHint, "Если задан, прибор опрашивает OPC UA-сервер по этому адресу вместо OPC-сервера этого компьютера");
MRL_RESOURCESTRING(rsOPCFrameSecurityModeLabel, "Режим безопасности");
MRL_RESOURCESTRING(rsOPCFrameHostLabel, "IP-адрес/имя хоста");
MRL_RESOURCESTRING(rsOPCFrameHostHint, "Если OPC-сервер расположен на другом компьютере, укажите его адрес или имя");
MRL_RESOURCESTRING(rsOPCFrameClassIDLabel, "CLSID OPC-сервера");
MRL_RESOURCESTRING(rsOPCFrameClassIDHint, "GUID OPC-сервера (в фигурных скобках {})");
MRL_RESOURCESTRING(rsOPCFrameStatusHint, "Проверить состояние OPC-сервера");
MRL_RESOURCESTRING(rsOPCFrameListButton, "Список OPC-серверов");
MRL_RESOURCESTRING(rsOPCFrameUsePrivateSecurity, "Использовать интерфейс IOPCSecurityPrivate");
MRL_RESOURCESTRING(rsOPCFrameUsername, "Имя пользователя");
MRL_RESOURCESTRING(rsOPCFramePassword, "Пароль");
MRL_RESOURCESTRING(rsOPCFrameUnsecure, "Данные будут переданы по сети в незащищённом виде!");
MRL_RESOURCESTRING(rsOPCFrameListTitle, "Список OPC-серверов");
MRL_RESOURCESTRING(rsOPCFrameListName, "Название");
MRL_RESOURCESTRING(rsOPCFrameStatusTitle, "Состояние OPC-сервера");
MRL_RESOURCESTRING(rsOPCStatusStartTime, "Время запуска: %s");
MRL_RESOURCESTRING(rsOPCStatusCurrentTime, "Текущее время: %s");
MRL_RESOURCESTRING(rsOPCStatusLastUpdate, "Время последнего обновления: %s");
MRL_RESOURCESTRING(rsOPCStatusState, "Статус сервера: %s");
MRL_RESOURCESTRING(rsOPCStatusGroups, "Количество групп: %d");
MRL_RESOURCESTRING(rsOPCStatusVersion, "Версия: %d.%d.%d");
MRL_RESOURCESTRING(rsOPCStatusVendor, "Разработчик: %s");

}  // namespace mrl::opc
