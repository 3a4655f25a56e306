#include "remote/web/WebFrames.h"

#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/Journal.h"
#include "core/LanguageManager.h"
#include "platform/Clock.h"
#include "platform/Sqlite.h"
#include "remote/web/WebParse.h"

namespace mrl {

MRL_RESOURCESTRING(rsWebFormatNotProvided, "Этот формат пока не поддерживается!");
// The journal window's names of the three kinds of entries.
MRL_RESOURCESTRING(rsWebSeverityInfo, "Информационные");
MRL_RESOURCESTRING(rsWebSeverityWarning, "Предупреждения");
MRL_RESOURCESTRING(rsWebSeverityError, "Ошибки");

namespace {

const TEnglishTwins kTwins{{&rsWebFormatNotProvided, "This format is not provided yet!"},
                           {&rsWebSeverityInfo, "Informational"},
                           {&rsWebSeverityWarning, "Warnings"},
                           {&rsWebSeverityError, "Errors"}};

// The title of an entry's severity icon, in the interface's language.
std::string SeverityTitle(int aSeverity) {
  switch (aSeverity) {
    case 1: return LoadResString(rsWebSeverityWarning);
    case 2: return LoadResString(rsWebSeverityError);
    default: return LoadResString(rsWebSeverityInfo);
  }
}

std::mutex GProviderLock;
TWebFramesProvider GProvider;
TWebObjectFrameFactory GObjectFrameFactory;
std::map<TWebFrameKind, TWebFramesProvider> GKindProviders;
std::map<TWebFrameKind, TWebObjectFrameFactory> GKindFactories;


std::string LocalText(int64_t aUnixMs) {
  const std::tm tm = UnixMsToLocalTm(aUnixMs);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return buffer;
}

int64_t TodayStart() {
  std::tm tm = UnixMsToLocalTm(NowUnixMs());
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  return LocalTmToUnixMs(tm);
}

const char* SeverityName(int aSeverity) {
  switch (aSeverity) {
    case 1: return "Warning";
    case 2: return "Error";
    default: return "Info";
  }
}

std::string CSVField(const std::string& aText) {
  std::string out = "\"";
  for (char c : aText) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

void WebFormatNotProvided() { throw EWebError(501, LoadResString(rsWebFormatNotProvided)); }

bool IWebFrame::PageHTM(const TWebPageContext&, const TWebPageRequest&, TWebPage&) { return false; }
void IWebFrame::UpdateFromWebInterface(int64_t, int64_t, int64_t, const TUser*) {}
void IWebFrame::ExportHTMForWebInterface(std::vector<std::string>&) {}
std::string IWebFrame::Save(int, const TUser*) { WebFormatNotProvided(); }

void SetWebFramesProvider(TWebFramesProvider aProvider) {
  std::lock_guard<std::mutex> lock(GProviderLock);
  GProvider = std::move(aProvider);
}

void SetWebFramesProvider(TWebFrameKind aKind, TWebFramesProvider aProvider) {
  std::lock_guard<std::mutex> lock(GProviderLock);
  if (aProvider)
    GKindProviders[aKind] = std::move(aProvider);
  else
    GKindProviders.erase(aKind);
}

std::vector<std::shared_ptr<IWebFrame>> WebFrames() {
  TWebFramesProvider provider;
  std::vector<TWebFramesProvider> kinds;
  {
    std::lock_guard<std::mutex> lock(GProviderLock);
    provider = GProvider;
    for (const auto& [kind, p] : GKindProviders) kinds.push_back(p);
  }
  std::vector<std::shared_ptr<IWebFrame>> frames;
  if (provider) frames = provider();
  for (const auto& p : kinds)
    for (auto& frame : p()) frames.push_back(std::move(frame));
  return frames;
}

void SetWebObjectFrameFactory(TWebObjectFrameFactory aFactory) {
  std::lock_guard<std::mutex> lock(GProviderLock);
  GObjectFrameFactory = std::move(aFactory);
}

void SetWebObjectFrameFactory(TWebFrameKind aKind, TWebObjectFrameFactory aFactory) {
  std::lock_guard<std::mutex> lock(GProviderLock);
  if (aFactory)
    GKindFactories[aKind] = std::move(aFactory);
  else
    GKindFactories.erase(aKind);
}

std::shared_ptr<IWebFrame> WebObjectFrame(TWebFrameKind aKind, IGUIDAble* aObject, const TUser* aUser) {
  TWebObjectFrameFactory factory, own;
  {
    std::lock_guard<std::mutex> lock(GProviderLock);
    factory = GObjectFrameFactory;
    if (const auto it = GKindFactories.find(aKind); it != GKindFactories.end()) own = it->second;
  }
  if (aObject == nullptr) return nullptr;
  if (own)
    if (auto frame = own(aKind, aObject, aUser)) return frame;
  return factory ? factory(aKind, aObject, aUser) : nullptr;
}

TWebJournalFrame::TWebJournalFrame(std::string aDatabaseFile, TGUID aGUID, std::string aCaption)
    : FDatabaseFile(std::move(aDatabaseFile)), FGUID(aGUID), FCaption(std::move(aCaption)) {
  FStart = TodayStart();
  FEnd = FStart + int64_t{86400} * 1000 - 1;
}

void TWebJournalFrame::UpdateFromWebInterface(int64_t aStart, int64_t aEnd, int64_t, const TUser*) {
  FStart = aStart;
  FEnd = aEnd;
}

namespace {

// The common journal's entries of a period, one by one as they are read:
// however many there are, none is kept. aVisit is also called now and then
// with no row (null), so a writer may give up between rows it skips.
// The journal's database: the file given, or the journal's own (asked on the
// main thread, where the journal is replaced).
std::string JournalFile(const std::string& aFile) {
  return aFile.empty() && Journal != nullptr ? Journal->DatabaseFile() : aFile;
}

void VisitJournalRows(const std::string& aFile, int64_t aStart, int64_t aEnd, std::size_t aLimit,
                      const std::function<void(const TWebJournalFrame::TRow*)>& aVisit) {
  const std::string& file = aFile;
  // No journal written yet: no rows.
  std::error_code ec;
  if (file.empty() || !std::filesystem::exists(file, ec)) return;
  TSQLiteOpenOptions options;
  options.readOnly = true;
  options.create = false;
  options.busyTimeoutMs = 5000;
  TSQLiteConnection connection(file, options);
  auto statement = connection.Prepare(
      "SELECT [DateTime], [Severity], [Text] FROM [Events] WHERE [DateTime] BETWEEN ? AND ? "
      "ORDER BY [DateTime] LIMIT ?");
  statement.Bind(1, aStart).Bind(2, aEnd).Bind(3, static_cast<int64_t>(aLimit));
  TWebJournalFrame::TRow row;
  while (statement.Step()) {
    row.DateTime = statement.ColumnInt64(0);
    row.Severity = static_cast<int>(statement.ColumnInt64(1));
    row.Text = statement.ColumnText(2);
    aVisit(&row);
  }
  aVisit(nullptr);
}

// A page or a file of the journal holds at most this many entries.
constexpr std::size_t kJournalRowLimit = 100000;

std::string JournalHTMRow(const TWebJournalFrame::TRow& aRow) {
  return "<tr><td><img src=\"?request=image&guid=" + GUIDToString(GUID_NULL) +
         "&list=JournalImageList&index=" + std::to_string(aRow.Severity) + "\" title=\"" +
         HTMLEscape(SeverityTitle(aRow.Severity)) + "\"/></td><td>" + HTMLEscape(LocalText(aRow.DateTime)) +
         "</td><td>" + HTMLEscape(aRow.Text) + "</td></tr>";
}

std::string JournalFileRow(int aFormat, const TWebJournalFrame::TRow& aRow) {
  if (aFormat == 0) return LocalText(aRow.DateTime) + "\t" + SeverityName(aRow.Severity) + "\t" + aRow.Text + "\r\n";
  return CSVField(LocalText(aRow.DateTime)) + ";" + CSVField(SeverityName(aRow.Severity)) + ";" +
         CSVField(aRow.Text) + "\r\n";
}

}  // namespace

std::string WriteWhole(const TWebWriter& aWriter) {
  std::string out;
  aWriter([&out](std::string_view aPiece) { out.append(aPiece); });
  return out;
}

TWebWriter IWebFrame::PrepareSave(int aFormat, const TUser* aUser) {
  return [body = Save(aFormat, aUser)](const TWebSink& aSink) { aSink(body); };
}

TWebWriter IWebFrame::PrepareHTM() {
  std::vector<std::string> lines;
  ExportHTMForWebInterface(lines);
  return [lines = std::move(lines)](const TWebSink& aSink) { WriteWebLines(aSink, lines); };
}

namespace {
thread_local TSynchronizeCancel* tAnswerCancel = nullptr;
}  // namespace

TSynchronizeCancel* WebAnswerCancel() { return tAnswerCancel; }
void SetWebAnswerCancel(TSynchronizeCancel* aCancel) { tAnswerCancel = aCancel; }

void WriteWebLines(const TWebSink& aSink, const std::vector<std::string>& aLines) {
  for (const std::string& line : aLines) {
    aSink(line);
    aSink("\r\n");
  }
}

std::vector<TWebJournalFrame::TRow> TWebJournalFrame::Rows() const {
  std::vector<TRow> rows;
  VisitJournalRows(JournalFile(FDatabaseFile), FStart, FEnd, kJournalRowLimit, [&rows](const TRow* aRow) {
    if (aRow != nullptr) rows.push_back(*aRow);
  });
  return rows;
}

TWebWriter TWebJournalFrame::PrepareHTM() {
  return [file = JournalFile(FDatabaseFile), start = FStart, end = FEnd](const TWebSink& aSink) {
    aSink("<table class=\"journal\">\r\n");
    VisitJournalRows(file, start, end, kJournalRowLimit, [&aSink](const TRow* aRow) {
      if (aRow == nullptr) return aSink({});
      aSink(JournalHTMRow(*aRow) + "\r\n");
    });
    aSink("</table>\r\n");
  };
}

void TWebJournalFrame::ExportHTMForWebInterface(std::vector<std::string>& aLines) {
  aLines.push_back("<table class=\"journal\">");
  for (const TRow& row : Rows()) aLines.push_back(JournalHTMRow(row));
  aLines.push_back("</table>");
}

TWebWriter TWebJournalFrame::PrepareSave(int aFormat, const TUser*) {
  if (aFormat != 0 && aFormat != 1) WebFormatNotProvided();
  return [file = JournalFile(FDatabaseFile), start = FStart, end = FEnd, aFormat](const TWebSink& aSink) {
    VisitJournalRows(file, start, end, kJournalRowLimit, [&](const TRow* aRow) {
      aSink(aRow == nullptr ? std::string() : JournalFileRow(aFormat, *aRow));
    });
  };
}

std::string TWebJournalFrame::Save(int aFormat, const TUser* aUser) { return WriteWhole(PrepareSave(aFormat, aUser)); }

}  // namespace mrl
