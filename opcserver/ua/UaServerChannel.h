#pragma once
// The server side of one opc.tcp connection as a state machine without a
// socket: received bytes in, bytes to send out. It takes the Hello within a
// deadline, opens, renews and closes the secure channel, answers
// GetEndpoints and FindServers itself and hands every other request to the
// service handler with a responder whose answer comes back through the
// connection's outbox. Every buffer is bounded: chunks by the negotiated
// receive buffer, messages by our maximum size and chunk count, the requests
// in flight and the answers waiting to go out by fixed counts and bytes. A
// peer that breaks a rule gets an Error message and the connection closes.
//
// One thread drives a channel (the connection's); only the outbox is shared
// with the threads that answer.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opcserver/ua/UaCertificates.h"
#include "opcserver/ua/UaFraming.h"
#include "opcserver/ua/UaSecureConversation.h"
#include "opcserver/ua/UaServices.h"

namespace mrl::ua {

// What a channel is allowed and what it offers.
struct TUaChannelSettings {
  // The clock of the deadlines (Hello, token expiry, idle time).
  std::function<std::chrono::steady_clock::time_point()> Now = [] { return std::chrono::steady_clock::now(); };
  TUaTransportLimits Limits;
  // The modes the endpoint offers; Sign and SignAndEncrypt use
  // Basic256Sha256.
  std::vector<TMessageSecurityMode> SecurityModes{TMessageSecurityMode::SignAndEncrypt};
  std::chrono::milliseconds HelloTimeout{5000};
  // Bounds of the token lifetime a client may ask for; a channel whose
  // token is not renewed within 1.25 lifetimes closes.
  uint32_t MinTokenLifetime = 10000;
  // A channel that carries no service request for this long closes (token
  // renewals alone do not keep it).
  std::chrono::milliseconds IdleTimeout{30 * 60 * 1000};
  uint32_t MaxTokenLifetime = 3600000;
  // Requests handed to the services and not answered yet.
  std::size_t MaxRequestsInFlight = 256;
  // Answers encoded and not yet taken by the socket.
  std::size_t MaxPendingOutput = 32u << 20;
  // Shared by the channels of an endpoint: the bytes of their partial
  // messages together (none: each channel only within its own maximum).
  std::shared_ptr<TUaByteBudget> AssemblyBudget;
};

// Answers waiting for the connection's thread, from any thread. Bounded in
// bytes; a push beyond the bound is refused and marks the outbox
// overflowed, which closes the connection (the peer does not read).
class TUaOutbox {
 public:
  explicit TUaOutbox(std::size_t aMaxBytes);
  ~TUaOutbox();
  TUaOutbox(const TUaOutbox&) = delete;
  TUaOutbox& operator=(const TUaOutbox&) = delete;

  bool Push(uint32_t aRequestId, TByteString aMessage);
  struct TAnswer {
    uint32_t RequestId = 0;
    TByteString Message;
  };
  std::deque<TAnswer> Take();
  // Readable while answers wait (an eventfd); -1 when none could be made.
  int WakeFd() const { return wake_; }
  void Close();
  bool Overflowed() const;
  // Requests handed out and not answered yet.
  std::size_t InFlight() const;
  void Dispatched();

 private:
  mutable std::mutex mutex_;
  std::deque<TAnswer> answers_;
  std::size_t bytes_ = 0;
  std::size_t maxBytes_;
  std::size_t inFlight_ = 0;
  bool closed_ = false;
  bool overflowed_ = false;
  int wake_ = -1;
};

class TUaServerChannel {
 public:
  // aNextChannelId gives a new channel id (unique within the endpoint).
  TUaServerChannel(const TUaChannelSettings& aSettings, std::shared_ptr<const TUaServerIdentity> aIdentity,
                   TUaPki* aPki, IUaServices* aServices, std::string aPeerAddress,
                   std::function<uint32_t()> aNextChannelId);
  ~TUaServerChannel();
  TUaServerChannel(const TUaServerChannel&) = delete;
  TUaServerChannel& operator=(const TUaServerChannel&) = delete;

  // Bytes from the socket; false once the connection is to close (after
  // what Output holds went out).
  bool Received(const uint8_t* aData, std::size_t aSize);
  // Moves the outbox's answers into Output; false once the connection is to
  // close.
  bool TakeAnswers();
  // Checks the deadlines (Hello, OpenSecureChannel, token expiry); false
  // once the connection is to close.
  bool CheckTime();
  // The earliest deadline CheckTime watches.
  std::chrono::steady_clock::time_point NextDeadline() const {
    return state_ == TState::Secured ? std::min(deadline_, idleUntil_) : deadline_;
  }

  // The bytes waiting to be written; the writer erases what it sent.
  TByteString& Output() { return output_; }
  bool Closing() const { return closing_; }
  // How many bytes a read may take (the rest of the largest chunk); 0 while
  // so much output waits that no more requests are taken.
  std::size_t Room() const;
  const std::shared_ptr<TUaOutbox>& Outbox() const { return outbox_; }
  uint32_t ChannelId() const { return channelId_; }
  // Ends the channel: the services hear of it once. Safe to call twice.
  void Close();

 private:
  struct TToken {
    uint32_t Id = 0;
    std::chrono::steady_clock::time_point Expires;
    TUaSymmetricKeys Sending;
    TUaSymmetricKeys Receiving;
  };

  void Chunk(const TUaChunk& aChunk);
  void Hello(const TUaChunk& aChunk);
  void Open(const TUaChunk& aChunk);
  void OpenRequest(const TByteString& aMessage, uint32_t aRequestId);
  void Message(const TUaChunk& aChunk);
  void Request(TByteString aMessage, uint32_t aRequestId);
  void Answer(uint32_t aRequestId, const TByteString& aMessage);
  void Fail(TStatusCode aCode, const std::string& aReason);
  const TToken* FindToken(uint32_t aId) const;
  template <CUaEncodable T>
  void AnswerNow(uint32_t aRequestId, uint32_t aHandle, T aResponse);

  const TUaChannelSettings settings_;
  std::shared_ptr<const TUaServerIdentity> identity_;
  TUaPki* pki_;
  IUaServices* services_;
  const std::string peer_;
  std::function<uint32_t()> nextChannelId_;
  std::shared_ptr<TUaOutbox> outbox_;

  enum class TState { Hello, Open, Secured, Closed } state_ = TState::Hello;
  TUaChunkReader reader_;
  TUaConnectionLimits limits_;
  TUaMessageAssembler assembler_;
  TUaChannelKeys keys_;
  std::vector<TToken> tokens_;  // the newest last; at most two
  uint32_t sendToken_ = 0;
  uint32_t channelId_ = 0;
  uint32_t nextTokenId_ = 1;
  uint32_t receivedSequence_ = 0;
  uint32_t sentSequence_ = 0;
  bool notified_ = false;
  bool closing_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::steady_clock::time_point idleUntil_;
  TByteString output_;
};

}  // namespace mrl::ua
