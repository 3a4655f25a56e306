/*
 * Keeps user edits away from the real objects until a final step. The users model copies the list,
 * enforces the administrator rules by throwing std::runtime_error with a displayable text, and
 * replaces the target list in Commit. The one-user model gathers edits in a working TUser and its
 * own fields, then transfers them in WriteBack. The log-in model holds pointers to the listed
 * users themselves, so Apply acts on them at once. Indices come from widget rows; one out of range
 * yields null, false or no change.
 */
#include "shell/UserModels.h"

#include <filesystem>
#include <stdexcept>

#include "platform/Text.h"
#include "widgets/AttachableFrame.h"
#include "widgets/ShellTexts.h"

namespace mrl {

namespace {

bool SameHash(const std::string& a, const std::string& b) {
  // Constant time over the longer text.
  const std::size_t n = std::max(a.size(), b.size());
  // A difference in length alone decides the result: "ab" against "abc" starts with diff at 1, and
  // OR never clears a bit.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace

TUsersDialogModel::TUsersDialogModel(const TUserList& aUsers) {
  for (const auto& user : aUsers.Snapshot()) {
    // The copy keeps the original's GUID, because Commit puts the copies in the originals' place
    // and finds window folders by GUID.
    auto copy = std::make_shared<TUser>(user->GUID());
    copy->Assign(*user);
    FUsers.Add(std::move(copy));
  }
}

std::shared_ptr<TUser> TUsersDialogModel::User(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) return nullptr;
  return FUsers[static_cast<std::size_t>(aIndex)];
}

std::vector<TUsersDialogModel::TRow> TUsersDialogModel::Rows() const {
  std::vector<TRow> rows;
  for (const auto& u : FUsers.Snapshot()) {
    std::string additional;
    if (u->Logged()) additional = LoadResString(rsUserLoggedIn);
    // The separator is added only after a first entry, so a logged-in administrator gets both
    // texts joined by ", " and others get one or none.
    if (u->Admin()) additional += (additional.empty() ? "" : ", ") + LoadResString(rsUserAdministrator);
    rows.push_back({u->Name(), u->PermissionsText(), u->ObjectsText(), additional});
  }
  return rows;
}

bool TUsersDialogModel::LoggedAdministratorExists() const {
  for (const auto& u : FUsers.Snapshot())
    if (u->Logged() && u->Admin()) return true;
  return false;
}

// An empty list passes, otherwise the first user could never be added.
void TUsersDialogModel::AssertAdministrator() const {
  if (!FUsers.Empty() && !LoggedAdministratorExists()) throw std::runtime_error(LoadResString(rsOnlyAdministrator));
}

std::shared_ptr<TUser> TUsersDialogModel::NewUser(bool& aFirst) const {
  AssertAdministrator();
  auto user = std::make_shared<TUser>();
  aFirst = FUsers.Empty();
  if (aFirst) {
    user->SetAdmin(true);
    user->SetLogged(true);
  }
  return user;
}

void TUsersDialogModel::Append(std::shared_ptr<TUser> aUser) { FUsers.Add(std::move(aUser)); }

// With an administrator and one other user, deleting the administrator throws; once the other is
// gone, Count() is 1 and it is allowed. The list is then empty, and the next new user becomes
// administrator.
void TUsersDialogModel::AssertDeletePossible(int aIndex) const {
  AssertAdministrator();
  const auto user = User(aIndex);
  if (!user) return;
  if (user->Admin() && FUsers.Count() > 1) throw std::runtime_error(LoadResString(rsCannotDeleteAdministrator));
}

// Only notes the GUID for Commit, so cancelling the dialog leaves the folders in place. The local
// shared_ptr keeps the user alive through Remove.
void TUsersDialogModel::Delete(int aIndex) {
  const auto user = User(aIndex);
  if (!user) return;
  FDeletedUsersGUIDs.push_back(user->GUID());
  FUsers.Remove(user.get());
}

void TUsersDialogModel::ChangePassword(int aIndex, const std::string& aPassword, const std::string& aRepeat) {
  AssertAdministrator();
  const auto user = User(aIndex);
  if (!user) return;
  if (aPassword != aRepeat) throw std::runtime_error(LoadResString(rsPasswordsDoNotMatch));
  user->SetPasswordHash(TUser::HashPassword(aPassword));
}

void TUsersDialogModel::Logout() {
  for (const auto& u : FUsers.Snapshot()) u->SetLogged(false);
}

// Hands the copies over by pointer and empties the model, so call it once: a second call would
// clear aTarget and add nothing.
void TUsersDialogModel::Commit(TUserList& aTarget) {
  aTarget.Clear();
  for (auto& u : FUsers.Snapshot()) aTarget.Add(u);
  FUsers.Clear();
  for (const TGUID& guid : FDeletedUsersGUIDs) {
    for (const char* kind : {"gridstatistics", "chartstatistics", "summarystatistics"}) {
      const std::filesystem::path folder =
          std::filesystem::path(TAttachableFrame::KindConfigDirectory(kind)) / GUIDToString(guid);
      // With error codes in place of exceptions, a folder that is absent or cannot be removed does
      // not stop the loop.
      std::error_code ec;
      if (std::filesystem::is_directory(folder, ec)) std::filesystem::remove_all(folder, ec);
    }
  }
}

// An administrator counts as having everything, whatever the stored flags say.
TUserSettingsModel::TUserSettingsModel(const TUser& aUser, bool aShowPassword) : FShowPassword(aShowPassword) {
  FUser.Assign(aUser);
  Name = FUser.Name();
  AllPermissions = FUser.Admin() || FUser.AllPermissions();
  AllObjects = FUser.Admin() || FUser.AllObjects();
}

void TUserSettingsModel::SetAllPermissions(bool aValue) {
  AllPermissions = aValue;
  FUser.SetAllPermissions(aValue);
}

void TUserSettingsModel::SetAllObjects(bool aValue) {
  AllObjects = aValue;
  FUser.SetAllObjects(aValue);
}

std::vector<std::vector<std::string>> TUserSettingsModel::PermissionRows() const {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < UserPermissionCount; ++i)
    rows.push_back({LoadResString(UserPermissionCaption(static_cast<TUserPermission>(i)))});
  return rows;
}

std::vector<bool> TUserSettingsModel::PermissionChecks() const {
  std::vector<bool> checks;
  for (int i = 0; i < UserPermissionCount; ++i) checks.push_back(FUser.PermissionPresent(static_cast<TUserPermission>(i)));
  return checks;
}

// Starts from the present set, so permissions beyond a shorter aChecked keep their state.
void TUserSettingsModel::SetPermissionChecks(const std::vector<bool>& aChecked) {
  TUserPermissions permissions = FUser.Permissions();
  for (int i = 0; i < UserPermissionCount && i < static_cast<int>(aChecked.size()); ++i) {
    if (aChecked[i])
      permissions.Include(static_cast<TUserPermission>(i));
    else
      permissions.Exclude(static_cast<TUserPermission>(i));
  }
  FUser.SetPermissions(permissions);
}

std::vector<bool> TUserSettingsModel::ObjectChecks(const std::vector<TObject>& aObjects) const {
  std::vector<bool> checks;
  for (const TObject& o : aObjects) checks.push_back(FUser.ObjectAccessible(o.GUID));
  return checks;
}

// Builds a new list from the ticked entries, which replaces the old one.
void TUserSettingsModel::SetObjectChecks(const std::vector<TObject>& aObjects, const std::vector<bool>& aChecked) {
  std::vector<TGUID> objects;
  for (std::size_t i = 0; i < aObjects.size() && i < aChecked.size(); ++i)
    if (aChecked[i]) objects.push_back(aObjects[i].GUID);
  FUser.SetObjects(std::move(objects));
}

// Without a password field there is nothing typed to hash, so the old hash stays. Admin and
// logged-in flags are not written here.
void TUserSettingsModel::WriteBack(TUser& aUser) const {
  aUser.SetName(Name);
  if (FShowPassword) aUser.SetPasswordHash(TUser::HashPassword(Password));
  aUser.SetPermissions(FUser.Permissions());
  aUser.SetAllPermissions(AllPermissions);
  aUser.SetObjects(FUser.Objects());
  aUser.SetAllObjects(AllObjects);
}

// The snapshot fixes the order, so indices stay valid for this model even if users_ changes. A
// name that is not found leaves initial_ at -1.
TLoginModel::TLoginModel(TUserList& aUsers, const std::string& aLastUserName)
    : users_(aUsers), snapshot_(aUsers.Snapshot()) {
  if (snapshot_.empty()) return;
  if (aLastUserName.empty()) {
    initial_ = 0;
    return;
  }
  // Cyrillic names are compared without case as well.
  for (std::size_t i = 0; i < snapshot_.size(); ++i)
    if (SameText(snapshot_[i]->Name(), aLastUserName)) {
      initial_ = static_cast<int>(i);
      return;
    }
}

std::vector<std::string> TLoginModel::Names() const {
  std::vector<std::string> names;
  for (const auto& u : snapshot_) names.push_back(u->Name());
  return names;
}

bool TLoginModel::PasswordMatches(int aIndex, const std::string& aPassword) const {
  if (aIndex < 0 || aIndex >= static_cast<int>(snapshot_.size())) return false;
  return SameHash(TUser::HashPassword(aPassword), snapshot_[static_cast<std::size_t>(aIndex)]->PasswordHash());
}

// The index is checked before the flags are cleared, so a bad one logs nobody out.
void TLoginModel::Apply(int aIndex) {
  if (aIndex < 0 || aIndex >= static_cast<int>(snapshot_.size())) return;
  for (const auto& u : users_.Snapshot()) u->SetLogged(false);
  snapshot_[static_cast<std::size_t>(aIndex)]->SetLogged(true);
}

}  // namespace mrl
