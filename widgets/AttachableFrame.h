#pragma once
// The base of every window kind (device tree, chart, grid, summary, journal,
// monitoring): an identity, a caption, its design size, its own INI file in a
// folder of its kind, and the hooks and callbacks the main form uses. The main
// form hosts a window in a tab or in a detached container window.
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "core/Journal.h"
#include "core/Users.h"
#include "platform/Guid.h"

class QVBoxLayout;

namespace mrl {

class TMemIniFile;

class TAttachableFrame : public QWidget, public IUserObject, public IJournalSource {
 public:
  using TControlsProcedure = std::function<void()>;
  using TAttachableFrameEvent = std::function<void(TAttachableFrame*)>;

  // A new random identity; the design size is the size now. The frame is
  // translated with the kind's class name by the kind's constructor (the
  // base cannot call the kind's virtuals yet). Its object name stays empty,
  // so any number of one kind can live side by side.
  TAttachableFrame(QWidget* aParent, bool aPersistent);
  ~TAttachableFrame() override;

  TGUID GUID() const override { return FGUID; }
  std::string GUIDString() const { return GUIDToString(FGUID); }
  std::string Caption() const override { return FCaption; }
  // Stores the text, then OnRename.
  void SetCaption(const std::string& aCaption);
  bool Persistent() const override { return FPersistent; }
  float OriginalWidth() const { return FOriginalWidth; }
  float OriginalHeight() const { return FOriginalHeight; }
  QVBoxLayout* MainLayout() const { return mainLayout_; }

  TControlsProcedure DisableControlsProcedure, EnableControlsProcedure;
  TAttachableFrameEvent NonPersistentFrameBecameMeaninglessEvent;

  // Hooks of the window kinds.
  virtual void AssertDeleteIsPossible() {}
  virtual int GetFrameIconImageIndex() const = 0;
  virtual TUserPermission GetAddDeletePermission() const = 0;
  virtual TUserPermission GetEditPermission() const = 0;
  // The application's idle pass; the base answers Done.
  virtual void OnIdle(bool& aDone) { aDone = true; }
  virtual void OnRename() {}
  // Writes the window's INI file when it is persistent.
  virtual void SaveAttachableFrameIfPersistent() = 0;
  // The folder of the kind's INI files (created when missing).
  virtual std::string ConfigDirectory() const = 0;
  // The key-down handler the main form passes keys to (nothing in the base).
  virtual void FrameKeyDown(int aKey, Qt::KeyboardModifiers aModifiers) {}

  // The configuration folder (created when missing; the path even when that
  // failed), and a kind's subfolder of it.
  static std::string BaseConfigDirectory();
  static std::string KindConfigDirectory(const std::string& aSubfolder);
  // ConfigDirectory + braced GUID + ".ini".
  std::string ConfigFile() const;

  // The [AttachableFrame] section: GUID, Caption, Width, Height (in memory).
  void SaveAttachableFrame(TMemIniFile& aMemIniFile) const;
  void LoadAttachableFrame(const TMemIniFile& aMemIniFile);

  // Every window that exists, in creation order ("the application's
  // components").
  static std::vector<TAttachableFrame*> AttachableFrames();
  static TAttachableFrame* FindAttachableFrame(const TGUID& aGUID);
  static TAttachableFrame* FindAttachableFrameByCaption(const std::string& aCaption);

 protected:
  // The kind's design size: the frame's size and its original size.
  void SetDesignSize(int aWidth, int aHeight) {
    resize(aWidth, aHeight);
    FOriginalWidth = static_cast<float>(aWidth);
    FOriginalHeight = static_cast<float>(aHeight);
  }

  TGUID FGUID;
  std::string FCaption;
  float FOriginalWidth = 0;
  float FOriginalHeight = 0;
  bool FPersistent = false;

 private:
  QVBoxLayout* mainLayout_ = nullptr;
};

// The loaders of the window kinds, run at start-up in the order they were
// registered (the device trees' with the program's units, then the data
// windows' with the main form, which walks its list of kinds): each creates
// the persistent windows of its kinds.
using TAttachableFrameLoader = std::function<void()>;
void RegisterAttachableFrameLoader(TAttachableFrameLoader aLoader);
void LoadAttachableFrames();
// Tests remove what they registered.
void ClearAttachableFrameLoaders();

// The folder the windows' export dialogs open in; the user's desktop at
// start, then the folder of the last export. Main thread; not saved.
std::string& ExportDialogFolder();
// The same folder under the name the windows' save commands use.
inline std::string& LastExportFolder() { return ExportDialogFolder(); }

}  // namespace mrl
