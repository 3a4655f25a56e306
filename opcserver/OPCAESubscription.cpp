/*
 * Turns the errors, warnings and violated thresholds of a polled device into OPC events for a
 * client, and lets that client walk the same device tree to find names for its filters. Update
 * gathers what passes the subscription's filter and hands it to Deliver, which packs it into task
 * memory and calls the client's sink. Areas and sources are matched by GUID text, which is also
 * what the browser's qualified names return. The browser keeps its place as a GUID, empty at the
 * root, and looks the object up again when it needs it. Both classes hold a reference on the
 * server object while they live.
 */
#include <algorithm>

#include "core/Channel.h"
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

// Read afresh on each call, so switching AEActive off also takes effect on subscriptions and
// browsers that already exist. GetState and FindConnectionPoint answer without asking it.
HRESULT AEGate() { return OPCServerSettings().AEActive ? S_OK : MRL_E_AEDOWN; }
// Both ends are included. The test is a plain range, so a category numbered outside these two
// constants would be refused by the returned-attribute methods.
bool ValidCategory(uint32_t aCategory) { return aCategory >= kAEErrorCategory && aCategory <= kAEThresholdCategory; }
// A null string reads as an empty one, so callers need a single test for both.
std::string Text(const char16_t* aText) { return aText == nullptr ? std::string() : UTF16ToUTF8(aText); }
std::u16string Id(const IGUIDAble& aObject) { return UTF8ToUTF16(GUIDToString(aObject.GUID())); }
// Cuts rather than rounds: 12999 becomes 12000.
int64_t WholeSeconds(int64_t aMs) { return aMs / 1000 * 1000; }

// The result is compared with the client's severity limits as well as sent, so changing a number
// here also changes which events a filter lets through. A significance other than Low or Medium
// counts as 700.
uint32_t ThresholdSeverity(const TThreshold& aThreshold) {
  switch (aThreshold.Significance()) {
    case TThreshold::TSignificance::Low: return 300;
    case TThreshold::TSignificance::Medium: return 500;
    default: return 700;
  }
}

// A null list gives no masks, whatever the count says. A null entry becomes an empty mask, which
// matches nothing but empty text.
std::vector<std::string> Masks(uint32_t aCount, const char16_t* const* aList) {
  std::vector<std::string> masks;
  if (aList != nullptr)
    for (uint32_t i = 0; i < aCount; ++i) masks.push_back(Text(aList[i]));
  return masks;
}

// A task-memory copy of a list of masks; false when out of memory.
bool CopyMasks(const std::vector<std::string>& aMasks, uint32_t* aCount, char16_t*** aList) {
  *aCount = 0;
  *aList = nullptr;
  // No masks is a success: the caller gets a zero count and a null array.
  if (aMasks.empty()) return true;
  auto* list = TaskMemArray<char16_t*>(aMasks.size());
  if (list == nullptr) return false;
  for (std::size_t i = 0; i < aMasks.size(); ++i) {
    list[i] = TaskMemString(UTF8ToUTF16(aMasks[i]));
    if (list[i] == nullptr) {
      // The full length is passed although the later entries are not filled yet, so this counts on
      // TaskMemArray handing out null pointers. The outputs still hold zero and null here.
      FreeStrings(list, static_cast<uint32_t>(aMasks.size()));
      return false;
    }
  }
  *aCount = static_cast<uint32_t>(aMasks.size());
  *aList = list;
  return true;
}

// Releases an array built by Deliver, including one that was abandoned half way. Entries not
// reached must therefore hold null pointers and zero counts. The strings and attributes go first,
// as the pointers to them live in the array itself.
void FreeEvents(TOnEventStruct* aEvents, std::size_t aCount) {
  if (aEvents == nullptr) return;
  for (std::size_t i = 0; i < aCount; ++i) {
    TaskMemFree(aEvents[i].szSource);
    TaskMemFree(aEvents[i].szMessage);
    FreeVariants(aEvents[i].pEventAttributes, aEvents[i].dwNumEventAttrs);
  }
  TaskMemFree(aEvents);
}

}  // namespace

// --- subscriptions -----------------------------------------------------------

TMRLOPCAEEventSubscription::TMRLOPCAEEventSubscription(TMRLOPCCOMServer* aServer)
    : FEventCallbackConnectionPoint(MakeCom<TConnectionPoint>(IOPCEventSink::Iid, true)), FMRLOPCAEServer(aServer) {
  // The server must outlive this object, because Update and Deliver use it without a check.
  // Registering puts the subscription in the list that SetState searches for client handles
  // already taken.
  FMRLOPCAEServer->AddRef();
  FMRLOPCAEServer->AddAEEventSubscription(this);
}

TMRLOPCAEEventSubscription::~TMRLOPCAEEventSubscription() {
  // The order matters: the sinks are dropped first, then the server forgets this subscription, and
  // the reference goes last because the call before it still needs the server.
  FEventCallbackConnectionPoint->Disconnect();
  FMRLOPCAEServer->RemoveAEEventSubscription(this);
  FMRLOPCAEServer->Release();
}

// Stores the values as given. Unlike SetState it checks neither the AE setting nor whether the
// client handle is already in use, so that is left to the caller.
void TMRLOPCAEEventSubscription::Setup(bool aActive, uint32_t aBufferTime, uint32_t aMaxSize,
                                       uint32_t aClientSubscription) {
  FActive = aActive;
  FBufferTime = aBufferTime;
  FMaxSize = aMaxSize;
  FClientSubscription = aClientSubscription;
}

// Replaces the whole filter; nothing of the earlier one is kept. An empty list or a zero severity
// means no restriction, as the Passes methods show. Category numbers are stored without a check,
// and an unknown one simply matches no event.
HRESULT TMRLOPCAEEventSubscription::SetFilter(uint32_t aEventType, uint32_t aNumCategories,
                                              const uint32_t* aEventCategories, uint32_t aLowSeverity,
                                              uint32_t aHighSeverity, uint32_t aNumAreas,
                                              const char16_t* const* aAreaList, uint32_t aNumSources,
                                              const char16_t* const* aSourceList) {
  if (const HRESULT gate = AEGate(); Failed(gate)) return gate;
  FFilterEventType = aEventType;
  FFilterEventCategories.clear();
  // The count is ignored when the pointer is null, which leaves the list empty and so lets every
  // category through.
  if (aEventCategories != nullptr) FFilterEventCategories.assign(aEventCategories, aEventCategories + aNumCategories);
  // CategoryPasses uses a binary search, which gives wrong answers on an unsorted list.
  std::sort(FFilterEventCategories.begin(), FFilterEventCategories.end());
  FFilterLowSeverity = aLowSeverity;
  FFilterHighSeverity = aHighSeverity;
  FFilterAreas = Masks(aNumAreas, aAreaList);
  FFilterSources = Masks(aNumSources, aSourceList);
  return S_OK;
}

// The arrays are built in locals and handed over once all of them exist, so a failure leaves the
// caller with zeros and nulls and nothing to free. Categories come back in ascending order, not in
// the order the client gave them.
HRESULT TMRLOPCAEEventSubscription::GetFilter(uint32_t* aEventType, uint32_t* aNumCategories,
                                              uint32_t** aEventCategories, uint32_t* aLowSeverity,
                                              uint32_t* aHighSeverity, uint32_t* aNumAreas, char16_t*** aAreaList,
                                              uint32_t* aNumSources, char16_t*** aSourceList) {
  if (aEventType == nullptr || aNumCategories == nullptr || aEventCategories == nullptr || aLowSeverity == nullptr ||
      aHighSeverity == nullptr || aNumAreas == nullptr || aAreaList == nullptr || aNumSources == nullptr ||
      aSourceList == nullptr)
    return E_POINTER;
  *aEventType = *aNumCategories = *aLowSeverity = *aHighSeverity = *aNumAreas = *aNumSources = 0;
  *aEventCategories = nullptr;
  *aAreaList = *aSourceList = nullptr;
  // Checked after the outputs are cleared, so a refused caller does not read stale pointers.
  if (const HRESULT gate = AEGate(); Failed(gate)) return gate;
  uint32_t* categories = nullptr;
  if (!FFilterEventCategories.empty()) {
    categories = TaskMemArray<uint32_t>(FFilterEventCategories.size());
    if (categories == nullptr) return E_OUTOFMEMORY;
    std::copy(FFilterEventCategories.begin(), FFilterEventCategories.end(), categories);
  }
  uint32_t areaCount = 0, sourceCount = 0;
  char16_t **areas = nullptr, **sources = nullptr;
  // If the areas fail, the sources are not tried and areas is still null. If the sources fail,
  // areas holds a finished list that has to be freed here.
  if (!CopyMasks(FFilterAreas, &areaCount, &areas) || !CopyMasks(FFilterSources, &sourceCount, &sources)) {
    TaskMemFree(categories);
    FreeStrings(areas, areaCount);
    return E_OUTOFMEMORY;
  }
  *aEventType = FFilterEventType;
  *aNumCategories = static_cast<uint32_t>(FFilterEventCategories.size());
  *aEventCategories = categories;
  *aLowSeverity = FFilterLowSeverity;
  *aHighSeverity = FFilterHighSeverity;
  *aNumAreas = areaCount;
  *aAreaList = areas;
  *aNumSources = sourceCount;
  *aSourceList = sources;
  return S_OK;
}

// Replaces the list for one category and leaves the others alone. The ids are not checked, and
// their number decides how many attributes a threshold event carries.
HRESULT TMRLOPCAEEventSubscription::SelectReturnedAttributes(uint32_t aEventCategory, uint32_t aCount,
                                                             const uint32_t* aAttributeIDs) {
  if (const HRESULT gate = AEGate(); Failed(gate)) return gate;
  if (!ValidCategory(aEventCategory)) return E_INVALIDARG;
  // A null pointer is accepted with a count of zero; that stores an empty list and so clears the
  // selection.
  if (aCount > 0 && aAttributeIDs == nullptr) return E_INVALIDARG;
  FReturnedAttributes[aEventCategory].assign(aAttributeIDs, aAttributeIDs + aCount);
  return S_OK;
}

HRESULT TMRLOPCAEEventSubscription::GetReturnedAttributes(uint32_t aEventCategory, uint32_t* aCount,
                                                          uint32_t** aAttributeIDs) {
  if (aCount == nullptr || aAttributeIDs == nullptr) return E_POINTER;
  *aCount = 0;
  *aAttributeIDs = nullptr;
  if (const HRESULT gate = AEGate(); Failed(gate)) return gate;
  if (!ValidCategory(aEventCategory)) return E_INVALIDARG;
  // Looked up with find because the index operator would add an empty entry for a category that
  // was merely asked about.
  const auto it = FReturnedAttributes.find(aEventCategory);
  // Nothing selected is a success with a zero count and a null array.
  if (it == FReturnedAttributes.end() || it->second.empty()) return S_OK;
  auto* ids = TaskMemArray<uint32_t>(it->second.size());
  if (ids == nullptr) return E_OUTOFMEMORY;
  std::copy(it->second.begin(), it->second.end(), ids);
  *aCount = static_cast<uint32_t>(it->second.size());
  *aAttributeIDs = ids;
  return S_OK;
}

// Events are sent from Update alone; a client cannot ask for the current conditions to be sent
// again.
HRESULT TMRLOPCAEEventSubscription::Refresh(uint32_t) { return E_NOTIMPL; }
HRESULT TMRLOPCAEEventSubscription::CancelRefresh(uint32_t) { return E_NOTIMPL; }

// Answers even when the AE server is switched off.
HRESULT TMRLOPCAEEventSubscription::GetState(int32_t* aActive, uint32_t* aBufferTime, uint32_t* aMaxSize,
                                             uint32_t* aClientSubscription) {
  if (aActive == nullptr || aBufferTime == nullptr || aMaxSize == nullptr || aClientSubscription == nullptr)
    return E_POINTER;
  *aActive = FActive ? -1 : 0;
  *aBufferTime = FBufferTime;
  *aMaxSize = FMaxSize;
  *aClientSubscription = FClientSubscription;
  return S_OK;
}

// A null pointer leaves that setting as it was, but the client handle is passed by value and so is
// replaced on every successful call. The revised values equal the stored ones, as no limits are
// applied.
HRESULT TMRLOPCAEEventSubscription::SetState(const int32_t* aActive, const uint32_t* aBufferTime,
                                             const uint32_t* aMaxSize, uint32_t aClientSubscription,
                                             uint32_t* aRevisedBufferTime, uint32_t* aRevisedMaxSize) {
  if (aRevisedBufferTime != nullptr) *aRevisedBufferTime = 0;
  if (aRevisedMaxSize != nullptr) *aRevisedMaxSize = 0;
  if (const HRESULT gate = AEGate(); Failed(gate)) return gate;
  // The handle is what the client uses to tell its subscriptions apart in OnEvent, so one already
  // in use is refused. Keeping the present handle is exempt, since the search would find this very
  // subscription. The test precedes the assignments, so a refusal changes nothing.
  if (aClientSubscription != FClientSubscription &&
      FMRLOPCAEServer->GetAEEventSubscriptionGroupIndex(aClientSubscription) >= 0)
    return E_INVALIDARG;
  if (aActive != nullptr) FActive = *aActive != 0;
  if (aBufferTime != nullptr) FBufferTime = *aBufferTime;
  if (aMaxSize != nullptr) FMaxSize = *aMaxSize;
  FClientSubscription = aClientSubscription;
  if (aRevisedBufferTime != nullptr) *aRevisedBufferTime = FBufferTime;
  if (aRevisedMaxSize != nullptr) *aRevisedMaxSize = FMaxSize;
  return S_OK;
}

HRESULT TMRLOPCAEEventSubscription::FindConnectionPoint(const TIID& aIid, IConnectionPoint** aPoint) {
  if (aPoint == nullptr) return E_POINTER;
  *aPoint = nullptr;
  if (aIid != IOPCEventSink::Iid) return CONNECT_E_NOCONNECTION;
  // The caller receives its own reference and has to release it.
  FEventCallbackConnectionPoint->AddRef();
  *aPoint = FEventCallbackConnectionPoint.Get();
  return S_OK;
}

// Needs the ascending order made by SetFilter. An empty list lets every category pass.
bool TMRLOPCAEEventSubscription::CategoryPasses(uint32_t aCategory) const {
  return FFilterEventCategories.empty() ||
         std::binary_search(FFilterEventCategories.begin(), FFilterEventCategories.end(), aCategory);
}

// Both limits are inclusive and zero switches a limit off. With 500 and 700, severity 500 passes
// and 800 does not; with 500 and 0, both pass.
bool TMRLOPCAEEventSubscription::SeverityPasses(uint32_t aSeverity) const {
  if (FFilterLowSeverity != 0 && aSeverity < FFilterLowSeverity) return false;
  if (FFilterHighSeverity != 0 && aSeverity > FFilterHighSeverity) return false;
  return true;
}

// One matching mask is enough, and no masks at all lets everything pass.
bool TMRLOPCAEEventSubscription::MasksPass(const std::vector<std::string>& aMasks, const std::string& aText) {
  return aMasks.empty() ||
         std::any_of(aMasks.begin(), aMasks.end(), [&](const std::string& m) { return OPCMatchesMask(aText, m); });
}

// Works for devices, channels and parameters alike. The two tests are independent, so an object
// with both an error and a warning text yields two events. The severities 800 and 500 appear in
// the test and in the event and must be kept equal.
template <class Object>
void TMRLOPCAEEventSubscription::GatherObjectEvents(const Object& aObject, const TFileTime& aTime,
                                                    std::vector<TEvent>& aEvents) const {
  if (aObject.Error() && CategoryPasses(kAEErrorCategory) && SeverityPasses(800))
    aEvents.push_back({Id(aObject), UTF8ToUTF16(aObject.ErrorString()), kAEErrorCategory, 800, aTime, {}});
  if (!aObject.WarningString().empty() && CategoryPasses(kAEWarningCategory) && SeverityPasses(500))
    aEvents.push_back({Id(aObject), UTF8ToUTF16(aObject.WarningString()), kAEWarningCategory, 500, aTime, {}});
}

void TMRLOPCAEEventSubscription::GatherThresholdEvents(const TThreshold& aThreshold, const TFileTime& aTime,
                                                       std::vector<TEvent>& aEvents) const {
  const uint32_t severity = ThresholdSeverity(aThreshold);
  // An intact threshold yields nothing, so the client is told of violations but not of their end.
  if (!aThreshold.Violated() || !CategoryPasses(kAEThresholdCategory) || !SeverityPasses(severity)) return;
  TEvent event{Id(aThreshold), UTF8ToUTF16(aThreshold.Description()), kAEThresholdCategory, severity, aTime, {}};
  // Without a selection for this category the event goes out with no attributes.
  const auto selected = FReturnedAttributes.find(kAEThresholdCategory);
  if (selected != FReturnedAttributes.end()) {
    const TParameter* parameter = aThreshold.Owner();
    // Stays in use when the owner is null or is neither a double nor an integer parameter, as the
    // casts below then give null.
    TVariant value = TVariant::I4(1);
    if (const auto* d = dynamic_cast<const IDoubleParameter*>(parameter))
      value = TVariant::R8(d->Value());
    else if (const auto* i = dynamic_cast<const IIntegerParameter*>(parameter))
      value = TVariant::I8(i->Value());
    // Every selected attribute gets the same value, whatever its id: with three ids chosen and a
    // reading of 21.5, the client receives 21.5 three times.
    event.Attributes.assign(selected->second.size(), value);
  }
  aEvents.push_back(std::move(event));
}

// Collects the device's present state, not changes, so a lasting error is sent again on each
// update that gets through. The events share the poll's time, rounded to the nearest second: 1499
// ms gives 1000 and 1500 ms gives 2000.
void TMRLOPCAEEventSubscription::Update(TDevice& aDevice) {
  if (!OPCServerSettings().AEActive || !FActive) return;
  const int64_t now = Clock().PreciseUnixMs();
  // Skips the update rather than queueing it. What was wrong in the meantime is reported later
  // only if it still holds then. FLastUpdate moves on successful delivery, so after a failed one
  // the next update is not held back.
  if (FBufferTime != 0 && now < FLastUpdate + static_cast<int64_t>(FBufferTime)) return;
  // The events built here are all simple ones, so a filter without that bit has nothing to
  // receive.
  if ((FFilterEventType & OPC_SIMPLE_EVENT) == 0) return;
  TMRLOPCCOMServer& server = *FMRLOPCAEServer;
  // The poll's own instant, converted directly: the zone's offset today is
  // not the offset of every poll.
  const TFileTime time = FileTimeFromUnixMs((aDevice.LastPoll() + 500) / 1000 * 1000);
  std::vector<TEvent> events;
  // An area covers what lies beneath it: once a device matches, its channels, parameters and
  // thresholds need no area match of their own. Source masks are not inherited and are tested on
  // each object's own GUID.
  const bool deviceInArea = MasksPass(FFilterAreas, GUIDToString(aDevice.GUID())) && server.ObjectAccessible(aDevice);
  if (deviceInArea && MasksPass(FFilterSources, GUIDToString(aDevice.GUID())))
    GatherObjectEvents(aDevice, time, events);
  for (const auto& channel : aDevice.Channels()) {
    const std::string channelId = GUIDToString(channel->GUID());
    // A device outside the area does not end the search, since a mask may name a single channel or
    // parameter in it.
    const bool channelInArea = deviceInArea || MasksPass(FFilterAreas, channelId);
    if (channelInArea && server.ObjectAccessible(*channel) && MasksPass(FFilterSources, channelId))
      GatherObjectEvents(*channel, time, events);
    for (const auto& parameter : channel->Parameters()) {
      const std::string parameterId = GUIDToString(parameter->GUID());
      const bool parameterInArea = channelInArea || MasksPass(FFilterAreas, parameterId);
      if (parameterInArea && server.ObjectAccessible(*parameter) && MasksPass(FFilterSources, parameterId))
        GatherObjectEvents(*parameter, time, events);
      // Thresholds take their area from the parameter. They are still visited when the parameter
      // itself failed the access or source test, because a source mask may name just the
      // threshold.
      if (!parameterInArea) continue;
      for (const auto& threshold : parameter->Thresholds())
        if (server.ObjectAccessible(*threshold) && MasksPass(FFilterSources, GUIDToString(threshold->GUID())))
          GatherThresholdEvents(*threshold, time, events);
    }
  }
  if (!events.empty()) Deliver(events);
}

// Sends the events to the first connected sink, in pieces of at most FMaxSize. False means memory
// ran out, in which case earlier pieces may already have been sent. No sink, or a sink that
// returns an error, still gives true.
bool TMRLOPCAEEventSubscription::Deliver(const std::vector<TEvent>& aEvents) {
  const auto sinks = FEventCallbackConnectionPoint->Sinks<IUnknown>();
  if (sinks.empty()) return true;
  ComPtr<IOPCEventSink> sink;
  if (Failed(sinks.front().As(sink))) return true;
  // Held while the client is called: it may let the subscription go.
  ComPtr<IUnknown> keep(Unknown());
  // Zero means no limit, so everything goes in one call. With 5 events and a maximum of 2 the
  // calls carry 2, 2 and 1. The value is taken once, so a client changing it during OnEvent does
  // not disturb the loop.
  const std::size_t chunk = FMaxSize == 0 ? aEvents.size() : FMaxSize;
  for (std::size_t first = 0; first < aEvents.size(); first += chunk) {
    const std::size_t n = std::min(chunk, aEvents.size() - first);
    auto* events = TaskMemArray<TOnEventStruct>(n);
    if (events == nullptr) return false;
    for (std::size_t k = 0; k < n; ++k) {
      const TEvent& e = aEvents[first + k];
      TOnEventStruct& out = events[k];
      out.szSource = TaskMemString(e.Source);
      out.szMessage = TaskMemString(e.Message);
      out.ftTime = e.Time;
      out.dwEventType = OPC_SIMPLE_EVENT;
      out.dwEventCategory = e.Category;
      out.dwSeverity = e.Severity;
      if (!e.Attributes.empty()) {
        out.pEventAttributes = TaskMemArray<TVariant>(e.Attributes.size());
        if (out.pEventAttributes != nullptr) {
          // Set only after the array exists, so that FreeEvents does not walk a null array.
          out.dwNumEventAttrs = static_cast<uint32_t>(e.Attributes.size());
          std::copy(e.Attributes.begin(), e.Attributes.end(), out.pEventAttributes);
        }
      }
      // An event is sent complete or not at all; one failed allocation drops the whole piece.
      if (out.szSource == nullptr || out.szMessage == nullptr ||
          (!e.Attributes.empty() && out.pEventAttributes == nullptr)) {
        FreeEvents(events, n);
        return false;
      }
    }
    const HRESULT r = sink->OnEvent(FClientSubscription, 0, 0, static_cast<uint32_t>(n), events);
    // The array stays ours whatever the sink returned, so it is freed after success and failure
    // alike.
    FreeEvents(events, n);
    // A refused piece does not stop the following ones, but it does not count as an update either.
    if (Succeeded(r)) {
      const int64_t now = Clock().PreciseUnixMs();
      // Cutting to the second lets the next update come earlier than the full buffer time: after a
      // delivery at 10900 with a buffer of 1000, the next may go at 11000. The server is given the
      // exact time.
      FLastUpdate = WholeSeconds(now);
      FMRLOPCAEServer->SetAELastUpdated(now);
    }
  }
  return true;
}

// --- the area browser --------------------------------------------------------

TMRLOPCAEEventAreaBrowser::TMRLOPCAEEventAreaBrowser(TMRLOPCCOMServer* aServer) : FMRLOPCAEServer(aServer) {
  // Paired with the Release in the destructor; the methods use the server without a check.
  FMRLOPCAEServer->AddRef();
}

TMRLOPCAEEventAreaBrowser::~TMRLOPCAEEventAreaBrowser() { FMRLOPCAEServer->Release(); }

// Moves through device, channel and parameter. The position changes only when a move succeeds, so
// after an error the client is still where it was.
HRESULT TMRLOPCAEEventAreaBrowser::ChangeBrowsePosition(uint32_t aBrowseDirection, const char16_t* aString) {
  if (const HRESULT gate = AEGate(); Failed(gate)) return gate;
  const TMRLOPCCOMServer& server = *FMRLOPCAEServer;
  const std::string text = Text(aString);
  // Null has two meanings here: the root, or an object that no longer exists. The branches tell
  // them apart by asking whether the stored GUID is empty.
  IGUIDAble* at = FCurrentBrowsingObject.IsEmpty() ? nullptr : FindObject(FCurrentBrowsingObject);
  // The common last step of the moves to an object: it tests access first and stores the GUID, not
  // the pointer, so a later removal leaves nothing dangling.
  auto moveTo = [&](const IGUIDAble& aObject) {
    if (!server.Accessible(&aObject)) return MRL_E_INACCESSIBLE;
    FCurrentBrowsingObject = aObject.GUID();
    return S_OK;
  };
  switch (aBrowseDirection) {
    case OPCAE_BROWSE_TO: {
      if (text.empty()) {
        FCurrentBrowsingObject = TGUID{};
        return S_OK;
      }
      // The target is given as GUID text, the form the qualified names have. Text that is no GUID
      // and a GUID that is not found give the same error.
      TGUID guid;
      IGUIDAble* object = TryStringToGUID(text, guid) ? FindObject(guid) : nullptr;
      if (object == nullptr) return E_INVALIDARG;
      return moveTo(*object);
    }
    case OPCAE_BROWSE_UP: {
      if (!text.empty()) return E_INVALIDARG;
      if (FCurrentBrowsingObject.IsEmpty()) return E_FAIL;
      // A vanished object has no known parent, so the way up from it leads to the root, as it does
      // from a device.
      if (at == nullptr || dynamic_cast<TDevice*>(at) != nullptr) {
        FCurrentBrowsingObject = TGUID{};
        return S_OK;
      }
      if (auto* channel = dynamic_cast<TChannel*>(at)) {
        if (channel->Owner() == nullptr) return E_FAIL;
        return moveTo(*channel->Owner());
      }
      if (auto* parameter = dynamic_cast<TParameter*>(at)) {
        if (parameter->Owner() == nullptr) return E_FAIL;
        return moveTo(*parameter->Owner());
      }
      return E_INVALIDARG;
    }
    case OPCAE_BROWSE_DOWN: {
      if (text.empty()) return E_INVALIDARG;
      if (FCurrentBrowsingObject.IsEmpty()) {
        TDevice* device = FindDeviceByNameAndTechNumber(text);
        // The lookup result is compared with the full browse name, so text that differs from the
        // listed name is not accepted.
        if (device == nullptr || OPCBrowseName(*device) != text) return E_INVALIDARG;
        return moveTo(*device);
      }
      if (auto* device = dynamic_cast<TDevice*>(at)) {
        for (const auto& c : device->Channels())
          if (OPCBrowseName(*c) == text) return moveTo(*c);
      } else if (auto* channel = dynamic_cast<TChannel*>(at)) {
        for (const auto& p : channel->Parameters())
          if (OPCBrowseName(*p) == text) return moveTo(*p);
      }
      // Reached when no child has that name, when the position lies below a channel, or when its
      // object has gone.
      return E_INVALIDARG;
    }
    default: return E_FAIL;
  }
}

// Lists the names of the children at the current position. Access is tested on devices at the root
// and on the object stood on elsewhere; a child below that is tested when the client moves to it.
HRESULT TMRLOPCAEEventAreaBrowser::BrowseOPCAreas(uint32_t aBrowseFilterType, const char16_t* aFilterCriteria,
                                                  IEnumString** aEnum) {
  if (aEnum == nullptr) return E_POINTER;
  *aEnum = nullptr;
  if (const HRESULT gate = AEGate(); Failed(gate)) return gate;
  const TMRLOPCCOMServer& server = *FMRLOPCAEServer;
  std::vector<std::string> names;
  IGUIDAble* at = FCurrentBrowsingObject.IsEmpty() ? nullptr : FindObject(FCurrentBrowsingObject);
  if (FCurrentBrowsingObject.IsEmpty()) {
    for (TDevice* d : Devices().Snapshot())
      if (server.ObjectAccessible(*d)) names.push_back(OPCBrowseName(*d));
  } else if (auto* d = dynamic_cast<TDevice*>(at)) {
    if (server.ObjectAccessible(*d))
      for (const auto& c : d->Channels()) names.push_back(OPCBrowseName(*c));
  } else if (auto* c = dynamic_cast<TChannel*>(at)) {
    if (server.ObjectAccessible(*c))
      for (const auto& p : c->Parameters()) names.push_back(OPCBrowseName(*p));
  } else if (auto* p = dynamic_cast<TParameter*>(at)) {
    // This is the one level where the filter type matters: thresholds are sources and not areas,
    // so a request for areas finds nothing under a parameter.
    if (server.ObjectAccessible(*p) && aBrowseFilterType == OPC_SOURCE)
      for (const auto& t : p->Thresholds()) names.push_back(t->OPCName());
  }
  const std::string criteria = Text(aFilterCriteria);
  if (!criteria.empty())
    std::erase_if(names, [&](const std::string& n) { return !OPCMatchesMask(n, criteria); });
  auto list = MakeCom<TEnumString>();
  for (const auto& n : names) list->Add(UTF8ToUTF16(n));
  // S_FALSE marks an empty list, yet the enumerator is still returned and the caller must release
  // it.
  const HRESULT result = names.empty() ? S_FALSE : S_OK;
  *aEnum = static_cast<IEnumString*>(list.Detach());
  return result;
}

// Translates a browse name into the GUID text that the filters match. An empty name stands for the
// current position. aSource matters only when that position is a threshold, which can be a source
// but not an area.
HRESULT TMRLOPCAEEventAreaBrowser::QualifiedName(const char16_t* aName, char16_t** aOut, bool aSource) {
  if (aOut == nullptr) return E_POINTER;
  *aOut = nullptr;
  if (const HRESULT gate = AEGate(); Failed(gate)) return gate;
  *aOut = TaskMemString(u"");
  // The empty string set above is the answer for the root. Later errors leave it in place too, so
  // the caller frees the output then as well.
  if (*aOut == nullptr) return E_OUTOFMEMORY;
  const TMRLOPCCOMServer& server = *FMRLOPCAEServer;
  const std::string name = Text(aName);
  // Allocates the new text before giving up the old one, so a shortage of memory leaves the empty
  // string valid.
  auto answer = [&](const IGUIDAble& aObject) {
    char16_t* text = TaskMemString(Id(aObject));
    if (text == nullptr) return E_OUTOFMEMORY;
    TaskMemFree(std::exchange(*aOut, text));
    return S_OK;
  };
  if (FCurrentBrowsingObject.IsEmpty()) {
    if (name.empty()) return S_OK;
    TDevice* device = FindDeviceByNameAndTechNumber(name);
    if (device == nullptr || OPCBrowseName(*device) != name) return E_INVALIDARG;
    if (!server.ObjectAccessible(*device)) return MRL_E_INACCESSIBLE;
    return answer(*device);
  }
  IGUIDAble* at = FindObject(FCurrentBrowsingObject);
  // The object was removed since the client moved there.
  if (at == nullptr) return E_FAIL;
  if (!server.Accessible(at)) return MRL_E_INACCESSIBLE;
  if (auto* threshold = dynamic_cast<TThreshold*>(at)) {
    if (aSource && name.empty()) return answer(*threshold);
    return E_INVALIDARG;
  }
  // From here on a name picks a direct child: at a channel, a parameter's name yields that
  // parameter's GUID.
  if (name.empty()) return answer(*at);
  if (auto* device = dynamic_cast<TDevice*>(at)) {
    for (const auto& c : device->Channels())
      if (OPCBrowseName(*c) == name) return answer(*c);
  } else if (auto* channel = dynamic_cast<TChannel*>(at)) {
    for (const auto& p : channel->Parameters())
      if (OPCBrowseName(*p) == name) return answer(*p);
  } else if (auto* parameter = dynamic_cast<TParameter*>(at)) {
    for (const auto& t : parameter->Thresholds())
      if (t->OPCName() == name) return answer(*t);
  }
  return E_INVALIDARG;
}

HRESULT TMRLOPCAEEventAreaBrowser::GetQualifiedAreaName(const char16_t* aAreaName, char16_t** aQualifiedAreaName) {
  return QualifiedName(aAreaName, aQualifiedAreaName, false);
}

HRESULT TMRLOPCAEEventAreaBrowser::GetQualifiedSourceName(const char16_t* aSourceName,
                                                          char16_t** aQualifiedSourceName) {
  return QualifiedName(aSourceName, aQualifiedSourceName, true);
}

}  // namespace mrl::opc
