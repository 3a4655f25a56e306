#pragma once
// What the web server needs of the program's data windows: their identity,
// their kind, their period and their HTML and file exports. The windows
// register a provider that lists them; a window that cannot make a format
// throws EWebError 501.
//
// Threads: the provider and the windows are called on the main thread; the
// writers they prepare run on a worker of the web server.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Users.h"
#include "platform/Guid.h"

namespace mrl {

class IGUIDAble;
class TSynchronizeCancel;
class TUser;
struct TWebPage;
struct TWebPageContext;

// Where a worker writes an answer: each piece goes on as it comes. An empty
// piece only asks whether the answer is still wanted. Throws when it is given
// up (the client left or stopped reading, the server stops).
using TWebSink = std::function<void(std::string_view)>;
// The work of one answer: made on the main thread over a copy of what the
// window's settings say, run on a worker.
using TWebWriter = std::function<void(const TWebSink&)>;

enum class TWebFrameKind { DevicesTree, Chart, Grid, Summary, Monitoring, Journal };

// A file a window gives on the web: its name's extension and content type.
struct TWebFormat {
  std::string Extension;
  std::string ContentType;
};

// What a window's page is asked for: the period (and a summary's chunk)
// and whether a chart steps one data frame back or forward.
struct TWebPageRequest {
  int64_t Start = 0;
  int64_t End = 0;
  int64_t ChunkMs = 0;
  bool Backward = false;
  bool Forward = false;
};

class IWebFrame {
 public:
  virtual ~IWebFrame() = default;
  virtual TWebFrameKind Kind() const = 0;
  virtual TGUID GUID() const = 0;
  virtual std::string Caption() const = 0;
  virtual bool Persistent() const { return true; }
  virtual bool AutoUpdate() const { return false; }
  // The window's own period and (summaries) chunk; chart data frame span.
  virtual int64_t PeriodStart() const { return 0; }
  virtual int64_t PeriodEnd() const { return 0; }
  virtual int64_t TimeChunkMs() const { return 0; }
  virtual int64_t DataFrameMs() const { return 0; }
  // What a user must hold to see the window on the web (none: access to
  // the web server is enough).
  virtual std::optional<TUserPermission> ViewPermission() const { return std::nullopt; }
  // The files the window gives, by format index; none by default.
  virtual std::vector<TWebFormat> Formats() const { return {}; }
  // The window's page (main thread): false when the window has none.
  virtual bool PageHTM(const TWebPageContext& aContext, const TWebPageRequest& aRequest, TWebPage& aPage);
  // Applies a period (and chunk) asked by the web page.
  virtual void UpdateFromWebInterface(int64_t aStart, int64_t aEnd, int64_t aChunkMs, const TUser* aUser);
  // Appends the window's content as HTML lines (table, summary, areas).
  virtual void ExportHTMForWebInterface(std::vector<std::string>& aLines);
  // Writes a file of the format index of the kind; throws EWebError 501
  // when the format is not provided.
  virtual std::string Save(int aFormat, const TUser* aUser);
  // The same split in two: called on the main thread after the period is
  // set, it takes what the answer needs; the writer it returns reads the
  // stored values and writes the file on a worker. By default the file is
  // made here, whole.
  virtual TWebWriter PrepareSave(int aFormat, const TUser* aUser);
  // The same for the lines of ExportHTMForWebInterface, each followed by
  // CR LF.
  virtual TWebWriter PrepareHTM();
};

// The writer run into one string (what Save gives).
std::string WriteWhole(const TWebWriter& aWriter);
// What gives up the main-thread steps of the answer this thread writes
// when the server stops (null on other threads).
TSynchronizeCancel* WebAnswerCancel();
void SetWebAnswerCancel(TSynchronizeCancel* aCancel);

// Lines as a page holds them: each followed by CR LF.
void WriteWebLines(const TWebSink& aSink, const std::vector<std::string>& aLines);

// Throws EWebError 501: the window or format comes with the data windows.
[[noreturn]] void WebFormatNotProvided();

using TWebFramesProvider = std::function<std::vector<std::shared_ptr<IWebFrame>>()>;
// Installed by the windows' owner; none means no data windows.
void SetWebFramesProvider(TWebFramesProvider aProvider);
std::vector<std::shared_ptr<IWebFrame>> WebFrames();

// The short-lived window of one kind that a device-object download asks for
// (a device, channel or parameter of it, for the user when there is one);
// null when that kind is not made. Installed by the windows' owner.
using TWebObjectFrameFactory =
    std::function<std::shared_ptr<IWebFrame>(TWebFrameKind aKind, IGUIDAble* aObject, const TUser* aUser)>;
void SetWebObjectFrameFactory(TWebObjectFrameFactory aFactory);
// The same for the windows of one kind whose owner is not the one above: its
// frames follow those of the provider above, and its factory answers for its
// kind first (null removes either).
void SetWebFramesProvider(TWebFrameKind aKind, TWebFramesProvider aProvider);
void SetWebObjectFrameFactory(TWebFrameKind aKind, TWebObjectFrameFactory aFactory);
std::shared_ptr<IWebFrame> WebObjectFrame(TWebFrameKind aKind, IGUIDAble* aObject, const TUser* aUser);

// The common journal's page is a temporary journal window's: the windows'
// owner installs what makes one (not persistent, its initial period), wrapped
// in the journal's web frame; each call makes a new one, freed with the last
// reference. Null when none is installed.
using TWebCommonJournalFactory = std::function<std::shared_ptr<IWebFrame>()>;
void SetWebCommonJournalFactory(TWebCommonJournalFactory aFactory);
std::shared_ptr<IWebFrame> WebCommonJournalFrame();

}  // namespace mrl
