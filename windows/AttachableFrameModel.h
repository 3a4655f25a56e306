#pragma once
// What every window kind is without its widgets: an identity, a caption, a
// size, its "AttachableFrame" INI section, the folder of its kind's INI files,
// its permissions and the event a non-persistent window raises once it shows
// nothing any more. The window widgets wrap one of these.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/IniFiles.h"
#include "core/Journal.h"
#include "core/Users.h"
#include "platform/Guid.h"
#include "windows/WindowCommands.h"

namespace mrl {


class TParameter;

class TAttachableFrameModel : public IUserObject, public IJournalSource {
 public:
  using TBecameMeaninglessEvent = std::function<void(TAttachableFrameModel*)>;

  // A new random identity; aWidth and aHeight are the kind's design size.
  TAttachableFrameModel(bool aPersistent, double aWidth, double aHeight);
  ~TAttachableFrameModel() override = default;
  TAttachableFrameModel(const TAttachableFrameModel&) = delete;
  TAttachableFrameModel& operator=(const TAttachableFrameModel&) = delete;

  TGUID GUID() const override { return FGUID; }
  std::string GUIDString() const { return GUIDToString(FGUID); }
  std::string Caption() const override { return FCaption; }
  // Stores the text, then OnRename.
  void SetCaption(const std::string& aCaption);
  bool Persistent() const override { return FPersistent; }
  double Width() const { return FWidth; }
  double Height() const { return FHeight; }
  void SetSize(double aWidth, double aHeight);
  double OriginalWidth() const { return FOriginalWidth; }
  double OriginalHeight() const { return FOriginalHeight; }

  // Set by whoever hosts the window; raised by a non-persistent window that
  // has nothing left to show (the host closes it after the current event).
  TBecameMeaninglessEvent NonPersistentFrameBecameMeaninglessEvent;

  virtual int GetFrameIconImageIndex() const = 0;
  virtual TUserPermission GetAddDeletePermission() const = 0;
  virtual TUserPermission GetEditPermission() const = 0;
  virtual void OnRename() {}
  virtual void SaveAttachableFrameIfPersistent() {}
  // What a settings command saves: the window's own file, or a
  // non-persistent window's file of the current user.
  virtual void SaveSettings() { SaveAttachableFrameIfPersistent(); }
  // The folder of the kind's INI files (created when missing).
  virtual std::string ConfigDirectory() const = 0;

  // The configuration folder, and a kind's subfolder of it (created when
  // missing; the path also when that failed, so the file operation that
  // follows reports).
  static std::string BaseConfigDirectory();
  static std::string KindConfigDirectory(const std::string& aSubfolder);
  // ConfigDirectory + braced GUID + ".ini".
  std::string ConfigFile() const;

  // The [AttachableFrame] section: GUID, Caption, Width, Height.
  void SaveAttachableFrame(TMemIniFile& aMemIniFile) const;
  // A new random GUID when "GUID" is missing or not one, the current values
  // for the other keys; then OnRename.
  void LoadAttachableFrame(const TMemIniFile& aMemIniFile);

  // In a persistent window: the current user holds aPermission and may open
  // this window (each throws naming what is missing). Nothing in a
  // non-persistent one.
  void AssertPermissionAndObjectIfPersistent(TUserPermission aPermission) const;

  // A settings command: rights (persistent windows only), the change,
  // SaveSettings, and in a persistent window one "settings changed" journal
  // entry with aComment. A change that throws leaves nothing saved or
  // journalled.
  void SettingsCommand(std::string_view aComment, const std::function<void()>& aChange);
  // The same under aRight instead of the edit right (none: no right asked).
  void SettingsCommand(std::optional<TUserPermission> aRight, std::string_view aComment,
                       const std::function<void()>& aChange);

  // The window's commands by the object names of their controls, made once.
  const TWindowCommands& Commands();
  // The command of aName, or null.
  const TWindowCommand* FindCommand(std::string_view aName);
  // Runs the command of aName: its right first (each refusal throws before
  // any dialog opens), then its dialogs and change. aObject is the object a
  // control of a list stands for. False when the user cancelled; an unknown
  // name throws.
  bool RunCommand(std::string_view aName, TWindowDialogs& aDialogs, const void* aObject = nullptr);

 protected:
  // The kind's commands; called once, on the first ask.
  virtual TWindowCommands MakeCommands() { return {}; }
  // A command's record for the kinds' tables.
  static TWindowCommand Command(std::string aName, std::optional<TUserPermission> aRight,
                                const TResourceString* aJournal, std::function<bool(TWindowCommandRun&)> aRun) {
    TWindowCommand c;
    c.Name = std::move(aName);
    c.Right = aRight;
    c.Journal = aJournal;
    c.Run = std::move(aRun);
    return c;
  }

  // Raises the became-meaningless event (never while the window is being
  // destroyed).
  void BecameMeaningless();
  void BeginDestroy() { FDestroying = true; }

  // A copy of aWindow for a worker (a download, a report): a new window of
  // its kind, of the same persistence, that follows no object, loaded from
  // what aSave writes of aWindow (identity, settings, objects), with the
  // caption it shows now.
  template <class TKind>
  static std::unique_ptr<TKind> CopyForWorker(const TKind& aWindow, void (TKind::*aSave)(TMemIniFile&) const,
                                              void (TKind::*aLoad)(const TMemIniFile&)) {
    auto copy = std::make_unique<TKind>(aWindow.FPersistent);
    auto& base = static_cast<TAttachableFrameModel&>(*copy);
    base.FFollowsObjects = false;
    TMemIniFile ini;
    (aWindow.*aSave)(ini);
    ((*copy).*aLoad)(ini);
    base.FCaption = aWindow.FCaption;
    // The worker reads the devices without their monitors: a device deleted
    // meanwhile stays until the copy is gone.
    if constexpr (requires(const TKind& aKind) { aKind.AttachedParameters(); })
      base.HoldDevicesOf(copy->AttachedParameters());
    return copy;
  }

  TGUID FGUID;
  std::string FCaption;
  bool FPersistent;
  double FWidth, FHeight;
  double FOriginalWidth, FOriginalHeight;
  bool FDestroying = false;
  void HoldDevicesOf(const std::vector<TParameter*>& aParameters);
  std::vector<std::shared_ptr<void>> FDeviceHolds;
  // False in a copy made for a report's worker: it is attached to no object,
  // so no poll or object change reaches it while the worker reads it.
  bool FFollowsObjects = true;

 private:
  std::optional<TWindowCommands> FCommands;
};

// Today's 00:00:00 and 23:59:59, local time, as Unix ms: the period a new
// window opens on.
void Today(int64_t& aStart, int64_t& aEnd);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.ini", hex digits of either case.
bool IsGUIDIniFile(std::string_view aFileName);
// The paths of the GUID INI files of aFolder itself (not its subfolders), in
// the folder listing's order.
std::vector<std::string> GUIDIniFiles(const std::string& aFolder);

}  // namespace mrl
