/*
 * Sends e-mail over SMTP with libcurl and keeps the client's settings and recipient lists in an
 * ini file. SendEmail checks the addresses, copies the settings under the monitor, then sets up
 * and runs one curl transfer without holding it. A mail without attachments is composed here as a
 * whole and fed through ReadUpload; one with attachments is left to curl's MIME builder. Progress
 * ends a running transfer once Stop has set FStopping or the surrounding work is cancelled.
 * SMTPClient and SetSMTPClient give access to the one shared client of the process.
 */
#include "notifications/SMTPClient.h"

#include <curl/curl.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "core/Config.h"
#include "core/IniFiles.h"
#include "core/Journal.h"
#include "platform/Clock.h"
#include "platform/Numbers.h"
#include "platform/SecretStore.h"
#include "platform/WorkCancel.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsSMTPBadAddress, "An e-mail address holds control characters"},
    {&rsSMTPNoAddress, "No recipient addresses"},
};

constexpr char kSection[] = "SMTPClient";

TProcessWideClient<TSMTPClient> gClient;

// Sends may start on several threads, and curl's global setup has to run once before the first
// handle is made.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Three bytes become four characters, and a shorter tail is padded with '=': "M" gives "TQ==" and
// "Ma" gives "TWE=".
std::string Base64(std::string_view aData) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((aData.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < aData.size(); i += 3) {
    // Without the uint8_t casts, a byte from 0x80 up could be sign-extended where char is signed
    // and spoil the bits of its neighbours.
    const uint32_t v = (uint8_t(aData[i]) << 16) | (uint8_t(aData[i + 1]) << 8) | uint8_t(aData[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < aData.size()) {
    uint32_t v = uint8_t(aData[i]) << 16;
    if (i + 1 < aData.size()) v |= uint8_t(aData[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < aData.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool IsASCII(std::string_view aText) {
  for (unsigned char c : aText)
    if (c >= 0x80) return false;
  return true;
}

// A header value in RFC 2047 encoded words (UTF-8, base64), each at most 75
// characters, never splitting a character; plain text when it is ASCII.
std::string EncodeHeader(std::string_view aText) {
  if (IsASCII(aText)) return std::string(aText);
  std::string out;
  std::size_t start = 0;
  while (start < aText.size()) {
    // 45 bytes make 60 base64 characters, and the 12 of the frame bring a word to 72, within the
    // limit of 75. The loop below moves the cut back while it points at a UTF-8 continuation byte,
    // so that a character goes whole into the next word.
    std::size_t end = std::min(aText.size(), start + 45);
    while (end < aText.size() && end > start && (uint8_t(aText[end]) & 0xC0) == 0x80) --end;
    // A run of continuation bytes, which is not valid UTF-8, can take the cut back to the start;
    // cutting at 45 bytes after all keeps the outer loop moving.
    if (end == start) end = std::min(aText.size(), start + 45);
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(aText.substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

// "Wed, 16 Dec 2026 04:20:00 +0300" without the C locale.
std::string RFC5322Date() {
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = UnixMsToLocalTm(NowUnixMs());
  // tm_gmtoff is in seconds, so this is minutes. The sign is written apart from the digits: -12600
  // gives -210 and then "-0330".
  const long offset = tm.tm_gmtoff / 60;
  auto two = [](long v) { return std::string(v < 10 ? "0" : "") + IntToStr(v); };
  const long absOffset = offset < 0 ? -offset : offset;
  return std::string(kDays[tm.tm_wday % 7]) + ", " + IntToStr(tm.tm_mday) + " " + kMonths[tm.tm_mon % 12] + " " +
         IntToStr(tm.tm_year + 1900) + " " + two(tm.tm_hour) + ":" + two(tm.tm_min) + ":" + two(tm.tm_sec) + " " +
         (offset < 0 ? "-" : "+") + two(absOffset / 60) + two(absOffset % 60);
}

// MIME allows base64 lines of at most 76 characters: 100 characters become lines of 76 and 24,
// both ended by CRLF.
std::string Wrapped(const std::string& aBase64) {
  std::string out;
  for (std::size_t i = 0; i < aBase64.size(); i += 76) out += aBase64.substr(i, 76) + "\r\n";
  return out;
}

std::string JoinLines(const std::vector<std::string>& aLines) {
  std::string text;
  for (std::size_t i = 0; i < aLines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += aLines[i];
  }
  return text;
}

std::vector<std::string> MessageHeaders(const std::string& aFrom, const std::vector<std::string>& aTo,
                                        const std::string& aSubject) {
  std::string to;
  // The addresses go on folded lines: a line break followed by a space continues the To header.
  for (const std::string& a : aTo) to += (to.empty() ? "" : ",\r\n ") + a;
  std::string id = GUIDToString(NewGUID());
  // A new GUID on each call gives the message an id of its own; the first and last characters of
  // the GUID's text are cut off.
  id = id.substr(1, id.size() - 2);
  return {"Date: " + RFC5322Date(), "From: " + aFrom, "To: " + to, "Subject: " + EncodeHeader(aSubject),
          "Message-ID: <" + id + "@talvomirelon>"};
}

// Points at the text without owning it, so the string must outlive the transfer.
struct TUpload {
  const std::string* Data;
  std::size_t Offset = 0;
};

size_t ReadUpload(char* aBuffer, size_t aSize, size_t aCount, void* aUser) {
  auto* upload = static_cast<TUpload*>(aUser);
  // Taking the smaller size keeps Offset within the text. Once all is sent this is 0, which tells
  // curl that the upload has ended.
  const std::size_t n = std::min(aSize * aCount, upload->Data->size() - upload->Offset);
  std::memcpy(aBuffer, upload->Data->data() + upload->Offset, n);
  upload->Offset += n;
  return n;
}

// A transfer ends when the client stops or the work that sends is cancelled.
struct TAbort {
  // Read without a check, so it must be set; Cancel may be null and is then ignored.
  const std::atomic<bool>* Stopping = nullptr;
  const std::atomic<bool>* Cancel = nullptr;
};

// A nonzero result makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, which SendEmail
// turns into an exception.
int Progress(void* aUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abort = static_cast<const TAbort*>(aUser);
  return abort->Stopping->load() || (abort->Cancel != nullptr && abort->Cancel->load()) ? 1 : 0;
}

// Frees what a send made, however it ends.
struct TCurlSend {
  CURL* Curl = curl_easy_init();
  curl_slist* Recipients = nullptr;
  curl_slist* Headers = nullptr;
  curl_mime* Mime = nullptr;
  // The lists and the MIME tree are still in use during the transfer, so they are freed here and
  // not right after being set. The tree goes before the handle it was made for.
  ~TCurlSend() {
    if (Mime != nullptr) curl_mime_free(Mime);
    curl_slist_free_all(Recipients);
    curl_slist_free_all(Headers);
    if (Curl != nullptr) curl_easy_cleanup(Curl);
  }
};

}  // namespace

bool HasControlCharacter(std::string_view aText) {
  // As unsigned values, the bytes of UTF-8 letters are 0x80 or more and pass; as signed ones they
  // would be negative and count as control characters.
  for (unsigned char c : aText)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string ComposeTextMessage(const std::string& aFrom, const std::vector<std::string>& aTo,
                               const std::string& aSubject, const std::vector<std::string>& aBody) {
  std::string message;
  for (const std::string& h : MessageHeaders(aFrom, aTo, aSubject)) message += h + "\r\n";
  // The empty line at the end separates the headers from the body. Base64 keeps UTF-8 text within
  // ASCII and its lines short, whatever the body holds.
  message +=
      "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  message += Wrapped(Base64(JoinLines(aBody)));
  return message;
}

TSMTPClient::~TSMTPClient() { Stop(std::chrono::milliseconds(0)); }

// The lock ends with the return, so the pointer is good only while the list stays in the client. A
// caller that reads the entries must hold the monitor over both the lookup and the reading.
TEmailRecipients* TSMTPClient::FindEmailRecipients(const TGUID& aGUID) const {
  TMonitorLock lock(FMonitor);
  for (const auto& list : FEmailRecipientsLists)
    if (list->GUID() == aGUID) return list.get();
  return nullptr;
}

void TSMTPClient::SetNotificationInProcessCallback(std::function<void(bool)> aCallback) {
  TMonitorLock lock(FMonitor);
  FNotificationInProcessCallback = std::move(aCallback);
}

void TSMTPClient::SendEmail(const std::vector<std::string>& aAddresses, const std::string& aSubject,
                            const std::vector<std::string>& aBody, const std::vector<TAttachment>& aAttachments) {
  // The callback sees true and false in pairs, whatever happens between.
  std::function<void(bool)> callback;
  {
    // The callback is copied so that it runs outside the monitor, and so that both calls reach the
    // same one even if it is replaced during the send.
    TMonitorLock lock(FMonitor);
    callback = FNotificationInProcessCallback;
  }
  if (callback) callback(true);
  struct TEnd {
    std::function<void(bool)>& Callback;
    ~TEnd() {
      if (Callback) Callback(false);
    }
  } end{callback};

  if (aAddresses.empty()) throw std::runtime_error(LoadResString(rsSMTPNoAddress));
  // An address goes into a header line and an SMTP command, where a line break would begin a new
  // line. One bad address stops the whole mail before anything is sent.
  for (const std::string& a : aAddresses)
    if (a.empty() || HasControlCharacter(a)) throw std::runtime_error(LoadResString(rsSMTPBadAddress));

  std::string server;
  uint16_t port = 0;
  int32_t mode = utNoTLSSupport;
  std::string from;
  bool authentication = false;
  std::string username;
  std::string password;
  std::string caFile;
  std::chrono::milliseconds timeout{};
  {
    // One copy under the lock gives the transfer a consistent set of settings, and the monitor is
    // not held during slow network work.
    TMonitorLock lock(FMonitor);
    server = FServer;
    port = FPort;
    mode = FIdUseTLS;
    from = FEmail;
    authentication = FAuthentication;
    username = FUsername;
    password = FPassword;
    caFile = FCAFile;
    timeout = FTimeout;
  }
  if (HasControlCharacter(from) || HasControlCharacter(server))
    throw std::runtime_error(LoadResString(rsSMTPBadAddress));
  if (FStopping.load()) throw std::runtime_error(LoadResString(rsNotificationClientStopped));
  // Journals a login in a mode outside this range once: exchange lets one of several concurrent
  // sends write it, and LoadFrom arms it again. The comparison depends on the order of the mode
  // constants.
  if (authentication && (mode < utUseImplicitTLS || mode > utUseExplicitTLS) &&
      !FClearLoginWarned.exchange(true) && Journal != nullptr)
    Journal->JournalSMTPClearTextLogin();

  InitCurlOnce();
  TCurlSend send;
  if (send.Curl == nullptr) throw std::runtime_error("curl_easy_init failed");
  CURL* curl = send.Curl;
  char error[CURL_ERROR_SIZE] = {};
  // An IPv6 address needs brackets, or its colons would run into the port's: "::1" becomes
  // "[::1]".
  const std::string host = server.find(':') != std::string::npos ? "[" + server + "]" : server;
  const std::string url = std::string(mode == utUseImplicitTLS ? "smtps://" : "smtp://") + host + ":" +
                          UIntToStr(port);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // Keeps curl from using signals for its timeouts, which does not suit a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // These modes start in plain SMTP and switch to TLS; CURLUSESSL_ALL makes the send fail if the
  // switch is not possible. An smtps URL uses TLS from the start and needs no such option.
  if (mode == utUseRequireTLS || mode == utUseExplicitTLS) curl_easy_setopt(curl, CURLOPT_USE_SSL, (long)CURLUSESSL_ALL);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  // These options take whole seconds, so the time is rounded up: 1500 ms gives 2. Rounding down
  // would make 500 ms a 0, which turns the low-speed check off.
  const long seconds = static_cast<long>((timeout.count() + 999) / 1000);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
  // Ends a transfer that stalls below one byte a second for that time. There is no limit on the
  // total time, so a large attachment may take as long as it keeps moving.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
  // curl calls the progress function only when NOPROGRESS is off.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
  const TAbort abort{&FStopping, WorkCancelFlag()};
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abort);
  if (authentication) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, username.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
  }
  const std::string mailFrom = "<" + from + ">";
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mailFrom.c_str());
  // curl_slist_append copies the string, so the temporary may go at once.
  for (const std::string& a : aAddresses) send.Recipients = curl_slist_append(send.Recipients, ("<" + a + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, send.Recipients);

  std::string message;
  // The text is still empty here; it is composed before the transfer starts, and its size is given
  // to curl after that.
  TUpload upload{&message};
  if (aAttachments.empty()) {
    message = ComposeTextMessage(from, aAddresses, aSubject, aBody);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  } else {
    // Just the general headers are given here; curl adds the MIME headers for the parts itself.
    for (const std::string& h : MessageHeaders(from, aAddresses, aSubject))
      send.Headers = curl_slist_append(send.Headers, h.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, send.Headers);
    send.Mime = curl_mime_init(curl);
    const std::string body = JoinLines(aBody);
    curl_mimepart* text = curl_mime_addpart(send.Mime);
    // curl copies the data, which matters because body goes out of scope before the transfer runs.
    curl_mime_data(text, body.data(), body.size());
    curl_mime_type(text, "text/plain; charset=utf-8");
    curl_mime_encoder(text, "base64");
    for (const TAttachment& a : aAttachments) {
      curl_mimepart* part = curl_mime_addpart(send.Mime);
      // The contents are read during the transfer, so the file must stay in place until SendEmail
      // returns.
      if (curl_mime_filedata(part, a.Path.c_str()) != CURLE_OK)
        throw std::runtime_error("cannot read '" + a.Path + "'");
      // Has to follow curl_mime_filedata, which sets the file name from the path.
      curl_mime_filename(part, a.Name.c_str());
      curl_mime_type(part, "application/octet-stream");
      curl_mime_encoder(part, "base64");
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, send.Mime);
  }
  const CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      // Both causes of an abort end here. A cancelled work throws its own exception first;
      // otherwise the client was stopped.
      ThrowIfWorkCancelled();
      throw std::runtime_error(LoadResString(rsNotificationClientStopped));
    }
    throw std::runtime_error(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc)));
  }
}

void TSMTPClient::SaveTo(TMemIniFile& aMemIniFile) const {
  // Without this, a client that now has fewer lists would leave old EmailRecipientsList sections
  // in the file, and the next load would read them back.
  aMemIniFile.Clear();
  aMemIniFile.WriteString(kSection, "Server", FServer);
  aMemIniFile.WriteInteger(kSection, "Port", FPort);
  aMemIniFile.WriteInteger(kSection, "IdUseTLS", FIdUseTLS);
  aMemIniFile.WriteString(kSection, "Email", FEmail);
  aMemIniFile.WriteBool(kSection, "Authentication", FAuthentication);
  aMemIniFile.WriteString(kSection, "Username", FUsername);
  aMemIniFile.WriteString(kSection, "Password", ProtectSecret(FPassword));
  for (std::size_t i = 0; i < FEmailRecipientsLists.size(); ++i)
    FEmailRecipientsLists[i]->SaveRecipients(aMemIniFile, "EmailRecipientsList" + UIntToStr(i));
}

std::vector<std::string> TSMTPClient::LoadFrom(const TMemIniFile& aMemIniFile) {
  std::vector<std::string> problems;
  FServer = aMemIniFile.ReadString(kSection, "Server", FServer);
  const int32_t port = aMemIniFile.ReadInteger(kSection, "Port", FPort);
  // A port out of range keeps the former one: 70000 is ignored.
  FPort = port >= 0 && port <= 65535 ? static_cast<uint16_t>(port) : FPort;
  FIdUseTLS = aMemIniFile.ReadInteger(kSection, "IdUseTLS", FIdUseTLS);
  FEmail = aMemIniFile.ReadString(kSection, "Email", FEmail);
  FAuthentication = aMemIniFile.ReadBool(kSection, "Authentication", FAuthentication);
  FUsername = aMemIniFile.ReadString(kSection, "Username", FUsername);
  if (aMemIniFile.ValueExists(kSection, "Password")) {
    try {
      FPassword = UnprotectSecret(aMemIniFile.ReadString(kSection, "Password", ""));
    } catch (const std::exception& e) {
      // An unreadable password is cleared and reported, and the rest of the settings still load.
      FPassword.clear();
      problems.push_back(std::string("smtpclient.ini: the password cannot be read: ") + e.what());
      // The journal may not run yet: the clients load before it starts.
      JournalWhenStarted([reason = std::string(e.what())](TJournal& aJournal) {
        // May run after LoadFrom has returned, so the reason is held as a copy and not through the
        // exception.
        aJournal.JournalSecretUnreadable("smtpclient.ini, Password", reason);
      });
    }
  }
  // Stops at the first missing section number. The lists read are added to those the client
  // already holds.
  for (std::size_t i = 0; aMemIniFile.SectionExists("EmailRecipientsList" + UIntToStr(i)); ++i) {
    auto list = std::make_unique<TEmailRecipients>();
    list->LoadRecipients(aMemIniFile, "EmailRecipientsList" + UIntToStr(i));
    TMonitorLock lock(FMonitor);
    FEmailRecipientsLists.push_back(std::move(list));
  }
  FClearLoginWarned.store(false);
  return problems;
}

void TSMTPClient::SaveSMTPClient() const {
  TMemIniFile ini(SMTPClientConfigFile(), TIniEncoding::UTF8);
  SaveTo(ini);
  ini.UpdateFile();
}

std::vector<std::string> TSMTPClient::LoadSMTPClient() {
  const TMemIniFile ini(SMTPClientConfigFile());
  return LoadFrom(ini);
}

std::string TSMTPClient::SMTPClientConfigFile() { return ConfigDirectory() + "smtpclient.ini"; }

bool TSMTPClient::Stop(std::chrono::milliseconds aTimeout) {
  // Set before the wait, so that a running transfer ends at its next progress call instead of
  // using up the timeout. SendEmail refuses to start while it is set.
  FStopping.store(true);
  return FDeliveries.Stop(aTimeout);
}

// The caller's shared_ptr keeps the client alive through its use, even if SetSMTPClient replaces
// it meanwhile.
std::shared_ptr<TSMTPClient> SMTPClient() { return gClient.Get(); }

void SetSMTPClient(std::shared_ptr<TSMTPClient> aClient) { gClient.Set(std::move(aClient)); }

}  // namespace mrl
