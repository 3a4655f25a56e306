/*
 * Turns a notification into a started program. Notify picks the arguments by notification type,
 * either one JSON document of the event sources or the user's text split into pieces, and hands
 * Execute to RunDelivery. Execute lets ProgramCommand decide what to run, the program itself or
 * the desktop's opener for a document, and passes the resulting vector to the process launcher
 * without waiting for the program to end. The live and the test document share one builder, so
 * they differ only in the texts and values left out.
 */
#include "notifications/CommandLineNotification.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/Parameter.h"
#include "core/Threshold.h"
#include "notifications/ArgumentSplitter.h"
#include "notifications/ChildProcesses.h"
#include "notifications/NotificationDelivery.h"
#include "platform/Clock.h"

namespace mrl {

namespace {

using TJSON = nlohmann::ordered_json;

const TEnglishTwins kTwins{{&rsCommandLineNotAProgram, "The file \"%s\" is not a program"}};

std::atomic<bool> gDesktopSession{false};

// Follows symbolic links, as stat does. aExecutable is written only when the result is true, so
// callers set it beforehand.
bool IsRegularFile(const std::string& aPath, bool& aExecutable) {
  struct stat st{};
  if (::stat(aPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  aExecutable = ::access(aPath.c_str(), X_OK) == 0;
  return true;
}

// The path of an executable named without a folder, searched in PATH.
std::string FindInPath(const std::string& aName) {
  const char* path = std::getenv("PATH");
  std::string list = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The <= lets a trailing colon count as a last empty entry: for "/bin:" the second round starts
  // at 5, the list's size, and searches the current folder.
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(start, end - start);
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + aName;
    bool executable = false;
    if (IsRegularFile(candidate, executable) && executable) return candidate;
    start = end + 1;
  }
  return {};
}

// Names and texts with invalid UTF-8 get replacement characters, where the default handling of
// dump would throw.
std::string Dump(const TJSON& aJSON) { return aJSON.dump(-1, ' ', false, TJSON::error_handler_t::replace); }

}  // namespace

void SetDesktopSession(bool aValue) { gDesktopSession.store(aValue); }
bool DesktopSession() { return gDesktopSession.load(); }

std::vector<std::string> ProgramCommand(const std::string& aCommandLine, const std::vector<std::string>& aArguments) {
  if (aCommandLine.empty()) throw std::system_error(ENOENT, std::generic_category());
  std::string program;
  bool executable = false;
  // A slash makes it a path that is used as it stands, a relative one against the current folder;
  // without a slash only PATH is searched, so a document must be given with its folder.
  if (aCommandLine.find('/') != std::string::npos) {
    if (!IsRegularFile(aCommandLine, executable)) {
      struct stat st{};
      // A path that exists but is no regular file, such as a folder, gives EACCES; otherwise
      // stat's own error, such as ENOENT, is reported.
      const int error = ::stat(aCommandLine.c_str(), &st) == 0 ? EACCES : errno;
      throw std::system_error(error, std::generic_category(), aCommandLine);
    }
    program = aCommandLine;
  } else {
    program = FindInPath(aCommandLine);
    if (program.empty()) throw std::system_error(ENOENT, std::generic_category(), aCommandLine);
    executable = true;
  }
  if (executable) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), aArguments.begin(), aArguments.end());
    return argv;
  }
  // A document: its associated program opens it, on a desktop only.
  if (!DesktopSession()) {
    throw std::runtime_error(LoadResString(rsCommandLineNotAProgram, {aCommandLine}));
  }
  const std::string opener = FindInPath("xdg-open");
  if (opener.empty()) throw std::system_error(ENOENT, std::generic_category(), "xdg-open");
  // The opener gets the document alone; aArguments are not passed on.
  return {opener, program};
}

TGUID TCommandLineNotification::Identifier() {
  static const TGUID id = StringToGUID("{9034B6DC-DEAB-4634-8BFE-2F8919841070}");
  return id;
}

std::string TCommandLineNotification::Document(bool aTest) const {
  TJSON document = TJSON::object();
  document["deviceName"] = FOwner != nullptr ? FOwner->Name() : std::string();
  document["techNumber"] = FOwner != nullptr ? FOwner->TechNumber() : std::string();
  // Whole seconds: 1500 ms give 1.
  document["timestamp"] = Clock().NowUnixMs() / 1000;
  TJSON events = TJSON::array();
  for (const TResolvedSource& r : ResolveSources()) {
    TJSON event = TJSON::object();
    // Sets the type and, outside a test, the text if there is one; for an event type that is
    // neither error nor warning it adds nothing.
    auto texts = [&](const char* aError, const char* aWarning, const std::string& aErrorString,
                     const std::string& aWarningString) {
      if (r.EventType == TEventType::Error) {
        event["type"] = aError;
        if (!aTest && !aErrorString.empty()) event["errorString"] = aErrorString;
      } else if (r.EventType == TEventType::Warning) {
        event["type"] = aWarning;
        if (!aTest && !aWarningString.empty()) event["warningString"] = aWarningString;
      }
    };
    // The first pointer set decides the kind of event; a source with none of them still adds an
    // empty object, so the array has one entry per source.
    if (r.Device != nullptr) {
      event["objectID"] = JSONIdOf(r.Device->GUID());
      texts("deviceError", "deviceWarning", r.Device->ErrorString(), r.Device->WarningString());
    } else if (r.Channel != nullptr) {
      event["name"] = r.Channel->Name();
      event["objectID"] = JSONIdOf(r.Channel->GUID());
      texts("channelError", "channelWarning", r.Channel->ErrorString(), r.Channel->WarningString());
    } else if (r.Parameter != nullptr) {
      event["name"] = r.Parameter->ShortName();
      event["objectID"] = JSONIdOf(r.Parameter->GUID());
      // 0 stands for a parameter without an owner, so the key is present either way.
      event["channelID"] = r.Parameter->Owner() != nullptr ? JSONIdOf(r.Parameter->Owner()->GUID()) : 0u;
      texts("parameterError", "parameterWarning", r.Parameter->ErrorString(), r.Parameter->WarningString());
    } else if (r.Threshold != nullptr) {
      const TParameter* parameter = r.Threshold->Owner();
      event["type"] = "thresholdViolation";
      event["objectID"] = JSONIdOf(r.Threshold->GUID());
      event["description"] = r.Threshold->CommanLineDescription();
      event["parameterID"] = parameter != nullptr ? JSONIdOf(parameter->GUID()) : 0u;
      if (!aTest) event["parameterValue"] = parameter != nullptr ? parameter->ValueString() : std::string();
    }
    events.push_back(std::move(event));
  }
  document["events"] = std::move(events);
  if (!FUserArgument.empty()) document["userArgument"] = FUserArgument;
  return Dump(document);
}

std::string TCommandLineNotification::EventsJSON() const { return Document(false); }

std::string TCommandLineNotification::TestEventsJSON() const { return Document(true); }

std::vector<std::string> TCommandLineNotification::Argument() const {
  if (FJSONArgument) return {EventsJSON()};
  // Here the user's text forms the arguments; in JSON mode it travels inside the document instead.
  return SplitArguments(FUserArgument);
}

std::vector<std::string> TCommandLineNotification::TestArgument() const {
  if (FJSONArgument) return {TestEventsJSON()};
  return SplitArguments(FUserArgument);
}

void TCommandLineNotification::Execute(const std::vector<std::string>& aArguments) const {
  ChildProcesses().Spawn(ProgramCommand(FCommandLine, aArguments), FHideWindow);
}

void TCommandLineNotification::Notify(TNotificationType aNotificationType) {
  std::vector<std::string> arguments;
  // The arguments are built before the delivery starts; the lambda below holds them by reference,
  // so it must have run by the time Notify returns.
  if (aNotificationType == TNotificationType::Disturbance) arguments = Argument();
  if (aNotificationType == TNotificationType::Test) arguments = TestArgument();
  TDelivery delivery;
  delivery.Type = aNotificationType;
  if (aNotificationType != TNotificationType::Test) delivery.Subject = JournalSubject();
  RunDelivery(delivery, [&] { Execute(arguments); });
}

void TCommandLineNotification::SaveNotification(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TNotification::SaveNotification(aMemIniFile, aSection);
  aMemIniFile.WriteString(aSection, "CommandLine", FCommandLine);
  aMemIniFile.WriteBool(aSection, "JSONArgument", FJSONArgument);
  aMemIniFile.WriteString(aSection, "UserArgument", FUserArgument);
  aMemIniFile.WriteBool(aSection, "HideWindow", FHideWindow);
}

// Each current value serves as the default, so a missing key leaves its setting as it was.
void TCommandLineNotification::LoadNotification(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TNotification::LoadNotification(aMemIniFile, aSection);
  FCommandLine = aMemIniFile.ReadString(aSection, "CommandLine", FCommandLine);
  FJSONArgument = aMemIniFile.ReadBool(aSection, "JSONArgument", FJSONArgument);
  FUserArgument = aMemIniFile.ReadString(aSection, "UserArgument", FUserArgument);
  FHideWindow = aMemIniFile.ReadBool(aSection, "HideWindow", FHideWindow);
}

void TCommandLineNotification::Assign(const TNotification& aSource) {
  TNotification::Assign(aSource);
  // A source of another kind hands over only what the base class copies.
  if (const auto* source = dynamic_cast<const TCommandLineNotification*>(&aSource)) {
    FCommandLine = source->FCommandLine;
    FJSONArgument = source->FJSONArgument;
    FUserArgument = source->FUserArgument;
    FHideWindow = source->FHideWindow;
  }
}

}  // namespace mrl
