#include "opcserver/forms/OPCParameterFrameModel.h"

#include <chrono>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <stdexcept>

#include "opcserver/client/OPCClientText.h"
#include "opcserver/com/ClassTable.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Clock.h"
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
  ComPtr<IEnumString> list = ComPtr<IEnumString>::Attach(aEnum);
  if (Failed(aResult)) Raise(aResult);
  std::vector<std::string> names;
  if (aResult == S_FALSE || !list) return names;
  char16_t* name = nullptr;
  uint32_t fetched = 0;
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
    case VT_DATE: return aValue.Real == 0.0 ? std::string() : UnixMsToLocalText(UnixMsFromOleDate(aValue.Real));
    case VT_BSTR: return UTF16ToUTF8(aValue.Text);
    case VT_BOOL: return aValue.Integer != 0 ? "True" : "False";
    default: return IntToStr(aValue.Integer);
  }
}

// Runs aWork on the device's DA server, connected for it.
void WithServer(const TDeviceOPC* aDevice, const std::function<void(IOPCServer&)>& aWork) {
  if (aDevice == nullptr) throw std::runtime_error(LoadResString(rsOPCInvalidCommunicationInterface));
  TCommunicationTerminalOPC& terminal = aDevice->CommunicationTerminalOPC();
  terminal.ConnectDA();
  struct TDisconnect {
    TCommunicationTerminalOPC& Terminal;
    ~TDisconnect() { Terminal.DisconnectDA(); }
  } disconnect{terminal};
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

ComPtr<IOPCBrowseServerAddressSpace> Browser(IOPCServer& aServer) {
  ComPtr<IOPCBrowseServerAddressSpace> browse;
  if (Failed(aServer.QueryInterface(IOPCBrowseServerAddressSpace::Iid, reinterpret_cast<void**>(browse.Put()))))
    throw std::runtime_error(LoadResString(rsOPCNoBrowseInterface));
  return browse;
}

std::vector<std::string> Browse(IOPCBrowseServerAddressSpace& aBrowse, uint32_t aType, uint16_t aVarType) {
  IEnumString* list = nullptr;
  const HRESULT r = aBrowse.BrowseOPCItemIDs(aType, u"", aVarType, OPC_READABLE, &list);
  return Names(r, list);
}

std::vector<TOPCBrowseItem> Level(IOPCBrowseServerAddressSpace& aBrowse, const std::vector<uint16_t>& aTypes) {
  std::vector<TOPCBrowseItem> items;
  for (uint16_t type : aTypes)
    for (const std::string& name : Browse(aBrowse, OPC_LEAF, type)) {
      const std::u16string text = UTF8ToUTF16(name);
      char16_t* id = nullptr;
      const HRESULT r = aBrowse.GetItemID(text.c_str(), &id);
      const std::string itemID = id != nullptr ? UTF16ToUTF8(id) : std::string();
      TaskMemFree(id);
      if (Failed(r)) Raise(r);
      items.push_back({name, itemID, true, 0xFF000000, {}});
    }
  for (const std::string& name : Browse(aBrowse, OPC_BRANCH, VT_EMPTY)) {
    const std::u16string text = UTF8ToUTF16(name);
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
    for (int guard = 0; guard < 1000 && Succeeded(aBrowse.ChangeBrowsePosition(OPC_BROWSE_UP, u"")); ++guard) {
    }
  } else if (Failed(r)) {
    Raise(r);
  }
  return Level(aBrowse, aTypes);
}

std::vector<std::string> FlatIDs(IOPCBrowseServerAddressSpace& aBrowse, const std::vector<uint16_t>& aTypes) {
  std::vector<std::string> rows;
  for (uint16_t type : aTypes)
    for (std::string& id : Browse(aBrowse, OPC_FLAT, type)) rows.push_back(std::move(id));
  return rows;
}

// The OPC UA road: the device's endpoint, one session per button.

constexpr auto kUaCallTime = std::chrono::seconds(5);
// A tree of another server is walked this deep and this wide at most.
constexpr int kUaMaxDepth = 8;
constexpr std::size_t kUaMaxNodes = 5000;

bool IsUa(const TDeviceOPC* aDevice) {
  if (aDevice == nullptr) throw std::runtime_error(LoadResString(rsOPCInvalidCommunicationInterface));
  return aDevice->CommunicationTerminalOPC().IsUaEndpoint();
}

template <class F>
auto WithUaSession(const TDeviceOPC* aDevice, F&& aWork) {
  ua::TUaClientSession session(aDevice->CommunicationTerminalOPC().UaSettings());
  try {
    session.Connect(TDeadline::In(kUaCallTime));
    auto result = aWork(session);
    session.Close(TDeadline::InMs(500));
    return result;
  } catch (const ua::EUaClientError& e) {
    throw std::runtime_error(OPCUaCallFailedText(e.Status()));
  }
}

// The COM variant type of an OPC UA data type (a built-in one), 0 for others.
uint16_t UaDataTypeVarType(const ua::TUaValue& aDataType) {
  const auto* text = std::get_if<std::string>(&aDataType.Data);
  if (text == nullptr) return 0;
  // SByte … Double as VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_R4, VT_R8.
  static const std::pair<std::string_view, uint16_t> kTypes[] = {
      {"i=2", 16}, {"i=3", 17}, {"i=4", 2},  {"i=5", 18}, {"i=6", 3},
      {"i=7", 19}, {"i=8", 20}, {"i=9", 21}, {"i=10", 4}, {"i=11", 5},
  };
  for (const auto& [id, type] : kTypes)
    if (*text == id) return type;
  return 0;
}

struct TUaWalk {
  ua::TUaClientSession& Session;
  const std::vector<uint16_t>& Types;
  std::size_t Nodes = 0;

  std::vector<TOPCBrowseItem> Level(const std::string& aNode, int aDepth) {
    std::vector<TOPCBrowseItem> items;
    if (aDepth > kUaMaxDepth || Nodes >= kUaMaxNodes) return items;
    const std::vector<ua::TUaReference> refs = Session.Browse(aNode, TDeadline::In(kUaCallTime));
    Nodes += refs.size();
    std::vector<const ua::TUaReference*> variables, objects;
    for (const ua::TUaReference& ref : refs) {
      if (ref.NodeClass == 2) variables.push_back(&ref);
      // The standard objects (the server's own diagnostics) hold no readings.
      if (ref.NodeClass == 1 && ref.NodeId.rfind("ns=", 0) == 0) objects.push_back(&ref);
    }
    std::vector<uint16_t> types(variables.size(), 0);
    if (!variables.empty()) {
      std::vector<ua::TUaReadItem> read;
      for (const ua::TUaReference* v : variables) read.push_back({v->NodeId, ua::kUaAttributeDataType});
      const std::vector<ua::TUaDataValue> values = Session.Read(read, TDeadline::In(kUaCallTime));
      for (std::size_t i = 0; i < values.size() && i < types.size(); ++i)
        if (!ua::UaIsBad(values[i].Status)) types[i] = UaDataTypeVarType(values[i].Value);
    }
    for (uint16_t type : Types)
      for (std::size_t i = 0; i < variables.size(); ++i)
        if (types[i] == type) items.push_back({variables[i]->DisplayName, variables[i]->NodeId, true, 0xFF000000, {}});
    for (const ua::TUaReference* o : objects)
      items.push_back({o->DisplayName, {}, false, 0x80000000, Level(o->NodeId, aDepth + 1)});
    return items;
  }
};

const char* UaTypeName(uint8_t aType) {
  static const char* const kNames[] = {"Null",     "Boolean",    "SByte",          "Byte",          "Int16",
                                       "UInt16",   "Int32",      "UInt32",         "Int64",         "UInt64",
                                       "Float",    "Double",     "String",         "DateTime",      "Guid",
                                       "ByteString", "XmlElement", "NodeId",       "ExpandedNodeId", "StatusCode",
                                       "QualifiedName", "LocalizedText", "ExtensionObject", "DataValue", "Variant",
                                       "DiagnosticInfo"};
  return aType < std::size(kNames) ? kNames[aType] : "Unknown";
}

std::string UaValueText(const ua::TUaValue& aValue) {
  if (aValue.BuiltInType == 13)
    if (const auto* ms = std::get_if<int64_t>(&aValue.Data)) return *ms == 0 ? std::string() : UnixMsToLocalText(*ms);
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return {};
        else if constexpr (std::is_same_v<T, bool>) return v ? "True" : "False";
        else if constexpr (std::is_same_v<T, double>) return FloatToStrInvariant(v);
        else if constexpr (std::is_same_v<T, std::string>) return v;
        else return std::to_string(v);
      },
      aValue.Data);
}

}  // namespace

void TOPCParameterFrameModel::GetSettings(const TOPCParameter& aParameter) {
  ItemID = aParameter.ItemID();
  AcceptUncertainQuality = aParameter.AcceptUncertainQuality();
  VarTypes = aParameter.VarTypes();
}

void TOPCParameterFrameModel::SetSettings(TOPCParameter& aParameter) const {
  aParameter.SetItemID(ItemID);
  aParameter.SetAcceptUncertainQuality(AcceptUncertainQuality);
}

bool TOPCParameterFrameModel::Hierarchical() const {
  if (IsUa(Device)) return true;
  uint32_t organisation = 0;
  WithServer(Device, [&](IOPCServer& aServer) {
    if (const HRESULT r = Browser(aServer)->QueryOrganization(&organisation); Failed(r)) Raise(r);
  });
  return organisation == OPC_NS_HIERARCHIAL;
}

std::vector<std::string> TOPCParameterFrameModel::FlatItems() const {
  std::vector<std::string> rows;
  if (IsUa(Device)) return rows;
  WithServer(Device, [&](IOPCServer& aServer) { rows = FlatIDs(*Browser(aServer).Get(), VarTypes); });
  return rows;
}

std::vector<TOPCBrowseItem> TOPCParameterFrameModel::Tree() const {
  if (IsUa(Device))
    return WithUaSession(Device, [&](ua::TUaClientSession& aSession) {
      return TUaWalk{aSession, VarTypes}.Level(ua::kUaObjectsFolder, 0);
    });
  std::vector<TOPCBrowseItem> tree;
  WithServer(Device, [&](IOPCServer& aServer) { tree = RootTree(*Browser(aServer).Get(), VarTypes); });
  return tree;
}

TOPCBrowseResult TOPCParameterFrameModel::Browse() const {
  TOPCBrowseResult result;
  if (IsUa(Device)) {
    result.Hierarchical = true;
    result.Tree = Tree();
    return result;
  }
  WithServer(Device, [&](IOPCServer& aServer) {
    auto browse = Browser(aServer);
    uint32_t organisation = 0;
    if (const HRESULT r = browse->QueryOrganization(&organisation); Failed(r)) Raise(r);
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
  if (IsUa(Device)) {
    // The attributes of the node stand for the item's properties.
    static const std::pair<uint32_t, const char*> kAttributes[] = {
        {ua::kUaAttributeDisplayName, "DisplayName"}, {ua::kUaAttributeDescription, "Description"},
        {ua::kUaAttributeDataType, "DataType"},       {ua::kUaAttributeValue, "Value"},
        {ua::kUaAttributeAccessLevel, "AccessLevel"}, {ua::kUaAttributeHistorizing, "Historizing"},
    };
    std::vector<ua::TUaReadItem> read;
    for (const auto& [attribute, name] : kAttributes) read.push_back({ItemID, attribute});
    const std::vector<ua::TUaDataValue> values =
        WithUaSession(Device, [&](ua::TUaClientSession& aSession) { return aSession.Read(read, TDeadline::In(kUaCallTime)); });
    uint32_t failure = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (ua::UaIsBad(values[i].Status)) {
        if (failure == 0) failure = values[i].Status;
        continue;
      }
      lines.push_back(std::string(kAttributes[i].second) + ": " + UaValueText(values[i].Value) +
                      " [" + UaTypeName(values[i].Value.BuiltInType) + "]");
    }
    // An unknown node answers the server's error, as a typed identifier it does not know should.
    if (lines.empty() && failure != 0 && failure != 0x80350000) throw std::runtime_error(OPCUaCallFailedText(failure));
    if (lines.empty()) throw std::runtime_error(LoadResString(rsOPCNoProperties));
    return lines;
  }
  WithServer(Device, [&](IOPCServer& aServer) {
    ComPtr<IOPCItemProperties> properties;
    if (Failed(aServer.QueryInterface(IOPCItemProperties::Iid, reinterpret_cast<void**>(properties.Put()))))
      throw std::runtime_error(LoadResString(rsOPCNoPropertiesInterface));
    const std::u16string id = UTF8ToUTF16(ItemID);
    uint32_t count = 0, *ids = nullptr;
    char16_t** descriptions = nullptr;
    uint16_t* types = nullptr;
    const HRESULT r = properties->QueryAvailableProperties(id.c_str(), &count, &ids, &descriptions, &types);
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
