// Fuzzes the OPC UA binary decoder: a service message of any known type, and
// a bare variant and data value, under tight limits.
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "opcserver/ua/UaStructures.h"

namespace {

using namespace mrl::ua;

using TMessages = std::tuple<
    TServiceFault, TOpenSecureChannelRequest, TOpenSecureChannelResponse, TCloseSecureChannelRequest,
    TCloseSecureChannelResponse, TGetEndpointsRequest, TGetEndpointsResponse, TFindServersRequest,
    TFindServersResponse, TCreateSessionRequest, TCreateSessionResponse, TActivateSessionRequest,
    TActivateSessionResponse, TCloseSessionRequest, TCloseSessionResponse, TAnonymousIdentityToken,
    TUserNameIdentityToken, TBrowseRequest, TBrowseResponse, TBrowseNextRequest, TBrowseNextResponse,
    TTranslateBrowsePathsToNodeIdsRequest, TTranslateBrowsePathsToNodeIdsResponse, TReadRequest, TReadResponse,
    TBuildInfo, TServerStatusDataType, TEUInformation, TRange, TReadRawModifiedDetails, THistoryReadRequest,
    THistoryData, THistoryReadResponse, TCreateSubscriptionRequest, TCreateSubscriptionResponse,
    TModifySubscriptionRequest, TModifySubscriptionResponse, TSetPublishingModeRequest, TSetPublishingModeResponse,
    TDeleteSubscriptionsRequest, TDeleteSubscriptionsResponse, TPublishRequest, TPublishResponse, TRepublishRequest,
    TRepublishResponse, TDataChangeNotification, TEventNotificationList, TStatusChangeNotification,
    TCreateMonitoredItemsRequest, TCreateMonitoredItemsResponse, TModifyMonitoredItemsRequest,
    TModifyMonitoredItemsResponse, TDeleteMonitoredItemsRequest, TDeleteMonitoredItemsResponse, TDataChangeFilter,
    TSimpleAttributeOperand, TLiteralOperand, TElementOperand, TAttributeOperand, TEventFilter, TEventFilterResult>;

template <class T>
void DecodeAs(uint32_t aType, const uint8_t* aData, std::size_t aSize, const TUaLimits& aLimits) {
  // The type number is known only at run time, so the caller tries this template for each message
  // type and all but the matching one return here. An EUaError from decoding or encoding goes up
  // to the caller.
  if (aType != T::kTypeId) return;
  const T value = Decode<T>(aData, aSize, aLimits);
  // What decodes encodes again.
  (void)Encode(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An array length in the input is only a few bytes, yet may claim billions of elements. These
  // limits make such claims, and deep nesting, end in an error instead of exhausting memory or
  // stack.
  TUaLimits limits;
  limits.MaxArrayLength = 1000;
  limits.MaxTotalElements = 10000;
  limits.MaxStringLength = 4096;
  limits.MaxDepth = 8;
  try {
    std::size_t offset = 0;
    // Besides returning the type, the call sets offset to where the message body starts, and the
    // decoding below uses only the bytes from there on.
    const uint32_t type = PeekMessageType(data, size, offset);
    // The default-built tuple is there for its types alone. The fold calls DecodeAs once per type
    // in the tuple's order, and a type number that matches none of them decodes nothing.
    std::apply([&](auto... aTypes) { (DecodeAs<decltype(aTypes)>(type, data + offset, size - offset, limits), ...); },
               TMessages{});
  } catch (const EUaError&) {
  }
  // A separate try block, so that a message refused above does not keep this part from running. It
  // reads the same input again from its first byte, with no type in front.
  try {
    TUaReader reader(data, size, limits);
    TVariant variant;
    // The three values are read from one reader, each starting where the last one ended. An error
    // in any of them skips the rest, the encoding included.
    reader.Read(variant);
    TDataValue value;
    reader.Read(value);
    TDiagnosticInfo diagnostic;
    reader.Read(diagnostic);
    (void)Encode(TLiteralOperand{variant});
  } catch (const EUaError&) {
  }
  return 0;
}
