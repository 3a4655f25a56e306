/*
 * Implements a DA 2 group: a list of items, each naming a parameter by GUID, that clients fill,
 * read and subscribe to. Reads on the main thread go to the devices through ReadItem, while other
 * threads are answered from FCache, a copy made by RefreshCache and guarded by FCacheLock. FCache
 * runs parallel to FItems, so a change to the list, to an item's flag or client handle, or to the
 * group's activity must be followed by RefreshCache. Update, given a device, refreshes that copy
 * if it is in use and, when the update rate allows, has OnDataChanged push values to the client.
 * An enumerator over the items' attributes closes the code.
 */
#include "opcserver/OPCGroup.h"

#include <algorithm>
#include <cmath>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "opcserver/OPCAddressSpace.h"
#include "opcserver/OPCServer.h"
#include "opcserver/OPCUtility.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Clock.h"
#include "platform/Guid.h"
#include "platform/MainThread.h"
#include "platform/Sync.h"
#include "platform/Text.h"

namespace mrl::opc {

using namespace com;

namespace {

// Null and empty text look the same to the callers: SetName refuses both, and CloneGroup makes up
// a name for both.
std::string Text(const char16_t* aText) { return aText == nullptr ? std::string() : UTF16ToUTF8(aText); }

// Null when the parameter has no owner or that owner has none itself, so callers test the result
// before using it.
TDevice* DeviceOf(const TParameter& aParameter) {
  return aParameter.Owner() != nullptr ? aParameter.Owner()->Owner() : nullptr;
}

// The result arrays of a per-entry call, freed together when one cannot be had.
template <class T>
HRESULT Allocate(uint32_t aCount, T*& aFirst, HRESULT*& aErrors) {
  // Both arrays are asked for before either is checked, so one failure path covers both cases and
  // the caller sees two arrays or two null pointers, never one of each.
  aFirst = TaskMemArray<T>(aCount);
  aErrors = TaskMemArray<HRESULT>(aCount);
  if (aFirst != nullptr && aErrors != nullptr) return S_OK;
  TaskMemFree(aFirst);
  TaskMemFree(aErrors);
  aFirst = nullptr;
  aErrors = nullptr;
  return E_OUTOFMEMORY;
}

// Tests for anything other than S_OK rather than for failure, so one entry with a different
// success code also turns the whole call into S_FALSE.
HRESULT Overall(const HRESULT* aErrors, uint32_t aCount) {
  return std::any_of(aErrors, aErrors + aCount, [](HRESULT e) { return e != S_OK; }) ? S_FALSE : S_OK;
}

// What a read answers for an item whose device's first poll has not ended.
constexpr uint16_t OPC_QUALITY_NOT_CONNECTED = 0x20;

// How long a read waits for a device's first poll: its period and the
// exchange's time, 10 s at most.
std::chrono::milliseconds FirstPollWait(const TDevice& aDevice) {
  // A period of 1000 ms gives 3000 ms, one of 60000 is cut to 8000 and gives 10000, and a negative
  // one counts as 0 and gives 2000.
  return std::chrono::milliseconds(std::clamp<int64_t>(aDevice.PollPeriod(), 0, 8000) + 2000);
}

// A device's first poll may still be running when a client reads: it is
// waited for (the main thread serving the calls that poll makes into it),
// but never longer than FirstPollWait. True when it waited.
bool WaitForFirstPoll(TDevice& aDevice) {
  // With the exchange down there may be no poll to end, so waiting would just use up the whole
  // time.
  if (!aDevice.IsExchangeUp() || aDevice.FirstPollEvent().IsSet()) return false;
  // This also returns when the time runs out, so a true result does not mean the poll ended;
  // ReadItem tests the event again afterwards.
  WaitUntil([&] { return aDevice.FirstPollEvent().IsSet(); }, FirstPollWait(aDevice));
  return true;
}

}  // namespace

// The states lie in task memory, which is given back without running destructors, so each one is
// destroyed by hand first. aCount must be the count the array was made with.
void FreeItemStates(TOPCItemState* aStates, uint32_t aCount) {
  if (aStates == nullptr) return;
  for (uint32_t i = 0; i < aCount; ++i) aStates[i].~TOPCItemState();
  TaskMemFree(aStates);
}

// The server is held by a pointer that Orphan sets to null, which is why the methods test FServer
// before they use it.
TMRLOPCDA2Group::TMRLOPCDA2Group(TMRLOPCCOMServer* aServer)
    : FServer(aServer), FDataCallback(MakeCom<TConnectionPoint>(IOPCDataCallback::Iid, true)) {}

// FindConnectionPoint gives clients their own references, so the connection point can outlive the
// group and has to be disconnected here explicitly.
TMRLOPCDA2Group::~TMRLOPCDA2Group() { FDataCallback->Disconnect(); }

// The cache is refreshed last because its content depends on FActive. CloneGroup fills the item
// list before it calls this, so the refresh sees the copied items.
void TMRLOPCDA2Group::Setup(std::string aName, bool aActive, uint32_t aClientHandle, uint32_t aServerHandle,
                            uint32_t aUpdateRate) {
  FGroupName = std::move(aName);
  FActive = aActive;
  FClientHandle = aClientHandle;
  FServerHandle = aServerHandle;
  FUpdateRate = aUpdateRate;
  RefreshCache();
}

// FRemoved is set before the refresh, so RefreshCache finds the gate closed, empties the cache and
// wakes threads waiting in ReadCache, which then return the failure.
void TMRLOPCDA2Group::MarkRemoved(bool aDisconnect) {
  FRemoved = true;
  if (aDisconnect) FDataCallback->Disconnect();
  RefreshCache();
}

// Once FServer is null, calls still arriving from a client that holds the group fail at their
// checks instead of reaching the server.
void TMRLOPCDA2Group::Orphan() {
  FServer = nullptr;
  MarkRemoved(true);
}

// The switched-off service is reported ahead of a removed group. Success also guarantees that
// FServer is not null, which callers rely on. RemoveItems and GetState do not use this check, so
// they still work while the service is off.
HRESULT TMRLOPCDA2Group::Gate() const {
  if (!OPCServerSettings().DA2Active) return MRL_E_DA2DOWN;
  if (FRemoved || FServer == nullptr) return E_FAIL;
  return S_OK;
}

// Three failures are told apart: text that is no GUID, a GUID no parameter has, and a parameter
// the user may not see. In each of them aParameter ends up null.
HRESULT TMRLOPCDA2Group::Resolve(const std::string& aItemID, TParameter*& aParameter,
                                 const TParameterFinder& aFinder, TParameterPlace& aPlace) const {
  aParameter = nullptr;
  TGUID guid;
  if (!TryStringToGUID(aItemID, guid)) return OPC_E_INVALIDITEMID;
  aParameter = aFinder.Find(guid, aPlace);
  if (aParameter == nullptr) return OPC_E_UNKNOWNITEMID;
  if (FServer == nullptr || !FServer->ObjectAccessible(*aParameter)) {
    aParameter = nullptr;
    return MRL_E_INACCESSIBLE;
  }
  return S_OK;
}

// aOpen skips the access check; readers pass it when the server says security does not apply,
// which saves asking for each item. A missing server still counts as no access.
HRESULT TMRLOPCDA2Group::Resolve(const TMRLOPCDA2Item& aItem, TParameter*& aParameter,
                                 const TParameterFinder& aFinder, bool aOpen) const {
  aParameter = aFinder.Find(aItem.Parameter, aItem.Place);
  if (aParameter == nullptr) return OPC_E_UNKNOWNITEMID;
  if (FServer == nullptr || (!aOpen && !FServer->ObjectAccessible(*aParameter))) {
    aParameter = nullptr;
    return MRL_E_INACCESSIBLE;
  }
  return S_OK;
}

// Looks at the hinted position first, then does a binary search. The search relies on FItems being
// ordered by server handle, which holds because new items are appended with growing handles and
// erasing keeps the order. Returns -1 for an unknown handle.
int TMRLOPCDA2Group::IndexOf(uint32_t aServerHandle, std::size_t aHint) const {
  if (aHint < FItems.size() && FItems[aHint].ServerHandle == aServerHandle) return static_cast<int>(aHint);
  const auto it = std::lower_bound(FItems.begin(), FItems.end(), aServerHandle,
                                   [](const TMRLOPCDA2Item& aItem, uint32_t aHandle) { return aItem.ServerHandle < aHandle; });
  if (it != FItems.end() && it->ServerHandle == aServerHandle) return static_cast<int>(it - FItems.begin());
  // Only a counter that went round would break the order: look at them all.
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].ServerHandle == aServerHandle) return static_cast<int>(i);
  return -1;
}

HRESULT TMRLOPCDA2Group::AddItems(uint32_t aCount, const TOPCItemDef* aItems, TOPCItemResult** aResults,
                                  HRESULT** aErrors) {
  return CheckItems(aCount, aItems, true, aResults, aErrors);
}

// Gives the same verdicts as AddItems but adds nothing, so the results carry no server handle and
// the cache is left alone. The unnamed argument is ignored.
HRESULT TMRLOPCDA2Group::ValidateItems(uint32_t aCount, const TOPCItemDef* aItems, int32_t,
                                       TOPCItemResult** aResults, HRESULT** aErrors) {
  return CheckItems(aCount, aItems, false, aResults, aErrors);
}

// Judges each entry on its own: one that fails keeps its error in aErrors and the loop goes on, so
// a mixed batch adds its good items and returns S_FALSE.
HRESULT TMRLOPCDA2Group::CheckItems(uint32_t aCount, const TOPCItemDef* aItems, bool aAdd,
                                    TOPCItemResult** aResults, HRESULT** aErrors) {
  // Both outputs are needed and are set to null before any other check, so a caller that gets a
  // failure has nothing to free.
  if (aResults == nullptr || aErrors == nullptr) return E_POINTER;
  *aResults = nullptr;
  *aErrors = nullptr;
  if (const HRESULT gate = Gate(); Failed(gate)) return gate;
  if (aCount == 0 || aItems == nullptr) return E_INVALIDARG;
  TOPCItemResult* results = nullptr;
  HRESULT* errors = nullptr;
  if (Failed(Allocate(aCount, results, errors))) return E_OUTOFMEMORY;
  const TParameterFinder finder;
  for (uint32_t i = 0; i < aCount; ++i) {
    TParameter* parameter = nullptr;
    const std::string id = Text(aItems[i].szItemID);
    TParameterPlace place;
    errors[i] = Resolve(id, parameter, finder, place);
    if (Failed(errors[i])) continue;
    const TVarType canonical = OPCCanonicalType(*parameter);
    // No conversion is offered: for a VT_R8 parameter a client may ask for VT_R8 or leave the
    // choice open with VT_EMPTY, while VT_R4 is refused.
    if (aItems[i].vtRequestedDataType != VT_EMPTY && aItems[i].vtRequestedDataType != canonical) {
      errors[i] = OPC_E_BADTYPE;
      continue;
    }
    results[i].vtCanonicalDataType = canonical;
    results[i].dwAccessRights = OPC_READABLE;
    if (aAdd) {
      // The handle is the counter's value after the increment: with the counter at 4 the item gets
      // 5. Entries that failed above use up no handle. The place from the lookup is kept with the
      // item for later lookups.
      TMRLOPCDA2Item item{aItems[i].bActive != 0, id, aItems[i].hClient, FNextItemHandle.fetch_add(1) + 1,
                          parameter->GUID(), place};
      results[i].hServer = item.ServerHandle;
      FItems.push_back(std::move(item));
    }
  }
  // One refresh after the loop covers the whole batch.
  if (aAdd) RefreshCache();
  *aResults = results;
  *aErrors = errors;
  return Overall(errors, aCount);
}

// Tests the group directly instead of through Gate, so a client can still take its items out while
// the service is switched off.
HRESULT TMRLOPCDA2Group::RemoveItems(uint32_t aCount, const uint32_t* aServer, HRESULT** aErrors) {
  if (aErrors == nullptr) return E_POINTER;
  *aErrors = nullptr;
  if (FRemoved || FServer == nullptr) return E_FAIL;
  if (aCount == 0 || aServer == nullptr) return E_INVALIDARG;
  auto* errors = TaskMemArray<HRESULT>(aCount);
  if (errors == nullptr) return E_OUTOFMEMORY;
  for (uint32_t i = 0; i < aCount; ++i) {
    // Each erase shifts the items behind it, so the index is looked up anew for each handle. A
    // handle given twice is removed the first time and invalid the second.
    const int at = IndexOf(aServer[i]);
    errors[i] = at < 0 ? OPC_E_INVALIDHANDLE : S_OK;
    if (at >= 0) FItems.erase(FItems.begin() + at);
  }
  RefreshCache();
  *aErrors = errors;
  return Overall(errors, aCount);
}

// An inactive item stays in the list and keeps its handle, but reading it gives E_FAIL and pushes
// leave it out.
HRESULT TMRLOPCDA2Group::SetActiveState(uint32_t aCount, const uint32_t* aServer, int32_t aActive,
                                        HRESULT** aErrors) {
  if (aErrors == nullptr) return E_POINTER;
  *aErrors = nullptr;
  if (const HRESULT gate = Gate(); Failed(gate)) return gate;
  if (aCount == 0 || aServer == nullptr) return E_INVALIDARG;
  auto* errors = TaskMemArray<HRESULT>(aCount);
  if (errors == nullptr) return E_OUTOFMEMORY;
  for (uint32_t i = 0; i < aCount; ++i) {
    const int at = IndexOf(aServer[i]);
    errors[i] = at < 0 ? OPC_E_INVALIDHANDLE : S_OK;
    if (at >= 0) FItems[at].Active = aActive != 0;
  }
  // The cache holds E_FAIL for inactive items, so without this other threads would go on seeing
  // the former state.
  RefreshCache();
  *aErrors = errors;
  return Overall(errors, aCount);
}

HRESULT TMRLOPCDA2Group::SetClientHandles(uint32_t aCount, const uint32_t* aServer, const uint32_t* aClient,
                                          HRESULT** aErrors) {
  if (aErrors == nullptr) return E_POINTER;
  *aErrors = nullptr;
  if (const HRESULT gate = Gate(); Failed(gate)) return gate;
  if (aCount == 0 || aServer == nullptr || aClient == nullptr) return E_INVALIDARG;
  auto* errors = TaskMemArray<HRESULT>(aCount);
  if (errors == nullptr) return E_OUTOFMEMORY;
  for (uint32_t i = 0; i < aCount; ++i) {
    const int at = IndexOf(aServer[i]);
    errors[i] = at < 0 ? OPC_E_INVALIDHANDLE : S_OK;
    if (at >= 0) FItems[at].ClientHandle = aClient[i];
  }
  // The cached states carry the client handles, so they have to be made again for other threads to
  // get the new ones.
  RefreshCache();
  *aErrors = errors;
  return Overall(errors, aCount);
}

// Checks the requested types and stores nothing, which is why no refresh follows. A parameter
// whose canonical type is VT_EMPTY accepts whatever is asked.
HRESULT TMRLOPCDA2Group::SetDatatypes(uint32_t aCount, const uint32_t* aServer, const uint16_t* aRequested,
                                      HRESULT** aErrors) {
  if (aErrors == nullptr) return E_POINTER;
  *aErrors = nullptr;
  if (const HRESULT gate = Gate(); Failed(gate)) return gate;
  if (aCount == 0 || aServer == nullptr || aRequested == nullptr) return E_INVALIDARG;
  auto* errors = TaskMemArray<HRESULT>(aCount);
  if (errors == nullptr) return E_OUTOFMEMORY;
  const TParameterFinder finder;
  for (uint32_t i = 0; i < aCount; ++i) {
    const int at = IndexOf(aServer[i]);
    if (at < 0) {
      errors[i] = OPC_E_INVALIDHANDLE;
      continue;
    }
    TParameter* parameter = nullptr;
    errors[i] = Resolve(FItems[at], parameter, finder);
    if (Succeeded(errors[i]) && OPCCanonicalType(*parameter) != VT_EMPTY &&
        aRequested[i] != OPCCanonicalType(*parameter))
      errors[i] = OPC_E_BADTYPE;  // values always travel in their canonical type
  }
  *aErrors = errors;
  return Overall(errors, aCount);
}

// Each output is optional and is filled when its pointer is given. The state can be asked for
// while the service is off, since Gate is not used; a removed group still fails.
HRESULT TMRLOPCDA2Group::GetState(uint32_t* aUpdateRate, int32_t* aActive, char16_t** aName, int32_t*,
                                  float* aPercentDeadband, uint32_t* aLCID, uint32_t* aClientGroup,
                                  uint32_t* aServerGroup) {
  if (aName != nullptr) *aName = nullptr;
  if (FRemoved || FServer == nullptr) return E_FAIL;
  if (aName != nullptr) {
    *aName = TaskMemString(UTF8ToUTF16(FGroupName));
    // Making the name can fail for lack of memory, so it comes before the other outputs are
    // written.
    if (*aName == nullptr) return E_OUTOFMEMORY;
  }
  if (aUpdateRate != nullptr) *aUpdateRate = FUpdateRate;
  if (aActive != nullptr) *aActive = FActive ? -1 : 0;
  // Reported as zero because SetState accepts no other deadband.
  if (aPercentDeadband != nullptr) *aPercentDeadband = 0.0F;
  if (aLCID != nullptr) FServer->GetLocaleID(aLCID);
  if (aClientGroup != nullptr) *aClientGroup = FClientHandle;
  if (aServerGroup != nullptr) *aServerGroup = FServerHandle;
  return S_OK;
}

HRESULT TMRLOPCDA2Group::SetState(const uint32_t* aRequestedUpdateRate, uint32_t* aRevisedUpdateRate,
                                  const int32_t* aActive, const int32_t*, const float* aPercentDeadband,
                                  const uint32_t*, const uint32_t* aClientGroup) {
  if (const HRESULT gate = Gate(); Failed(gate)) return gate;
  // Written as a negated equality so that NaN, which equals nothing, is refused as well.
  if (aPercentDeadband != nullptr && !(*aPercentDeadband == 0.0F)) return E_INVALIDARG;
  if (aRequestedUpdateRate != nullptr) {
    // The request is raised to the smallest rate the items allow: with an active item polled at
    // 250 ms, asking for 100 gives 250, while asking for 2000 stays 2000.
    FUpdateRate = std::max(*aRequestedUpdateRate, CalculateMinimalUpdateRate());
    if (aRevisedUpdateRate != nullptr) *aRevisedUpdateRate = FUpdateRate;
  }
  if (aActive != nullptr) FActive = *aActive != 0;
  if (aClientGroup != nullptr) FClientHandle = *aClientGroup;
  // The cache is emptied for an inactive group and rebuilt for an active one. The rate and the
  // group's client handle are not kept in it, so changing those needs no refresh.
  if (aActive != nullptr) RefreshCache();
  return S_OK;
}

HRESULT TMRLOPCDA2Group::SetName(const char16_t* aName) {
  if (const HRESULT gate = Gate(); Failed(gate)) return gate;
  const std::string name = Text(aName);
  if (name.empty()) return E_INVALIDARG;
  // FServer can be used without a test here because Gate has already refused a null one.
  if (FServer->GetDA2GroupIndex(name) >= 0) return OPC_E_DUPLICATENAME;
  FGroupName = name;
  return S_OK;
}

HRESULT TMRLOPCDA2Group::CloneGroup(const char16_t* aName, const TIID& aIid, IUnknown** aGroup) {
  if (aGroup == nullptr) return E_POINTER;
  *aGroup = nullptr;
  if (const HRESULT gate = Gate(); Failed(gate)) return gate;
  auto clone = MakeCom<TMRLOPCDA2Group>(FServer);
  void* probe = nullptr;
  // Tried out before the server adopts the clone, so asking for an unsupported interface leaves no
  // new group behind.
  if (Failed(clone->QueryInterface(aIid, &probe))) return E_NOINTERFACE;
  // Gives back the reference the trial took; clone still holds its own.
  static_cast<IUnknown*>(probe)->Release();
  std::string name = Text(aName);
  if (name.empty()) name = GUIDToString(NewGUID());
  if (FServer->GetDA2GroupIndex(name) >= 0) return OPC_E_DUPLICATENAME;
  // The copies keep their server handles, so the counter is copied too: items added to the clone
  // later then get handles above those it already has, which keeps its list ordered and the
  // handles distinct.
  clone->FItems = FItems;
  clone->FNextItemHandle = FNextItemHandle.load();
  // The clone starts inactive, whatever the state of this group, so its cache stays empty until
  // SetState activates it. It takes over the client handle and rate but gets a server handle of
  // its own.
  clone->Setup(name, false, FClientHandle, FServer->GenerateGroupHandle(), FUpdateRate);
  FServer->AdoptGroup(clone);
  return clone->QueryInterface(aIid, reinterpret_cast<void**>(aGroup));
}

// Keeps one device's monitor held across a run of items of that device, so their values belong
// together, and lets it go when the next item is of another device. It also carries what one pass
// over the items shares: the finder, whether access checks are skipped, and whether to wait for
// first polls.
class TMRLOPCDA2Group::TReads {
 public:
  // aWait: a device on its first poll is waited for; otherwise its items
  // read with no value yet, and FirstPollWait tells for how long one would
  // have waited.
  TReads(TParameterFinder& aFinder, bool aOpen, bool aWait = true) : Finder(aFinder), Open(aOpen), Wait(aWait) {}
  // Lets the monitor go on early returns too.
  ~TReads() { Release(); }
  TReads(const TReads&) = delete;
  TReads& operator=(const TReads&) = delete;
  // Tries aDevice's monitor, keeping it for the next items of that device;
  // whether it is held.
  bool Hold(TDevice* aDevice) {
    // A failed try is remembered like a success: further items of the same device do not try again
    // until Release or another device comes between.
    if (aDevice != FDevice) {
      Release();
      FDevice = aDevice;
      // Never wait for a device's monitor here, on the main thread: a polling
      // thread holds it for its whole poll, up to its peer's time-outs. Held
      // elsewhere, the values are read as they stand.
      FLocked = aDevice->Monitor().TryEnter();
    }
    return FLocked;
  }
  // Before anything that serves other calls.
  void Release() {
    // FDevice is forgotten as well, so the next Hold tries the monitor afresh even for the same
    // device.
    if (FDevice != nullptr && FLocked) FDevice->Monitor().Leave();
    FDevice = nullptr;
    FLocked = false;
  }
  // A reference, so that when ReadItem refreshes the finder after a wait, the caller's loop goes
  // on with the refreshed one.
  TParameterFinder& Finder;
  const bool Open;
  const bool Wait;
  // An output of ReadItem about the item just read: zero unless its device is on its first poll
  // and was not waited for. RefreshCache turns it into the entry's deadline.
  std::chrono::milliseconds FirstPollWait{0};

 private:
  TDevice* FDevice = nullptr;
  // True just while FDevice is set and its monitor was entered by this object, so Release leaves
  // no monitor it did not enter.
  bool FLocked = false;
};

// With aParameter given, the caller has already looked it up and checked access, so neither is
// done here; with null, Resolve does both. A device's values are read even if its monitor could
// not be had.
HRESULT TMRLOPCDA2Group::ReadItem(const TMRLOPCDA2Item& aItem, TOPCItemState& aState, TReads& aReads,
                                  TParameter* aParameter) const {
  TVariant& value = aState.vDataValue;
  // Preset so that a read which fails, or a parameter that is neither real nor integer, still
  // carries a definite type with the default value.
  value.Type = VT_I4;
  TParameter* parameter = aParameter;
  if (parameter == nullptr)
    if (const HRESULT r = Resolve(aItem, parameter, aReads.Finder, aReads.Open); Failed(r)) return r;
  // Copied now because aItem may be gone after the wait below.
  const uint32_t client = aItem.ClientHandle;
  // A pointer, so that after a wait it can be turned to the local place instead of the one inside
  // aItem.
  TParameterPlace* place = &aItem.Place;
  TParameterPlace fresh;
  TDevice* device = DeviceOf(*parameter);
  bool noValueYet = false;
  aReads.FirstPollWait = std::chrono::milliseconds(0);
  const bool firstPollRunning = device != nullptr && device->IsExchangeUp() && !device->FirstPollEvent().IsSet();
  // The mode of RefreshCache, which must not block: the item is read as it stands, marked as
  // having no value yet, and the possible waiting time is passed back.
  if (firstPollRunning && !aReads.Wait) {
    noValueYet = true;
    aReads.FirstPollWait = FirstPollWait(*device);
  } else if (firstPollRunning) {
    // The monitor must be free before the wait: the poll needs it to finish, and the calls served
    // meanwhile may need it as well.
    aReads.Release();
    WaitForFirstPoll(*device);
    // A first poll still under way has no value to give yet.
    noValueYet = device->IsExchangeUp() && !device->FirstPollEvent().IsSet();
    // The wait served other calls: the devices are looked up again, and
    // aItem is not touched any more (it may be gone with its list).
    const TGUID guid = parameter->GUID();
    // Calls served during the wait may have changed the devices, so pointers found earlier cannot
    // be relied on.
    aReads.Finder.Refresh();
    place = &fresh;
    parameter = aReads.Finder.Find(guid, fresh);
    if (parameter == nullptr) return OPC_E_UNKNOWNITEMID;
    device = DeviceOf(*parameter);
  }
  // Set after the last point of failure, so a failed read leaves the default handle 0 in the
  // state.
  aState.hClient = client;
  if (device != nullptr) {
    aReads.Hold(device);
    const int64_t ms = device->CurrentDataTimestamp();
    // Rounds to the nearest full second: 1499 ms becomes 1000 and 1500 becomes 2000. A timestamp
    // of 0 means there is none, and the state keeps its default time.
    if (ms != 0) aState.ftTimeStamp = FileTimeFromUnixMs((ms + 500) / 1000 * 1000);
    // The kind is learnt once per object found at the item's place.
    if (place->Object != parameter || !place->KindKnown) {
      // The casts are repeated when another object stands at this place, since the kind kept there
      // belongs to the former one.
      place->Object = parameter;
      place->Double = dynamic_cast<const IDoubleParameter*>(parameter);
      place->Integer = dynamic_cast<const IIntegerParameter*>(parameter);
      place->KindKnown = true;
    }
    if (place->Double != nullptr) {
      value.Type = VT_R8;
      value.Real = place->Double->Value();
    } else if (place->Integer != nullptr) {
      value.Type = VT_I8;
      value.Integer = place->Integer->Value();
    }
  }
  // The not-connected quality has neither of the two top quality bits set, so OnDataChanged does
  // not count such an item as good, whatever value it carries.
  aState.wQuality = noValueYet ? OPC_QUALITY_NOT_CONNECTED : ParameterOPCQuality(*parameter);
  return S_OK;
}

HRESULT TMRLOPCDA2Group::Read(uint32_t aSource, uint32_t aCount, const uint32_t* aServer, TOPCItemState** aValues,
                              HRESULT** aErrors) {
  if (aValues == nullptr || aErrors == nullptr) return E_POINTER;
  *aValues = nullptr;
  *aErrors = nullptr;
  // Off the main thread the devices are not touched at all. The group's state is not tested here
  // either: ReadCache finds it in FCacheGate, which RefreshCache keeps.
  if (!IsMainThread()) {
    if (aCount == 0 || aSource != OPC_DS_CACHE || aServer == nullptr) return E_INVALIDARG;
    return ReadCache(aCount, aServer, aValues, aErrors);
  }
  if (!OPCServerSettings().DA2Active) return MRL_E_DA2DOWN;
  if (!FActive || FRemoved || FServer == nullptr) return E_FAIL;
  if (aCount == 0 || aSource != OPC_DS_CACHE || aServer == nullptr) return E_INVALIDARG;
  TOPCItemState* states = nullptr;
  HRESULT* errors = nullptr;
  if (Failed(Allocate(aCount, states, errors))) return E_OUTOFMEMORY;
  // The group itself is kept while a wait inside serves other calls.
  ComPtr<IUnknown> keep(Unknown());
  TParameterFinder finder;
  TReads reads(finder, !FServer->SecurityApplies());
  // Starting at -1 makes the first hint 0. For handles 5, 6 and 7 asked for in list order the
  // hints 0, 1 and 2 all hit, with no search; after an unknown handle the hint falls back to 0.
  int at = -1;
  for (uint32_t i = 0; i < aCount; ++i) {
    // Clients mostly ask in the order they added: the next item first.
    at = IndexOf(aServer[i], static_cast<std::size_t>(at + 1));
    if (at < 0) {
      errors[i] = OPC_E_INVALIDHANDLE;
      continue;
    }
    // Looked up anew in each round, because a wait inside ReadItem may have served calls that
    // changed the list. The reference is not used after ReadItem returns.
    const TMRLOPCDA2Item& item = FItems[static_cast<std::size_t>(at)];
    errors[i] = item.Active ? ReadItem(item, states[i], reads) : E_FAIL;
  }
  // A wait in the loop may have served a call that orphaned the group, so FServer is tested once
  // more.
  if (FServer != nullptr) FServer->SetDA2LastUpdated(Clock().PreciseUnixMs());
  *aValues = states;
  *aErrors = errors;
  return Overall(errors, aCount);
}

// Items are read-only: a known handle gets OPC_E_BADRIGHTS and an unknown one OPC_E_INVALIDHANDLE.
// No entry can succeed, so the answer is a plain S_FALSE, and the values are not looked at.
HRESULT TMRLOPCDA2Group::Write(uint32_t aCount, const uint32_t* aServer, const TVariant*, HRESULT** aErrors) {
  if (aErrors == nullptr) return E_POINTER;
  *aErrors = nullptr;
  if (!OPCServerSettings().DA2Active) return MRL_E_DA2DOWN;
  if (!FActive || FRemoved || FServer == nullptr) return E_FAIL;
  if (aCount == 0 || aServer == nullptr) return E_INVALIDARG;
  auto* errors = TaskMemArray<HRESULT>(aCount);
  if (errors == nullptr) return E_OUTOFMEMORY;
  for (uint32_t i = 0; i < aCount; ++i) errors[i] = IndexOf(aServer[i]) < 0 ? OPC_E_INVALIDHANDLE : OPC_E_BADRIGHTS;
  FServer->SetDA2LastUpdated(Clock().PreciseUnixMs());
  *aErrors = errors;
  return S_FALSE;
}

HRESULT TMRLOPCDA2Group::FindConnectionPoint(const TIID& aIid, IConnectionPoint** aPoint) {
  if (aPoint == nullptr) return E_POINTER;
  *aPoint = nullptr;
  if (aIid != IOPCDataCallback::Iid) return CONNECT_E_NOCONNECTION;
  // The caller receives a reference of its own and has to release it.
  FDataCallback->AddRef();
  *aPoint = FDataCallback.Get();
  return S_OK;
}

// The shortest poll period among the devices of active items, and 1000 ms at most: periods of 250
// and 5000 give 250, and a group without active items gives 1000. Items whose parameter is gone
// and negative periods do not count.
uint32_t TMRLOPCDA2Group::CalculateMinimalUpdateRate() const {
  uint32_t rate = 1000;
  const TParameterFinder finder;
  for (const auto& item : FItems) {
    if (!item.Active) continue;
    TParameter* parameter = finder.Find(item.Parameter, item.Place);
    TDevice* device = parameter != nullptr ? DeviceOf(*parameter) : nullptr;
    if (device != nullptr && device->PollPeriod() >= 0)
      rate = std::min<uint32_t>(rate, static_cast<uint32_t>(std::min<int64_t>(device->PollPeriod(), UINT32_MAX)));
  }
  return rate;
}

// Turns the update rate into the least distance between two pushes, in whole seconds. Rates under
// 500 give 0, so each poll may push; 1500 is 1.5 s and gives 2000, and 2500 is 2.5 s and also
// gives 2000, the even neighbour.
int64_t TMRLOPCDA2Group::CallbackPeriodMs(uint32_t aUpdateRate) {
  if (aUpdateRate < 500) return 0;
  const double seconds = std::nearbyint(aUpdateRate / 1000.0);  // the default rounding: halves to even
  if (seconds >= 86400) return 1000;
  return static_cast<int64_t>(seconds) * 1000;
}

// Stands in for the answer of RefreshCache when no cache is kept. Inactive items count here too;
// OnDataChanged sorts them out.
bool TMRLOPCDA2Group::HasItemsFrom(const TDevice& aDevice, const TParameterFinder& aFinder) const {
  for (const auto& item : FItems) {
    const TParameter* parameter = aFinder.Find(item.Parameter, item.Place);
    if (parameter != nullptr && DeviceOf(*parameter) == &aDevice) return true;
  }
  return false;
}

void TMRLOPCDA2Group::Update(const TDevice& aDevice) {
  // Nobody reads the cache from elsewhere: the push alone reads the items.
  const bool cached = FCacheReadElsewhere.load();
  // Done ahead of the checks below, so threads reading the cache get the new values even when no
  // push is due.
  const bool readsDevice = cached && RefreshCache(&aDevice);
  if (!OPCServerSettings().DA2Active || !FActive || FRemoved || FServer == nullptr || FItems.empty()) return;
  const int64_t now = Clock().PreciseUnixMs();
  // With the last push at 10000 and a period of 2000, a poll ending at 11500 pushes nothing and
  // one ending at 12000 does.
  if (now < FLastUpdate + CallbackPeriodMs(FUpdateRate)) return;
  TParameterFinder finder;
  if (!(cached ? readsDevice : HasItemsFrom(aDevice, finder))) return;
  // The time moves on just when the push succeeded, so after a failure the next poll tries again
  // without waiting out the period.
  if (Succeeded(OnDataChanged(finder, cached))) FLastUpdate = now;
}

// Brings the cache in line with the group. With a device, the items of that device are read again
// where possible and the result tells whether the list has such items; without one, the whole
// cache is rebuilt.
bool TMRLOPCDA2Group::RefreshCache(const TDevice* aDevice) {
  // Only the main thread writes the cache: it reads it here unlocked.
  HRESULT gate = Gate();
  // An inactive group is turned into a failure of the cache, so ReadCache answers E_FAIL as Read
  // does on the main thread.
  if (gate == S_OK && !FActive) gate = E_FAIL;
  if (Failed(gate)) {
    // Declared outside the locked block, so the old entries are destroyed after the lock is let go
    // and readers do not wait for it.
    std::vector<TCachedItem> gone;
    {
      std::lock_guard lock(FCacheLock);
      FCacheGate = gate;
      gone.swap(FCache);
    }
    // Threads waiting for a first poll must wake and see the closed gate instead of sleeping until
    // their deadline.
    FCacheChanged.notify_all();
    return false;
  }
  TParameterFinder finder;
  // The last argument forbids waiting: in place the reads run under FCacheLock, and a wait would
  // hold up the readers.
  TReads reads(finder, !FServer->SecurityApplies(), false);
  const auto now = std::chrono::steady_clock::now();
  // aEntry keeps its first-poll deadline: a device is waited for once, from
  // when it was first found on its first poll.
  const auto read = [&](const TMRLOPCDA2Item& aItem, TCachedItem& aEntry, TParameter* aParameter) {
    aEntry.ServerHandle = aItem.ServerHandle;
    if (aParameter == nullptr || !aItem.Active) {
      aEntry.Error = aItem.Active ? OPC_E_UNKNOWNITEMID : E_FAIL;
      aEntry.FirstPollUntil = {};
      return;
    }
    // ReadItem skips the access check when it is given a parameter, so the check has to be made
    // here.
    aEntry.Error = reads.Open || FServer->ObjectAccessible(*aParameter) ? ReadItem(aItem, aEntry.State, reads, aParameter)
                                                                        : MRL_E_INACCESSIBLE;
    if (reads.FirstPollWait.count() == 0)
      aEntry.FirstPollUntil = {};
    else if (aEntry.FirstPollUntil == std::chrono::steady_clock::time_point{})
      aEntry.FirstPollUntil = now + reads.FirstPollWait;
  };
  // After a device's poll only its items are read again, in place: a reader
  // waits at most for these reads, none of which waits. Otherwise the whole
  // cache is made anew and put in place at once.
  const bool inPlace = aDevice != nullptr && FCacheGate == S_OK && FCache.size() == FItems.size();
  std::vector<TCachedItem> fresh(inPlace ? 0 : FItems.size());
  // Taken late for a rebuild: the reads then fill a private vector while other threads still use
  // the old cache, and the lock covers just the swap.
  std::unique_lock lock(FCacheLock, std::defer_lock);
  if (inPlace) lock.lock();
  std::vector<TCachedItem>& cache = inPlace ? FCache : fresh;
  bool readsDevice = false;
  // Entry k of the cache belongs to item k of the list. OnDataChanged indexes both with the same
  // number.
  for (std::size_t k = 0; k < FItems.size(); ++k) {
    TParameter* parameter = finder.Find(FItems[k].Parameter, FItems[k].Place);
    cache[k].Device = parameter != nullptr ? DeviceOf(*parameter) : nullptr;
    const bool ofDevice = parameter != nullptr && cache[k].Device == aDevice;
    readsDevice = readsDevice || ofDevice;
    if (inPlace && !ofDevice) continue;
    // Cleared first, so a read that fails does not leave the value of an earlier poll beside its
    // error.
    cache[k].State = {};
    read(FItems[k], cache[k], parameter);
  }
  reads.Release();
  if (!inPlace) {
    lock.lock();
    FCacheGate = S_OK;
    // The old entries end up in fresh and are destroyed on return, after the lock has been
    // released.
    FCache.swap(fresh);
  }
  lock.unlock();
  if (!inPlace || readsDevice) FCacheChanged.notify_all();
  return readsDevice;
}

HRESULT TMRLOPCDA2Group::ReadCache(uint32_t aCount, const uint32_t* aServer, TOPCItemState** aValues,
                                   HRESULT** aErrors) {
  using Clock = std::chrono::steady_clock;
  // Set before the lock is taken; from then on Update refreshes the cache after polls, which it
  // leaves out while no other thread reads.
  FCacheReadElsewhere = true;
  std::unique_lock lock(FCacheLock);
  // The same search as IndexOf, on the cache instead of the list, which belongs to the main
  // thread.
  const auto entryOf = [this](uint32_t aHandle) {
    const auto byHandle = [](const TCachedItem& aEntry, uint32_t aKey) { return aEntry.ServerHandle < aKey; };
    auto it = std::lower_bound(FCache.begin(), FCache.end(), aHandle, byHandle);
    // Only a counter that went round would break the order.
    if (it == FCache.end() || it->ServerHandle != aHandle)
      it = std::find_if(FCache.begin(), FCache.end(), [&](const TCachedItem& e) { return e.ServerHandle == aHandle; });
    return it;
  };
  // Of the items asked for, when the last first poll still awaited is given up.
  const auto firstPollEnd = [&] {
    const Clock::time_point now = Clock::now();
    // The zero time stands for nothing to wait for and ends the loop below. Deadlines already past
    // are passed over, so a device that does not finish cannot keep the loop going.
    Clock::time_point until{};
    for (uint32_t i = 0; i < aCount; ++i)
      if (const auto it = entryOf(aServer[i]); it != FCache.end() && it->FirstPollUntil > now)
        until = std::max(until, it->FirstPollUntil);
    return until;
  };
  // A device still on its first poll has no value yet: it is waited for as
  // a read on the main thread waits, each device once.
  for (Clock::time_point until = firstPollEnd(); until != Clock::time_point{}; until = firstPollEnd())
    FCacheChanged.wait_until(lock, until);
  // Tested after the waiting, during which the lock was free and the group may have been removed
  // or deactivated.
  if (Failed(FCacheGate)) return FCacheGate;
  TOPCItemState* states = nullptr;
  HRESULT* errors = nullptr;
  if (Failed(Allocate(aCount, states, errors))) return E_OUTOFMEMORY;
  for (uint32_t i = 0; i < aCount; ++i) {
    const auto it = entryOf(aServer[i]);
    if (it == FCache.end()) {
      errors[i] = OPC_E_INVALIDHANDLE;
      continue;
    }
    // Copied, not moved: the entry stays for other readers, and the same handle may be asked for
    // twice in one call.
    states[i] = it->State;
    errors[i] = it->Error;
  }
  *aValues = states;
  *aErrors = errors;
  return Overall(errors, aCount);
}

// Gathers the items that have something to tell and sends them to the client in one call. When
// there is nothing to send or nobody to send it to, it returns E_FAIL, so Update does not count it
// as a push.
HRESULT TMRLOPCDA2Group::OnDataChanged(TParameterFinder& aFinder, bool aCached) {
  const auto n = static_cast<uint32_t>(FItems.size());
  if (n == 0) return E_FAIL;
  // Nobody listening: nothing is read.
  if (FDataCallback->Sinks<IUnknown>().empty()) return E_FAIL;
  // The group itself is kept while a read that waits serves other calls,
  // and while the client is called.
  ComPtr<IUnknown> keep(Unknown());
  // Five parallel arrays: an index means the same item in each, so an item must be appended to all
  // of them or to none.
  std::vector<uint32_t> handles;
  std::vector<TVariant> values;
  std::vector<uint16_t> qualities;
  std::vector<TFileTime> times;
  std::vector<HRESULT> errors;
  handles.reserve(n);
  values.reserve(n);
  qualities.reserve(n);
  times.reserve(n);
  errors.reserve(n);
  TReads reads(aFinder, !FServer->SecurityApplies());
  // Refreshed just now, by the main thread, the only one that writes it.
  const bool cached = aCached && FCacheGate == S_OK && FCache.size() == FItems.size();
  // The list is walked by index: a read that waits may serve calls that
  // change it.
  for (std::size_t k = 0; k < FItems.size(); ++k) {
    const TMRLOPCDA2Item& item = FItems[k];
    if (!item.Active) continue;
    TParameter* parameter = cached ? nullptr : aFinder.Find(item.Parameter, item.Place);
    const TDevice* device = cached ? FCache[k].Device : parameter != nullptr ? DeviceOf(*parameter) : nullptr;
    // A device that has not been polled yet has nothing to report.
    if (device == nullptr || device->LastPoll() == 0) continue;
    // Leaves out devices with no news since the last push, comparing the poll time rounded to
    // seconds. With the last push at 10000, a poll at 9600 rounds to 10000 and is sent, one at
    // 9400 rounds to 9000 and is not.
    if ((device->LastPoll() + 500) / 1000 * 1000 < FLastUpdate) continue;
    TOPCItemState state;
    // A failed read goes with its error, client handle 0 and the default
    // value; a parameter the user may not see is such a failure. The cache
    // holds just that, read at the end of the device's last poll.
    HRESULT r = S_OK;
    if (cached) {
      state = FCache[k].State;
      r = FCache[k].Error;
    } else {
      r = reads.Open || FServer->ObjectAccessible(*parameter) ? ReadItem(item, state, reads, parameter)
                                                              : MRL_E_INACCESSIBLE;
    }
    handles.push_back(state.hClient);
    values.push_back(std::move(state.vDataValue));
    qualities.push_back(state.wQuality);
    times.push_back(state.ftTimeStamp);
    errors.push_back(r);
  }
  // The client may do anything now, reading included.
  reads.Release();
  if (handles.empty()) return E_FAIL;
  // Asked for again, because calls served during a waiting read may have disconnected the client
  // since the first look.
  const auto sinks = FDataCallback->Sinks<IUnknown>();
  if (sinks.empty()) return E_FAIL;
  ComPtr<IOPCDataCallback> callback;
  // Just the first sink is called, even if there are more.
  if (Failed(sinks.front().As(callback))) return E_FAIL;
  const HRESULT masterError = Overall(errors.data(), static_cast<uint32_t>(errors.size()));
  // The two top bits of a quality must both be set for it to count as good: 0xC0 passes, 0x20 does
  // not, and one such item makes the whole answer S_FALSE.
  const HRESULT masterQuality =
      std::any_of(qualities.begin(), qualities.end(), [](uint16_t q) { return (q & 0xC0) != 0xC0; }) ? S_FALSE : S_OK;
  const HRESULT result =
      callback->OnDataChange(0, FClientHandle, masterQuality, masterError, static_cast<uint32_t>(handles.size()),
                             handles.data(), values.data(), qualities.data(), times.data(), errors.data());
  // The client's call may have led to Orphan, so FServer is tested again.
  if (result == S_OK && FServer != nullptr) FServer->SetDA2LastUpdated(Clock().PreciseUnixMs());
  return result;
}

}  // namespace mrl::opc

namespace mrl::opc {

using namespace com;

// The strings are plain task memory that the destructor does not cover, so they are freed first.
// Next passes the full count when it fails midway, so entries not yet filled must hold null
// strings.
void FreeItemAttributes(TOPCItemAttributes* aAttributes, uint32_t aCount) {
  if (aAttributes == nullptr) return;
  for (uint32_t i = 0; i < aCount; ++i) {
    TaskMemFree(aAttributes[i].szAccessPath);
    TaskMemFree(aAttributes[i].szItemID);
    aAttributes[i].~TOPCItemAttributes();
  }
  TaskMemFree(aAttributes);
}

HRESULT TMRLOPCDA2Group::CreateEnumerator(const TIID& aIid, IUnknown** aEnum) {
  if (aEnum == nullptr) return E_POINTER;
  *aEnum = nullptr;
  if (const HRESULT gate = Gate(); Failed(gate)) return gate;
  if (aIid != IUnknown::Iid && aIid != IEnumOPCItemAttributes::Iid) return E_INVALIDARG;
  auto list = MakeCom<TEnumMRLOPCDA2ItemAttributes>(FItems);
  // An empty list is told by S_FALSE, but the caller still receives an enumerator and has to
  // release it.
  const HRESULT result = FItems.empty() ? S_FALSE : S_OK;
  if (Failed(list->QueryInterface(aIid, reinterpret_cast<void**>(aEnum)))) return E_FAIL;
  return result;
}

// Hands out up to aCount entries and moves on by as many as it found: on a list of five, asking
// for three twice gives three with S_OK, then two with S_FALSE. Asking for none gives S_FALSE and
// no array.
HRESULT TEnumMRLOPCDA2ItemAttributes::Next(uint32_t aCount, TOPCItemAttributes** aItems, uint32_t* aFetched) {
  if (aItems == nullptr) return E_POINTER;
  *aItems = nullptr;
  if (aFetched != nullptr) *aFetched = 0;
  if (aCount == 0) return S_FALSE;
  auto* items = TaskMemArray<TOPCItemAttributes>(aCount);
  if (items == nullptr) return E_OUTOFMEMORY;
  const TParameterFinder finder;
  uint32_t fetched = 0;
  for (; fetched < aCount && FNextIndex + fetched < FList.size(); ++fetched) {
    const TMRLOPCDA2Item& item = FList[FNextIndex + fetched];
    TOPCItemAttributes& out = items[fetched];
    out.szAccessPath = TaskMemString(u"");
    out.szItemID = TaskMemString(UTF8ToUTF16(item.ItemID));
    if (out.szAccessPath == nullptr || out.szItemID == nullptr) {
      // Frees the entries already made as well. FNextIndex has not moved yet, so the same entries
      // can be asked for again.
      FreeItemAttributes(items, aCount);
      return E_OUTOFMEMORY;
    }
    out.bActive = item.Active ? -1 : 0;
    out.hClient = item.ClientHandle;
    out.hServer = item.ServerHandle;
    out.dwAccessRights = OPC_READABLE;
    // The parameter's type now; an item whose parameter went has none.
    const TParameter* parameter = finder.Find(item.Parameter, item.Place);
    const TVarType type = parameter != nullptr ? OPCCanonicalType(*parameter) : VT_EMPTY;
    // Both types are the same because the item list keeps no requested type.
    out.vtRequestedDataType = out.vtCanonicalDataType = type;
    out.vEUInfo = TVariant::I4(0);
  }
  FNextIndex += fetched;
  *aItems = items;
  if (aFetched != nullptr) *aFetched = fetched;
  return fetched == aCount ? S_OK : S_FALSE;
}

HRESULT TEnumMRLOPCDA2ItemAttributes::Skip(uint32_t aCount) {
  // Added in 64 bits so that a huge count cannot wrap round. At position 3 of 5, skipping 2
  // reaches the end with S_OK, and skipping 3 stops at the end with S_FALSE.
  if (static_cast<uint64_t>(FNextIndex) + aCount > FList.size()) {
    FNextIndex = static_cast<uint32_t>(FList.size());
    return S_FALSE;
  }
  FNextIndex += aCount;
  return S_OK;
}

HRESULT TEnumMRLOPCDA2ItemAttributes::Reset() {
  FNextIndex = 0;
  return S_OK;
}

// The copy starts at the current position, not at the beginning, and moves independently from
// there. Detach passes its reference to the caller.
HRESULT TEnumMRLOPCDA2ItemAttributes::Clone(IEnumOPCItemAttributes** aEnum) {
  if (aEnum == nullptr) return E_POINTER;
  *aEnum = MakeCom<TEnumMRLOPCDA2ItemAttributes, IEnumOPCItemAttributes>(FList, FNextIndex).Detach();
  return S_OK;
}

}  // namespace mrl::opc
