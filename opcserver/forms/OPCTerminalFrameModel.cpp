#include "opcserver/forms/OPCTerminalFrameModel.h"

#include <stdexcept>

#include "opcserver/client/OPCClientText.h"
#include "opcserver/com/ClassTable.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

namespace mrl::opc {

using namespace com;

namespace {

const TEnglishTwins kTwins{
    {&rsOPCFrameEndpointLabel, "OPC UA server address"},
    {&rsOPCFrameEndpointHint, "When set, the device polls the OPC UA server at this address instead of an OPC server of this computer"},
    {&rsOPCFrameSecurityModeLabel, "Security mode"},
    {&rsOPCFrameHostLabel, "IP-address/hostname"},
    {&rsOPCFrameHostHint, "If the OPC server is located on another computer, specify its IP-address or hostname"},
    {&rsOPCFrameClassIDLabel, "OPC server CLSID"},
    {&rsOPCFrameClassIDHint, "OPC server GUID (in braces {})"},
    {&rsOPCFrameStatusHint, "Check OPC server"},
    {&rsOPCFrameListButton, "OPC server list"},
    {&rsOPCFrameUsePrivateSecurity, "Use IOPCSecurityPrivate interface"},
    {&rsOPCFrameUsername, "Username"},
    {&rsOPCFramePassword, "Password"},
    {&rsOPCFrameUnsecure, "Connection is not secured!"},
    {&rsOPCFrameListTitle, "OPC server list"},
    {&rsOPCFrameListName, "Server name"},
    {&rsOPCFrameStatusTitle, "OPC server status"},
    {&rsOPCStatusStartTime, "Start time: %s"},
    {&rsOPCStatusCurrentTime, "Current time: %s"},
    {&rsOPCStatusLastUpdate, "Last update time: %s"},
    {&rsOPCStatusState, "Server state: %s"},
    {&rsOPCStatusGroups, "Group count: %d"},
    {&rsOPCStatusVersion, "Version: %d.%d.%d"},
    {&rsOPCStatusVendor, "Vendor info: %s"},
};

// What one call of the frame's buttons waits for the server at most.
constexpr int kUaFrameCallMs = 5000;

std::string LocalText(const TFileTime& aTime) { return UnixMsToLocalText(UnixMsFromFileTime(aTime)); }

std::string Fill(const std::string& aPattern, const std::vector<std::string>& aValues) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < aPattern.size(); ++i) {
    if (aPattern[i] == '%' && i + 1 < aPattern.size() && (aPattern[i + 1] == 's' || aPattern[i + 1] == 'd') &&
        next < aValues.size()) {
      out += aValues[next++];
      ++i;
    } else {
      out += aPattern[i];
    }
  }
  return out;
}

}  // namespace

void TOPCTerminalFrameModel::GetSettings(const TCommunicationTerminalOPC& aTerminal) {
  Host = aTerminal.Host();
  ClassID = GUIDToString(aTerminal.ClassID());
  UsePrivateSecurity = aTerminal.UsePrivateSecurity();
  Username = aTerminal.Username();
  Password = aTerminal.Password();
  EndpointURL = aTerminal.EndpointURL();
  SecurityMode = ua::UaClientSecurityModeText(aTerminal.SecurityMode());
}

void TOPCTerminalFrameModel::SetSettings(TCommunicationTerminalOPC& aTerminal) const {
  aTerminal.SetHost(Host);
  // An OPC UA server needs no class identifier; an empty one stays unset.
  aTerminal.SetClassID(!EndpointURL.empty() && ClassID.empty() ? TGUID{} : StringToGUID(ClassID));
  aTerminal.SetUsePrivateSecurity(UsePrivateSecurity);
  aTerminal.SetUsername(Username);
  aTerminal.SetPassword(Password);
  aTerminal.SetEndpointURL(EndpointURL);
  aTerminal.SetSecurityMode(ua::UaClientSecurityModeFromText(SecurityMode));
}

bool TOPCTerminalFrameModel::ValidateSettings() const {
  if (!EndpointURL.empty()) {
    std::string host;
    uint16_t port = 0;
    return ua::ParseUaEndpointURL(EndpointURL, host, port) &&
           (SecurityMode == "None" || SecurityMode == "Sign" || SecurityMode == "SignAndEncrypt");
  }
  TGUID guid;
  return ClassID.size() == 38 && ClassID.front() == '{' && ClassID.back() == '}' && TryStringToGUID(ClassID, guid);
}

std::vector<TOPCServerListRow> TOPCTerminalFrameModel::ServerList() const {
  if (!EndpointURL.empty()) {
    TCommunicationTerminalOPC terminal;
    SetSettings(terminal);
    ua::TUaClientSession session(terminal.UaSettings());
    std::vector<TOPCServerListRow> rows;
    try {
      for (const auto& server : session.FindServers(TDeadline::InMs(kUaFrameCallMs)))
        rows.push_back({server.Name, server.Uri, {}, server.URL});
    } catch (const ua::EUaClientError& e) {
      throw std::runtime_error(OPCUaCallFailedText(e.Status()));
    }
    return rows;
  }
  if (!TCommunicationTerminalOPC::IsThisComputer(Host))
    throw std::runtime_error(FillText(LoadResString(rsOPCRemoteHostNotAvailable), {Host}));
  std::vector<TOPCServerListRow> rows;
  for (const TClassEntry& entry : ComClasses())
    if (entry.OPCDAServer) rows.push_back({entry.Description, entry.ProgID, GUIDToString(entry.Clsid)});
  return rows;
}

std::vector<std::string> OPCServerStatusLines(const TOPCServerStatus& aStatus) {
  static const char* const kStates[] = {"RUNNING", "FAILED", "NOCONFIG", "SUSPENDED", "TEST", "COMM_FAULT"};
  std::vector<std::string> lines;
  if (!aStatus.ftStartTime.IsZero()) lines.push_back(Fill(LoadResString(rsOPCStatusStartTime), {LocalText(aStatus.ftStartTime)}));
  if (!aStatus.ftCurrentTime.IsZero())
    lines.push_back(Fill(LoadResString(rsOPCStatusCurrentTime), {LocalText(aStatus.ftCurrentTime)}));
  if (!aStatus.ftLastUpdateTime.IsZero())
    lines.push_back(Fill(LoadResString(rsOPCStatusLastUpdate), {LocalText(aStatus.ftLastUpdateTime)}));
  if (aStatus.dwServerState >= 1 && aStatus.dwServerState <= 6)
    lines.push_back(Fill(LoadResString(rsOPCStatusState), {kStates[aStatus.dwServerState - 1]}));
  lines.push_back(Fill(LoadResString(rsOPCStatusGroups), {std::to_string(aStatus.dwGroupCount)}));
  lines.push_back(Fill(LoadResString(rsOPCStatusVersion),
                       {std::to_string(aStatus.wMajorVersion), std::to_string(aStatus.wMinorVersion),
                        std::to_string(aStatus.wBuildNumber)}));
  lines.push_back(Fill(LoadResString(rsOPCStatusVendor),
                       {aStatus.szVendorInfo != nullptr ? UTF16ToUTF8(aStatus.szVendorInfo) : std::string()}));
  return lines;
}

std::vector<std::string> OPCUaServerStatusLines(const std::vector<ua::TUaDataValue>& aValues) {
  // Start time, current time, state, manufacturer, software version, build number.
  auto value = [&](std::size_t i) -> const ua::TUaValue* {
    return i < aValues.size() && !ua::UaIsBad(aValues[i].Status) ? &aValues[i].Value : nullptr;
  };
  auto integer = [&](std::size_t i) -> int64_t {
    const ua::TUaValue* v = value(i);
    const auto* n = v != nullptr ? std::get_if<int64_t>(&v->Data) : nullptr;
    return n != nullptr ? *n : 0;
  };
  auto text = [&](std::size_t i) -> std::string {
    const ua::TUaValue* v = value(i);
    const auto* t = v != nullptr ? std::get_if<std::string>(&v->Data) : nullptr;
    return t != nullptr ? *t : std::string();
  };
  TOPCServerStatus status{};
  if (const int64_t ms = integer(0); ms != 0) status.ftStartTime = FileTimeFromUnixMs(ms);
  if (const int64_t ms = integer(1); ms != 0) status.ftCurrentTime = FileTimeFromUnixMs(ms);
  // Running, Failed, NoConfiguration, Suspended, (Shutdown), Test, CommunicationFault.
  static constexpr uint32_t kStates[] = {1, 2, 3, 4, 0, 5, 6};
  if (value(2) != nullptr && integer(2) >= 0 && integer(2) < 7) status.dwServerState = kStates[integer(2)];
  // "2.4.7" and "31": major, minor, build.
  auto number = [](std::string_view aText) -> uint16_t {
    const auto n = TryParseInt64(std::string(aText));
    return n && *n >= 0 && *n <= 0xFFFF ? static_cast<uint16_t>(*n) : 0;
  };
  const std::string version = text(4);
  const std::size_t dot = version.find('.');
  status.wMajorVersion = number(std::string_view(version).substr(0, dot));
  if (dot != std::string::npos) {
    const std::size_t next = version.find('.', dot + 1);
    status.wMinorVersion = number(std::string_view(version).substr(dot + 1, next == std::string::npos ? next : next - dot - 1));
  }
  status.wBuildNumber = number(text(5));
  const std::u16string vendor = UTF8ToUTF16(text(3));
  status.szVendorInfo = const_cast<char16_t*>(vendor.c_str());
  return OPCServerStatusLines(status);
}

std::vector<std::string> TOPCTerminalFrameModel::ServerStatusLines() const {
  TCommunicationTerminalOPC terminal;
  SetSettings(terminal);
  if (terminal.IsUaEndpoint()) {
    // The standard ServerStatus variables and those of its BuildInfo.
    const std::vector<ua::TUaReadItem> items = {{"i=2257"}, {"i=2258"}, {"i=2259"},
                                                {"i=2263"}, {"i=2264"}, {"i=2265"}};
    ua::TUaClientSession session(terminal.UaSettings());
    try {
      session.Connect(TDeadline::InMs(kUaFrameCallMs));
      const std::vector<ua::TUaDataValue> values = session.Read(items, TDeadline::InMs(kUaFrameCallMs));
      session.Close(TDeadline::InMs(500));
      return OPCUaServerStatusLines(values);
    } catch (const ua::EUaClientError& e) {
      throw std::runtime_error(OPCUaCallFailedText(e.Status()));
    }
  }
  terminal.ConnectDA();
  struct TDisconnect {
    TCommunicationTerminalOPC& Terminal;
    ~TDisconnect() { Terminal.DisconnectDA(); }
  } disconnect{terminal};
  std::vector<std::string> lines;
  std::string error;
  CallOnMainThread([&] {
    TOPCServerStatus* status = nullptr;
    const HRESULT r = terminal.OPCDAServer()->GetStatus(&status);
    if (Failed(r)) {
      error = OPCCallFailedText(r);
      return r;
    }
    lines = OPCServerStatusLines(*status);
    FreeOPCServerStatus(status);
    return S_OK;
  });
  if (!error.empty()) throw std::runtime_error(error);
  return lines;
}

}  // namespace mrl::opc
