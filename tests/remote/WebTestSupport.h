/*
 * Runs a web server inside the test process and talks to it over real HTTP with curl as a child
 * process. TWebStation puts its own user list in place of the global one, registers two device
 * windows, and hands the server fake frames through global hooks, which its destructor takes down
 * again. The frames return fixed values, but their pages come from the program's own page
 * functions. Curl does its blocking read off the main thread and then splits the raw output into a
 * TCurlReply. The station's constructor does not call Activate, and URL needs the port the server
 * has bound, so the server must be listening before a URL is built.
 */
#pragma once
// The web tests' station: users, two device-tree windows with devices, fake
// data windows, a web server on a port of its own, and curl as the browser.
#include <atomic>
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Journal.h"
#include "core/Users.h"
#include "platform/Sqlite.h"
#include "remote/tcpjson/TCPServer.h"
#include "remote/web/WebFrames.h"
#include "remote/web/WebPages.h"
#include "remote/web/WebParse.h"
#include "remote/web/WebServer.h"
#include "tests/peers/PeerProcess.h"
#include "tests/remote/RemoteFixtures.h"
#include "platform/Text.h"

namespace mrl::test {

// What the data windows of each kind answer on the web: the right to see
// one, the files it gives and its page (the windows' library says the same
// of its kinds).
struct TFakeKind {
  TWebFrameKind Kind;
  // Empty for a kind that names no permission of its own, as with DevicesTree and Monitoring
  // below.
  std::optional<TUserPermission> ViewPermission;
  std::vector<TWebFormat> Formats;
};
// The table is static, so the returned reference stays valid for the whole run.
inline const TFakeKind& FakeKind(TWebFrameKind aKind) {
  static const TWebFormat kJPG{".jpg", "image/jpeg"}, kPNG{".png", "image/png"}, kTXT{".txt", "text/plain"},
      kCSV{".csv", "text/csv"}, kPDF{".pdf", "application/pdf"};
  static const TFakeKind kinds[] = {
      {TWebFrameKind::DevicesTree, std::nullopt, {}},
      {TWebFrameKind::Chart, TUserPermission::upViewChartStatistic, {kJPG, kPNG, kPDF}},
      {TWebFrameKind::Grid, TUserPermission::upViewGridStatistic, {kTXT, kCSV, kPDF}},
      {TWebFrameKind::Summary, TUserPermission::upViewSummaryStatistic, {kTXT, kPDF}},
      {TWebFrameKind::Monitoring, std::nullopt, {kJPG, kPNG, kPDF}},
      {TWebFrameKind::Journal, TUserPermission::upViewJournal, {kTXT, kCSV, kPDF}},
  };
  for (const TFakeKind& kind : kinds)
    if (kind.Kind == aKind) return kind;
  // A kind missing from the table is answered like DevicesTree: no permission and no files.
  return kinds[0];
}

// A data window of a given kind whose files are fixed texts.
class TFakeFrame : public IWebFrame {
 public:
  // Each frame gets a fresh GUID, so two frames with the same caption can still be told apart.
  TFakeFrame(TWebFrameKind aKind, std::string aCaption, bool aAutoUpdate = false)
      : FKind(aKind), FGUID(NewGUID()), FCaption(std::move(aCaption)), FAutoUpdate(aAutoUpdate) {}
  TWebFrameKind Kind() const override { return FKind; }
  TGUID GUID() const override { return FGUID; }
  std::string Caption() const override { return FCaption; }
  bool AutoUpdate() const override { return FAutoUpdate; }
  int64_t PeriodStart() const override { return FStart; }
  int64_t PeriodEnd() const override { return FEnd; }
  int64_t TimeChunkMs() const override { return FChunk; }
  int64_t DataFrameMs() const override { return 3600000; }
  // Only records what it was given: the getters above return the new period from then on, and
  // Updates tells a test how often the call came. The user is ignored.
  void UpdateFromWebInterface(int64_t aStart, int64_t aEnd, int64_t aChunkMs, const TUser*) override {
    FStart = aStart;
    FEnd = aEnd;
    FChunk = aChunkMs;
    ++Updates;
  }
  void ExportHTMForWebInterface(std::vector<std::string>& aLines) override {
    aLines.push_back("<p class=\"fake\">" + EscapeHTML(FCaption, true) + "</p>");
  }
  // Format 2 goes to WebFormatNotProvided, which gives tests a refused format. Other numbers give
  // a text that names both inputs: format 0 of the frame "Mon" is "file 0 of Mon".
  std::string Save(int aFormat, const TUser*) override {
    if (aFormat == 2) WebFormatNotProvided();
    return "file " + std::to_string(aFormat) + " of " + FCaption;
  }
  std::optional<TUserPermission> ViewPermission() const override { return FakeKind(FKind).ViewPermission; }
  std::vector<TWebFormat> Formats() const override { return FakeKind(FKind).Formats; }
  // Returns false for DevicesTree, which has no page here. The other kinds fill aPage with the
  // real page functions, so tests see the real markup around fake data.
  bool PageHTM(const TWebPageContext& aContext, const TWebPageRequest& aRequest, TWebPage& aPage) override {
    switch (FKind) {
      case TWebFrameKind::Chart: {
        // One step is one data frame of 3600000 ms. Forward from 1700000000000 asks for
        // 1700003600000, Backward for 1699996400000, and both flags together cancel out to no
        // shift.
        const int64_t shift = (aRequest.Forward ? DataFrameMs() : 0) - (aRequest.Backward ? DataFrameMs() : 0);
        aPage.Head = ChartPageHTM(aContext, *this, aRequest.Start + shift, aRequest.End + shift);
        return true;
      }
      case TWebFrameKind::Grid: aPage = GridPage(aContext, *this, aRequest.Start, aRequest.End); return true;
      case TWebFrameKind::Summary:
        aPage = SummaryPage(aContext, *this, aRequest.Start, aRequest.End, aRequest.ChunkMs);
        return true;
      case TWebFrameKind::Monitoring: aPage = MonitoringPage(aContext, *this); return true;
      case TWebFrameKind::Journal: aPage = JournalPage(aContext, this, aRequest.Start, aRequest.End); return true;
      case TWebFrameKind::DevicesTree: return false;
    }
    return false;
  }

  TWebFrameKind FKind;
  TGUID FGUID;
  std::string FCaption;
  bool FAutoUpdate;
  // The period is 3600000 ms long, the same as DataFrameMs. The chunk is 5400000 ms, longer than
  // the whole period.
  int64_t FStart = 1700000000000, FEnd = 1700003600000, FChunk = 90 * 60000;
  int Updates = 0;
};

struct TCurlReply {
  // Stays 0 when curl brought no complete header block, for instance after a refused connection.
  int Status = 0;
  // A multimap, because a response may repeat a header, as with Set-Cookie.
  std::multimap<std::string, std::string> Headers;  // names lower-case
  std::string Body;
  // Pass the name in lower case, as the keys are stored. A missing header and an empty one both
  // give an empty string; for a repeated header only one value is returned, so go to Headers for
  // the rest.
  std::string Header(const std::string& aName) const {
    auto it = Headers.find(aName);
    return it == Headers.end() ? std::string() : it->second;
  }
};

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and opens a new string. The text it's becomes 'it'\''s'.
inline std::string ShellQuote(const std::string& aText) {
  std::string out = "'";
  for (char c : aText) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One curl call (off the main thread, which keeps serving its queue).
inline TCurlReply Curl(const std::vector<std::string>& aArgs) {
  // The -i switch puts the status line and headers before the body, which the parsing below relies
  // on. With -g curl leaves brackets and braces in a URL alone, and --max-time ends a call that
  // hangs after 20 seconds.
  std::string command = "curl -s -g -i --max-time 20";
  for (const std::string& a : aArgs) command += " " + ShellQuote(a);
  std::string out;
  // The lambda writes to out by reference, and out is parsed right after, so OffMain must have
  // finished the lambda by the time it returns.
  OffMain([&] {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed");
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  });
  TCurlReply reply;
  std::size_t end = out.find("\r\n\r\n");
  // No blank line means no full response: the caller gets Status 0, no headers and an empty body.
  if (end == std::string::npos) return reply;
  const std::string head = out.substr(0, end);
  reply.Body = out.substr(end + 4);
  std::size_t pos = head.find("\r\n");
  const std::string status = head.substr(0, pos);
  // In "HTTP/1.1 200 OK" the code is the three characters from index 9. The length check makes
  // sure that they are there before stoi sees them.
  if (status.size() > 12) reply.Status = std::stoi(status.substr(9, 3));
  // At each turn pos stands on the line break before the next header. The last header has no break
  // after it, since head was cut there, so next becomes npos and ends the loop.
  while (pos != std::string::npos && pos < head.size()) {
    const std::size_t next = head.find("\r\n", pos + 2);
    const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // The cast to unsigned char is needed because tolower is undefined for negative char values.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      reply.Headers.emplace(name, value);
    }
    pos = next;
  }
  return reply;
}

inline bool CurlPresent() { return std::system("curl --version >/dev/null 2>&1") == 0; }

// aAll opens both all permissions and all objects, so the sets passed along with it can stay
// empty. The password is stored only as its hash.
inline std::shared_ptr<TUser> MakeUser(const std::string& aName, const std::string& aPassword,
                                       TUserPermissions aPermissions, bool aAll, std::vector<TGUID> aObjects) {
  auto user = std::make_shared<TUser>();
  user->SetName(aName);
  user->SetPasswordHash(TUser::HashPassword(aPassword));
  user->SetPermissions(aPermissions);
  user->SetAllPermissions(aAll);
  user->SetAllObjects(aAll);
  user->SetObjects(std::move(aObjects));
  return user;
}

// Window W1 "Цех 1" holds device A (one channel, two parameters); W2 holds B.
// Users: "full" (everything), "viewer" (web access, journal and chart, W1
// and the chart window only), "noweb" (no web access). Passwords are "pw".
// A journal of the test's own in its folder; the entries it has written are
// collected on the main thread (which must be waiting, e.g. in WaitUntil).
class TTestJournal {
 public:
  explicit TTestJournal(const std::filesystem::path& aFolder) {
    TJournalSettings settings;
    settings.DatabaseDirectory = (aFolder / "journal").string();
    std::filesystem::create_directories(settings.DatabaseDirectory);
    FJournal = std::make_unique<TJournal>(settings);
    // Set before InitializeJournal, so the callback is in place when the journal starts. It holds
    // this, so the journal must not outlive this object.
    FJournal->SetJournalEventCallback([this](const TJournalEntry& aEntry) { FEntries.push_back(aEntry); });
    FJournal->InitializeJournal();
    FSaved = Journal;
    Journal = FJournal.get();
  }
  ~TTestJournal() {
    // The global pointer goes back first, so it never points to a destroyed journal.
    Journal = FSaved;
    FJournal.reset();
  }
  // Waits until an entry with the text written after everything journalled
  // before is in: the entries up to now are then all collected.
  bool Settle() {
    // The counter makes each marker new, so a marker left from an earlier call cannot end this
    // wait too soon.
    const std::string marker = "settle " + std::to_string(++FMarkers);
    FJournal->JournalWebServerException(marker);
    const bool settled = mrl::WaitUntil([&] { return Has(marker); }, std::chrono::seconds(30));
    // On a timeout the collected entries are reported as failures, to show how far the journal
    // got.
    if (!settled)
      for (const TJournalEntry& e : FEntries) ADD_FAILURE() << "journalled: " << e.Text;
    return settled;
  }
  bool Has(const std::string& aPart) const {
    for (const TJournalEntry& e : FEntries)
      if (e.Text.find(aPart) != std::string::npos) return true;
    return false;
  }
  std::size_t CountOfUser(const TGUID& aUser) const {
    std::size_t count = 0;
    for (const TJournalEntry& e : FEntries) count += e.User == aUser;
    return count;
  }
  // There is no lock here: read it on the main thread, where the callback fills it.
  std::vector<TJournalEntry> FEntries;

 private:
  std::unique_ptr<TJournal> FJournal;
  TJournal* FSaved = nullptr;
  int FMarkers = 0;
};

class TWebStation {
 public:
  TWebStation() {
    FSavedUsers = std::move(Users);
    Users = std::make_unique<TUserList>();
    A = AddDevice("A", "00000001", {{7, {{70, true, 2}, {71, false}}}}, false);
    B = AddDevice("B", "00000002", {}, false);
    W1 = NewGUID();
    W2 = NewGUID();
    SetDevicesTreeFrames({{W1, "Цех 1", {A->GUID()}}, {W2, "Цех 2", {B->GUID()}}});
    // Some captions carry characters with a meaning in HTML or in HTTP headers: angle brackets,
    // quotes and a line break.
    Chart = std::make_shared<TFakeFrame>(TWebFrameKind::Chart, "Chart <1>");
    Grid = std::make_shared<TFakeFrame>(TWebFrameKind::Grid, "Grid \"2\"");
    Summary = std::make_shared<TFakeFrame>(TWebFrameKind::Summary, "Summary");
    Monitoring = std::make_shared<TFakeFrame>(TWebFrameKind::Monitoring, "Mon");
    JournalWindow = std::make_shared<TFakeFrame>(TWebFrameKind::Journal, "Journal\r\nX");
    SetWebFramesProvider([this] {
      return std::vector<std::shared_ptr<IWebFrame>>{Chart, Grid, Summary, Monitoring, JournalWindow};
    });
    // The common journal's temporary window, one per page.
    SetWebCommonJournalFactory([this] {
      ++CommonJournals;
      return std::make_shared<TFakeFrame>(TWebFrameKind::Journal, "Common journal");
    });
    Users->Add(MakeUser("full", "pw", {}, true, {}));
    Users->Add(MakeUser("viewer", "pw",
                        {TUserPermission::upWebServerAccess, TUserPermission::upViewJournal,
                         TUserPermission::upViewChartStatistic},
                        false, {W1, Chart->GUID()}));
    Users->Add(MakeUser("noweb", "pw", {TUserPermission::upViewJournal}, false, {W1}));
    TWebServerLimits limits;
    // Without this, tests of failed logins would have to sit out the delay.
    limits.LoginFailureDelayMs = 0;
    Server.SetLimits(limits);
    Server.SetTCPServer(&TCP);
    Server.SetStyleFolder(FConfig.Root().string());
    Server.SetShouldBeActive(true);
  }
  ~TWebStation() {
    // The server stops first, while the frames, hooks and users that its requests may need still
    // exist.
    Server.Deactivate();
    SetWebFramesProvider(nullptr);
    SetWebCommonJournalFactory(nullptr);
    Users = std::move(FSavedUsers);
  }
  // Server is created with port 0, so the system picks a free port and the number is known only
  // once the server listens.
  std::string URL(const std::string& aPath, const std::string& aHost = "127.0.0.1") const {
    return "http://" + aHost + ":" + std::to_string(Server.BoundPort()) + aPath;
  }

  TTempConfig FConfig;
  std::unique_ptr<TUserList> FSavedUsers;
  TDevice *A, *B;
  TGUID W1, W2;
  std::shared_ptr<TFakeFrame> Chart, Grid, Summary, Monitoring, JournalWindow;
  std::atomic<int> CommonJournals{0};
  // Declared before Server, which holds a pointer to it, so it is destroyed after Server.
  TTCPServer TCP{0, "127.0.0.1"};
  TWebServer Server{0, "0.0.0.0"};
};

}  // namespace mrl::test
