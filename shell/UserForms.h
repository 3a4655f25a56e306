#pragma once
// The users-and-permissions dialog, the dialog of one user and the log-in
// dialog, bound to their models.
#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "shell/UserModels.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace mrl {

class TIdleScope;

// The users dialog over the program's users; true on OK (the list was then
// replaced by the edited one).
bool EditUsers(TUserList& aUsers);
// The dialog of one user; aShowPassword shows the password field (a new
// user). On OK the edits are written into aUser.
bool EditUser(TUser& aUser, bool aShowPassword);
// The log-in dialog; on OK with a user chosen, that user is the only
// logged-in one of the list.
bool LoginUser(TUserList& aUsers, const std::string& aLastUserName);

class TUserForm : public QDialog {
 public:
  explicit TUserForm(const TUserList& aUsers);
  ~TUserForm() override;
  TUsersDialogModel& Model() { return model_; }
  void Refresh();
  int SelectedRow() const;
  void SelectRow(int aRow);

  void AddUserClick();
  void EditUserClick();
  void DeleteUserClick();
  void LoginUserClick();
  void ChangePasswordClick();
  void LogoutUserClick();

  // What the commands open (tests answer instead).
  std::function<bool(TUser&, bool)> EditUserProc = EditUser;
  std::function<bool(TUserList&, const std::string&)> LoginProc = LoginUser;
  std::function<bool(std::string&, std::string&)> InputPasswordsProc;

  QTableWidget* UsersAndPermissionsStringGrid = nullptr;
  QToolButton *AddUserSpeedButton = nullptr, *EditUserSpeedButton = nullptr, *DeleteUserSpeedButton = nullptr,
              *LoginUserSpeedButton = nullptr, *ChangePasswordSpeedButton = nullptr, *LogoutUserSpeedButton = nullptr;
  QPushButton *OKButton = nullptr, *CancelButton = nullptr;

 protected:
  void resizeEvent(QResizeEvent* aEvent) override;

 private:
  TUsersDialogModel model_;
};

class TUserSettingsForm : public QDialog {
 public:
  TUserSettingsForm(const TUser& aUser, bool aShowPassword);
  ~TUserSettingsForm() override;
  TUserSettingsModel& Model() { return model_; }
  void OnIdle();
  void PermissionsButtonClick();
  void ObjectsButtonClick();
  // Copies the editors into the model (before WriteBack).
  void Collect();

  QLabel *NameLabel = nullptr, *PasswordLabel = nullptr;
  QLineEdit *NameEdit = nullptr, *PasswordEdit = nullptr;
  QGroupBox *PermissionsGroupBox = nullptr, *ObjectsGroupBox = nullptr;
  QPushButton *PermissionsButton = nullptr, *ObjectsButton = nullptr;
  QCheckBox *AllPermissionsCheckBox = nullptr, *AllObjectsCheckBox = nullptr;
  QPushButton *OKButton = nullptr, *CancelButton = nullptr;

 private:
  void RefreshButtons();
  TUserSettingsModel model_;
  std::unique_ptr<TIdleScope> idle_;
};

class TLoginForm : public QDialog {
 public:
  TLoginForm(TUserList& aUsers, const std::string& aLastUserName);
  ~TLoginForm() override;
  TLoginModel& Model() { return model_; }
  void OnIdle();
  // OK: closes with OK when the password matches, else shows the failure.
  void OKButtonClick();

  QLabel *LoginLabel = nullptr, *PasswordLabel = nullptr, *ExceptionLabel = nullptr;
  QComboBox* LoginComboBox = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QToolButton* ShowPasswordButton = nullptr;
  QPushButton *OKButton = nullptr, *CancelButton = nullptr;

 private:
  TLoginModel model_;
  std::unique_ptr<TIdleScope> idle_;
};

}  // namespace mrl
