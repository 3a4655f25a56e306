/*
 * Gives the window kinds their shared identity, INI section and lookup. Each frame enters a
 * process-wide list in its constructor and leaves it in its destructor, and the searches by GUID
 * or caption walk that list. Loaders are kept in a second list and run in the order of
 * registration. Saving and loading work on an INI object the caller supplies, so reading or
 * writing the disk file is left to the caller.
 */
#include "widgets/AttachableFrame.h"

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/Config.h"
#include "core/IniFiles.h"
#include "platform/Files.h"

namespace mrl {

namespace {

std::vector<TAttachableFrame*>& Frames() {
  // Built on first use, so the list exists however early a frame is made. The pointers are not
  // owned.
  static std::vector<TAttachableFrame*> frames;
  return frames;
}

std::vector<TAttachableFrameLoader>& Loaders() {
  static std::vector<TAttachableFrameLoader> loaders;
  return loaders;
}

std::string DesktopFolder() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME falls back to /tmp. With HOME=/home/u the result is /home/u/Desktop if
  // that folder exists, otherwise /home/u.
  std::string base = home != nullptr && *home != '\0' ? home : "/tmp";
  const std::string desktop = base + "/Desktop";
  return DirectoryExists(desktop) ? desktop : base;
}

}  // namespace

TAttachableFrame::TAttachableFrame(QWidget* aParent, bool aPersistent)
    : QWidget(aParent), FGUID(NewGUID()), FPersistent(aPersistent) {
  setObjectName(QString());
  mainLayout_ = new QVBoxLayout(this);
  mainLayout_->setObjectName("MainLayout");
  mainLayout_->setContentsMargins(0, 0, 0, 0);
  FOriginalWidth = static_cast<float>(width());
  FOriginalHeight = static_cast<float>(height());
  Frames().push_back(this);
}

TAttachableFrame::~TAttachableFrame() {
  auto& frames = Frames();
  frames.erase(std::remove(frames.begin(), frames.end(), this), frames.end());
}

void TAttachableFrame::SetCaption(const std::string& aCaption) {
  FCaption = aCaption;
  OnRename();
}

std::string TAttachableFrame::BaseConfigDirectory() {
  try {
    return mrl::ConfigDirectory();
  } catch (const std::exception&) {
    // The path is still the answer; the caller's file operation reports.
    return IsPortable() ? ExtractFilePath(ExecutablePath()) + "talvomirelon/" : "/var/lib/talvomirelon/";
  }
}

std::string TAttachableFrame::KindConfigDirectory(const std::string& aSubfolder) {
  try {
    return ConfigSubdirectory(aSubfolder);
  } catch (const std::exception&) {
    return BaseConfigDirectory() + aSubfolder + "/";
  }
}

// No separator is added here, so a kind's ConfigDirectory must end in a slash.
std::string TAttachableFrame::ConfigFile() const { return ConfigDirectory() + GUIDString() + ".ini"; }

void TAttachableFrame::SaveAttachableFrame(TMemIniFile& aMemIniFile) const {
  aMemIniFile.WriteGUID("AttachableFrame", "GUID", FGUID);
  aMemIniFile.WriteString("AttachableFrame", "Caption", FCaption);
  aMemIniFile.WriteFloat("AttachableFrame", "Width", width());
  aMemIniFile.WriteFloat("AttachableFrame", "Height", height());
}

void TAttachableFrame::LoadAttachableFrame(const TMemIniFile& aMemIniFile) {
  // The identity made in the constructor is replaced here, so a GUID taken before loading no
  // longer finds the frame.
  FGUID = aMemIniFile.ReadGUID("AttachableFrame", "GUID", NewGUID());
  SetCaption(aMemIniFile.ReadString("AttachableFrame", "Caption", FCaption));
  OnRename();
  const double w = aMemIniFile.ReadFloat("AttachableFrame", "Width", width());
  const double h = aMemIniFile.ReadFloat("AttachableFrame", "Height", height());
  // A size that is not finite, negative or a million and more leaves the current one, which also
  // keeps the cast to int in range. A width of 640.5 becomes 641.
  if (std::isfinite(w) && std::isfinite(h) && w >= 0 && h >= 0 && w < 1e6 && h < 1e6)
    resize(static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
}

std::vector<TAttachableFrame*> TAttachableFrame::AttachableFrames() { return Frames(); }

TAttachableFrame* TAttachableFrame::FindAttachableFrame(const TGUID& aGUID) {
  for (TAttachableFrame* f : Frames())
    if (f->GUID() == aGUID) return f;
  return nullptr;
}

// Captions need not be unique: the earliest created match wins.
TAttachableFrame* TAttachableFrame::FindAttachableFrameByCaption(const std::string& aCaption) {
  for (TAttachableFrame* f : Frames())
    if (f->Caption() == aCaption) return f;
  return nullptr;
}

void RegisterAttachableFrameLoader(TAttachableFrameLoader aLoader) { Loaders().push_back(std::move(aLoader)); }

void LoadAttachableFrames() {
  // A loader that registers another (a form made while loading) leaves this
  // walk as it was.
  const std::vector<TAttachableFrameLoader> loaders = Loaders();
  for (const TAttachableFrameLoader& loader : loaders)
    if (loader) loader();
}

void ClearAttachableFrameLoaders() { Loaders().clear(); }

std::string& ExportDialogFolder() {
  // The desktop is looked up on the first call only; later calls return the same string, which
  // callers change through the reference.
  static std::string folder = DesktopFolder();
  return folder;
}

}  // namespace mrl
