#pragma once
// A client's DA group: items named by parameter GUID texts, read from the
// cache and pushed to the client's data callback after polls. The server
// object holds one reference to each of its groups and the client the
// others: a group taken out of the list while the client still holds it
// lives on, answering E_FAIL, until the client lets it go.
//
// Threads: the group lives on the main thread, where the devices it reads
// come and go. A read from any other thread (the station's own OPC client
// devices poll in-process) is answered from the group's cache: a poll never
// waits for the main thread. The cache is made whenever the group or its
// list changes and, once another thread has read it, again after every poll
// of a device the group reads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "opcserver/OPCUtility.h"
#include "opcserver/com/ConnectionPoint.h"
#include "opcserver/com/Variant.h"

namespace mrl {

class TDevice;
class TParameter;

namespace opc {

class TMRLOPCCOMServer;

inline constexpr uint32_t OPC_DS_CACHE = 1;
inline constexpr uint32_t OPC_DS_DEVICE = 2;

struct TOPCItemDef {
  const char16_t* szAccessPath = nullptr;
  const char16_t* szItemID = nullptr;
  int32_t bActive = 0;
  uint32_t hClient = 0;
  uint32_t dwBlobSize = 0;
  uint8_t* pBlob = nullptr;
  uint16_t vtRequestedDataType = 0;
  uint16_t wReserved = 0;
};

struct TOPCItemResult {
  uint32_t hServer = 0;
  uint16_t vtCanonicalDataType = 0;
  uint16_t wReserved = 0;
  uint32_t dwAccessRights = 0;
  uint32_t dwBlobSize = 0;
  uint8_t* pBlob = nullptr;
};

struct TOPCItemState {
  uint32_t hClient = 0;
  com::TFileTime ftTimeStamp;
  uint16_t wQuality = 0;
  uint16_t wReserved = 0;
  com::TVariant vDataValue;
};
// Frees an array of item states the server handed out.
void FreeItemStates(TOPCItemState* aStates, uint32_t aCount);

struct IOPCItemMgt : com::IUnknown {
  static constexpr com::TIID Iid{0x39C13A54, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};
  virtual com::HRESULT AddItems(uint32_t aCount, const TOPCItemDef* aItems, TOPCItemResult** aResults,
                                com::HRESULT** aErrors) = 0;
  virtual com::HRESULT ValidateItems(uint32_t aCount, const TOPCItemDef* aItems, int32_t aBlobUpdate,
                                     TOPCItemResult** aResults, com::HRESULT** aErrors) = 0;
  virtual com::HRESULT RemoveItems(uint32_t aCount, const uint32_t* aServer, com::HRESULT** aErrors) = 0;
  virtual com::HRESULT SetActiveState(uint32_t aCount, const uint32_t* aServer, int32_t aActive,
                                      com::HRESULT** aErrors) = 0;
  virtual com::HRESULT SetClientHandles(uint32_t aCount, const uint32_t* aServer, const uint32_t* aClient,
                                        com::HRESULT** aErrors) = 0;
  virtual com::HRESULT SetDatatypes(uint32_t aCount, const uint32_t* aServer, const uint16_t* aRequested,
                                    com::HRESULT** aErrors) = 0;
  virtual com::HRESULT CreateEnumerator(const com::TIID& aIid, com::IUnknown** aEnum) = 0;
};

struct IOPCGroupStateMgt : com::IUnknown {
  static constexpr com::TIID Iid{0x39C13A50, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};
  virtual com::HRESULT GetState(uint32_t* aUpdateRate, int32_t* aActive, char16_t** aName, int32_t* aTimeBias,
                                float* aPercentDeadband, uint32_t* aLCID, uint32_t* aClientGroup,
                                uint32_t* aServerGroup) = 0;
  virtual com::HRESULT SetState(const uint32_t* aRequestedUpdateRate, uint32_t* aRevisedUpdateRate,
                                const int32_t* aActive, const int32_t* aTimeBias, const float* aPercentDeadband,
                                const uint32_t* aLCID, const uint32_t* aClientGroup) = 0;
  virtual com::HRESULT SetName(const char16_t* aName) = 0;
  virtual com::HRESULT CloneGroup(const char16_t* aName, const com::TIID& aIid, com::IUnknown** aGroup) = 0;
};

struct IOPCSyncIO : com::IUnknown {
  static constexpr com::TIID Iid{0x39C13A52, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};
  virtual com::HRESULT Read(uint32_t aSource, uint32_t aCount, const uint32_t* aServer, TOPCItemState** aValues,
                            com::HRESULT** aErrors) = 0;
  virtual com::HRESULT Write(uint32_t aCount, const uint32_t* aServer, const com::TVariant* aValues,
                             com::HRESULT** aErrors) = 0;
};

struct IOPCDataCallback : com::IUnknown {
  static constexpr com::TIID Iid{0x39C13A70, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};
  virtual com::HRESULT OnDataChange(uint32_t aTransactionID, uint32_t aGroup, com::HRESULT aMasterQuality,
                                    com::HRESULT aMasterError, uint32_t aCount, const uint32_t* aClientItems,
                                    const com::TVariant* aValues, const uint16_t* aQualities,
                                    const com::TFileTime* aTimeStamps, const com::HRESULT* aErrors) = 0;
};

struct TMRLOPCDA2Item {
  bool Active = false;
  std::string ItemID;  // the client's text: a parameter's braced GUID
  uint32_t ClientHandle = 0;
  uint32_t ServerHandle = 0;
  TGUID Parameter;  // ItemID read once when the item was added
  // Where the parameter was found last (a hint; see TParameterFinder).
  mutable TParameterPlace Place;
};

// What an item-attributes enumerator hands out for one item.
struct TOPCItemAttributes {
  char16_t* szAccessPath = nullptr;
  char16_t* szItemID = nullptr;
  int32_t bActive = 0;
  uint32_t hClient = 0;
  uint32_t hServer = 0;
  uint32_t dwAccessRights = 0;
  uint32_t dwBlobSize = 0;
  uint8_t* pBlob = nullptr;
  uint16_t vtRequestedDataType = 0;
  uint16_t vtCanonicalDataType = 0;
  uint32_t dwEUType = 0;
  com::TVariant vEUInfo;
};
// Frees an array of item attributes the server handed out (their texts too).
void FreeItemAttributes(TOPCItemAttributes* aAttributes, uint32_t aCount);

struct IEnumOPCItemAttributes : com::IUnknown {
  static constexpr com::TIID Iid{0x39C13A55, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};
  virtual com::HRESULT Next(uint32_t aCount, TOPCItemAttributes** aItems, uint32_t* aFetched) = 0;
  virtual com::HRESULT Skip(uint32_t aCount) = 0;
  virtual com::HRESULT Reset() = 0;
  virtual com::HRESULT Clone(IEnumOPCItemAttributes** aEnum) = 0;
};

// A snapshot of a group's items: later changes of the group do not reach it,
// and it outlives the group.
class TEnumMRLOPCDA2ItemAttributes final : public com::TComObject<IEnumOPCItemAttributes> {
 public:
  TEnumMRLOPCDA2ItemAttributes() = default;
  explicit TEnumMRLOPCDA2ItemAttributes(std::vector<TMRLOPCDA2Item> aItems, uint32_t aNextIndex = 0)
      : FList(std::move(aItems)), FNextIndex(aNextIndex) {}
  void Add(const TMRLOPCDA2Item& aItem) { FList.push_back(aItem); }
  std::size_t Count() const { return FList.size(); }

  com::HRESULT Next(uint32_t aCount, TOPCItemAttributes** aItems, uint32_t* aFetched) override;
  com::HRESULT Skip(uint32_t aCount) override;
  com::HRESULT Reset() override;
  com::HRESULT Clone(IEnumOPCItemAttributes** aEnum) override;

 private:
  std::vector<TMRLOPCDA2Item> FList;
  uint32_t FNextIndex = 0;
};

class TMRLOPCDA2Group final
    : public com::TComObject<IOPCItemMgt, IOPCGroupStateMgt, IOPCSyncIO, com::IConnectionPointContainer> {
 public:
  explicit TMRLOPCDA2Group(TMRLOPCCOMServer* aServer);

  // IOPCItemMgt
  com::HRESULT AddItems(uint32_t aCount, const TOPCItemDef* aItems, TOPCItemResult** aResults,
                        com::HRESULT** aErrors) override;
  com::HRESULT ValidateItems(uint32_t aCount, const TOPCItemDef* aItems, int32_t aBlobUpdate,
                             TOPCItemResult** aResults, com::HRESULT** aErrors) override;
  com::HRESULT RemoveItems(uint32_t aCount, const uint32_t* aServer, com::HRESULT** aErrors) override;
  com::HRESULT SetActiveState(uint32_t aCount, const uint32_t* aServer, int32_t aActive,
                              com::HRESULT** aErrors) override;
  com::HRESULT SetClientHandles(uint32_t aCount, const uint32_t* aServer, const uint32_t* aClient,
                                com::HRESULT** aErrors) override;
  com::HRESULT SetDatatypes(uint32_t aCount, const uint32_t* aServer, const uint16_t* aRequested,
                            com::HRESULT** aErrors) override;
  com::HRESULT CreateEnumerator(const com::TIID& aIid, com::IUnknown** aEnum) override;
  // IOPCGroupStateMgt
  com::HRESULT GetState(uint32_t* aUpdateRate, int32_t* aActive, char16_t** aName, int32_t* aTimeBias,
                        float* aPercentDeadband, uint32_t* aLCID, uint32_t* aClientGroup,
                        uint32_t* aServerGroup) override;
  com::HRESULT SetState(const uint32_t* aRequestedUpdateRate, uint32_t* aRevisedUpdateRate, const int32_t* aActive,
                        const int32_t* aTimeBias, const float* aPercentDeadband, const uint32_t* aLCID,
                        const uint32_t* aClientGroup) override;
  com::HRESULT SetName(const char16_t* aName) override;
  com::HRESULT CloneGroup(const char16_t* aName, const com::TIID& aIid, com::IUnknown** aGroup) override;
  // IOPCSyncIO; off the main thread, from the cache (see above).
  com::HRESULT Read(uint32_t aSource, uint32_t aCount, const uint32_t* aServer, TOPCItemState** aValues,
                    com::HRESULT** aErrors) override;
  com::HRESULT Write(uint32_t aCount, const uint32_t* aServer, const com::TVariant* aValues,
                     com::HRESULT** aErrors) override;
  // IConnectionPointContainer
  com::HRESULT FindConnectionPoint(const com::TIID& aIid, com::IConnectionPoint** aPoint) override;

  // For the server object.
  void Setup(std::string aName, bool aActive, uint32_t aClientHandle, uint32_t aServerHandle, uint32_t aUpdateRate);
  uint32_t CalculateMinimalUpdateRate() const;
  void Update(const TDevice& aDevice);
  // Taken out of its server's list: every call answers E_FAIL from now on;
  // forced, the client's callback is let go too.
  void MarkRemoved(bool aDisconnect);
  // The server object is going: the group no longer reaches it.
  void Orphan();
  bool Removed() const { return FRemoved; }
  bool Active() const { return FActive; }
  const std::string& GroupName() const { return FGroupName; }
  uint32_t ServerHandle() const { return FServerHandle; }
  uint32_t ClientHandle() const { return FClientHandle; }
  uint32_t UpdateRate() const { return FUpdateRate; }
  int64_t LastUpdate() const { return FLastUpdate; }
  const std::vector<TMRLOPCDA2Item>& Items() const { return FItems; }
  com::TConnectionPoint& DataCallbackPoint() { return *FDataCallback.Get(); }

  // The period of the data-change pushes for an update rate: whole seconds,
  // halves to even; none under 500 ms; 1 s for a day or more.
  static int64_t CallbackPeriodMs(uint32_t aUpdateRate);

 private:
  ~TMRLOPCDA2Group() override;
  com::HRESULT Gate() const;
  com::HRESULT Resolve(const std::string& aItemID, TParameter*& aParameter, const TParameterFinder& aFinder,
                       TParameterPlace& aPlace) const;
  // An item's parameter, found anew: unknown when it went, refused when the
  // user may not see it.
  // aOpen: security does not apply in this call.
  com::HRESULT Resolve(const TMRLOPCDA2Item& aItem, TParameter*& aParameter, const TParameterFinder& aFinder,
                       bool aOpen = false) const;
  // The checks of AddItems and ValidateItems; aAdd makes the valid entries items.
  com::HRESULT CheckItems(uint32_t aCount, const TOPCItemDef* aItems, bool aAdd, TOPCItemResult** aResults,
                          com::HRESULT** aErrors);
  // Refreshes aFinder when it waited for the device's first poll.
  // What the reads of one call share: the finder, whether security applies,
  // and the monitor of the device read last (items come device by device).
  class TReads;
  // aState is fresh; aParameter is the item's, when already found.
  com::HRESULT ReadItem(const TMRLOPCDA2Item& aItem, TOPCItemState& aState, TReads& aReads,
                        TParameter* aParameter = nullptr) const;
  // The item of a server handle; -1 when none. Handles grow with every item
  // added, and the list keeps that order; aHint is looked at first.
  int IndexOf(uint32_t aServerHandle, std::size_t aHint = 0) const;
  // aCached: right after RefreshCache, whose values it pushes.
  com::HRESULT OnDataChanged(TParameterFinder& aFinder, bool aCached);
  bool HasItemsFrom(const TDevice& aDevice, const TParameterFinder& aFinder) const;
  // The cache read by other threads, made again on the main thread; with
  // aDevice, only that device's items are read again (it has just been
  // polled). Whether the group reads any of aDevice's.
  bool RefreshCache(const TDevice* aDevice = nullptr);
  com::HRESULT ReadCache(uint32_t aCount, const uint32_t* aServer, TOPCItemState** aValues,
                         com::HRESULT** aErrors);
  friend class TReads;

  TMRLOPCCOMServer* FServer;
  com::ComPtr<com::TConnectionPoint> FDataCallback;
  bool FActive = false;
  bool FRemoved = false;
  uint32_t FUpdateRate = 1000;
  std::string FGroupName;
  uint32_t FClientHandle = 0;
  uint32_t FServerHandle = 0;
  int64_t FLastUpdate = 0;
  std::vector<TMRLOPCDA2Item> FItems;
  std::atomic<uint32_t> FNextItemHandle{0};

  struct TCachedItem {
    uint32_t ServerHandle = 0;
    com::HRESULT Error = com::E_FAIL;
    TOPCItemState State;
    // While its device is on its first poll: until when a read waits for
    // its value, as a read on the main thread would.
    std::chrono::steady_clock::time_point FirstPollUntil{};
    // For the main thread, right after a refresh: the device its parameter
    // was found in then (none when it was not found).
    const TDevice* Device = nullptr;
  };
  std::mutex FCacheLock;
  std::condition_variable FCacheChanged;
  // What a read answers as a whole while the group cannot serve (S_OK when
  // it can), and each item's last read, in the order of FItems.
  com::HRESULT FCacheGate = com::E_FAIL;
  std::vector<TCachedItem> FCache;
  std::atomic<bool> FCacheReadElsewhere{false};
};

}  // namespace opc
}  // namespace mrl
