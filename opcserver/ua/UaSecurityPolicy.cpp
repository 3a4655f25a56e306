/*
 * Wraps OpenSSL for the secure channel: RSA keys and certificates, PKCS#1 signatures with SHA-256,
 * OAEP encryption, HMAC-SHA256, AES-256-CBC and the derivation of symmetric keys. The key and
 * certificate classes own their OpenSSL handles, and the policy methods borrow them for one
 * operation at a time. A policy with none_ set turns its operations into pass-throughs, so callers
 * can run the same path with or without security. The session proofs and the password exchange at
 * the end are built on the policy's asymmetric operations. Most failures raise EUaError, but a
 * signature that does not match is reported as false.
 */
#include "opcserver/ua/UaSecurityPolicy.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

namespace mrl::ua {

namespace {

[[noreturn]] void SecurityFailed(const char* aText) { throw EUaError(status::BadSecurityChecksFailed, aText); }
[[noreturn]] void CertificateInvalid(const char* aText) { throw EUaError(status::BadCertificateInvalid, aText); }

// Code in this file uses the returned handle without freeing it; the destructors of the key and
// certificate classes release what those objects hold.
EVP_PKEY* Key(const TUaPrivateKey& aKey) { return static_cast<EVP_PKEY*>(aKey.Native()); }
EVP_PKEY* Key(const TUaCertificate& aCertificate) { return static_cast<EVP_PKEY*>(aCertificate.PublicKey()); }

// Frees the context on every way out, exceptions included. Creation may fail and leave Context
// null, so users test it first. Do not copy one of these structs, as both copies would free the
// same context; this goes for the two below as well.
struct TPkeyContext {
  explicit TPkeyContext(EVP_PKEY* aKey) : Context(EVP_PKEY_CTX_new(aKey, nullptr)) {}
  ~TPkeyContext() { EVP_PKEY_CTX_free(Context); }
  EVP_PKEY_CTX* Context;
};

struct TDigestContext {
  TDigestContext() : Context(EVP_MD_CTX_new()) {}
  ~TDigestContext() { EVP_MD_CTX_free(Context); }
  EVP_MD_CTX* Context;
};

struct TCipherContext {
  TCipherContext() : Context(EVP_CIPHER_CTX_new()) {}
  ~TCipherContext() { EVP_CIPHER_CTX_free(Context); }
  EVP_CIPHER_CTX* Context;
};

}  // namespace

// --- keys and certificates ------------------------------------------------------

TUaPrivateKey::~TUaPrivateKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::shared_ptr<TUaPrivateKey> TUaPrivateKey::Generate(int aBits) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned int>(aBits));
  if (!key) throw EUaError(status::BadInternalError, "no RSA key could be made");
  // From here the object owns the handle and its destructor frees it.
  return std::shared_ptr<TUaPrivateKey>(new TUaPrivateKey(key));
}

std::shared_ptr<TUaPrivateKey> TUaPrivateKey::FromPem(std::string_view aPem) {
  // The BIO reads aPem's memory directly instead of copying it, so the text must stay in place
  // until BIO_free.
  BIO* bio = BIO_new_mem_buf(aPem.data(), static_cast<int>(aPem.size()));
  if (!bio) throw EUaError(status::BadOutOfMemory, "no memory for a key");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // EVP_PKEY_free accepts null, so one branch serves both unreadable text and a key of another
  // kind.
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    CertificateInvalid("the text holds no RSA private key");
  }
  return std::shared_ptr<TUaPrivateKey>(new TUaPrivateKey(key));
}

std::string TUaPrivateKey::ToPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) throw EUaError(status::BadOutOfMemory, "no memory for a key");
  std::string pem;
  // No cipher and no passphrase are passed, so the private key is written unencrypted.
  if (PEM_write_bio_PrivateKey(bio, Key(*this), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    // The pointer refers to the BIO's own buffer, which is why the text is copied before BIO_free.
    // A failed write leaves pem empty and is reported only after the BIO is released.
    const long size = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<std::size_t>(size));
  }
  BIO_free(bio);
  // The PEM text is a secret: the caller writes it to a file only it reads.
  if (pem.empty()) throw EUaError(status::BadInternalError, "the key could not be written");
  return pem;
}

int TUaPrivateKey::Bits() const { return EVP_PKEY_get_bits(Key(*this)); }

TUaCertificate::~TUaCertificate() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
  X509_free(static_cast<X509*>(x509_));
}

std::shared_ptr<const TUaCertificate> TUaCertificate::FromDer(const TByteString& aDer) {
  if (aDer.empty()) CertificateInvalid("no certificate");
  const unsigned char* p = aDer.data();
  // Moves p to just behind the certificate it parsed. For a 1200-byte certificate followed by a
  // 900-byte one, der_ below receives the first 1200 bytes, and the thumbprint covers just those.
  X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(aDer.size()));
  if (!x509) CertificateInvalid("the bytes are no certificate");
  // Created before the remaining checks, so that its destructor releases the handles if one of
  // them throws.
  std::shared_ptr<TUaCertificate> certificate(new TUaCertificate());
  certificate->x509_ = x509;
  // A chain may follow the first certificate; only the first is this one.
  certificate->der_.assign(aDer.data(), p);
  // This call returns a reference of its own, which the destructor frees separately from the
  // certificate. It is stored before the type check so that a key of the wrong type is freed too.
  EVP_PKEY* key = X509_get_pubkey(x509);
  certificate->key_ = key;
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) CertificateInvalid("the certificate has no RSA key");
  return certificate;
}

TByteString TUaCertificate::Thumbprint() const { return UaSha1(der_.data(), der_.size()); }

int TUaCertificate::KeyBits() const { return EVP_PKEY_get_bits(Key(*this)); }

std::string TUaCertificate::ApplicationUri() const {
  // Yields a decoded copy that has to be freed here, or null when the extension cannot be
  // obtained; the result is then an empty string.
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(static_cast<X509*>(x509_), NID_subject_alt_name, nullptr, nullptr));
  std::string uri;
  if (!names) return uri;
  // Stops at the first URI that is not empty; entries of other kinds, such as DNS names, are
  // skipped.
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && uri.empty(); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_URI) {
      const ASN1_IA5STRING* text = name->d.uniformResourceIdentifier;
      uri.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                 static_cast<std::size_t>(ASN1_STRING_length(text)));
    }
  }
  GENERAL_NAMES_free(names);
  return uri;
}

bool TUaCertificate::ValidAt(int64_t aUnixSeconds) const {
  time_t at = static_cast<time_t>(aUnixSeconds);
  X509* x509 = static_cast<X509*>(x509_);
  // X509_cmp_time gives -1 for a time earlier than or equal to the given one, 1 for a later one
  // and 0 on error. So the moment of notBefore counts as valid, the moment of notAfter does not,
  // and an unreadable date makes the result false.
  return X509_cmp_time(X509_get0_notBefore(x509), &at) < 0 && X509_cmp_time(X509_get0_notAfter(x509), &at) > 0;
}

bool TUaCertificate::MatchesKey(const TUaPrivateKey& aKey) const {
  // Compares with 1 because EVP_PKEY_eq also returns negative values, for instance for different
  // key types, which would count as true in a plain test. Only the public parts are compared.
  return EVP_PKEY_eq(Key(*this), Key(aKey)) == 1;
}

TByteString UaRandomBytes(std::size_t aCount) {
  TByteString bytes(aCount);
  // A count of 0 returns an empty result without asking the generator. RAND_bytes signals success
  // with exactly 1, and any other result must not pass as random data.
  if (aCount > 0 && RAND_bytes(bytes.data(), static_cast<int>(aCount)) != 1)
    throw EUaError(status::BadInternalError, "no random bytes");
  return bytes;
}

TByteString UaSha1(const uint8_t* aData, std::size_t aSize) {
  TByteString digest(20);
  unsigned int length = 0;
  if (EVP_Digest(aData, aSize, digest.data(), &length, EVP_sha1(), nullptr) != 1 || length != 20)
    throw EUaError(status::BadInternalError, "SHA-1 failed");
  return digest;
}

namespace {

TByteString Hmac256(const TByteString& aKey, const uint8_t* aData, std::size_t aSize) {
  TByteString mac(32);
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), aKey.data(), static_cast<int>(aKey.size()), aData, aSize, mac.data(), &length) ||
      length != 32)
    throw EUaError(status::BadInternalError, "HMAC-SHA256 failed");
  return mac;
}

}  // namespace

// Stretches a secret and seed to aLength bytes. Each round outputs HMAC(secret, A(i) + seed), and
// A(i + 1) is HMAC(secret, A(i)). For 80 bytes it runs three rounds, makes 96 bytes and cuts off
// the last 16.
TByteString UaPSha256(const TByteString& aSecret, const TByteString& aSeed, std::size_t aLength) {
  TByteString out;
  // The last round can overshoot by up to 31 bytes, so the extra 32 avoid a reallocation.
  out.reserve(aLength + 32);
  TByteString a = Hmac256(aSecret, aSeed.data(), aSeed.size());  // A(1)
  while (out.size() < aLength) {
    TByteString input = a;
    input.insert(input.end(), aSeed.begin(), aSeed.end());
    const TByteString block = Hmac256(aSecret, input.data(), input.size());
    out.insert(out.end(), block.begin(), block.end());
    a = Hmac256(aSecret, a.data(), a.size());
  }
  out.resize(aLength);
  return out;
}

// --- policies ---------------------------------------------------------------------

const TUaSecurityPolicy& TUaSecurityPolicy::None() {
  // Built on first use and then shared, so its address stays the same while the program runs.
  // TUaChannelKeys stores such a pointer without owning it.
  static const TUaSecurityPolicy policy(true);
  return policy;
}

const TUaSecurityPolicy& TUaSecurityPolicy::Basic256Sha256() {
  static const TUaSecurityPolicy policy(false);
  return policy;
}

// Matches the whole URI exactly. An unknown one gives null, which callers must test before they
// dereference the result.
const TUaSecurityPolicy* TUaSecurityPolicy::Find(std::string_view aUri) {
  if (aUri == kSecurityPolicyNone) return &None();
  if (aUri == kSecurityPolicyBasic256Sha256) return &Basic256Sha256();
  return nullptr;
}

TByteString TUaSecurityPolicy::AsymmetricSign(const TUaPrivateKey& aKey, const uint8_t* aData,
                                              std::size_t aSize) const {
  if (none_) return {};
  TDigestContext digest;
  EVP_PKEY_CTX* context = nullptr;
  // The digest context owns the key context it hands out, so context must not be freed separately.
  // The padding has to match the one AsymmetricVerify sets.
  if (!digest.Context || EVP_DigestSignInit(digest.Context, &context, EVP_sha256(), nullptr, Key(aKey)) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) != 1)
    throw EUaError(status::BadInternalError, "RSA signing could not start");
  std::size_t length = 0;
  // With a null buffer this only reports the largest possible length. The second call signs and
  // sets the real length, to which the result is then cut.
  if (EVP_DigestSign(digest.Context, nullptr, &length, aData, aSize) != 1)
    throw EUaError(status::BadInternalError, "RSA signing failed");
  TByteString signature(length);
  if (EVP_DigestSign(digest.Context, signature.data(), &length, aData, aSize) != 1)
    throw EUaError(status::BadInternalError, "RSA signing failed");
  signature.resize(length);
  return signature;
}

bool TUaSecurityPolicy::AsymmetricVerify(const TUaCertificate& aCertificate, const uint8_t* aData, std::size_t aSize,
                                         const uint8_t* aSignature, std::size_t aSignatureSize) const {
  if (none_) return true;
  TDigestContext digest;
  EVP_PKEY_CTX* context = nullptr;
  // A setup failure counts as a failed verification instead of raising an error, so callers have a
  // single refusal to handle.
  if (!digest.Context ||
      EVP_DigestVerifyInit(digest.Context, &context, EVP_sha256(), nullptr, Key(aCertificate)) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) != 1)
    return false;
  // The result can be negative as well as 0, so only exactly 1 is accepted.
  return EVP_DigestVerify(digest.Context, aSignature, aSignatureSize, aData, aSize) == 1;
}

TByteString TUaSecurityPolicy::AsymmetricEncrypt(const TUaCertificate& aCertificate, const uint8_t* aData,
                                                 std::size_t aSize) const {
  if (none_) return TByteString(aData, aData + aSize);
  const int bits = aCertificate.KeyBits();
  const std::size_t plain = AsymmetricPlainBlockSize(bits);
  const std::size_t cipher = AsymmetricCipherBlockSize(bits);
  TPkeyContext context(Key(aCertificate));
  // OAEP is set up with SHA-1 here and in AsymmetricDecrypt. The two must agree, or the receiver
  // cannot undo the encryption.
  if (!context.Context || EVP_PKEY_encrypt_init(context.Context) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.Context, RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(context.Context, EVP_sha1()) != 1)
    throw EUaError(status::BadInternalError, "RSA-OAEP could not start");
  TByteString out;
  out.reserve((aSize + plain - 1) / plain * cipher);
  // Each piece becomes one full cipher block, and only the last may be shorter. With plain blocks
  // of 214 and cipher blocks of 256, 500 bytes split into 214, 214 and 72 and give 768 bytes. An
  // empty input gives an empty result.
  for (std::size_t at = 0; at < aSize; at += plain) {
    const std::size_t count = std::min(plain, aSize - at);
    // Goes in as the room available and comes back as the bytes written, so it is set afresh for
    // each block.
    std::size_t length = cipher;
    out.resize(out.size() + cipher);
    if (EVP_PKEY_encrypt(context.Context, out.data() + out.size() - cipher, &length, aData + at, count) != 1 ||
        length != cipher)
      throw EUaError(status::BadInternalError, "RSA-OAEP encryption failed");
  }
  return out;
}

TByteString TUaSecurityPolicy::AsymmetricDecrypt(const TUaPrivateKey& aKey, const uint8_t* aData,
                                                 std::size_t aSize) const {
  if (none_) return TByteString(aData, aData + aSize);
  const std::size_t cipher = AsymmetricCipherBlockSize(aKey.Bits());
  // Empty input is refused as well; otherwise the loop would not run and an empty plain text would
  // look like a success.
  if (aSize == 0 || aSize % cipher != 0) SecurityFailed("encrypted bytes are no whole blocks");
  TPkeyContext context(Key(aKey));
  if (!context.Context || EVP_PKEY_decrypt_init(context.Context) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.Context, RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(context.Context, EVP_sha1()) != 1)
    throw EUaError(status::BadInternalError, "RSA-OAEP could not start");
  TByteString out;
  out.reserve(aSize);
  TByteString block(cipher);
  for (std::size_t at = 0; at < aSize; at += cipher) {
    std::size_t length = block.size();
    if (EVP_PKEY_decrypt(context.Context, block.data(), &length, aData + at, cipher) != 1)
      SecurityFailed("RSA-OAEP decryption failed");
    // A block may hold less than the maximum, so only the length reported for it is appended.
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(length));
  }
  // The scratch block still holds the last decrypted piece. The result itself is left for the
  // caller to wipe.
  OPENSSL_cleanse(block.data(), block.size());
  return out;
}

TUaSymmetricKeys TUaSecurityPolicy::DeriveKeys(const TByteString& aSecret, const TByteString& aSeed) const {
  TUaSymmetricKeys keys;
  if (none_) return keys;
  // The 80 bytes are cut in a fixed order: 0 to 31 sign, 32 to 63 encrypt and 64 to 79 are the
  // initialization vector. Both sides must cut them alike to arrive at the same keys. Under None
  // the keys stay empty.
  const TByteString bytes = UaPSha256(aSecret, aSeed, 32 + 32 + 16);
  keys.SigningKey.assign(bytes.begin(), bytes.begin() + 32);
  keys.EncryptingKey.assign(bytes.begin() + 32, bytes.begin() + 64);
  keys.InitializationVector.assign(bytes.begin() + 64, bytes.end());
  return keys;
}

TByteString TUaSecurityPolicy::SymmetricSign(const TUaSymmetricKeys& aKeys, const uint8_t* aData,
                                             std::size_t aSize) const {
  if (none_) return {};
  return Hmac256(aKeys.SigningKey, aData, aSize);
}

// aSignature carries no length, so the caller must make sure that 32 bytes can be read there;
// OpenUaSymmetricChunk checks the chunk's size beforehand. CRYPTO_memcmp takes the same time
// wherever the first difference lies.
bool TUaSecurityPolicy::SymmetricVerify(const TUaSymmetricKeys& aKeys, const uint8_t* aData, std::size_t aSize,
                                        const uint8_t* aSignature) const {
  if (none_) return true;
  const TByteString mac = Hmac256(aKeys.SigningKey, aData, aSize);
  return CRYPTO_memcmp(mac.data(), aSignature, mac.size()) == 0;
}

namespace {

// Works in place, encrypting with aEncrypt 1 and decrypting with 0. Each call starts from the
// vector in aKeys, so a chunk can be decrypted without the ones before it.
void Aes256Cbc(const TUaSymmetricKeys& aKeys, uint8_t* aData, std::size_t aSize, int aEncrypt) {
  if (aSize % 16 != 0) SecurityFailed("encrypted bytes are no whole blocks");
  // OpenSSL takes bare pointers and reads 32 and 16 bytes from them. This stops keys that were
  // never derived, and are therefore empty, from being read past their end.
  if (aKeys.EncryptingKey.size() != 32 || aKeys.InitializationVector.size() != 16)
    throw EUaError(status::BadInternalError, "no AES key");
  TCipherContext context;
  int length = 0;
  int tail = 0;
  if (!context.Context ||
      EVP_CipherInit_ex(context.Context, EVP_aes_256_cbc(), nullptr, aKeys.EncryptingKey.data(),
                        aKeys.InitializationVector.data(), aEncrypt) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.Context, 0) != 1 ||
      EVP_CipherUpdate(context.Context, aData, &length, aData, static_cast<int>(aSize)) != 1 ||
      EVP_CipherFinal_ex(context.Context, aData + length, &tail) != 1)
    SecurityFailed("AES-256-CBC failed");
}

}  // namespace

void TUaSecurityPolicy::SymmetricEncrypt(const TUaSymmetricKeys& aKeys, uint8_t* aData, std::size_t aSize) const {
  if (!none_) Aes256Cbc(aKeys, aData, aSize, 1);
}

void TUaSecurityPolicy::SymmetricDecrypt(const TUaSymmetricKeys& aKeys, uint8_t* aData, std::size_t aSize) const {
  if (!none_) Aes256Cbc(aKeys, aData, aSize, 0);
}

// --- session proofs and passwords ---------------------------------------------------

namespace {

TByteString Joined(const TByteString& aFirst, const TByteString& aSecond) {
  TByteString joined = aFirst;
  joined.insert(joined.end(), aSecond.begin(), aSecond.end());
  return joined;
}

}  // namespace

TByteString SignUaProof(const TUaSecurityPolicy& aPolicy, const TUaPrivateKey& aKey, const TByteString& aCertificate,
                        const TByteString& aNonce) {
  // The proof covers the certificate bytes followed by the nonce. VerifyUaProof joins them in the
  // same order, and a signature over another nonce does not match.
  const TByteString data = Joined(aCertificate, aNonce);
  return aPolicy.AsymmetricSign(aKey, data.data(), data.size());
}

bool VerifyUaProof(const TUaSecurityPolicy& aPolicy, const TUaCertificate& aSigner, const TByteString& aCertificate,
                   const TByteString& aNonce, const TByteString& aSignature) {
  // Without a policy there is no proof to check, and aSignature is not looked at; SignUaProof
  // returns an empty one in that case.
  if (aPolicy.IsNone()) return true;
  const TByteString data = Joined(aCertificate, aNonce);
  return aPolicy.AsymmetricVerify(aSigner, data.data(), data.size(), aSignature.data(), aSignature.size());
}

TByteString EncryptUaPassword(const TUaSecurityPolicy& aPolicy, const TUaCertificate& aServer,
                              const std::string& aPassword, const TByteString& aServerNonce) {
  // Counts password and nonce but not the four length bytes. A 3-byte password with a 32-byte
  // nonce gives 35, stored as 23 00 00 00, and 39 bytes in total.
  const std::size_t length = aPassword.size() + aServerNonce.size();
  TByteString plain;
  // Reserving the full size also keeps the vector from moving as it grows, which would leave
  // pieces of the password in released memory.
  plain.reserve(4 + length);
  for (int i = 0; i < 4; ++i) plain.push_back(static_cast<uint8_t>(length >> (8 * i)));
  plain.insert(plain.end(), aPassword.begin(), aPassword.end());
  plain.insert(plain.end(), aServerNonce.begin(), aServerNonce.end());
  TByteString encrypted = aPolicy.AsymmetricEncrypt(aServer, plain.data(), plain.size());
  OPENSSL_cleanse(plain.data(), plain.size());
  return encrypted;
}

std::string DecryptUaPassword(const TUaSecurityPolicy& aPolicy, const TUaPrivateKey& aKey,
                              const TByteString& aEncrypted, const TByteString& aServerNonce) {
  TByteString plain;
  try {
    plain = aPolicy.AsymmetricDecrypt(aKey, aEncrypted.data(), aEncrypted.size());
  } catch (const EUaError&) {
    // Every decryption error is turned into one status about the identity token, so the caller
    // sees a rejected login token and not a channel error.
    throw EUaError(status::BadIdentityTokenInvalid, "the password does not decrypt");
  }
  // Wipes the plain text on the return and on each throw below. It must be declared after plain,
  // so that it is destroyed while the vector still exists.
  struct TWipe {
    TByteString& Bytes;
    ~TWipe() { OPENSSL_cleanse(Bytes.data(), Bytes.size()); }
  } wipe{plain};
  if (plain.size() < 4) throw EUaError(status::BadIdentityTokenInvalid, "the password is too short");
  const std::size_t length = static_cast<std::size_t>(plain[0]) | (static_cast<std::size_t>(plain[1]) << 8) |
                             (static_cast<std::size_t>(plain[2]) << 16) | (static_cast<std::size_t>(plain[3]) << 24);
  // The stored length must match the bytes present exactly. The second test keeps the subtraction
  // below from wrapping: a length of 35 with a 32-byte nonce leaves 3 password bytes, while 20 is
  // refused.
  if (length != plain.size() - 4 || length < aServerNonce.size())
    throw EUaError(status::BadIdentityTokenInvalid, "the password's length is wrong");
  const std::size_t passwordLength = length - aServerNonce.size();
  // The nonce at the end ties the password to this exchange, so one encrypted for an earlier nonce
  // is turned down. With an empty nonce there is nothing to compare.
  if (!aServerNonce.empty() &&
      CRYPTO_memcmp(plain.data() + 4 + passwordLength, aServerNonce.data(), aServerNonce.size()) != 0)
    throw EUaError(status::BadIdentityTokenInvalid, "the password was made for another nonce");
  // The string is built before the wipe runs, so the caller gets an intact copy, which the wipe
  // does not reach.
  return std::string(reinterpret_cast<const char*>(plain.data()) + 4, passwordLength);
}

}  // namespace mrl::ua
