/*
 * Answers Browse, path steps and attribute reads for an OPC UA address space joined from two
 * sources: a constant table of namespace 0 nodes, and the station's live windows, devices,
 * channels and parameters. A node id is tried against the table first (StdOf); failing that,
 * Resolve turns its GUID text into station objects, applying the DA2 switch and the user's rights.
 * Browse gathers the references of the node in both directions and filters them afterwards, and
 * Follow is a Browse filtered by name. Read goes to ReadStandard or ReadStation, and a parameter's
 * value is taken under its device's monitor when that is free. The reference builders and the
 * attribute readers must give the same ids and names, or a client could not open what it browsed.
 */
#include "opcserver/uaserver/UaAddressSpace.h"

#include <algorithm>
#include <initializer_list>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "opcserver/OPCAddressSpace.h"
#include "opcserver/OPCServer.h"
#include "opcserver/OPCUtility.h"
#include "opcserver/ua/UaBinary.h"
#include "opcserver/ua/UaStructures.h"
#include "opcserver/uaserver/UaQuality.h"
#include "remote/tcpjson/DevicesTrees.h"

namespace mrl::ua {

namespace {

// Appended to a parameter's GUID text to name its units node. UnitsRef and ReadStation add it and
// Resolve strips it, so the three must use the same text.
constexpr const char* kUnitsSuffix = ".EngineeringUnits";
// Bits of the AccessLevel attribute, joined with a bitwise or: 1 | 4 = 5 means that both the
// current value and history can be read.
constexpr uint8_t kCurrentRead = 1;
constexpr uint8_t kHistoryRead = 4;
// ValueRank of a single value. The table also uses 1 for a one-dimensional array and -2 for a type
// that allows any rank.
constexpr int32_t kScalar = -1;

// One forward reference of a standard node. Both members are numeric ids in namespace 0, and the
// order matters: the row of HasChild holds {HasSubtype, HasSubtype}, which says that the type
// HasSubtype is a subtype of HasChild.
struct TStdRef {
  uint32_t Type;
  uint32_t Target;
};

// A row of the standard table. A new row needs a parent row that refers to it if clients are to
// reach it by browsing, because only forward references are stored and the inverse ones are worked
// out from them.
struct TStdNode {
  uint32_t Id;
  TNodeClass Class;
  const char* Name;
  // Zero means no type definition, as on the type nodes. Any other id must have its own row,
  // because TypeRef dereferences the lookup result.
  uint32_t TypeDefinition;  // objects and variables
  bool Abstract;
  // Also filled for variable types, which answer the DataType and ValueRank attributes too.
  uint32_t DataType;  // variables
  int32_t ValueRank;
  // Each target must have its own row, because Browse dereferences FindStd(r.Target) without a
  // null test. The list does not own its elements; the brace lists written in the table last as
  // long as the static table does.
  std::initializer_list<TStdRef> Refs;  // forward references
};

using C = TNodeClass;
// The standard nodes a client meets: the folders, the Server object, and
// the types the station's nodes and events name, with the subtype tree of
// the reference types (Browse's filter follows it).
const TStdNode kStdNodes[] = {
    {id::RootFolder, C::Object, "Root", id::FolderType, false, 0, 0,
     {{id::Organizes, id::ObjectsFolder}, {id::Organizes, id::TypesFolder}, {id::Organizes, id::ViewsFolder}}},
    {id::ObjectsFolder, C::Object, "Objects", id::FolderType, false, 0, 0, {{id::Organizes, id::Server}}},
    {id::TypesFolder, C::Object, "Types", id::FolderType, false, 0, 0,
     {{id::Organizes, id::ObjectTypesFolder},
      {id::Organizes, id::VariableTypesFolder},
      {id::Organizes, id::DataTypesFolder},
      {id::Organizes, id::ReferenceTypesFolder}}},
    {id::ViewsFolder, C::Object, "Views", id::FolderType, false, 0, 0, {}},
    {id::ObjectTypesFolder, C::Object, "ObjectTypes", id::FolderType, false, 0, 0,
     {{id::Organizes, id::BaseObjectType}}},
    {id::VariableTypesFolder, C::Object, "VariableTypes", id::FolderType, false, 0, 0,
     {{id::Organizes, id::BaseVariableType}}},
    {id::DataTypesFolder, C::Object, "DataTypes", id::FolderType, false, 0, 0, {{id::Organizes, id::BaseDataType}}},
    {id::ReferenceTypesFolder, C::Object, "ReferenceTypes", id::FolderType, false, 0, 0,
     {{id::Organizes, id::References}}},
    // Object types.
    {id::BaseObjectType, C::ObjectType, "BaseObjectType", 0, false, 0, 0,
     {{id::HasSubtype, id::FolderType}, {id::HasSubtype, id::ServerType}, {id::HasSubtype, id::BaseEventType}}},
    {id::FolderType, C::ObjectType, "FolderType", 0, false, 0, 0, {}},
    {id::ServerType, C::ObjectType, "ServerType", 0, false, 0, 0, {}},
    {id::BaseEventType, C::ObjectType, "BaseEventType", 0, true, 0, 0, {}},
    // Variable types.
    {id::BaseVariableType, C::VariableType, "BaseVariableType", 0, true, id::BaseDataType, -2,
     {{id::HasSubtype, id::BaseDataVariableType}, {id::HasSubtype, id::PropertyType}}},
    {id::BaseDataVariableType, C::VariableType, "BaseDataVariableType", 0, false, id::BaseDataType, -2,
     {{id::HasSubtype, id::ServerStatusType}}},
    {id::PropertyType, C::VariableType, "PropertyType", 0, false, id::BaseDataType, -2, {}},
    {id::ServerStatusType, C::VariableType, "ServerStatusType", 0, false, id::ServerStatusDataType, kScalar, {}},
    // Data types.
    {id::BaseDataType, C::DataType, "BaseDataType", 0, true, 0, 0,
     {{id::HasSubtype, id::Boolean},
      {id::HasSubtype, id::Number},
      {id::HasSubtype, id::String},
      {id::HasSubtype, id::DateTime},
      {id::HasSubtype, id::ByteString},
      {id::HasSubtype, id::NodeId},
      {id::HasSubtype, id::StatusCode},
      {id::HasSubtype, id::QualifiedName},
      {id::HasSubtype, id::LocalizedText},
      {id::HasSubtype, id::Structure},
      {id::HasSubtype, id::Enumeration}}},
    {id::Boolean, C::DataType, "Boolean", 0, false, 0, 0, {}},
    {id::Number, C::DataType, "Number", 0, true, 0, 0,
     {{id::HasSubtype, id::Double}, {id::HasSubtype, id::Integer}, {id::HasSubtype, id::UInteger}}},
    {id::Double, C::DataType, "Double", 0, false, 0, 0, {}},
    {id::Integer, C::DataType, "Integer", 0, true, 0, 0, {{id::HasSubtype, id::Int32}, {id::HasSubtype, id::Int64}}},
    {id::Int32, C::DataType, "Int32", 0, false, 0, 0, {}},
    {id::Int64, C::DataType, "Int64", 0, false, 0, 0, {}},
    {id::UInteger, C::DataType, "UInteger", 0, true, 0, 0, {{id::HasSubtype, id::UInt32}}},
    {id::UInt32, C::DataType, "UInt32", 0, false, 0, 0, {}},
    {id::String, C::DataType, "String", 0, false, 0, 0, {}},
    {id::DateTime, C::DataType, "DateTime", 0, false, 0, 0, {{id::HasSubtype, id::UtcTime}}},
    {id::UtcTime, C::DataType, "UtcTime", 0, false, 0, 0, {}},
    {id::ByteString, C::DataType, "ByteString", 0, false, 0, 0, {}},
    {id::NodeId, C::DataType, "NodeId", 0, false, 0, 0, {}},
    {id::StatusCode, C::DataType, "StatusCode", 0, false, 0, 0, {}},
    {id::QualifiedName, C::DataType, "QualifiedName", 0, false, 0, 0, {}},
    {id::LocalizedText, C::DataType, "LocalizedText", 0, false, 0, 0, {}},
    {id::Structure, C::DataType, "Structure", 0, true, 0, 0,
     {{id::HasSubtype, id::ServerStatusDataType}, {id::HasSubtype, id::BuildInfo}, {id::HasSubtype, id::EUInformation}}},
    {id::ServerStatusDataType, C::DataType, "ServerStatusDataType", 0, false, 0, 0, {}},
    {id::BuildInfo, C::DataType, "BuildInfo", 0, false, 0, 0, {}},
    {id::EUInformation, C::DataType, "EUInformation", 0, false, 0, 0, {}},
    {id::Enumeration, C::DataType, "Enumeration", 0, true, 0, 0, {{id::HasSubtype, id::ServerState}}},
    {id::ServerState, C::DataType, "ServerState", 0, false, 0, 0, {}},
    // Reference types.
    {id::References, C::ReferenceType, "References", 0, true, 0, 0,
     {{id::HasSubtype, id::HierarchicalReferences}, {id::HasSubtype, id::NonHierarchicalReferences}}},
    {id::HierarchicalReferences, C::ReferenceType, "HierarchicalReferences", 0, true, 0, 0,
     {{id::HasSubtype, id::HasChild}, {id::HasSubtype, id::Organizes}, {id::HasSubtype, id::HasEventSource}}},
    {id::HasChild, C::ReferenceType, "HasChild", 0, true, 0, 0,
     {{id::HasSubtype, id::Aggregates}, {id::HasSubtype, id::HasSubtype}}},
    {id::Aggregates, C::ReferenceType, "Aggregates", 0, true, 0, 0,
     {{id::HasSubtype, id::HasComponent}, {id::HasSubtype, id::HasProperty}}},
    {id::HasComponent, C::ReferenceType, "HasComponent", 0, false, 0, 0, {}},
    {id::HasProperty, C::ReferenceType, "HasProperty", 0, false, 0, 0, {}},
    {id::HasSubtype, C::ReferenceType, "HasSubtype", 0, false, 0, 0, {}},
    {id::Organizes, C::ReferenceType, "Organizes", 0, false, 0, 0, {}},
    {id::HasEventSource, C::ReferenceType, "HasEventSource", 0, false, 0, 0, {{id::HasSubtype, id::HasNotifier}}},
    {id::HasNotifier, C::ReferenceType, "HasNotifier", 0, false, 0, 0, {}},
    {id::NonHierarchicalReferences, C::ReferenceType, "NonHierarchicalReferences", 0, true, 0, 0,
     {{id::HasSubtype, id::HasTypeDefinition}, {id::HasSubtype, id::HasModellingRule},
      {id::HasSubtype, id::HasEncoding}, {id::HasSubtype, id::GeneratesEvent}}},
    {id::HasTypeDefinition, C::ReferenceType, "HasTypeDefinition", 0, false, 0, 0, {}},
    {id::HasModellingRule, C::ReferenceType, "HasModellingRule", 0, false, 0, 0, {}},
    {id::HasEncoding, C::ReferenceType, "HasEncoding", 0, false, 0, 0, {}},
    {id::GeneratesEvent, C::ReferenceType, "GeneratesEvent", 0, false, 0, 0, {}},
    // The Server object.
    {id::Server, C::Object, "Server", id::ServerType, false, 0, 0,
     {{id::HasProperty, id::Server_ServerArray},
      {id::HasProperty, id::Server_NamespaceArray},
      {id::HasComponent, id::Server_ServerStatus}}},
    {id::Server_ServerArray, C::Variable, "ServerArray", id::PropertyType, false, id::String, 1, {}},
    {id::Server_NamespaceArray, C::Variable, "NamespaceArray", id::PropertyType, false, id::String, 1, {}},
    {id::Server_ServerStatus, C::Variable, "ServerStatus", id::ServerStatusType, false, id::ServerStatusDataType,
     kScalar,
     {{id::HasComponent, id::Server_ServerStatus_StartTime},
      {id::HasComponent, id::Server_ServerStatus_CurrentTime},
      {id::HasComponent, id::Server_ServerStatus_State},
      {id::HasComponent, id::Server_ServerStatus_BuildInfo},
      {id::HasComponent, id::Server_ServerStatus_SecondsTillShutdown},
      {id::HasComponent, id::Server_ServerStatus_ShutdownReason}}},
    {id::Server_ServerStatus_StartTime, C::Variable, "StartTime", id::BaseDataVariableType, false, id::UtcTime,
     kScalar, {}},
    {id::Server_ServerStatus_CurrentTime, C::Variable, "CurrentTime", id::BaseDataVariableType, false, id::UtcTime,
     kScalar, {}},
    {id::Server_ServerStatus_State, C::Variable, "State", id::BaseDataVariableType, false, id::ServerState, kScalar,
     {}},
    {id::Server_ServerStatus_BuildInfo, C::Variable, "BuildInfo", id::BaseDataVariableType, false, id::BuildInfo,
     kScalar, {}},
    {id::Server_ServerStatus_SecondsTillShutdown, C::Variable, "SecondsTillShutdown", id::BaseDataVariableType, false,
     id::UInt32, kScalar, {}},
    {id::Server_ServerStatus_ShutdownReason, C::Variable, "ShutdownReason", id::BaseDataVariableType, false,
     id::LocalizedText, kScalar, {}},
};

// Walks the table from the top, so the first row with the id wins. Returns null for an id without
// a row; callers that dereference the result directly rely on the id coming from the table itself.
const TStdNode* FindStd(uint32_t aId) {
  for (const TStdNode& n : kStdNodes)
    if (n.Id == aId) return &n;
  return nullptr;
}

// Null means "not a standard node", which makes the callers go on to the station's objects. The
// namespace and kind tests keep a numeric id of another namespace from matching a standard node
// with the same number.
const TStdNode* StdOf(const TNodeId& aNode) {
  if (aNode.Namespace != 0 || aNode.Kind != TNodeId::TKind::Numeric) return nullptr;
  return FindStd(aNode.Numeric);
}

// Leaves Status at its default, as ParameterValue also does for a Good code.
TDataValue Good(TVariant aValue) {
  TDataValue v;
  v.Value = std::move(aValue);
  return v;
}

// Carries the code alone; Value stays empty.
TDataValue BadValue(TStatusCode aCode) {
  TDataValue v;
  v.Status = aCode;
  return v;
}

TUaReadOut Out(TVariant aValue) { return {Good(std::move(aValue)), {}}; }
// The second member is a text that goes along with the code. Read fills it with the OPC error
// string where the station refuses a node.
TUaReadOut OutBad(TStatusCode aCode, std::string aText = {}) { return {BadValue(aCode), std::move(aText)}; }

TVariant Id(const TNodeId& aId) { return TVariant(TScalar(aId)); }
// The empty first member is the locale: the texts are sent without naming a language.
TVariant Text(std::string aText) { return TVariant(TScalar(TLocalizedText{"", std::move(aText)})); }
TVariant Name(uint16_t aNamespace, std::string aName) {
  return TVariant(TScalar(TQualifiedName{aNamespace, std::move(aName)}));
}

// Looks only at the form of the id. Whether the node exists and may be seen is for Resolve to say.
bool IsStationId(const TNodeId& aNode) {
  return aNode.Namespace == kStationNamespace && aNode.Kind == TNodeId::TKind::String;
}

}  // namespace

// What Resolve found for a station id. Tree fills only Tree; Device fills Device; Channel fills
// Channel and Device; Parameter and Units fill Parameter, Channel and Device. The pointers are
// borrowed, and the contents count only when Resolve returned true, since a failed call may have
// filled some of them.
struct TUaAddressSpace::TStationNode {
  enum class TKind { Tree, Device, Channel, Parameter, Units } Kind = TKind::Tree;
  TDevicesTreeFrame Tree;
  TDevice* Device = nullptr;
  TChannel* Channel = nullptr;
  TParameter* Parameter = nullptr;
};

// Tells whether a reference of type aType passes a filter on aBase. With subtypes it walks down
// from the base: for HasComponent against HierarchicalReferences it goes through HasChild and
// Aggregates and finds the match. The recursion ends because the HasSubtype references in the
// table form a tree; a cycle there would never return.
bool IsReferenceSubtype(const TNodeId& aType, const TNodeId& aBase, bool aSubtypes) {
  // Comes before the table lookup, so a type without a row still matches itself.
  if (aType == aBase) return true;
  if (!aSubtypes) return false;
  const TStdNode* base = StdOf(aBase);
  // Object, variable and data types have HasSubtype references as well; without the class test a
  // walk could start in one of those trees.
  if (base == nullptr || base->Class != TNodeClass::ReferenceType) return false;
  // The tree is a few levels deep; a walk from the base finds every subtype.
  for (const TStdRef& r : base->Refs)
    if (r.Type == id::HasSubtype && IsReferenceSubtype(aType, TNodeId(0, r.Target), true)) return true;
  return false;
}

// Resolve accepts a GUID text only in the form GUIDToString gives, so station ids must be built
// through this function.
TNodeId StationNodeId(const TGUID& aGUID) { return TNodeId::Text(kStationNamespace, GUIDToString(aGUID)); }

TUaAddressSpace::TUaAddressSpace(const opc::TMRLOPCCOMServer& aUser, const TUaStationInfo& aInfo)
    : FUser(aUser), FInfo(aInfo) {}

// Resolve, the list of windows and the device list inside a window share this test, so a device
// shown in a window can also be opened by its id.
bool TUaAddressSpace::DeviceVisible(const TDevice& aDevice) const { return FUser.ObjectAccessible(aDevice); }

// Turns a station id into its objects, or returns false without a reason: wrong form, DA2 switched
// off, unknown GUID, no rights or a missing owner. Parameters are tried first, then channels,
// devices and windows. Read does its own checks to tell some of these causes apart.
bool TUaAddressSpace::Resolve(const TNodeId& aNode, TStationNode& aOut) const {
  if (!IsStationId(aNode) || !opc::OPCServerSettings().DA2Active) return false;
  std::string text = aNode.String;
  bool units = false;
  const std::string_view suffix(kUnitsSuffix);
  // The size must be greater than the suffix, so a text that is the suffix alone is not cut down
  // to an empty GUID text.
  if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
    units = true;
    text.resize(text.size() - suffix.size());
  }
  TGUID guid;
  // TryStringToGUID may accept more than one spelling of a GUID; the round trip below rejects the
  // others. Otherwise a client could hold two ids for one node.
  if (!TryStringToGUID(text, guid)) return false;
  // Only the exact text names a node: one node, one id.
  if (GUIDToString(guid) != text) return false;
  IGUIDAble* object = FindObject(guid);
  // A dynamic_cast of a null pointer gives null, so an unknown GUID falls through the three casts
  // down to the windows.
  if (auto* parameter = dynamic_cast<TParameter*>(object)) {
    if (!FUser.ObjectAccessible(*parameter)) return false;
    // Same condition under which StationReferences offers the units node, so the id resolves
    // exactly for the parameters that list it.
    if (units && dynamic_cast<INumericParameter*>(parameter) == nullptr) return false;
    aOut.Kind = units ? TStationNode::TKind::Units : TStationNode::TKind::Parameter;
    aOut.Parameter = parameter;
    aOut.Channel = parameter->Owner();
    aOut.Device = parameter->OwnerDevice();
    // Browse and Read dereference the channel and the device without a test, so a parameter
    // detached from either is not a node.
    return aOut.Channel != nullptr && aOut.Device != nullptr;
  }
  // Only parameters have a units node; the suffix on any other GUID names nothing.
  if (units) return false;
  if (auto* channel = dynamic_cast<TChannel*>(object)) {
    // The owner is required because the channel's inverse reference dereferences its device.
    if (!FUser.ObjectAccessible(*channel) || channel->Owner() == nullptr) return false;
    aOut.Kind = TStationNode::TKind::Channel;
    aOut.Channel = channel;
    aOut.Device = channel->Owner();
    return true;
  }
  if (auto* device = dynamic_cast<TDevice*>(object)) {
    if (!DeviceVisible(*device)) return false;
    aOut.Kind = TStationNode::TKind::Device;
    aOut.Device = device;
    return true;
  }
  // The GUID belongs to an object of another kind, which has no node. Windows are searched only
  // for GUIDs that FindObject does not know.
  if (object != nullptr) return false;
  for (TDevicesTreeFrame& tree : DevicesTreeFrames())
    if (tree.GUID == guid) {
      aOut.Kind = TStationNode::TKind::Tree;
      aOut.Tree = std::move(tree);
      return true;
    }
  return false;
}

// Answers for this user and the present settings: a device the user may not see, or any station
// node while DA2 is off, counts as not existing.
bool TUaAddressSpace::Exists(const TNodeId& aNode) const {
  TStationNode n;
  return StdOf(aNode) != nullptr || Resolve(aNode, n);
}

// Returns null for a units id too, although Resolve fills Parameter for it: the units node holds a
// text structure, not the parameter's value.
TParameter* TUaAddressSpace::ParameterOf(const TNodeId& aNode) const {
  TStationNode n;
  if (!Resolve(aNode, n) || n.Kind != TStationNode::TKind::Parameter) return nullptr;
  return n.Parameter;
}

namespace {

// Common builder of the reference descriptions. The browse name keeps its namespace because Follow
// compares both parts; the display name has the bare text and no locale.
TUaReferenceOut Ref(uint32_t aType, bool aForward, TNodeId aTarget, TQualifiedName aName, std::string aDisplay,
                    TNodeClass aClass, uint32_t aTypeDefinition) {
  TUaReferenceOut r;
  r.ReferenceType = TNodeId(0, aType);
  r.IsForward = aForward;
  r.Target = std::move(aTarget);
  r.BrowseName = std::move(aName);
  r.DisplayName = TLocalizedText{"", std::move(aDisplay)};
  r.NodeClass = aClass;
  // Left null for targets without a type definition, such as the type nodes; a zero id must not go
  // out as if it named a node.
  if (aTypeDefinition != 0) r.TypeDefinition = TNodeId(0, aTypeDefinition);
  return r;
}

TUaReferenceOut StdRef(uint32_t aType, bool aForward, const TStdNode& aTarget) {
  return Ref(aType, aForward, TNodeId(0, aTarget.Id), {0, aTarget.Name}, aTarget.Name, aTarget.Class,
             aTarget.TypeDefinition);
}

// A window appears as a folder under its caption. ReadStation takes the browse name from the same
// caption.
TUaReferenceOut TreeRef(uint32_t aType, bool aForward, const TDevicesTreeFrame& aTree) {
  return Ref(aType, aForward, StationNodeId(aTree.GUID), {kStationNamespace, aTree.Caption}, aTree.Caption,
             TNodeClass::Object, id::FolderType);
}

// The name comes from OPCBrowseName here, for channels, for parameters and in ReadStation. A
// browse result and a read of the BrowseName attribute must agree, or paths built by clients would
// break.
TUaReferenceOut DeviceRef(uint32_t aType, bool aForward, const TDevice& aDevice) {
  const std::string name = opc::OPCBrowseName(aDevice);
  return Ref(aType, aForward, StationNodeId(aDevice.GUID()), {kStationNamespace, name}, name, TNodeClass::Object,
             id::BaseObjectType);
}

TUaReferenceOut ChannelRef(uint32_t aType, bool aForward, const TChannel& aChannel) {
  const std::string name = opc::OPCBrowseName(aChannel);
  return Ref(aType, aForward, StationNodeId(aChannel.GUID()), {kStationNamespace, name}, name, TNodeClass::Object,
             id::BaseObjectType);
}

TUaReferenceOut ParameterRef(uint32_t aType, bool aForward, const TParameter& aParameter) {
  const std::string name = opc::OPCBrowseName(aParameter);
  return Ref(aType, aForward, StationNodeId(aParameter.GUID()), {kStationNamespace, name}, name,
             TNodeClass::Variable, id::BaseDataVariableType);
}

// The name is in namespace 0, since EngineeringUnits is a property name of the standard; a path
// step that gives it the station namespace does not match. ReadStation reports the same namespace.
TUaReferenceOut UnitsRef(const TParameter& aParameter) {
  TNodeId target = StationNodeId(aParameter.GUID());
  target.String += kUnitsSuffix;
  return Ref(id::HasProperty, true, std::move(target), {0, "EngineeringUnits"}, "EngineeringUnits",
             TNodeClass::Variable, id::PropertyType);
}

// The id must have a row in the table; callers pass constants or the TypeDefinition of a row.
TUaReferenceOut TypeRef(uint32_t aTypeDefinition) {
  const TStdNode* type = FindStd(aTypeDefinition);
  return StdRef(id::HasTypeDefinition, true, *type);
}

}  // namespace

// Adds the station's top level to the Objects folder: first the windows, then the devices that
// belong to no window. With DA2 off it adds nothing, in step with Resolve, which then finds no
// station node.
void TUaAddressSpace::ObjectsReferences(std::vector<TUaReferenceOut>& aOut) const {
  if (!opc::OPCServerSettings().DA2Active) return;
  // A window lists the devices the session may see; one with none is not shown.
  for (const TDevicesTreeFrame& tree : DevicesTreeFrames()) {
    const auto devices = AttachedDevices(tree);
    if (std::any_of(devices.begin(), devices.end(), [&](const TDevice* d) { return DeviceVisible(*d); }))
      aOut.push_back(TreeRef(id::Organizes, true, tree));
  }
  // Devices no window holds are seen only where no rights apply at all.
  if (FUser.SecurityApplies()) return;
  // Only receives the result of the search below; what counts is whether a window was found.
  TDevicesTreeFrame frame;
  for (TDevice* device : Devices().Snapshot())
    if (!FindDevicesTreeFrame(*device, frame)) aOut.push_back(DeviceRef(id::Organizes, true, *device));
}

// Lists the parents, the type definition and the children of a station node, without filtering by
// direction or type. The node must come from a successful Resolve, because the pointers for its
// kind are dereferenced here.
void TUaAddressSpace::StationReferences(const TStationNode& aNode, std::vector<TUaReferenceOut>& aOut) const {
  using K = TStationNode::TKind;
  switch (aNode.Kind) {
    case K::Tree:
      aOut.push_back(StdRef(id::Organizes, false, *FindStd(id::ObjectsFolder)));
      aOut.push_back(TypeRef(id::FolderType));
      for (TDevice* device : AttachedDevices(aNode.Tree))
        if (DeviceVisible(*device)) aOut.push_back(DeviceRef(id::Organizes, true, *device));
      break;
    case K::Device: {
      TDevicesTreeFrame frame;
      bool inTree = false;
      // A device may be in several windows and gets an inverse reference to each of them, so a
      // client can climb back by whichever way it came.
      for (const TDevicesTreeFrame& tree : DevicesTreeFrames())
        if (std::find(tree.Devices.begin(), tree.Devices.end(), aNode.Device->GUID()) != tree.Devices.end()) {
          aOut.push_back(TreeRef(id::Organizes, false, tree));
          inTree = true;
        }
      // Mirrors ObjectsReferences, where a device without a window is placed directly under
      // Objects.
      if (!inTree) aOut.push_back(StdRef(id::Organizes, false, *FindStd(id::ObjectsFolder)));
      aOut.push_back(TypeRef(id::BaseObjectType));
      for (const auto& channel : aNode.Device->Channels()) aOut.push_back(ChannelRef(id::HasComponent, true, *channel));
      break;
    }
    case K::Channel:
      aOut.push_back(DeviceRef(id::HasComponent, false, *aNode.Device));
      aOut.push_back(TypeRef(id::BaseObjectType));
      for (const auto& parameter : aNode.Channel->Parameters())
        aOut.push_back(ParameterRef(id::HasComponent, true, *parameter));
      break;
    case K::Parameter:
      aOut.push_back(ChannelRef(id::HasComponent, false, *aNode.Channel));
      aOut.push_back(TypeRef(id::BaseDataVariableType));
      // The same test as in Resolve; without it a client would be offered a units node that it
      // cannot open.
      if (dynamic_cast<const INumericParameter*>(aNode.Parameter) != nullptr) aOut.push_back(UnitsRef(*aNode.Parameter));
      break;
    case K::Units:
      aOut.push_back(ParameterRef(id::HasProperty, false, *aNode.Parameter));
      aOut.push_back(TypeRef(id::PropertyType));
      break;
  }
}

// Appends the references that pass the filter to aOut. An unknown node returns BadNodeIdUnknown
// and leaves aOut untouched; a known node with nothing to show returns Good.
TStatusCode TUaAddressSpace::Browse(const TNodeId& aNode, const TUaBrowseFilter& aFilter,
                                    std::vector<TUaReferenceOut>& aOut) const {
  std::vector<TUaReferenceOut> all;
  if (const TStdNode* node = StdOf(aNode)) {
    for (const TStdRef& r : node->Refs) all.push_back(StdRef(r.Type, true, *FindStd(r.Target)));
    // The place where the two halves meet: the Objects folder is the standard node that also has
    // station children.
    if (node->Id == id::ObjectsFolder) ObjectsReferences(all);
    // The inverse references of the standard nodes are their parents' forward ones.
    for (const TStdNode& parent : kStdNodes)
      for (const TStdRef& r : parent.Refs)
        if (r.Target == node->Id) all.push_back(StdRef(r.Type, false, parent));
    // Type definitions are not stored in Refs, so they are added here from the row's own field.
    if (node->TypeDefinition != 0) all.push_back(TypeRef(node->TypeDefinition));
  } else {
    TStationNode station;
    if (!Resolve(aNode, station)) return status::BadNodeIdUnknown;
    StationReferences(station, all);
  }
  for (TUaReferenceOut& r : all) {
    // These two tests drop the opposite direction; any other direction value lets both kinds
    // through.
    if (aFilter.Direction == TBrowseDirection::Forward && !r.IsForward) continue;
    if (aFilter.Direction == TBrowseDirection::Inverse && r.IsForward) continue;
    // A null reference type means no filter on the type.
    if (!aFilter.ReferenceType.IsNull() &&
        !IsReferenceSubtype(r.ReferenceType, aFilter.ReferenceType, aFilter.IncludeSubtypes))
      continue;
    // Node classes are bit values, so one mask can name several, and a mask of 0 means all. With
    // the standard's Object = 1 and Variable = 2, a mask of 2 on a channel keeps its parameters
    // and drops its device and its type.
    if (aFilter.NodeClassMask != 0 && (aFilter.NodeClassMask & static_cast<uint32_t>(r.NodeClass)) == 0) continue;
    aOut.push_back(std::move(r));
  }
  return status::Good;
}

// Takes one step of a browse path and returns the targets with the given name. Names need not be
// unique, so several ids may come back; an unknown node and a name that does not match both give
// an empty list.
std::vector<TNodeId> TUaAddressSpace::Follow(const TNodeId& aNode, const TNodeId& aReferenceType,
                                             bool aIncludeSubtypes, bool aInverse,
                                             const TQualifiedName& aName) const {
  TUaBrowseFilter filter;
  filter.Direction = aInverse ? TBrowseDirection::Inverse : TBrowseDirection::Forward;
  filter.ReferenceType = aReferenceType.IsNull() ? TNodeId(0, id::HierarchicalReferences) : aReferenceType;
  // The subtypes are forced on with the default type because no reference here is of type
  // HierarchicalReferences itself; an exact match would find nothing.
  filter.IncludeSubtypes = aReferenceType.IsNull() ? true : aIncludeSubtypes;
  std::vector<TUaReferenceOut> refs;
  std::vector<TNodeId> targets;
  if (Browse(aNode, filter, refs) != status::Good) return targets;
  for (TUaReferenceOut& r : refs)
    if (r.BrowseName == aName) targets.push_back(std::move(r.Target));
  return targets;
}

// Builds the value, status and times of a parameter from what the station holds now; it starts no
// poll. A parameter that is neither double nor integer gets a status and times but no value.
TDataValue TUaAddressSpace::ParameterValue(TParameter& aParameter) const {
  TDataValue v;
  TDevice* device = aParameter.OwnerDevice();
  // Never wait for the monitor: a polling thread holds it for the whole poll.
  // Held elsewhere, the values are read as they stand, as the groups do.
  const bool locked = device != nullptr && device->Monitor().TryEnter();
  // Time, quality and value are read within one hold of the monitor, so when it was obtained they
  // belong to the same poll. Without it they may come from either side of an update.
  const int64_t ms = device != nullptr ? device->CurrentDataTimestamp() : 0;
  const uint8_t quality = opc::ParameterOPCQuality(aParameter);
  if (const auto* d = dynamic_cast<const IDoubleParameter*>(&aParameter))
    v.Value = TVariant(TScalar(d->Value()));
  else if (const auto* i = dynamic_cast<const IIntegerParameter*>(&aParameter))
    v.Value = TVariant(TScalar(i->Value()));
  // Only the thread that entered may leave; after a failed TryEnter the monitor belongs to someone
  // else.
  if (locked) device->Monitor().Leave();
  const TStatusCode code = UaStatusFromQuality(quality);
  // Some qualities mean that the last number must not be shown, so the value read above is removed
  // again and the status goes out alone.
  if (!UaStatusCarriesValue(code)) v.Value.reset();
  if (code != status::Good) v.Status = code;
  // Rounds to the nearest whole second: 1499 gives 1999 / 1000 * 1000 = 1000, and 1500 gives 2000.
  // Zero means that there is no data time, and the source timestamp is then left unset instead of
  // showing 1970.
  if (ms != 0) v.SourceTimestamp = TDateTime::FromUnixMs((ms + 500) / 1000 * 1000);
  v.ServerTimestamp = TDateTime::Now();
  return v;
}

// The whole status as one structure, built at each read so that CurrentTime is fresh. Its parts
// can also be read as separate nodes in ReadStandard, so a change to one belongs in both.
TVariant TUaAddressSpace::ServerStatusValue() const {
  TServerStatusDataType status;
  status.StartTime = FInfo.StartTime;
  status.CurrentTime = TDateTime::Now();
  status.BuildInfo = BuildInfo();
  return TVariant(TScalar(MakeExtensionObject(status)));
}

// Used both inside the server status and for the BuildInfo node, so the two agree.
TBuildInfo TUaAddressSpace::BuildInfo() const {
  TBuildInfo info;
  info.ProductUri = FInfo.ProductUri;
  info.ManufacturerName = FInfo.ManufacturerName;
  info.ProductName = FInfo.ProductName;
  info.SoftwareVersion = FInfo.SoftwareVersion;
  info.BuildNumber = "0";
  info.BuildDate = FInfo.StartTime;
  return info;
}

// Answers in three stages: attributes common to all nodes, then those of the types and objects,
// then those of variables. aNode must be an id from the table, as the row is dereferenced at once;
// Read passes one that StdOf has found.
TUaReadOut TUaAddressSpace::ReadStandard(uint32_t aNode, uint32_t aAttribute) const {
  const TStdNode& n = *FindStd(aNode);
  switch (aAttribute) {
    case attr::NodeId:
      return Out(Id(TNodeId(0, n.Id)));
    case attr::NodeClass:
      return Out(TVariant(TScalar(static_cast<int32_t>(n.Class))));
    case attr::BrowseName:
      return Out(Name(0, n.Name));
    case attr::DisplayName:
      return Out(Text(n.Name));
    case attr::Description:
      return Out(Text({}));
    // Zero means that no attribute can be written.
    case attr::WriteMask:
    case attr::UserWriteMask:
      return Out(TVariant(TScalar(uint32_t{0})));
    default:
      break;
  }
  const bool typeNode = n.Class == C::ObjectType || n.Class == C::VariableType || n.Class == C::DataType ||
                        n.Class == C::ReferenceType;
  if (aAttribute == attr::IsAbstract && typeNode) return Out(TVariant(TScalar(n.Abstract)));
  if (n.Class == C::ReferenceType) {
    if (aAttribute == attr::Symmetric) return Out(TVariant(TScalar(n.Id == id::References)));
    if (aAttribute == attr::InverseName) return Out(Text({}));
  }
  if (n.Class == C::Object && aAttribute == attr::EventNotifier) {
    // Alarms reach clients through the Server object while the A&E side is on.
    const uint8_t notifier = n.Id == id::Server && opc::OPCServerSettings().AEActive ? 1 : 0;
    return Out(TVariant(TScalar(notifier)));
  }
  // Has to stand before the next test, which refuses whatever is not a variable.
  if (n.Class == C::VariableType) {
    if (aAttribute == attr::DataType) return Out(Id(TNodeId(0, n.DataType)));
    if (aAttribute == attr::ValueRank) return Out(TVariant(TScalar(n.ValueRank)));
  }
  if (n.Class != C::Variable) return OutBad(status::BadAttributeIdInvalid);
  switch (aAttribute) {
    case attr::Value:
      // A variable added to the table needs a case here too; otherwise its Value attribute is
      // answered with BadAttributeIdInvalid although the node can be browsed.
      switch (n.Id) {
        case id::Server_ServerArray:
          return Out(TVariant::Array(TBuiltin::String, {TScalar(FInfo.ApplicationUri)}));
        case id::Server_NamespaceArray:
          // A position in this array is the namespace index used in node ids: 0 for the standard
          // and 1 for the application. The order must therefore stay in step with
          // kStationNamespace.
          return Out(TVariant::Array(TBuiltin::String,
                                     {TScalar(std::string("http://opcfoundation.org/UA/")),
                                      TScalar(FInfo.ApplicationUri)}));
        case id::Server_ServerStatus:
          return Out(ServerStatusValue());
        case id::Server_ServerStatus_StartTime:
          return Out(TVariant(TScalar(FInfo.StartTime)));
        case id::Server_ServerStatus_CurrentTime:
          return Out(TVariant(TScalar(TDateTime::Now())));
        case id::Server_ServerStatus_State:
          // 0 is Running in the standard's ServerState enumeration.
          return Out(TVariant(TScalar(int32_t{0})));
        case id::Server_ServerStatus_BuildInfo:
          return Out(TVariant(TScalar(MakeExtensionObject(BuildInfo()))));
        case id::Server_ServerStatus_SecondsTillShutdown:
          return Out(TVariant(TScalar(uint32_t{0})));
        case id::Server_ServerStatus_ShutdownReason:
          return Out(Text({}));
        default:
          return OutBad(status::BadAttributeIdInvalid);
      }
    case attr::DataType:
      return Out(Id(TNodeId(0, n.DataType)));
    case attr::ValueRank:
      return Out(TVariant(TScalar(n.ValueRank)));
    case attr::ArrayDimensions:
      // One entry per dimension, with 0 for a length that is not fixed. So the two string arrays
      // answer {0} and the single values an empty array.
      if (n.ValueRank == 1) return Out(TVariant::Array(TBuiltin::UInt32, {TScalar(uint32_t{0})}));
      return Out(TVariant::Array(TBuiltin::UInt32, {}));
    case attr::AccessLevel:
    case attr::UserAccessLevel:
      return Out(TVariant(TScalar(kCurrentRead)));
    case attr::MinimumSamplingInterval:
      return Out(TVariant(TScalar(1000.0)));
    case attr::Historizing:
      return Out(TVariant(TScalar(false)));
    default:
      return OutBad(status::BadAttributeIdInvalid);
  }
}

// The first switch collects the id and names by kind, the second answers the attributes that all
// station nodes share. What follows concerns variables only. The node must come from a successful
// Resolve.
TUaReadOut TUaAddressSpace::ReadStation(const TStationNode& aNode, uint32_t aAttribute) const {
  using K = TStationNode::TKind;
  TNodeId nodeId;
  std::string name;
  std::string display;
  std::string description;
  // Changed only for the units node, whose name belongs to the standard.
  uint16_t nameSpace = kStationNamespace;
  switch (aNode.Kind) {
    case K::Tree:
      nodeId = StationNodeId(aNode.Tree.GUID);
      name = display = aNode.Tree.Caption;
      break;
    case K::Device:
      nodeId = StationNodeId(aNode.Device->GUID());
      name = display = opc::OPCBrowseName(*aNode.Device);
      // The description shows the station's own name, next to the OPC name used for browsing.
      description = aNode.Device->Name();
      break;
    case K::Channel:
      nodeId = StationNodeId(aNode.Channel->GUID());
      name = display = opc::OPCBrowseName(*aNode.Channel);
      description = aNode.Channel->Name();
      break;
    case K::Parameter:
      nodeId = StationNodeId(aNode.Parameter->GUID());
      name = display = opc::OPCBrowseName(*aNode.Parameter);
      description = aNode.Parameter->GetFullName();
      break;
    case K::Units:
      nodeId = StationNodeId(aNode.Parameter->GUID());
      // Must give back the id that Resolve accepts, suffix included, since clients may compare it
      // with the one they asked for.
      nodeId.String += kUnitsSuffix;
      name = display = "EngineeringUnits";
      nameSpace = 0;
      break;
  }
  switch (aAttribute) {
    case attr::NodeId:
      return Out(Id(nodeId));
    case attr::NodeClass:
      return Out(TVariant(TScalar(static_cast<int32_t>(
          aNode.Kind == K::Parameter || aNode.Kind == K::Units ? TNodeClass::Variable : TNodeClass::Object))));
    case attr::BrowseName:
      return Out(Name(nameSpace, name));
    case attr::DisplayName:
      return Out(Text(display));
    case attr::Description:
      return Out(Text(description));
    case attr::WriteMask:
    case attr::UserWriteMask:
      return Out(TVariant(TScalar(uint32_t{0})));
    default:
      break;
  }
  // Windows, devices and channels end here, so Parameter is set in all the code below.
  if (aNode.Kind != K::Parameter && aNode.Kind != K::Units) {
    // Alarms are offered on the Server object, not on the station's own objects.
    if (aAttribute == attr::EventNotifier) return Out(TVariant(TScalar(uint8_t{0})));
    return OutBad(status::BadAttributeIdInvalid);
  }
  TParameter& parameter = *aNode.Parameter;
  const bool hda = opc::OPCServerSettings().HDAActive;
  if (aNode.Kind == K::Units) {
    switch (aAttribute) {
      case attr::Value: {
        // Resolve admits units only for numeric parameters; should the cast fail all the same, the
        // units are sent as an empty text.
        const auto* numeric = dynamic_cast<const INumericParameter*>(&parameter);
        const std::string units = numeric != nullptr ? numeric->Units() : std::string();
        // No unit namespace: the station's units are its own texts.
        TEUInformation information;
        information.DisplayName = TLocalizedText{"", units};
        information.Description = TLocalizedText{"", units};
        return Out(TVariant(TScalar(MakeExtensionObject(information))));
      }
      case attr::DataType:
        return Out(Id(TNodeId(0, id::EUInformation)));
      case attr::ValueRank:
        return Out(TVariant(TScalar(kScalar)));
      case attr::ArrayDimensions:
        return Out(TVariant::Array(TBuiltin::UInt32, {}));
      case attr::AccessLevel:
      case attr::UserAccessLevel:
        return Out(TVariant(TScalar(kCurrentRead)));
      case attr::MinimumSamplingInterval:
        return Out(TVariant(TScalar(0.0)));
      case attr::Historizing:
        return Out(TVariant(TScalar(false)));
      default:
        return OutBad(status::BadAttributeIdInvalid);
    }
  }
  // Derives the data type from the type the classic OPC side reports: VT_R8 becomes Double and
  // VT_I8 becomes Int64. Anything else is declared as BaseDataType, which leaves the type open for
  // the client.
  const com::TVarType canonical = opc::OPCCanonicalType(parameter);
  const uint32_t dataType =
      canonical == com::VT_R8 ? id::Double : canonical == com::VT_I8 ? id::Int64 : id::BaseDataType;
  switch (aAttribute) {
    case attr::Value:
      // ParameterValue already brings its own status and times, so the result is not wrapped by
      // Out, which would put it in a fresh value.
      return {ParameterValue(parameter), {}};
    case attr::DataType:
      return Out(Id(TNodeId(0, dataType)));
    case attr::ValueRank:
      return Out(TVariant(TScalar(kScalar)));
    case attr::ArrayDimensions:
      return Out(TVariant::Array(TBuiltin::UInt32, {}));
    case attr::AccessLevel:
    case attr::UserAccessLevel:
      // Gives 5 with HDA on and 1 with it off. The bitwise or yields an int, so the cast is needed
      // to send the attribute as a byte.
      return Out(TVariant(TScalar(static_cast<uint8_t>(kCurrentRead | (hda ? kHistoryRead : 0)))));
    case attr::MinimumSamplingInterval: {
      const TDevice* device = parameter.OwnerDevice();
      // The attribute is a double in the standard, hence the cast. No device gives 0.
      return Out(TVariant(TScalar(static_cast<double>(device != nullptr ? device->PollPeriod() : 0))));
    }
    case attr::Historizing:
      return Out(TVariant(TScalar(hda)));
    default:
      return OutBad(status::BadAttributeIdInvalid);
  }
}

// Tries the standard nodes, then the DA2 switch, then the station. The order decides which error a
// client sees.
TUaReadOut TUaAddressSpace::Read(const TNodeId& aNode, uint32_t aAttribute) const {
  if (const TStdNode* node = StdOf(aNode)) return ReadStandard(node->Id, aAttribute);
  // Must come before Resolve, which also fails while DA2 is off and would make an existing
  // parameter look denied or unknown.
  if (IsStationId(aNode) && !opc::OPCServerSettings().DA2Active)
    return OutBad(status::BadNotReadable, opc::OPCErrorString(com::MRL_E_DA2DOWN));
  TStationNode station;
  if (Resolve(aNode, station)) return ReadStation(station, aAttribute);
  // An object that exists but is not this user's to see says so.
  TGUID guid;
  // Resolve does not say why it failed, so the GUID is looked up once more without the rights
  // test: an object found now gives BadUserAccessDenied, anything else BadNodeIdUnknown.
  if (IsStationId(aNode) && TryStringToGUID(aNode.String, guid) && FindObject(guid) != nullptr)
    return OutBad(status::BadUserAccessDenied, opc::OPCErrorString(com::MRL_E_INACCESSIBLE));
  return OutBad(status::BadNodeIdUnknown);
}

}  // namespace mrl::ua
