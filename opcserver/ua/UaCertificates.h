#pragma once
// The endpoint's certificate folders under the configuration folder's
// "pki": own/ holds the application instance certificate (cert.der) and its
// key (key.pem, readable by the owner only), made at the first start;
// trusted/ holds the client certificates the administrator trusts (DER or
// PEM, read again at every check, so a moved file counts at once);
// rejected/ receives a copy of every client certificate that was refused,
// named by its SHA-1 thumbprint, for the administrator to move to trusted/.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opcserver/ua/UaSecurityPolicy.h"
#include "opcserver/ua/UaTypes.h"

namespace mrl::ua {

struct TUaApplicationNames {
  std::string ApplicationUri;   // "urn:<host>:…", also in the certificate
  std::string ApplicationName;  // the certificate's common name
  std::vector<std::string> HostNames;
};

// This program's application URI ("urn:<host>:TalvoMirelon"), name and
// host, as its endpoint and its client both put them in the certificate
// they share.
TUaApplicationNames UaStationApplicationNames();

class TUaPki {
 public:
  // At most this many certificates are read from trusted/ and kept in
  // rejected/; a rejected/ that is full takes no more (a client that keeps
  // sending new certificates cannot fill the disk).
  static constexpr std::size_t kMaxFiles = 200;
  static constexpr std::size_t kMaxCertificateSize = 64 * 1024;

  // Opens aPkiFolder, making its folders and, when both files are missing,
  // the certificate and key. Raises std::runtime_error naming the file when
  // one of them is missing, unreadable or does not match the other: an
  // existing key is never replaced. Programs and threads that open the same
  // folder together take turns on own/.lock, so one of them makes the pair
  // and the others read it; each file appears whole, by a rename. Raises
  // std::runtime_error when the lock stays taken longer than aLockWaitMs.
  TUaPki(std::string aPkiFolder, const TUaApplicationNames& aNames, int aLockWaitMs = 60000);

  const std::string& Folder() const { return folder_; }
  std::shared_ptr<const TUaCertificate> Certificate() const { return certificate_; }
  std::shared_ptr<const TUaPrivateKey> PrivateKey() const { return key_; }

  // Good when the client's certificate is in trusted/ and valid now; else
  // the refusal's code (BadSecurityChecksFailed for one not trusted,
  // BadCertificateTimeInvalid, BadCertificateInvalid) after a copy went to
  // rejected/. Any thread.
  TStatusCode CheckClient(const TByteString& aDer, int64_t aUnixSeconds);

  // A new self-signed certificate for aKey (used at the first start and by
  // tests that need a client's).
  static TByteString MakeCertificate(const TUaPrivateKey& aKey, const TUaApplicationNames& aNames,
                                     int64_t aNotBeforeUnix, int64_t aNotAfterUnix);

 private:
  bool Trusted(const TByteString& aDer) const;
  void Reject(const TByteString& aDer);

  std::string folder_;
  std::shared_ptr<const TUaCertificate> certificate_;
  std::shared_ptr<const TUaPrivateKey> key_;
  std::mutex mutex_;
};

}  // namespace mrl::ua
