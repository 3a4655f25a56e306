#pragma once
// The process-wide e-mail sender: the outgoing server's settings, the user's
// e-mail recipient lists and "smtpclient.ini". Every send builds, uses and
// frees its own connection, so sends on several threads run side by side.
//
// Locks: the client's Monitor() guards the settings and the lists; a send
// holds it only while copying them, never over the network.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/LanguageManager.h"
#include "notifications/NotificationDelivery.h"
#include "notifications/Recipients.h"
#include "platform/Guid.h"
#include "platform/Sync.h"

namespace mrl {

class TMemIniFile;

MRL_RESOURCESTRING(rsSMTPBadAddress, "Адрес электронной почты содержит управляющие символы");
MRL_RESOURCESTRING(rsSMTPNoAddress, "Нет адресов получателей");

class TSMTPClient : public std::enable_shared_from_this<TSMTPClient> {
 public:
  // The stored connection-security modes.
  enum TIdUseTLS : int32_t { utNoTLSSupport = 0, utUseImplicitTLS = 1, utUseRequireTLS = 2, utUseExplicitTLS = 3 };
  // A file, read while the message goes out (never held whole), and the
  // name it carries in the message.
  struct TAttachment {
    std::string Path;
    std::string Name;
  };
  using TEmailRecipientsList = std::vector<std::unique_ptr<TEmailRecipients>>;

  TSMTPClient() = default;
  ~TSMTPClient();
  TSMTPClient(const TSMTPClient&) = delete;
  TSMTPClient& operator=(const TSMTPClient&) = delete;

  // The list with that GUID, or null; the caller holds Monitor() from before
  // the lookup until it has copied what it needs.
  TEmailRecipients* FindEmailRecipients(const TGUID& aGUID) const;

  // Sends one message to all addresses (each a To recipient). aBody's lines
  // are joined with CR LF. Throws the failure of any step with the mail
  // library's or the server's text; an address or sender holding a control
  // character is refused before anything goes on the wire.
  void SendEmail(const std::vector<std::string>& aAddresses, const std::string& aSubject,
                 const std::vector<std::string>& aBody, const std::vector<TAttachment>& aAttachments = {});

  void SaveSMTPClient() const;
  // Returns what could not be read (a password that does not decrypt); the
  // rest loads whatever the file holds.
  std::vector<std::string> LoadSMTPClient();
  void SaveTo(TMemIniFile& aMemIniFile) const;
  std::vector<std::string> LoadFrom(const TMemIniFile& aMemIniFile);
  static std::string SMTPClientConfigFile();

  // Refuses new deliveries, aborts the transfers that run and waits for
  // their threads until the deadline; true when all ended.
  bool Stop(std::chrono::milliseconds aTimeout);
  TDeliveryThreads& Deliveries() { return FDeliveries; }

  TMonitor& Monitor() const { return FMonitor; }
  // Called with true when a send starts and false when it ends, from the
  // sending thread; set from any thread (a send takes the one set before it).
  void SetNotificationInProcessCallback(std::function<void(bool)> aCallback);
  // Settings (main thread; senders copy them under the monitor).
  std::string FServer;
  uint16_t FPort = 0;
  int32_t FIdUseTLS = utNoTLSSupport;
  std::string FEmail;
  bool FAuthentication = false;
  std::string FUsername;
  std::string FPassword;  // clear in memory, protected in the file
  TEmailRecipientsList FEmailRecipientsLists;
  std::function<void(bool)> FNotificationInProcessCallback;
  // Certificates to trust instead of the system's store (a private CA); the
  // server's certificate and name are verified either way.
  std::string FCAFile;
  // Connect and per-reply time-out.
  std::chrono::milliseconds FTimeout{20000};

 private:
  mutable TMonitor FMonitor;
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FClearLoginWarned{false};
  TDeliveryThreads FDeliveries;
};

// True when the text holds a byte below 0x20 or DEL: such a text must never
// reach the envelope or a header.
bool HasControlCharacter(std::string_view aText);

// The message as the client sends it without attachments (headers and the
// base64 body), for tests and the benchmark's reference.
std::string ComposeTextMessage(const std::string& aFrom, const std::vector<std::string>& aTo,
                               const std::string& aSubject, const std::vector<std::string>& aBody);

// The process-wide client; null while the station has none.
std::shared_ptr<TSMTPClient> SMTPClient();
void SetSMTPClient(std::shared_ptr<TSMTPClient> aClient);

}  // namespace mrl
