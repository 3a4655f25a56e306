#pragma once
// The secure conversation chunks both sides of a channel exchange, as pure
// functions over the policy primitives: a message split into OPN chunks
// (asymmetric: signed with the sender's key, encrypted for the receiver's
// certificate) or MSG/CLO chunks (symmetric, with the channel's derived
// keys; signed in Sign, signed and encrypted in SignAndEncrypt), each chunk
// within the peer's buffer size; and a received chunk checked, decrypted and
// opened to its sequence header and body. Peer data that fails a check
// raises EUaError (BadSecurityChecksFailed, BadTcpMessageTooLarge,
// BadDecodingError).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "opcserver/ua/UaBinary.h"
#include "opcserver/ua/UaFraming.h"
#include "opcserver/ua/UaSecurityPolicy.h"

namespace mrl::ua {

struct TUaAsymmetricHeader {
  std::string SecurityPolicyUri;
  TByteString SenderCertificate;
  TByteString ReceiverCertificateThumbprint;
  MRL_UA_FIELDS(SecurityPolicyUri, SenderCertificate, ReceiverCertificateThumbprint)
};

struct TUaSequenceHeader {
  uint32_t SequenceNumber = 0;
  uint32_t RequestId = 0;
  MRL_UA_FIELDS(SequenceNumber, RequestId)
};

// What one side of a channel holds for its chunks.
struct TUaChannelKeys {
  const TUaSecurityPolicy* Policy = &TUaSecurityPolicy::None();
  TMessageSecurityMode Mode = TMessageSecurityMode::None;
  std::shared_ptr<const TUaPrivateKey> LocalKey;
  std::shared_ptr<const TUaCertificate> LocalCertificate;
  std::shared_ptr<const TUaCertificate> RemoteCertificate;
  // Derived after the nonces were exchanged: the keys of what we send and
  // of what the peer sends.
  TUaSymmetricKeys Sending;
  TUaSymmetricKeys Receiving;
};

// Sequence numbers: the sender counts up per chunk and wraps to below 1024
// after 4294966271.
inline uint32_t NextUaSequenceNumber(uint32_t aNumber) { return aNumber >= 4294966271u ? 1 : aNumber + 1; }
// Whether aReceived may follow aLast (0: none yet, anything goes).
inline bool UaSequenceFollows(uint32_t aLast, uint32_t aReceived) {
  if (aLast == 0) return aReceived != 0;
  if (aReceived == aLast + 1) return true;
  return aLast > 4294966271u - 1024 && aReceived < 1024;
}

// The chunks of one message. aSequence is the last number sent; it is
// advanced per chunk. Raises EUaError (BadResponseTooLarge) when the
// message needs more chunks or bytes than the peer takes.
std::vector<TByteString> EncodeUaAsymmetricChunks(const TUaChannelKeys& aKeys, uint32_t aChannelId,
                                                  uint32_t aRequestId, uint32_t& aSequence,
                                                  const TByteString& aMessage, const TUaConnectionLimits& aLimits);
std::vector<TByteString> EncodeUaSymmetricChunks(const TUaChannelKeys& aKeys, const char* aType, uint32_t aChannelId,
                                                 uint32_t aTokenId, uint32_t aRequestId, uint32_t& aSequence,
                                                 const TByteString& aMessage, const TUaConnectionLimits& aLimits);

// An OPN chunk's plain part: channel id and asymmetric header, and where
// the encrypted part starts.
struct TUaAsymmetricPrefix {
  uint32_t ChannelId = 0;
  TUaAsymmetricHeader Header;
  std::size_t SecuredOffset = 0;
};
TUaAsymmetricPrefix ReadUaAsymmetricPrefix(const TUaChunk& aChunk);

struct TUaOpenedChunk {
  TUaSequenceHeader Sequence;
  TByteString Body;
};
// Decrypts with aKeys.LocalKey and verifies with aKeys.RemoteCertificate
// (the sender's, from the prefix), unless the policy is None.
TUaOpenedChunk OpenUaAsymmetricChunk(const TUaChunk& aChunk, const TUaAsymmetricPrefix& aPrefix,
                                     const TUaChannelKeys& aKeys);

// A MSG or CLO chunk's channel id and token id.
struct TUaSymmetricPrefix {
  uint32_t ChannelId = 0;
  uint32_t TokenId = 0;
};
TUaSymmetricPrefix ReadUaSymmetricPrefix(const TUaChunk& aChunk);
// Decrypts and verifies with aReceiving as the mode says.
TUaOpenedChunk OpenUaSymmetricChunk(const TUaChunk& aChunk, const TUaChannelKeys& aKeys,
                                    const TUaSymmetricKeys& aReceiving);

}  // namespace mrl::ua
