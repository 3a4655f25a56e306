/*
 * Implements the name space through which an OPC data client finds items, and the string matching
 * and clean-up helpers shared with the event code. Clients browse from devices to channels and
 * parameters by name, while items are addressed by GUID text; GetItemID turns the first into the
 * second and ResolveItem turns the text back into an object. The property calls start from
 * ResolveItem and then read the parameter. The browse position is a stored GUID, empty at the
 * root, and is looked up anew when needed. Returned arrays are task memory that the caller frees,
 * handed over once they are complete.
 */
#include "opcserver/OPCAddressSpace.h"

#include <algorithm>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Threshold.h"
#include "opcserver/OPCServer.h"
#include "opcserver/OPCUtility.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Guid.h"
#include "platform/Sync.h"
#include "platform/Text.h"

namespace mrl::opc {

using namespace com;

namespace {

std::string Text(const char16_t* aText) { return aText == nullptr ? std::string() : UTF16ToUTF8(aText); }

// One row of the property list offered to clients; the text is copied into task memory before it
// leaves.
struct TProperty {
  uint32_t Id;
  const char16_t* Description;
};
// The order here is the order clients see. A new row also needs a case in PropertyValue, or it
// would be listed and then refused, and one in AdvertisedType unless its type is VT_I4.
constexpr TProperty kProperties[] = {
    {1, u"Item Canonical Data Type"}, {2, u"Item Value"},        {3, u"Item Quality"},
    {4, u"Item Timestamp"},           {5, u"Item Access Rights"}, {6, u"Server Scan Rate"},
    {100, u"EU Units"},               {101, u"Item Description"},
};

bool IsNumeric(const TParameter& aParameter) { return dynamic_cast<const INumericParameter*>(&aParameter) != nullptr; }

// The properties a parameter lists, in the table's order ("EU Units" only
// for numeric ones).
std::vector<TProperty> PropertiesOf(const TParameter& aParameter) {
  // A numeric parameter gets eight entries and another one seven, so the list is never empty.
  std::vector<TProperty> list;
  for (const TProperty& p : kProperties)
    if (p.Id != 100 || IsNumeric(aParameter)) list.push_back(p);
  return list;
}

// Property 2 depends on the parameter and is VT_EMPTY when that is neither a double nor an
// integer. Access rights and scan rate fall to the default.
uint16_t AdvertisedType(const TParameter& aParameter, uint32_t aId) {
  switch (aId) {
    case 1: return VT_I2;
    case 2: return OPCCanonicalType(aParameter);
    case 3: return VT_I2;  // advertised so, returned as VT_I4: clients rely on both
    case 4: return VT_DATE;
    case 100:
    case 101: return VT_BSTR;
    default: return VT_I4;
  }
}

// False means the parameter does not have this property, and aValue is then left alone.
// GetItemProperties turns that into an error for the single entry.
bool PropertyValue(TParameter& aParameter, uint32_t aId, TVariant& aValue) {
  // Either link of the chain may be missing; the cases below cope with a null device.
  TDevice* device = aParameter.Owner() != nullptr ? aParameter.Owner()->Owner() : nullptr;
  switch (aId) {
    case 1: {
      // The type code itself is the value, sent as a 16-bit integer: a double parameter gives
      // VT_R8, which is 5. Without a canonical type the variant stays empty.
      const TVarType type = OPCCanonicalType(aParameter);
      aValue = type == VT_EMPTY ? TVariant{} : TVariant::I2(static_cast<int16_t>(type));
      return true;
    }
    case 2: {
      // The polling thread writes values under the device's monitor: taken
      // when free, for a consistent reading. Never waited for here, on the
      // main thread, while a poll holds it up to its peer's time-out; held,
      // the values are read as they stand, as the group read does.
      std::unique_lock<TMonitor> lock;
      // With no device the lock stays unattached and the value is read without it. If it was
      // taken, it is released at the end of this block.
      if (device != nullptr) lock = std::unique_lock<TMonitor>(device->Monitor(), std::try_to_lock);
      if (auto* d = dynamic_cast<IDoubleParameter*>(&aParameter))
        aValue = TVariant::R8(d->Value());
      else if (auto* i = dynamic_cast<IIntegerParameter*>(&aParameter))
        aValue = TVariant::I8(i->Value());
      else
        aValue = {};
      return true;
    }
    case 3: aValue = TVariant::I4(ParameterOPCQuality(aParameter)); return true;
    case 4: {
      // Zero means there is no timestamp and is passed on as the date 0.0. Other times are rounded
      // to the nearest second, so 1499 gives 1000 and 1500 gives 2000, as for event times.
      const int64_t ms = aParameter.CurrentDataTimestamp();
      aValue = TVariant::Date(ms == 0 ? 0.0 : OleDateFromUnixMs((ms + 500) / 1000 * 1000));
      return true;
    }
    case 5: aValue = TVariant::I4(OPC_READABLE); return true;
    case 6: aValue = TVariant::I4(device != nullptr ? static_cast<int32_t>(device->PollPeriod()) : 0); return true;
    case 100:
      // Guards against a client asking for the units of a non-numeric parameter, which
      // PropertiesOf does not list.
      if (auto* n = dynamic_cast<INumericParameter*>(&aParameter)) {
        aValue = TVariant::BStr(UTF8ToUTF16(n->Units()));
        return true;
      }
      return false;
    case 101: aValue = TVariant::BStr(UTF8ToUTF16(aParameter.FullName())); return true;
    default: return false;
  }
}

}  // namespace

// Freeing the block alone would not run the destructors, and a variant may own a string. Each of
// the aCount elements must therefore be a constructed variant.
void FreeVariants(TVariant* aValues, uint32_t aCount) {
  if (aValues == nullptr) return;
  for (uint32_t i = 0; i < aCount; ++i) aValues[i].~TVariant();
  TaskMemFree(aValues);
}

// Callers also pass arrays they filled only in part, so the entries they did not reach must be
// null.
void FreeStrings(char16_t** aStrings, uint32_t aCount) {
  if (aStrings == nullptr) return;
  for (uint32_t i = 0; i < aCount; ++i) TaskMemFree(aStrings[i]);
  TaskMemFree(aStrings);
}

// These overloads give the names that browsing lists and that the lookups compare against, so both
// sides have to go on using them.
std::string OPCBrowseName(const TDevice& aDevice) { return aDevice.NameAndTechNumber(); }
std::string OPCBrowseName(const TChannel& aChannel) { return aChannel.OPCName(); }
std::string OPCBrowseName(const TParameter& aParameter) { return aParameter.OPCName(); }

// Doubles are tested first, in the same order as in PropertyValue, so the type and the value
// agree.
TVarType OPCCanonicalType(const TParameter& aParameter) {
  if (dynamic_cast<const IDoubleParameter*>(&aParameter) != nullptr) return VT_R8;
  if (dynamic_cast<const IIntegerParameter*>(&aParameter) != nullptr) return VT_I8;
  return VT_EMPTY;
}

// Matches the whole name without regard to case. "*" stands for any run of characters, "?" for
// one, "[A-F]" for one of a set and "[!A-F]" for one outside it. With "F*[0-9]" and "Flow1", the
// star first takes nothing, then grows over L, O and W until the set meets the 1. An empty mask
// matches only an empty name.
bool OPCMatchesMask(std::string_view aName, std::string_view aMask) {
  // Both sides are folded before comparing, which applies to set ranges too. Working in UTF-16
  // means a character that needs two units also needs two "?".
  const std::u16string name = UTF8ToUTF16(UpperCase(aName));
  const std::u16string mask = UTF8ToUTF16(UpperCase(aMask));
  // Backtracking over the last "*" keeps it linear in practice.
  std::size_t n = 0, m = 0, starM = std::u16string::npos, starN = 0;
  // Tests one character against one mask element and moves mi past that element. It works on a
  // copy of the position, so a failed try does not move the real one. A "*" does not get here, as
  // the loop takes it first.
  auto matchOne = [&](std::size_t& mi, char16_t c) -> bool {
    if (mask[mi] == u'?') {
      ++mi;
      return true;
    }
    if (mask[mi] == u'[') {
      const std::size_t close = mask.find(u']', mi + 1);
      if (close == std::u16string::npos) return mask[mi++] == c;  // a lone "[" is a character
      // A "!" counts as negation only directly after the bracket. "[!]" excludes nothing and so
      // matches any character, while "[]" has no members and matches none.
      bool negate = close > mi + 1 && mask[mi + 1] == u'!';
      bool found = false;
      for (std::size_t k = mi + 1 + (negate ? 1 : 0); k < close; ++k) {
        // A range needs both ends before the closing bracket. In "[A-]" the dash has no upper end,
        // so A and the dash are taken as plain characters.
        if (k + 2 < close && mask[k + 1] == u'-') {
          found = found || (c >= mask[k] && c <= mask[k + 2]);
          // Together with the loop's own step this passes all three characters of the range.
          k += 2;
        } else {
          found = found || c == mask[k];
        }
      }
      mi = close + 1;
      return found != negate;
    }
    return mask[mi++] == c;
  };
  while (n < name.size()) {
    // Remembers the star and the place in the name, and first tries it as matching nothing.
    if (m < mask.size() && mask[m] == u'*') {
      starM = m++;
      starN = n;
      continue;
    }
    std::size_t mi = m;
    if (m < mask.size() && matchOne(mi, name[n])) {
      m = mi;
      ++n;
      continue;
    }
    // A mismatch with no star behind it cannot be repaired.
    if (starM == std::u16string::npos) return false;
    // Lets the latest star swallow one more character and retries the mask after it. Earlier stars
    // need no second try, since the latest can absorb whatever they might have.
    m = starM + 1;
    n = ++starN;
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  // The name is used up here, so the match holds only if nothing but stars was left of the mask.
  return m == mask.size();
}

// --- the server object's DA name space -------------------------------------

bool TMRLOPCCOMServer::Accessible(const IGUIDAble* aObject) const {
  // Picks the matching ObjectAccessible overload by the object's real type. Another kind of
  // object, or null, counts as accessible, so callers rule out null first.
  if (auto* d = dynamic_cast<const TDevice*>(aObject)) return ObjectAccessible(*d);
  if (auto* c = dynamic_cast<const TChannel*>(aObject)) return ObjectAccessible(*c);
  if (auto* p = dynamic_cast<const TParameter*>(aObject)) return ObjectAccessible(*p);
  if (auto* t = dynamic_cast<const TThreshold*>(aObject)) return ObjectAccessible(*t);
  return true;
}

// The errors tell the client what was wrong: no text, text that is no GUID, a GUID nobody has, or
// an object it may not use. On all of them aObject is null.
HRESULT TMRLOPCCOMServer::ResolveItem(const char16_t* aItemID, IGUIDAble*& aObject) const {
  aObject = nullptr;
  if (aItemID == nullptr || aItemID[0] == 0) return E_INVALIDARG;
  TGUID guid;
  if (!TryStringToGUID(Text(aItemID), guid)) return OPC_E_INVALIDITEMID;
  aObject = FindObject(guid);
  if (aObject == nullptr) return OPC_E_UNKNOWNITEMID;
  if (!Accessible(aObject)) {
    aObject = nullptr;
    return MRL_E_INACCESSIBLE;
  }
  return S_OK;
}

HRESULT TMRLOPCCOMServer::QueryOrganization(uint32_t* aNameSpaceType) {
  if (aNameSpaceType == nullptr) return E_POINTER;
  *aNameSpaceType = 0;
  if (const HRESULT gate = DA2Gate(); Failed(gate)) return gate;
  *aNameSpaceType = OPC_NS_HIERARCHIAL;
  return S_OK;
}

// Steps down as far as channels; parameters are leaves and are not entered by name. A failed move
// leaves the position unchanged.
HRESULT TMRLOPCCOMServer::ChangeBrowsePosition(uint32_t aBrowseDirection, const char16_t* aString) {
  if (const HRESULT gate = DA2Gate(); Failed(gate)) return gate;
  const std::string text = Text(aString);
  IGUIDAble* at = FCurrentBrowsingObject.IsEmpty() ? nullptr : FindObject(FCurrentBrowsingObject);
  switch (aBrowseDirection) {
    case OPC_BROWSE_TO: {
      if (text.empty()) {
        FCurrentBrowsingObject = TGUID{};
        return S_OK;
      }
      TGUID guid;
      IGUIDAble* object = TryStringToGUID(text, guid) ? FindObject(guid) : nullptr;
      if (object == nullptr) return E_INVALIDARG;
      if (!Accessible(object)) return MRL_E_INACCESSIBLE;
      FCurrentBrowsingObject = guid;
      return S_OK;
    }
    case OPC_BROWSE_UP: {
      // Unlike the event browser, this one ignores any text given with an upward move.
      if (FCurrentBrowsingObject.IsEmpty()) return E_FAIL;
      // From a vanished object the way up leads to the root, since its parent is no longer known.
      if (at == nullptr || dynamic_cast<TDevice*>(at) != nullptr) {
        FCurrentBrowsingObject = TGUID{};
        return S_OK;
      }
      if (auto* channel = dynamic_cast<TChannel*>(at)) {
        TDevice* device = channel->Owner();
        if (device == nullptr) return E_FAIL;
        if (!ObjectAccessible(*device)) return MRL_E_INACCESSIBLE;
        FCurrentBrowsingObject = device->GUID();
        return S_OK;
      }
      // A move by GUID can land on a parameter or threshold, and there is no way up from those;
      // the client has to use a move to an absolute position.
      return E_FAIL;
    }
    case OPC_BROWSE_DOWN: {
      if (text.empty()) return E_INVALIDARG;
      if (FCurrentBrowsingObject.IsEmpty()) {
        TDevice* device = FindDeviceByNameAndTechNumber(text);
        if (device == nullptr || OPCBrowseName(*device) != text) return E_INVALIDARG;
        if (!ObjectAccessible(*device)) return MRL_E_INACCESSIBLE;
        FCurrentBrowsingObject = device->GUID();
        return S_OK;
      }
      if (auto* device = dynamic_cast<TDevice*>(at)) {
        if (!ObjectAccessible(*device)) return MRL_E_INACCESSIBLE;
        for (const auto& channel : device->Channels()) {
          if (OPCBrowseName(*channel) != text) continue;
          FCurrentBrowsingObject = channel->GUID();
          return S_OK;
        }
      }
      return E_INVALIDARG;
    }
    default: return E_FAIL;
  }
}

// Lists names below the current position. Branches are devices and channels, leaves are
// parameters, and a flat listing takes both through all levels: at the root, a device with two
// channels of three parameters each gives 1 + 2 + 6 = 9 names.
HRESULT TMRLOPCCOMServer::BrowseOPCItemIDs(uint32_t aBrowseFilterType, const char16_t* aFilterCriteria,
                                           uint16_t aDataTypeFilter, uint32_t aAccessRightsFilter,
                                           IEnumString** aEnum) {
  if (aEnum == nullptr) return E_POINTER;
  *aEnum = nullptr;
  if (const HRESULT gate = DA2Gate(); Failed(gate)) return gate;
  std::vector<std::string> names;
  // The type filter applies to parameters alone; device and channel names are listed regardless.
  // Types other than VT_R8 and VT_I8 match no parameter, and VT_EMPTY means no filter.
  auto passes = [&](const TParameter& p) {
    if (aDataTypeFilter == VT_EMPTY) return true;
    return (aDataTypeFilter == VT_R8 || aDataTypeFilter == VT_I8) && OPCCanonicalType(p) == aDataTypeFilter;
  };
  auto addParameters = [&](const TChannel& c) {
    for (const auto& p : c.Parameters())
      if (passes(*p)) names.push_back(OPCBrowseName(*p));
  };
  auto addChannels = [&](const TDevice& d) {
    for (const auto& c : d.Channels()) {
      names.push_back(OPCBrowseName(*c));
      if (aBrowseFilterType == OPC_FLAT) addParameters(*c);
    }
  };
  // The items are offered as readable only, so a request for just the writeable ones gives an
  // empty list.
  if (aAccessRightsFilter != OPC_WRITEABLE) {
    IGUIDAble* at = FCurrentBrowsingObject.IsEmpty() ? nullptr : FindObject(FCurrentBrowsingObject);
    if (FCurrentBrowsingObject.IsEmpty()) {
      if (aBrowseFilterType != OPC_LEAF)
        for (TDevice* d : Devices().Snapshot()) {
          if (!ObjectAccessible(*d)) continue;
          names.push_back(OPCBrowseName(*d));
          if (aBrowseFilterType == OPC_FLAT) addChannels(*d);
        }
    } else if (auto* d = dynamic_cast<TDevice*>(at)) {
      if (aBrowseFilterType != OPC_LEAF && ObjectAccessible(*d)) addChannels(*d);
    } else if (auto* c = dynamic_cast<TChannel*>(at)) {
      if (aBrowseFilterType != OPC_BRANCH && ObjectAccessible(*c)) addParameters(*c);
    }
  }
  // Applied last and to plain names, so in a flat listing a device name that fails the mask does
  // not remove its channels.
  const std::string criteria = Text(aFilterCriteria);
  if (!criteria.empty())
    std::erase_if(names, [&](const std::string& name) { return !OPCMatchesMask(name, criteria); });
  auto list = MakeCom<TEnumString>();
  for (const auto& name : names) list->Add(UTF8ToUTF16(name));
  // An empty result still comes with an enumerator that the caller has to release.
  const HRESULT result = names.empty() ? S_FALSE : S_OK;
  *aEnum = static_cast<IEnumString*>(list.Detach());
  return result;
}

// Gives the GUID text for a child's browse name, or for the current position when the name is
// empty. The output is an empty string from the start, also on later errors and at the root, so
// the caller frees it in those cases too.
HRESULT TMRLOPCCOMServer::GetItemID(const char16_t* aItemDataID, char16_t** aItemID) {
  if (aItemID == nullptr) return E_POINTER;
  *aItemID = TaskMemString(u"");
  if (*aItemID == nullptr) return E_OUTOFMEMORY;
  if (const HRESULT gate = DA2Gate(); Failed(gate)) return gate;
  const std::string name = Text(aItemDataID);
  // The new text is allocated before the old is freed, so running out of memory leaves a valid
  // empty string behind.
  auto answer = [&](const TGUID& aGUID) {
    char16_t* id = TaskMemString(UTF8ToUTF16(GUIDToString(aGUID)));
    if (id == nullptr) return E_OUTOFMEMORY;
    TaskMemFree(std::exchange(*aItemID, id));
    return S_OK;
  };
  if (FCurrentBrowsingObject.IsEmpty()) {
    if (name.empty()) return S_OK;
    TDevice* device = FindDeviceByNameAndTechNumber(name);
    if (device == nullptr || OPCBrowseName(*device) != name) return E_INVALIDARG;
    if (!ObjectAccessible(*device)) return MRL_E_INACCESSIBLE;
    return answer(device->GUID());
  }
  IGUIDAble* at = FindObject(FCurrentBrowsingObject);
  if (auto* device = dynamic_cast<TDevice*>(at)) {
    if (!ObjectAccessible(*device)) return MRL_E_INACCESSIBLE;
    if (name.empty()) return answer(device->GUID());
    for (const auto& c : device->Channels())
      if (OPCBrowseName(*c) == name) return answer(c->GUID());
    return E_INVALIDARG;
  }
  if (auto* channel = dynamic_cast<TChannel*>(at)) {
    if (!ObjectAccessible(*channel)) return MRL_E_INACCESSIBLE;
    if (name.empty()) return answer(channel->GUID());
    for (const auto& p : channel->Parameters())
      if (OPCBrowseName(*p) == name) return answer(p->GUID());
    return E_INVALIDARG;
  }
  // The position is a parameter, a threshold or an object that has gone.
  return E_FAIL;
}

HRESULT TMRLOPCCOMServer::BrowseAccessPaths(const char16_t*, IEnumString** aEnum) {
  if (aEnum != nullptr) *aEnum = nullptr;
  return E_NOTIMPL;
}

HRESULT TMRLOPCCOMServer::QueryAvailableProperties(const char16_t* aItemID, uint32_t* aCount, uint32_t** aPropertyIDs,
                                                   char16_t*** aDescriptions, uint16_t** aDataTypes) {
  if (aCount == nullptr || aPropertyIDs == nullptr || aDescriptions == nullptr || aDataTypes == nullptr)
    return E_POINTER;
  *aCount = 0;
  *aPropertyIDs = nullptr;
  *aDescriptions = nullptr;
  *aDataTypes = nullptr;
  if (const HRESULT gate = DA2Gate(); Failed(gate)) return gate;
  IGUIDAble* object = nullptr;
  if (const HRESULT r = ResolveItem(aItemID, object); Failed(r)) return r;
  if (dynamic_cast<TThreshold*>(object) != nullptr) return E_FAIL;
  auto* parameter = dynamic_cast<TParameter*>(object);
  if (parameter == nullptr) return S_OK;  // devices and channels have none
  const auto list = PropertiesOf(*parameter);
  const auto n = static_cast<uint32_t>(list.size());
  auto* ids = TaskMemArray<uint32_t>(n);
  auto* descriptions = TaskMemArray<char16_t*>(n);
  auto* types = TaskMemArray<uint16_t>(n);
  // The allocations are judged together, so the clean-up below has to cope with any of them being
  // null.
  bool ok = ids != nullptr && descriptions != nullptr && types != nullptr;
  for (uint32_t i = 0; ok && i < n; ++i) {
    ids[i] = list[i].Id;
    types[i] = AdvertisedType(*parameter, list[i].Id);
    descriptions[i] = TaskMemString(list[i].Description);
    ok = descriptions[i] != nullptr;
  }
  // The first failed string ends the loop. FreeStrings then gets the full count and relies on the
  // unfilled entries being null.
  if (!ok) {
    TaskMemFree(ids);
    FreeStrings(descriptions, descriptions != nullptr ? n : 0);
    TaskMemFree(types);
    return E_OUTOFMEMORY;
  }
  *aCount = n;
  *aPropertyIDs = ids;
  *aDescriptions = descriptions;
  *aDataTypes = types;
  return S_OK;
}

// Success of the call says nothing about the single properties: each has its own entry in aErrors,
// and the call returns S_OK even if every one was refused.
HRESULT TMRLOPCCOMServer::GetItemProperties(const char16_t* aItemID, uint32_t aCount, const uint32_t* aPropertyIDs,
                                            TVariant** aValues, HRESULT** aErrors) {
  if (aValues == nullptr || aErrors == nullptr) return E_POINTER;
  *aValues = nullptr;
  *aErrors = nullptr;
  if (const HRESULT gate = DA2Gate(); Failed(gate)) return gate;
  IGUIDAble* object = nullptr;
  if (const HRESULT r = ResolveItem(aItemID, object); Failed(r)) return r;
  if (dynamic_cast<TThreshold*>(object) != nullptr) return E_FAIL;
  if (aCount > 0 && aPropertyIDs == nullptr) return E_INVALIDARG;
  auto* values = TaskMemArray<TVariant>(aCount);
  auto* errors = TaskMemArray<HRESULT>(aCount);
  if (values == nullptr || errors == nullptr) {
    // The variants need their destructors, so they cannot go through TaskMemFree directly.
    FreeVariants(values, values != nullptr ? aCount : 0);
    TaskMemFree(errors);
    return E_OUTOFMEMORY;
  }
  // Null for a device or channel, and then every requested property is answered with
  // OPC_E_INVALID_PID.
  auto* parameter = dynamic_cast<TParameter*>(object);
  for (uint32_t i = 0; i < aCount; ++i)
    errors[i] = parameter != nullptr && PropertyValue(*parameter, aPropertyIDs[i], values[i]) ? S_OK : OPC_E_INVALID_PID;
  *aValues = values;
  *aErrors = errors;
  return S_OK;
}

// The requested ids are not looked at, since the answer is the same for all: an empty string and
// an error per entry. Real strings are allocated so that the caller can free the array in the
// usual way.
HRESULT TMRLOPCCOMServer::LookupItemIDs(const char16_t* aItemID, uint32_t aCount, const uint32_t* aPropertyIDs,
                                        char16_t*** aNewItemIDs, HRESULT** aErrors) {
  if (aNewItemIDs == nullptr || aErrors == nullptr) return E_POINTER;
  *aNewItemIDs = nullptr;
  *aErrors = nullptr;
  if (const HRESULT gate = DA2Gate(); Failed(gate)) return gate;
  IGUIDAble* object = nullptr;
  if (const HRESULT r = ResolveItem(aItemID, object); Failed(r)) return r;
  if (dynamic_cast<TThreshold*>(object) != nullptr) return E_FAIL;
  auto* ids = TaskMemArray<char16_t*>(aCount);
  auto* errors = TaskMemArray<HRESULT>(aCount);
  bool ok = ids != nullptr && errors != nullptr;
  for (uint32_t i = 0; ok && i < aCount; ++i) {
    ids[i] = TaskMemString(u"");
    errors[i] = OPC_E_INVALID_PID;  // no property is an item of its own
    ok = ids[i] != nullptr;
  }
  if (!ok) {
    FreeStrings(ids, ids != nullptr ? aCount : 0);
    TaskMemFree(errors);
    return E_OUTOFMEMORY;
  }
  *aNewItemIDs = ids;
  *aErrors = errors;
  return S_OK;
}

}  // namespace mrl::opc
