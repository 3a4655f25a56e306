/*
 * Serves OPC clients through one server object each: locale and status queries, logon, data access
 * groups and the shutdown notice. An object enters a process-wide list when it is constructed and
 * leaves it when destroyed; device polls and the shutdown request find it through that list. Most
 * data access calls first pass DA2Gate, which reads the shared settings and then looks up the user
 * that Logon stored. AddGroup puts a group in the object's list, UpdateDataAccess2 passes each
 * polled device to the listed groups, and RemoveGroup or the destructor cuts them off. Text and
 * arrays handed to a client are task memory that the client must free.
 */
#include "opcserver/OPCServer.h"

#include <algorithm>

#include "core/Channel.h"
#include "core/Config.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/Journal.h"
#include "core/Parameter.h"
#include "core/Threshold.h"
#include "core/Users.h"
#include "opcserver/Enumerators.h"
#include "opcserver/OPCUtility.h"
#include "opcserver/com/ClassTable.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "remote/tcpjson/DevicesTrees.h"

namespace mrl::opc {

using namespace com;

namespace {

constexpr const char* kSection = "OPCServer";
// The only locale SetLocaleID accepts. FLocaleID starts at the same number, written separately in
// the class, so the two must change together.
constexpr uint32_t kLocale = 127;
// A refused logon makes the next one wait: 1 s, doubling to at most 30 s.
constexpr int64_t kFirstLogonDelayMs = 1000;
constexpr int64_t kLastLogonDelayMs = 30000;

// True when access checks do not apply: the switch is off, or there is no user list or nobody in
// it. It is evaluated afresh on each call, so a changed setting or a first user takes effect in
// sessions already open.
bool NoSecurity() { return !OPCServerSettings().SPActive || !Users || Users->Empty(); }

// Looks the user up by GUID each time instead of keeping the object, so deleting the user or
// withdrawing the permission ends the access of a logged-on client at its next checked call. Null
// stands for nobody logged on, an unknown user and a missing permission alike.
std::shared_ptr<TUser> AllowedUser(const TGUID& aUser) {
  if (aUser.IsEmpty()) return nullptr;
  auto user = FindUser(aUser);
  if (!user || !user->PermissionPresent(TUserPermission::upOPCServerAccess)) return nullptr;
  return user;
}

}  // namespace

TOPCServerSettings& OPCServerSettings() {
  static TOPCServerSettings settings;
  return settings;
}

std::string OPCServerSettingsConfigFile() { return ConfigDirectory() + "opcserver.ini"; }
void LoadOPCServerSettings() { LoadOPCServerSettings(OPCServerSettingsConfigFile()); }
void SaveOPCServerSettings() { SaveOPCServerSettings(OPCServerSettingsConfigFile()); }

// A missing key takes the default given here: the three data families off, security on. These
// defaults match the initial values in TOPCServerSettings. Any nonzero integer counts as on.
void LoadOPCServerSettings(const std::string& aFile) {
  TMemIniFile ini(aFile);
  auto& s = OPCServerSettings();
  s.DA2Active = ini.ReadInteger(kSection, "DA2Active", 0) != 0;
  s.HDAActive = ini.ReadInteger(kSection, "HDAActive", 0) != 0;
  s.AEActive = ini.ReadInteger(kSection, "AEActive", 0) != 0;
  s.SPActive = ini.ReadInteger(kSection, "SPActive", 1) != 0;
}

void SaveOPCServerSettings(const std::string& aFile) {
  TMemIniFile ini(aFile);
  // Starts from an empty set of keys, so whatever else the file held is not kept; a new setting
  // must be written below as well as read in the loader.
  ini.Clear();
  const auto& s = OPCServerSettings();
  ini.WriteString(kSection, "DA2Active", s.DA2Active ? "1" : "0");
  ini.WriteString(kSection, "HDAActive", s.HDAActive ? "1" : "0");
  ini.WriteString(kSection, "AEActive", s.AEActive ? "1" : "0");
  ini.WriteString(kSection, "SPActive", s.SPActive ? "1" : "0");
  ini.UpdateFile();
}

void FreeOPCServerStatus(TOPCServerStatus* aStatus) {
  if (aStatus == nullptr) return;
  // The vendor text goes first, because its pointer is stored inside the block freed next.
  TaskMemFree(aStatus->szVendorInfo);
  TaskMemFree(aStatus);
}

TMRLOPCCOMServer::TMRLOPCCOMServer() : FShutdown(MakeCom<TConnectionPoint>(IOPCShutdown::Iid, false)) {
  FStarted = Clock().PreciseUnixMs();
  // The list holds a plain pointer without a reference, so the destructor must take it out again.
  AddOPCServerObject(this);
  if (Journal != nullptr) Journal->JournalOPCServerStarted();
}

TMRLOPCCOMServer::~TMRLOPCCOMServer() {
  // Leaves the list before anything is torn down, so that a walk over the live servers cannot meet
  // a half-destroyed one.
  RemoveOPCServerObject(this);
  // A group the client still holds outlives its server and must not reach it.
  for (auto& group : FDA2Groups) group->Orphan();
  FDA2Groups.clear();
  FShutdown->Disconnect();
  if (Journal != nullptr) Journal->JournalOPCServerStopped();
}

bool TMRLOPCCOMServer::Authorized() const { return NoSecurity() || AllowedUser(FLoggedUser) != nullptr; }

bool TMRLOPCCOMServer::SecurityApplies() const { return !NoSecurity(); }

// Rights are granted on the tree frame that holds the device, not on the device itself, so the
// frame's GUID is what the user is asked about. Channels, parameters and thresholds climb through
// their owners to this check, and one without an owner is refused while security applies.
bool TMRLOPCCOMServer::ObjectAccessible(const TDevice& aDevice) const {
  if (NoSecurity()) return true;
  const auto user = AllowedUser(FLoggedUser);
  if (!user) return false;
  TDevicesTreeFrame frame;
  if (!FindDevicesTreeFrame(aDevice, frame)) return false;
  return user->ObjectAccessible(frame.GUID);
}

bool TMRLOPCCOMServer::ObjectAccessible(const TChannel& aChannel) const {
  if (NoSecurity()) return true;
  return aChannel.Owner() != nullptr && ObjectAccessible(*aChannel.Owner());
}

bool TMRLOPCCOMServer::ObjectAccessible(const TParameter& aParameter) const {
  if (NoSecurity()) return true;
  return aParameter.Owner() != nullptr && ObjectAccessible(*aParameter.Owner());
}

bool TMRLOPCCOMServer::ObjectAccessible(const TThreshold& aThreshold) const {
  if (NoSecurity()) return true;
  return aThreshold.Owner() != nullptr && ObjectAccessible(*aThreshold.Owner());
}

// The switch is tested first, so with data access off even a client that never logged on gets
// MRL_E_DA2DOWN rather than E_ACCESSDENIED.
HRESULT TMRLOPCCOMServer::DA2Gate() const {
  if (!OPCServerSettings().DA2Active) return MRL_E_DA2DOWN;
  if (!Authorized()) return E_ACCESSDENIED;
  return S_OK;
}

HRESULT TMRLOPCCOMServer::SetLocaleID(uint32_t aLcid) {
  if (const HRESULT gate = DA2Gate(); Failed(gate)) return gate;
  if (aLcid != kLocale) return E_INVALIDARG;
  FLocaleID = aLcid;
  return S_OK;
}

// Not gated: the locale can be read while data access is off or before a logon, though setting it
// cannot.
HRESULT TMRLOPCCOMServer::GetLocaleID(uint32_t* aLcid) {
  if (aLcid == nullptr) return E_POINTER;
  *aLcid = FLocaleID;
  return S_OK;
}

HRESULT TMRLOPCCOMServer::QueryAvailableLocaleIDs(uint32_t* aCount, uint32_t** aLcids) {
  if (aCount == nullptr || aLcids == nullptr) return E_POINTER;
  *aCount = 0;
  *aLcids = nullptr;
  if (const HRESULT gate = DA2Gate(); Failed(gate)) return gate;
  // Ownership of the one-element array passes to the client. The outputs are set only after the
  // allocation succeeds, so a failure leaves a zero count and a null pointer.
  uint32_t* ids = TaskMemArray<uint32_t>(1);
  if (ids == nullptr) return E_OUTOFMEMORY;
  ids[0] = kLocale;
  *aCount = 1;
  *aLcids = ids;
  return S_OK;
}

// Not gated, so a client that was just refused can still turn the code into text. A null result
// from TaskMemString is reported as lack of memory.
HRESULT TMRLOPCCOMServer::GetErrorString(HRESULT aError, char16_t** aText) {
  if (aText == nullptr) return E_POINTER;
  *aText = TaskMemString(UTF8ToUTF16(OPCErrorString(aError)));
  return *aText == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT TMRLOPCCOMServer::GetErrorString(HRESULT aError, uint32_t, char16_t** aText) {
  return GetErrorString(aError, aText);
}

HRESULT TMRLOPCCOMServer::SetClientName(const char16_t* aName) {
  if (const HRESULT gate = DA2Gate(); Failed(gate)) return gate;
  // A null name clears the stored one.
  FClientName = aName == nullptr ? std::string() : UTF16ToUTF8(aName);
  return S_OK;
}

// Not gated: a client may ask at any time, and learns from the suspended state that data access is
// switched off. The block reaches aStatus only when complete, so each failure leaves the output
// null.
HRESULT TMRLOPCCOMServer::GetStatus(TOPCServerStatus** aStatus) {
  if (aStatus == nullptr) return E_POINTER;
  *aStatus = nullptr;
  auto* status = TaskMemArray<TOPCServerStatus>(1);
  if (status == nullptr) return E_OUTOFMEMORY;
  status->szVendorInfo = TaskMemString(u"Talvo");
  if (status->szVendorInfo == nullptr) {
    // The vendor text was not allocated, so only the block itself has to be freed.
    TaskMemFree(status);
    return E_OUTOFMEMORY;
  }
  status->ftStartTime = FileTimeFromUnixMs(FStarted);
  status->ftCurrentTime = FileTimeFromUnixMs(Clock().PreciseUnixMs());
  // Never updated: zero, not the file time of 1970.
  status->ftLastUpdateTime = FDA2LastUpdated == 0 ? TFileTime{} : FileTimeFromUnixMs(FDA2LastUpdated);
  status->dwServerState = OPCServerSettings().DA2Active ? OPC_STATUS_RUNNING : OPC_STATUS_SUSPENDED;
  status->dwGroupCount = static_cast<uint32_t>(GroupCount());
  status->dwBandWidth = 0xFFFFFFFF;
  status->wMajorVersion = 2;
  *aStatus = status;
  return S_OK;
}

// Says yes whatever the settings are; when security does not apply, Logon simply succeeds.
HRESULT TMRLOPCCOMServer::IsAvailablePriv(int32_t* aAvailable) {
  if (aAvailable == nullptr) return E_POINTER;
  *aAvailable = -1;
  return S_OK;
}

HRESULT TMRLOPCCOMServer::Logon(const char16_t* aUserID, const char16_t* aPassword) {
  // No user is recorded here, so if security starts to apply later, this client must log on again.
  if (NoSecurity()) return S_OK;
  // The monotonic clock keeps a change of the system time from shortening or stretching the wait.
  const int64_t now = Clock().MonotonicMs();
  // Guessing is slowed without holding the main thread: a logon too soon
  // after a refused one is refused without being tried.
  if (now < FLogonRefusedUntilMs) return E_ACCESSDENIED;
  const std::string name = aUserID == nullptr ? std::string() : UTF16ToUTF8(aUserID);
  const std::string password = aPassword == nullptr ? std::string() : UTF16ToUTF8(aPassword);
  const auto user = AuthenticateUser(name, password);
  if (!user || !user->PermissionPresent(TUserPermission::upOPCServerAccess)) {
    int64_t delay = kFirstLogonDelayMs;
    // The wait follows the refusals before this one: none gives 1000 ms, one 2000, two 4000, four
    // 16000; five reach 32000, which the min below cuts to 30000. Stopping at the limit also keeps
    // the doubling from overflowing, however large the count grows. Attempts turned away during
    // the wait do not add to it.
    for (int i = 0; i < FFailedLogons && delay < kLastLogonDelayMs; ++i) delay *= 2;
    ++FFailedLogons;
    FLogonRefusedUntilMs = now + std::min(delay, kLastLogonDelayMs);
    return E_ACCESSDENIED;
  }
  FFailedLogons = 0;
  FLogonRefusedUntilMs = 0;
  if (Journal != nullptr) Journal->JournalOPCServerUserLoggedIn(user.get());
  FLoggedUser = user->GUID();
  return S_OK;
}

HRESULT TMRLOPCCOMServer::Logoff() {
  // The user may have been deleted since the logon, so the lookup can find nobody; the logoff is
  // journaled and the GUID cleared all the same.
  const auto user = FLoggedUser.IsEmpty() ? nullptr : FindUser(FLoggedUser);
  if (Journal != nullptr) Journal->JournalOPCServerUserLoggedOut(user.get());
  FLoggedUser = TGUID{};
  return S_OK;
}

HRESULT TMRLOPCCOMServer::FindConnectionPoint(const TIID& aIid, IConnectionPoint** aPoint) {
  if (aPoint == nullptr) return E_POINTER;
  *aPoint = nullptr;
  if (aIid != IOPCShutdown::Iid) return CONNECT_E_NOCONNECTION;
  // The caller receives a reference of its own and must release it; Get alone would hand out the
  // pointer without one.
  FShutdown->AddRef();
  *aPoint = FShutdown.Get();
  return S_OK;
}

void TMRLOPCCOMServer::UpdateDataAccess2(TDevice& aDevice) {
  FHeldForPoll = ComPtr<IUnknown>(Unknown());
  // A copy: a callback may add or remove groups.
  const auto groups = FDA2Groups;
  // The copied list also holds a reference to each group, so one removed by a callback stays alive
  // until the loop ends. A group added meanwhile waits for the next poll.
  for (const auto& group : groups) group->Update(aDevice);
}

// Removed groups are passed over, so their names are free again for AddGroup. The index holds only
// until the list next changes.
int TMRLOPCCOMServer::GetDA2GroupIndex(const std::string& aName) const {
  for (std::size_t i = 0; i < FDA2Groups.size(); ++i)
    if (!FDA2Groups[i]->Removed() && FDA2Groups[i]->GroupName() == aName) return static_cast<int>(i);
  return -1;
}

int TMRLOPCCOMServer::GetDA2GroupIndex(uint32_t aServerHandle) const {
  for (std::size_t i = 0; i < FDA2Groups.size(); ++i)
    if (!FDA2Groups[i]->Removed() && FDA2Groups[i]->ServerHandle() == aServerHandle) return static_cast<int>(i);
  return -1;
}

HRESULT TMRLOPCCOMServer::AddGroup(const char16_t* aName, int32_t aActive, uint32_t aRequestedUpdateRate,
                                   uint32_t aClientGroup, const int32_t*, const float* aPercentDeadband, uint32_t,
                                   uint32_t* aServerGroup, uint32_t* aRevisedUpdateRate, const TIID& aIid,
                                   IUnknown** aGroup) {
  // The outputs are cleared before any check, so every refusal leaves them null or zero. The
  // handle and the rate are optional; aGroup is not.
  if (aGroup != nullptr) *aGroup = nullptr;
  if (aServerGroup != nullptr) *aServerGroup = 0;
  if (aRevisedUpdateRate != nullptr) *aRevisedUpdateRate = 0;
  if (aGroup == nullptr) return E_POINTER;
  if (const HRESULT gate = DA2Gate(); Failed(gate)) return gate;
  auto group = MakeCom<TMRLOPCDA2Group>(this);
  void* probe = nullptr;
  // Tries the requested interface before the group is listed, so a wrong identifier leaves no
  // group behind. The reference gained is dropped at once, while the local pointer keeps the group
  // alive.
  if (Failed(group->QueryInterface(aIid, &probe))) return E_NOINTERFACE;
  static_cast<IUnknown*>(probe)->Release();
  // Only a zero or absent deadband is accepted. Written as a negated equality, the test refuses
  // NaN too.
  if (aPercentDeadband != nullptr && !(*aPercentDeadband == 0.0F)) return E_INVALIDARG;
  std::string name = aName == nullptr ? std::string() : UTF16ToUTF8(aName);
  // An unnamed group gets a fresh GUID as its name, so that it can be listed and found like the
  // others.
  if (name.empty()) name = GUIDToString(NewGUID());
  if (GetDA2GroupIndex(name) >= 0) return OPC_E_DUPLICATENAME;
  // The rate is only ever raised: with a minimum of 1000, a request for 250 becomes 1000 and one
  // for 5000 stays.
  const uint32_t rate = std::max(aRequestedUpdateRate, group->CalculateMinimalUpdateRate());
  group->Setup(name, aActive != 0, aClientGroup, GenerateGroupHandle(), rate);
  FDA2Groups.push_back(group);
  if (aServerGroup != nullptr) *aServerGroup = group->ServerHandle();
  if (aRevisedUpdateRate != nullptr) *aRevisedUpdateRate = rate;
  // Takes the client's reference, separate from the list's.
  return group->QueryInterface(aIid, reinterpret_cast<void**>(aGroup));
}

HRESULT TMRLOPCCOMServer::GetGroupByName(const char16_t* aName, const TIID& aIid, IUnknown** aGroup) {
  if (aGroup == nullptr) return E_POINTER;
  *aGroup = nullptr;
  if (const HRESULT gate = DA2Gate(); Failed(gate)) return gate;
  const int at = GetDA2GroupIndex(aName == nullptr ? std::string() : UTF16ToUTF8(aName));
  if (at < 0) return E_INVALIDARG;
  return FDA2Groups[at]->QueryInterface(aIid, reinterpret_cast<void**>(aGroup));
}

// Not gated, so groups can be given up after access is lost. Handles are generated from 1, so 0 is
// refused without a search. With no client reference the count after the erase is 1 and the answer
// is S_OK; with one it is 2, and the answer is OPC_S_INUSE unless the removal is forced.
HRESULT TMRLOPCCOMServer::RemoveGroup(uint32_t aServerGroup, int32_t aForce) {
  const int at = aServerGroup == 0 ? -1 : GetDA2GroupIndex(aServerGroup);
  if (at < 0) return E_INVALIDARG;
  // Taken before the erase, which could otherwise destroy the group before MarkRemoved is called.
  ComPtr<TMRLOPCDA2Group> group = FDA2Groups[at];
  FDA2Groups.erase(FDA2Groups.begin() + at);
  // Beyond this function's and the list's references: the client's.
  const bool inUse = group->RefCount() > 1;
  group->MarkRemoved(aForce != 0);
  // Without a client reference the group goes with `group`; with one it
  // stays until the client lets it go, answering E_FAIL meanwhile.
  return inUse && aForce == 0 ? OPC_S_INUSE : S_OK;
}

// An empty result is S_FALSE, but aEnum still receives an enumerator that the client must release.
// Failure codes leave it null.
HRESULT TMRLOPCCOMServer::CreateGroupEnumerator(uint32_t aScope, const TIID& aIid, IUnknown** aEnum) {
  if (aEnum == nullptr) return E_POINTER;
  *aEnum = nullptr;
  if (const HRESULT gate = DA2Gate(); Failed(gate)) return gate;
  // No public groups: the public scopes list nothing.
  const bool listed = aScope == 1 || aScope == 3 || aScope == 4 || aScope == 6;
  std::size_t count = 0;
  if (aIid == IEnumUnknown::Iid) {
    auto e = MakeCom<TEnumUnknown>();
    if (listed)
      for (const auto& g : FDA2Groups) e->Add(g->Unknown());
    // Counted before Detach, which hands the reference to the client and leaves e empty.
    count = e->Count();
    *aEnum = static_cast<IEnumUnknown*>(e.Detach());
  } else if (aIid == IEnumString::Iid) {
    auto e = MakeCom<TEnumString>();
    if (listed)
      for (const auto& g : FDA2Groups) e->Add(UTF8ToUTF16(g->GroupName()));
    count = e->Count();
    *aEnum = static_cast<IEnumString*>(e.Detach());
  } else {
    return E_NOINTERFACE;
  }
  return count > 0 ? S_OK : S_FALSE;
}

std::vector<TMRLOPCCOMServer*> OPCServers() {
  std::vector<TMRLOPCCOMServer*> servers;
  // The shared list holds the interface type, so the cast keeps just the objects of this class.
  // The pointers carry no references; a caller that runs client code must take its own, as
  // RequestOPCServerShutdown does.
  for (IOPCServerObject* object : OPCServerObjects())
    if (auto* server = dynamic_cast<TMRLOPCCOMServer*>(object)) servers.push_back(server);
  return servers;
}

void RegisterOPCServerClasses() {
  RegisterComClass({CLSID_MRLOPCCOMServer, "TalvoMirelon.MRLOPCCOMServer", "Talvo Mirelon OPC COM Server",
                    [](const TIID& aIid, void** aObject) {
                      auto server = MakeCom<TMRLOPCCOMServer, IOPCServer>();
                      // QueryInterface gives the client its reference before the local one goes.
                      // If the interface is not supported, the new server is destroyed on return.
                      return server->QueryInterface(aIid, aObject);
                    },
                    true});
  RegisterComClass({IEnumString::Iid, "TEnumString", "Talvo", [](const TIID& aIid, void** aObject) {
                      auto e = MakeCom<TEnumString, IEnumString>();
                      return e->QueryInterface(aIid, aObject);
                    }});
  RegisterComClass({IEnumOPCItemAttributes::Iid, "TEnumOPCItemAttributes", "Talvo", [](const TIID& aIid, void** aObject) {
                      auto e = MakeCom<TEnumMRLOPCDA2ItemAttributes, IEnumOPCItemAttributes>();
                      return e->QueryInterface(aIid, aObject);
                    }});
  RegisterComClass({IEnumUnknown::Iid, "TEnumUnknown", "Talvo", [](const TIID& aIid, void** aObject) {
                      auto e = MakeCom<TEnumUnknown, IEnumUnknown>();
                      return e->QueryInterface(aIid, aObject);
                    }});
}

void RequestOPCServerShutdown(const std::string& aReason) {
  // Converted once and kept for the whole loop, as each client is handed a pointer into this
  // string.
  const std::u16string reason = UTF8ToUTF16(aReason);
  // Every server is held before any client is asked: a client may let go of
  // its own, or of another one, from inside the call.
  std::vector<std::pair<TMRLOPCCOMServer*, ComPtr<IUnknown>>> held;
  for (TMRLOPCCOMServer* server : OPCServers()) held.emplace_back(server, ComPtr<IUnknown>(server->Unknown()));
  for (const auto& [server, keep] : held) {
    const auto sinks = server->ShutdownPoint().Sinks<IUnknown>();
    if (sinks.empty()) continue;
    ComPtr<IOPCShutdown> shutdown;
    if (Succeeded(sinks.front().As(shutdown))) shutdown->ShutdownRequest(reason.c_str());
  }
}

namespace {
const TEnglishTwins kShutdownTwins{
    {&rsOPCClientsShutdownQuestion,
     "Warning! The program is currently being used as an OPC server. Some settings changes cannot be applied to "
     "existing sessions.\nDo you want to terminate existing sessions?"},
};
}  // namespace

void RequestOPCClientsShutdown(const std::function<bool(const std::string&)>& aAsk) {
  // The order matters: without live servers nobody is asked, and without a way to ask the sessions
  // are left running.
  if (OPCServers().empty() || !aAsk || !aAsk(LoadResString(rsOPCClientsShutdownQuestion))) return;
  RequestOPCServerShutdown("Talvo Mirelon settings changed");
}

}  // namespace mrl::opc
