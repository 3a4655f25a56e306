#pragma once
// Secrets at rest (passwords, tokens): AES-256-GCM under a machine key file
// that only the program's users can read. A protected value is "enc1:" +
// base64(nonce | cipher text | tag); a value without the marker is a secret
// stored in clear by an older version and is read as it is.
#include <stdexcept>
#include <string>
#include <string_view>

namespace mrl {

class ESecretError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the key lives; the configuration folder sets it ("secret.key" in it).
void SetSecretKeyPath(std::string aPath);
std::string SecretKeyPath();

// Encrypts for storage; creates the key file (mode 0640) at first use. An
// empty secret stays empty, so an unset password stays visibly unset.
std::string ProtectSecret(std::string_view aClear);
// The clear secret of a stored value. Throws ESecretError (never naming the
// secret) when a protected value cannot be decrypted: wrong key, damage.
std::string UnprotectSecret(std::string_view aStored);
bool IsProtectedSecret(std::string_view aStored);

}  // namespace mrl
