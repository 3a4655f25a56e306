#pragma once
// The security policies the endpoint offers, as primitives over OpenSSL:
// None (no keys, no signatures) and Basic256Sha256 (RSA-OAEP with SHA-1 for
// asymmetric encryption, RSA PKCS#1 v1.5 with SHA-256 for signatures, P_SHA256
// key derivation, AES-256-CBC and HMAC-SHA256 for the symmetric messages),
// with the keys and certificates they work on. Failures of the peer's data
// raise EUaError with BadSecurityChecksFailed (or the certificate's code).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "opcserver/ua/UaTypes.h"

namespace mrl::ua {

inline constexpr std::string_view kSecurityPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
inline constexpr std::string_view kSecurityPolicyBasic256Sha256 =
    "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
inline constexpr std::string_view kRsaSha256SignatureUri = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline constexpr std::string_view kRsaOaepEncryptionUri = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";

// An RSA private key (the application instance key).
class TUaPrivateKey {
 public:
  ~TUaPrivateKey();
  TUaPrivateKey(const TUaPrivateKey&) = delete;
  TUaPrivateKey& operator=(const TUaPrivateKey&) = delete;

  static std::shared_ptr<TUaPrivateKey> Generate(int aBits);
  // Raises EUaError (BadCertificateInvalid) for text that holds no RSA key.
  static std::shared_ptr<TUaPrivateKey> FromPem(std::string_view aPem);
  std::string ToPem() const;
  int Bits() const;
  // EVP_PKEY*.
  void* Native() const { return key_; }

 private:
  explicit TUaPrivateKey(void* aKey) : key_(aKey) {}
  void* key_;
};

// An X.509 certificate with an RSA key, from its DER bytes.
class TUaCertificate {
 public:
  ~TUaCertificate();
  TUaCertificate(const TUaCertificate&) = delete;
  TUaCertificate& operator=(const TUaCertificate&) = delete;

  // Raises EUaError (BadCertificateInvalid) for bytes that are not one
  // certificate with an RSA key.
  static std::shared_ptr<const TUaCertificate> FromDer(const TByteString& aDer);
  const TByteString& Der() const { return der_; }
  // SHA-1 of the DER bytes.
  TByteString Thumbprint() const;
  int KeyBits() const;
  // The URI in its subjectAltName (empty when none).
  std::string ApplicationUri() const;
  // Whether aUnixSeconds lies within notBefore..notAfter.
  bool ValidAt(int64_t aUnixSeconds) const;
  bool MatchesKey(const TUaPrivateKey& aKey) const;
  // EVP_PKEY* of its public key (owned by the certificate).
  void* PublicKey() const { return key_; }

 private:
  TUaCertificate() = default;
  TByteString der_;
  void* x509_ = nullptr;
  void* key_ = nullptr;
};

TByteString UaRandomBytes(std::size_t aCount);
TByteString UaSha1(const uint8_t* aData, std::size_t aSize);
// P_SHA256(secret, seed) cut to aLength bytes.
TByteString UaPSha256(const TByteString& aSecret, const TByteString& aSeed, std::size_t aLength);

// The symmetric keys of one direction of a channel.
struct TUaSymmetricKeys {
  TByteString SigningKey;
  TByteString EncryptingKey;
  TByteString InitializationVector;
};

class TUaSecurityPolicy {
 public:
  static const TUaSecurityPolicy& None();
  static const TUaSecurityPolicy& Basic256Sha256();
  // nullptr for a policy we do not offer.
  static const TUaSecurityPolicy* Find(std::string_view aUri);

  std::string_view Uri() const { return none_ ? kSecurityPolicyNone : kSecurityPolicyBasic256Sha256; }
  bool IsNone() const { return none_; }
  // Length of the nonces both sides send (0 for None).
  std::size_t NonceLength() const { return none_ ? 0 : 32; }

  // Asymmetric: signatures with the sender's private key, encryption with
  // the receiver's certificate. Block sizes for a key of aKeyBits.
  std::size_t AsymmetricSignatureSize(int aKeyBits) const { return none_ ? 0 : static_cast<std::size_t>(aKeyBits / 8); }
  std::size_t AsymmetricPlainBlockSize(int aKeyBits) const { return none_ ? 1 : static_cast<std::size_t>(aKeyBits / 8 - 42); }
  std::size_t AsymmetricCipherBlockSize(int aKeyBits) const { return none_ ? 1 : static_cast<std::size_t>(aKeyBits / 8); }
  TByteString AsymmetricSign(const TUaPrivateKey& aKey, const uint8_t* aData, std::size_t aSize) const;
  bool AsymmetricVerify(const TUaCertificate& aCertificate, const uint8_t* aData, std::size_t aSize,
                        const uint8_t* aSignature, std::size_t aSignatureSize) const;
  // Whole blocks; aSize need not be a multiple of the plain block size.
  TByteString AsymmetricEncrypt(const TUaCertificate& aCertificate, const uint8_t* aData, std::size_t aSize) const;
  TByteString AsymmetricDecrypt(const TUaPrivateKey& aKey, const uint8_t* aData, std::size_t aSize) const;
  // Key sizes this policy accepts for a peer's certificate.
  bool KeyBitsAllowed(int aBits) const { return none_ || (aBits >= 2048 && aBits <= 4096); }

  // Symmetric.
  std::size_t SymmetricSignatureSize() const { return none_ ? 0 : 32; }
  std::size_t SymmetricBlockSize() const { return none_ ? 1 : 16; }
  // The keys for messages that aSecret's owner's peer sends: the client's
  // keys are derived with the server nonce as secret and the client nonce
  // as seed, the server's the other way round.
  TUaSymmetricKeys DeriveKeys(const TByteString& aSecret, const TByteString& aSeed) const;
  TByteString SymmetricSign(const TUaSymmetricKeys& aKeys, const uint8_t* aData, std::size_t aSize) const;
  bool SymmetricVerify(const TUaSymmetricKeys& aKeys, const uint8_t* aData, std::size_t aSize,
                       const uint8_t* aSignature) const;
  // In place; aSize is a multiple of the block size.
  void SymmetricEncrypt(const TUaSymmetricKeys& aKeys, uint8_t* aData, std::size_t aSize) const;
  void SymmetricDecrypt(const TUaSymmetricKeys& aKeys, uint8_t* aData, std::size_t aSize) const;

 private:
  explicit TUaSecurityPolicy(bool aNone) : none_(aNone) {}
  bool none_;
};

// The session handshake's proofs of key possession: the server signs the
// client's certificate and nonce (CreateSession), the client the server's
// certificate and nonce (ActivateSession); each verifies the other's.
TByteString SignUaProof(const TUaSecurityPolicy& aPolicy, const TUaPrivateKey& aKey, const TByteString& aCertificate,
                        const TByteString& aNonce);
bool VerifyUaProof(const TUaSecurityPolicy& aPolicy, const TUaCertificate& aSigner, const TByteString& aCertificate,
                   const TByteString& aNonce, const TByteString& aSignature);

// A user name token's password for the server: the length (4 bytes, the
// password and nonce together), the password and the server's last nonce,
// encrypted with the server's certificate.
TByteString EncryptUaPassword(const TUaSecurityPolicy& aPolicy, const TUaCertificate& aServer,
                              const std::string& aPassword, const TByteString& aServerNonce);
// The password, after checking that the nonce behind it is aServerNonce;
// raises EUaError (BadIdentityTokenInvalid) when it does not decrypt or the
// nonce differs.
std::string DecryptUaPassword(const TUaSecurityPolicy& aPolicy, const TUaPrivateKey& aKey,
                              const TByteString& aEncrypted, const TByteString& aServerNonce);

}  // namespace mrl::ua
