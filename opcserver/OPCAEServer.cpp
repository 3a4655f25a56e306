/*
 * Implements the alarm and event half of the COM server: status, event categories and attributes,
 * subscriptions and area browsers. Most calls that do real work clear their outputs, then ask
 * AEGate whether the alarm server is switched on, and only then check arguments and allocate.
 * Results go out in task memory that the client frees, and a failed allocation releases the
 * partial result first. After a poll UpdateAlarmsEvents passes the device to each listed
 * subscription. The calls about conditions answer E_NOTIMPL.
 */
#include <algorithm>

#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Threshold.h"
#include "opcserver/OPCServer.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace mrl::opc {

using namespace com;

namespace {

// Read from the settings at each call, so switching the alarm server off takes effect for clients
// already connected. GetStatus doesn't ask it, and so can still report the suspended state.
HRESULT AEGate() { return OPCServerSettings().AEActive ? S_OK : MRL_E_AEDOWN; }

struct TCategory {
  uint32_t Id;
  const char16_t* Description;
};
constexpr TCategory kCategories[] = {
    {kAEErrorCategory, u"Error"}, {kAEWarningCategory, u"Warning"}, {kAEThresholdCategory, u"Threshold violation"}};

}  // namespace

void FreeOPCEventServerStatus(TOPCEventServerStatus* aStatus) {
  if (aStatus == nullptr) return;
  // The text goes first, because its pointer lives inside the block freed next.
  TaskMemFree(aStatus->szVendorInfo);
  TaskMemFree(aStatus);
}

// Compares addresses and never reads through the pointer, so it also works for a subscription that
// is being destroyed. A pointer that isn't listed changes nothing.
void TMRLOPCCOMServer::RemoveAEEventSubscription(TMRLOPCAEEventSubscription* aSubscription) {
  std::erase(FAEEventSubscriptions, aSubscription);
}

// Returns a position in the list, where 0 is a valid hit, so callers must test for >= 0 and not
// for non-zero.
int TMRLOPCCOMServer::GetAEEventSubscriptionGroupIndex(uint32_t aClientSubscription) const {
  for (std::size_t i = 0; i < FAEEventSubscriptions.size(); ++i)
    if (FAEEventSubscriptions[i]->ClientSubscription() == aClientSubscription) return static_cast<int>(i);
  return -1;
}

void TMRLOPCCOMServer::UpdateAlarmsEvents(TDevice& aDevice) {
  // Each held while it sends: a sink may let its subscription, or the
  // server, go from inside the call.
  ComPtr<IUnknown> keep = FHeldForPoll ? std::move(FHeldForPoll) : ComPtr<IUnknown>(Unknown());
  // A copy of the list, since a subscription released during Update can leave
  // FAEEventSubscriptions and would upset a loop over it. Declared after keep, the copy is
  // destroyed before it, so the server outlives these references.
  std::vector<ComPtr<TMRLOPCAEEventSubscription>> subscriptions;
  for (TMRLOPCAEEventSubscription* s : FAEEventSubscriptions)
    subscriptions.push_back(ComPtr<TMRLOPCAEEventSubscription>(s));
  for (const auto& s : subscriptions) s->Update(aDevice);
}

HRESULT TMRLOPCCOMServer::GetStatus(TOPCEventServerStatus** aStatus) {
  if (aStatus == nullptr) return E_POINTER;
  *aStatus = nullptr;
  auto* status = TaskMemArray<TOPCEventServerStatus>(1);
  if (status == nullptr) return E_OUTOFMEMORY;
  status->szVendorInfo = TaskMemString(u"Talvo");
  if (status->szVendorInfo == nullptr) {
    TaskMemFree(status);
    return E_OUTOFMEMORY;
  }
  status->ftStartTime = FileTimeFromUnixMs(FStarted);
  status->ftCurrentTime = FileTimeFromUnixMs(Clock().PreciseUnixMs());
  // Zero means no update yet and gives an empty file time; converting it would report the start of
  // 1970 instead.
  status->ftLastUpdateTime = FAELastUpdated == 0 ? TFileTime{} : FileTimeFromUnixMs(FAELastUpdated);
  status->dwServerState = OPCServerSettings().AEActive ? OPCAE_STATUS_RUNNING : OPCAE_STATUS_SUSPENDED;
  status->wMajorVersion = 2;
  *aStatus = status;
  return S_OK;
}

HRESULT TMRLOPCCOMServer::CreateEventSubscription(int32_t aActive, uint32_t aBufferTime, uint32_t aMaxSize,
                                                  uint32_t aClientSubscription, const TIID& aIid,
                                                  IUnknown** aUnknown, uint32_t* aRevisedBufferTime,
                                                  uint32_t* aRevisedMaxSize) {
  // The outputs are cleared before the first return, so a client that ignores the error code finds
  // null and zeros.
  if (aUnknown != nullptr) *aUnknown = nullptr;
  if (aRevisedBufferTime != nullptr) *aRevisedBufferTime = 0;
  if (aRevisedMaxSize != nullptr) *aRevisedMaxSize = 0;
  if (aUnknown == nullptr) return E_POINTER;
  if (const HRESULT gate = AEGate(); Failed(gate)) return gate;
  // Checked before anything is created, so an unsupported interface costs no subscription.
  if (aIid != IUnknown::Iid && aIid != IOPCEventSubscriptionMgt::Iid && aIid != IConnectionPointContainer::Iid)
    return E_NOINTERFACE;
  if (!Authorized()) return E_ACCESSDENIED;
  if (GetAEEventSubscriptionGroupIndex(aClientSubscription) >= 0) return E_INVALIDARG;
  auto subscription = MakeCom<TMRLOPCAEEventSubscription>(this);
  subscription->Setup(aActive != 0, aBufferTime, aMaxSize, aClientSubscription);
  if (aRevisedBufferTime != nullptr) *aRevisedBufferTime = aBufferTime;
  // Read back from the subscription, so a size changed by Setup reaches the client; the buffer
  // time is returned as it was asked for.
  if (aRevisedMaxSize != nullptr) *aRevisedMaxSize = subscription->MaxSize();
  // QueryInterface gives the client a reference of its own. The local one goes on return, so from
  // then on the client's reference keeps the subscription alive, and if the query fails the
  // subscription ends here.
  return subscription->QueryInterface(aIid, reinterpret_cast<void**>(aUnknown));
}

HRESULT TMRLOPCCOMServer::QueryAvailableFilters(uint32_t* aFilterMask) {
  if (aFilterMask == nullptr) return E_POINTER;
  *aFilterMask = OPC_FILTER_ALL;
  return S_OK;
}

HRESULT TMRLOPCCOMServer::QueryEventCategories(uint32_t aEventType, uint32_t* aCount, uint32_t** aEventCategories,
                                               char16_t*** aDescriptions) {
  if (aCount == nullptr || aEventCategories == nullptr || aDescriptions == nullptr) return E_POINTER;
  *aCount = 0;
  *aEventCategories = nullptr;
  *aDescriptions = nullptr;
  if (const HRESULT gate = AEGate(); Failed(gate)) return gate;
  if (aEventType == 0) return E_INVALIDARG;
  // The categories belong to simple events only. A mask of 7 includes bit 1 and gives all 3; a
  // mask of 6 asks for tracking and condition events and gives 0.
  const uint32_t n = (aEventType & OPC_SIMPLE_EVENT) != 0 ? std::size(kCategories) : 0;
  auto* ids = TaskMemArray<uint32_t>(n);
  auto* texts = TaskMemArray<char16_t*>(n);
  bool ok = ids != nullptr && texts != nullptr;
  for (uint32_t i = 0; ok && i < n; ++i) {
    ids[i] = kCategories[i].Id;
    texts[i] = TaskMemString(kCategories[i].Description);
    ok = texts[i] != nullptr;
  }
  if (!ok) {
    TaskMemFree(ids);
    // The full n is passed although the loop may have stopped early, so this counts on
    // TaskMemArray giving entries that start as null.
    FreeStrings(texts, texts != nullptr ? n : 0);
    return E_OUTOFMEMORY;
  }
  *aCount = n;
  *aEventCategories = ids;
  *aDescriptions = texts;
  return S_OK;
}

// Shared by the two queries below, so all three clear their outputs in the same way before
// refusing.
HRESULT TMRLOPCCOMServer::QueryConditionNames(uint32_t, uint32_t* aCount, char16_t*** aNames) {
  if (aCount != nullptr) *aCount = 0;
  if (aNames != nullptr) *aNames = nullptr;
  return E_NOTIMPL;
}

HRESULT TMRLOPCCOMServer::QuerySubConditionNames(const char16_t*, uint32_t* aCount, char16_t*** aNames) {
  return QueryConditionNames(0, aCount, aNames);
}

HRESULT TMRLOPCCOMServer::QuerySourceConditions(const char16_t*, uint32_t* aCount, char16_t*** aNames) {
  return QueryConditionNames(0, aCount, aNames);
}

HRESULT TMRLOPCCOMServer::QueryEventAttributes(uint32_t aEventCategory, uint32_t* aCount, uint32_t** aAttrIDs,
                                               char16_t*** aDescriptions, uint16_t** aTypes) {
  if (aCount == nullptr || aAttrIDs == nullptr || aDescriptions == nullptr || aTypes == nullptr) return E_POINTER;
  *aCount = 0;
  *aAttrIDs = nullptr;
  *aDescriptions = nullptr;
  *aTypes = nullptr;
  if (const HRESULT gate = AEGate(); Failed(gate)) return gate;
  // These two are valid categories without attributes, hence success with a count of 0 and null
  // arrays; an unknown category is an error.
  if (aEventCategory == kAEErrorCategory || aEventCategory == kAEWarningCategory) return S_OK;
  if (aEventCategory != kAEThresholdCategory) return E_INVALIDARG;
  auto* ids = TaskMemArray<uint32_t>(1);
  auto* texts = TaskMemArray<char16_t*>(1);
  auto* types = TaskMemArray<uint16_t>(1);
  char16_t* text = TaskMemString(u"Current value");
  // All four allocations are tested together. The text isn't in texts[0] yet, so it is freed
  // separately, and exactly once.
  if (ids == nullptr || texts == nullptr || types == nullptr || text == nullptr) {
    TaskMemFree(ids);
    TaskMemFree(texts);
    TaskMemFree(types);
    TaskMemFree(text);
    return E_OUTOFMEMORY;
  }
  // The id isn't written, as the attribute's id is 0, the value TranslateToItemIDs looks for; this
  // relies on TaskMemArray clearing its memory.
  texts[0] = text;
  *aCount = 1;
  *aAttrIDs = ids;
  *aDescriptions = texts;
  *aTypes = types;
  return S_OK;
}

HRESULT TMRLOPCCOMServer::TranslateToItemIDs(const char16_t* aSource, uint32_t, const char16_t*, const char16_t*,
                                             uint32_t aCount, const uint32_t* aAssocAttrIDs, char16_t*** aItemIDs,
                                             char16_t*** aNodeNames, TCLSID** aClsids) {
  if (aItemIDs == nullptr || aNodeNames == nullptr || aClsids == nullptr) return E_POINTER;
  *aItemIDs = *aNodeNames = nullptr;
  *aClsids = nullptr;
  if (const HRESULT gate = AEGate(); Failed(gate)) return gate;
  if (aCount == 0 || aAssocAttrIDs == nullptr) return E_INVALIDARG;
  TGUID guid;
  // A source is named by the text form of its GUID, so null or any other text is refused before
  // the lookup.
  if (aSource == nullptr || !TryStringToGUID(UTF16ToUTF8(aSource), guid)) return E_INVALIDARG;
  IGUIDAble* object = FindObject(guid);
  if (object == nullptr) return E_FAIL;
  if (!Accessible(object)) return MRL_E_INACCESSIBLE;
  // Another kind of object is no error: the pointer is then null, and each requested attribute
  // gets an empty item id.
  const auto* threshold = dynamic_cast<const TThreshold*>(object);
  auto* ids = TaskMemArray<char16_t*>(aCount);
  auto* nodes = TaskMemArray<char16_t*>(aCount);
  auto* clsids = TaskMemArray<TCLSID>(aCount);
  bool ok = ids != nullptr && nodes != nullptr && clsids != nullptr;
  for (uint32_t i = 0; ok && i < aCount; ++i) {
    // Only attribute 0 of a threshold leads to an item: the threshold's owner, whose value it
    // watches. Asked for ids 0 and 5, the call returns the owner's GUID with the server's class id
    // for the first and an empty item id for the second.
    const bool value = aAssocAttrIDs[i] == 0 && threshold != nullptr && threshold->Owner() != nullptr;
    ids[i] = TaskMemString(value ? UTF8ToUTF16(GUIDToString(threshold->Owner()->GUID())) : std::u16string());
    nodes[i] = TaskMemString(u"");
    if (value) clsids[i] = CLSID_MRLOPCCOMServer;
    ok = ids[i] != nullptr && nodes[i] != nullptr;
  }
  if (!ok) {
    FreeStrings(ids, ids != nullptr ? aCount : 0);
    FreeStrings(nodes, nodes != nullptr ? aCount : 0);
    TaskMemFree(clsids);
    return E_OUTOFMEMORY;
  }
  *aItemIDs = ids;
  *aNodeNames = nodes;
  *aClsids = clsids;
  return S_OK;
}

HRESULT TMRLOPCCOMServer::GetConditionState(const char16_t*, const char16_t*, uint32_t, const uint32_t*,
                                            void** aConditionState) {
  if (aConditionState != nullptr) *aConditionState = nullptr;
  return E_NOTIMPL;
}

HRESULT TMRLOPCCOMServer::EnableConditionByArea(uint32_t, const char16_t* const*) { return E_NOTIMPL; }
HRESULT TMRLOPCCOMServer::EnableConditionBySource(uint32_t, const char16_t* const*) { return E_NOTIMPL; }
HRESULT TMRLOPCCOMServer::DisableConditionByArea(uint32_t, const char16_t* const*) { return E_NOTIMPL; }
HRESULT TMRLOPCCOMServer::DisableConditionBySource(uint32_t, const char16_t* const*) { return E_NOTIMPL; }

HRESULT TMRLOPCCOMServer::AckCondition(uint32_t, const char16_t*, const char16_t*, const char16_t* const*,
                                       const char16_t* const*, const TFileTime*, const uint32_t*,
                                       HRESULT** aErrors) {
  if (aErrors != nullptr) *aErrors = nullptr;
  return E_NOTIMPL;
}

HRESULT TMRLOPCCOMServer::CreateAreaBrowser(const TIID& aIid, IUnknown** aUnknown) {
  if (aUnknown == nullptr) return E_POINTER;
  *aUnknown = nullptr;
  if (const HRESULT gate = AEGate(); Failed(gate)) return gate;
  if (!Authorized()) return E_ACCESSDENIED;
  // Only the browser interface itself is accepted; unlike CreateEventSubscription, a request for
  // IUnknown is refused.
  if (aIid != IOPCEventAreaBrowser::Iid) return E_NOINTERFACE;
  *aUnknown = MakeCom<TMRLOPCAEEventAreaBrowser, IOPCEventAreaBrowser>(this).Detach();
  return S_OK;
}

}  // namespace mrl::opc
