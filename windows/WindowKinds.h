#pragma once
// The data window kinds in their load order (charts, grids, summaries,
// monitoring screens, journals; the device trees load before them on their
// own rules): what the station, the desktop and the web server need of a kind
// without knowing it. A new kind is its own folders plus one entry here and
// one in views/WindowViewKinds.h.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Journal.h"
#include "core/Users.h"
#include "remote/web/WebFrames.h"
#include "windows/reports/ReportTarget.h"

namespace mrl {

class IGUIDAble;
class TAttachableFrameModel;
class TUser;

struct TWindowKind {
  // The web request of a window's downloads ("grid"); "device-" before it
  // asks for the window of one object.
  std::string Name;
  // The kind's folder in the configuration folder ("gridstatistics").
  std::string Folder;
  TWebFrameKind WebKind;
  TJournalFrameKind JournalKind;
  // What a user must hold to see a window of the kind on the web (none: the
  // web server's access is enough), to change one, to add or delete one.
  std::optional<TUserPermission> ViewPermission;
  TUserPermission EditPermission;
  TUserPermission AddDeletePermission;
  // The files a window makes, in the order of their web format index and
  // of an automatic report's files.
  std::vector<TReportFormat> Formats;
  // A persistent or temporary window of the kind, as a new window is.
  std::function<std::unique_ptr<TAttachableFrameModel>(bool aPersistent)> Create;
  // Reads one of the kind's files into a window Create made; throws on a
  // file it cannot read (the window keeps what it read).
  std::function<void(TAttachableFrameModel& aWindow, const std::string& aFile)> Load;
  // The kind's temporary window for one device, channel or parameter for a
  // user (null for a kind that opens for no object).
  std::function<std::unique_ptr<TAttachableFrameModel>(IGUIDAble* aObject, const TUser* aUser)> CreateForObject;
  // The web server's frame over a window of the kind that someone else
  // owns, and (kinds with an object window) over one made for a request
  // that the frame then owns.
  std::function<std::shared_ptr<IWebFrame>(TAttachableFrameModel& aWindow)> WebFrame;
  std::function<std::shared_ptr<IWebFrame>(std::unique_ptr<TAttachableFrameModel> aWindow)> OwnedWebFrame;
  // Whether a window is of the kind.
  std::function<bool(const TAttachableFrameModel& aWindow)> Holds;
};

// Every kind, in load order.
const std::vector<TWindowKind>& WindowKinds();
const TWindowKind* FindWindowKind(std::string_view aName);
const TWindowKind* FindWindowKind(TWebFrameKind aWebKind);
// The kind of a window the list makes (null for another window).
const TWindowKind* WindowKindOf(const TAttachableFrameModel& aWindow);

// A format's content type on the web ("application/pdf").
std::string_view ReportFormatContentType(TReportFormat aFormat);
// A kind's formats, for its windows' reports.
std::vector<TReportFormat> WindowKindReportFormats(TWebFrameKind aWebKind);
// What the web frames of a kind answer: its view right and its formats.
std::optional<TUserPermission> WindowKindViewPermission(TWebFrameKind aWebKind);
std::vector<TWebFormat> WindowKindWebFormats(TWebFrameKind aWebKind);

}  // namespace mrl
