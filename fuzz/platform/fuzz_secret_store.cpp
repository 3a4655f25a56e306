// Stored secrets come from INI files a user may edit: the decoder must refuse
// any damage without crashing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/SecretStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    mrl::SetSecretKeyPath("/tmp/mrl_fuzz_secret.key");
    return true;
  }();
  (void)once;
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    (void)mrl::UnprotectSecret("enc1:" + text);
    (void)mrl::UnprotectSecret(text);
  } catch (const mrl::ESecretError&) {
  }
  return 0;
}
