#pragma once
// The windows that also open for one device, channel or parameter (grid,
// summary, chart): the object such a temporary window was opened for, the
// current user's file of that object in the kind's folder, the caption after
// the object, and leaving the parameters the window follows when it goes.
#include <memory>
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "core/VisualDelegate.h"
#include "windows/AttachableFrameModel.h"
#include "windows/reports/ReportTarget.h"

namespace mrl {

class IGUIDAble;
class TMemIniFile;
class TParameter;
class TUser;

// aWord alone, or "aWord: " and the object's name (a device's name, a
// channel's or parameter's path and name).
std::string ObjectWindowCaption(const TResourceString& aWord, const IGUIDAble* aObject);

class TObjectWindowModel : public TAttachableFrameModel, public IVisualDelegate, public IReportTarget {
 public:
  // aWord names the kind: the caption of a new window, and the start of the
  // caption of a window for an object.
  TObjectWindowModel(bool aPersistent, double aWidth, double aHeight, const TResourceString& aWord);

  // The object a temporary window was opened for (null otherwise).
  IGUIDAble* RootObject() const { return FRootObject; }
  // "{user GUID}/{object GUID}.ini" in the kind's folder (the user's folder
  // is made when missing). Empty without a user or a root object.
  std::string NonPersistentFrameConfigFile(const TUser* aUser) const;
  // A temporary window made for its root object: captioned after it,
  // attached to it, set from aUser's file of it when there is one; the
  // caption stays the object's whatever the file says.
  void OpenForRootObject(const TUser* aUser);
  // The parameters the window follows now.
  virtual std::vector<TParameter*> AttachedParameters() const = 0;

  // The window's own file: ConfigFile when persistent, else the current
  // user's file of the root object (nothing without one).
  void SaveOwnFile();

  // A temporary window of the kind for aObject, opened for it.
  template <class TKind>
  static std::unique_ptr<TKind> OpenFor(IGUIDAble* aObject, const TUser* aUser) {
    auto window = std::make_unique<TKind>(aObject);
    window->OpenForRootObject(aUser);
    return window;
  }

 protected:
  // The kind's whole settings in and out of an INI file.
  virtual void SaveWindow(TMemIniFile& aMemIniFile) const = 0;
  virtual void LoadWindow(const std::string& aFile) = 0;
  // From the kind's destructor, while the kind still answers
  // AttachedParameters: the parameters no longer call this window.
  void LeaveAttachedParameters();

  IGUIDAble* FRootObject = nullptr;

 private:
  const TResourceString& FWord;
};

}  // namespace mrl
