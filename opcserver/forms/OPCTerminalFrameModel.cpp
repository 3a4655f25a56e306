/*
 * Copies a terminal's connection settings to and from the form, lists the OPC DA servers of the
 * class table and fetches a server's status as lines of text. The status check works on a
 * temporary terminal filled from the fields, so settings can be tried before they are stored
 * anywhere. COM calls on that terminal run inside CallOnMainThread, and a failure there is carried
 * out as text and thrown afterwards.
 */
#include "opcserver/forms/OPCTerminalFrameModel.h"

#include <stdexcept>

#include "opcserver/client/OPCClientText.h"
#include "opcserver/com/ClassTable.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Text.h"

namespace mrl::opc {

using namespace com;

namespace {

// In the status patterns the placeholders must match the other language's in number and order,
// because Fill assigns values by position.
const TEnglishTwins kTwins{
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

std::string LocalText(const TFileTime& aTime) { return UnixMsToLocalText(UnixMsFromFileTime(aTime)); }

// Replaces each %s or %d with the next value; the letter makes no difference, as values are
// already text. "Version: %d.%d.%d" with 2, 0 and 15 gives "Version: 2.0.15". Placeholders beyond
// the last value stay as written, and inserted text is not scanned again, so a % in a vendor's
// name is harmless.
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
}

void TOPCTerminalFrameModel::SetSettings(TCommunicationTerminalOPC& aTerminal) const {
  aTerminal.SetHost(Host);
  // Throws for text that is no GUID, so call ValidateSettings first.
  aTerminal.SetClassID(StringToGUID(ClassID));
  aTerminal.SetUsePrivateSecurity(UsePrivateSecurity);
  aTerminal.SetUsername(Username);
  aTerminal.SetPassword(Password);
}

bool TOPCTerminalFrameModel::ValidateSettings() const {
  TGUID guid;
  // 38 is 32 hex digits, 4 hyphens and 2 braces. The length test comes first, so front and back
  // are not called on an empty string.
  return ClassID.size() == 38 && ClassID.front() == '{' && ClassID.back() == '}' && TryStringToGUID(ClassID, guid);
}

std::vector<TOPCServerListRow> TOPCTerminalFrameModel::ServerList() const {
  if (!TCommunicationTerminalOPC::IsThisComputer(Host))
    throw std::runtime_error(FillText(LoadResString(rsOPCRemoteHostNotAvailable), {Host}));
  std::vector<TOPCServerListRow> rows;
  for (const TClassEntry& entry : ComClasses())
    if (entry.OPCDAServer) rows.push_back({entry.Description, entry.ProgID, GUIDToString(entry.Clsid)});
  return rows;
}

std::vector<std::string> OPCServerStatusLines(const TOPCServerStatus& aStatus) {
  // Ordered by dwServerState, which counts from 1: state 3 reads index 2, "NOCONFIG". A state
  // outside 1 to 6 gets no line, which also keeps the index within the array.
  static const char* const kStates[] = {"RUNNING", "FAILED", "NOCONFIG", "SUSPENDED", "TEST", "COMM_FAULT"};
  std::vector<std::string> lines;
  // A zero time counts as not given; converted, it would show a date around the start of 1601.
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

std::vector<std::string> TOPCTerminalFrameModel::ServerStatusLines() const {
  TCommunicationTerminalOPC terminal;
  SetSettings(terminal);
  terminal.ConnectDA();
  // Disconnects on each way out after a successful connect, including the throw below.
  struct TDisconnect {
    TCommunicationTerminalOPC& Terminal;
    ~TDisconnect() { Terminal.DisconnectDA(); }
  } disconnect{terminal};
  std::vector<std::string> lines;
  // Doubles as the failure flag: empty after the callback means the status was read.
  std::string error;
  CallOnMainThread([&] {
    TOPCServerStatus* status = nullptr;
    const HRESULT r = terminal.OPCDAServer()->GetStatus(&status);
    if (Failed(r)) {
      error = OPCCallFailedText(r);
      return r;
    }
    // The lines hold their own copies of the texts, so the status can be freed right after.
    lines = OPCServerStatusLines(*status);
    FreeOPCServerStatus(status);
    return S_OK;
  });
  if (!error.empty()) throw std::runtime_error(error);
  return lines;
}

}  // namespace mrl::opc
