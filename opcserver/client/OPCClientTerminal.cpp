/*
 * Creates and holds the connection to an OPC server, along with the settings that describe it.
 * ConnectDA and ConnectHDA pass Connect to ConnectAs, which runs it on the main thread, asks the
 * new server object for the wanted interface and stores that in the terminal's pointer; the two
 * Disconnect methods drop the pointers on the same thread. Failures reach the caller as
 * std::runtime_error with a text filled from the message patterns. Save and Load exchange the
 * settings with an ini section. For a server with an endpoint URL, UaSettings only copies the
 * settings out, and no session is opened here.
 */
#include "opcserver/client/OPCClientTerminal.h"

#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "core/IniFiles.h"
#include "core/Config.h"
#include "core/Journal.h"
#include "opcserver/OPCUtility.h"
#include "opcserver/client/OPCClientText.h"
#include "opcserver/com/ClassTable.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Files.h"
#include "platform/SecretStore.h"
#include "platform/Text.h"

namespace mrl::opc {

using namespace com;

namespace {

// Placeholders must keep the order and kind they have in the header's Russian texts, because one
// argument list serves both languages.
const TEnglishTwins kTwins{
    {&rsOPCRemoteHostNotAvailable, "Connecting to an OPC server on another computer (%s) is not available on this platform!"},
    {&rsOPCClientCallFailed, "OPC error: %s (%08x)!"},
    {&rsOPCUaNoEndpoint, "The OPC UA server address is missing or wrong (%s)!"},
};

[[noreturn]] void Raise(HRESULT aResult) { throw std::runtime_error(OPCCallFailedText(aResult)); }

}  // namespace

std::string OPCCallFailedText(HRESULT aResult) {
  std::string text = OPCErrorString(aResult);
  // A code without a text shows a dash, so 80004005 would read "OPC error: - (80004005)!" in
  // English.
  if (text.empty()) text = "-";
  // The cast picks the uint32_t alternative of the argument, the one FillText accepts for %08x.
  return FillText(LoadResString(rsOPCClientCallFailed), {text, static_cast<uint32_t>(aResult)});
}

std::string OPCUaCallFailedText(uint32_t aStatus) {
  std::string text = ua::UaStatusName(aStatus);
  if (text.empty()) text = "-";
  return FillText(LoadResString(rsOPCClientCallFailed), {text, aStatus});
}

// The name is appended directly, so ConfigDirectory() has to end with a path separator.
std::string OPCUaClientPkiFolder() { return ConfigDirectory() + "pki"; }

ua::TUaClientSettings TCommunicationTerminalOPC::UaSettings() const {
  ua::TUaClientSettings settings;
  settings.EndpointURL = FEndpointURL;
  settings.Mode = FSecurityMode;
  settings.UserNameToken = FUsePrivateSecurity;
  // With private security off, the user name and password stay at their defaults in the copy, even
  // if the terminal holds some.
  if (FUsePrivateSecurity) {
    settings.Username = FUsername;
    settings.Password = FPassword;
  }
  settings.PkiFolder = OPCUaClientPkiFolder();
  return settings;
}

std::string TCommunicationTerminalOPC::CommunicationTerminalName() { return LoadResString(rsCommunicationTerminalOPC); }

void TCommunicationTerminalOPC::Save(TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Save(aMemIniFile, aSection);
  aMemIniFile.WriteString(aSection, "Host", FHost);
  aMemIniFile.WriteGUID(aSection, "ClassID", FClassID);
  aMemIniFile.WriteBool(aSection, "UsePrivateSecurity", FUsePrivateSecurity);
  aMemIniFile.WriteString(aSection, "Username", FUsername);
  aMemIniFile.WriteString(aSection, "Password", ProtectSecret(FPassword));
  aMemIniFile.WriteString(aSection, "EndpointURL", FEndpointURL);
  aMemIniFile.WriteString(aSection, "SecurityMode", ua::UaClientSecurityModeText(FSecurityMode));
}

// Each read passes the current field as its default, so a missing key leaves that setting as it
// was.
void TCommunicationTerminalOPC::Load(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Load(aMemIniFile, aSection);
  FHost = aMemIniFile.ReadString(aSection, "Host", FHost);
  FClassID = aMemIniFile.ReadGUID(aSection, "ClassID", FClassID);
  FUsePrivateSecurity = aMemIniFile.ReadBool(aSection, "UsePrivateSecurity", FUsePrivateSecurity);
  FUsername = aMemIniFile.ReadString(aSection, "Username", FUsername);
  // Without the key the password stays unchanged, as with the other settings; with it, the old
  // password is always replaced, by an empty one if the stored text can't be read.
  if (aMemIniFile.ValueExists(aSection, "Password")) {
    try {
      // A value an older version wrote in clear is read as it is.
      FPassword = UnprotectSecret(aMemIniFile.ReadString(aSection, "Password", ""));
    } catch (const ESecretError& e) {
      // The device still loads; the server refuses its log-on and says so.
      FPassword.clear();
      // The folder is cut off so that the journal names the file alone. The callback owns copies
      // of both texts and depends on neither aMemIniFile nor the exception, which is gone once
      // this handler ends.
      const std::string& file = aMemIniFile.FileName();
      JournalWhenStarted([where = file.substr(ExtractFilePath(file).size()) + ", Password", reason = std::string(e.what())](TJournal& aJournal) {
        aJournal.JournalSecretUnreadable(where, reason);
      });
    }
  }
  FEndpointURL = aMemIniFile.ReadString(aSection, "EndpointURL", FEndpointURL);
  FSecurityMode = ua::UaClientSecurityModeFromText(
      aMemIniFile.ReadString(aSection, "SecurityMode", ua::UaClientSecurityModeText(FSecurityMode)));
}

bool TCommunicationTerminalOPC::IsThisComputer(const std::string& aHost) {
  if (aHost.empty()) return true;
  char name[256] = {};
  // The last byte of the zeroed buffer is withheld, so the name stays terminated even if it is
  // cut. If the name can't be read, the host counts as another computer.
  if (::gethostname(name, sizeof name - 1) != 0) return false;
  return SameText(aHost, name) || SameText(aHost, "localhost");
}

ComPtr<IUnknown> TCommunicationTerminalOPC::Connect() {
  // Checked before anything is created; otherwise a foreign host name would quietly get this
  // process's own server.
  if (!IsThisComputer(FHost)) throw std::runtime_error(FillText(LoadResString(rsOPCRemoteHostNotAvailable), {FHost}));
  ComPtr<IUnknown> server;
  if (const HRESULT r = CreateComInstance(FClassID, server); Failed(r)) Raise(r);
  if (FUsePrivateSecurity) {
    ComPtr<IOPCSecurityPrivate> security;
    int32_t available = 0;
    if (Succeeded(server.As(security)) && Succeeded(security->IsAvailablePriv(&available)) && available != 0) {
      // The converted texts are named variables because Logon receives bare pointers into them. A
      // refused log-on throws, and the ComPtr then releases the server.
      const std::u16string user = UTF8ToUTF16(FUsername), password = UTF8ToUTF16(FPassword);
      if (const HRESULT r = security->Logon(user.c_str(), password.c_str()); Failed(r)) Raise(r);
    }
  }
  return server;
}

namespace {

// Connects on the main thread (the server's objects live there) and keeps
// the server as aTarget's interface; a server without it is a failure.
template <class TInterface>
void ConnectAs(const std::function<ComPtr<IUnknown>()>& aConnect, ComPtr<TInterface>& aTarget) {
  // The callback reports through these locals, captured by reference, so CallOnMainThread must not
  // return before the callback has finished.
  HRESULT failure = S_OK;
  std::string error;
  const HRESULT r = CallOnMainThread([&] {
    try {
      ComPtr<IUnknown> server = aConnect();
      // The temporary pointers end inside the callback, on the main thread, and aTarget changes
      // only once the interface has been obtained.
      ComPtr<TInterface> wanted;
      failure = server.As(wanted);
      if (Succeeded(failure)) aTarget = wanted;
    } catch (const std::exception& e) {
      error = e.what();
    }
    return S_OK;
  });
  // An exception is caught on the main thread and thrown again here on the caller's. It must be
  // tested by its text, since both result codes are still S_OK in that case.
  if (!error.empty()) throw std::runtime_error(error);
  if (Failed(r)) Raise(r);
  if (Failed(failure)) Raise(failure);
}

template <class TInterface>
void ReleaseOnMainThread(ComPtr<TInterface>& aTarget) {
  CallOnMainThread([&] {
    aTarget.Reset();
    return S_OK;
  });
}

}  // namespace

// DA and HDA each run Connect for themselves, so creation and log-on happen once per interface.
void TCommunicationTerminalOPC::ConnectDA() { ConnectAs([this] { return Connect(); }, FOPCDAServer); }

void TCommunicationTerminalOPC::DisconnectDA() { ReleaseOnMainThread(FOPCDAServer); }

void TCommunicationTerminalOPC::ConnectHDA() { ConnectAs([this] { return Connect(); }, FOPCHDAServer); }

void TCommunicationTerminalOPC::DisconnectHDA() { ReleaseOnMainThread(FOPCHDAServer); }

}  // namespace mrl::opc
