/*
 * Turns a web page context, device snapshots and data windows into HTML text. A page starts in
 * Frame, which writes the head and the navigation for the user, then the builder adds its own body
 * and control forms and joins the lines. Chart, device and tree pages are finished in one go.
 * Grid, summary, monitoring and journal pages are cut in two around the window's own writer, which
 * has not run yet when the builder returns; WholePage runs it and joins the three parts. Device
 * snapshots are plain copies, so only WebDeviceSnapshot takes a device's monitor.
 */
#include "remote/web/WebPages.h"

#include <ctime>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Users.h"
#include "core/Version.h"
#include "platform/Clock.h"
#include "remote/web/WebIcons.h"
#include "remote/web/WebParse.h"
#include "platform/Text.h"

namespace mrl {

namespace {

// Pairs a page text, by the address of its resource string, with its English wording. A resource
// string added to the header for a page needs its row here as well.
const TEnglishTwins kTwins{
    {&rsWebStartOfPeriod, "Start of period"},
    {&rsWebEndOfPeriod, "End of period"},
    {&rsWebOutputFormat, "Output file format"},
    {&rsWebDataChunk, "Data chunk"},
    {&rsWebShow, "Show"},
    {&rsWebDownload, "Download"},
    {&rsWebDevicesTree, "Device tree"},
    {&rsWebChart, "Chart"},
    {&rsWebGrid, "Grid"},
    {&rsWebSummary, "Summary"},
    {&rsWebMonitoring, "Monitoring"},
    {&rsWebJournal, "Event journal"},
    {&rsWebCommonJournal, "Common event journal"},
    {&rsWebChartAutoUpdate, "Chart is in autoupdate mode"},
    {&rsWebGridAutoUpdate, "Grid is in autoupdate mode"},
    {&rsWebSummaryAutoUpdate, "Summary is in autoupdate mode"},
    {&rsWebStartedAt, "Started at"},
    {&rsWebPageGeneratedAt, "Page generated at"},
    {&rsWebLogout, "Logout"},
    {&rsWebMakerSite, "Talvo official web site: https://talvo.example"},
    {&rsWebSeconds, "Seconds"},
    {&rsWebMinutes, "Minutes"},
    {&rsWebHours, "Hours"},
    {&rsWebDays, "Days"},
    {&rsWebWeeks, "Weeks"},
    {&rsWebInactive, "INACTIVE"},
};

using TLines = std::vector<std::string>;

// T and Q return text that is already escaped for both element content and quoted attributes. Pass
// their result on as it is: giving it to Hidden or WebImageTag, which escape by themselves, would
// escape it twice.
std::string T(const TResourceString& aText) { return EscapeHTML(LoadResString(aText), true); }
std::string Q(const std::string& aText) { return EscapeHTML(aText, true); }

std::string Version3() {
  return std::to_string(ProgramMajorVersion()) + "." + std::to_string(ProgramMinorVersion()) + "." +
         std::to_string(ProgramMicroVersion());
}

// The buffer holds ten characters and the terminator, as in 07.05.2024; a longer format must
// enlarge it, since strftime leaves the buffer unspecified when the text does not fit.
std::string LocalDate(int64_t aMs) {
  const std::tm tm = UnixMsToLocalTm(aMs);
  char b[16];
  std::strftime(b, sizeof b, "%d.%m.%Y", &tm);
  return b;
}
std::string LocalTime(int64_t aMs) {
  const std::tm tm = UnixMsToLocalTm(aMs);
  char b[16];
  std::strftime(b, sizeof b, "%H:%M:%S", &tm);
  return b;
}

std::string Joined(const TLines& aLines, std::string aStart) {
  // The start's length must be read before the move below empties it. Two bytes a line are added
  // for CR LF, so the appends never reallocate.
  std::size_t size = aStart.size();
  for (const std::string& line : aLines) size += line.size() + 2;
  std::string out = std::move(aStart);
  out.reserve(size);
  for (const std::string& line : aLines) out.append(line).append("\r\n");
  return out;
}

// Puts the UTF-8 byte-order mark before the first line. Use it once a page, for the text that goes
// out first; a tail is joined without it, or the mark would turn up in the middle of the page.
std::string Finish(const TLines& aLines) { return Joined(aLines, "\xEF\xBB\xBF"); }

// The lines so far are the page's head; what follows goes to its tail.
TWebPage Split(TLines& aLines, TWebWriter aContent) {
  // Emptying the list lets the caller go on pushing lines into the same variable: what was there
  // is now in Head, and what comes next is the tail that Close takes. Without the clear the head
  // would be sent twice.
  TWebPage page;
  page.Head = Finish(aLines);
  page.Content = std::move(aContent);
  aLines.clear();
  return page;
}
// Completes a page begun by Split. The page is taken by value, so callers move it in and the head
// is not copied.
TWebPage Close(TWebPage aPage, const TLines& aTail) {
  aPage.Tail = Joined(aTail, {});
  return aPage;
}

// Access to the object is checked first, then the permission if there is one. An empty permission
// means that access alone is enough, which is how device trees are asked for. A null user passes
// at once.
bool MayView(const TUser* aUser, const TGUID& aGUID, std::optional<TUserPermission> aPermission) {
  if (aUser == nullptr) return true;
  if (!aUser->ObjectAccessible(aGUID)) return false;
  return !aPermission || aUser->PermissionPresent(*aPermission);
}

void AddPageHead(TLines& aLines) {
  aLines.insert(aLines.end(), {"<head>", "<title>", "Talvo Mirelon " + Version3(), "</title>",
                               "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
                               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
                               "<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>", "</head>"});
}

// Describes one group of navigation links: the prefix of its CSS classes, the kind of window it
// gathers and the caption put before the window's name. QuotedHref tells whether the link's
// address stands in quotes; only the chart group has it false, so its links differ in their exact
// text.
struct TNavBlock {
  const char* Class;
  TWebFrameKind Kind;
  const TResourceString* Text;
  bool QuotedHref;
};

// Writes the title block and the navigation. The entry whose GUID equals aSelected is plain text
// marked as selected instead of a link. Rights are used here only to choose which links to show;
// the page builders below do not call MayView, so their caller decides whether the user may have
// the page.
void AddPageHeader(TLines& aLines, const TWebPageContext& aContext, const TGUID& aSelected) {
  const TUser* user = aContext.User;
  aLines.push_back("<div id=\"header\">");
  aLines.push_back("<p id=\"mrl-info\">Talvo Mirelon " + Version3() + "</p>");
  aLines.push_back("<p id=\"mrl-start-time\">" + T(rsWebStartedAt) + " " + LocalDate(aContext.StartTime) + " " +
                   LocalTime(aContext.StartTime) + "</p>");
  aLines.push_back("<p id=\"page-generation-time\">" + T(rsWebPageGeneratedAt) + " " + LocalDate(aContext.Now) + " " +
                   LocalTime(aContext.Now) + "</p>");
  aLines.push_back("<div id=\"logo\">");
  // The title goes in as raw text because WebImageTag escapes it.
  aLines.push_back(std::string("<a id=\"talvo-website-link\" href=\"") + WebMakerSiteURL + "\" target=\"_blank\">" +
                   WebImageTag(GUIDToString(GUID_NULL), "CommonImageList", 1, LoadResString(rsWebMakerSite)) + "</a>");
  // With no users defined there is nobody to log out, so the name and the logout link are left
  // out.
  if (user != nullptr)
    aLines.push_back("<p id=\"user\">" + Q(user->Name()) + " (<a href=\"/logout\">" + T(rsWebLogout) + "</a>)</p>");
  aLines.push_back("</div>");
  static const TNavBlock kBlocks[] = {
      {"devicestree", TWebFrameKind::DevicesTree, &rsWebDevicesTree, true},
      {"chartstatistic", TWebFrameKind::Chart, &rsWebChart, false},
      {"gridstatistic", TWebFrameKind::Grid, &rsWebGrid, true},
      {"summarystatistic", TWebFrameKind::Summary, &rsWebSummary, true},
      {"monitoring", TWebFrameKind::Monitoring, &rsWebMonitoring, true},
      {"journal", TWebFrameKind::Journal, &rsWebJournal, true},
  };
  for (const TNavBlock& block : kBlocks) {
    const std::string cls = block.Class;
    aLines.push_back("<div class=\"" + cls + "-links\">");
    // The common journal is not among the context's windows, so its link is made here, ahead of
    // the journal windows, with its own permission check. It is addressed by a request name and
    // has no GUID in its address.
    if (block.Kind == TWebFrameKind::Journal &&
        (user == nullptr || user->PermissionPresent(TUserPermission::upViewJournal))) {
      if (aSelected == WebCommonJournalGUID)
        aLines.push_back("<p class=\"journal-link selected\">" + T(rsWebCommonJournal) + "</p>");
      else
        aLines.push_back("<p class=\"journal-link\"><a href=\"?request=common-journal\">" + T(rsWebCommonJournal) +
                         "</a></p>");
    }
    struct TListed {
      TGUID GUID;
      std::string Caption;
      std::optional<TUserPermission> Permission;
    };
    // Trees and data windows come from different lists; they are brought to one shape so that a
    // single loop below filters them and writes their links.
    std::vector<TListed> windows;
    if (block.Kind == TWebFrameKind::DevicesTree) {
      for (const TDevicesTreeFrame& tree : aContext.Trees) windows.push_back({tree.GUID, tree.Caption, std::nullopt});
    } else {
      // A window is listed in the group of its own kind, and a window that is not persistent is
      // passed over.
      for (const auto& frame : aContext.Frames)
        if (frame->Kind() == block.Kind && frame->Persistent())
          windows.push_back({frame->GUID(), frame->Caption(), frame->ViewPermission()});
    }
    for (const auto& [guid, caption, permission] : windows) {
      // A window the user may not view leaves no trace in the page. The group's enclosing element
      // is still written, even when it ends up empty.
      if (!MayView(user, guid, permission)) continue;
      const std::string label = T(*block.Text) + " \"" + Q(caption) + "\"";
      if (guid == aSelected) {
        aLines.push_back("<p class=\"" + cls + "-link selected\">" + label + "</p>");
      } else {
        const std::string href = "?request=frame&guid=" + GUIDToString(guid);
        aLines.push_back("<p class=\"" + cls + "-link\"><a href=" + (block.QuotedHref ? "\"" + href + "\"" : href) +
                         ">" + label + "</a></p>");
      }
    }
    aLines.push_back("</div>");
  }
  aLines.push_back("</div>");
}

// Starts a page and leaves the html element open: the builder that calls it has to push the
// closing line itself. Passing GUID_NULL marks no entry as selected; the common journal has a GUID
// of its own, with 1 in its third field, so it is not marked by that either.
TLines Frame(const TWebPageContext& aContext, const TGUID& aSelected) {
  TLines lines{"<!DOCTYPE html>", "<html>"};
  AddPageHead(lines);
  AddPageHeader(lines, aContext, aSelected);
  return lines;
}

// The leading space lets the result be put straight after an attribute's closing quote.
std::string Disabled(bool aDisabled) { return aDisabled ? " disabled" : ""; }

// Writes the two period inputs. aDisabled counts only when aWithSlot is true; with aWithSlot false
// the inputs stay editable whatever aDisabled says. A browser does not send disabled inputs, so a
// form with them carries no start or end.
void AddDateTimes(TLines& aLines, int64_t aStart, int64_t aEnd, bool aWithSlot, bool aDisabled) {
  const std::string slot = aWithSlot ? Disabled(aDisabled) : "";
  aLines.insert(aLines.end(),
                {"<div class=\"datetimes\">", "<div class=\"datetime-start\">",
                 "<p class=\"datetime-start-caption\">" + T(rsWebStartOfPeriod) + "</p>",
                 "<input class=\"datetime-start-input\" type=\"datetime-local\" name=\"start\" value=\"" +
                     WebDateTimeInput(aStart) + "\"" + slot + ">",
                 "</div>", "<div class=\"datetime-end\">", "<p class=\"datetime-end-caption\">" + T(rsWebEndOfPeriod) + "</p>",
                 "<input class=\"datetime-end-input\" type=\"datetime-local\" name=\"end\" value=\"" +
                     WebDateTimeInput(aEnd) + "\"" + slot + ">",
                 "</div>", "</div>"});
}

// Indexed by the unit number that WebTimeChunkPicker gives and that the form sends back as
// chunk-type: 0 is seconds, 3 is days, 4 is weeks. The order must not change, and a unit without a
// name here would be a null pointer that AddTimeChunk dereferences.
const TResourceString* const kUnitNames[WebTimeChunkUnits] = {&rsWebSeconds, &rsWebMinutes, &rsWebHours, &rsWebDays,
                                                               &rsWebWeeks};

// Writes the amount and the list of units as two fields, chunk-value and chunk-type. Unit 3 with
// value 1 shows 1 in the number field and days selected.
void AddTimeChunk(TLines& aLines, int aUnit, int64_t aValue) {
  aLines.push_back("<div class=\"timechunk\">");
  aLines.push_back("<p class=\"timechunk-caption\">" + T(rsWebDataChunk) + "</p>");
  aLines.push_back("<input class=\"timechunk-value-input\" type=\"number\" name=\"chunk-value\" min=\"0\" value=\"" +
                   std::to_string(aValue) + "\">");
  aLines.push_back("<select class=\"timechunk-type-input\" name=\"chunk-type\">");
  for (int unit = 0; unit < WebTimeChunkUnits; ++unit)
    aLines.push_back("<option value=\"" + std::to_string(unit) + "\"" + (unit == aUnit ? " selected" : "") + ">" +
                     T(*kUnitNames[unit]) + "</option>");
  aLines.push_back("</select>");
  aLines.push_back("</div>");
}

// The form sends the position of the chosen name, not the name, so the order of aNames has to
// match what the request's handler expects. The same number means different formats in different
// lists: 1 is CSV in TXT, CSV, PDF but PDF in TXT, PDF. The names are written unescaped and must
// be plain literals.
void AddFormats(TLines& aLines, std::initializer_list<const char*> aNames, int aChecked) {
  aLines.push_back("<div class=\"format\">");
  aLines.push_back("<p class=\"format-caption\">" + T(rsWebOutputFormat) + "</p>");
  int index = 0;
  for (const char* name : aNames) {
    aLines.push_back("<input class=\"format-radio\" type=\"radio\" name=\"format\" value=\"" + std::to_string(index) +
                     "\"" + (index == aChecked ? " checked=true" : "") + ">" + name);
    ++index;
  }
  aLines.push_back("</div>");
}

// Only the value is escaped, so pass it raw; the name must be a literal that needs no escaping.
std::string Hidden(const std::string& aName, const std::string& aValue) {
  return "<input type=\"hidden\" name=\"" + aName + "\" value=\"" + Q(aValue) + "\">";
}

// aSlot is attribute text written as it stands after the value, either empty or the result of
// Disabled.
void AddSubmit(TLines& aLines, const TResourceString& aText, const std::string& aSlot) {
  aLines.insert(aLines.end(), {"<div class=\"submit\">",
                               "<input class=\"submit-button\" type=\"submit\" value=\"" + T(aText) + "\"" + aSlot + ">",
                               "</div>"});
}

// Writes a separate form that opens the file in a new browser tab. A GET form replaces the query
// of the page's address with its own fields, so the request and the window's GUID have to travel
// as hidden fields. The period is the one the page was built with: dates typed into the page's
// inputs reach the download only after the page has been shown again with them. With aPeriod
// false, aStart and aEnd are ignored.
void AddDownloadForm(TLines& aLines, const char* aName, const char* aRequest, const IWebFrame& aFrame, int64_t aStart,
                     int64_t aEnd, bool aPeriod, std::initializer_list<const char*> aFormats, int aChecked) {
  aLines.push_back(std::string("<form class=\"control-form\" action=\"\" method=\"GET\" target=\"_blank\" name=\"") +
                   aName + "\">");
  aLines.push_back(Hidden("request", aRequest));
  aLines.push_back(Hidden("guid", GUIDToString(aFrame.GUID())));
  if (aPeriod) {
    aLines.push_back(Hidden("start", WebDateTimeInput(aStart)));
    aLines.push_back(Hidden("end", WebDateTimeInput(aEnd)));
  }
  AddFormats(aLines, aFormats, aChecked);
  AddSubmit(aLines, rsWebDownload, "");
  aLines.push_back("</form>");
}

// Zero for both ends means that no period was asked for, and the window's own is put in. If just
// one end is zero, both are kept as given. Builders call it before they write inputs, links or
// hidden fields, so these agree on one period.
void Period(IWebFrame& aFrame, int64_t& aStart, int64_t& aEnd) {
  if (aStart == 0 && aEnd == 0) {
    aStart = aFrame.PeriodStart();
    aEnd = aFrame.PeriodEnd();
  }
}

// Writes a node and its branch, depth first: the icon, then whatever aCaption adds, then the
// children inside the node's element. The callback is what differs between the tree page and the
// device page. aLevel indexes kClasses, so start at 0.
void AddNode(TLines& aLines, const std::string& aTreeGUID, const TWebNode& aNode, int aLevel,
             const std::function<void(TLines&, const TWebNode&, int)>& aCaption) {
  static const char* const kClasses[] = {"device", "channel", "parameter"};
  aLines.push_back(std::string("<div class=\"") + kClasses[aLevel] + "\">");
  aLines.push_back("<div class=\"node-index-image\">");
  aLines.push_back(WebImageTag(aTreeGUID, WebTreeImageList, aNode.ImageIndex, ""));
  aLines.push_back("</div>");
  aCaption(aLines, aNode, aLevel);
  // Level 2 is the last with a class name, so recursion ends there; children of a parameter node
  // would not be written.
  if (aLevel < 2)
    for (const TWebNode& child : aNode.Children) AddNode(aLines, aTreeGUID, child, aLevel + 1, aCaption);
  aLines.push_back("</div>");
}

}  // namespace

namespace {

// The texts the device-tree window shows on its nodes.
std::string Inactive(const std::string& aText) { return aText + " [" + LoadResString(rsWebInactive) + "]"; }
// Adds the messages in braces, as in Pump {Low pressure}, and no empty braces when there are none.
std::string WithTexts(const std::string& aText, const std::string& aTexts) {
  return aTexts.empty() ? aText : aText + " {" + aTexts + "}";
}

// Picks the parameter's text in order of what is known. Without polling it is the full name,
// marked if inactive. While polling, an inactive parameter shows the marker with its short name,
// and before the first poll has ended the full name stands alone, without value or messages. After
// that it shows the value, or dashes if the channel or the parameter is in error, as in --- [T1],
// followed by the messages.
std::string ParameterText(const TDevice& aDevice, const TChannel& aChannel, const TParameter& aParameter,
                          bool aPolling) {
  if (!aPolling) return aParameter.Active() ? aParameter.FullName() : Inactive(aParameter.FullName());
  if (!aParameter.IsActive()) return LoadResString(rsWebInactive) + " [" + aParameter.ShortName() + "]";
  if (aDevice.LastPoll() == 0) return aParameter.FullName();
  std::string text = "--- [" + aParameter.ShortName() + "]";
  if (!aChannel.IsError() && !aParameter.Error()) text = aParameter.ValueAndShortName();
  return WithTexts(text, aParameter.ErrorAndWarningAndInfoString());
}

}  // namespace

// Copies the device's branch into nodes that hold no reference to it. The lock is held until the
// return, so names, values and messages belong to one state of the device, and the page can be
// built later without the monitor.
TWebNode WebDeviceSnapshot(TDevice& aDevice) {
  TMonitorLock lock(aDevice.Monitor());
  // A communication thread means that the device is being polled. This picks the activity test
  // used below: IsActive for channels and parameters while polling, Active otherwise.
  const bool polling = aDevice.DeviceCommunicationThread() != nullptr;
  const bool polled = polling && aDevice.LastPoll() != 0;
  std::string deviceText = aDevice.Active() ? aDevice.Name() : Inactive(aDevice.Name());
  // The device's own messages wait for the first completed poll, whereas a channel's messages are
  // shown as soon as polling runs.
  if (polled) deviceText = WithTexts(deviceText, aDevice.ErrorAndWarningAndInfoString());
  TWebNode device{aDevice.GUID(), deviceText, 0, {}};
  for (const auto& channel : aDevice.Channels()) {
    std::string channelText = channel->Name();
    if (polling && !channel->IsActive()) {
      channelText = Inactive(channelText);
    } else if (polling) {
      channelText = WithTexts(channelText, channel->ErrorAndWarningAndInfoString());
    } else if (!channel->Active()) {
      channelText = Inactive(channelText);
    }
    TWebNode c{channel->GUID(), channelText, 1, {}};
    for (const auto& parameter : channel->Parameters())
      c.Children.push_back({parameter->GUID(), ParameterText(aDevice, *channel, *parameter, polling), 2, {}});
    device.Children.push_back(std::move(c));
  }
  return device;
}

// Returns the address with bare ampersands. Escape it before putting it into markup, as
// WebImageTag does.
std::string WebImageURL(const std::string& aGUID, const std::string& aList, int aIndex) {
  return "?request=image&guid=" + aGUID + "&list=" + aList + "&index=" + std::to_string(aIndex);
}

std::string WebImageTag(const std::string& aGUID, const std::string& aList, int aIndex, const std::string& aTitle) {
  std::string tag = "<img src=\"" + Q(WebImageURL(aGUID, aList, aIndex)) + "\"";
  if (!aTitle.empty()) tag += " title=\"" + Q(aTitle) + "\"";
  return tag + "/>";
}

std::string HomePageHTM(const TWebPageContext& aContext) {
  TLines lines = Frame(aContext, GUID_NULL);
  lines.push_back("</html>");
  return Finish(lines);
}

// Writes the branches of the given snapshots in their order. Only device captions are links;
// channels and parameters are reached from the device's page.
std::string DevicesTreePageHTM(const TWebPageContext& aContext, const TDevicesTreeFrame& aFrame,
                               const std::vector<TWebNode>& aDevices) {
  TLines lines = Frame(aContext, aFrame.GUID);
  lines.push_back("<br>");
  lines.push_back("<div id=\"devicestree\">");
  const std::string tree = GUIDToString(aFrame.GUID);
  for (const TWebNode& device : aDevices) {
    AddNode(lines, tree, device, 0, [&](TLines& l, const TWebNode& node, int level) {
      if (level == 0) {
        l.insert(l.end(), {"<p class=\"node-caption\">", "<a href=\"?request=device&guid=" + GUIDToString(node.GUID) + "\">",
                           Q(node.Text), "</a>", "</p>"});
      } else {
        l.push_back("<p class=\"node-caption\">" + Q(node.Text) + "</p>");
      }
    });
  }
  lines.push_back("</div>");
  lines.push_back("</html>");
  return Finish(lines);
}

// Shows one device's branch with a selected object, and below it the forms that open a chart, grid
// or summary in a new tab. An empty aObject selects the device itself. No navigation entry is
// marked, because a device is not a window.
std::string DevicePageHTM(const TWebPageContext& aContext, const TDevicesTreeFrame& aFrame, const TWebNode& aDevice,
                          const TGUID& aObject, const TWebSessionMemory& aMemory) {
  TLines lines = Frame(aContext, GUID_NULL);
  lines.insert(lines.end(), {"<br>", "<div id=\"device\">"});
  const TGUID selected = aObject.IsEmpty() ? aDevice.GUID : aObject;
  const std::string deviceGUID = GUIDToString(aDevice.GUID);
  AddNode(lines, GUIDToString(aFrame.GUID), aDevice, 0, [&](TLines& l, const TWebNode& node, int level) {
    const bool isSelected = node.GUID == selected;
    l.push_back(std::string("<p class=\"node-caption ") + (isSelected ? "selected" : "") + "\">");
    // The selected node gets no link. The device's link carries no object, so following it brings
    // back the empty aObject; links of channels and parameters name the device and the object.
    if (!isSelected)
      l.push_back(level == 0 ? "<a href=\"?request=device&guid=" + deviceGUID + "\">"
                             : "<a href=\"?request=device&guid=" + deviceGUID + "&object=" + GUIDToString(node.GUID) +
                                   "\">");
    l.push_back(Q(node.Text));
    if (!isSelected) l.push_back("</a>");
    l.push_back("</p>");
  });
  lines.insert(lines.end(), {"</div>", "<br>"});
  int64_t start, end;
  // A range remembered in the session comes first. Otherwise the period is the current local day:
  // at 14:30 on 7 May it runs from 00:00 to 23:59 of 7 May.
  if (aMemory.HasRange) {
    start = aMemory.Start;
    end = aMemory.End;
  } else {
    std::tm tm = UnixMsToLocalTm(aContext.Now);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    start = LocalTmToUnixMs(tm);
    tm.tm_hour = 23;
    tm.tm_min = 59;
    end = LocalTmToUnixMs(tm);
  }
  // With nothing remembered the summary is split by one day: 3 is the index of days in kUnitNames.
  const int chunkType = aMemory.HasChunk ? aMemory.ChunkType : 3;
  const int64_t chunkValue = aMemory.HasChunk ? aMemory.ChunkValue : 1;
  struct TBlock {
    const char* Id;
    const TResourceString* Title;
    const char* Request;
    std::initializer_list<const char*> Formats;
    int Checked;
    bool Chunk;
  };
  // The checked number is a position in the row's own format list, so the defaults are PNG for the
  // chart, CSV for the grid and TXT for the summary. Only the summary asks for a data chunk.
  const TBlock blocks[] = {{"chart", &rsWebChart, "device-chart", {"JPG", "PNG", "PDF"}, 1, false},
                           {"grid", &rsWebGrid, "device-grid", {"TXT", "CSV", "PDF"}, 1, false},
                           {"summary", &rsWebSummary, "device-summary", {"TXT", "PDF"}, 0, true}};
  bool first = true;
  for (const TBlock& block : blocks) {
    if (!first) lines.push_back("<br>");
    first = false;
    const std::string id = block.Id;
    lines.push_back("<div id=\"" + id + "-control\">");
    lines.push_back("<p class=\"title\">" + T(*block.Title) + "</p>");
    lines.push_back("<form class=\"control-form\" action=\"\" method=\"GET\" target=\"_blank\" name=\"" + id +
                    "-control\">");
    lines.push_back(Hidden("request", block.Request));
    lines.push_back(Hidden("guid", deviceGUID));
    // The object field is left out for the device itself, so the request then names only the
    // device.
    if (!aObject.IsEmpty()) lines.push_back(Hidden("object", GUIDToString(aObject)));
    AddDateTimes(lines, start, end, false, false);
    if (block.Chunk) AddTimeChunk(lines, chunkType, chunkValue);
    AddFormats(lines, block.Formats, block.Checked);
    AddSubmit(lines, rsWebShow, "");
    lines.push_back("</form>");
    lines.push_back("</div>");
  }
  lines.push_back("</html>");
  return Finish(lines);
}

// The page holds only the address of the picture; the browser fetches that with a second request,
// so the window is not updated here. The address carries the period explicitly, and the picture
// therefore covers the same span as the inputs below it.
std::string ChartPageHTM(const TWebPageContext& aContext, IWebFrame& aFrame, int64_t aStart, int64_t aEnd) {
  const bool autoUpdate = aFrame.AutoUpdate();
  // An auto-updating chart ignores the period asked for: zeroing both ends makes Period take the
  // window's own.
  if (autoUpdate) aStart = aEnd = 0;
  Period(aFrame, aStart, aEnd);
  const std::string guid = GUIDToString(aFrame.GUID());
  TLines lines = Frame(aContext, aFrame.GUID());
  lines.push_back("<br>");
  // The whole address is escaped at once, ampersands included. Format 1 is PNG, by the same
  // numbering as the download form below.
  lines.push_back("<img id=\"chart\" src=\"" +
                  Q("?request=chart&guid=" + guid + "&start=" + WebDateTimeAddress(aStart) +
                    "&end=" + WebDateTimeAddress(aEnd) + "&format=1") +
                  "\"/>");
  lines.insert(lines.end(), {"<br>", "<div id=\"control\">",
                             "<form class=\"control-form\" action=\"\" method=\"GET\" name=\"chart-frame\">",
                             Hidden("request", "frame"), Hidden("guid", guid)});
  AddDateTimes(lines, aStart, aEnd, true, autoUpdate);
  const std::string d = Disabled(autoUpdate);
  // The three buttons belong to one form, and a browser sends the name of the pressed one only, so
  // the request tells backward, update and forward apart by which name is present.
  lines.insert(lines.end(),
               {"<div class=\"submit\">",
                "<input class=\"submit-button\" type=\"submit\" name=\"backward\" value=\"&lt;&lt;&lt;\"" + d + ">",
                "<input class=\"submit-button\" type=\"submit\" name=\"update\" value=\"" + T(rsWebShow) + "\"" + d + ">",
                "<input class=\"submit-button\" type=\"submit\" name=\"forward\"  value=\"&gt;&gt;&gt;\"" + d + ">",
                "</div>", "</form>"});
  AddDownloadForm(lines, "chart-image", "chart", aFrame, aStart, aEnd, true, {"JPG", "PNG", "PDF"}, 1);
  if (autoUpdate) lines.push_back("<p class=\"hint\">" + T(rsWebChartAutoUpdate) + "</p>");
  lines.push_back("</div>");
  lines.push_back("</html>");
  return Finish(lines);
}

// Settles the period, hands it to the window, takes the window's table writer and puts the
// controls after it. The table is not made here: Content runs later, between Head and Tail.
TWebPage GridPage(const TWebPageContext& aContext, IWebFrame& aFrame, int64_t aStart, int64_t aEnd) {
  const bool autoUpdate = aFrame.AutoUpdate();
  Period(aFrame, aStart, aEnd);
  const std::string guid = GUIDToString(aFrame.GUID());
  TLines lines = Frame(aContext, aFrame.GUID());
  lines.push_back("<br>");
  // Must come before PrepareHTM, which takes no arguments and so learns the period and the user
  // only through the window.
  aFrame.UpdateFromWebInterface(aStart, aEnd, 0, aContext.User);
  // Split empties the list, so the lines pushed from here on form the tail.
  TWebPage page = Split(lines, aFrame.PrepareHTM());
  lines.insert(lines.end(), {"<br>", "<div id=\"control\">",
                             "<form class=\"control-form\" action=\"\" method=\"GET\" name=\"grid-frame\">",
                             Hidden("request", "frame"), Hidden("guid", guid)});
  AddDateTimes(lines, aStart, aEnd, true, autoUpdate);
  AddSubmit(lines, rsWebShow, Disabled(autoUpdate));
  lines.push_back("</form>");
  AddDownloadForm(lines, "grid-file", "grid", aFrame, aStart, aEnd, true, {"TXT", "CSV", "PDF"}, 1);
  if (autoUpdate) lines.push_back("<p class=\"hint\">" + T(rsWebGridAutoUpdate) + "</p>");
  lines.push_back("</div>");
  lines.push_back("</html>");
  return Close(std::move(page), lines);
}

// Works as GridPage does, with a data chunk besides the period. A chunk of 0 means that none was
// asked for, and the window's own is used.
TWebPage SummaryPage(const TWebPageContext& aContext, IWebFrame& aFrame, int64_t aStart, int64_t aEnd,
                     int64_t aChunkMs) {
  const bool autoUpdate = aFrame.AutoUpdate();
  Period(aFrame, aStart, aEnd);
  const int64_t chunk = aChunkMs != 0 ? aChunkMs : aFrame.TimeChunkMs();
  // Rounds to the nearest whole second: 1499 ms gives 1 and 1500 ms gives 2. The rounded value
  // goes both to the picker and to the window, so the form shows the chunk the table is made with.
  const int64_t seconds = (chunk + 500) / 1000;
  int unit;
  int64_t value;
  WebTimeChunkPicker(seconds * 1000, unit, value);
  const std::string guid = GUIDToString(aFrame.GUID());
  TLines lines = Frame(aContext, aFrame.GUID());
  lines.push_back("<br>");
  aFrame.UpdateFromWebInterface(aStart, aEnd, seconds * 1000, aContext.User);
  TWebPage page = Split(lines, aFrame.PrepareHTM());
  lines.insert(lines.end(), {"<br>", "<div id=\"control\">",
                             "<form class=\"control-form\" action=\"\" method=\"GET\" name=\"summary-frame\">",
                             Hidden("request", "frame"), Hidden("guid", guid)});
  AddDateTimes(lines, aStart, aEnd, true, autoUpdate);
  AddTimeChunk(lines, unit, value);
  AddSubmit(lines, rsWebShow, Disabled(autoUpdate));
  lines.push_back("</form>");
  AddDownloadForm(lines, "summary-file", "summary", aFrame, aStart, aEnd, true, {"TXT", "PDF"}, 0);
  if (autoUpdate) lines.push_back("<p class=\"hint\">" + T(rsWebSummaryAutoUpdate) + "</p>");
  lines.push_back("</div>");
  lines.push_back("</html>");
  return Close(std::move(page), lines);
}

// Shows a picture fetched by its own request, with clickable areas laid over it. There is no
// period, and the window is not updated before its writer is taken.
TWebPage MonitoringPage(const TWebPageContext& aContext, IWebFrame& aFrame) {
  const std::string guid = GUIDToString(aFrame.GUID());
  TLines lines = Frame(aContext, aFrame.GUID());
  lines.push_back("<br>");
  lines.push_back("<img id=\"monitoring\" src=\"" + Q("?request=monitoring&guid=" + guid + "&format=1") +
                  "\" usemap=\"#monitoring\"/>");
  // The map's name must match the picture's usemap. The map is opened in the head and closed at
  // the start of the tail, so that the areas the window writes fall inside it.
  lines.push_back("<map name=\"monitoring\">");
  TWebPage page = Split(lines, aFrame.PrepareHTM());
  lines.insert(lines.end(), {"</map>", "<br>", "<div id=\"control\">",
                             "<form class=\"control-form\" action=\"\" method=\"GET\" name=\"monitoring-frame\">",
                             Hidden("request", "frame"), Hidden("guid", guid)});
  AddSubmit(lines, rsWebShow, "");
  lines.push_back("</form>");
  // The zero period is not used, since the flag after it is false.
  AddDownloadForm(lines, "monitoring-image", "monitoring", aFrame, 0, 0, false, {"JPG", "PNG", "PDF"}, 1);
  lines.push_back("</div>");
  lines.push_back("</html>");
  return Close(std::move(page), lines);
}

// Serves both a journal window and, with a null aFrame, the common journal. Later tests look at
// aFrame, not at frame, because frame is set in both cases and no longer tells them apart.
TWebPage JournalPage(const TWebPageContext& aContext, IWebFrame* aFrame, int64_t aStart, int64_t aEnd) {
  // The common journal is a temporary window of its own, freed when the page
  // is made (its writer holds what it reads), also on failure.
  std::shared_ptr<IWebFrame> temporary;
  IWebFrame* frame = aFrame;
  if (frame == nullptr) {
    temporary = WebCommonJournalFrame();
    // This call has to throw: the next line takes the pointer and the code after it dereferences
    // it.
    if (!temporary) WebFormatNotProvided();
    frame = temporary.get();
  }
  Period(*frame, aStart, aEnd);
  TLines lines = Frame(aContext, aFrame == nullptr ? WebCommonJournalGUID : aFrame->GUID());
  lines.push_back("<br>");
  frame->UpdateFromWebInterface(aStart, aEnd, 0, aContext.User);
  TWebPage page = Split(lines, frame->PrepareHTM());
  lines.insert(lines.end(), {"<br>", "<div id=\"control\">",
                             "<form class=\"control-form\" action=\"\" method=\"GET\" name=\"journal-frame\">"});
  // The form must lead back to the same journal: the common one is named by its request alone, a
  // window by the frame request with its GUID.
  lines.push_back(Hidden("request", aFrame == nullptr ? "common-journal" : "frame"));
  if (aFrame != nullptr) lines.push_back(Hidden("guid", GUIDToString(aFrame->GUID())));
  AddDateTimes(lines, aStart, aEnd, false, false);
  AddSubmit(lines, rsWebShow, "");
  lines.push_back("</form>");
  // The download form addresses a window by GUID, so the common journal is shown without one.
  if (aFrame != nullptr)
    AddDownloadForm(lines, "journal-file", "journal", *aFrame, aStart, aEnd, true, {"TXT", "CSV", "PDF"}, 1);
  lines.push_back("</div>");
  lines.push_back("</html>");
  return Close(std::move(page), lines);
}

// Runs the content writer to its end and holds the full page in memory. An empty writer is
// skipped, as calling it would throw.
std::string WholePage(const TWebPage& aPage) {
  std::string out = aPage.Head;
  if (aPage.Content) out += WriteWhole(aPage.Content);
  return out + aPage.Tail;
}

// The HTM forms of the four split pages run the writer on the calling thread and return the
// finished text. Use the builders that return TWebPage when the content is to be written elsewhere
// or in pieces.
std::string GridPageHTM(const TWebPageContext& aContext, IWebFrame& aFrame, int64_t aStart, int64_t aEnd) {
  return WholePage(GridPage(aContext, aFrame, aStart, aEnd));
}
std::string SummaryPageHTM(const TWebPageContext& aContext, IWebFrame& aFrame, int64_t aStart, int64_t aEnd,
                           int64_t aChunkMs) {
  return WholePage(SummaryPage(aContext, aFrame, aStart, aEnd, aChunkMs));
}
std::string MonitoringPageHTM(const TWebPageContext& aContext, IWebFrame& aFrame) {
  return WholePage(MonitoringPage(aContext, aFrame));
}
std::string JournalPageHTM(const TWebPageContext& aContext, IWebFrame* aFrame, int64_t aStart, int64_t aEnd) {
  return WholePage(JournalPage(aContext, aFrame, aStart, aEnd));
}

}  // namespace mrl
