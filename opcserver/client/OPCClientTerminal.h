#pragma once
// The terminal of the OPC client device: the server by host and class
// identifier, the optional private-security log-on, and the server's DA and
// HDA interfaces while connected. Servers of this process's class table are
// reached in-process (another host is refused); another program's server is
// reached by its OPC UA endpoint URL, with a user-name log-on when private
// security is on.
#include <string>

#include "core/CommunicationTerminal.h"
#include "core/LanguageManager.h"
#include "opcserver/OPCServer.h"
#include "opcserver/client/UaClientSession.h"

namespace mrl::opc {

class ICommunicationTerminalOPC {
 public:
  virtual ~ICommunicationTerminalOPC() = default;
  // Throw std::runtime_error with the failure's text.
  virtual void ConnectDA() = 0;
  virtual void DisconnectDA() = 0;
  virtual void ConnectHDA() = 0;
  virtual void DisconnectHDA() = 0;
};

class TCommunicationTerminalOPC : public TCommunicationTerminal, public ICommunicationTerminalOPC {
  MRL_COMMUNICATION_TERMINAL_CLASS(TCommunicationTerminalOPC)
 public:
  using TCommunicationTerminal::Load;
  using TCommunicationTerminal::Save;
  void Save(TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Load(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  // "OPC Data Access" in both languages.
  static std::string CommunicationTerminalName();

  // On the main thread (the server's objects live there).
  void ConnectDA() override;
  void DisconnectDA() override;
  void ConnectHDA() override;
  void DisconnectHDA() override;

  const com::ComPtr<IOPCServer>& OPCDAServer() const { return FOPCDAServer; }
  const com::ComPtr<IOPCHDA_Server>& OPCHDAServer() const { return FOPCHDAServer; }
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& aValue) { FHost = aValue; }
  const TGUID& ClassID() const { return FClassID; }
  void SetClassID(const TGUID& aValue) { FClassID = aValue; }
  bool UsePrivateSecurity() const { return FUsePrivateSecurity; }
  void SetUsePrivateSecurity(bool aValue) { FUsePrivateSecurity = aValue; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& aValue) { FUsername = aValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& aValue) { FPassword = aValue; }
  // "opc.tcp://host:port": the server is another program's, reached over
  // OPC UA; empty: the in-process server of ClassID.
  const std::string& EndpointURL() const { return FEndpointURL; }
  void SetEndpointURL(const std::string& aValue) { FEndpointURL = aValue; }
  bool IsUaEndpoint() const { return !FEndpointURL.empty(); }
  ua::TUaClientSecurityMode SecurityMode() const { return FSecurityMode; }
  void SetSecurityMode(ua::TUaClientSecurityMode aValue) { FSecurityMode = aValue; }
  // What a session with the endpoint needs, copied (a worker keeps it).
  ua::TUaClientSettings UaSettings() const;

  // Whether a host name is this computer (empty, or its name in any case).
  static bool IsThisComputer(const std::string& aHost);

 private:
  // Creates the server object and logs on; its IUnknown.
  com::ComPtr<com::IUnknown> Connect();

  com::ComPtr<IOPCServer> FOPCDAServer;
  com::ComPtr<IOPCHDA_Server> FOPCHDAServer;
  std::string FHost;
  TGUID FClassID;
  bool FUsePrivateSecurity = false;
  std::string FUsername;
  std::string FPassword;
  std::string FEndpointURL;
  ua::TUaClientSecurityMode FSecurityMode = ua::TUaClientSecurityMode::SignAndEncrypt;
};

MRL_RESOURCESTRING(rsCommunicationTerminalOPC, "OPC Data Access");
MRL_RESOURCESTRING(rsOPCRemoteHostNotAvailable,
                   "Подключение к OPC-серверу на другом компьютере (%s) недоступно на этой платформе!");
MRL_RESOURCESTRING(rsOPCClientCallFailed, "Ошибка OPC: %s (%08x)!");
MRL_RESOURCESTRING(rsOPCUaNoEndpoint, "Адрес OPC UA-сервера не задан или неверен (%s)!");

// The text of a failed OPC call: the server's text for its code when it has
// one, the code always.
std::string OPCCallFailedText(com::HRESULT aResult);
// The same for a failed OPC UA call: the status code's name and the code.
std::string OPCUaCallFailedText(uint32_t aStatus);
// Where the client's own certificate lives: the station's pki folder.
std::string OPCUaClientPkiFolder();

}  // namespace mrl::opc
