/*
 * Holds a window's identity, caption and size, checks the current user's rights before its
 * commands run, and saves and journals its settings. RunCommand finds a command in a list built on
 * first use, checks access and passes a TWindowCommandRun to the handler, whose Change applies and
 * saves a change. Windows that are not persistent skip the object checks and the journal, and the
 * right too unless the command is marked EveryWindow. Free functions at the end give the bounds of
 * today and pick out GUID-named files.
 */
#include "windows/AttachableFrameModel.h"

#include <cmath>
#include <stdexcept>

#include "core/Config.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace mrl {

// The new GUID stands until LoadAttachableFrame replaces it. The size is stored twice: SetSize
// changes the current pair only, and the original pair keeps the design size.
TAttachableFrameModel::TAttachableFrameModel(bool aPersistent, double aWidth, double aHeight)
    : FGUID(NewGUID()),
      FPersistent(aPersistent),
      FWidth(aWidth),
      FHeight(aHeight),
      FOriginalWidth(aWidth),
      FOriginalHeight(aHeight) {}

void TAttachableFrameModel::SetCaption(const std::string& aCaption) {
  FCaption = aCaption;
  // Called after the assignment, so a handler that reads the caption sees the new one.
  OnRename();
}

void TAttachableFrameModel::SetSize(double aWidth, double aHeight) {
  FWidth = aWidth;
  FHeight = aHeight;
}

std::string TAttachableFrameModel::BaseConfigDirectory() {
  try {
    // The qualifier selects the namespace's function and not a class member of the same name.
    return mrl::ConfigDirectory();
  } catch (const std::exception&) {
    return IsPortable() ? ExtractFilePath(ExecutablePath()) + "talvomirelon/" : "/var/lib/talvomirelon/";
  }
}

std::string TAttachableFrameModel::KindConfigDirectory(const std::string& aSubfolder) {
  try {
    return ConfigSubdirectory(aSubfolder);
  } catch (const std::exception&) {
    // Only composes a path: with subfolder "Charts", and the base directory falling back on a
    // system that is not portable, it is "/var/lib/talvomirelon/Charts/".
    return BaseConfigDirectory() + aSubfolder + "/";
  }
}

std::string TAttachableFrameModel::ConfigFile() const { return ConfigDirectory() + GUIDString() + ".ini"; }

void TAttachableFrameModel::SaveAttachableFrame(TMemIniFile& aMemIniFile) const {
  aMemIniFile.WriteGUID("AttachableFrame", "GUID", FGUID);
  aMemIniFile.WriteString("AttachableFrame", "Caption", FCaption);
  aMemIniFile.WriteFloat("AttachableFrame", "Width", FWidth);
  aMemIniFile.WriteFloat("AttachableFrame", "Height", FHeight);
}

void TAttachableFrameModel::LoadAttachableFrame(const TMemIniFile& aMemIniFile) {
  // A file without a GUID gives the window a fresh one, while a missing caption or size keeps the
  // present value.
  FGUID = aMemIniFile.ReadGUID("AttachableFrame", "GUID", NewGUID());
  FCaption = aMemIniFile.ReadString("AttachableFrame", "Caption", FCaption);
  OnRename();
  // A size no screen has is a damaged file: the design size stays.
  const double w = aMemIniFile.ReadFloat("AttachableFrame", "Width", FWidth);
  const double h = aMemIniFile.ReadFloat("AttachableFrame", "Height", FHeight);
  // The pair is taken or refused as a whole: 800 by NaN changes neither value. Zero passes, 1e6
  // does not.
  if (std::isfinite(w) && std::isfinite(h) && w >= 0 && h >= 0 && w < 1e6 && h < 1e6) SetSize(w, h);
}

void TAttachableFrameModel::AssertPermissionAndObjectIfPersistent(TUserPermission aPermission) const {
  // A window that is not persistent passes without a look at the user or the object.
  if (!FPersistent) return;
  AssertCurrentUserPermission(aPermission);
  AssertCurrentUserObjectAccessible(FGUID, FCaption);
}

void TAttachableFrameModel::SettingsCommand(std::string_view aComment, const std::function<void()>& aChange) {
  SettingsCommand(GetEditPermission(), aComment, aChange);
}

void TAttachableFrameModel::SettingsCommand(std::optional<TUserPermission> aRight, std::string_view aComment,
                                            const std::function<void()>& aChange) {
  // The order matters: the check comes before anything is changed, and the journal comes last, so
  // an exception from the change or from saving leaves no entry. An empty aRight skips the check.
  if (aRight) AssertPermissionAndObjectIfPersistent(*aRight);
  aChange();
  SaveSettings();
  if (FPersistent && Journal != nullptr) {
    // The shared pointer keeps the user alive during the call, which receives only a raw pointer,
    // null when there is no current user.
    const std::shared_ptr<TUser> user = TUser::GetCurrent();
    Journal->JournalAttachableFrameSettingsChanged(*this, aComment, user.get());
  }
}

const TWindowCommands& TAttachableFrameModel::Commands() {
  // Built at the first request and then kept, so the pointers FindCommand returns into the list
  // are not upset by later calls.
  if (!FCommands) FCommands = MakeCommands();
  return *FCommands;
}

const TWindowCommand* TAttachableFrameModel::FindCommand(std::string_view aName) {
  for (const TWindowCommand& c : Commands())
    if (c.Name == aName) return &c;
  return nullptr;
}

bool TAttachableFrameModel::RunCommand(std::string_view aName, TWindowDialogs& aDialogs, const void* aObject) {
  const TWindowCommand* command = FindCommand(aName);
  if (command == nullptr) throw std::logic_error("no window command " + std::string(aName));
  // EveryWindow asks for the right alone, in windows of both kinds. Otherwise a right is checked
  // together with access to the object, and ObjectOnly checks that access without a right, both
  // for persistent windows only. A command with none of these runs unchecked.
  if (command->Right) {
    if (command->EveryWindow) AssertCurrentUserPermission(*command->Right);
    else AssertPermissionAndObjectIfPersistent(*command->Right);
  } else if (command->ObjectOnly && FPersistent) {
    AssertCurrentUserObjectAccessible(FGUID, FCaption);
  }
  // A command without a handler still passes the checks above and then counts as done.
  if (!command->Run) return true;
  TWindowCommandRun run(*this, *command, aDialogs, aObject);
  return command->Run(run);
}

void TWindowCommandRun::Change(const std::function<void()>& aChange) {
  // A command with a journal text goes through SettingsCommand, which checks, saves and journals.
  // Access is checked here again although RunCommand did so, and for an EveryWindow command this
  // adds the object check in a persistent window.
  if (FCommand.Journal != nullptr) {
    FWindow.SettingsCommand(FCommand.Right, LoadResString(*FCommand.Journal), aChange);
    return;
  }
  // A change of what the window shows that it keeps but does not journal.
  if (FCommand.Right) FWindow.AssertPermissionAndObjectIfPersistent(*FCommand.Right);
  aChange();
  FWindow.SaveSettings();
}

void TAttachableFrameModel::BecameMeaningless() {
  // No event goes out once destruction has begun, and a persistent window never reports itself as
  // meaningless.
  if (FDestroying || FPersistent) return;
  if (NonPersistentFrameBecameMeaninglessEvent) NonPersistentFrameBecameMeaninglessEvent(this);
}

void TAttachableFrameModel::HoldDevicesOf(const std::vector<TParameter*>& aParameters) {
  for (TParameter* p : aParameters)
    if (p != nullptr && p->OwnerDevice() != nullptr) FDeviceHolds.push_back(HoldDevice(*p->OwnerDevice()));
}

void Today(int64_t& aStart, int64_t& aEnd) {
  // Both bounds come from one reading of the clock, so they cannot fall on different days around
  // midnight.
  std::tm tm = UnixMsToLocalTm(NowUnixMs());
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  aStart = LocalTmToUnixMs(tm);
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 59;
  aEnd = LocalTmToUnixMs(tm);
}

bool IsGUIDIniFile(std::string_view aFileName) {
  // {8-4-4-4-12}.ini
  static constexpr std::string_view kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.ini";
  // With equal lengths, 42 characters, the loop can index both strings by the same i.
  if (aFileName.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = aFileName[i];
    const char s = kShape[i];
    if (s == 'x') {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    } else if (i >= kShape.size() - 3) {
      // Setting bit 0x20 turns an ASCII capital into its small letter, 'I' (0x49) into 'i' (0x69),
      // so ".INI" passes too. Only the last three characters are treated so; the dot, the braces
      // and the dashes have to match exactly.
      if ((c | 0x20) != s) return false;
    } else if (c != s) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> GUIDIniFiles(const std::string& aFolder) {
  std::vector<std::string> result;
  // The delimiter is ensured once, because the results are full paths made by plain joining.
  const std::string folder = IncludeTrailingPathDelimiter(aFolder);
  for (const std::string& name : ListFiles(folder))
    if (IsGUIDIniFile(name)) result.push_back(folder + name);
  return result;
}

}  // namespace mrl
