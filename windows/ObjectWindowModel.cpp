/*
 * Finds, loads and saves the settings of a window tied to one object, and captions the window
 * after that object. A temporary window goes through OpenForRootObject, which attaches it and then
 * lays the user's stored settings over it; SaveOwnFile later writes to the path given by the same
 * NonPersistentFrameConfigFile. For such a window FRootObject must be set before either call,
 * since an empty path means nothing is read or written.
 */
#include "windows/ObjectWindowModel.h"

#include <algorithm>
#include <exception>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/Parameter.h"
#include "core/Users.h"
#include "platform/Files.h"

namespace mrl {

std::string ObjectWindowCaption(const TResourceString& aWord, const IGUIDAble* aObject) {
  const std::string word = LoadResString(aWord);
  if (const auto* device = dynamic_cast<const TDevice*>(aObject)) return word + ": " + device->Name();
  if (const auto* channel = dynamic_cast<const TChannel*>(aObject))
    return word + ": " + channel->ShortPath() + channel->Name();
  if (const auto* parameter = dynamic_cast<const TParameter*>(aObject))
    return word + ": " + parameter->ShortPath() + parameter->ShortName();
  return word;
}

TObjectWindowModel::TObjectWindowModel(bool aPersistent, double aWidth, double aHeight, const TResourceString& aWord)
    : TAttachableFrameModel(aPersistent, aWidth, aHeight), FWord(aWord) {
  // Set directly: SetCaption would call OnRename, which cannot reach the kind's override during
  // construction.
  FCaption = LoadResString(aWord);
}

std::string TObjectWindowModel::NonPersistentFrameConfigFile(const TUser* aUser) const {
  if (aUser == nullptr || FRootObject == nullptr) return {};
  const std::string folder = ConfigDirectory() + GUIDToString(aUser->GUID()) + "/";
  try {
    if (!DirectoryExists(folder)) ForceDirectories(folder);
  } catch (const std::exception&) {
    // The write that follows reports.
  }
  return folder + GUIDToString(FRootObject->GUID()) + ".ini";
}

void TObjectWindowModel::OpenForRootObject(const TUser* aUser) {
  SetCaption(ObjectWindowCaption(FWord, FRootObject));
  Attach(FRootObject);
  const std::string file = NonPersistentFrameConfigFile(aUser);
  if (file.empty() || !FileExists(file)) return;
  LoadWindow(file);
  // An object renamed since its file was written keeps its new name.
  SetCaption(ObjectWindowCaption(FWord, FRootObject));
}

void TObjectWindowModel::SaveOwnFile() {
  std::string file;
  if (FPersistent) {
    file = ConfigFile();
  } else {
    const std::shared_ptr<TUser> user = TUser::GetCurrent();
    file = NonPersistentFrameConfigFile(user.get());
  }
  if (file.empty()) return;
  TMemIniFile ini(file, TIniEncoding::UTF8);
  // Drops what the file held, so keys that SaveWindow no longer writes do not linger.
  ini.Clear();
  SaveWindow(ini);
  ini.UpdateFile();
}

void TObjectWindowModel::LeaveAttachedParameters() {
  // A worker's copy is attached to nothing, so it leaves the parameters' lists alone.
  if (!FFollowsObjects) return;
  for (TParameter* p : AttachedParameters()) {
    auto& delegates = p->VisualDelegates();
    // The list holds IVisualDelegate addresses, which under multiple inheritance may differ from
    // the window's own.
    const auto it = std::find(delegates.begin(), delegates.end(), static_cast<IVisualDelegate*>(this));
    if (it != delegates.end()) delegates.erase(it);
  }
}

}  // namespace mrl
