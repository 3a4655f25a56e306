/*
 * Splits a message into chunks for the wire and opens received chunks back into sequence header
 * and body. On sending, each piece gets its headers, then padding, the final size and a signature,
 * and is encrypted last, as far as policy and mode ask for these steps. Opening goes the other
 * way: decrypt, verify, and only then interpret the padding. On the receiving side the prefix
 * readers come first, since the clear part of a chunk holds what a caller needs to find the keys.
 * No state is kept here; the caller owns the sequence counter that the encoders advance with each
 * chunk.
 */
#include "opcserver/ua/UaSecureConversation.h"

#include <algorithm>

namespace mrl::ua {

namespace {

constexpr std::size_t kSequenceHeaderSize = 8;
constexpr std::size_t kSymmetricHeaderSize = 16;  // chunk header, channel id, token id

[[noreturn]] void ChecksFailed(const char* aText) { throw EUaError(status::BadSecurityChecksFailed, aText); }

// Overwrites four existing bytes, low byte first, so 0x200 becomes 00 02 00 00. The vector must
// already reach aAt + 4, because nothing is appended or range-checked.
void PutUInt32(TByteString& aOut, std::size_t aAt, uint32_t aValue) {
  for (int i = 0; i < 4; ++i) aOut[aAt + static_cast<std::size_t>(i)] = static_cast<uint8_t>(aValue >> (8 * i));
}

// Reads the same low-byte-first form. There is no range check, so callers compare the chunk's size
// with the header size before they call it.
uint32_t GetUInt32(const TByteString& aBytes, std::size_t aAt) {
  return static_cast<uint32_t>(aBytes[aAt]) | (static_cast<uint32_t>(aBytes[aAt + 1]) << 8) |
         (static_cast<uint32_t>(aBytes[aAt + 2]) << 16) | (static_cast<uint32_t>(aBytes[aAt + 3]) << 24);
}

// Lays down the first 12 bytes: three type letters, the chunk type, four size bytes at offset 4
// and the channel id at offset 8. The encoders later patch the size with PutUInt32 at offset 4.
void StartChunk(TByteString& aOut, const char* aType, char aChunkType, uint32_t aChannelId) {
  aOut.insert(aOut.end(), aType, aType + 3);
  aOut.push_back(static_cast<uint8_t>(aChunkType));
  aOut.resize(aOut.size() + 4);  // the size, filled in when known
  TUaWriter writer(aOut);
  writer.Write(aChannelId);
}

// Padding of aCount bytes in total (the size bytes included) so that
// aUsed + padding fills whole blocks: the low byte of the padding's length,
// that many bytes of it, and with aExtra the high byte.
void AppendPadding(TByteString& aOut, std::size_t aPaddingBytes, bool aExtra) {
  // Writes aPaddingBytes + 1 equal bytes, plus the high byte with aExtra. For 300 with aExtra that
  // is 301 bytes of 0x2C and then 0x01, since 300 is 0x012C; for 0 it is a single 0 and the high
  // byte.
  const auto low = static_cast<uint8_t>(aPaddingBytes & 0xFF);
  aOut.push_back(low);
  aOut.insert(aOut.end(), aPaddingBytes, low);
  if (aExtra) aOut.push_back(static_cast<uint8_t>(aPaddingBytes >> 8));
}

std::size_t PaddingFor(std::size_t aUsed, std::size_t aBlock) {
  // A total that already fills whole blocks gets no padding: 64 with blocks of 16 gives 0, while
  // 51 gives 13.
  const std::size_t rest = aUsed % aBlock;
  return rest == 0 ? 0 : aBlock - rest;
}

// The length of the padding at the end of aPlain[aBegin, aEnd) (size bytes
// included), after checking that every padding byte is what it must be.
std::size_t PaddingLength(const TByteString& aPlain, std::size_t aBegin, std::size_t aEnd, bool aExtra) {
  // The size bytes are present even when the padding is empty, so fewer bytes than that cannot be
  // valid. The check also keeps the reads at aEnd - 1 and aEnd - 2 inside the range.
  if (aEnd < aBegin + (aExtra ? 2 : 1)) ChecksFailed("no room for the padding");
  std::size_t count = 0;
  std::size_t sizeAt = 0;
  if (aExtra) {
    const std::size_t high = aPlain[aEnd - 1];
    // The byte before the high byte is the last padding byte or, with no padding, the size byte
    // itself. Both hold the low part of the count, so reading from the end works in either case.
    const std::size_t low = aPlain[aEnd - 2];
    count = (high << 8) | low;
    if (aEnd - aBegin < count + 2) ChecksFailed("padding longer than the chunk");
    sizeAt = aEnd - 2 - count;
  } else {
    count = aPlain[aEnd - 1];
    if (aEnd - aBegin < count + 1) ChecksFailed("padding longer than the chunk");
    sizeAt = aEnd - 1 - count;
  }
  const auto low = static_cast<uint8_t>(count & 0xFF);
  // Covers the leading size byte and the count padding bytes, but not the high byte. With a count
  // of 5 and no high byte it checks the last 6 bytes, and the function returns 6.
  for (std::size_t i = sizeAt; i < sizeAt + 1 + count; ++i)
    if (aPlain[i] != low) ChecksFailed("padding bytes differ");
  return count + (aExtra ? 2 : 1);
}

std::size_t PieceCount(std::size_t aSize, std::size_t aMaxBody, const TUaConnectionLimits& aLimits) {
  if (aMaxBody == 0) throw EUaError(status::BadTcpInternalError, "the peer's buffer holds no body");
  // A limit of 0 means the peer set none; the same holds for the chunk count below.
  if (aLimits.MaxSendMessage != 0 && aSize > aLimits.MaxSendMessage)
    throw EUaError(status::BadResponseTooLarge, "message larger than the peer takes");
  // Rounds up, so 2500 bytes at 1000 per body give 3 pieces. An empty message still gives 1,
  // because the headers have to travel even without a body.
  const std::size_t pieces = std::max<std::size_t>(1, (aSize + aMaxBody - 1) / aMaxBody);
  if (aLimits.MaxSendChunks != 0 && pieces > aLimits.MaxSendChunks)
    throw EUaError(status::BadResponseTooLarge, "message needs more chunks than the peer takes");
  return pieces;
}

}  // namespace

std::vector<TByteString> EncodeUaAsymmetricChunks(const TUaChannelKeys& aKeys, uint32_t aChannelId,
                                                  uint32_t aRequestId, uint32_t& aSequence,
                                                  const TByteString& aMessage, const TUaConnectionLimits& aLimits) {
  const TUaSecurityPolicy& policy = *aKeys.Policy;
  const bool secure = !policy.IsNone();
  if (secure && (!aKeys.LocalKey || !aKeys.LocalCertificate || !aKeys.RemoteCertificate))
    throw EUaError(status::BadInternalError, "asymmetric keys missing");
  TUaAsymmetricHeader header;
  header.SecurityPolicyUri = std::string(policy.Uri());
  if (secure) {
    header.SenderCertificate = aKeys.LocalCertificate->Der();
    header.ReceiverCertificateThumbprint = aKeys.RemoteCertificate->Thumbprint();
  }
  const TByteString prefix = Encode(header);
  // 12 bytes from StartChunk plus the encoded asymmetric header. This part stays in the clear but
  // is signed, and every chunk of the message repeats it.
  const std::size_t headerSize = 12 + prefix.size();
  // Must come before the subtractions below: they are unsigned and would wrap to a huge body size
  // if the buffer were smaller than the headers.
  if (aLimits.SendBufferSize <= headerSize + kSequenceHeaderSize)
    throw EUaError(status::BadTcpInternalError, "the peer's buffer holds no body");
  std::size_t signature = 0, plainBlock = 1, cipherBlock = 1, maxBody = 0;
  bool extra = false;
  if (secure) {
    signature = policy.AsymmetricSignatureSize(aKeys.LocalKey->Bits());
    const int receiverBits = aKeys.RemoteCertificate->KeyBits();
    plainBlock = policy.AsymmetricPlainBlockSize(receiverBits);
    cipherBlock = policy.AsymmetricCipherBlockSize(receiverBits);
    // The padding size needs a second byte once the receiver's RSA block exceeds 256 bytes, as the
    // padding may then exceed 255. OpenUaAsymmetricChunk makes the same choice from its own key's
    // bits, so both ends must use this threshold.
    extra = receiverBits > 2048;
    // Only whole cipher blocks can be sent. With 7000 bytes after the header, cipher blocks of 256
    // and plain blocks of 214, 27 blocks fit and hold 5778 bytes; less 8 for the sequence header,
    // 256 for the signature and 1 for the padding size, 5513 remain for the body.
    const std::size_t blocks = (aLimits.SendBufferSize - headerSize) / cipherBlock;
    const std::size_t room = blocks * plainBlock;
    const std::size_t overhead = kSequenceHeaderSize + signature + 1 + (extra ? 1 : 0);
    maxBody = room > overhead ? room - overhead : 0;
  } else {
    maxBody = aLimits.SendBufferSize - headerSize - kSequenceHeaderSize;
  }
  const std::size_t pieces = PieceCount(aMessage.size(), maxBody, aLimits);
  std::vector<TByteString> chunks;
  chunks.reserve(pieces);
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t at = i * maxBody;
    // The last piece takes what is left: 2500 bytes at 1000 per body give 1000, 1000 and 500.
    const std::size_t body = std::min(maxBody, aMessage.size() - std::min(at, aMessage.size()));
    TByteString chunk;
    StartChunk(chunk, "OPN", i + 1 == pieces ? 'F' : 'C', aChannelId);
    chunk.insert(chunk.end(), prefix.begin(), prefix.end());
    // The caller's counter moves before signing and encrypting, so an exception further down
    // leaves it advanced.
    aSequence = NextUaSequenceNumber(aSequence);
    TUaWriter writer(chunk);
    writer.Write(TUaSequenceHeader{aSequence, aRequestId});
    chunk.insert(chunk.end(), aMessage.begin() + static_cast<std::ptrdiff_t>(at),
                 aMessage.begin() + static_cast<std::ptrdiff_t>(at + body));
    if (!secure) {
      PutUInt32(chunk, 4, static_cast<uint32_t>(chunk.size()));
      chunks.push_back(std::move(chunk));
      continue;
    }
    // The signature is counted although it is appended later, since it is encrypted along with the
    // rest. A body of 100 with a 256-byte signature uses 365 bytes; plain blocks of 214 then need
    // 63 bytes of padding to reach 428.
    const std::size_t used = kSequenceHeaderSize + body + 1 + (extra ? 1 : 0) + signature;
    AppendPadding(chunk, PaddingFor(used, plainBlock), extra);
    const std::size_t plainSize = chunk.size() - headerSize + signature;
    const std::size_t encryptedSize = plainSize / plainBlock * cipherBlock;
    // The size field lies inside the signed bytes, so the encrypted length must be worked out and
    // stored before signing. The 428 bytes above are 2 blocks, hence 512 bytes when encrypted with
    // blocks of 256.
    PutUInt32(chunk, 4, static_cast<uint32_t>(headerSize + encryptedSize));
    const TByteString signed_ = policy.AsymmetricSign(*aKeys.LocalKey, chunk.data(), chunk.size());
    chunk.insert(chunk.end(), signed_.begin(), signed_.end());
    const TByteString encrypted =
        policy.AsymmetricEncrypt(*aKeys.RemoteCertificate, chunk.data() + headerSize, chunk.size() - headerSize);
    // Keeps the clear header and replaces everything after it, signature included, with the cipher
    // text.
    chunk.resize(headerSize);
    chunk.insert(chunk.end(), encrypted.begin(), encrypted.end());
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

std::vector<TByteString> EncodeUaSymmetricChunks(const TUaChannelKeys& aKeys, const char* aType, uint32_t aChannelId,
                                                 uint32_t aTokenId, uint32_t aRequestId, uint32_t& aSequence,
                                                 const TByteString& aMessage, const TUaConnectionLimits& aLimits) {
  const TUaSecurityPolicy& policy = *aKeys.Policy;
  const bool sign = !policy.IsNone() && aKeys.Mode != TMessageSecurityMode::None;
  const bool encrypt = sign && aKeys.Mode == TMessageSecurityMode::SignAndEncrypt;
  const std::size_t signature = sign ? policy.SymmetricSignatureSize() : 0;
  const std::size_t block = policy.SymmetricBlockSize();
  // Requiring a full block beyond the headers and signature leaves at least one body byte after
  // rounding down to whole blocks, so the subtractions below cannot wrap.
  if (aLimits.SendBufferSize <= kSymmetricHeaderSize + kSequenceHeaderSize + signature + block)
    throw EUaError(status::BadTcpInternalError, "the peer's buffer holds no body");
  std::size_t maxBody = 0;
  if (encrypt)
    maxBody = (aLimits.SendBufferSize - kSymmetricHeaderSize) / block * block - kSequenceHeaderSize - signature - 1;
  else
    maxBody = aLimits.SendBufferSize - kSymmetricHeaderSize - kSequenceHeaderSize - signature;
  const std::size_t pieces = PieceCount(aMessage.size(), maxBody, aLimits);
  std::vector<TByteString> chunks;
  chunks.reserve(pieces);
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t at = i * maxBody;
    const std::size_t body = std::min(maxBody, aMessage.size() - std::min(at, aMessage.size()));
    TByteString chunk;
    chunk.reserve(kSymmetricHeaderSize + kSequenceHeaderSize + body + block + signature);
    StartChunk(chunk, aType, i + 1 == pieces ? 'F' : 'C', aChannelId);
    TUaWriter writer(chunk);
    writer.Write(aTokenId);
    aSequence = NextUaSequenceNumber(aSequence);
    writer.Write(TUaSequenceHeader{aSequence, aRequestId});
    chunk.insert(chunk.end(), aMessage.begin() + static_cast<std::ptrdiff_t>(at),
                 aMessage.begin() + static_cast<std::ptrdiff_t>(at + body));
    if (encrypt) AppendPadding(chunk, PaddingFor(kSequenceHeaderSize + body + 1 + signature, block), false);
    // The symmetric cipher keeps the length, so only the signature is still to be added. The size
    // has to be final here because the signature covers it.
    PutUInt32(chunk, 4, static_cast<uint32_t>(chunk.size() + signature));
    if (sign) {
      const TByteString mac = policy.SymmetricSign(aKeys.Sending, chunk.data(), chunk.size());
      chunk.insert(chunk.end(), mac.begin(), mac.end());
    }
    // Encryption starts after the first 16 bytes, leaving channel id and token id readable before
    // the receiver has chosen its keys.
    if (encrypt)
      policy.SymmetricEncrypt(aKeys.Sending, chunk.data() + kSymmetricHeaderSize,
                              chunk.size() - kSymmetricHeaderSize);
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

TUaAsymmetricPrefix ReadUaAsymmetricPrefix(const TUaChunk& aChunk) {
  // The length test also protects the read at offset 8 and keeps the subtraction below from
  // wrapping.
  if (!aChunk.Is("OPN") || aChunk.Bytes.size() < 12)
    throw EUaError(status::BadTcpMessageTypeInvalid, "not an OPN chunk");
  TUaAsymmetricPrefix prefix;
  prefix.ChannelId = GetUInt32(aChunk.Bytes, 8);
  TUaLimits limits;
  limits.MaxStringLength = 32 * 1024;  // a certificate chain or a URI
  TUaReader reader(aChunk.Bytes.data() + 12, aChunk.Bytes.size() - 12, limits);
  reader.Read(prefix.Header);
  // The header's fields vary in length, so the start of the secured part is found from what the
  // reader left over.
  prefix.SecuredOffset = aChunk.Bytes.size() - reader.Remaining();
  return prefix;
}

TUaOpenedChunk OpenUaAsymmetricChunk(const TUaChunk& aChunk, const TUaAsymmetricPrefix& aPrefix,
                                     const TUaChannelKeys& aKeys) {
  const TUaSecurityPolicy& policy = *aKeys.Policy;
  const TByteString& bytes = aChunk.Bytes;
  TUaOpenedChunk opened;
  // Without security, the sequence header and body follow the prefix directly, with neither
  // padding nor signature.
  if (policy.IsNone()) {
    TUaReader reader(bytes.data() + aPrefix.SecuredOffset, bytes.size() - aPrefix.SecuredOffset);
    reader.Read(opened.Sequence);
    opened.Body.assign(reader.Position(), reader.Position() + reader.Remaining());
    return opened;
  }
  if (!aKeys.LocalKey || !aKeys.RemoteCertificate) throw EUaError(status::BadInternalError, "asymmetric keys missing");
  TByteString plain = policy.AsymmetricDecrypt(*aKeys.LocalKey, bytes.data() + aPrefix.SecuredOffset,
                                               bytes.size() - aPrefix.SecuredOffset);
  // The signature was made with the sender's key, so its size follows the remote certificate,
  // while the padding form further down follows our own key.
  const std::size_t signature = policy.AsymmetricSignatureSize(aKeys.RemoteCertificate->KeyBits());
  if (plain.size() < kSequenceHeaderSize + signature + 1) ChecksFailed("chunk too short for its signature");
  // Rebuilds what the sender signed: the clear prefix, whose size field already holds the
  // encrypted length, followed by the decrypted bytes up to the signature.
  TByteString signedBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(aPrefix.SecuredOffset));
  const std::size_t signedPlain = plain.size() - signature;
  signedBytes.insert(signedBytes.end(), plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(signedPlain));
  if (!policy.AsymmetricVerify(*aKeys.RemoteCertificate, signedBytes.data(), signedBytes.size(),
                               plain.data() + signedPlain, signature))
    ChecksFailed("the chunk's signature does not verify");
  // Starting the range after the sequence header keeps a large padding count from reaching into
  // it. The count is used only once the signature has verified.
  const std::size_t padding = PaddingLength(plain, kSequenceHeaderSize, signedPlain, aKeys.LocalKey->Bits() > 2048);
  TUaReader reader(plain.data(), kSequenceHeaderSize);
  reader.Read(opened.Sequence);
  opened.Body.assign(plain.begin() + kSequenceHeaderSize,
                     plain.begin() + static_cast<std::ptrdiff_t>(signedPlain - padding));
  return opened;
}

TUaSymmetricPrefix ReadUaSymmetricPrefix(const TUaChunk& aChunk) {
  // The minimum of 24 bytes covers the reads at offsets 8 and 12.
  if ((!aChunk.Is("MSG") && !aChunk.Is("CLO")) || aChunk.Bytes.size() < kSymmetricHeaderSize + kSequenceHeaderSize)
    throw EUaError(status::BadTcpMessageTypeInvalid, "not a MSG or CLO chunk");
  return TUaSymmetricPrefix{GetUInt32(aChunk.Bytes, 8), GetUInt32(aChunk.Bytes, 12)};
}

TUaOpenedChunk OpenUaSymmetricChunk(const TUaChunk& aChunk, const TUaChannelKeys& aKeys,
                                    const TUaSymmetricKeys& aReceiving) {
  const TUaSecurityPolicy& policy = *aKeys.Policy;
  const bool sign = !policy.IsNone() && aKeys.Mode != TMessageSecurityMode::None;
  const bool encrypt = sign && aKeys.Mode == TMessageSecurityMode::SignAndEncrypt;
  const std::size_t signature = sign ? policy.SymmetricSignatureSize() : 0;
  // Works on a copy, because decryption happens in place and aChunk is const.
  TByteString plain = aChunk.Bytes;
  // Must precede the computation of signedSize, which would wrap for a shorter chunk.
  if (plain.size() < kSymmetricHeaderSize + kSequenceHeaderSize + signature) ChecksFailed("chunk too short");
  if (encrypt) {
    if ((plain.size() - kSymmetricHeaderSize) % policy.SymmetricBlockSize() != 0)
      ChecksFailed("encrypted bytes are no whole blocks");
    policy.SymmetricDecrypt(aReceiving, plain.data() + kSymmetricHeaderSize, plain.size() - kSymmetricHeaderSize);
  }
  const std::size_t signedSize = plain.size() - signature;
  if (sign && !policy.SymmetricVerify(aReceiving, plain.data(), signedSize, plain.data() + signedSize))
    ChecksFailed("the chunk's signature does not verify");
  const std::size_t bodyStart = kSymmetricHeaderSize + kSequenceHeaderSize;
  // Only encrypted chunks carry padding; with Sign alone the body runs right up to the signature.
  const std::size_t padding = encrypt ? PaddingLength(plain, bodyStart, signedSize, false) : 0;
  TUaOpenedChunk opened;
  TUaReader reader(plain.data() + kSymmetricHeaderSize, kSequenceHeaderSize);
  reader.Read(opened.Sequence);
  opened.Body.assign(plain.begin() + static_cast<std::ptrdiff_t>(bodyStart),
                     plain.begin() + static_cast<std::ptrdiff_t>(signedSize - padding));
  return opened;
}

}  // namespace mrl::ua
