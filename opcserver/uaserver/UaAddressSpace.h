#pragma once
// What an OPC UA client browses and reads: the standard nodes it needs
// (Root, Objects, Types, Server with its status and arrays, the types those
// reference) and under Objects the station's name space, device trees →
// devices → channels → parameters, each node of the station named
// ns=1;s=<its braced GUID text>, the DA item id. Nothing is kept between
// calls: every call walks the device model as it stands, on the main
// thread, and shows a session only what its server object lets its user
// see. A parameter's value comes from what the last poll left, read as the
// DA group reads it: the device's monitor is only tried, never waited for.
#include <cstdint>
#include <string>
#include <vector>

#include "opcserver/ua/UaStructures.h"
#include "platform/Guid.h"
#include "opcserver/ua/UaTypes.h"

namespace mrl {

class IGUIDAble;
class TDevice;
class TChannel;
class TParameter;

namespace opc {
class TMRLOPCCOMServer;
}

namespace ua {

// The namespace of the station's nodes.
inline constexpr uint16_t kStationNamespace = 1;

// What the Server object tells about the endpoint.
struct TUaStationInfo {
  std::string ApplicationUri;
  std::string ProductUri = "urn:talvomirelon:station";
  std::string ProductName = "Talvo Mirelon";
  std::string ManufacturerName = "Talvo";
  std::string SoftwareVersion = "2.0";
  TDateTime StartTime;
};

// One reference of a node as Browse reports it.
struct TUaReferenceOut {
  TNodeId ReferenceType;
  bool IsForward = true;
  TNodeId Target;
  TQualifiedName BrowseName;
  TLocalizedText DisplayName;
  TNodeClass NodeClass = TNodeClass::Unspecified;
  TNodeId TypeDefinition;
};

struct TUaBrowseFilter {
  TBrowseDirection Direction = TBrowseDirection::Forward;
  TNodeId ReferenceType;  // null: every reference
  bool IncludeSubtypes = true;
  uint32_t NodeClassMask = 0;  // 0: every class
};

// A value or an attribute read for a client, and why it could not be.
struct TUaReadOut {
  TDataValue Value;
  // The station's own text for a refusal ("" when none): the client finds it
  // in the operation's diagnostic.
  std::string Diagnostic;
};

// True when aType is aBase or, with aSubtypes, one of its subtypes among the
// standard reference types.
bool IsReferenceSubtype(const TNodeId& aType, const TNodeId& aBase, bool aSubtypes = true);

// The node id of a device-tree window, device, channel or parameter.
TNodeId StationNodeId(const TGUID& aGUID);

class TUaAddressSpace {
 public:
  // Main thread; aUser decides what the session may see.
  TUaAddressSpace(const opc::TMRLOPCCOMServer& aUser, const TUaStationInfo& aInfo);

  // The references of aNode that pass the filter, in a stable order;
  // BadNodeIdUnknown for a node the session cannot see.
  TStatusCode Browse(const TNodeId& aNode, const TUaBrowseFilter& aFilter, std::vector<TUaReferenceOut>& aOut) const;
  // The attribute of a node; the status says why not.
  TUaReadOut Read(const TNodeId& aNode, uint32_t aAttribute) const;
  // The targets of a name below aNode over hierarchical references (or of
  // the reference type given); none found: empty.
  std::vector<TNodeId> Follow(const TNodeId& aNode, const TNodeId& aReferenceType, bool aIncludeSubtypes,
                              bool aInverse, const TQualifiedName& aName) const;
  // The parameter of a node the session may see; null for any other node.
  TParameter* ParameterOf(const TNodeId& aNode) const;
  bool Exists(const TNodeId& aNode) const;

 private:
  struct TStationNode;
  bool Resolve(const TNodeId& aNode, TStationNode& aOut) const;
  bool DeviceVisible(const TDevice& aDevice) const;
  void StationReferences(const TStationNode& aNode, std::vector<TUaReferenceOut>& aOut) const;
  void ObjectsReferences(std::vector<TUaReferenceOut>& aOut) const;
  TUaReadOut ReadStation(const TStationNode& aNode, uint32_t aAttribute) const;
  TUaReadOut ReadStandard(uint32_t aNode, uint32_t aAttribute) const;
  TDataValue ParameterValue(TParameter& aParameter) const;
  TVariant ServerStatusValue() const;
  TBuildInfo BuildInfo() const;

  const opc::TMRLOPCCOMServer& FUser;
  const TUaStationInfo& FInfo;
};

}  // namespace ua
}  // namespace mrl
