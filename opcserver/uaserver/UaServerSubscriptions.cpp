// The subscription services of the OPC UA endpoint: requests decoded from
// the wire become the subscription engine's plain values and its answers the
// wire's structures again. Creating and changing monitored items reads the
// device tree, so those run on the main thread like the other services that
// read the model; the rest only take the engine's own lock.
#include <memory>

#include "core/Device.h"
#include "opcserver/OPCServer.h"
#include "opcserver/uaserver/UaServer.h"
#include "opcserver/uaserver/UaSubscriptions.h"

namespace mrl::ua {

namespace {

// Turns a wire node id into the engine's reference, which holds just a number or a string within a
// namespace. A GUID or opaque id becomes a string reference whose leading \x01 sets it apart from
// a String id spelling the same text. That is one way: NodeIdOf turns such a reference into a
// String id, not back into the GUID.
TUaNodeRef NodeRef(const TNodeId& aId) {
  switch (aId.Kind) {
    case TNodeId::TKind::Numeric:
      return TUaNodeRef::Num(aId.Namespace, aId.Numeric);
    case TNodeId::TKind::String:
      return TUaNodeRef::Str(aId.Namespace, aId.String);
    default:
      // No node of the station has a GUID or opaque id: one that is unknown.
      return TUaNodeRef::Str(aId.Namespace, "\x01" + aId.ToString());
  }
}

// Reverse of NodeRef for numeric and string ids; IsString decides which of the two members is
// read.
TNodeId NodeIdOf(const TUaNodeRef& aRef) {
  return aRef.IsString ? TNodeId::Text(aRef.Namespace, aRef.String) : TNodeId(aRef.Namespace, aRef.Numeric);
}

// Reduces a wire variant to the smaller set of types the engine compares and stores. Arrays and
// variants without a value give a default field value, and the check has to come before Scalar(),
// which needs one value to read.
TUaFieldValue FieldOf(const TVariant& aValue) {
  if (aValue.IsArray || aValue.Values.empty()) return {};
  const TScalar& v = aValue.Scalar();
  return std::visit(
      [](const auto& x) -> TUaFieldValue {
        using T = std::decay_t<decltype(x)>;
        // The branches are chosen at compile time by the scalar's type. Bool, UInt16, Double and
        // String pass unchanged, Float widens to double, and the other integers listed become
        // int64_t: an SByte of -5 arrives as the 64-bit -5. A localized text keeps its text but
        // loses its locale. A type without a branch ends as monostate, so a new scalar type needs
        // a branch here to be carried.
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, uint16_t> || std::is_same_v<T, double> ||
                      std::is_same_v<T, std::string>)
          return x;
        else if constexpr (std::is_same_v<T, float>)
          return static_cast<double>(x);
        else if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> ||
                           std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, int64_t>)
          return static_cast<int64_t>(x);
        else if constexpr (std::is_same_v<T, uint64_t>)
          return static_cast<int64_t>(x);
        else if constexpr (std::is_same_v<T, TNodeId>)
          return NodeRef(x);
        else if constexpr (std::is_same_v<T, TLocalizedText>)
          return TUaText{x.Text};
        else if constexpr (std::is_same_v<T, TByteString>)
          return TUaBytes(x.begin(), x.end());
        else if constexpr (std::is_same_v<T, TDateTime>)
          return TUaDateTime{x.ToUnixMs()};
        else
          return std::monostate{};
      },
      v);
}

// Way back to the wire for sampled values and event fields. It does not restore the type FieldOf
// started from: an Int32 7 held as int64_t 7 goes out as a 64-bit integer, and a localized text
// goes out with an empty locale.
TVariant VariantOf(const TUaFieldValue& aValue) {
  return std::visit(
      [](const auto& x) -> TVariant {
        using T = std::decay_t<decltype(x)>;
        // monostate becomes a null variant and not an error, so an event field without a value can
        // still take its place in the list.
        if constexpr (std::is_same_v<T, std::monostate>)
          return TVariant();
        else if constexpr (std::is_same_v<T, TUaNodeRef>)
          return TVariant(TScalar(NodeIdOf(x)));
        else if constexpr (std::is_same_v<T, TUaText>)
          return TVariant(TScalar(TLocalizedText{"", x.Text}));
        else if constexpr (std::is_same_v<T, TUaBytes>)
          return TVariant(TScalar(TByteString(x.begin(), x.end())));
        else if constexpr (std::is_same_v<T, TUaDateTime>)
          return TVariant(TScalar(TDateTime::FromUnixMs(x.UnixMs)));
        else
          return TVariant(TScalar(x));
      },
      aValue);
}

// Sets just the parts that carry something. A status of 0 is Good, which a data value without a
// status means anyway, and a time of 0 stands for no timestamp. A sample with Status 0, SourceMs
// 1700000000000 and ServerMs 0 therefore goes out with its value and source timestamp alone.
TDataValue DataValueOf(const TUaSampledValue& aValue) {
  TDataValue v;
  if (!std::holds_alternative<std::monostate>(aValue.Value)) v.Value = VariantOf(aValue.Value);
  if (aValue.Status != 0) v.Status = aValue.Status;
  if (aValue.SourceMs != 0) v.SourceTimestamp = TDateTime::FromUnixMs(aValue.SourceMs);
  if (aValue.ServerMs != 0) v.ServerTimestamp = TDateTime::FromUnixMs(aValue.ServerMs);
  return v;
}

// Names an event field by type, browse path and attribute. The path keeps its order, since each
// name is looked up below the one before it.
TUaSimpleOperand SimpleOperandOf(const TSimpleAttributeOperand& aOperand) {
  TUaSimpleOperand o;
  // A client may leave the type out; the field is then taken from BaseEventType, the root of the
  // event types.
  o.TypeDefinition = aOperand.TypeDefinitionId.IsNull() ? TUaNodeRef::Num(0, kUaBaseEventType)
                                                        : NodeRef(aOperand.TypeDefinitionId);
  for (const TQualifiedName& n : aOperand.BrowsePath) o.BrowsePath.emplace_back(n.Namespace, n.Name);
  o.AttributeId = aOperand.AttributeId;
  return o;
}

// Converts one operand of a where clause. An element operand refers to another element of the same
// clause by index, a literal goes through FieldOf, and a simple attribute names an event field.
TUaFilterOperand OperandOf(const TExtensionObject& aOperand) {
  if (IsExtensionObjectOf<TElementOperand>(aOperand))
    return TUaFilterOperand::Element(ExtensionObjectOf<TElementOperand>(aOperand).Index);
  if (IsExtensionObjectOf<TLiteralOperand>(aOperand))
    return TUaFilterOperand::Value(FieldOf(ExtensionObjectOf<TLiteralOperand>(aOperand).Value));
  if (IsExtensionObjectOf<TSimpleAttributeOperand>(aOperand)) {
    TUaFilterOperand o;
    o.Kind = TUaFilterOperand::TKind::SimpleAttribute;
    o.Attribute = SimpleOperandOf(ExtensionObjectOf<TSimpleAttributeOperand>(aOperand));
    return o;
  }
  TUaFilterOperand o;
  // An operand of another kind is kept and marked, not dropped, so the operands after it keep
  // their positions and the engine sees the count the client sent.
  o.Kind = TUaFilterOperand::TKind::Unsupported;
  return o;
}

// Shared by creating and modifying items. The interval and queue size are the client's wishes,
// passed on as they came; the revised values come back in the engine's results. Exactly one of
// three outcomes applies to a filter that is present: data change, event, or unsupported.
TUaMonitoringParameters ParametersOf(const TMonitoringParameters& aParameters) {
  TUaMonitoringParameters p;
  p.ClientHandle = aParameters.ClientHandle;
  p.SamplingInterval = aParameters.SamplingInterval;
  p.QueueSize = aParameters.QueueSize;
  p.DiscardOldest = aParameters.DiscardOldest;
  const TExtensionObject& filter = aParameters.Filter;
  // Without a filter neither DataFilter nor EventFilter is set. This must come before the type
  // checks, or an absent filter would fall to the last branch and be marked unsupported.
  if (filter.Encoding == TExtensionObject::TEncoding::None) return p;
  if (IsExtensionObjectOf<TDataChangeFilter>(filter)) {
    const auto f = ExtensionObjectOf<TDataChangeFilter>(filter);
    // The trigger is carried as its number, and the deadband type and value are not judged here.
    p.DataFilter = TUaDataChangeFilterSpec{static_cast<uint32_t>(f.Trigger), f.DeadbandType, f.DeadbandValue};
  } else if (IsExtensionObjectOf<TEventFilter>(filter)) {
    const auto f = ExtensionObjectOf<TEventFilter>(filter);
    TUaEventFilterSpec spec;
    // The order of the select clauses matters: an event's fields are reported by position, so the
    // client matches them to its clauses by index.
    for (const auto& s : f.SelectClauses) spec.Select.push_back(SimpleOperandOf(s));
    for (const auto& e : f.WhereClause.Elements) {
      TUaFilterElement element;
      // The cast carries the wire's number over, so both operator enums must keep the same values.
      // Elements keep their order too, because element operands point at them by index.
      element.Operator = static_cast<TUaFilterOperator>(e.FilterOperator);
      for (const auto& o : e.FilterOperands) element.Operands.push_back(OperandOf(o));
      spec.Where.push_back(std::move(element));
    }
    p.EventFilter = std::move(spec);
  } else {
    // Flagged instead of failing the conversion, so one item with an unknown filter does not stop
    // the others in the call from reaching the engine.
    p.UnsupportedFilter = true;
  }
  return p;
}

// An item without an event filter result gets an empty extension object. Otherwise the select and
// where statuses are copied in the engine's order, which lets the client tell which clause or
// operand each one belongs to.
TExtensionObject FilterResultOf(const std::optional<TUaEventFilterResult>& aResult) {
  if (!aResult) return {};
  TEventFilterResult r;
  r.SelectClauseResults = aResult->SelectResults;
  for (const auto& e : aResult->WhereResults) {
    TContentFilterElementResult element;
    element.StatusCode = e.Status;
    element.OperandStatusCodes = e.OperandStatus;
    r.WhereClauseResult.ElementResults.push_back(std::move(element));
  }
  return MakeExtensionObject(r);
}

// Builds the message for both Publish and Republish. Data changes, events and a status change each
// become at most one entry, in that order: two data changes and one event give two entries, the
// first holding two items.
TNotificationMessage MessageOf(const TUaNotificationMessage& aMessage) {
  TNotificationMessage m;
  m.SequenceNumber = aMessage.SequenceNumber;
  m.PublishTime = TDateTime::FromUnixMs(aMessage.PublishTimeMs);
  // Empty lists add no entry. A keep-alive message is recognised by having no notification data,
  // so an empty data change entry here would make it look like a real notification.
  if (!aMessage.DataChanges.empty()) {
    TDataChangeNotification data;
    for (const auto& n : aMessage.DataChanges) data.MonitoredItems.push_back({n.ClientHandle, DataValueOf(n.Value)});
    m.NotificationData.push_back(MakeExtensionObject(data));
  }
  if (!aMessage.Events.empty()) {
    TEventNotificationList events;
    for (const auto& e : aMessage.Events) {
      TEventFieldList fields;
      fields.ClientHandle = e.ClientHandle;
      // A field without a value is still pushed, as a null variant; skipping it would shift the
      // later fields against the select clauses.
      for (const auto& f : e.Fields) fields.EventFields.push_back(VariantOf(f));
      events.Events.push_back(std::move(fields));
    }
    m.NotificationData.push_back(MakeExtensionObject(events));
  }
  if (aMessage.StatusChange) {
    TStatusChangeNotification change;
    change.Status = *aMessage.StatusChange;
    m.NotificationData.push_back(MakeExtensionObject(change));
  }
  return m;
}

// The braces fill the engine's structure by position, so this order must follow the order of its
// members. The two integers after the lifetime, and the flag and priority, would convert silently
// if swapped.
TUaSubscriptionParameters SubscriptionParameters(double aInterval, uint32_t aLifetime, uint32_t aKeepAlive,
                                                 uint32_t aPerPublish, bool aEnabled, uint8_t aPriority) {
  return {aInterval, aLifetime, aKeepAlive, aPerPublish, aEnabled, aPriority};
}

// Relies on both enums using the same numbers, as the other enum casts here do.
TUaTimestamps TimestampsOf(TTimestampsToReturn aWhich) { return static_cast<TUaTimestamps>(aWhich); }

}  // namespace

// Returns true when the request is one of the subscription services and has been taken over,
// whether it was answered already or will be by queued work or the publish callback. False means
// the type is not one of these and nothing was answered, so the caller still owes the client a
// reply.
bool TUaServer::Subscriptions(const TUaSessionPtr& aSession, const TUaRequest& aRequest,
                              const std::shared_ptr<TUaResponder>& aResponder) {
  // Sorts out foreign requests before the engine is looked at, so that without an engine just the
  // subscription services are refused. A new service needs a case in both switches.
  switch (aRequest.TypeId) {
    case TCreateSubscriptionRequest::kTypeId:
    case TModifySubscriptionRequest::kTypeId:
    case TDeleteSubscriptionsRequest::kTypeId:
    case TSetPublishingModeRequest::kTypeId:
    case TCreateMonitoredItemsRequest::kTypeId:
    case TModifyMonitoredItemsRequest::kTypeId:
    case TDeleteMonitoredItemsRequest::kTypeId:
    case TPublishRequest::kTypeId:
    case TRepublishRequest::kTypeId:
      break;
    default:
      return false;
  }
  if (FSubscriptions == nullptr) {
    aResponder->Fault(status::BadServiceUnsupported);
    return true;
  }
  TUaSubscriptions& subs = *FSubscriptions;
  // The user's rights as the session's server object sees them, on the main
  // thread where the engine asks.
  TUaSubsSession who;
  who.Session = aSession->Number;
  // The check holds the session weakly, so a copy kept by the engine does not keep an ended
  // session alive. Once the session or its server object is gone, it answers that nothing is
  // accessible.
  who.Accessible = [weak = std::weak_ptr<TUaSession>(aSession)](const IGUIDAble& aObject) {
    const auto s = weak.lock();
    return s && s->Server && s->Server->Accessible(&aObject);
  };
  switch (aRequest.TypeId) {
    case TCreateSubscriptionRequest::kTypeId: {
      const auto r = aRequest.Decode<TCreateSubscriptionRequest>();
      const auto revised = subs.CreateSubscription(
          who, SubscriptionParameters(r.RequestedPublishingInterval, r.RequestedLifetimeCount,
                                      r.RequestedMaxKeepAliveCount, r.MaxNotificationsPerPublish, r.PublishingEnabled,
                                      r.Priority));
      // The comma sends the fault and then returns true: a refused request still counts as
      // handled. The same form is used for the other faults below.
      if (revised.Status != status::Good) return aResponder->Fault(revised.Status), true;
      TCreateSubscriptionResponse response;
      response.SubscriptionId = revised.SubscriptionId;
      response.RevisedPublishingInterval = revised.PublishingInterval;
      response.RevisedLifetimeCount = revised.LifetimeCount;
      response.RevisedMaxKeepAliveCount = revised.MaxKeepAliveCount;
      aResponder->Send(std::move(response));
      return true;
    }
    case TModifySubscriptionRequest::kTypeId: {
      const auto r = aRequest.Decode<TModifySubscriptionRequest>();
      // The modify request has no publishing flag, so true merely fills that parameter; the flag
      // travels in the SetPublishingMode request.
      const auto revised = subs.ModifySubscription(
          who, r.SubscriptionId,
          SubscriptionParameters(r.RequestedPublishingInterval, r.RequestedLifetimeCount,
                                 r.RequestedMaxKeepAliveCount, r.MaxNotificationsPerPublish, true, r.Priority));
      if (revised.Status != status::Good) return aResponder->Fault(revised.Status), true;
      TModifySubscriptionResponse response;
      response.RevisedPublishingInterval = revised.PublishingInterval;
      response.RevisedLifetimeCount = revised.LifetimeCount;
      response.RevisedMaxKeepAliveCount = revised.MaxKeepAliveCount;
      aResponder->Send(std::move(response));
      return true;
    }
    case TDeleteSubscriptionsRequest::kTypeId: {
      const auto r = aRequest.Decode<TDeleteSubscriptionsRequest>();
      // An empty list faults the whole call before the engine is asked, as there would be no
      // result to report.
      if (r.SubscriptionIds.empty()) return aResponder->Fault(status::BadNothingToDo), true;
      TDeleteSubscriptionsResponse response;
      response.Results = subs.DeleteSubscriptions(who, r.SubscriptionIds);
      aResponder->Send(std::move(response));
      return true;
    }
    case TSetPublishingModeRequest::kTypeId: {
      const auto r = aRequest.Decode<TSetPublishingModeRequest>();
      if (r.SubscriptionIds.empty()) return aResponder->Fault(status::BadNothingToDo), true;
      TSetPublishingModeResponse response;
      response.Results = subs.SetPublishingMode(who, r.PublishingEnabled, r.SubscriptionIds);
      aResponder->Send(std::move(response));
      return true;
    }
    case TCreateMonitoredItemsRequest::kTypeId: {
      // The decoded request is shared because the work outlives this call and std::function needs
      // a copyable callable; copies of it then share one request.
      auto r = std::make_shared<TCreateMonitoredItemsRequest>(aRequest.Decode<TCreateMonitoredItemsRequest>());
      std::vector<TUaMonitoredItemCreate> items;
      // The items are converted here on the connection's thread, which leaves just the engine's
      // part for the main thread.
      for (const auto& i : r->ItemsToCreate) {
        TUaMonitoredItemCreate c;
        c.Node = NodeRef(i.ItemToMonitor.NodeId);
        c.AttributeId = i.ItemToMonitor.AttributeId;
        c.IndexRange = i.ItemToMonitor.IndexRange;
        c.Mode = static_cast<TUaMonitoringMode>(i.MonitoringMode);
        c.Parameters = ParametersOf(i.RequestedParameters);
        items.push_back(std::move(c));
      }
      // The engine resolves the nodes on the main thread: there, it runs at once.
      OnMainThread(aSession, aResponder,
                   [&subs, who, r, items = std::move(items), aResponder](TUaSession&) {
                     // Two levels of outcome: result speaks for the call as a whole and becomes a
                     // fault, while each item's own status travels in the response, so one refused
                     // item does not fail the others. The captured subs refers to the engine
                     // itself, not to a local of this call, so the engine must outlive the queued
                     // work.
                     uint32_t result = status::Good;
                     const auto results =
                         subs.CreateMonitoredItems(who, r->SubscriptionId, TimestampsOf(r->TimestampsToReturn), items,
                                                   result);
                     if (result != status::Good) return void(aResponder->Fault(result));
                     TCreateMonitoredItemsResponse response;
                     for (const auto& x : results)
                       response.Results.push_back({x.Status, x.MonitoredItemId, x.RevisedSamplingInterval,
                                                   x.RevisedQueueSize, FilterResultOf(x.FilterResult)});
                     aResponder->Send(std::move(response));
                   });
      return true;
    }
    case TModifyMonitoredItemsRequest::kTypeId: {
      auto r = std::make_shared<TModifyMonitoredItemsRequest>(aRequest.Decode<TModifyMonitoredItemsRequest>());
      std::vector<TUaMonitoredItemModify> items;
      for (const auto& i : r->ItemsToModify) items.push_back({i.MonitoredItemId, ParametersOf(i.RequestedParameters)});
      // Queued like creation, with the request, items and responder owned by the work. Refusals by
      // the queue or the deadline are answered inside OnMainThread, so nothing is sent from here.
      OnMainThread(aSession, aResponder,
                   [&subs, who, r, items = std::move(items), aResponder](TUaSession&) {
                     uint32_t result = status::Good;
                     const auto results =
                         subs.ModifyMonitoredItems(who, r->SubscriptionId, TimestampsOf(r->TimestampsToReturn), items,
                                                   result);
                     if (result != status::Good) return void(aResponder->Fault(result));
                     TModifyMonitoredItemsResponse response;
                     for (const auto& x : results)
                       response.Results.push_back(
                           {x.Status, x.RevisedSamplingInterval, x.RevisedQueueSize, FilterResultOf(x.FilterResult)});
                     aResponder->Send(std::move(response));
                   });
      return true;
    }
    case TDeleteMonitoredItemsRequest::kTypeId: {
      const auto r = aRequest.Decode<TDeleteMonitoredItemsRequest>();
      uint32_t result = status::Good;
      // Runs directly on the connection's thread, since removing items does not need the device
      // tree. The status in result is checked before the per-item results are used.
      const auto results = subs.DeleteMonitoredItems(who, r.SubscriptionId, r.MonitoredItemIds, result);
      if (result != status::Good) return aResponder->Fault(result), true;
      TDeleteMonitoredItemsResponse response;
      response.Results = results;
      aResponder->Send(std::move(response));
      return true;
    }
    case TPublishRequest::kTypeId: {
      const auto r = aRequest.Decode<TPublishRequest>();
      std::vector<TUaAcknowledgement> acks;
      for (const auto& a : r.SubscriptionAcknowledgements) acks.push_back({a.SubscriptionId, a.SequenceNumber});
      // The answer comes through the callback, which may run after this method has returned. It
      // therefore holds the responder by shared pointer and captures nothing local. The client's
      // timeout hint is handed on with the request, along with the acknowledgements.
      subs.Publish(who, acks, r.RequestHeader.TimeoutHint, [aResponder](TUaPublishAnswer&& aAnswer) {
        if (aAnswer.ServiceResult != status::Good) return void(aResponder->Fault(aAnswer.ServiceResult));
        TPublishResponse response;
        response.SubscriptionId = aAnswer.SubscriptionId;
        response.AvailableSequenceNumbers = std::move(aAnswer.AvailableSequenceNumbers);
        response.MoreNotifications = aAnswer.MoreNotifications;
        response.NotificationMessage = MessageOf(aAnswer.Message);
        // These are the results for the acknowledgements sent with this request, separate from the
        // notification message, which can belong to any of the session's subscriptions.
        response.Results = std::move(aAnswer.AcknowledgementResults);
        aResponder->Send(std::move(response));
      });
      return true;
    }
    case TRepublishRequest::kTypeId: {
      const auto r = aRequest.Decode<TRepublishRequest>();
      TUaNotificationMessage message;
      // Answered at once, unlike Publish. The message is filled by the engine and is converted
      // after the status is found Good.
      const uint32_t result = subs.Republish(who, r.SubscriptionId, r.RetransmitSequenceNumber, message);
      if (result != status::Good) return aResponder->Fault(result), true;
      TRepublishResponse response;
      response.NotificationMessage = MessageOf(message);
      aResponder->Send(std::move(response));
      return true;
    }
    // Not reached, because the first switch lets through just the types handled above; it gives
    // the compiler a return on each path.
    default:
      return false;
  }
}

}  // namespace mrl::ua
