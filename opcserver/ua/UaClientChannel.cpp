#include "opcserver/ua/UaClientChannel.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "opcserver/client/UaClientCodec.h"
#include "platform/TcpClient.h"

namespace mrl::ua {

namespace {

constexpr const char* kPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
constexpr const char* kPolicyBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
constexpr uint32_t kOpenSecureChannelRequest = 446, kOpenSecureChannelResponse = 449,
                   kCloseSecureChannelRequest = 452, kServiceFault = 397;
constexpr std::size_t kHeaderSize = 8;

struct TKeyDeleter {
  void operator()(EVP_PKEY* aKey) const { EVP_PKEY_free(aKey); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyDeleter>;

std::vector<uint8_t> RandomBytes(std::size_t aSize) {
  std::vector<uint8_t> out(aSize);
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
    throw EUaClientError(kUaBadSecurityChecksFailed, "no random bytes for the channel's nonce");
  return out;
}

std::vector<uint8_t> Hmac(const std::vector<uint8_t>& aKey, const uint8_t* aData, std::size_t aSize) {
  std::vector<uint8_t> out(32);
  unsigned int length = 32;
  HMAC(EVP_sha256(), aKey.data(), static_cast<int>(aKey.size()), aData, aSize, out.data(), &length);
  return out;
}

// P_SHA256 of the secret and seed, aLength bytes.
std::vector<uint8_t> PSha256(const std::vector<uint8_t>& aSecret, const std::vector<uint8_t>& aSeed, std::size_t aLength) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> a = Hmac(aSecret, aSeed.data(), aSeed.size());
  while (out.size() < aLength) {
    std::vector<uint8_t> input = a;
    input.insert(input.end(), aSeed.begin(), aSeed.end());
    const std::vector<uint8_t> block = Hmac(aSecret, input.data(), input.size());
    out.insert(out.end(), block.begin(), block.end());
    a = Hmac(aSecret, a.data(), a.size());
  }
  out.resize(aLength);
  return out;
}

struct TSymmetricKeys {
  std::vector<uint8_t> Signing, Encrypting, IV;
};

TSymmetricKeys DeriveKeys(const std::vector<uint8_t>& aSecret, const std::vector<uint8_t>& aSeed) {
  const std::vector<uint8_t> all = PSha256(aSecret, aSeed, 32 + 32 + 16);
  return {{all.begin(), all.begin() + 32}, {all.begin() + 32, all.begin() + 64}, {all.begin() + 64, all.end()}};
}

std::vector<uint8_t> Aes(const TSymmetricKeys& aKeys, const uint8_t* aData, std::size_t aSize, bool aEncrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::vector<uint8_t> out(aSize + 16);
  int n = 0, m = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, aKeys.Encrypting.data(), aKeys.IV.data(),
                                aEncrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &n, aData, static_cast<int>(aSize)) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1)
    throw EUaClientError(kUaBadSecurityChecksFailed, "the channel's message could not be enciphered");
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

TKey PublicKeyOf(const std::vector<uint8_t>& aCertificate) {
  const uint8_t* p = aCertificate.data();
  std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &p, static_cast<long>(aCertificate.size())),
                                                   X509_free);
  if (!x509) throw EUaClientError(kUaBadSecurityChecksFailed, "the server's certificate cannot be read");
  TKey key(X509_get_pubkey(x509.get()));
  if (!key) throw EUaClientError(kUaBadSecurityChecksFailed, "the server's certificate has no key");
  return key;
}

TKey PrivateKeyOf(const std::string& aPem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(aPem.data(), static_cast<int>(aPem.size())), BIO_free);
  TKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) throw EUaClientError(kUaBadSecurityChecksFailed, "this program's private key cannot be read");
  return key;
}

std::size_t KeyBytes(EVP_PKEY* aKey) { return static_cast<std::size_t>(EVP_PKEY_get_size(aKey)); }

std::vector<uint8_t> RsaSign(EVP_PKEY* aKey, const uint8_t* aData, std::size_t aSize) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t length = KeyBytes(aKey);
  std::vector<uint8_t> out(length);
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, aKey) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1 ||
      EVP_DigestSign(ctx.get(), out.data(), &length, aData, aSize) != 1)
    throw EUaClientError(kUaBadSecurityChecksFailed, "the channel's message could not be signed");
  out.resize(length);
  return out;
}

bool RsaVerify(EVP_PKEY* aKey, const uint8_t* aData, std::size_t aSize, const uint8_t* aSignature, std::size_t aLength) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  return ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, aKey) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
         EVP_DigestVerify(ctx.get(), aSignature, aLength, aData, aSize) == 1;
}

// RSA-OAEP (SHA-1) in blocks of the key.
std::vector<uint8_t> RsaCrypt(EVP_PKEY* aKey, const uint8_t* aData, std::size_t aSize, bool aEncrypt) {
  const std::size_t keyBytes = KeyBytes(aKey);
  const std::size_t inBlock = aEncrypt ? keyBytes - 42 : keyBytes;
  if (inBlock == 0 || aSize % inBlock != 0)
    throw EUaClientError(kUaBadSecurityChecksFailed, "the channel's message does not fill its cipher blocks");
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(aKey, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || (aEncrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1)
    throw EUaClientError(kUaBadSecurityChecksFailed, "the channel's cipher could not be set up");
  std::vector<uint8_t> out;
  for (std::size_t at = 0; at < aSize; at += inBlock) {
    std::size_t length = keyBytes;
    std::vector<uint8_t> block(keyBytes);
    const int r = aEncrypt ? EVP_PKEY_encrypt(ctx.get(), block.data(), &length, aData + at, inBlock)
                           : EVP_PKEY_decrypt(ctx.get(), block.data(), &length, aData + at, inBlock);
    if (r != 1) throw EUaClientError(kUaBadSecurityChecksFailed, "the channel's message could not be enciphered");
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(length));
  }
  return out;
}

void PutUInt32(std::vector<uint8_t>& aBytes, std::size_t aAt, uint32_t aValue) { std::memcpy(&aBytes[aAt], &aValue, 4); }

uint32_t GetUInt32(const uint8_t* aAt) {
  uint32_t v;
  std::memcpy(&v, aAt, 4);
  return v;
}

std::string ReadFileText(const std::filesystem::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes beside and renames over, so a reader never sees half a file.
void WriteFileAtomically(const std::filesystem::path& aPath, const std::string& aData, mode_t aMode) {
  const std::filesystem::path temporary = aPath.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << aData;
    if (!out) throw EUaClientError(kUaBadSecurityChecksFailed, "this program's certificate cannot be stored");
  }
  ::chmod(temporary.c_str(), aMode);
  std::filesystem::rename(temporary, aPath);
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "localhost";
  return name;
}

}  // namespace

std::vector<uint8_t> UaEncryptForCertificate(const std::vector<uint8_t>& aCertificate, const std::vector<uint8_t>& aData) {
  TKey key = PublicKeyOf(aCertificate);
  const std::size_t block = KeyBytes(key.get()) - 42;
  std::vector<uint8_t> out;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1)
    throw EUaClientError(kUaBadSecurityChecksFailed, "the password's cipher could not be set up");
  for (std::size_t at = 0; at < aData.size(); at += block) {
    const std::size_t part = std::min(block, aData.size() - at);
    std::size_t length = KeyBytes(key.get());
    std::vector<uint8_t> cipher(length);
    if (EVP_PKEY_encrypt(ctx.get(), cipher.data(), &length, aData.data() + at, part) != 1)
      throw EUaClientError(kUaBadSecurityChecksFailed, "the password could not be enciphered");
    out.insert(out.end(), cipher.begin(), cipher.begin() + static_cast<std::ptrdiff_t>(length));
  }
  return out;
}

std::vector<uint8_t> UaSignWithKey(const std::string& aPrivateKeyPem, const std::vector<uint8_t>& aData) {
  TKey key = PrivateKeyOf(aPrivateKeyPem);
  return RsaSign(key.get(), aData.data(), aData.size());
}

bool UaVerifyWithCertificate(const std::vector<uint8_t>& aCertificate, const std::vector<uint8_t>& aData,
                             const std::vector<uint8_t>& aSignature) {
  TKey key = PublicKeyOf(aCertificate);
  return RsaVerify(key.get(), aData.data(), aData.size(), aSignature.data(), aSignature.size());
}

TUaClientIdentity UaLoadOrCreateClientIdentity(const std::string& aPkiFolder) {
  namespace fs = std::filesystem;
  const fs::path own = fs::path(aPkiFolder) / "own";
  const fs::path certificateFile = own / "client_cert.der", keyFile = own / "client_key.pem";
  TUaClientIdentity identity;
  identity.ApplicationUri = "urn:" + HostName() + ":TalvoMirelon:Client";
  std::error_code error;
  if (fs::exists(certificateFile, error) && fs::exists(keyFile, error)) {
    const std::string der = ReadFileText(certificateFile);
    identity.Certificate.assign(der.begin(), der.end());
    identity.PrivateKeyPem = ReadFileText(keyFile);
    const uint8_t* p = identity.Certificate.data();
    std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    if (x509 && !identity.PrivateKeyPem.empty()) {
      // The URI the certificate names is the one the session must announce.
      if (auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x509.get(), NID_subject_alt_name, nullptr, nullptr))) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
          const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
          if (name->type == GEN_URI)
            identity.ApplicationUri.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.uniformResourceIdentifier)),
                                           static_cast<std::size_t>(ASN1_STRING_length(name->d.uniformResourceIdentifier)));
        }
        GENERAL_NAMES_free(names);
      }
      return identity;
    }
  }
  fs::create_directories(own, error);

  TKey key(EVP_RSA_gen(2048));
  std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
  if (!key || !x509) throw EUaClientError(kUaBadSecurityChecksFailed, "this program's certificate cannot be made");
  X509_set_version(x509.get(), 2);
  const std::vector<uint8_t> serial = RandomBytes(16);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial.data(), 15, nullptr), BN_free);
  BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(x509.get()));
  X509_gmtime_adj(X509_getm_notBefore(x509.get()), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(x509.get()), 20L * 365 * 24 * 3600);
  X509_set_pubkey(x509.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(x509.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("TalvoMirelon OPC UA client"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "DC", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(HostName().c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(x509.get(), subject);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x509.get(), x509.get(), nullptr, nullptr, 0);
  const std::string alt = "URI:" + identity.ApplicationUri + ",DNS:" + HostName();
  const std::pair<int, std::string> extensions[] = {
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment"},
      {NID_ext_key_usage, "clientAuth,serverAuth"},
      {NID_subject_key_identifier, "hash"},
      {NID_subject_alt_name, alt},
  };
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (extension == nullptr) throw EUaClientError(kUaBadSecurityChecksFailed, "this program's certificate cannot be made");
    X509_add_ext(x509.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  if (X509_sign(x509.get(), key.get(), EVP_sha256()) == 0)
    throw EUaClientError(kUaBadSecurityChecksFailed, "this program's certificate cannot be signed");
  unsigned char* der = nullptr;
  const int derLength = i2d_X509(x509.get(), &der);
  if (derLength <= 0) throw EUaClientError(kUaBadSecurityChecksFailed, "this program's certificate cannot be written");
  identity.Certificate.assign(der, der + derLength);
  OPENSSL_free(der);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw EUaClientError(kUaBadSecurityChecksFailed, "this program's key cannot be written");
  char* pem = nullptr;
  const long pemLength = BIO_get_mem_data(bio.get(), &pem);
  identity.PrivateKeyPem.assign(pem, static_cast<std::size_t>(pemLength));
  WriteFileAtomically(keyFile, identity.PrivateKeyPem, 0600);
  WriteFileAtomically(certificateFile, std::string(identity.Certificate.begin(), identity.Certificate.end()), 0644);
  return identity;
}

// The keys and certificates of a secured channel.
struct TUaClientChannelSecurity {
  TKey OwnKey;
  TKey ServerKey;
  std::vector<uint8_t> OwnCertificate;
  std::vector<uint8_t> ServerThumbprint;
  std::vector<uint8_t> ClientNonce, ServerNonce;
  TSymmetricKeys Sending, Receiving;
  // The keys of the token before the last renewal: answers already on the
  // way may still use it.
  uint32_t PreviousTokenId = 0;
  TSymmetricKeys PreviousReceiving;
};

TUaClientChannel::TUaClientChannel() = default;
TUaClientChannel::~TUaClientChannel() = default;

bool TUaClientChannel::IsOpen() const { return FLink != nullptr && FLink->Connected() && !FAborted; }

void TUaClientChannel::Fail(uint32_t aStatus, const std::string& aText) {
  {
    std::lock_guard lock(FLinkLock);
    if (FLink) FLink->Disconnect();
  }
  throw EUaClientError(aStatus, aText);
}

void TUaClientChannel::Abort() {
  FAborted = true;
  std::lock_guard lock(FLinkLock);
  // Wakes a read under way on the calling thread; the descriptor itself
  // goes with that thread's next step.
  if (FLink && FLink->Connected()) ::shutdown(FLink->Handle(), SHUT_RDWR);
}

void TUaClientChannel::Open(const std::string& aEndpointURL, TUaClientSecurityMode aMode,
                            const std::vector<uint8_t>& aServerCertificate, const TUaClientIdentity* aIdentity,
                            uint32_t aRequestedLifetimeMs, const TDeadline& aDeadline) {
  std::string host;
  uint16_t port = 0;
  if (!ParseUaEndpointURL(aEndpointURL, host, port))
    throw EUaClientError(kUaBadTcpEndpointUrlInvalid, "the endpoint URL is not opc.tcp://host:port");
  FEndpointURL = aEndpointURL;
  FMode = aMode;
  FServerCertificate = aServerCertificate;
  FRequestedLifetimeMs = aRequestedLifetimeMs;
  FSecurity.reset();
  FPending.clear();
  FSequenceNumber = 0;
  FRequestId = 0;
  FTokenCount = 0;
  if (aMode != TUaClientSecurityMode::None) {
    if (aIdentity == nullptr || aServerCertificate.empty())
      throw EUaClientError(kUaBadSecurityChecksFailed, "a secured channel needs both certificates");
    auto security = std::make_unique<TUaClientChannelSecurity>();
    security->OwnKey = PrivateKeyOf(aIdentity->PrivateKeyPem);
    security->OwnCertificate = aIdentity->Certificate;
    security->ServerKey = PublicKeyOf(aServerCertificate);
    security->ServerThumbprint.resize(SHA_DIGEST_LENGTH);
    SHA1(aServerCertificate.data(), aServerCertificate.size(), security->ServerThumbprint.data());
    FSecurity = std::move(security);
  }

  auto link = std::make_unique<TTcpClient>();
  link->SetConnectTimeout(std::max(1, aDeadline.RemainingMs()));
  if (!link->Connect(host, port)) throw EUaClientError(kUaBadCommunicationError, "the server does not answer the connection");
  {
    std::lock_guard lock(FLinkLock);
    FLink = std::move(link);
    FAborted = false;
  }

  // Hello: what we take in, what we send, the whole message's cap.
  TUaClientWriter hello;
  hello.Raw("HELF", 4);
  hello.UInt32(0);
  hello.UInt32(0);  // protocol version
  hello.UInt32(FLimits.ReceiveBufferSize);
  hello.UInt32(FLimits.SendBufferSize);
  hello.UInt32(FLimits.MaxMessageSize);
  hello.UInt32(FLimits.MaxChunkCount);
  hello.String(aEndpointURL);
  PutUInt32(hello.Bytes(), 4, static_cast<uint32_t>(hello.Bytes().size()));
  if (FLink->Write(hello.Bytes(), aDeadline) != TLinkStatus::Ok)
    Fail(kUaBadCommunicationError, "the server took no Hello");
  const std::vector<uint8_t> ack = ReadChunk(aDeadline);
  if (std::memcmp(ack.data(), "ERR", 3) == 0) {
    TUaClientReader r(ack.data() + kHeaderSize, ack.size() - kHeaderSize);
    const uint32_t status = r.UInt32();
    Fail(status, "the server refused the connection: " + r.String());
  }
  if (std::memcmp(ack.data(), "ACK", 3) != 0) Fail(kUaBadCommunicationError, "the server answered Hello with something else");
  TUaClientReader r(ack.data() + kHeaderSize, ack.size() - kHeaderSize);
  r.UInt32();
  FServerLimits.ReceiveBufferSize = r.UInt32();
  FServerLimits.SendBufferSize = r.UInt32();
  FServerLimits.MaxMessageSize = r.UInt32();
  FServerLimits.MaxChunkCount = r.UInt32();
  if (FServerLimits.ReceiveBufferSize < 8192 || FServerLimits.SendBufferSize > FLimits.ReceiveBufferSize)
    Fail(kUaBadCommunicationError, "the server's buffer sizes are out of range");
  OpenSecureChannel(false, aDeadline);
}

std::vector<uint8_t> TUaClientChannel::RequestHeader(uint32_t aHandle) const {
  TUaClientWriter w;
  w.NodeId(TUaClientNodeId());
  w.Int64(UaDateTimeFromUnixMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count()));
  w.UInt32(aHandle);
  w.UInt32(0);
  w.NullString();
  w.UInt32(10000);
  w.EmptyExtensionObject();
  return w.Bytes();
}

void TUaClientChannel::OpenSecureChannel(bool aRenew, const TDeadline& aDeadline) {
  TUaClientWriter body;
  const std::vector<uint8_t> header = RequestHeader(++FRequestId);
  body.Raw(header.data(), header.size());
  body.UInt32(0);                   // protocol version
  body.UInt32(aRenew ? 1 : 0);      // issue or renew
  body.UInt32(static_cast<uint32_t>(FMode));
  std::vector<uint8_t> clientNonce;
  if (FSecurity) clientNonce = RandomBytes(32);
  body.ByteString(clientNonce);
  body.UInt32(FRequestedLifetimeMs);
  const uint32_t requestId = FRequestId;
  SendMessage("OPN", requestId, kOpenSecureChannelRequest, body.Bytes(), aDeadline);
  const std::vector<uint8_t> answer = ReceiveMessage(requestId, "OPN", aDeadline);
  TUaClientReader r(answer);
  const TUaClientNodeId type = r.NodeId();
  r.Int64();
  r.UInt32();
  const uint32_t status = r.StatusCode();
  if (type.Numeric == kServiceFault || UaIsBad(status))
    Fail(status != 0 ? status : kUaBadSecurityChecksFailed, "the server refused to open the channel");
  if (type.Numeric != kOpenSecureChannelResponse) Fail(kUaBadDecodingError, "the server answered the opening with something else");
  r.DiagnosticInfo();
  for (std::size_t i = 0, n = r.ArrayLength(4); i < n; ++i) r.String();
  std::vector<uint8_t> ignored;
  r.ExtensionObject(ignored);
  r.UInt32();  // server protocol version
  FChannelId = r.UInt32();
  const uint32_t tokenId = r.UInt32();
  r.Int64();
  FRevisedLifetimeMs = r.UInt32();
  const std::vector<uint8_t> serverNonce = r.ByteString();
  if (FSecurity) {
    if (serverNonce.size() < 32) Fail(kUaBadSecurityChecksFailed, "the server's nonce is too short");
    FSecurity->PreviousTokenId = FTokenId;
    FSecurity->PreviousReceiving = FSecurity->Receiving;
    FSecurity->ClientNonce = clientNonce;
    FSecurity->ServerNonce = serverNonce;
    FSecurity->Sending = DeriveKeys(serverNonce, clientNonce);
    FSecurity->Receiving = DeriveKeys(clientNonce, serverNonce);
  }
  FTokenId = tokenId;
  FTokenCreated = std::chrono::steady_clock::now();
  ++FTokenCount;
}

void TUaClientChannel::SendMessage(const char* aType, uint32_t aRequestId, uint32_t aEncodingId,
                                   const std::vector<uint8_t>& aBody, const TDeadline& aDeadline) {
  TUaClientWriter payload;
  payload.NodeId(TUaClientNodeId::Number(aEncodingId));
  payload.Raw(aBody.data(), aBody.size());
  const std::vector<uint8_t>& bytes = payload.Bytes();
  const bool asymmetric = std::strcmp(aType, "OPN") == 0;
  const bool secured = FSecurity != nullptr;
  const bool encrypt = secured && (asymmetric || FMode == TUaClientSecurityMode::SignAndEncrypt);
  const std::size_t signatureSize = !secured ? 0 : asymmetric ? KeyBytes(FSecurity->OwnKey.get()) : 32;
  const std::size_t plainBlock = !encrypt ? 1 : asymmetric ? KeyBytes(FSecurity->ServerKey.get()) - 42 : 16;
  const std::size_t cipherBlock = !encrypt ? 1 : asymmetric ? KeyBytes(FSecurity->ServerKey.get()) : 16;
  const bool extraPadding = encrypt && asymmetric && KeyBytes(FSecurity->ServerKey.get()) > 256;

  // The security header, then as much of the body per chunk as the
  // server's buffer takes once padded, signed and enciphered.
  TUaClientWriter securityHeader;
  if (asymmetric) {
    securityHeader.String(secured ? kPolicyBasic256Sha256 : kPolicyNone);
    securityHeader.ByteString(secured ? FSecurity->OwnCertificate : std::vector<uint8_t>());
    securityHeader.ByteString(secured ? FSecurity->ServerThumbprint : std::vector<uint8_t>());
  } else {
    securityHeader.UInt32(FTokenId);
  }
  const std::size_t fixed = 12 + securityHeader.Bytes().size();
  const std::size_t room = FServerLimits.ReceiveBufferSize - fixed;
  std::size_t maxBody = room / cipherBlock * plainBlock - 8 - signatureSize - (encrypt ? plainBlock + 2 : 0);
  if (maxBody > room) maxBody = 0;
  if (maxBody < 256) Fail(kUaBadCommunicationError, "the server's buffer takes no message");
  const std::size_t chunks = (bytes.size() + maxBody - 1) / maxBody;
  if (FServerLimits.MaxChunkCount != 0 && chunks > FServerLimits.MaxChunkCount)
    Fail(kUaBadResponseTooLarge, "the request is longer than the server takes");

  for (std::size_t at = 0; at < bytes.size() || at == 0; at += maxBody) {
    const std::size_t part = std::min(maxBody, bytes.size() - at);
    const bool last = at + part >= bytes.size();
    TUaClientWriter chunk;
    chunk.Raw(aType, 3);
    chunk.Byte(last ? 'F' : 'C');
    chunk.UInt32(0);  // size, set below
    chunk.UInt32(FChannelId);
    chunk.Raw(securityHeader.Bytes().data(), securityHeader.Bytes().size());
    const std::size_t plainStart = chunk.Bytes().size();
    chunk.UInt32(++FSequenceNumber);
    chunk.UInt32(aRequestId);
    chunk.Raw(bytes.data() + at, part);
    if (encrypt) {
      const std::size_t used = chunk.Bytes().size() - plainStart + 1 + (extraPadding ? 1 : 0) + signatureSize;
      const std::size_t padding = (plainBlock - used % plainBlock) % plainBlock;
      for (std::size_t i = 0; i <= padding; ++i) chunk.Byte(static_cast<uint8_t>(padding & 0xFF));
      if (extraPadding) chunk.Byte(static_cast<uint8_t>(padding >> 8));
    }
    std::vector<uint8_t>& data = chunk.Bytes();
    const std::size_t plainSize = data.size() - plainStart + signatureSize;
    const std::size_t total = plainStart + (encrypt ? plainSize / plainBlock * cipherBlock : plainSize);
    PutUInt32(data, 4, static_cast<uint32_t>(total));
    if (secured) {
      const std::vector<uint8_t> signature = asymmetric ? RsaSign(FSecurity->OwnKey.get(), data.data(), data.size())
                                                        : Hmac(FSecurity->Sending.Signing, data.data(), data.size());
      data.insert(data.end(), signature.begin(), signature.end());
    }
    if (encrypt) {
      const std::vector<uint8_t> cipher =
          asymmetric ? RsaCrypt(FSecurity->ServerKey.get(), data.data() + plainStart, data.size() - plainStart, true)
                     : Aes(FSecurity->Sending, data.data() + plainStart, data.size() - plainStart, true);
      data.resize(plainStart);
      data.insert(data.end(), cipher.begin(), cipher.end());
    }
    if (data.size() != total) Fail(kUaBadSecurityChecksFailed, "the channel's message came out at the wrong size");
    TLinkStatus status;
    {
      std::lock_guard lock(FLinkLock);
      status = FLink ? FLink->Write(data, aDeadline) : TLinkStatus::Closed;
    }
    if (status != TLinkStatus::Ok)
      Fail(status == TLinkStatus::TimedOut ? kUaBadTimeout : kUaBadConnectionClosed, "the server took no request");
    if (last) break;
  }
}

std::vector<uint8_t> TUaClientChannel::ReadChunk(const TDeadline& aDeadline) {
  for (;;) {
    if (FAborted) Fail(kUaBadConnectionClosed, "the connection was ended");
    if (FPending.size() >= kHeaderSize) {
      const uint32_t size = GetUInt32(FPending.data() + 4);
      if (size < kHeaderSize || size > FLimits.ReceiveBufferSize)
        Fail(kUaBadCommunicationError, "the server sent a chunk of a size we did not agree");
      if (FPending.size() >= size) {
        std::vector<uint8_t> chunk(FPending.begin(), FPending.begin() + size);
        FPending.erase(FPending.begin(), FPending.begin() + size);
        return chunk;
      }
    }
    if (aDeadline.Expired()) Fail(kUaBadTimeout, "the server did not answer in time");
    TLinkStatus status;
    {
      // Only the descriptor's existence is guarded; the read itself is this thread's.
      std::unique_lock lock(FLinkLock);
      if (!FLink || !FLink->Connected()) {
        lock.unlock();
        Fail(kUaBadConnectionClosed, "the connection is closed");
      }
    }
    status = FLink->ReadReply(FPending, FLimits.ReceiveBufferSize, aDeadline);
    if (status == TLinkStatus::TimedOut) Fail(kUaBadTimeout, "the server did not answer in time");
    if (status != TLinkStatus::Ok) Fail(kUaBadConnectionClosed, "the server closed the connection");
  }
}

std::vector<uint8_t> TUaClientChannel::ReceiveMessage(uint32_t aRequestId, const char* aType, const TDeadline& aDeadline) {
  std::vector<uint8_t> message;
  uint32_t chunks = 0;
  for (;;) {
    std::vector<uint8_t> chunk = ReadChunk(aDeadline);
    if (std::memcmp(chunk.data(), "ERR", 3) == 0) {
      TUaClientReader r(chunk.data() + kHeaderSize, chunk.size() - kHeaderSize);
      const uint32_t status = r.UInt32();
      Fail(status, "the server ended the channel: " + r.String());
    }
    const bool asymmetric = std::memcmp(chunk.data(), "OPN", 3) == 0;
    if (!asymmetric && std::memcmp(chunk.data(), "MSG", 3) != 0 && std::memcmp(chunk.data(), "CLO", 3) != 0)
      Fail(kUaBadCommunicationError, "the server sent a message of an unknown type");
    if (chunk.size() < 12 + 8) Fail(kUaBadDecodingError, "the server sent a short chunk");
    std::size_t at = 12;
    const TSymmetricKeys* keys = FSecurity ? &FSecurity->Receiving : nullptr;
    try {
      TUaClientReader r(chunk.data() + at, chunk.size() - at);
      if (asymmetric) {
        r.String();
        r.ByteString();
        r.ByteString();
      } else {
        const uint32_t token = r.UInt32();
        if (FSecurity && token != FTokenId) {
          if (token != FSecurity->PreviousTokenId || FSecurity->PreviousReceiving.Signing.empty())
            Fail(kUaBadSecurityChecksFailed, "the server answered under a token we do not know");
          keys = &FSecurity->PreviousReceiving;
        }
      }
      at += r.Position();
    } catch (const EUaDecodingError&) {
      Fail(kUaBadDecodingError, "the server's chunk header cannot be read");
    }
    std::vector<uint8_t> plain;
    if (FSecurity) {
      const bool decrypt = asymmetric || FMode == TUaClientSecurityMode::SignAndEncrypt;
      std::vector<uint8_t> whole(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(at));
      if (decrypt) {
        const std::vector<uint8_t> opened =
            asymmetric ? RsaCrypt(FSecurity->OwnKey.get(), chunk.data() + at, chunk.size() - at, false)
                       : Aes(*keys, chunk.data() + at, chunk.size() - at, false);
        whole.insert(whole.end(), opened.begin(), opened.end());
      } else {
        whole.insert(whole.end(), chunk.begin() + static_cast<std::ptrdiff_t>(at), chunk.end());
      }
      const std::size_t signatureSize = asymmetric ? KeyBytes(FSecurity->ServerKey.get()) : 32;
      if (whole.size() < at + 8 + signatureSize) Fail(kUaBadSecurityChecksFailed, "the server's chunk has no signature");
      const std::size_t signedSize = whole.size() - signatureSize;
      bool good;
      if (asymmetric) {
        good = RsaVerify(FSecurity->ServerKey.get(), whole.data(), signedSize, whole.data() + signedSize, signatureSize);
      } else {
        // The size in the header is what was signed, as it was sent.
        const std::vector<uint8_t> mac = Hmac(keys->Signing, whole.data(), signedSize);
        good = CRYPTO_memcmp(mac.data(), whole.data() + signedSize, 32) == 0;
      }
      if (!good) Fail(kUaBadSecurityChecksFailed, "the server's signature does not match");
      std::size_t end = signedSize;
      if (decrypt) {
        const bool extra = asymmetric && KeyBytes(FSecurity->OwnKey.get()) > 256;
        std::size_t padding = whole[end - 1];
        if (extra) padding = (padding << 8) | whole[end - 2];
        const std::size_t strip = padding + 1 + (extra ? 1 : 0);
        if (strip > end - at - 8) Fail(kUaBadSecurityChecksFailed, "the server's padding is out of range");
        end -= strip;
      }
      plain.assign(whole.begin() + static_cast<std::ptrdiff_t>(at), whole.begin() + static_cast<std::ptrdiff_t>(end));
    } else {
      plain.assign(chunk.begin() + static_cast<std::ptrdiff_t>(at), chunk.end());
    }
    if (plain.size() < 8) Fail(kUaBadDecodingError, "the server's chunk has no sequence header");
    const uint32_t requestId = GetUInt32(plain.data() + 4);
    const char kind = static_cast<char>(chunk[3]);
    if (kind == 'A') {
      if (requestId == aRequestId) Fail(kUaBadCommunicationError, "the server gave up its answer");
      continue;
    }
    // An answer to an earlier request that timed out is not ours.
    if (requestId != aRequestId) continue;
    if (++chunks > FLimits.MaxChunkCount || message.size() + plain.size() - 8 > FLimits.MaxMessageSize)
      Fail(kUaBadResponseTooLarge, "the server's answer is longer than we take");
    message.insert(message.end(), plain.begin() + 8, plain.end());
    if (kind == 'F') break;
    if (kind != 'C') Fail(kUaBadCommunicationError, "the server sent a chunk of an unknown kind");
  }
  (void)aType;
  return message;
}

std::vector<uint8_t> TUaClientChannel::Call(uint32_t aRequestEncodingId, const std::vector<uint8_t>& aBody,
                                            uint32_t& aResponseEncodingId, const TDeadline& aDeadline) {
  if (!IsOpen()) throw EUaClientError(kUaBadConnectionClosed, "the channel is closed");
  // Renewed with a quarter of its life left, so no request goes out under
  // a token the server has dropped.
  if (FRevisedLifetimeMs != 0 &&
      std::chrono::steady_clock::now() - FTokenCreated > std::chrono::milliseconds(FRevisedLifetimeMs) * 3 / 4)
    OpenSecureChannel(true, aDeadline);
  const uint32_t requestId = ++FRequestId;
  SendMessage("MSG", requestId, aRequestEncodingId, aBody, aDeadline);
  std::vector<uint8_t> answer = ReceiveMessage(requestId, "MSG", aDeadline);
  try {
    TUaClientReader r(answer);
    const TUaClientNodeId type = r.NodeId();
    aResponseEncodingId = type.Kind == TUaClientNodeId::TKind::Numeric ? type.Numeric : 0;
    answer.erase(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(r.Position()));
  } catch (const EUaDecodingError&) {
    Fail(kUaBadDecodingError, "the server's answer cannot be read");
  }
  return answer;
}

void TUaClientChannel::Close(const TDeadline& aDeadline) {
  if (IsOpen()) {
    try {
      SendMessage("CLO", ++FRequestId, kCloseSecureChannelRequest, RequestHeader(FRequestId), aDeadline);
    } catch (const EUaClientError&) {
    }
  }
  std::lock_guard lock(FLinkLock);
  if (FLink) FLink->Disconnect();
  FLink.reset();
}

}  // namespace mrl::ua
