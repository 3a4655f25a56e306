/*
 * Turns the present state of a device into event records and runs client filters over them.
 * GatherUaEvents walks the device, its channels, parameters and thresholds and writes one record
 * for each error, warning or violation that stands at the call. A filter goes through Compile
 * first, which checks the clauses and keeps them in FSelect and FWhere. Passes then evaluates the
 * where-clause for a record, and Select draws the chosen fields from it. Both checking and
 * evaluation find fields through FieldOf and EventFieldByName, so a name accepted by Compile means
 * the same field at run time.
 */
#include "opcserver/uaserver/UaEvents.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Threshold.h"
#include "opcserver/uaserver/UaSubscriptions.h"

namespace mrl::ua {

using namespace subs_status;

namespace {

// The result stays below the 800 of an object's error; a Medium threshold ranks with a warning at
// 500.
uint16_t ThresholdSeverity(const TThreshold& aThreshold) {
  switch (aThreshold.Significance()) {
    case TThreshold::TSignificance::Low: return 300;
    case TThreshold::TSignificance::Medium: return 500;
    default: return 700;
  }
}

// Unique in the process and unlike any earlier run's: a random start and a
// counter.
TUaBytes NewEventId() {
  // Drawn once, on the first call; later ids differ from it only in their last eight bytes.
  static const TGUID start = NewGUID();
  static std::atomic<uint64_t> counter{0};
  TUaBytes id(16);
  static_assert(sizeof(TGUID) == 16);
  std::memcpy(id.data(), &start, 16);
  const uint64_t n = counter.fetch_add(1) + 1;
  // Mixes the counter into bytes 8 to 15, lowest byte first: n = 1 flips one bit of byte 8, n =
  // 256 one bit of byte 9. With a fixed start, different counts give different ids.
  for (int i = 0; i < 8; ++i) id[8 + i] ^= static_cast<uint8_t>(n >> (8 * i));
  return id;
}

// One object can give two records, the error before the warning. Each record keeps a bare pointer
// to the object, so it must not outlive it.
template <class Object>
void ObjectEvents(const Object& aObject, int64_t aTime, int64_t aNow, std::vector<TUaEventRecord>& aOut) {
  const auto add = [&](const std::string& aMessage, uint16_t aSeverity) {
    aOut.push_back({NewEventId(), StationNode(aObject), GUIDToString(aObject.GUID()), aTime, aNow, aMessage,
                    aSeverity, &aObject});
  };
  // The flag decides, not the text: an error with an empty text is still sent, while a warning
  // exists only through its text.
  if (aObject.Error()) add(aObject.ErrorString(), 800);
  if (!aObject.WarningString().empty()) add(aObject.WarningString(), 500);
}

// Brings the number kinds to double so that they compare across types: Severity is held as
// uint16_t, while a client's literal may arrive as int64_t. The comma returns true after the
// assignment, so a value of 0 still counts as a number. A Boolean is not a number here.
bool Numeric(const TUaFieldValue& aValue, double& aOut) {
  if (const auto* u = std::get_if<uint16_t>(&aValue)) return aOut = *u, true;
  if (const auto* i = std::get_if<int64_t>(&aValue)) return aOut = static_cast<double>(*i), true;
  if (const auto* d = std::get_if<double>(&aValue)) return aOut = *d, true;
  return false;
}

// -1, 0, 1; or 2 when the two cannot be compared.
int Compare(const TUaFieldValue& aA, const TUaFieldValue& aB) {
  double a = 0, b = 0;
  if (Numeric(aA, a) && Numeric(aB, b)) return a < b ? -1 : (a > b ? 1 : 0);
  // Two nulls do not compare as equal either; a filter finds null through IsNull.
  if (aA.index() != aB.index() || aA.index() == 0) return 2;
  if (const auto* t = std::get_if<TUaDateTime>(&aA)) {
    const int64_t x = t->UnixMs, y = std::get<TUaDateTime>(aB).UnixMs;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (const auto* s = std::get_if<std::string>(&aA)) {
    const int c = s->compare(std::get<std::string>(aB));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (const auto* t = std::get_if<TUaText>(&aA)) {
    const int c = t->Text.compare(std::get<TUaText>(aB).Text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Node ids, byte strings and Booleans only equal or differ.
  return aA == aB ? 0 : 2;
}

// The operand counts each operator takes: {least, most}.
std::pair<std::size_t, std::size_t> OperandCount(TUaFilterOperator aOp) {
  // InList takes the value sought and up to 255 candidates. The default also covers operators the
  // station does not run, but Compile refuses those before it looks at the count.
  switch (aOp) {
    case TUaFilterOperator::IsNull:
    case TUaFilterOperator::Not:
    case TUaFilterOperator::OfType: return {1, 1};
    case TUaFilterOperator::Between: return {3, 3};
    case TUaFilterOperator::InList: return {2, 256};
    default: return {2, 2};
  }
}

// An operator added here needs its case in Evaluate too, where the default yields Null, and one in
// OperandCount unless it takes two operands.
bool Supported(TUaFilterOperator aOp) {
  switch (aOp) {
    case TUaFilterOperator::Equals:
    case TUaFilterOperator::IsNull:
    case TUaFilterOperator::GreaterThan:
    case TUaFilterOperator::LessThan:
    case TUaFilterOperator::GreaterThanOrEqual:
    case TUaFilterOperator::LessThanOrEqual:
    case TUaFilterOperator::Not:
    case TUaFilterOperator::Between:
    case TUaFilterOperator::InList:
    case TUaFilterOperator::And:
    case TUaFilterOperator::Or:
    case TUaFilterOperator::OfType: return true;
    default: return false;
  }
}

// The field a select clause or an operand names; Good or why not.
uint32_t FieldOf(const TUaSimpleOperand& aOperand, TUaEventField& aField) {
  // Set before any check, because Compile stores the field even for a refused clause, and None
  // later selects a null.
  aField = TUaEventField::None;
  if (!(aOperand.TypeDefinition.IsNull() || aOperand.TypeDefinition == TUaNodeRef::Num(0, kUaBaseEventType)))
    return BadNodeIdUnknown;
  // The node itself (a condition's id): no field of a simple event.
  if (aOperand.AttributeId == attr::NodeId && aOperand.BrowsePath.empty()) return Good;
  if (aOperand.AttributeId != attr::Value) return BadAttributeIdInvalid;
  // Exactly one name, in namespace 0: the path 0:Severity is looked up, while an empty or a
  // two-step path is refused.
  if (aOperand.BrowsePath.size() != 1 || aOperand.BrowsePath[0].first != 0) return BadBrowseNameInvalid;
  aField = EventFieldByName(aOperand.BrowsePath[0].second);
  return aField == TUaEventField::None ? BadBrowseNameInvalid : Good;
}

}  // namespace

TUaNodeRef StationNode(const IGUIDAble& aObject) { return TUaNodeRef::Str(1, GUIDToString(aObject.GUID())); }

// The match is exact, case included. A new field needs an entry here and a case in
// EventFieldValue.
TUaEventField EventFieldByName(std::string_view aName) {
  static constexpr std::pair<std::string_view, TUaEventField> kNames[] = {
      {"EventId", TUaEventField::EventId},       {"EventType", TUaEventField::EventType},
      {"SourceNode", TUaEventField::SourceNode}, {"SourceName", TUaEventField::SourceName},
      {"Time", TUaEventField::Time},             {"ReceiveTime", TUaEventField::ReceiveTime},
      {"Message", TUaEventField::Message},       {"Severity", TUaEventField::Severity},
  };
  for (const auto& [name, field] : kNames)
    if (name == aName) return field;
  return TUaEventField::None;
}

// The wrapper types matter to Compare: a time leaves as TUaDateTime and not as a bare integer, so
// it is compared with other times and not with numbers.
TUaFieldValue EventFieldValue(const TUaEventRecord& aEvent, TUaEventField aField) {
  switch (aField) {
    case TUaEventField::EventId: return aEvent.EventId;
    case TUaEventField::EventType: return TUaNodeRef::Num(0, kUaBaseEventType);
    case TUaEventField::SourceNode: return aEvent.SourceNode;
    case TUaEventField::SourceName: return aEvent.SourceName;
    case TUaEventField::Time: return TUaDateTime{aEvent.TimeMs};
    case TUaEventField::ReceiveTime: return TUaDateTime{aEvent.ReceiveTimeMs};
    case TUaEventField::Message: return TUaText{aEvent.Message};
    case TUaEventField::Severity: return aEvent.Severity;
    case TUaEventField::None: break;
  }
  return {};
}

// Nothing is remembered between calls: an error that still stands at the next call gives a new
// record with a new id.
std::vector<TUaEventRecord> GatherUaEvents(const TDevice& aDevice, int64_t aNowUnixMs) {
  std::vector<TUaEventRecord> events;
  // Rounds to the nearest second: 12499 becomes 12000 and 12500 becomes 13000. The event time can
  // thus lie up to half a second after the poll.
  const int64_t time = (aDevice.LastPoll() + 500) / 1000 * 1000;
  ObjectEvents(aDevice, time, aNowUnixMs, events);
  for (const auto& channel : aDevice.Channels()) {
    ObjectEvents(*channel, time, aNowUnixMs, events);
    for (const auto& parameter : channel->Parameters()) {
      ObjectEvents(*parameter, time, aNowUnixMs, events);
      for (const auto& threshold : parameter->Thresholds())
        // A threshold has no node of its own: its parameter is the source
        // a client finds, the threshold's GUID text names it.
        if (threshold->Violated())
          events.push_back({NewEventId(), StationNode(*parameter), GUIDToString(threshold->GUID()), time, aNowUnixMs,
                            threshold->Description(), ThresholdSeverity(*threshold), threshold.get()});
    }
  }
  return events;
}

// After a refusal both lists are empty, and an empty where-list lets every event pass, so the
// filter may be used only when the status is Good.
uint32_t TUaEventFilter::Compile(const TUaEventFilterSpec& aSpec, TUaEventFilterResult& aResult) {
  aResult = {};
  FSelect.clear();
  FWhere.clear();
  if (aSpec.Select.empty() || aSpec.Select.size() > kUaMaxSelectClauses || aSpec.Where.size() > kUaMaxWhereElements)
    return BadEventFilterInvalid;
  bool anyField = false;
  for (const TUaSimpleOperand& clause : aSpec.Select) {
    TUaEventField field;
    // Refused clauses keep their place: for Severity, an unknown name and Time, Select later
    // returns three values with a null in the middle. One good clause is enough to accept the
    // select list.
    aResult.SelectResults.push_back(FieldOf(clause, field));
    FSelect.push_back(field);
    anyField = anyField || aResult.SelectResults.back() == Good;
  }
  bool whereGood = true;
  std::vector<TUaElementResult> elements(aSpec.Where.size());
  for (std::size_t e = 0; e < aSpec.Where.size(); ++e) {
    const TUaFilterElement& element = aSpec.Where[e];
    TUaElementResult& result = elements[e];
    const auto [least, most] = OperandCount(element.Operator);
    // The order decides which status the client sees: first a number beyond the known operators,
    // then a known operator that is not run here, then a wrong operand count.
    if (static_cast<uint32_t>(element.Operator) > static_cast<uint32_t>(TUaFilterOperator::BitwiseOr))
      result.Status = BadFilterOperatorInvalid;
    else if (!Supported(element.Operator))
      result.Status = BadFilterOperatorUnsupported;
    else if (element.Operands.size() < least || element.Operands.size() > most)
      result.Status = BadFilterOperandCountMismatch;
    for (const TUaFilterOperand& operand : element.Operands) {
      uint32_t status = Good;
      switch (operand.Kind) {
        case TUaFilterOperand::TKind::Element:
          // Only later elements: no cycles, and evaluation ends.
          if (operand.Index <= e || operand.Index >= aSpec.Where.size()) status = BadFilterOperandInvalid;
          break;
        case TUaFilterOperand::TKind::Literal:
          // Only a literal's type is known at this point. A field given to OfType is accepted and
          // judged in Evaluate, where anything but a node id gives False.
          if (element.Operator == TUaFilterOperator::OfType && !std::holds_alternative<TUaNodeRef>(operand.Literal))
            status = BadFilterLiteralInvalid;
          break;
        case TUaFilterOperand::TKind::SimpleAttribute: {
          TUaEventField field;
          status = FieldOf(operand.Attribute, field);
          // The condition id is good in a select clause, where it yields null, but a where-clause
          // has no value to work on.
          if (status == Good && field == TUaEventField::None) status = BadFilterOperandInvalid;
          break;
        }
        case TUaFilterOperand::TKind::Unsupported: status = BadFilterOperandInvalid; break;
      }
      result.OperandStatus.push_back(status);
      // Keeps the first reason: an element already refused for its operator or count retains that
      // status, though its operands are still checked and reported.
      if (status != Good && result.Status == Good) result.Status = BadFilterOperandInvalid;
    }
    if (result.Status != Good) whereGood = false;
  }
  if (!whereGood) {
    // Operand lists stay only where an operand failed. The elements themselves all stay, so their
    // positions match the client's where-clause.
    for (TUaElementResult& r : elements)
      if (std::all_of(r.OperandStatus.begin(), r.OperandStatus.end(), [](uint32_t s) { return s == Good; }))
        r.OperandStatus.clear();
    aResult.WhereResults = std::move(elements);
    FSelect.clear();
    return BadContentFilterInvalid;
  }
  if (!anyField) {
    FSelect.clear();
    return BadEventFilterInvalid;
  }
  // Stored only once every element has passed, which is why Evaluate can index elements and
  // operands without checking bounds.
  FWhere = aSpec.Where;
  return Good;
}

// Calls Evaluate for an Element operand, which may call back here. A Null result becomes an empty
// value, so the enclosing operator sees it as null and not as false.
TUaFieldValue TUaEventFilter::Operand(const TUaFilterOperand& aOperand, const TUaEventRecord& aEvent) const {
  switch (aOperand.Kind) {
    case TUaFilterOperand::TKind::Literal: return aOperand.Literal;
    case TUaFilterOperand::TKind::SimpleAttribute: {
      TUaEventField field;
      // The status is not needed: Compile accepted this operand with the same function.
      FieldOf(aOperand.Attribute, field);
      return EventFieldValue(aEvent, field);
    }
    case TUaFilterOperand::TKind::Element: {
      const TTri t = Evaluate(aOperand.Index, aEvent);
      if (t == TTri::Null) return {};
      return t == TTri::True;
    }
    case TUaFilterOperand::TKind::Unsupported: break;
  }
  return {};
}

// The recursion ends because each Element operand points to a higher index; with at most 64
// elements it goes no deeper than 64.
TUaEventFilter::TTri TUaEventFilter::Evaluate(uint32_t aIndex, const TUaEventRecord& aEvent) const {
  const TUaFilterElement& element = FWhere[aIndex];
  const auto truth = [](bool b) { return b ? TTri::True : TTri::False; };
  const auto operand = [&](std::size_t i) { return Operand(element.Operands[i], aEvent); };
  const auto boolean = [&](std::size_t i) {
    const TUaFieldValue v = operand(i);
    if (const auto* b = std::get_if<bool>(&v)) return truth(*b);
    return TTri::Null;
  };
  // Values that cannot be compared give Null, not False: for Severity > "high" the result is Null,
  // a Not around it is Null too, and the event does not pass.
  const auto compare = [&](auto aPredicate) {
    const int c = Compare(operand(0), operand(1));
    return c == 2 ? TTri::Null : truth(aPredicate(c));
  };
  switch (element.Operator) {
    case TUaFilterOperator::Equals: return compare([](int c) { return c == 0; });
    case TUaFilterOperator::GreaterThan: return compare([](int c) { return c > 0; });
    case TUaFilterOperator::LessThan: return compare([](int c) { return c < 0; });
    case TUaFilterOperator::GreaterThanOrEqual: return compare([](int c) { return c >= 0; });
    case TUaFilterOperator::LessThanOrEqual: return compare([](int c) { return c <= 0; });
    case TUaFilterOperator::IsNull: return truth(std::holds_alternative<std::monostate>(operand(0)));
    case TUaFilterOperator::Not: {
      const TTri t = boolean(0);
      return t == TTri::Null ? t : truth(t == TTri::False);
    }
    case TUaFilterOperator::And: {
      const TTri a = boolean(0), b = boolean(1);
      // One False decides even beside a Null; True with Null stays Null.
      if (a == TTri::False || b == TTri::False) return TTri::False;
      return a == TTri::True && b == TTri::True ? TTri::True : TTri::Null;
    }
    case TUaFilterOperator::Or: {
      const TTri a = boolean(0), b = boolean(1);
      // The mirror of And: one True decides even beside a Null; False with Null stays Null.
      if (a == TTri::True || b == TTri::True) return TTri::True;
      return a == TTri::False && b == TTri::False ? TTri::False : TTri::Null;
    }
    case TUaFilterOperator::Between: {
      const TUaFieldValue v = operand(0);
      const int low = Compare(v, operand(1)), high = Compare(v, operand(2));
      if (low == 2 || high == 2) return TTri::Null;
      // Both ends belong to the range: a severity of 500 lies between 500 and 800.
      return truth(low >= 0 && high <= 0);
    }
    case TUaFilterOperator::InList: {
      const TUaFieldValue v = operand(0);
      // Operand 0 is the value sought, so the list starts at 1. A candidate of another type counts
      // as no match, and the result is never Null.
      for (std::size_t i = 1; i < element.Operands.size(); ++i)
        if (Compare(v, operand(i)) == 0) return TTri::True;
      return TTri::False;
    }
    case TUaFilterOperator::OfType: {
      // Every event of the station is a base event, and nothing more.
      const TUaFieldValue v = operand(0);
      const auto* type = std::get_if<TUaNodeRef>(&v);
      return truth(type != nullptr && *type == TUaNodeRef::Num(0, kUaBaseEventType));
    }
    default: break;
  }
  return TTri::Null;
}

// Element 0 is the root; other elements count only as far as it refers to them. Null rejects the
// event just as False does.
bool TUaEventFilter::Passes(const TUaEventRecord& aEvent) const {
  return FWhere.empty() || Evaluate(0, aEvent) == TTri::True;
}

std::vector<TUaFieldValue> TUaEventFilter::Select(const TUaEventRecord& aEvent) const {
  std::vector<TUaFieldValue> fields;
  fields.reserve(FSelect.size());
  for (TUaEventField field : FSelect) fields.push_back(EventFieldValue(aEvent, field));
  return fields;
}

}  // namespace mrl::ua
