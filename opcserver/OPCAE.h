/*
 * Lays out the binary contract between the alarm server and its clients, and declares the two
 * objects a client gets from it. A client asks IOPCEventServer for a subscription, finds the
 * connection point on it and attaches an IOPCEventSink; each poll then passes the device to the
 * subscription's Update. The area browser is a separate object with a position of its own. Other
 * programs read these structures and call these interfaces, so field order, field widths and
 * method order are fixed.
 */
#pragma once
// Events for alarm clients: after every poll each active subscription sends
// the errors and warnings of the device, its channels and parameters and the
// violated thresholds, as simple events through its sink, filtered by type,
// category, severity, area and source. The area browser walks the same tree
// with thresholds as sources.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "opcserver/Enumerators.h"
#include "opcserver/com/ConnectionPoint.h"
#include "opcserver/com/Variant.h"
#include "platform/Guid.h"

namespace mrl {

class TDevice;
class TThreshold;
class IGUIDAble;

namespace opc {

class TMRLOPCCOMServer;

inline constexpr uint32_t OPC_SIMPLE_EVENT = 1;
inline constexpr uint32_t OPC_TRACKING_EVENT = 2;
inline constexpr uint32_t OPC_CONDITION_EVENT = 4;
// The event types are single bits, so a filter can combine them: 1 + 2 + 4 = 7.
inline constexpr uint32_t OPC_ALL_EVENTS = 7;
// Event type, category, severity, area and source.
inline constexpr uint32_t OPC_FILTER_ALL = 31;
// GetStatus puts one of these in dwServerState: running while the AEActive setting is on,
// suspended while it is off.
enum TOPCAEStatus : uint32_t { OPCAE_STATUS_RUNNING = 1, OPCAE_STATUS_SUSPENDED = 4 };
// Clients pass the direction as a plain uint32_t, so a value outside these three can arrive and
// has to be handled.
enum TOPCAEBrowseDirection : uint32_t { OPCAE_BROWSE_UP = 1, OPCAE_BROWSE_DOWN = 2, OPCAE_BROWSE_TO = 3 };
enum TOPCAEBrowseType : uint32_t { OPC_AREA = 1, OPC_SOURCE = 2 };
// The event categories.
inline constexpr uint32_t kAEErrorCategory = 1;
inline constexpr uint32_t kAEWarningCategory = 2;
// The one category with an attribute: QueryEventAttributes lists the current value for it, and an
// empty list for errors and warnings.
inline constexpr uint32_t kAEThresholdCategory = 3;

// One event as the sink receives it. It has no destructor and owns nothing: its strings and
// attributes are plain pointers, so whoever fills it must keep the memory behind them alive until
// OnEvent returns.
struct TOnEventStruct {
  uint16_t wChangeMask = 0;
  uint16_t wNewState = 0;
  char16_t* szSource = nullptr;
  com::TFileTime ftTime;
  char16_t* szMessage = nullptr;
  uint32_t dwEventType = 0;
  uint32_t dwEventCategory = 0;
  uint32_t dwSeverity = 0;
  char16_t* szConditionName = nullptr;
  char16_t* szSubconditionName = nullptr;
  uint16_t wQuality = 0;
  uint16_t wReserved = 0;
  // A four-byte flag, the size of the Windows BOOL, and not a C++ bool: a narrower field would
  // shift those after it.
  int32_t bAckRequired = 0;
  com::TFileTime ftActiveTime;
  uint32_t dwCookie = 0;
  // The length of the array at pEventAttributes; the two must be set together, since the sink has
  // no other way to know where the array ends.
  uint32_t dwNumEventAttrs = 0;
  com::TVariant* pEventAttributes = nullptr;
  char16_t* szActorID = nullptr;
};

// The reply of GetStatus, allocated as one block of task memory with the vendor text in a second
// block. The client owns both once the call succeeds.
struct TOPCEventServerStatus {
  com::TFileTime ftStartTime;
  com::TFileTime ftCurrentTime;
  com::TFileTime ftLastUpdateTime;
  uint32_t dwServerState = 0;
  uint16_t wMajorVersion = 0;
  uint16_t wMinorVersion = 0;
  uint16_t wBuildNumber = 0;
  uint16_t wReserved = 0;
  char16_t* szVendorInfo = nullptr;  // task memory
};
// Frees the structure together with its vendor text; null is accepted. Freeing the structure alone
// would leak the text.
void FreeOPCEventServerStatus(TOPCEventServerStatus* aStatus);

// The one interface here that the client implements and the server calls. The call runs client
// code, which may release the subscription or the server before it returns, so the sender must
// hold both.
struct IOPCEventSink : com::IUnknown {
  static constexpr com::TIID Iid{0x6516885F, 0x5783, 0x11D1, {0x84, 0xA0, 0x00, 0x60, 0x8C, 0xB8, 0xA7, 0xE9}};
  // The events belong to the caller: a sink copies what it keeps.
  virtual com::HRESULT OnEvent(uint32_t aClientSubscription, int32_t aRefresh, int32_t aLastRefresh, uint32_t aCount,
                               const TOnEventStruct* aEvents) = 0;
};

// What a client controls on its subscription: which events pass, which attributes come with them,
// and whether it is active. Events don't come back through this interface but through the sink
// attached to the connection point.
struct IOPCEventSubscriptionMgt : com::IUnknown {
  static constexpr com::TIID Iid{0x65168855, 0x5783, 0x11D1, {0x84, 0xA0, 0x00, 0x60, 0x8C, 0xB8, 0xA7, 0xE9}};
  // Each array comes with its own count, and the strings are UTF-16, while the subscription stores
  // its area and source masks as std::string, so they need converting on the way in.
  virtual com::HRESULT SetFilter(uint32_t aEventType, uint32_t aNumCategories, const uint32_t* aEventCategories,
                                 uint32_t aLowSeverity, uint32_t aHighSeverity, uint32_t aNumAreas,
                                 const char16_t* const* aAreaList, uint32_t aNumSources,
                                 const char16_t* const* aSourceList) = 0;
  // The arrays and their strings are allocated for the caller, who frees them under the usual COM
  // rule for output parameters. A failure halfway must therefore release what was already
  // allocated.
  virtual com::HRESULT GetFilter(uint32_t* aEventType, uint32_t* aNumCategories, uint32_t** aEventCategories,
                                 uint32_t* aLowSeverity, uint32_t* aHighSeverity, uint32_t* aNumAreas,
                                 char16_t*** aAreaList, uint32_t* aNumSources, char16_t*** aSourceList) = 0;
  virtual com::HRESULT SelectReturnedAttributes(uint32_t aEventCategory, uint32_t aCount,
                                                const uint32_t* aAttributeIDs) = 0;
  virtual com::HRESULT GetReturnedAttributes(uint32_t aEventCategory, uint32_t* aCount, uint32_t** aAttributeIDs) = 0;
  virtual com::HRESULT Refresh(uint32_t aConnection) = 0;
  virtual com::HRESULT CancelRefresh(uint32_t aConnection) = 0;
  virtual com::HRESULT GetState(int32_t* aActive, uint32_t* aBufferTime, uint32_t* aMaxSize,
                                uint32_t* aClientSubscription) = 0;
  // The first three values come as pointers, so null can stand for a value that isn't given; the
  // client's number comes by value and is part of each call.
  virtual com::HRESULT SetState(const int32_t* aActive, const uint32_t* aBufferTime, const uint32_t* aMaxSize,
                                uint32_t aClientSubscription, uint32_t* aRevisedBufferTime,
                                uint32_t* aRevisedMaxSize) = 0;
};

// Browsing keeps a position between calls: ChangeBrowsePosition moves it, and the results of
// BrowseOPCAreas come back as an enumerator of strings, not as objects.
struct IOPCEventAreaBrowser : com::IUnknown {
  static constexpr com::TIID Iid{0x65168857, 0x5783, 0x11D1, {0x84, 0xA0, 0x00, 0x60, 0x8C, 0xB8, 0xA7, 0xE9}};
  virtual com::HRESULT ChangeBrowsePosition(uint32_t aBrowseDirection, const char16_t* aString) = 0;
  virtual com::HRESULT BrowseOPCAreas(uint32_t aBrowseFilterType, const char16_t* aFilterCriteria,
                                      IEnumString** aEnum) = 0;
  virtual com::HRESULT GetQualifiedAreaName(const char16_t* aAreaName, char16_t** aQualifiedAreaName) = 0;
  virtual com::HRESULT GetQualifiedSourceName(const char16_t* aSourceName, char16_t** aQualifiedSourceName) = 0;
};

// The entry point for alarm clients, implemented by TMRLOPCCOMServer. Condition events are not
// offered there: the calls about condition names, states, enabling and acknowledging return
// E_NOTIMPL, yet they must stay declared to keep the later methods in their slots.
struct IOPCEventServer : com::IUnknown {
  static constexpr com::TIID Iid{0x65168851, 0x5783, 0x11D1, {0x84, 0xA0, 0x00, 0x60, 0x8C, 0xB8, 0xA7, 0xE9}};
  virtual com::HRESULT GetStatus(TOPCEventServerStatus** aStatus) = 0;
  // aClientSubscription is the client's own number for the subscription. It must not match one
  // already listed by the same server object, or the call returns E_INVALIDARG.
  virtual com::HRESULT CreateEventSubscription(int32_t aActive, uint32_t aBufferTime, uint32_t aMaxSize,
                                               uint32_t aClientSubscription, const com::TIID& aIid,
                                               com::IUnknown** aUnknown, uint32_t* aRevisedBufferTime,
                                               uint32_t* aRevisedMaxSize) = 0;
  virtual com::HRESULT QueryAvailableFilters(uint32_t* aFilterMask) = 0;
  virtual com::HRESULT QueryEventCategories(uint32_t aEventType, uint32_t* aCount, uint32_t** aEventCategories,
                                            char16_t*** aDescriptions) = 0;
  virtual com::HRESULT QueryConditionNames(uint32_t aEventCategory, uint32_t* aCount, char16_t*** aNames) = 0;
  virtual com::HRESULT QuerySubConditionNames(const char16_t* aConditionName, uint32_t* aCount,
                                              char16_t*** aNames) = 0;
  virtual com::HRESULT QuerySourceConditions(const char16_t* aSource, uint32_t* aCount, char16_t*** aNames) = 0;
  virtual com::HRESULT QueryEventAttributes(uint32_t aEventCategory, uint32_t* aCount, uint32_t** aAttrIDs,
                                            char16_t*** aDescriptions, uint16_t** aTypes) = 0;
  virtual com::HRESULT TranslateToItemIDs(const char16_t* aSource, uint32_t aEventCategory,
                                          const char16_t* aConditionName, const char16_t* aSubconditionName,
                                          uint32_t aCount, const uint32_t* aAssocAttrIDs, char16_t*** aItemIDs,
                                          char16_t*** aNodeNames, com::TCLSID** aClsids) = 0;
  // The state is a void** because no state structure is declared: the server sets the pointer to
  // null and returns E_NOTIMPL.
  virtual com::HRESULT GetConditionState(const char16_t* aSource, const char16_t* aConditionName,
                                         uint32_t aNumEventAttrs, const uint32_t* aAttributeIDs,
                                         void** aConditionState) = 0;
  virtual com::HRESULT EnableConditionByArea(uint32_t aNumAreas, const char16_t* const* aAreas) = 0;
  virtual com::HRESULT EnableConditionBySource(uint32_t aNumSources, const char16_t* const* aSources) = 0;
  virtual com::HRESULT DisableConditionByArea(uint32_t aNumAreas, const char16_t* const* aAreas) = 0;
  virtual com::HRESULT DisableConditionBySource(uint32_t aNumSources, const char16_t* const* aSources) = 0;
  virtual com::HRESULT AckCondition(uint32_t aCount, const char16_t* aAcknowledgerID, const char16_t* aComment,
                                    const char16_t* const* aSource, const char16_t* const* aConditionName,
                                    const com::TFileTime* aActiveTime, const uint32_t* aCookie,
                                    com::HRESULT** aErrors) = 0;
  virtual com::HRESULT CreateAreaBrowser(const com::TIID& aIid, com::IUnknown** aUnknown) = 0;
};

inline constexpr com::TCLSID CLSID_MRLOPCAEEventSubscription{
    0xCB4B5BA6, 0xD463, 0x4694, {0xA8, 0xA5, 0xDC, 0x7C, 0xCB, 0xD7, 0x19, 0x06}};
inline constexpr com::TCLSID CLSID_MRLOPCAEEventAreaBrowser{
    0xC722923F, 0xCFF9, 0x4CA0, {0xA7, 0x8A, 0xF9, 0x87, 0x83, 0x03, 0xE7, 0x3C}};

// A client's subscription. It holds its server object, so a client that let
// the server go and kept the subscription still gets events; the server
// lists it until its last reference goes.
class TMRLOPCAEEventSubscription final
    : public com::TComObject<IOPCEventSubscriptionMgt, com::IConnectionPointContainer> {
 public:
  // The server creates the object with itself as aServer and calls Setup right after, before the
  // client sees the subscription.
  explicit TMRLOPCAEEventSubscription(TMRLOPCCOMServer* aServer);
  // Takes the values the client asked for. CreateEventSubscription reads MaxSize back afterwards
  // to report the size in force.
  void Setup(bool aActive, uint32_t aBufferTime, uint32_t aMaxSize, uint32_t aClientSubscription);

  com::HRESULT SetFilter(uint32_t aEventType, uint32_t aNumCategories, const uint32_t* aEventCategories,
                         uint32_t aLowSeverity, uint32_t aHighSeverity, uint32_t aNumAreas,
                         const char16_t* const* aAreaList, uint32_t aNumSources,
                         const char16_t* const* aSourceList) override;
  com::HRESULT GetFilter(uint32_t* aEventType, uint32_t* aNumCategories, uint32_t** aEventCategories,
                         uint32_t* aLowSeverity, uint32_t* aHighSeverity, uint32_t* aNumAreas, char16_t*** aAreaList,
                         uint32_t* aNumSources, char16_t*** aSourceList) override;
  com::HRESULT SelectReturnedAttributes(uint32_t aEventCategory, uint32_t aCount,
                                        const uint32_t* aAttributeIDs) override;
  com::HRESULT GetReturnedAttributes(uint32_t aEventCategory, uint32_t* aCount, uint32_t** aAttributeIDs) override;
  com::HRESULT Refresh(uint32_t aConnection) override;
  com::HRESULT CancelRefresh(uint32_t aConnection) override;
  com::HRESULT GetState(int32_t* aActive, uint32_t* aBufferTime, uint32_t* aMaxSize,
                        uint32_t* aClientSubscription) override;
  com::HRESULT SetState(const int32_t* aActive, const uint32_t* aBufferTime, const uint32_t* aMaxSize,
                        uint32_t aClientSubscription, uint32_t* aRevisedBufferTime,
                        uint32_t* aRevisedMaxSize) override;
  // A client reaches the event sink's connection point from here, which is why the class also
  // implements IConnectionPointContainer.
  com::HRESULT FindConnectionPoint(const com::TIID& aIid, com::IConnectionPoint** aPoint) override;

  // Sends the events of this device's poll (main thread).
  void Update(TDevice& aDevice);

  bool Active() const { return FActive; }
  uint32_t BufferTime() const { return FBufferTime; }
  uint32_t MaxSize() const { return FMaxSize; }
  uint32_t ClientSubscription() const { return FClientSubscription; }

 private:
  // Private, so other code can't delete a subscription or put one on the stack; it ends through
  // its reference count.
  ~TMRLOPCAEEventSubscription() override;
  // An event in the server's own form, with text and attributes it owns. TOnEventStruct only
  // points at such data, so these must outlive the call to the sink.
  struct TEvent {
    std::u16string Source;
    std::u16string Message;
    uint32_t Category;
    uint32_t Severity;
    com::TFileTime Time;
    std::vector<com::TVariant> Attributes;
  };
  bool CategoryPasses(uint32_t aCategory) const;
  bool SeverityPasses(uint32_t aSeverity) const;
  // Static, as the result depends only on the masks and text passed in; the area and source lists
  // can share it.
  static bool MasksPass(const std::vector<std::string>& aMasks, const std::string& aText);
  template <class Object>
  void GatherObjectEvents(const Object& aObject, const com::TFileTime& aTime, std::vector<TEvent>& aEvents) const;
  // Adds to aEvents and, being const, leaves the subscription's own state alone. Thresholds have a
  // method apart from the template because their events differ from the errors and warnings of the
  // other objects.
  void GatherThresholdEvents(const TThreshold& aThreshold, const com::TFileTime& aTime,
                             std::vector<TEvent>& aEvents) const;
  // False when an allocation failed.
  bool Deliver(const std::vector<TEvent>& aEvents);

  com::ComPtr<com::TConnectionPoint> FEventCallbackConnectionPoint;
  // A plain pointer, so it doesn't count references by itself: the reference that keeps the server
  // alive has to be taken and released explicitly.
  TMRLOPCCOMServer* FMRLOPCAEServer;
  bool FActive = false;
  uint32_t FBufferTime = 0;
  uint32_t FMaxSize = 0;
  uint32_t FClientSubscription = 0;
  uint32_t FFilterEventType = 0;
  std::vector<uint32_t> FFilterEventCategories;
  uint32_t FFilterLowSeverity = 0;
  uint32_t FFilterHighSeverity = 0;
  std::vector<std::string> FFilterAreas;
  std::vector<std::string> FFilterSources;
  // Lists of attribute ids under a number, the shape in which SelectReturnedAttributes gets them:
  // one list for each event category.
  std::map<uint32_t, std::vector<uint32_t>> FReturnedAttributes;
  int64_t FLastUpdate = 0;
};

// Lets a client walk the device tree by areas and sources. Each browser has its own position, so
// several clients, or several browsers of one client, don't disturb each other.
class TMRLOPCAEEventAreaBrowser final : public com::TComObject<IOPCEventAreaBrowser> {
 public:
  explicit TMRLOPCAEEventAreaBrowser(TMRLOPCCOMServer* aServer);

  com::HRESULT ChangeBrowsePosition(uint32_t aBrowseDirection, const char16_t* aString) override;
  com::HRESULT BrowseOPCAreas(uint32_t aBrowseFilterType, const char16_t* aFilterCriteria,
                              IEnumString** aEnum) override;
  com::HRESULT GetQualifiedAreaName(const char16_t* aAreaName, char16_t** aQualifiedAreaName) override;
  com::HRESULT GetQualifiedSourceName(const char16_t* aSourceName, char16_t** aQualifiedSourceName) override;

 private:
  ~TMRLOPCAEEventAreaBrowser() override;
  com::HRESULT QualifiedName(const char16_t* aName, char16_t** aOut, bool aSource);
  TMRLOPCCOMServer* FMRLOPCAEServer;
  // The position is kept as a GUID and not as a pointer, so an object deleted between two calls
  // leaves nothing dangling. The price is that it must be looked up again at each use, and the
  // lookup can fail.
  TGUID FCurrentBrowsingObject;
};

}  // namespace opc
}  // namespace mrl
