#pragma once
// What the endpoint hands on: every service request other than the secure
// channel's own and the discovery services goes to an IUaServices with the
// channel's call context and a responder. The endpoint answers GetEndpoints,
// FindServers, OpenSecureChannel and CloseSecureChannel itself.
//
// Threads: Call runs on the connection's thread and must return soon; it
// never waits for the main thread or a device. A handler that needs the main
// thread posts the work there and answers through the responder later, from
// any thread (a Publish waits for notifications). A responder answers once;
// the answers after the first are dropped, and a responder dropped without an
// answer sends BadInternalError, so no request is left without a reply.
// ChannelClosed comes from the connection's thread when a channel ends
// (closed by the client, timed out, broken, or the endpoint stopping); a
// responder of that channel answered afterwards sends nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opcserver/ua/UaBinary.h"
#include "opcserver/ua/UaStructures.h"
#include "opcserver/ua/UaTypes.h"

namespace mrl::ua {

class TUaPrivateKey;  // UaSecurityPolicy.h

// The server's application: its names, instance certificate (DER) and key,
// and the endpoints it offers (as GetEndpoints answers them; CreateSession
// returns them too).
struct TUaServerIdentity {
  std::string ApplicationUri;
  std::string ProductUri;
  TLocalizedText ApplicationName;
  TByteString Certificate;
  std::shared_ptr<const TUaPrivateKey> PrivateKey;
  std::vector<TEndpointDescription> Endpoints;
};

// Who asks, over what.
struct TUaCallContext {
  uint32_t ChannelId = 0;
  TMessageSecurityMode SecurityMode = TMessageSecurityMode::None;
  std::string SecurityPolicyUri;
  // The DER certificate the client opened the channel with (empty with
  // policy None).
  TByteString ClientCertificate;
  std::string PeerAddress;
  // From the request header: the session the request names.
  TNodeId AuthenticationToken;
  std::shared_ptr<const TUaServerIdentity> Server;
};

// One received service request: its encoding id, its header, and the whole
// message for Decode.
struct TUaRequest {
  uint32_t TypeId = 0;
  TRequestHeader Header;
  TByteString Message;
  std::size_t BodyOffset = 0;

  // The request as its structure; raises EUaError (BadDecodingError) when
  // it is another type or does not decode. A Call that raises EUaError is
  // answered with a ServiceFault of its code.
  template <CUaEncodable T>
  T Decode(const TUaLimits& aLimits = {}) const {
    if (TypeId != T::kTypeId) throw EUaError(status::BadRequestTypeInvalid, "request of another type");
    return mrl::ua::Decode<T>(Message.data() + BodyOffset, Message.size() - BodyOffset, aLimits);
  }
};

class TUaResponder {
 public:
  // aSink takes an encoded response message (its encoding id first); it
  // returns false when the channel is gone.
  using TSink = std::function<bool(TByteString aMessage)>;

  TUaResponder(uint32_t aRequestHandle, TSink aSink) : handle_(aRequestHandle), sink_(std::move(aSink)) {}
  ~TUaResponder() {
    if (!answered_.load()) Fault(status::BadInternalError);
  }
  TUaResponder(const TUaResponder&) = delete;
  TUaResponder& operator=(const TUaResponder&) = delete;

  uint32_t RequestHandle() const { return handle_; }
  bool Answered() const { return answered_.load(); }

  // The response with its header's request handle and time filled in; false
  // when it was answered before or the channel is gone.
  template <CUaEncodable T>
  bool Send(T aResponse) {
    if (answered_.exchange(true)) return false;
    aResponse.ResponseHeader.RequestHandle = handle_;
    if (aResponse.ResponseHeader.Timestamp.Ticks == 0) aResponse.ResponseHeader.Timestamp = TDateTime::Now();
    return Deliver(EncodeMessage(aResponse));
  }
  bool Fault(TStatusCode aCode) {
    TServiceFault fault;
    fault.ResponseHeader.ServiceResult = aCode;
    return Send(std::move(fault));
  }

 private:
  bool Deliver(TByteString aMessage) {
    std::lock_guard lock(mutex_);
    TSink sink = std::move(sink_);
    sink_ = nullptr;
    return sink && sink(std::move(aMessage));
  }

  const uint32_t handle_;
  std::atomic<bool> answered_{false};
  std::mutex mutex_;
  TSink sink_;
};

class IUaServices {
 public:
  virtual ~IUaServices() = default;
  virtual void Call(const TUaCallContext& aContext, const TUaRequest& aRequest,
                    std::shared_ptr<TUaResponder> aResponder) = 0;
  virtual void ChannelClosed(uint32_t aChannelId) = 0;
};

}  // namespace mrl::ua
