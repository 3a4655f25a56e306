#pragma once
// The rules and state of the users dialog, the one-user dialog and the log-in
// dialog, apart from their widgets (which bind to these).
#include <memory>
#include <string>
#include <vector>

#include "core/Users.h"

namespace mrl {

// The users dialog works on copies of the program's users; the program's list
// changes only by Commit.
class TUsersDialogModel {
 public:
  explicit TUsersDialogModel(const TUserList& aUsers);

  TUserList& Users() { return FUsers; }
  std::shared_ptr<TUser> User(int aIndex) const;  // null out of range
  int Count() const { return static_cast<int>(FUsers.Count()); }

  struct TRow {
    std::string Name, Permissions, Objects, Additional;
  };
  std::vector<TRow> Rows() const;

  bool LoggedAdministratorExists() const;
  // Add, Edit, Delete and Change password: with users and no logged-in
  // administrator, throws with "Только администратор ...".
  void AssertAdministrator() const;

  // A new user for Add (not yet in the list). For an empty list it is an
  // administrator and logged in, and aFirst says so (the caller shows the
  // first-user message).
  std::shared_ptr<TUser> NewUser(bool& aFirst) const;
  void Append(std::shared_ptr<TUser> aUser);
  // The checks of Delete, in order: the administrator rule, then an
  // administrator may not go while other users remain.
  void AssertDeletePossible(int aIndex) const;
  void Delete(int aIndex);
  // The administrator rule, then "Введённые пароли не совпадают!" when
  // they differ.
  void ChangePassword(int aIndex, const std::string& aPassword, const std::string& aRepeat);
  void Logout();

  // On OK: the program's list gets the copies in the dialog's order; the
  // per-user window folders of deleted users are removed.
  void Commit(TUserList& aTarget);
  const std::vector<TGUID>& DeletedUsersGUIDs() const { return FDeletedUsersGUIDs; }

 private:
  TUserList FUsers;
  std::vector<TGUID> FDeletedUsersGUIDs;
};

// One user: a working copy, written back on OK.
class TUserSettingsModel {
 public:
  TUserSettingsModel(const TUser& aUser, bool aShowPassword);
  TUser& Working() { return FUser; }
  bool ShowPassword() const { return FShowPassword; }
  // An administrator's "all" boxes are fixed.
  bool AllBoxesEnabled() const { return !FUser.Admin(); }
  std::string Name;
  std::string Password;
  bool AllPermissions = false;
  bool AllObjects = false;
  void SetAllPermissions(bool aValue);
  void SetAllObjects(bool aValue);
  bool PermissionsButtonEnabled() const { return !AllPermissions; }
  bool ObjectsButtonEnabled() const { return !AllObjects; }

  // The permission rows (44, in ordinal order) and their checks.
  std::vector<std::vector<std::string>> PermissionRows() const;
  std::vector<bool> PermissionChecks() const;
  void SetPermissionChecks(const std::vector<bool>& aChecked);
  // The persistent windows, as (GUID, caption), and their checks.
  struct TObject {
    TGUID GUID;
    std::string Caption;
  };
  std::vector<bool> ObjectChecks(const std::vector<TObject>& aObjects) const;
  void SetObjectChecks(const std::vector<TObject>& aObjects, const std::vector<bool>& aChecked);

  void WriteBack(TUser& aUser) const;

 private:
  TUser FUser;
  bool FShowPassword;
};

// The log-in dialog over a users list.
class TLoginModel {
 public:
  TLoginModel(TUserList& aUsers, const std::string& aLastUserName);
  std::vector<std::string> Names() const;
  // The entry preselected: the last user's (names compared without regard to
  // case; -1 when not found), else the first; -1 without users.
  int InitialSelection() const { return initial_; }
  // Whether the password's hash equals the user's exactly.
  bool PasswordMatches(int aIndex, const std::string& aPassword) const;
  // After OK: that user is the only logged-in one.
  void Apply(int aIndex);

 private:
  TUserList& users_;
  std::vector<std::shared_ptr<TUser>> snapshot_;
  int initial_ = -1;
};

}  // namespace mrl
