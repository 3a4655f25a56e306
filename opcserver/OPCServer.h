#pragma once
// The station's OPC server object: one per client that creates the server
// class, on the main thread. It answers OPC Common, the server status,
// private security and the shutdown connection point, under the four
// switches of "opcserver.ini". Every gated call checks its family's switch,
// then the logged-on user.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "core/PollHooks.h"
#include "opcserver/OPCAE.h"
#include "opcserver/OPCAddressSpace.h"
#include "opcserver/OPCGroup.h"
#include "opcserver/OPCHDA.h"
#include "opcserver/com/ConnectionPoint.h"
#include "opcserver/com/Variant.h"

namespace mrl {

class TDevice;
class TChannel;
class TParameter;
class TThreshold;

namespace opc {

struct TOPCServerSettings {
  bool DA2Active = false;
  bool HDAActive = false;
  bool AEActive = false;
  bool SPActive = true;
};

// The process's switches; the shell loads them at start-up.
TOPCServerSettings& OPCServerSettings();
// "opcserver.ini" in the configuration folder (made when missing).
std::string OPCServerSettingsConfigFile();
void LoadOPCServerSettings();
void SaveOPCServerSettings();
void LoadOPCServerSettings(const std::string& aFile);
void SaveOPCServerSettings(const std::string& aFile);

inline constexpr com::TCLSID CLSID_MRLOPCCOMServer{
    0xB3DF26E2, 0x91DA, 0x4870, {0xB3, 0x10, 0x3A, 0x97, 0x91, 0x4F, 0x73, 0xA8}};

enum TOPCServerState : uint32_t { OPC_STATUS_RUNNING = 1, OPC_STATUS_SUSPENDED = 4 };

struct TOPCServerStatus {
  com::TFileTime ftStartTime;
  com::TFileTime ftCurrentTime;
  com::TFileTime ftLastUpdateTime;
  uint32_t dwServerState = 0;
  uint32_t dwGroupCount = 0;
  uint32_t dwBandWidth = 0;
  uint16_t wMajorVersion = 0;
  uint16_t wMinorVersion = 0;
  uint16_t wBuildNumber = 0;
  uint16_t wReserved = 0;
  char16_t* szVendorInfo = nullptr;  // task memory
};
// Frees a status the server handed out, its vendor text included.
void FreeOPCServerStatus(TOPCServerStatus* aStatus);

struct IOPCShutdown : com::IUnknown {
  static constexpr com::TIID Iid{0xF31DFDE1, 0x07B6, 0x11D2, {0xB2, 0xD8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};
  virtual com::HRESULT ShutdownRequest(const char16_t* aReason) = 0;
};

struct IOPCCommon : com::IUnknown {
  static constexpr com::TIID Iid{0xF31DFDE2, 0x07B6, 0x11D2, {0xB2, 0xD8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};
  virtual com::HRESULT SetLocaleID(uint32_t aLcid) = 0;
  virtual com::HRESULT GetLocaleID(uint32_t* aLcid) = 0;
  virtual com::HRESULT QueryAvailableLocaleIDs(uint32_t* aCount, uint32_t** aLcids) = 0;
  virtual com::HRESULT GetErrorString(com::HRESULT aError, char16_t** aText) = 0;
  virtual com::HRESULT SetClientName(const char16_t* aName) = 0;
};

struct IOPCServer : com::IUnknown {
  static constexpr com::TIID Iid{0x39C13A4D, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};
  virtual com::HRESULT GetErrorString(com::HRESULT aError, uint32_t aLocale, char16_t** aText) = 0;
  virtual com::HRESULT GetStatus(TOPCServerStatus** aStatus) = 0;
  virtual com::HRESULT AddGroup(const char16_t* aName, int32_t aActive, uint32_t aRequestedUpdateRate,
                                uint32_t aClientGroup, const int32_t* aTimeBias, const float* aPercentDeadband,
                                uint32_t aLCID, uint32_t* aServerGroup, uint32_t* aRevisedUpdateRate,
                                const com::TIID& aIid, com::IUnknown** aGroup) = 0;
  virtual com::HRESULT GetGroupByName(const char16_t* aName, const com::TIID& aIid, com::IUnknown** aGroup) = 0;
  virtual com::HRESULT RemoveGroup(uint32_t aServerGroup, int32_t aForce) = 0;
  virtual com::HRESULT CreateGroupEnumerator(uint32_t aScope, const com::TIID& aIid, com::IUnknown** aEnum) = 0;
};

struct IOPCSecurityPrivate : com::IUnknown {
  static constexpr com::TIID Iid{0x7AA83A02, 0x6C77, 0x11D3, {0x84, 0xF9, 0x00, 0x00, 0x86, 0x30, 0xA3, 0x8B}};
  virtual com::HRESULT IsAvailablePriv(int32_t* aAvailable) = 0;
  virtual com::HRESULT Logon(const char16_t* aUserID, const char16_t* aPassword) = 0;
  virtual com::HRESULT Logoff() = 0;
};

class TMRLOPCCOMServer final
    : public com::TComObject<IOPCServer, IOPCCommon, IOPCSecurityPrivate, com::IConnectionPointContainer,
                             IOPCBrowseServerAddressSpace, IOPCItemProperties, IOPCHDA_Server, IOPCHDA_SyncRead,
                             IOPCHDA_SyncAnnotations, IOPCEventServer>,
      public IOPCServerObject {
 public:
  TMRLOPCCOMServer();

  // IOPCCommon
  com::HRESULT SetLocaleID(uint32_t aLcid) override;
  com::HRESULT GetLocaleID(uint32_t* aLcid) override;
  com::HRESULT QueryAvailableLocaleIDs(uint32_t* aCount, uint32_t** aLcids) override;
  com::HRESULT GetErrorString(com::HRESULT aError, char16_t** aText) override;
  com::HRESULT SetClientName(const char16_t* aName) override;
  // IOPCServer
  com::HRESULT GetErrorString(com::HRESULT aError, uint32_t aLocale, char16_t** aText) override;
  com::HRESULT GetStatus(TOPCServerStatus** aStatus) override;
  com::HRESULT AddGroup(const char16_t* aName, int32_t aActive, uint32_t aRequestedUpdateRate, uint32_t aClientGroup,
                        const int32_t* aTimeBias, const float* aPercentDeadband, uint32_t aLCID,
                        uint32_t* aServerGroup, uint32_t* aRevisedUpdateRate, const com::TIID& aIid,
                        com::IUnknown** aGroup) override;
  com::HRESULT GetGroupByName(const char16_t* aName, const com::TIID& aIid, com::IUnknown** aGroup) override;
  com::HRESULT RemoveGroup(uint32_t aServerGroup, int32_t aForce) override;
  com::HRESULT CreateGroupEnumerator(uint32_t aScope, const com::TIID& aIid, com::IUnknown** aEnum) override;
  // IOPCSecurityPrivate
  com::HRESULT IsAvailablePriv(int32_t* aAvailable) override;
  com::HRESULT Logon(const char16_t* aUserID, const char16_t* aPassword) override;
  com::HRESULT Logoff() override;
  // IConnectionPointContainer
  com::HRESULT FindConnectionPoint(const com::TIID& aIid, com::IConnectionPoint** aPoint) override;
  // IOPCBrowseServerAddressSpace
  com::HRESULT QueryOrganization(uint32_t* aNameSpaceType) override;
  com::HRESULT ChangeBrowsePosition(uint32_t aBrowseDirection, const char16_t* aString) override;
  com::HRESULT BrowseOPCItemIDs(uint32_t aBrowseFilterType, const char16_t* aFilterCriteria, uint16_t aDataTypeFilter,
                                uint32_t aAccessRightsFilter, IEnumString** aEnum) override;
  com::HRESULT GetItemID(const char16_t* aItemDataID, char16_t** aItemID) override;
  com::HRESULT BrowseAccessPaths(const char16_t* aItemID, IEnumString** aEnum) override;
  // IOPCItemProperties
  com::HRESULT QueryAvailableProperties(const char16_t* aItemID, uint32_t* aCount, uint32_t** aPropertyIDs,
                                        char16_t*** aDescriptions, uint16_t** aDataTypes) override;
  com::HRESULT GetItemProperties(const char16_t* aItemID, uint32_t aCount, const uint32_t* aPropertyIDs,
                                 com::TVariant** aValues, com::HRESULT** aErrors) override;
  com::HRESULT LookupItemIDs(const char16_t* aItemID, uint32_t aCount, const uint32_t* aPropertyIDs,
                             char16_t*** aNewItemIDs, com::HRESULT** aErrors) override;

  // IOPCHDA_Server
  com::HRESULT GetItemAttributes(uint32_t* aCount, uint32_t** aAttrIDs, char16_t*** aNames, char16_t*** aDescriptions,
                                 uint16_t** aDataTypes) override;
  com::HRESULT GetAggregates(uint32_t* aCount, uint32_t** aAggrIDs, char16_t*** aNames,
                             char16_t*** aDescriptions) override;
  com::HRESULT GetHistorianStatus(uint32_t* aStatus, com::TFileTime** aCurrentTime, com::TFileTime** aStartTime,
                                  uint16_t* aMajorVersion, uint16_t* aMinorVersion, uint16_t* aBuildNumber,
                                  uint32_t* aMaxReturnValues, char16_t** aStatusString,
                                  char16_t** aVendorInfo) override;
  com::HRESULT GetItemHandles(uint32_t aCount, const char16_t* const* aItemIDs, const uint32_t* aClient,
                              uint32_t** aServer, com::HRESULT** aErrors) override;
  com::HRESULT ReleaseItemHandles(uint32_t aCount, const uint32_t* aServer, com::HRESULT** aErrors) override;
  com::HRESULT ValidateItemIDs(uint32_t aCount, const char16_t* const* aItemIDs, com::HRESULT** aErrors) override;
  com::HRESULT CreateBrowse(uint32_t aCount, const uint32_t* aAttrIDs, const uint32_t* aOperators,
                            const com::TVariant* aFilters, IOPCHDA_Browser** aBrowser,
                            com::HRESULT** aErrors) override;
  // IOPCHDA_SyncRead
  com::HRESULT ReadRaw(TOPCHDATime* aStartTime, TOPCHDATime* aEndTime, uint32_t aNumValues, int32_t aBounds,
                       uint32_t aNumItems, const uint32_t* aServer, TOPCHDAItem** aItems,
                       com::HRESULT** aErrors) override;
  com::HRESULT ReadProcessed(TOPCHDATime* aStartTime, TOPCHDATime* aEndTime, com::TFileTime aResampleInterval,
                             uint32_t aNumItems, const uint32_t* aServer, const uint32_t* aAggregates,
                             TOPCHDAItem** aItems, com::HRESULT** aErrors) override;
  com::HRESULT ReadAtTime(uint32_t aNumTimeStamps, const com::TFileTime* aTimeStamps, uint32_t aNumItems,
                          const uint32_t* aServer, TOPCHDAItem** aItems, com::HRESULT** aErrors) override;
  com::HRESULT ReadModified(TOPCHDATime* aStartTime, TOPCHDATime* aEndTime, uint32_t aNumValues, uint32_t aNumItems,
                            const uint32_t* aServer, void** aItems, com::HRESULT** aErrors) override;
  com::HRESULT ReadAttribute(TOPCHDATime* aStartTime, TOPCHDATime* aEndTime, uint32_t aServer,
                             uint32_t aNumAttributes, const uint32_t* aAttributeIDs, TOPCHDAAttribute** aAttributes,
                             com::HRESULT** aErrors) override;
  // IOPCHDA_SyncAnnotations
  com::HRESULT QueryCapabilities(uint32_t* aCapabilities) override;
  com::HRESULT Read(TOPCHDATime* aStartTime, TOPCHDATime* aEndTime, uint32_t aNumItems, const uint32_t* aServer,
                    TOPCHDAAnnotation** aAnnotations, com::HRESULT** aErrors) override;
  com::HRESULT Insert(uint32_t aNumItems, const uint32_t* aServer, const com::TFileTime* aTimeStamps,
                      const void* aAnnotations, com::HRESULT** aErrors) override;

  // IOPCEventServer
  com::HRESULT GetStatus(TOPCEventServerStatus** aStatus) override;
  com::HRESULT CreateEventSubscription(int32_t aActive, uint32_t aBufferTime, uint32_t aMaxSize,
                                       uint32_t aClientSubscription, const com::TIID& aIid, com::IUnknown** aUnknown,
                                       uint32_t* aRevisedBufferTime, uint32_t* aRevisedMaxSize) override;
  com::HRESULT QueryAvailableFilters(uint32_t* aFilterMask) override;
  com::HRESULT QueryEventCategories(uint32_t aEventType, uint32_t* aCount, uint32_t** aEventCategories,
                                    char16_t*** aDescriptions) override;
  com::HRESULT QueryConditionNames(uint32_t aEventCategory, uint32_t* aCount, char16_t*** aNames) override;
  com::HRESULT QuerySubConditionNames(const char16_t* aConditionName, uint32_t* aCount, char16_t*** aNames) override;
  com::HRESULT QuerySourceConditions(const char16_t* aSource, uint32_t* aCount, char16_t*** aNames) override;
  com::HRESULT QueryEventAttributes(uint32_t aEventCategory, uint32_t* aCount, uint32_t** aAttrIDs,
                                    char16_t*** aDescriptions, uint16_t** aTypes) override;
  com::HRESULT TranslateToItemIDs(const char16_t* aSource, uint32_t aEventCategory, const char16_t* aConditionName,
                                  const char16_t* aSubconditionName, uint32_t aCount, const uint32_t* aAssocAttrIDs,
                                  char16_t*** aItemIDs, char16_t*** aNodeNames, com::TCLSID** aClsids) override;
  com::HRESULT GetConditionState(const char16_t* aSource, const char16_t* aConditionName, uint32_t aNumEventAttrs,
                                 const uint32_t* aAttributeIDs, void** aConditionState) override;
  com::HRESULT EnableConditionByArea(uint32_t aNumAreas, const char16_t* const* aAreas) override;
  com::HRESULT EnableConditionBySource(uint32_t aNumSources, const char16_t* const* aSources) override;
  com::HRESULT DisableConditionByArea(uint32_t aNumAreas, const char16_t* const* aAreas) override;
  com::HRESULT DisableConditionBySource(uint32_t aNumSources, const char16_t* const* aSources) override;
  com::HRESULT AckCondition(uint32_t aCount, const char16_t* aAcknowledgerID, const char16_t* aComment,
                            const char16_t* const* aSource, const char16_t* const* aConditionName,
                            const com::TFileTime* aActiveTime, const uint32_t* aCookie,
                            com::HRESULT** aErrors) override;
  com::HRESULT CreateAreaBrowser(const com::TIID& aIid, com::IUnknown** aUnknown) override;

  // The checks the other interfaces apply.
  bool Authorized() const;
  // Whether the objects' access rights apply at all (the switch is on and
  // the program has users); a call over many objects asks once.
  bool SecurityApplies() const;
  // Security applies and no device-tree window holds the object: refused,
  // as nobody could have been granted it.
  bool ObjectAccessible(const TDevice& aDevice) const;
  bool ObjectAccessible(const TChannel& aChannel) const;
  bool ObjectAccessible(const TParameter& aParameter) const;
  bool ObjectAccessible(const TThreshold& aThreshold) const;
  // Any element of the device tree (true for anything else).
  bool Accessible(const IGUIDAble* aObject) const;
  uint32_t GenerateGroupHandle() { return FNextDA2GroupHandle.fetch_add(1) + 1; }
  uint32_t GenerateHDAItemHandle() { return FNextHDAItemHandle.fetch_add(1) + 1; }

  // Called on the main thread after every poll of a device.
  void UpdateDataAccess2(TDevice& aDevice) override;
  void UpdateAlarmsEvents(TDevice& aDevice) override;

  const std::string& ClientName() const { return FClientName; }
  TGUID LoggedUser() const { return FLoggedUser; }
  com::TConnectionPoint& ShutdownPoint() { return *FShutdown.Get(); }
  void SetDA2LastUpdated(int64_t aUnixMs) { FDA2LastUpdated = aUnixMs; }
  std::size_t GroupCount() const { return FDA2Groups.size(); }
  // The first listed group of that name (case-sensitive) or server handle; -1 when none.
  int GetDA2GroupIndex(const std::string& aName) const;
  int GetDA2GroupIndex(uint32_t aServerHandle) const;
  // The subscriptions list themselves while they live.
  void AddAEEventSubscription(TMRLOPCAEEventSubscription* aSubscription) { FAEEventSubscriptions.push_back(aSubscription); }
  void RemoveAEEventSubscription(TMRLOPCAEEventSubscription* aSubscription);
  // The listed subscription of that client handle; -1 when none.
  int GetAEEventSubscriptionGroupIndex(uint32_t aClientSubscription) const;
  void SetAELastUpdated(int64_t aUnixMs) { FAELastUpdated = aUnixMs; }
  void AdoptGroup(const com::ComPtr<TMRLOPCDA2Group>& aGroup) { FDA2Groups.push_back(aGroup); }

 private:
  ~TMRLOPCCOMServer() override;
  // The gate of a DA call: its switch, then the user.
  com::HRESULT DA2Gate() const;
  // An item identifier's object, in the order of the checks: empty, not a
  // GUID, unknown, not accessible.
  com::HRESULT ResolveItem(const char16_t* aItemID, IGUIDAble*& aObject) const;
  // The gate of a history call.
  com::HRESULT HDAGate() const;
  // The parameter of an item identifier for the history handles, with the
  // codes of the checks in their order.
  com::HRESULT ResolveHDAItem(const char16_t* aItemID) const;

  com::ComPtr<com::TConnectionPoint> FShutdown;
  // The list's own reference to each group; the client holds the others.
  std::vector<com::ComPtr<TMRLOPCDA2Group>> FDA2Groups;
  int64_t FStarted = 0;
  int64_t FDA2LastUpdated = 0;
  int64_t FAELastUpdated = 0;
  std::vector<TMRLOPCAEEventSubscription*> FAEEventSubscriptions;
  // Taken by the data-access update and let go at the end of the events'
  // one, which the poll calls next: a client releasing the server from a
  // data callback must not free it before its events are sent.
  com::ComPtr<com::IUnknown> FHeldForPoll;
  std::atomic<uint32_t> FNextDA2GroupHandle{0};
  std::atomic<uint32_t> FNextHDAItemHandle{0};
  struct THDAItemHandle {
    uint32_t Client;
    TGUID Parameter;
  };
  std::map<uint32_t, THDAItemHandle> FHDAItemHandles;
  std::string FClientName;
  uint32_t FLocaleID = 127;
  TGUID FLoggedUser;
  TGUID FCurrentBrowsingObject;  // empty: the root
  // Failed logons in a row, and until when the next one is refused unheard.
  int FFailedLogons = 0;
  int64_t FLogonRefusedUntilMs = 0;
};

// The live server objects, in creation order (the list does not own them).
std::vector<TMRLOPCCOMServer*> OPCServers();
// Puts the server class in the process's class table.
void RegisterOPCServerClasses();
// Asks every client to disconnect: the first sink of each server object's
// shutdown point that answers IOPCShutdown gets the reason.
void RequestOPCServerShutdown(const std::string& aReason);
// After a settings change the sessions keep: when server objects live, asks
// aAsk (a warning, Yes and No, No preselected) whether to end them, and on
// Yes sends "Talvo Mirelon settings changed" as above.
void RequestOPCClientsShutdown(const std::function<bool(const std::string&)>& aAsk);

MRL_RESOURCESTRING(rsOPCClientsShutdownQuestion,
                   "Внимание! В данный момент программа используется в качестве OPC-сервера. Некоторые изменения в "
                   "настройках не могут быть применены в рамках существующих сессий.\nРазорвать текущие подключения?");

}  // namespace opc
}  // namespace mrl
