/*
 * Sends text messages to Telegram and Viber chats over HTTPS and keeps each service's token and
 * recipient lists in an ini file. SendMessage drives a delivery: it copies the token, lets the
 * service's Request build the call, which Perform carries out with libcurl, and hands the body to
 * the service's CheckReply. Failures on the way surface as exceptions. FMonitor guards the token
 * and lists, FSendLock lets one message at a time through a client, and gEndpointLock guards the
 * connection settings that both services share.
 */
#include "notifications/MessengerClient.h"

#include <curl/curl.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/Config.h"
#include "core/IniFiles.h"
#include "core/Journal.h"
#include "platform/SecretStore.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsTelegramNoReply, "The Telegram server did not respond to request!"},
    {&rsTelegramUnknownReply, "Unable to recognize Telegram server response: \"%s\"!"},
    {&rsTelegramRefused, "The Telegram server refused to send the message: \"%s\"!"},
    {&rsViberNoReply, "The Viber server did not respond to request!"},
    {&rsViberUnknownReply, "Unable to recognize Viber server response: \"%s\"!"},
    {&rsViberRefused, "The Viber server refused to send the message: \"%s\"!"},
};

constexpr const char* kTelegramBase = "https://api.telegram.org";
constexpr const char* kViberBase = "https://chatapi.viber.com";
constexpr long kConnectTimeoutMs = 10000;
// The time spent connecting counts towards this total as well.
constexpr long kTotalTimeoutMs = 60000;
// A reply is a short JSON object; a flood ends the transfer here.
constexpr std::size_t kMaxReply = 1 << 20;

// Guards the four variables below. Request and Perform copy them under it and let go before the
// transfer, so a slow server never blocks it.
std::mutex gEndpointLock;
std::string gTelegramBase = kTelegramBase;
std::string gViberBase = kViberBase;
std::string gCAFile;
long gTotalTimeoutMs = kTotalTimeoutMs;

TProcessWideClient<TTelegramClient> gTelegram;
TProcessWideClient<TViberClient> gViber;

// Removes the token wherever a library put it into a text.
std::string Scrub(std::string aText, const std::string& aToken) {
  // An empty token would be found at position 0 again and again, and the loop below would never
  // end.
  if (aToken.empty()) return aText;
  for (std::size_t at; (at = aText.find(aToken)) != std::string::npos;) aText.replace(at, aToken.size(), "***");
  return aText;
}

// libcurl hands over the body in pieces of any size. Returning anything but n makes
// curl_easy_perform fail, which Perform turns into an exception. A body of exactly 1048576 bytes
// still passes.
std::size_t CollectBody(char* aData, std::size_t aSize, std::size_t aCount, void* aUser) {
  auto* body = static_cast<std::string*>(aUser);
  const std::size_t n = aSize * aCount;
  if (body->size() + n > kMaxReply) return 0;  // ends the transfer with an error
  body->append(aData, n);
  return n;
}

std::size_t CollectStatusLine(char* aData, std::size_t aSize, std::size_t aCount, void* aUser) {
  auto* line = static_cast<std::string*>(aUser);
  // libcurl calls this once per header line, and the data has no terminating zero, so the length
  // must be given. "HTTP/1.1 404 Not Found" is kept without its line end; other headers are
  // ignored.
  const std::string header(aData, aSize * aCount);
  // Each response (also after a redirect or 100 Continue) starts anew.
  if (header.rfind("HTTP/", 0) == 0) {
    *line = header;
    while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->pop_back();
  }
  return aSize * aCount;
}

// Perform holds one of these as a local static, so the global initialisation runs once, before the
// first handle, even when several threads send at the same time.
struct TCurlGlobal {
  TCurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

#ifdef MRL_TEST_ENDPOINTS
void SetMessengerTestEndpoints(const std::string& aTelegramBase, const std::string& aViberBase,
                               const std::string& aCAFile) {
  std::lock_guard<std::mutex> lock(gEndpointLock);
  // An empty address brings back the real server, and an empty aCAFile goes back to libcurl's
  // default certificates.
  gTelegramBase = aTelegramBase.empty() ? kTelegramBase : aTelegramBase;
  gViberBase = aViberBase.empty() ? kViberBase : aViberBase;
  gCAFile = aCAFile;
}

void SetMessengerTestTimeout(std::chrono::milliseconds aTotal) {
  std::lock_guard<std::mutex> lock(gEndpointLock);
  // Zero or a negative time restores the 60 seconds.
  gTotalTimeoutMs = aTotal.count() > 0 ? static_cast<long>(aTotal.count()) : kTotalTimeoutMs;
}
#endif

std::string PercentEncode(const std::string& aText) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, so "é" in UTF-8 becomes "%C3%A9" and a space "%20". The loop variable must be
  // unsigned: a negative char would give a negative index into kHex.
  for (unsigned char c : aText) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

TMessengerClient::~TMessengerClient() = default;

std::string TMessengerClient::Token() const {
  TMonitorLock lock(FMonitor);
  return FToken;
}

void TMessengerClient::SetToken(const std::string& aToken) {
  TMonitorLock lock(FMonitor);
  FToken = aToken;
}

// The lock ends on return, but the pointer still refers to a list this client owns. It must not be
// used after that list is gone, so a caller needs the monitor for as long as it reads the list.
// With equal GUIDs the first list wins.
TChatRecipients* TMessengerClient::FindRecipients(const TGUID& aGUID) const {
  TMonitorLock lock(FMonitor);
  for (const auto& list : FRecipientsLists)
    if (list->GUID() == aGUID) return list.get();
  return nullptr;
}

std::string TMessengerClient::ConfigFile() const { return ConfigDirectory() + FNames.File; }

void TMessengerClient::SaveTo(TMemIniFile& aMemIniFile) const {
  TMonitorLock lock(FMonitor);
  // LoadFrom reads numbered sections until one is missing. Without clearing, saving two lists over
  // three would leave the third section behind, and it would come back at the next load.
  aMemIniFile.Clear();
  aMemIniFile.WriteString(FNames.Section, FNames.TokenKey, ProtectSecret(FToken));
  for (std::size_t i = 0; i < FRecipientsLists.size(); ++i)
    FRecipientsLists[i]->SaveRecipients(aMemIniFile, FNames.ListSection + std::to_string(i));
}

// An unreadable token does not stop the load: FToken keeps its earlier value, the problem goes
// into the result and the lists are still read. They are added to the lists already held; nothing
// is cleared first.
std::vector<std::string> TMessengerClient::LoadFrom(const TMemIniFile& aMemIniFile) {
  std::vector<std::string> problems;
  TMonitorLock lock(FMonitor);
  if (aMemIniFile.ValueExists(FNames.Section, FNames.TokenKey)) {
    try {
      FToken = UnprotectSecret(aMemIniFile.ReadString(FNames.Section, FNames.TokenKey, ""));
    } catch (const ESecretError& e) {
      // The texts are copied for the journal call below because it may run later, when the
      // exception no longer exists.
      problems.push_back(std::string(FNames.File) + ": " + e.what());
      // The journal may not run yet: the clients load before it starts.
      JournalWhenStarted([where = std::string(FNames.File) + ", " + FNames.TokenKey,
                          reason = std::string(e.what())](TJournal& aJournal) {
        aJournal.JournalSecretUnreadable(where, reason);
      });
    }
  }
  for (int i = 0;; ++i) {
    const std::string section = FNames.ListSection + std::to_string(i);
    // The first gap ends the search: with sections 0, 1 and 3 only 0 and 1 are loaded.
    if (!aMemIniFile.SectionExists(section)) break;
    auto list = NewList();
    list->LoadRecipients(aMemIniFile, section);
    FRecipientsLists.push_back(std::move(list));
  }
  return problems;
}

void TMessengerClient::Save() const {
  TMemIniFile ini(ConfigFile(), TIniEncoding::UTF8);
  // The monitor is held only inside SaveTo, so the file is written without blocking other users of
  // the token and lists.
  SaveTo(ini);
  ini.UpdateFile();
}

std::vector<std::string> TMessengerClient::Load() {
  const TMemIniFile ini(ConfigFile());
  return LoadFrom(ini);
}

bool TMessengerClient::Stop(std::chrono::milliseconds aTimeout) { return FDeliveries.Stop(aTimeout); }

void TMessengerClient::SendMessage(const std::string& aChatID, const std::string& aText) {
  // Reports true now and false when SendMessage ends, also by an exception, so the two calls stay
  // paired. It holds a reference to the member, so the callback must not be replaced during a
  // send. The true comes before the wait for FSendLock and so covers the waiting time too.
  struct TInProcess {
    const std::function<void(bool)>& Callback;
    explicit TInProcess(const std::function<void(bool)>& aCallback) : Callback(aCallback) {
      if (Callback) Callback(true);
    }
    ~TInProcess() {
      if (Callback) Callback(false);
    }
  } inProcess(NotificationInProcessCallback);
  // Copied before the wait, so the monitor is free during the network call. A token set while this
  // message waits applies from the next one on.
  const std::string token = Token();
  std::lock_guard<std::mutex> sending(FSendLock);
  const TReply reply = Request(token, aChatID, aText);
  // A successful HTTP exchange is not yet a delivery: the service can still refuse in the body,
  // and this throws then.
  CheckReply(reply.Body);
}

TMessengerClient::TReply TMessengerClient::Perform(const std::string& aURL, const std::vector<std::string>& aHeaders,
                                                   const std::string* aPostBody, const std::string& aToken) {
  static TCurlGlobal global;
  std::string caFile;
  long totalTimeoutMs;
  {
    std::lock_guard<std::mutex> lock(gEndpointLock);
    caFile = gCAFile;
    totalTimeoutMs = gTotalTimeoutMs;
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw std::runtime_error("the HTTP client could not be created");
  // Frees the handle and headers on every way out, including the exceptions below. libcurl does
  // not copy the header list, so it has to live until the transfer is over.
  struct TCleanup {
    CURL* Curl;
    curl_slist* Headers = nullptr;
    ~TCleanup() {
      curl_slist_free_all(Headers);
      curl_easy_cleanup(Curl);
    }
  } cleanup{curl};
  for (const std::string& header : aHeaders) cleanup.Headers = curl_slist_append(cleanup.Headers, header.c_str());
  TReply reply;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, aURL.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for timeouts, which are not safe in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Any other scheme in the address makes the transfer fail, so the token is never sent over plain
  // HTTP.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // Sets the lowest version accepted; later ones are still allowed.
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate names the host being called.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.Body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectStatusLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.StatusLine);
  if (cleanup.Headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.Headers);
  // Setting a body turns the request into a POST; with null it stays a GET. libcurl keeps only the
  // pointer, so the caller's string must outlive the transfer, and the explicit size spares it
  // from looking for a terminating zero.
  if (aPostBody != nullptr) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, aPostBody->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(aPostBody->size()));
  }
  const CURLcode code = curl_easy_perform(curl);
  // The error buffer has the more exact text but can stay empty; the general text for the code
  // stands in then. Either may quote the address, which holds the token for Telegram, hence the
  // scrubbing.
  if (code != CURLE_OK)
    throw std::runtime_error(Scrub(error[0] != '\0' ? std::string(error) : curl_easy_strerror(code), aToken));
  // Redirects are not followed, so a 3xx status passes the test below and its body goes to
  // CheckReply.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.Status);
  // An HTTP error is its status line; the body is not examined.
  if (reply.Status >= 400) throw std::runtime_error(Scrub(reply.StatusLine, aToken));
  return reply;
}

// --- Telegram

TTelegramClient::TTelegramClient()
    : TMessengerClient({"telegramclient.ini", "TelegramClient", "Token", "TelegramRecipientsList"}) {}

std::string TTelegramClient::TelegramClientConfigFile() { return ConfigDirectory() + "telegramclient.ini"; }

TTelegramRecipients* TTelegramClient::FindTelegramRecipients(const TGUID& aGUID) const {
  // The cast holds only while NewList of this client makes TTelegramRecipients objects; the Viber
  // client depends on its own kind in the same way.
  return static_cast<TTelegramRecipients*>(FindRecipients(aGUID));
}

TMessengerClient::TReply TTelegramClient::Request(const std::string& aToken, const std::string& aChatID,
                                                  const std::string& aText) {
  std::string base;
  {
    std::lock_guard<std::mutex> lock(gEndpointLock);
    base = gTelegramBase;
  }
  // Encoding keeps an "&" or "#" in the text from ending the parameter. Chat "42" with the text
  // "a&b" gives "chat_id=42&text=a%26b".
  const std::string url =
      base + "/bot" + aToken + "/sendMessage?chat_id=" + PercentEncode(aChatID) + "&text=" + PercentEncode(aText);
  return Perform(url, {}, nullptr, aToken);
}

void TTelegramClient::CheckReply(const std::string& aBody) { CheckTelegramReply(aBody); }

void CheckTelegramReply(const std::string& aBody) {
  if (aBody.empty()) throw std::runtime_error(LoadResString(rsTelegramNoReply));
  // With the last argument false, bad JSON gives a discarded value instead of a parser exception,
  // so the reply text can be reported. The key must be checked before reply["ok"] is read, since a
  // const object cannot add a missing one.
  const nlohmann::json reply = nlohmann::json::parse(aBody, nullptr, false);
  if (reply.is_discarded() || !reply.is_object() || !reply.contains("ok"))
    throw std::runtime_error(LoadResString(rsTelegramUnknownReply, {aBody}));
  // Only the boolean true counts as sent; the string "true" or the number 1 is a refusal.
  if (!(reply["ok"].is_boolean() && reply["ok"].get<bool>())) throw std::runtime_error(LoadResString(rsTelegramRefused, {aBody}));
}

// --- Viber

TViberClient::TViberClient()
    : TMessengerClient({"viberclient.ini", "ViberClient", "AuthToken", "ViberRecipientsList"}) {}

std::string TViberClient::ViberClientConfigFile() { return ConfigDirectory() + "viberclient.ini"; }

TViberRecipients* TViberClient::FindViberRecipients(const TGUID& aGUID) const {
  return static_cast<TViberRecipients*>(FindRecipients(aGUID));
}

std::string TViberClient::MessageBody(const std::string& aReceiver, const std::string& aText) {
  // CR LF pairs become one line break; every other control character takes
  // its JSON escape, as do quotes and backslashes.
  auto escape = [](const std::string& aValue) {
    std::string out;
    for (std::size_t i = 0; i < aValue.size(); ++i) {
      // As unsigned values the bytes of a UTF-8 character are 0x80 or more, so they miss the
      // control character test and are copied unchanged.
      const unsigned char c = static_cast<unsigned char>(aValue[i]);
      // A carriage return without a line feed after it falls through to the switch and becomes
      // "\r".
      if (c == '\r' && i + 1 < aValue.size() && aValue[i + 1] == '\n') {
        out += "\\n";
        ++i;
      } else if (c == '\\') {
        out += "\\\\";
      } else if (c == '"') {
        out += "\\\"";
      } else if (c < 0x20) {
        static const char kHex[] = "0123456789abcdef";
        switch (c) {
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          case '\b': out += "\\b"; break;
          case '\f': out += "\\f"; break;
          default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  };
  return "{\"receiver\":\"" + escape(aReceiver) + "\",\"type\":\"text\",\"text\":\"" + escape(aText) + "\"}";
}

TMessengerClient::TReply TViberClient::Request(const std::string& aToken, const std::string& aChatID,
                                               const std::string& aText) {
  std::string base;
  {
    std::lock_guard<std::mutex> lock(gEndpointLock);
    base = gViberBase;
  }
  // Kept in a local because Perform gets a pointer to it. The token travels in a header here and
  // is passed once more for scrubbing error texts.
  const std::string body = MessageBody(aChatID, aText);
  return Perform(base + "/pa/send_message",
                 {"Cache-control: no-cache", "Content-Type: application/JSON", "X-Viber-Auth-Token: " + aToken}, &body,
                 aToken);
}

void TViberClient::CheckReply(const std::string& aBody) { CheckViberReply(aBody); }

void CheckViberReply(const std::string& aBody) {
  if (aBody.empty()) throw std::runtime_error(LoadResString(rsViberNoReply));
  const nlohmann::json reply = nlohmann::json::parse(aBody, nullptr, false);
  if (reply.is_discarded() || !reply.is_object() || !reply.contains("status"))
    throw std::runtime_error(LoadResString(rsViberUnknownReply, {aBody}));
  const nlohmann::json& status = reply["status"];
  // Accepts the status as a number or a string: 0 is dumped as "0" and so equals the string "0".
  // Anything else, null included, is a refusal.
  const std::string text = status.is_string() ? status.get<std::string>() : status.dump();
  if (text != "0") throw std::runtime_error(LoadResString(rsViberRefused, {aBody}));
}

// Callers share ownership, so a client replaced through the setter lives on until its last user
// lets go of it.
std::shared_ptr<TTelegramClient> TelegramClient() { return gTelegram.Get(); }
void SetTelegramClient(std::shared_ptr<TTelegramClient> aClient) { gTelegram.Set(std::move(aClient)); }
std::shared_ptr<TViberClient> ViberClient() { return gViber.Get(); }
void SetViberClient(std::shared_ptr<TViberClient> aClient) { gViber.Set(std::move(aClient)); }

}  // namespace mrl
