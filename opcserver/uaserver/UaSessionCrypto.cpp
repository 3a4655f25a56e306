// The sessions' signatures and the user tokens' decryption with the
// endpoint's own key and the security policy of the channel they come over.
#include "opcserver/ua/UaSecurityPolicy.h"
#include "opcserver/uaserver/UaServer.h"

namespace mrl::ua {

namespace {

const TUaSecurityPolicy& PolicyOf(const TUaCallContext& aContext) {
  const TUaSecurityPolicy* policy = TUaSecurityPolicy::Find(aContext.SecurityPolicyUri);
  return policy != nullptr ? *policy : TUaSecurityPolicy::None();
}

}  // namespace

TUaSessionCrypto UaSessionCrypto() {
  TUaSessionCrypto crypto;
  crypto.Sign = [](const TUaCallContext& aContext, const TByteString& aData) {
    TSignatureData signature;
    const TUaSecurityPolicy& policy = PolicyOf(aContext);
    if (policy.IsNone() || !aContext.Server || !aContext.Server->PrivateKey) return signature;
    signature.Algorithm = std::string(kRsaSha256SignatureUri);
    signature.Signature = policy.AsymmetricSign(*aContext.Server->PrivateKey, aData.data(), aData.size());
    return signature;
  };
  crypto.Verify = [](const TUaCallContext& aContext, const TByteString& aCertificate, const TByteString& aData,
                     const TSignatureData& aSignature) {
    const TUaSecurityPolicy& policy = PolicyOf(aContext);
    if (policy.IsNone()) return true;
    if (aSignature.Algorithm != kRsaSha256SignatureUri || aCertificate.empty()) return false;
    try {
      const auto certificate = TUaCertificate::FromDer(aCertificate);
      return policy.AsymmetricVerify(*certificate, aData.data(), aData.size(), aSignature.Signature.data(),
                                     aSignature.Signature.size());
    } catch (const EUaError&) {
      return false;
    }
  };
  crypto.Decrypt = [](const TUaCallContext& aContext, const std::string& aAlgorithm, const TByteString& aCipher,
                      TByteString& aPlain) {
    // The token's secret is encrypted for the server's key whatever the
    // channel's own policy: always the Basic256Sha256 primitive.
    if (aAlgorithm != kRsaOaepEncryptionUri || !aContext.Server || !aContext.Server->PrivateKey) return false;
    try {
      aPlain = TUaSecurityPolicy::Basic256Sha256().AsymmetricDecrypt(*aContext.Server->PrivateKey, aCipher.data(),
                                                                     aCipher.size());
      return true;
    } catch (const EUaError&) {
      return false;
    }
  };
  return crypto;
}

}  // namespace mrl::ua
