#pragma once
// The command-line notification: starts a program of the user's choice with
// either a JSON document of the notification's events or the user's own
// arguments. The program runs on its own; nobody waits for it.
#include <string>
#include <vector>

#include "core/Notification.h"

namespace mrl {

MRL_RESOURCESTRING(rsCommandLineNotAProgram, "Файл \"%s\" не является программой");

class TCommandLineNotification : public TNotification {
  MRL_NOTIFICATION_CLASS(TCommandLineNotification)
 public:
  explicit TCommandLineNotification(TDevice* aOwner) : TNotification(aOwner) {}
  static TGUID Identifier();

  void Notify(TNotificationType aNotificationType) override;
  void SaveNotification(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadNotification(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TNotification& aSource) override;

  // The event document, compact, UTF-8 as it is.
  std::string EventsJSON() const;
  // The same without the texts and the values.
  std::string TestEventsJSON() const;
  // The arguments after the program: the document as one argument, or the
  // user's text split by SplitArguments.
  std::vector<std::string> Argument() const;
  std::vector<std::string> TestArgument() const;
  // Starts CommandLine with the arguments (see ProgramCommand); throws the
  // system's error when it cannot.
  void Execute(const std::vector<std::string>& aArguments) const;

  const std::string& CommandLine() const { return FCommandLine; }
  void SetCommandLine(const std::string& aValue) { FCommandLine = aValue; }
  bool JSONArgument() const { return FJSONArgument; }
  void SetJSONArgument(bool aValue) { FJSONArgument = aValue; }
  const std::string& UserArgument() const { return FUserArgument; }
  void SetUserArgument(const std::string& aValue) { FUserArgument = aValue; }
  bool HideWindow() const { return FHideWindow; }
  void SetHideWindow(bool aValue) { FHideWindow = aValue; }

 private:
  std::string Document(bool aTest) const;
  std::string FCommandLine;
  bool FJSONArgument = false;
  std::string FUserArgument;
  bool FHideWindow = false;
};

// The argument vector that opens aCommandLine: a program (a path, or a name
// found in PATH) runs with aArguments; a file that is no program opens with
// "xdg-open <path>" in a desktop session and is refused elsewhere. Throws
// std::system_error for a missing file.
std::vector<std::string> ProgramCommand(const std::string& aCommandLine, const std::vector<std::string>& aArguments);

// The desktop program says so at start-up; the service never does.
void SetDesktopSession(bool aValue);
bool DesktopSession();

}  // namespace mrl
