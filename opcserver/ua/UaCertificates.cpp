/*
 * Keeps an application's RSA key and self-signed certificate in a folder and decides whether a
 * client's certificate is accepted. The constructor prepares the subfolders, takes a file lock,
 * creates the pair if neither half exists, then loads both and checks that they belong together.
 * CheckClient parses a peer's certificate, looks for an identical one among the trusted files and
 * only then looks at its validity period. A certificate that is not found there is copied to the
 * rejected folder, where it can be picked up by hand. The folder is read again on each check, so a
 * change to it takes effect without a restart.
 */
#include "opcserver/ua/UaCertificates.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "platform/Files.h"

namespace mrl::ua {

namespace {

constexpr int kKeyBits = 2048;
// Ten years of 365 days, leap days not counted: 315,360,000 seconds.
constexpr int64_t kValidSeconds = 10LL * 365 * 24 * 3600;

// Gives two digits a byte, high half first, so 0xA5 becomes "A5" and a 20-byte digest becomes 40
// characters.
std::string HexUpper(const TByteString& aBytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : aBytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// Writes a secret: a temporary file made with mode 0600 (whatever the
// umask), flushed and renamed over aPath.
void WriteOwnerOnly(const std::string& aPath, const std::string& aBytes) {
  // The temporary file sits beside its target because rename replaces a file in one step only
  // within one file system.
  const std::string temporary = aPath + ".tmp";
  ::unlink(temporary.c_str());
  // A mode given to open applies only to a file it creates. O_EXCL after the unlink makes sure
  // that the file is new and not an existing one with wider permissions.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(temporary + ": cannot be created");
  ::fchmod(fd, 0600);
  std::size_t written = 0;
  while (written < aBytes.size()) {
    const ssize_t n = ::write(fd, aBytes.data() + written, aBytes.size() - written);
    if (n <= 0) {
      ::close(fd);
      ::unlink(temporary.c_str());
      throw std::runtime_error(temporary + ": cannot be written");
    }
    // write may take fewer bytes than it was offered, so the loop continues from where it stopped.
    written += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  if (::rename(temporary.c_str(), aPath.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw std::runtime_error(aPath + ": cannot be replaced");
  }
}

// Builds the extension from OpenSSL's textual form and appends it. The certificate is given as
// both issuer and subject, since it signs itself; identifiers derived from the issuer are
// therefore looked up in the same object.
bool AddExtension(X509* aCertificate, int aNid, const std::string& aValue) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, aCertificate, aCertificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, aNid, aValue.c_str());
  if (!extension) return false;
  const bool added = X509_add_ext(aCertificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// DER from a file's bytes that are DER or PEM; empty when neither.
TByteString CertificateBytes(const std::string& aBytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(aBytes.data());
  if (X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(aBytes.size()))) {
    X509_free(x509);
    // d2i_X509 has moved p just behind the certificate, so bytes that follow it in the file are
    // dropped and do not spoil the comparison in Trusted.
    return TByteString(reinterpret_cast<const uint8_t*>(aBytes.data()), p);
  }
  // Not DER, so PEM is tried. The parsed certificate is encoded to DER again, which lets both file
  // formats be compared with a peer's bytes.
  BIO* bio = BIO_new_mem_buf(aBytes.data(), static_cast<int>(aBytes.size()));
  if (!bio) return {};
  X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!x509) return {};
  unsigned char* der = nullptr;
  const int length = i2d_X509(x509, &der);
  X509_free(x509);
  TByteString out;
  if (length > 0) out.assign(der, der + length);
  OPENSSL_free(der);
  return out;
}

}  // namespace

// Each step runs only while ok still holds, so a failure anywhere skips the rest and is reported
// once before the certificate is encoded.
TByteString TUaPki::MakeCertificate(const TUaPrivateKey& aKey, const TUaApplicationNames& aNames,
                                    int64_t aNotBeforeUnix, int64_t aNotAfterUnix) {
  X509* x509 = X509_new();
  if (!x509) throw EUaError(status::BadOutOfMemory, "no memory for a certificate");
  // Releases the certificate on every way out, including the throws below.
  struct TFree {
    X509* Certificate;
    ~TFree() { X509_free(Certificate); }
  } release{x509};
  auto* key = static_cast<EVP_PKEY*>(aKey.Native());
  // The version field counts from zero, so 2 means X.509 version 3, which extensions require.
  bool ok = X509_set_version(x509, 2) == 1;
  // A random positive serial number of 16 bytes.
  TByteString serial = UaRandomBytes(16);
  // Clearing the top bit keeps the number positive in DER; setting the lowest bit of this byte
  // keeps it from being zero, so the serial stays 16 bytes long.
  serial[0] &= 0x7F;
  serial[0] |= 0x01;
  BIGNUM* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  ok = ok && number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x509));
  BN_free(number);
  // With both offsets at zero, X509_time_adj_ex stores exactly the time passed in, not one
  // relative to now.
  ok = ok && X509_time_adj_ex(X509_getm_notBefore(x509), 0, 0, reinterpret_cast<time_t*>(&aNotBeforeUnix)) &&
       X509_time_adj_ex(X509_getm_notAfter(x509), 0, 0, reinterpret_cast<time_t*>(&aNotAfterUnix));
  ok = ok && X509_set_pubkey(x509, key) == 1;
  X509_NAME* name = X509_get_subject_name(x509);
  // X.509 allows a common name 64 characters, and OpenSSL refuses a longer one; 64 bytes are never
  // more than that.
  const std::string common = aNames.ApplicationName.substr(0, 64);
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1, 0) == 1;
  ok = ok && X509_set_issuer_name(x509, name) == 1;
  // OpenSSL splits this text at commas, so a host name with a comma would become several entries
  // and is left out. The hosts plc1 and localhost add ",DNS:plc1,DNS:localhost" behind the URI.
  std::string alternative = "URI:" + aNames.ApplicationUri;
  for (const std::string& host : aNames.HostNames)
    if (!host.empty() && host.find_first_of(",\n\r") == std::string::npos) alternative += ",DNS:" + host;
  ok = ok && AddExtension(x509, NID_subject_alt_name, alternative);
  ok = ok && AddExtension(x509, NID_basic_constraints, "critical,CA:FALSE");
  ok = ok && AddExtension(x509, NID_key_usage,
                          "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign");
  ok = ok && AddExtension(x509, NID_ext_key_usage, "serverAuth,clientAuth");
  // The order matters: "hash" is computed from the public key set above, and the authority
  // identifier below copies the subject identifier that this line adds.
  ok = ok && AddExtension(x509, NID_subject_key_identifier, "hash");
  ok = ok && AddExtension(x509, NID_authority_key_identifier, "keyid:always");
  // Signing comes last because the signature covers all fields and extensions; a later change
  // would invalidate it. X509_sign returns the signature's size, hence the test for more than 0.
  ok = ok && X509_sign(x509, key, EVP_sha256()) > 0;
  if (!ok) throw EUaError(status::BadInternalError, "the certificate could not be made");
  unsigned char* der = nullptr;
  const int length = i2d_X509(x509, &der);
  if (length <= 0) throw EUaError(status::BadInternalError, "the certificate could not be written");
  TByteString out(der, der + length);
  OPENSSL_free(der);
  return out;
}

TUaApplicationNames UaStationApplicationNames() {
  // The array starts zeroed and gethostname is offered one byte less, so a name that fills the
  // space is still terminated.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == 0) std::snprintf(host, sizeof host, "localhost");
  // localhost too: clients on this computer check the name they connected to.
  return TUaApplicationNames{"urn:" + std::string(host) + ":TalvoMirelon", "Talvo Mirelon", {host, "localhost"}};
}

namespace {

// An exclusive flock on a file, held until it goes out of scope. flock
// belongs to the open file, so two threads of one program exclude each other
// as two programs do.
class TFolderLock {
 public:
  TFolderLock(const std::string& aPath, int aWaitMs) {
    fd_ = ::open(aPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error(aPath + ": cannot be opened");
    // The steady clock keeps the wait unaffected by changes to the system time. The lock is tried
    // before the deadline is looked at, so a wait of 0 ms still makes one attempt.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(aWaitMs);
    // The other holder is making a key: a few seconds at most.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        ::close(fd_);
        throw std::runtime_error(aPath + ": cannot be locked");
      }
      if (std::chrono::steady_clock::now() >= until) {
        ::close(fd_);
        throw std::runtime_error(aPath + ": stays locked by another program");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Closing the descriptor releases the lock. The lock file itself stays, so later holders lock
  // the same file.
  ~TFolderLock() { ::close(fd_); }
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

// Leaves a loaded, matching pair or throws std::runtime_error for the failures handled here. The
// lock is a local that lives to the end of the body, so it covers loading as well as creating, and
// no other creator is seen between its two writes.
TUaPki::TUaPki(std::string aPkiFolder, const TUaApplicationNames& aNames, int aLockWaitMs)
    : folder_(std::move(aPkiFolder)) {
  ForceDirectories(folder_ + "/own", 0700);
  ::chmod((folder_ + "/own").c_str(), 0700);
  ForceDirectories(folder_ + "/trusted", 0755);
  ForceDirectories(folder_ + "/rejected", 0755);
  // Whether the pair is there is asked again under the lock: another
  // creator may have made it while this one waited.
  const TFolderLock lock(folder_ + "/own/.lock", aLockWaitMs);
  const std::string certificatePath = folder_ + "/own/cert.der";
  const std::string keyPath = folder_ + "/own/key.pem";
  const bool haveCertificate = FileExists(certificatePath);
  const bool haveKey = FileExists(keyPath);
  if (!haveCertificate && !haveKey) {
    auto key = TUaPrivateKey::Generate(kKeyBits);
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // An hour back, for clients whose clock is a little behind.
    const TByteString der = MakeCertificate(*key, aNames, now - 3600, now + kValidSeconds);
    WriteOwnerOnly(keyPath, key->ToPem());
    AtomicWriteFile(certificatePath, std::string(der.begin(), der.end()));
  } else if (!haveKey) {
    // Half a pair is an error and not a reason to make a new one: the half that is left would be
    // overwritten, and peers may already know that certificate.
    throw std::runtime_error(keyPath + ": missing beside " + certificatePath);
  } else if (!haveCertificate) {
    throw std::runtime_error(certificatePath + ": missing beside " + keyPath);
  }
  ::chmod(keyPath.c_str(), 0600);
  try {
    key_ = TUaPrivateKey::FromPem(ReadFileBytes(keyPath));
  } catch (const EUaError&) {
    throw std::runtime_error(keyPath + ": holds no RSA private key");
  }
  const std::string bytes = ReadFileBytes(certificatePath);
  try {
    certificate_ = TUaCertificate::FromDer(TByteString(bytes.begin(), bytes.end()));
  } catch (const EUaError&) {
    throw std::runtime_error(certificatePath + ": holds no certificate");
  }
  // Both files can be readable and still come from different pairs, for example after just one was
  // replaced by hand.
  if (!certificate_->MatchesKey(*key_)) throw std::runtime_error(certificatePath + ": does not match " + keyPath);
}

// Accepts a certificate only when a file holds exactly the same DER bytes; no issuer chain is
// followed.
bool TUaPki::Trusted(const TByteString& aDer) const {
  const std::string folder = folder_ + "/trusted";
  std::size_t read = 0;
  for (const std::string& name : ListFiles(folder)) {
    // Bounds the work of one check. Files of other kinds count too, and those beyond kMaxFiles are
    // not looked at.
    if (++read > kMaxFiles) break;
    const std::string path = folder + "/" + name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_size <= 0 ||
        static_cast<std::size_t>(info.st_size) > kMaxCertificateSize)
      continue;
    try {
      // A file that cannot be read raises an exception and is passed over, so it does not hide a
      // match further on.
      if (CertificateBytes(ReadFileBytes(path)) == aDer) return true;
    } catch (const std::exception&) {
    }
  }
  return false;
}

void TUaPki::Reject(const TByteString& aDer) {
  const std::string folder = folder_ + "/rejected";
  // The name comes from the digest, never from what the peer sent.
  const std::string path = folder + "/" + HexUpper(UaSha1(aDer.data(), aDer.size())) + ".der";
  // The same certificate leads to the same name, so repeated attempts keep one copy. The cap on
  // the number of files keeps unknown peers from filling the folder without end.
  if (FileExists(path) || ListFiles(folder).size() >= kMaxFiles) return;
  try {
    AtomicWriteFile(path, std::string(aDer.begin(), aDer.end()));
  } catch (const std::exception&) {
    // A full disk costs the copy, not the refusal.
  }
}

// The order of the checks decides the answer: an unknown certificate that has also expired is
// stored as rejected and reported as BadSecurityChecksFailed, and only a trusted one can get
// BadCertificateTimeInvalid.
TStatusCode TUaPki::CheckClient(const TByteString& aDer, int64_t aUnixSeconds) {
  // Held for the whole check, so concurrent calls on this object do not interleave the existence
  // test, the file count and the write in Reject.
  std::lock_guard lock(mutex_);
  if (aDer.empty() || aDer.size() > kMaxCertificateSize) return status::BadCertificateInvalid;
  std::shared_ptr<const TUaCertificate> certificate;
  try {
    certificate = TUaCertificate::FromDer(aDer);
  } catch (const EUaError&) {
    return status::BadCertificateInvalid;
  }
  const TByteString& der = certificate->Der();
  if (!Trusted(der)) {
    Reject(der);
    return status::BadSecurityChecksFailed;
  }
  if (!certificate->ValidAt(aUnixSeconds)) return status::BadCertificateTimeInvalid;
  return status::Good;
}

}  // namespace mrl::ua
