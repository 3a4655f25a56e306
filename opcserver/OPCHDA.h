/*
 * Declares the binary contract for history access over COM: the structs passed in and handed out,
 * the constants they carry, four interfaces and the class that implements IOPCHDA_Browser. Item ID
 * texts go through GetItemHandles once; the reads then take only the resulting server handles,
 * until ReleaseItemHandles gives them up. CreateBrowse yields a browser, whose GetItemID supplies
 * such texts. Results come back as arrays with one entry and one error per requested item or
 * attribute, freed with the matching FreeHDA function. Clients call by layout, so the order of
 * struct fields and virtual methods must not change.
 */
#pragma once
// The history side of the server object: item handles over parameters, raw
// reads of the device databases with bounds, attributes (the data source
// history among them) and the stored comments as annotations; and the
// browser that walks the device tree for history clients.
#include <cstdint>

#include "opcserver/Enumerators.h"
#include "opcserver/com/ComObject.h"
#include "opcserver/com/Variant.h"
#include "platform/Guid.h"

namespace mrl::opc {

class TMRLOPCCOMServer;

// A time bound: a relative text ("NOW-1H") or a UTC file time.
struct TOPCHDATime {
  // Selects the form of the bound: nonzero means szTime is read, zero means ftTime.
  int32_t bString = 0;
  const char16_t* szTime = nullptr;
  com::TFileTime ftTime;
};

// One item's samples. The three arrays run in parallel: with dwCount 3, index 2 of each belongs to
// the third sample.
struct TOPCHDAItem {
  uint32_t hClient = 0;
  uint32_t haAggregate = 0;
  uint32_t dwCount = 0;
  com::TFileTime* pftTimeStamps = nullptr;
  uint32_t* pdwQualities = nullptr;
  com::TVariant* pvDataValues = nullptr;
};

struct TOPCHDAAttribute {
  uint32_t hClient = 0;
  uint32_t dwNumValues = 0;
  uint32_t dwAttributeID = 0;
  com::TFileTime* ftTimeStamps = nullptr;
  com::TVariant* vAttributeValues = nullptr;
};

// ftTimeStamps holds the times in the history the notes belong to, ftAnnotationTime when they were
// entered. Both text arrays hold one string pointer per value, so the strings have to be freed
// before the arrays that point to them.
struct TOPCHDAAnnotation {
  uint32_t hClient = 0;
  uint32_t dwNumValues = 0;
  com::TFileTime* ftTimeStamps = nullptr;
  char16_t** szAnnotation = nullptr;
  com::TFileTime* ftAnnotationTime = nullptr;
  char16_t** szUser = nullptr;
};

// Free what a read handed out, the entries' arrays included.
void FreeHDAItems(TOPCHDAItem* aItems, uint32_t aCount);
// aCount counts entries, not values: after ReadAttribute it is aNumAttributes, since that call
// covers a single item. How many values an entry holds is in its own dwNumValues.
void FreeHDAAttributes(TOPCHDAAttribute* aAttributes, uint32_t aCount);
void FreeHDAAnnotations(TOPCHDAAnnotation* aAnnotations, uint32_t aCount);

// Server states for GetHistorianStatus, unrelated to OPCHDA_BROWSE_UP and OPCHDA_BROWSE_DOWN,
// which share the numbers 1 and 2.
inline constexpr uint32_t OPCHDA_UP = 1;
inline constexpr uint32_t OPCHDA_DOWN = 2;
inline constexpr uint32_t OPCHDA_READANNOTATIONCAP = 1;
// Quality words of raw values.
inline constexpr uint32_t OPCHDA_RAW_GOOD = 0x000400C0;
// The same raw flag as in the good word, with the low 16 bits zero: 0x000400C0 & 0xFFFF gives
// 0xC0, the OPC good quality, while this gives 0. Test the low part, as the flag alone does not
// tell them apart.
inline constexpr uint32_t OPCHDA_RAW_BAD = 0x00040000;
// Marks a requested bound for which no value was found.
inline constexpr uint32_t OPCHDA_NOBOUND = 0x00100000;
// The station's attributes: where each stored row came from.
inline constexpr uint32_t OPCHDA_ATTR_DATASOURCE_INDEX = 0x80000000;
inline constexpr uint32_t OPCHDA_ATTR_DATASOURCE_TEXT = 0x80000001;

// The underlying type is fixed to match the uint32_t that GetEnum takes. A client can pass any
// number there, so a value outside 1 to 4 has to be expected.
enum TOPCHDABrowseType : uint32_t { OPCHDA_BRANCH = 1, OPCHDA_LEAF = 2, OPCHDA_FLAT = 3, OPCHDA_ITEMS = 4 };
enum TOPCHDABrowseDirection : uint32_t { OPCHDA_BROWSE_UP = 1, OPCHDA_BROWSE_DOWN = 2, OPCHDA_BROWSE_DIRECT = 3 };

struct IOPCHDA_Browser : com::IUnknown {
  static constexpr com::TIID Iid{0x1F1217B1, 0xDEE0, 0x11D2, {0xA5, 0xE5, 0x00, 0x00, 0x86, 0x33, 0x93, 0x99}};
  virtual com::HRESULT GetEnum(uint32_t aBrowseType, IEnumString** aEnum) = 0;
  virtual com::HRESULT ChangeBrowsePosition(uint32_t aBrowseDirection, const char16_t* aString) = 0;
  virtual com::HRESULT GetItemID(const char16_t* aNode, char16_t** aItemID) = 0;
  virtual com::HRESULT GetBranchPosition(char16_t** aBranchPos) = 0;
};

struct IOPCHDA_Server : com::IUnknown {
  static constexpr com::TIID Iid{0x1F1217B0, 0xDEE0, 0x11D2, {0xA5, 0xE5, 0x00, 0x00, 0x86, 0x33, 0x93, 0x99}};
  virtual com::HRESULT GetItemAttributes(uint32_t* aCount, uint32_t** aAttrIDs, char16_t*** aNames,
                                         char16_t*** aDescriptions, uint16_t** aDataTypes) = 0;
  virtual com::HRESULT GetAggregates(uint32_t* aCount, uint32_t** aAggrIDs, char16_t*** aNames,
                                     char16_t*** aDescriptions) = 0;
  virtual com::HRESULT GetHistorianStatus(uint32_t* aStatus, com::TFileTime** aCurrentTime,
                                          com::TFileTime** aStartTime, uint16_t* aMajorVersion,
                                          uint16_t* aMinorVersion, uint16_t* aBuildNumber,
                                          uint32_t* aMaxReturnValues, char16_t** aStatusString,
                                          char16_t** aVendorInfo) = 0;
  virtual com::HRESULT GetItemHandles(uint32_t aCount, const char16_t* const* aItemIDs, const uint32_t* aClient,
                                      uint32_t** aServer, com::HRESULT** aErrors) = 0;
  virtual com::HRESULT ReleaseItemHandles(uint32_t aCount, const uint32_t* aServer, com::HRESULT** aErrors) = 0;
  virtual com::HRESULT ValidateItemIDs(uint32_t aCount, const char16_t* const* aItemIDs, com::HRESULT** aErrors) = 0;
  // aAttrIDs, aOperators and aFilters are parallel: entry i of each makes one filter, and aErrors
  // answers per filter.
  virtual com::HRESULT CreateBrowse(uint32_t aCount, const uint32_t* aAttrIDs, const uint32_t* aOperators,
                                    const com::TVariant* aFilters, IOPCHDA_Browser** aBrowser,
                                    com::HRESULT** aErrors) = 0;
};

struct IOPCHDA_SyncRead : com::IUnknown {
  static constexpr com::TIID Iid{0x1F1217B2, 0xDEE0, 0x11D2, {0xA5, 0xE5, 0x00, 0x00, 0x86, 0x33, 0x93, 0x99}};
  // The bounds are not const because the interface lets the server write back the times it
  // resolved from relative texts. aNumValues limits each item, not the whole call.
  virtual com::HRESULT ReadRaw(TOPCHDATime* aStartTime, TOPCHDATime* aEndTime, uint32_t aNumValues, int32_t aBounds,
                               uint32_t aNumItems, const uint32_t* aServer, TOPCHDAItem** aItems,
                               com::HRESULT** aErrors) = 0;
  virtual com::HRESULT ReadProcessed(TOPCHDATime* aStartTime, TOPCHDATime* aEndTime, com::TFileTime aResampleInterval,
                                     uint32_t aNumItems, const uint32_t* aServer, const uint32_t* aAggregates,
                                     TOPCHDAItem** aItems, com::HRESULT** aErrors) = 0;
  virtual com::HRESULT ReadAtTime(uint32_t aNumTimeStamps, const com::TFileTime* aTimeStamps, uint32_t aNumItems,
                                  const uint32_t* aServer, TOPCHDAItem** aItems, com::HRESULT** aErrors) = 0;
  // No struct for modified values is declared here, so the result is untyped; the pointer still
  // keeps the parameter list and the method's slot as clients expect them.
  virtual com::HRESULT ReadModified(TOPCHDATime* aStartTime, TOPCHDATime* aEndTime, uint32_t aNumValues,
                                    uint32_t aNumItems, const uint32_t* aServer, void** aItems,
                                    com::HRESULT** aErrors) = 0;
  // Unlike the other reads this takes one handle by value and many attribute IDs, so results and
  // errors are indexed by attribute.
  virtual com::HRESULT ReadAttribute(TOPCHDATime* aStartTime, TOPCHDATime* aEndTime, uint32_t aServer,
                                     uint32_t aNumAttributes, const uint32_t* aAttributeIDs,
                                     TOPCHDAAttribute** aAttributes, com::HRESULT** aErrors) = 0;
};

struct IOPCHDA_SyncAnnotations : com::IUnknown {
  static constexpr com::TIID Iid{0x1F1217B4, 0xDEE0, 0x11D2, {0xA5, 0xE5, 0x00, 0x00, 0x86, 0x33, 0x93, 0x99}};
  virtual com::HRESULT QueryCapabilities(uint32_t* aCapabilities) = 0;
  virtual com::HRESULT Read(TOPCHDATime* aStartTime, TOPCHDATime* aEndTime, uint32_t aNumItems,
                            const uint32_t* aServer, TOPCHDAAnnotation** aAnnotations, com::HRESULT** aErrors) = 0;
  virtual com::HRESULT Insert(uint32_t aNumItems, const uint32_t* aServer, const com::TFileTime* aTimeStamps,
                              const void* aAnnotations, com::HRESULT** aErrors) = 0;
};

inline constexpr com::TCLSID CLSID_MRLOPCHDABrowser{
    0xC4D1AEAB, 0xC9F6, 0x4FD4, {0x97, 0x12, 0xDB, 0x89, 0x04, 0x5B, 0xBC, 0xA8}};

// Devices and channels as branches, parameters as leaves; positions are
// GUIDs, so a position outlives the object it names and simply shows
// nothing.
class TMRLOPCHDABrowser final : public com::TComObject<IOPCHDA_Browser> {
 public:
  // Holds the server object: a browser the client keeps answers after the
  // server's last client reference went.
  explicit TMRLOPCHDABrowser(TMRLOPCCOMServer* aServer);

  com::HRESULT GetEnum(uint32_t aBrowseType, IEnumString** aEnum) override;
  com::HRESULT ChangeBrowsePosition(uint32_t aBrowseDirection, const char16_t* aString) override;
  com::HRESULT GetItemID(const char16_t* aNode, char16_t** aItemID) override;
  com::HRESULT GetBranchPosition(char16_t** aBranchPos) override;

 private:
  // Private, so a browser cannot live on the stack or be deleted directly; its life ends through
  // its reference count.
  ~TMRLOPCHDABrowser() override;
  // A raw pointer counts nothing by itself: the constructor has to take the reference and the
  // destructor give it back.
  TMRLOPCCOMServer* FMRLOPCHDAServer;
  // The only browse state. No pointer into the device tree is kept, so the object must be looked
  // up again whenever it is needed.
  TGUID FCurrentBrowsingObject;
};

}  // namespace mrl::opc
