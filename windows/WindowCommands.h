#pragma once
// The commands of a window, as its document publishes them: one record per
// control, keyed by the control's object name, with the right it needs, the
// journal text of the settings it changes, and what it does. Every rule of a
// command lives here, so a view only connects its controls by name and the
// rights of every window can be checked without a widget.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/LanguageManager.h"
#include "core/Users.h"

namespace mrl {

class TAutoreport;
class TMonitoringElement;
class TMonitoringFrameModel;
class TParameter;
class TStatisticView;
enum class TStatisticViewKind : uint8_t;

// The questions the windows' commands ask the user, all through this one
// seam. The desktop answers with its dialogs; tests answer in their place. A
// member left empty answers as a cancelled dialog.
struct TWindowDialogs {
  // The file name chosen in the save dialog, or empty; aFileName is the name
  // proposed.
  std::function<std::string(const std::string& aTitle, const std::string& aFilter, const std::string& aFileName)>
      Save;
  std::function<bool(const std::string& aCaption, const std::string& aPrompt, std::string& aText)> InputText;
  std::function<bool(const std::string& aCaption, const std::string& aPrompt, int64_t& aSpan)> InputSpan;
  // The deletion prompt with its confirmation box.
  std::function<bool(const std::string& aPrompt)> ConfirmDeletion;
  std::function<bool(const std::string& aCaption, std::vector<std::pair<const void*, std::string>>& aItems)> Order;
  std::function<bool(const std::string& aCaption, const std::vector<std::string>& aHeaders,
                     const std::vector<std::vector<std::string>>& aRows, std::vector<bool>& aChecked)>
      CheckRows;
  // The read-only text viewer.
  std::function<void(const std::string& aCaption, const std::string& aText)> ShowText;
  // The parameter picker with check boxes (the list is cleared first).
  std::function<bool(std::vector<TParameter*>& aParameters)> SelectParameters;
  // A new calculated view over some of the window's parameters; null on
  // Cancel.
  std::function<std::unique_ptr<TStatisticView>(const std::vector<TParameter*>& aParameters,
                                                TStatisticViewKind aKind)>
      AddStatisticView;
  std::function<bool(TStatisticView& aView, const std::vector<TParameter*>& aParameters)> EditStatisticView;
  std::function<bool(TAutoreport& aAutoreport)> EditAutoreport;
  // A monitoring screen's element settings, its background, and the
  // confirmation of an element's deletion.
  std::function<bool(TMonitoringElement& aElement)> EditMonitoringElement;
  std::function<bool(TMonitoringFrameModel& aScreen)> EditMonitoringBackground;
  std::function<bool()> ConfirmElementDeletion;
};

class TWindowCommandRun;

struct TWindowCommand {
  // The object name of the control (button or menu item) that runs it.
  std::string Name;
  // Asked before anything else, in a persistent window only unless
  // EveryWindow; none for a command that needs no right of its own.
  std::optional<TUserPermission> Right;
  // The "settings changed" journal text of what Run changes; none when it
  // changes no settings.
  const TResourceString* Journal = nullptr;
  // Asks its dialogs, then changes the document through aRun.Change. False
  // when the user cancelled (the view then shows nothing new).
  std::function<bool(TWindowCommandRun& aRun)> Run;
  bool EveryWindow = false;
  // With no right: a persistent window still asks that the user may open it.
  bool ObjectOnly = false;
};

using TWindowCommands = std::vector<TWindowCommand>;

class TAttachableFrameModel;

// One run of a command: the dialogs it asks, the object its control stands
// for (the column, series or element of an entry in a list of them), and the
// one way it changes the document's settings.
class TWindowCommandRun {
 public:
  TWindowCommandRun(TAttachableFrameModel& aWindow, const TWindowCommand& aCommand, TWindowDialogs& aDialogs,
                    const void* aObject)
      : Dialogs(aDialogs), Object(aObject), FWindow(aWindow), FCommand(aCommand) {}
  TWindowDialogs& Dialogs;
  const void* Object;
  // The change, the document's file, and in a persistent window one
  // "settings changed" journal entry with the command's text.
  void Change(const std::function<void()>& aChange);

 private:
  TAttachableFrameModel& FWindow;
  const TWindowCommand& FCommand;
};

}  // namespace mrl
