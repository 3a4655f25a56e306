#pragma once
// The messenger senders, Telegram and Viber: the sender credential (kept
// through the secret store in the file), the named chat lists of the channel
// and one HTTPS request per message. The two differ only in the request and
// the check of the reply.
//
// Locks: Monitor() guards the token and the lists; the send lock keeps one
// client's exchanges from overlapping. Every request is bounded (10 s to
// connect, 60 s in all), so a hung server delays only the messages behind it.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "notifications/NotificationDelivery.h"
#include "notifications/Recipients.h"
#include "platform/Guid.h"
#include "platform/Sync.h"

namespace mrl {

class TMemIniFile;

class TMessengerClient : public std::enable_shared_from_this<TMessengerClient> {
 public:
  using TChatRecipientsList = std::vector<std::unique_ptr<TChatRecipients>>;

  virtual ~TMessengerClient();
  TMessengerClient(const TMessengerClient&) = delete;
  TMessengerClient& operator=(const TMessengerClient&) = delete;

  // Sends one plain text message to one chat; throws the failure's text
  // (never one that holds the token).
  void SendMessage(const std::string& aChatID, const std::string& aText);

  // The list with that GUID, or null; the caller holds Monitor() until it has
  // copied what it needs.
  TChatRecipients* FindRecipients(const TGUID& aGUID) const;
  TChatRecipientsList& RecipientsLists() { return FRecipientsLists; }

  std::string Token() const;
  void SetToken(const std::string& aToken);

  void SaveTo(TMemIniFile& aMemIniFile) const;
  // Returns what could not be read (a token that does not decrypt).
  std::vector<std::string> LoadFrom(const TMemIniFile& aMemIniFile);
  void Save() const;
  std::vector<std::string> Load();
  std::string ConfigFile() const;

  // Ends waiting deliveries; false when some did not end in time.
  bool Stop(std::chrono::milliseconds aTimeout);
  TDeliveryThreads& Deliveries() { return FDeliveries; }
  TMonitor& Monitor() const { return FMonitor; }

  std::function<void(bool)> NotificationInProcessCallback;

 protected:
  struct TNames {
    const char* File;
    const char* Section;
    const char* TokenKey;
    const char* ListSection;
  };
  explicit TMessengerClient(const TNames& aNames) : FNames(aNames) {}
  struct TReply {
    long Status = 0;
    std::string StatusLine;
    std::string Body;
  };
  // The request of this messenger, through Perform.
  virtual TReply Request(const std::string& aToken, const std::string& aChatID, const std::string& aText) = 0;
  // Throws the messenger's text for a reply that is no success.
  virtual void CheckReply(const std::string& aBody) = 0;
  virtual std::unique_ptr<TChatRecipients> NewList() const = 0;
  // One HTTPS exchange; aToken is scrubbed from any error text.
  TReply Perform(const std::string& aURL, const std::vector<std::string>& aHeaders, const std::string* aPostBody,
                 const std::string& aToken);

 private:
  const TNames FNames;
  mutable TMonitor FMonitor;
  std::mutex FSendLock;
  std::string FToken;
  TChatRecipientsList FRecipientsLists;
  TDeliveryThreads FDeliveries;
};

class TTelegramClient : public TMessengerClient {
 public:
  TTelegramClient();
  TTelegramRecipients* FindTelegramRecipients(const TGUID& aGUID) const;
  static std::string TelegramClientConfigFile();

 protected:
  TReply Request(const std::string& aToken, const std::string& aChatID, const std::string& aText) override;
  void CheckReply(const std::string& aBody) override;
  std::unique_ptr<TChatRecipients> NewList() const override { return std::make_unique<TTelegramRecipients>(); }
};

class TViberClient : public TMessengerClient {
 public:
  TViberClient();
  TViberRecipients* FindViberRecipients(const TGUID& aGUID) const;
  static std::string ViberClientConfigFile();
  // The JSON body of a message (exposed for its escaping rules).
  static std::string MessageBody(const std::string& aReceiver, const std::string& aText);

 protected:
  TReply Request(const std::string& aToken, const std::string& aChatID, const std::string& aText) override;
  void CheckReply(const std::string& aBody) override;
  std::unique_ptr<TChatRecipients> NewList() const override { return std::make_unique<TViberRecipients>(); }
};

// Percent-encoding of a query value from its UTF-8 bytes (RFC 3986
// unreserved characters kept).
std::string PercentEncode(const std::string& aText);

// The process-wide clients; null while none exists.
std::shared_ptr<TTelegramClient> TelegramClient();
void SetTelegramClient(std::shared_ptr<TTelegramClient> aClient);
std::shared_ptr<TViberClient> ViberClient();
void SetViberClient(std::shared_ptr<TViberClient> aClient);

#ifdef MRL_TEST_ENDPOINTS
// Test builds only: where the requests go and which CA to trust instead of
// the system's store. Never reachable from a setting.
void SetMessengerTestEndpoints(const std::string& aTelegramBase, const std::string& aViberBase,
                               const std::string& aCAFile);
// Test builds only: the whole-request time-out (0 restores 60 s).
void SetMessengerTestTimeout(std::chrono::milliseconds aTotal);
#endif

MRL_RESOURCESTRING(rsTelegramNoReply, "Сервер Телеграм не ответил на запрос!");
MRL_RESOURCESTRING(rsTelegramUnknownReply, "Не удалось распознать ответа сервера Телеграм: \"%s\"!");
MRL_RESOURCESTRING(rsTelegramRefused, "Сервер Телеграм отказался отправить сообщение: \"%s\"!");
MRL_RESOURCESTRING(rsViberNoReply, "Сервер Viber не ответил на запрос!");
MRL_RESOURCESTRING(rsViberUnknownReply, "Не удалось распознать ответа сервера Viber: \"%s\"!");
MRL_RESOURCESTRING(rsViberRefused, "Сервер Viber отказался отправить сообщение: \"%s\"!");

}  // namespace mrl
