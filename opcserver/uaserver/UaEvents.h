#pragma once
// Events for OPC UA clients that watch the Server object: after each poll the
// errors and warnings of the device, its channels and parameters and its
// violated thresholds - the events the alarm subscriptions send - become base
// events with the standard fields. A client's event filter chooses the fields
// it wants (select clauses) and the events that pass (a where-clause over
// severity, source and type).
//
// These are plain values, independent of the wire codec: the subscription
// engine turns them into the codec's variants at its edge.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "opcserver/ua/UaTypes.h"

namespace mrl {

class TDevice;
class IGUIDAble;

namespace ua {

// A node id as the station's name space uses them: numeric (namespace 0) or
// a string in namespace 1.
struct TUaNodeRef {
  uint16_t Namespace = 0;
  bool IsString = false;
  uint32_t Numeric = 0;
  std::string String;

  static TUaNodeRef Num(uint16_t aNamespace, uint32_t aId) { return {aNamespace, false, aId, {}}; }
  static TUaNodeRef Str(uint16_t aNamespace, std::string aId) { return {aNamespace, true, 0, std::move(aId)}; }
  bool IsNull() const { return Namespace == 0 && !IsString && Numeric == 0; }
  friend bool operator==(const TUaNodeRef&, const TUaNodeRef&) = default;
};

// The station's node of a device, channel, parameter or threshold: its GUID
// text in namespace 1 (a parameter's is its DA item id).
TUaNodeRef StationNode(const IGUIDAble& aObject);

inline constexpr uint32_t kUaBaseEventType = 2041;
inline constexpr uint32_t kUaServerObject = 2253;

struct TUaDateTime {
  int64_t UnixMs = 0;
  friend bool operator==(const TUaDateTime&, const TUaDateTime&) = default;
};
// A localized text; the station's texts carry no locale.
struct TUaText {
  std::string Text;
  friend bool operator==(const TUaText&, const TUaText&) = default;
};
using TUaBytes = std::vector<uint8_t>;

// The value of an event field, of a filter literal or of a sampled variable.
// Integers of the wire other than UInt16 arrive as int64_t.
using TUaFieldValue =
    std::variant<std::monostate, bool, uint16_t, int64_t, double, std::string, TUaNodeRef, TUaText, TUaBytes, TUaDateTime>;

// The standard fields of a base event the station fills.
enum class TUaEventField : uint8_t { None, EventId, EventType, SourceNode, SourceName, Time, ReceiveTime, Message, Severity };
// The field of a browse name of namespace 0 ("Severity" …); None for others.
TUaEventField EventFieldByName(std::string_view aName);

struct TUaEventRecord {
  TUaBytes EventId;  // 16 bytes, unique in the process
  // The node of the device, channel or parameter the event is of (a
  // threshold's is its parameter's).
  TUaNodeRef SourceNode;
  // The GUID text of the object, the threshold's for a violation: the name
  // alarm clients know the source by.
  std::string SourceName;
  int64_t TimeMs = 0;         // the poll's instant, whole seconds
  int64_t ReceiveTimeMs = 0;  // when the station made the event
  std::string Message;
  uint16_t Severity = 0;
  // The object the event is of, for the session's access check (main thread,
  // valid during the feed only).
  const IGUIDAble* Source = nullptr;
};
TUaFieldValue EventFieldValue(const TUaEventRecord& aEvent, TUaEventField aField);

// Main thread, the device's monitor held (the refresh after a poll holds it):
// the events of this poll, in the order the alarm subscriptions gather them -
// the device, then each channel, its parameters and their violated thresholds.
std::vector<TUaEventRecord> GatherUaEvents(const TDevice& aDevice, int64_t aNowUnixMs);

// --- Event filters

// A SimpleAttributeOperand: a field of an event type named by a browse path.
struct TUaSimpleOperand {
  TUaNodeRef TypeDefinition = TUaNodeRef::Num(0, kUaBaseEventType);
  std::vector<std::pair<uint16_t, std::string>> BrowsePath;
  uint32_t AttributeId = attr::Value;
};

using TUaFilterOperator = TFilterOperator;

struct TUaFilterOperand {
  // Unsupported: an AttributeOperand or an extension the codec did not know.
  enum class TKind : uint8_t { Element, Literal, SimpleAttribute, Unsupported };
  TKind Kind = TKind::Literal;
  uint32_t Index = 0;     // Element
  TUaFieldValue Literal;  // Literal
  TUaSimpleOperand Attribute;

  static TUaFilterOperand Element(uint32_t aIndex) { return {TKind::Element, aIndex, {}, {}}; }
  static TUaFilterOperand Value(TUaFieldValue aValue) { return {TKind::Literal, 0, std::move(aValue), {}}; }
  static TUaFilterOperand Field(std::string aName) {
    TUaFilterOperand o{TKind::SimpleAttribute, 0, {}, {}};
    o.Attribute.BrowsePath.push_back({0, std::move(aName)});
    return o;
  }
};

struct TUaFilterElement {
  TUaFilterOperator Operator = TUaFilterOperator::Equals;
  std::vector<TUaFilterOperand> Operands;
};

struct TUaEventFilterSpec {
  std::vector<TUaSimpleOperand> Select;
  std::vector<TUaFilterElement> Where;  // empty: every event
};

struct TUaElementResult {
  uint32_t Status = 0;
  std::vector<uint32_t> OperandStatus;
};
struct TUaEventFilterResult {
  std::vector<uint32_t> SelectResults;
  std::vector<TUaElementResult> WhereResults;  // empty when every element is good
};

// Bounds on what a client's filter may hold.
inline constexpr std::size_t kUaMaxSelectClauses = 64;
inline constexpr std::size_t kUaMaxWhereElements = 64;

// A checked event filter, ready to run over the events of a poll.
class TUaEventFilter {
 public:
  // Good, or the status that refuses the filter (BadEventFilterInvalid when
  // no select clause is usable, BadContentFilterInvalid for a where-clause
  // element that cannot run); aResult says which clause or element failed.
  uint32_t Compile(const TUaEventFilterSpec& aSpec, TUaEventFilterResult& aResult);
  bool Passes(const TUaEventRecord& aEvent) const;
  // The selected fields in the order of the select clauses (null for a
  // clause that names no field the station fills).
  std::vector<TUaFieldValue> Select(const TUaEventRecord& aEvent) const;

 private:
  // Three-valued: false, true, or null (an operand of the wrong type).
  enum class TTri : uint8_t { False, True, Null };
  TTri Evaluate(uint32_t aIndex, const TUaEventRecord& aEvent) const;
  TUaFieldValue Operand(const TUaFilterOperand& aOperand, const TUaEventRecord& aEvent) const;

  std::vector<TUaEventField> FSelect;
  std::vector<TUaFilterElement> FWhere;
};

}  // namespace ua
}  // namespace mrl
