/*
 * Holds the process-wide hooks through which the web server reaches the data windows, and the
 * default behaviour of IWebFrame. The lookups copy a hook under GProviderLock and call it after
 * the lock is released, so a hook may itself use these functions without blocking on the mutex.
 * The default PrepareSave and PrepareHTM do the window's work at once and return a writer that
 * only passes the kept result to a sink.
 */
#include "remote/web/WebFrames.h"

#include <map>
#include <mutex>

#include "core/LanguageManager.h"
#include "remote/web/WebParse.h"

namespace mrl {

MRL_RESOURCESTRING(rsWebFormatNotProvided, "Этот формат пока не поддерживается!");

namespace {

const TEnglishTwins kTwins{{&rsWebFormatNotProvided, "This format is not provided yet!"}};

std::mutex GProviderLock;
TWebFramesProvider GProvider;
TWebObjectFrameFactory GObjectFrameFactory;
std::map<TWebFrameKind, TWebFramesProvider> GKindProviders;
std::map<TWebFrameKind, TWebObjectFrameFactory> GKindFactories;
TWebCommonJournalFactory GCommonJournalFactory;

}  // namespace

void WebFormatNotProvided() { throw EWebError(501, LoadResString(rsWebFormatNotProvided)); }

bool IWebFrame::PageHTM(const TWebPageContext&, const TWebPageRequest&, TWebPage&) { return false; }
void IWebFrame::UpdateFromWebInterface(int64_t, int64_t, int64_t, const TUser*) {}
void IWebFrame::ExportHTMForWebInterface(std::vector<std::string>&) {}
// Needs no return statement because WebFormatNotProvided is declared noreturn.
std::string IWebFrame::Save(int, const TUser*) { WebFormatNotProvided(); }

void SetWebFramesProvider(TWebFramesProvider aProvider) {
  std::lock_guard<std::mutex> lock(GProviderLock);
  GProvider = std::move(aProvider);
}

void SetWebFramesProvider(TWebFrameKind aKind, TWebFramesProvider aProvider) {
  std::lock_guard<std::mutex> lock(GProviderLock);
  // An empty function removes the entry instead of being stored, because WebFrames calls each
  // stored one without testing it.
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
  // The map is ordered by kind, so the frames follow the enum and not the order of registration:
  // those of Chart come before those of Journal.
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
  // A null frame from the kind's own factory is no final answer: the general factory is asked
  // next.
  if (own)
    if (auto frame = own(aKind, aObject, aUser)) return frame;
  return factory ? factory(aKind, aObject, aUser) : nullptr;
}

void SetWebCommonJournalFactory(TWebCommonJournalFactory aFactory) {
  std::lock_guard<std::mutex> lock(GProviderLock);
  GCommonJournalFactory = std::move(aFactory);
}

std::shared_ptr<IWebFrame> WebCommonJournalFrame() {
  TWebCommonJournalFactory factory;
  {
    std::lock_guard<std::mutex> lock(GProviderLock);
    factory = GCommonJournalFactory;
  }
  return factory ? factory() : nullptr;
}

// An exception from the writer passes through, and the text gathered so far is lost.
std::string WriteWhole(const TWebWriter& aWriter) {
  std::string out;
  aWriter([&out](std::string_view aPiece) { out.append(aPiece); });
  return out;
}

TWebWriter IWebFrame::PrepareSave(int aFormat, const TUser* aUser) {
  // Save runs here, in the capture, so its exceptions (such as the 501) reach the caller of
  // PrepareSave and not the worker. The writer owns the text and does not refer to the frame.
  return [body = Save(aFormat, aUser)](const TWebSink& aSink) { aSink(body); };
}

TWebWriter IWebFrame::PrepareHTM() {
  std::vector<std::string> lines;
  ExportHTMForWebInterface(lines);
  return [lines = std::move(lines)](const TWebSink& aSink) { WriteWebLines(aSink, lines); };
}

namespace {
// Each thread sees only the pointer it set itself. The object is not owned, so the pointer must be
// reset before the object goes.
thread_local TSynchronizeCancel* tAnswerCancel = nullptr;
}  // namespace

TSynchronizeCancel* WebAnswerCancel() { return tAnswerCancel; }
void SetWebAnswerCancel(TSynchronizeCancel* aCancel) { tAnswerCancel = aCancel; }

void WriteWebLines(const TWebSink& aSink, const std::vector<std::string>& aLines) {
  for (const std::string& line : aLines) {
    // The line and its CR LF are separate pieces: two lines make four calls of the sink.
    aSink(line);
    aSink("\r\n");
  }
}

}  // namespace mrl
