#pragma once
// The DA name space the server object offers: devices and channels as
// branches, parameters as leaves, each item named by its braced GUID text;
// browsing it, and the properties of its items.
#include <cstdint>
#include <string>

#include "opcserver/Enumerators.h"
#include "opcserver/com/Variant.h"

namespace mrl {

class IGUIDAble;
class TDevice;
class TChannel;
class TParameter;

namespace opc {

enum TOPCBrowseDirection : uint32_t { OPC_BROWSE_UP = 1, OPC_BROWSE_DOWN = 2, OPC_BROWSE_TO = 3 };
enum TOPCBrowseType : uint32_t { OPC_BRANCH = 1, OPC_LEAF = 2, OPC_FLAT = 3 };
enum TOPCNamespaceType : uint32_t { OPC_NS_HIERARCHIAL = 1, OPC_NS_FLAT = 2 };
inline constexpr uint32_t OPC_READABLE = 1;
inline constexpr uint32_t OPC_WRITEABLE = 2;

struct IOPCBrowseServerAddressSpace : com::IUnknown {
  static constexpr com::TIID Iid{0x39C13A4F, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};
  virtual com::HRESULT QueryOrganization(uint32_t* aNameSpaceType) = 0;
  virtual com::HRESULT ChangeBrowsePosition(uint32_t aBrowseDirection, const char16_t* aString) = 0;
  virtual com::HRESULT BrowseOPCItemIDs(uint32_t aBrowseFilterType, const char16_t* aFilterCriteria,
                                        uint16_t aDataTypeFilter, uint32_t aAccessRightsFilter,
                                        IEnumString** aEnum) = 0;
  virtual com::HRESULT GetItemID(const char16_t* aItemDataID, char16_t** aItemID) = 0;
  virtual com::HRESULT BrowseAccessPaths(const char16_t* aItemID, IEnumString** aEnum) = 0;
};

struct IOPCItemProperties : com::IUnknown {
  static constexpr com::TIID Iid{0x39C13A72, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};
  virtual com::HRESULT QueryAvailableProperties(const char16_t* aItemID, uint32_t* aCount, uint32_t** aPropertyIDs,
                                                char16_t*** aDescriptions, uint16_t** aDataTypes) = 0;
  virtual com::HRESULT GetItemProperties(const char16_t* aItemID, uint32_t aCount, const uint32_t* aPropertyIDs,
                                         com::TVariant** aValues, com::HRESULT** aErrors) = 0;
  virtual com::HRESULT LookupItemIDs(const char16_t* aItemID, uint32_t aCount, const uint32_t* aPropertyIDs,
                                     char16_t*** aNewItemIDs, com::HRESULT** aErrors) = 0;
};

// Frees an array of variants the server handed out (their texts too).
void FreeVariants(com::TVariant* aValues, uint32_t aCount);
// Frees an array of task-memory strings and each string.
void FreeStrings(char16_t** aStrings, uint32_t aCount);

// Browse names: "Name [TechNumber]", "(index) Name", "(index) ShortName ".
std::string OPCBrowseName(const TDevice& aDevice);
std::string OPCBrowseName(const TChannel& aChannel);
std::string OPCBrowseName(const TParameter& aParameter);
// The canonical type of a parameter: VT_R8, VT_I8, or VT_EMPTY for neither.
com::TVarType OPCCanonicalType(const TParameter& aParameter);
// The file-mask match of browse filters: case-insensitive, "*", "?", "[...]".
bool OPCMatchesMask(std::string_view aName, std::string_view aMask);

}  // namespace opc
}  // namespace mrl
