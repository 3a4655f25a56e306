/*
 * Encrypts short secrets with AES-256-GCM under a key file and returns them as text: a marker,
 * then Base64 of nonce, ciphertext and tag. ProtectSecret creates the key file at first use, while
 * UnprotectSecret needs an existing one and hands back unmarked text as it is. The key is read
 * from disk for each operation and not cached; one mutex covers its path and its creation.
 * Failures are thrown as ESecretError.
 */
#include "platform/SecretStore.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace mrl {

namespace {

// Both the sign of an encrypted value and authenticated data in the cipher, so a changed marker
// leaves existing values undecryptable.
constexpr std::string_view kMarker = "enc1:";
constexpr std::size_t kKeySize = 32;
// 12 bytes is the default GCM nonce length in OpenSSL, which is why no call sets it.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// A stored secret is a password or a token: anything longer is damage.
constexpr std::size_t kMaxStored = 64 * 1024;

// LoadKey holds this through the whole creation, because threads of one process would share the
// same temporary file name.
std::mutex gMutex;
std::string gKeyPath = "/var/lib/talvomirelon/secret.key";

using TKey = std::array<unsigned char, kKeySize>;

struct TCipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using TCipher = std::unique_ptr<EVP_CIPHER_CTX, TCipherFree>;

// Returns false only when the file does not exist. Other trouble throws, so a damaged or
// unreadable key is never replaced by a new one, which would make the stored secrets
// undecryptable.
bool ReadKey(const std::string& aPath, TKey& aKey) {
  const int fd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw ESecretError("the secret key file \"" + aPath + "\" cannot be read: " + std::strerror(errno));
  }
  struct stat st {};
  ssize_t got = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeySize))
    got = ::read(fd, aKey.data(), kKeySize);
  ::close(fd);
  if (got != static_cast<ssize_t>(kKeySize))
    throw ESecretError("the secret key file \"" + aPath + "\" is damaged");
  return true;
}

// The key, created at first use. Two processes racing both end with the one
// that was linked into place first.
TKey LoadKey(bool aCreate) {
  std::lock_guard<std::mutex> lock(gMutex);
  TKey key{};
  if (ReadKey(gKeyPath, key)) return key;
  if (!aCreate) throw ESecretError("the secret key file \"" + gKeyPath + "\" does not exist");
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw ESecretError("no random bytes for the secret key");
  // The temporary file sits in the key's own folder because a hard link cannot cross file systems;
  // the process id keeps processes apart.
  const std::string temp = gKeyPath + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) throw ESecretError("the secret key file \"" + gKeyPath + "\" cannot be created: " + std::strerror(errno));
  // fchmod sets the mode whatever the umask is, and fsync puts the bytes on disk before the final
  // name exists.
  const bool written = ::fchmod(fd, 0640) == 0 && ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    throw ESecretError("the secret key file \"" + gKeyPath + "\" cannot be written");
  }
  // link fails with EEXIST where rename would overwrite, so the first key in place stays.
  const int linked = ::link(temp.c_str(), gKeyPath.c_str());
  // Saved because unlink may change errno.
  const int linkErrno = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && linkErrno != EEXIST)
    throw ESecretError("the secret key file \"" + gKeyPath + "\" cannot be created: " + std::strerror(linkErrno));
  // Read back from the file: a process that lost the race must use the winner's key, not its own
  // random bytes.
  if (!ReadKey(gKeyPath, key)) throw ESecretError("the secret key file \"" + gKeyPath + "\" vanished");
  return key;
}

std::string Base64Encode(const unsigned char* aData, std::size_t aSize) {
  // Four characters for every three bytes begun, plus the terminator EVP_EncodeBlock writes: 38
  // bytes need 52 + 1. The resize drops the terminator.
  std::string out(4 * ((aSize + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), aData, static_cast<int>(aSize));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool Base64Decode(std::string_view aText, std::string& aOut) {
  if (aText.size() % 4 != 0) return false;
  aOut.assign(aText.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(aOut.data()),
                                reinterpret_cast<const unsigned char*>(aText.data()), static_cast<int>(aText.size()));
  if (n < 0) return false;
  // Four characters ending in "==" are reported as 3 bytes; the two corrections below leave 1.
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (!aText.empty() && aText.back() == '=') --size;
  if (aText.size() >= 2 && aText[aText.size() - 2] == '=') --size;
  aOut.resize(size);
  return true;
}

}  // namespace

void SetSecretKeyPath(std::string aPath) {
  std::lock_guard<std::mutex> lock(gMutex);
  gKeyPath = std::move(aPath);
}

std::string SecretKeyPath() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gKeyPath;
}

bool IsProtectedSecret(std::string_view aStored) { return aStored.substr(0, kMarker.size()) == kMarker; }

std::string ProtectSecret(std::string_view aClear) {
  // An empty secret stays empty and needs no key; UnprotectSecret returns it unchanged.
  if (aClear.empty()) return std::string();
  const TKey key = LoadKey(true);
  // The layout is nonce, ciphertext, tag. GCM does not pad, so a 10-byte secret takes 12 + 10 + 16
  // = 38 bytes.
  std::string blob(kNonceSize + aClear.size() + kTagSize, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(blob.data());
  // Each secret needs a fresh nonce, since repeating one under the same key breaks GCM. Equal
  // secrets therefore give different stored texts.
  if (RAND_bytes(bytes, static_cast<int>(kNonceSize)) != 1) throw ESecretError("no random bytes for a secret");
  TCipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const auto* aad = reinterpret_cast<const unsigned char*>(kMarker.data());
  // The order matters: the marker goes in with a null output before the data, and the tag can be
  // fetched only after the final call.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad, static_cast<int>(kMarker.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes + kNonceSize, &len, reinterpret_cast<const unsigned char*>(aClear.data()),
                        static_cast<int>(aClear.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          bytes + kNonceSize + aClear.size()) != 1)
    throw ESecretError("a secret could not be encrypted");
  return std::string(kMarker) + Base64Encode(bytes, blob.size());
}

std::string UnprotectSecret(std::string_view aStored) {
  if (!IsProtectedSecret(aStored)) return std::string(aStored);
  if (aStored.size() > kMaxStored) throw ESecretError("a stored secret is damaged");
  std::string blob;
  // At least 28 bytes are required, or the size computed below would wrap around.
  if (!Base64Decode(aStored.substr(kMarker.size()), blob) || blob.size() < kNonceSize + kTagSize)
    throw ESecretError("a stored secret is damaged");
  // No key is created here, because a new one could not decrypt an existing secret.
  const TKey key = LoadKey(false);
  const std::size_t size = blob.size() - kNonceSize - kTagSize;
  auto* bytes = reinterpret_cast<unsigned char*>(blob.data());
  std::string clear(size, '\0');
  TCipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const auto* aad = reinterpret_cast<const unsigned char*>(kMarker.data());
  // The marker is supplied exactly as in encryption, and the tag must be set before the final call
  // that checks it. Until that call succeeds the decrypted bytes are unverified, so they are
  // returned only when ok is true.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad, static_cast<int>(kMarker.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(clear.data()), &len, bytes + kNonceSize,
                        static_cast<int>(size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), bytes + kNonceSize + size) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(clear.data()) + len, &len) == 1;
  // A different key and altered data both fail the tag check and cannot be told apart here.
  if (!ok) throw ESecretError("a stored secret cannot be decrypted with this machine's key");
  return clear;
}

}  // namespace mrl
