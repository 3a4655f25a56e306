/*
 * Moves a parameter's settings to and from the form's fields and asks a live OPC DA server which
 * items it offers and what properties an item has. Each query goes through WithServer, which
 * connects the device's terminal, makes the COM calls inside CallOnMainThread and disconnects
 * again, so Device must be set first. Browsing is narrowed by VarTypes and, in a tree, depends on
 * the browser's current position, which the recursion moves down and back up. Failed calls surface
 * as exceptions carrying a text for the user.
 */
#include "opcserver/forms/OPCParameterFrameModel.h"

#include <functional>
#include <stdexcept>

#include "opcserver/client/OPCClientText.h"
#include "opcserver/com/ClassTable.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

namespace mrl::opc {

using namespace com;

namespace {

const TEnglishTwins kTwins{
    {&rsOPCParameterItemIDLabel, "Parameter ID in OPC server"},
    {&rsOPCParameterPropertiesHint, "Show OPC parameter properties"},
    {&rsOPCParameterFindButton, "Find parameter"},
    {&rsOPCParameterAcceptUncertain, "Accept values with uncertain quality"},
    {&rsOPCParameterWindowsOnly, "OPC technology is only available in Windows OS!"},
    {&rsOPCNoBrowseInterface, "The OPC server does not support the IOPCBrowseServerAddressSpace interface for viewing its structure!"},
    {&rsOPCNoPropertiesInterface,
     "The OPC server does not support the IOPCItemProperties interface for viewing the properties of its items!"},
    {&rsOPCNoProperties, "This element has no properties!"},
    {&rsOPCServerContents, "OPC server contents"},
    {&rsOPCItemIdentifier, "Item identifier"},
    {&rsOPCItemProperties, "OPC server item properties"},
};

[[noreturn]] void Raise(HRESULT aResult) { throw std::runtime_error(OPCCallFailedText(aResult)); }

// The names of an enumeration; S_FALSE yields none, other failures raise.
std::vector<std::string> Names(HRESULT aResult, IEnumString* aEnum) {
  // Attached before the checks, so the enumerator is released on each way out, also when Raise
  // throws.
  ComPtr<IEnumString> list = ComPtr<IEnumString>::Attach(aEnum);
  if (Failed(aResult)) Raise(aResult);
  std::vector<std::string> names;
  // S_FALSE is a success code and passes the Failed test, so the empty enumeration has to be
  // caught here.
  if (aResult == S_FALSE || !list) return names;
  char16_t* name = nullptr;
  uint32_t fetched = 0;
  // Takes one name per call. Each arrives in task memory that belongs to the caller, hence the
  // free once it is converted.
  while (list->Next(1, &name, &fetched) == S_OK && fetched == 1) {
    names.push_back(UTF16ToUTF8(name));
    TaskMemFree(name);
  }
  return names;
}

const char* TypeName(uint16_t aType) {
  switch (aType) {
    case VT_EMPTY: return "Empty";
    case VT_I2: return "Smallint";
    case VT_I4: return "Integer";
    case VT_R8: return "Double";
    case VT_DATE: return "Date";
    case VT_BSTR: return "OleStr";
    case VT_BOOL: return "Boolean";
    case VT_I8: return "Int64";
    default: return "Unknown";
  }
}

std::string ValueText(const TVariant& aValue) {
  switch (aValue.Type) {
    case VT_EMPTY: return {};
    case VT_R8: return FloatToStrInvariant(aValue.Real);
    // A date of 0 shows as blank, not as 1899-12-30. Otherwise 25569.5, for example, becomes
    // (25569.5 - 25569) * 86400000 = 43200000 ms, noon UTC on 1970-01-01, which is then written in
    // local time.
    case VT_DATE: return aValue.Real == 0.0 ? std::string() : UnixMsToLocalText(UnixMsFromOleDate(aValue.Real));
    case VT_BSTR: return UTF16ToUTF8(aValue.Text);
    case VT_BOOL: return aValue.Integer != 0 ? "True" : "False";
    // The integer types share the Integer field, so one conversion serves I2, I4 and I8.
    default: return IntToStr(aValue.Integer);
  }
}

// Runs aWork on the device's DA server, connected for it.
void WithServer(const TDeviceOPC* aDevice, const std::function<void(IOPCServer&)>& aWork) {
  if (aDevice == nullptr) throw std::runtime_error(LoadResString(rsOPCInvalidCommunicationInterface));
  TCommunicationTerminalOPC& terminal = aDevice->CommunicationTerminalOPC();
  terminal.ConnectDA();
  // Built after ConnectDA has succeeded, so a failed connect is not followed by a disconnect,
  // while a failure in aWork still is.
  struct TDisconnect {
    TCommunicationTerminalOPC& Terminal;
    ~TDisconnect() { Terminal.DisconnectDA(); }
  } disconnect{terminal};
  // Carries an exception out of the callback, which reports by HRESULT, and rethrows it in the
  // caller with its type and text kept. The callback holds references to locals, so this relies on
  // CallOnMainThread returning only after the callback has run.
  std::exception_ptr failure;
  CallOnMainThread([&] {
    try {
      aWork(*terminal.OPCDAServer().Get());
    } catch (...) {
      failure = std::current_exception();
    }
    return S_OK;
  });
  if (failure) std::rethrow_exception(failure);
}

// Whatever HRESULT the query fails with, the user reads that the server lacks the browse
// interface.
ComPtr<IOPCBrowseServerAddressSpace> Browser(IOPCServer& aServer) {
  ComPtr<IOPCBrowseServerAddressSpace> browse;
  if (Failed(aServer.QueryInterface(IOPCBrowseServerAddressSpace::Iid, reinterpret_cast<void**>(browse.Put()))))
    throw std::runtime_error(LoadResString(rsOPCNoBrowseInterface));
  return browse;
}

std::vector<std::string> Browse(IOPCBrowseServerAddressSpace& aBrowse, uint32_t aType, uint16_t aVarType) {
  IEnumString* list = nullptr;
  // The empty string sets no name filter, and OPC_READABLE restricts the listing to items that can
  // be read. For leaves and branches the answer covers just the current position.
  const HRESULT r = aBrowse.BrowseOPCItemIDs(aType, u"", aVarType, OPC_READABLE, &list);
  return Names(r, list);
}

// Builds the items at the current position and, by recursion, everything below it. Leaves come
// first, grouped in the order of aTypes, then branches: {VT_R8, VT_I4} gives the R8 leaves, the I4
// leaves, the branches. An empty aTypes yields branches without leaves.
std::vector<TOPCBrowseItem> Level(IOPCBrowseServerAddressSpace& aBrowse, const std::vector<uint16_t>& aTypes) {
  std::vector<TOPCBrowseItem> items;
  for (uint16_t type : aTypes)
    for (const std::string& name : Browse(aBrowse, OPC_LEAF, type)) {
      const std::u16string text = UTF8ToUTF16(name);
      char16_t* id = nullptr;
      // A leaf's name is relative to the current position, so its full identifier must be asked
      // for before the position moves.
      const HRESULT r = aBrowse.GetItemID(text.c_str(), &id);
      const std::string itemID = id != nullptr ? UTF16ToUTF8(id) : std::string();
      // Freed ahead of the check, so a failed call that still returned a string does not leave it
      // behind.
      TaskMemFree(id);
      if (Failed(r)) Raise(r);
      items.push_back({name, itemID, true, 0xFF000000, {}});
    }
  // Branches have no data type, so VT_EMPTY asks for them unfiltered. The names are all collected
  // before the first move, so changing position cannot disturb the enumeration.
  for (const std::string& name : Browse(aBrowse, OPC_BRANCH, VT_EMPTY)) {
    const std::u16string text = UTF8ToUTF16(name);
    // The position is state of the browser object, so each step down needs its step up. With
    // branches A and B, the second step down would otherwise look for B inside A.
    if (const HRESULT r = aBrowse.ChangeBrowsePosition(OPC_BROWSE_DOWN, text.c_str()); Failed(r)) Raise(r);
    TOPCBrowseItem branch{name, {}, false, 0x80000000, Level(aBrowse, aTypes)};
    if (const HRESULT r = aBrowse.ChangeBrowsePosition(OPC_BROWSE_UP, u""); Failed(r)) Raise(r);
    items.push_back(std::move(branch));
  }
  return items;
}

// The tree from the root, to which the position goes first; a server that
// cannot jump there is walked up to it.
std::vector<TOPCBrowseItem> RootTree(IOPCBrowseServerAddressSpace& aBrowse, const std::vector<uint16_t>& aTypes) {
  const HRESULT r = aBrowse.ChangeBrowsePosition(OPC_BROWSE_TO, u"");
  if (r == E_INVALIDARG) {
    // Steps up until a move fails, which is taken as having reached the root. The limit of 1000
    // ends the loop for a server that keeps reporting success there.
    for (int guard = 0; guard < 1000 && Succeeded(aBrowse.ChangeBrowsePosition(OPC_BROWSE_UP, u"")); ++guard) {
    }
  } else if (Failed(r)) {
    Raise(r);
  }
  return Level(aBrowse, aTypes);
}

std::vector<std::string> FlatIDs(IOPCBrowseServerAddressSpace& aBrowse, const std::vector<uint16_t>& aTypes) {
  std::vector<std::string> rows;
  // A flat listing already returns full item identifiers, so GetItemID is not needed as it is in
  // Level.
  for (uint16_t type : aTypes)
    for (std::string& id : Browse(aBrowse, OPC_FLAT, type)) rows.push_back(std::move(id));
  return rows;
}

}  // namespace

// Leaves Device untouched; without one, the browsing methods throw from WithServer.
void TOPCParameterFrameModel::GetSettings(const TOPCParameter& aParameter) {
  ItemID = aParameter.ItemID();
  AcceptUncertainQuality = aParameter.AcceptUncertainQuality();
  VarTypes = aParameter.VarTypes();
}

// VarTypes is not written back: it comes from the parameter and serves here to filter browsing.
void TOPCParameterFrameModel::SetSettings(TOPCParameter& aParameter) const {
  aParameter.SetItemID(ItemID);
  aParameter.SetAcceptUncertainQuality(AcceptUncertainQuality);
}

bool TOPCParameterFrameModel::Hierarchical() const {
  uint32_t organisation = 0;
  WithServer(Device, [&](IOPCServer& aServer) {
    if (const HRESULT r = Browser(aServer)->QueryOrganization(&organisation); Failed(r)) Raise(r);
  });
  return organisation == OPC_NS_HIERARCHIAL;
}

std::vector<std::string> TOPCParameterFrameModel::FlatItems() const {
  std::vector<std::string> rows;
  // The temporary pointer from Browser lives until the end of the full expression, so the
  // reference stays valid throughout FlatIDs.
  WithServer(Device, [&](IOPCServer& aServer) { rows = FlatIDs(*Browser(aServer).Get(), VarTypes); });
  return rows;
}

std::vector<TOPCBrowseItem> TOPCParameterFrameModel::Tree() const {
  std::vector<TOPCBrowseItem> tree;
  WithServer(Device, [&](IOPCServer& aServer) { tree = RootTree(*Browser(aServer).Get(), VarTypes); });
  return tree;
}

TOPCBrowseResult TOPCParameterFrameModel::Browse() const {
  TOPCBrowseResult result;
  WithServer(Device, [&](IOPCServer& aServer) {
    auto browse = Browser(aServer);
    uint32_t organisation = 0;
    if (const HRESULT r = browse->QueryOrganization(&organisation); Failed(r)) Raise(r);
    // Decides which one of Tree and Items is filled; the other stays empty.
    result.Hierarchical = organisation == OPC_NS_HIERARCHIAL;
    if (result.Hierarchical)
      result.Tree = RootTree(*browse.Get(), VarTypes);
    else
      result.Items = FlatIDs(*browse.Get(), VarTypes);
  });
  return result;
}

std::vector<std::string> TOPCParameterFrameModel::PropertyLines() const {
  std::vector<std::string> lines;
  WithServer(Device, [&](IOPCServer& aServer) {
    ComPtr<IOPCItemProperties> properties;
    if (Failed(aServer.QueryInterface(IOPCItemProperties::Iid, reinterpret_cast<void**>(properties.Put()))))
      throw std::runtime_error(LoadResString(rsOPCNoPropertiesInterface));
    const std::u16string id = UTF8ToUTF16(ItemID);
    uint32_t count = 0, *ids = nullptr;
    char16_t** descriptions = nullptr;
    uint16_t* types = nullptr;
    const HRESULT r = properties->QueryAvailableProperties(id.c_str(), &count, &ids, &descriptions, &types);
    // Set up before the result is checked, so the three arrays are freed on the throws below as
    // well. It refers to the variables themselves, and Count tells FreeStrings how many
    // descriptions to release.
    struct TFree {
      uint32_t& Count;
      uint32_t*& Ids;
      char16_t**& Descriptions;
      uint16_t*& Types;
      ~TFree() {
        TaskMemFree(Ids);
        FreeStrings(Descriptions, Count);
        TaskMemFree(Types);
      }
    } free{count, ids, descriptions, types};
    if (Failed(r)) Raise(r);
    if (count == 0) throw std::runtime_error(LoadResString(rsOPCNoProperties));
    TVariant* values = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT read = properties->GetItemProperties(id.c_str(), count, ids, &values, &errors);
    if (Failed(read)) Raise(read);
    // The arrays run in parallel: index i is the same property in descriptions, values and errors.
    // A property with a failed read is left out without ending the list. A VT_BOOL of -1 described
    // as "Active" gives "Active: True [Boolean]".
    for (uint32_t i = 0; i < count; ++i)
      if (Succeeded(errors[i]))
        lines.push_back(UTF16ToUTF8(descriptions[i]) + ": " + ValueText(values[i]) + " [" + TypeName(values[i].Type) +
                        "]");
    FreeVariants(values, count);
    TaskMemFree(errors);
  });
  return lines;
}

}  // namespace mrl::opc
