/*
 * Builds three modal dialogs in code and ties their widgets to models that hold the rules.
 * EditUsers, EditUser and LoginUser each put a form on the stack, run it and, on OK, let its model
 * write the result; until then the caller's object stays as it was. In the users dialog a command
 * typically takes the selected row, lets the model check the rule, asks the user, changes the
 * model and redraws the grid. That dialog opens the other two through replaceable callbacks and
 * hands them its model's copies, not the program's users.
 */
#include "shell/UserForms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "widgets/TranslateUI.h"
#include "widgets/ApplicationIdle.h"
#include "widgets/AttachableFrame.h"
#include "widgets/Messages.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"

namespace mrl {

namespace {

// Converts UTF-8 program text to the UTF-16 of QString; toStdString is the way back.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Two hidden-text fields under one caption (the password change).
bool InputTwoPasswords(std::string& aFirst, std::string& aSecond) {
  QDialog form(QApplication::activeWindow());
  form.setObjectName("PasswordQueryForm");
  form.setWindowTitle(Q(LoadResString(rsChangePassword)));
  // The widgets and layouts below end up owned by form, so each return deletes them with it.
  auto* layout = new QVBoxLayout(&form);
  auto* fields = new QFormLayout;
  auto* first = new QLineEdit(&form);
  auto* second = new QLineEdit(&form);
  first->setEchoMode(QLineEdit::Password);
  second->setEchoMode(QLineEdit::Password);
  fields->addRow(Q(LoadResString(rsNewPassword)), first);
  fields->addRow(Q(LoadResString(rsRepeatNewPassword)), second);
  layout->addLayout(fields);
  QPushButton *ok = nullptr, *cancel = nullptr;
  AddOKCancelButtons(&form, layout, ok, cancel);
  cancel->setText(Q(LoadResString(rsCancelButton)));
  QObject::connect(ok, &QPushButton::clicked, &form, &QDialog::accept);
  // On cancel the caller's strings stay untouched. Whether the two entries agree is not checked
  // here but in TUsersDialogModel::ChangePassword.
  if (form.exec() != QDialog::Accepted) return false;
  aFirst = first->text().toStdString();
  aSecond = second->text().toStdString();
  return true;
}

}  // namespace

// ---- Users dialog.

TUserForm::TUserForm(const TUserList& aUsers) : QDialog(QApplication::activeWindow()), model_(aUsers) {
  setObjectName("UserForm");
  setWindowTitle("Пользователи и права");
  setMinimumSize(480, 360);
  auto* layout = new QVBoxLayout(this);
  auto* toolBar = new QWidget(this);
  toolBar->setObjectName("UsersAndPermissionsToolBar");
  auto* bar = new QHBoxLayout(toolBar);
  bar->setContentsMargins(0, 0, 0, 0);
  AddUserSpeedButton = SpeedButton(toolBar, "AddUserSpeedButton", "Добавить пользователя", "+");
  EditUserSpeedButton = SpeedButton(toolBar, "EditUserSpeedButton", "Редактировать пользователя", "✎");
  DeleteUserSpeedButton = SpeedButton(toolBar, "DeleteUserSpeedButton", "Удалить пользователя", "−");
  LoginUserSpeedButton =
      SpeedButton(toolBar, "LoginUserSpeedButton", "Войти в систему под выбранным пользователем", "→");
  ChangePasswordSpeedButton = SpeedButton(toolBar, "ChangePasswordSpeedButton", "Сменить пароль пользователя", "***");
  LogoutUserSpeedButton = SpeedButton(toolBar, "LogoutUserSpeedButton", "Выйти из системы", "←");
  for (QToolButton* b : {AddUserSpeedButton, EditUserSpeedButton, DeleteUserSpeedButton, LoginUserSpeedButton,
                         ChangePasswordSpeedButton, LogoutUserSpeedButton})
    bar->addWidget(b);
  bar->addStretch(1);
  layout->addWidget(toolBar);
  // The four columns must stay in step with the header labels, the column names and the cells
  // array in Refresh.
  UsersAndPermissionsStringGrid = new QTableWidget(0, 4, this);
  UsersAndPermissionsStringGrid->setObjectName("UsersAndPermissionsStringGrid");
  // SelectedRow relies on these two settings: selectedRows() reports only rows selected across all
  // columns, and single selection leaves at most one of them.
  UsersAndPermissionsStringGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  UsersAndPermissionsStringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  UsersAndPermissionsStringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  UsersAndPermissionsStringGrid->verticalHeader()->hide();
  UsersAndPermissionsStringGrid->setHorizontalHeaderLabels({"Пользователь", "Права", "Объекты", "Дополнительно"});
  SetColumnNames(UsersAndPermissionsStringGrid,
                 {"UserStringColumn", "PermissionsStringColumn", "ObjectsStringColumn", "AdditionalStringColumn"});
  layout->addWidget(UsersAndPermissionsStringGrid, 1);
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  QObject::connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  // The model's rules report a refusal by throwing, and Qt does not support exceptions leaving a
  // slot, so the commands run inside Guarded. The returned lambda copies aCommand, since guard's
  // own call is long over when the button is clicked.
  const auto guard = [this](void (TUserForm::*aCommand)()) {
    return [this, aCommand] { Guarded([&] { (this->*aCommand)(); }); };
  };
  QObject::connect(AddUserSpeedButton, &QToolButton::clicked, this, guard(&TUserForm::AddUserClick));
  QObject::connect(EditUserSpeedButton, &QToolButton::clicked, this, guard(&TUserForm::EditUserClick));
  QObject::connect(DeleteUserSpeedButton, &QToolButton::clicked, this, guard(&TUserForm::DeleteUserClick));
  QObject::connect(LoginUserSpeedButton, &QToolButton::clicked, this, guard(&TUserForm::LoginUserClick));
  QObject::connect(ChangePasswordSpeedButton, &QToolButton::clicked, this, guard(&TUserForm::ChangePasswordClick));
  QObject::connect(LogoutUserSpeedButton, &QToolButton::clicked, this, guard(&TUserForm::LogoutUserClick));
  // The first press of the double click has already selected the row, so both commands find it
  // through SelectedRow. Without a logged-in administrator editing would be refused, hence the
  // log-in instead.
  QObject::connect(UsersAndPermissionsStringGrid, &QTableWidget::cellDoubleClicked, this, [this](int, int) {
    Guarded([this] {
      if (model_.LoggedAdministratorExists())
        EditUserClick();
      else
        LoginUserClick();
    });
  });
  // Set here and not in the header like the other two callbacks, because InputTwoPasswords is
  // local to this file.
  InputPasswordsProc = InputTwoPasswords;
  UsersAndPermissionsStringGrid->setWordWrap(false);
  TranslateForm(this, "TUserForm");
  // The rows must be in the grid before the window is widened to fit them.
  Refresh();
  WidenToFitGrid(this, UsersAndPermissionsStringGrid);
}

TUserForm::~TUserForm() = default;

// Rebuilds the grid from the model; row r always shows the model's user r, which lets the commands
// pass a row as an index. The selection is kept by position, not by user: after deleting row 1 of
// 4, row 1 is selected again and now shows the next user. After deleting row 3 of 4, index 3 is
// out of range and is not selected here. setItem hands the new item to the grid, which deletes the
// one it replaces.
void TUserForm::Refresh() {
  const int selected = SelectedRow();
  const auto rows = model_.Rows();
  auto* grid = UsersAndPermissionsStringGrid;
  grid->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const std::string* cells[] = {&rows[r].Name, &rows[r].Permissions, &rows[r].Objects, &rows[r].Additional};
    for (int c = 0; c < 4; ++c) grid->setItem(r, c, new QTableWidgetItem(Q(*cells[c])));
  }
  if (selected >= 0 && selected < grid->rowCount()) grid->selectRow(selected);
  SizeColumnsToTexts(grid);
}

// Columns as wide as their texts, so no summary is cut; the spare width
// goes to the last.
void TUserForm::resizeEvent(QResizeEvent* aEvent) {
  QDialog::resizeEvent(aEvent);
  SizeColumnsToTexts(UsersAndPermissionsStringGrid);
}

// Gives -1 without a selection; TUsersDialogModel::User turns that into null, so the commands need
// one check for both cases.
int TUserForm::SelectedRow() const {
  const auto rows = UsersAndPermissionsStringGrid->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

void TUserForm::SelectRow(int aRow) { UsersAndPermissionsStringGrid->selectRow(aRow); }

// NewUser throws before any dialog opens if the administrator rule is broken. The new user stays
// outside the list until the editor returns true, so a cancelled editor leaves no half-made entry.
// The callback is tested first because calling an empty std::function throws.
void TUserForm::AddUserClick() {
  bool first = false;
  auto user = model_.NewUser(first);
  if (first) ShowMessage(LoadResString(rsFirstUserIsAdministrator));
  if (EditUserProc && EditUserProc(*user, true)) model_.Append(std::move(user));
  Refresh();
}

// With nothing selected it ends quietly, before the rule could raise a message. The editor writes
// straight into the model's copy, so there is nothing to put back into the list.
void TUserForm::EditUserClick() {
  const auto user = model_.User(SelectedRow());
  if (!user) return;
  model_.AssertAdministrator();
  if (EditUserProc && EditUserProc(*user, false)) Refresh();
}

// The rule is checked before the question, so nobody confirms a deletion that is then refused. The
// row stays valid across the question because the list is changed only afterwards.
void TUserForm::DeleteUserClick() {
  const int row = SelectedRow();
  const auto user = model_.User(row);
  if (!user) return;
  model_.AssertDeletePossible(row);
  if (!AskYesNo(FormatText(rsDeleteUser, user->Name()), true)) return;
  model_.Delete(row);
  Refresh();
}

// Needs no administrator, as this is how one gets logged in. The callback receives the dialog's
// own list, so the new log-in reaches the program only if the users dialog is closed with OK.
void TUserForm::LoginUserClick() {
  const auto user = model_.User(SelectedRow());
  if (!user || user->Logged()) return;
  if (LoginProc) LoginProc(model_.Users(), user->Name());
  Refresh();
}

// The administrator rule is checked here so that no password is asked for in vain; the model
// checks it again, then compares the entries and stores the hash.
void TUserForm::ChangePasswordClick() {
  const int row = SelectedRow();
  if (!model_.User(row)) return;
  model_.AssertAdministrator();
  std::string first, second;
  if (!InputPasswordsProc || !InputPasswordsProc(first, second)) return;
  model_.ChangePassword(row, first, second);
  Refresh();
}

void TUserForm::LogoutUserClick() {
  model_.Logout();
  Refresh();
}

// Cancelling drops the form with its copies, and with them every edit, deletion, log-in and
// log-out made in the dialog.
bool EditUsers(TUserList& aUsers) {
  TUserForm form(aUsers);
  if (form.exec() != QDialog::Accepted) return false;
  form.Model().Commit(aUsers);
  return true;
}

// ---- One user.

TUserSettingsForm::TUserSettingsForm(const TUser& aUser, bool aShowPassword)
    : QDialog(QApplication::activeWindow()), model_(aUser, aShowPassword) {
  setObjectName("UserSettingsForm");
  setWindowTitle("Пользователь");
  setMinimumSize(320, 320);
  auto* layout = new QVBoxLayout(this);
  NameLabel = new QLabel("Пользователь", this);
  NameLabel->setObjectName("NameLabel");
  NameEdit = new QLineEdit(this);
  NameEdit->setObjectName("NameEdit");
  PasswordLabel = new QLabel("Пароль", this);
  PasswordLabel->setObjectName("PasswordLabel");
  PasswordEdit = new QLineEdit(this);
  PasswordEdit->setObjectName("PasswordEdit");
  PasswordEdit->setEchoMode(QLineEdit::Password);
  for (QWidget* w : std::initializer_list<QWidget*>{NameLabel, NameEdit, PasswordLabel, PasswordEdit}) layout->addWidget(w);
  PermissionsGroupBox = new QGroupBox("Права", this);
  PermissionsGroupBox->setObjectName("PermissionsGroupBox");
  auto* permissions = new QVBoxLayout(PermissionsGroupBox);
  PermissionsButton = new QPushButton(PermissionsGroupBox);
  PermissionsButton->setObjectName("PermissionsButton");
  AllPermissionsCheckBox = new QCheckBox("Все права", PermissionsGroupBox);
  AllPermissionsCheckBox->setObjectName("AllPermissionsCheckBox");
  permissions->addWidget(PermissionsButton);
  permissions->addWidget(AllPermissionsCheckBox);
  layout->addWidget(PermissionsGroupBox);
  ObjectsGroupBox = new QGroupBox("Объекты", this);
  ObjectsGroupBox->setObjectName("ObjectsGroupBox");
  auto* objects = new QVBoxLayout(ObjectsGroupBox);
  ObjectsButton = new QPushButton(ObjectsGroupBox);
  ObjectsButton->setObjectName("ObjectsButton");
  AllObjectsCheckBox = new QCheckBox("Все объекты", ObjectsGroupBox);
  AllObjectsCheckBox->setObjectName("AllObjectsCheckBox");
  objects->addWidget(ObjectsButton);
  objects->addWidget(AllObjectsCheckBox);
  layout->addWidget(ObjectsGroupBox);
  layout->addStretch(1);
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  OKButton->setDefault(true);
  QObject::connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  TranslateForm(this, "TUserSettingsForm");

  // Hidden when an existing user is edited; WriteBack then leaves the stored password hash alone,
  // following the same flag.
  PasswordLabel->setVisible(aShowPassword);
  PasswordEdit->setVisible(aShowPassword);
  AllPermissionsCheckBox->setEnabled(model_.AllBoxesEnabled());
  AllObjectsCheckBox->setEnabled(model_.AllBoxesEnabled());
  // The widgets are filled before the toggled handlers are connected, so loading does not write to
  // the working user. An administrator's boxes, for example, show ticked even if the user's own
  // flags are off, and setChecked would otherwise pass that tick to SetAllPermissions.
  NameEdit->setText(Q(model_.Name));
  AllPermissionsCheckBox->setChecked(model_.AllPermissions);
  AllObjectsCheckBox->setChecked(model_.AllObjects);
  RefreshButtons();
  NameEdit->setFocus();
  QObject::connect(AllPermissionsCheckBox, &QCheckBox::toggled, this, [this](bool aOn) {
    model_.SetAllPermissions(aOn);
    RefreshButtons();
  });
  QObject::connect(AllObjectsCheckBox, &QCheckBox::toggled, this, [this](bool aOn) {
    model_.SetAllObjects(aOn);
    RefreshButtons();
  });
  QObject::connect(PermissionsButton, &QPushButton::clicked, this, [this] { Guarded([this] { PermissionsButtonClick(); }); });
  QObject::connect(ObjectsButton, &QPushButton::clicked, this, [this] { Guarded([this] { ObjectsButtonClick(); }); });
  // Created last, since OnIdle uses the buttons and the model. idle_ is declared after model_, so
  // it is destroyed before the model and before the child widgets.
  idle_ = std::make_unique<TIdleScope>([this] { OnIdle(); });
}

// Defined here because the header only declares TIdleScope, and unique_ptr needs the complete type
// to delete it.
TUserSettingsForm::~TUserSettingsForm() = default;

void TUserSettingsForm::RefreshButtons() {
  PermissionsButton->setText(Q(model_.Working().PermissionsText()));
  ObjectsButton->setText(Q(model_.Working().ObjectsText()));
}

// A list button is of use only while its "all" box is off: ticking the box updates the model, and
// the next idle pass greys the button.
void TUserSettingsForm::OnIdle() {
  PermissionsButton->setEnabled(model_.PermissionsButtonEnabled());
  ObjectsButton->setEnabled(model_.ObjectsButtonEnabled());
}

// Row i, check i and the permission with ordinal i belong together, so the rows must be shown in
// the model's order. On cancel the local checks are dropped.
void TUserSettingsForm::PermissionsButtonClick() {
  std::vector<bool> checks = model_.PermissionChecks();
  if (!CheckStringGridRows(LoadResString(rsUserPermissionsCaption), {LoadResString(rsPermissionColumn)},
                           model_.PermissionRows(), checks))
    return;
  model_.SetPermissionChecks(checks);
  RefreshButtons();
}

// objects and rows grow in the same pass, so one index means the same window in both and in
// checks. GUID and caption are copied, so no frame pointer is needed after the modal grid has run.
void TUserSettingsForm::ObjectsButtonClick() {
  std::vector<TUserSettingsModel::TObject> objects;
  std::vector<std::vector<std::string>> rows;
  for (TAttachableFrame* f : TAttachableFrame::AttachableFrames())
    if (f->Persistent()) {
      objects.push_back({f->GUID(), f->Caption()});
      rows.push_back({f->Caption()});
    }
  std::vector<bool> checks = model_.ObjectChecks(objects);
  if (!CheckStringGridRows(LoadResString(rsUserObjectsCaption), {LoadResString(rsObjectColumn)}, rows, checks)) return;
  model_.SetObjectChecks(objects, checks);
  RefreshButtons();
}

// Name and password have no change handlers, so this is where they reach the model; without it
// WriteBack would store the name the dialog opened with.
void TUserSettingsForm::Collect() {
  model_.Name = NameEdit->text().toStdString();
  model_.Password = PasswordEdit->text().toStdString();
  model_.AllPermissions = AllPermissionsCheckBox->isChecked();
  model_.AllObjects = AllObjectsCheckBox->isChecked();
}

bool EditUser(TUser& aUser, bool aShowPassword) {
  TUserSettingsForm form(aUser, aShowPassword);
  if (form.exec() != QDialog::Accepted) return false;
  form.Collect();
  form.Model().WriteBack(aUser);
  return true;
}

// ---- Log-in.

TLoginForm::TLoginForm(TUserList& aUsers, const std::string& aLastUserName)
    : QDialog(QApplication::activeWindow(), Qt::Dialog | Qt::WindowStaysOnTopHint), model_(aUsers, aLastUserName) {
  setObjectName("LoginForm");
  setWindowTitle("Вход в систему");
  setMinimumSize(320, 180);
  auto* layout = new QVBoxLayout(this);
  LoginLabel = new QLabel("Пользователь", this);
  LoginLabel->setObjectName("LoginLabel");
  LoginComboBox = new QComboBox(this);
  LoginComboBox->setObjectName("LoginComboBox");
  PasswordLabel = new QLabel("Пароль", this);
  PasswordLabel->setObjectName("PasswordLabel");
  auto* passwordRow = new QHBoxLayout;
  PasswordEdit = new QLineEdit(this);
  PasswordEdit->setObjectName("PasswordEdit");
  PasswordEdit->setEchoMode(QLineEdit::Password);
  ShowPasswordButton = SpeedButton(this, "ShowPasswordButton", "Показать пароль", "◉");
  passwordRow->addWidget(PasswordEdit, 1);
  passwordRow->addWidget(ShowPasswordButton);
  ExceptionLabel = new QLabel(this);
  ExceptionLabel->setObjectName("ExceptionLabel");
  ExceptionLabel->setAlignment(Qt::AlignCenter);
  ExceptionLabel->setStyleSheet("color: red;");
  ExceptionLabel->hide();
  layout->addWidget(LoginLabel);
  layout->addWidget(LoginComboBox);
  layout->addWidget(PasswordLabel);
  layout->addLayout(passwordRow);
  layout->addWidget(ExceptionLabel);
  layout->addStretch(1);
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  OKButton->setDefault(true);
  // Not connected to accept directly: a wrong password has to keep the dialog open.
  QObject::connect(OKButton, &QPushButton::clicked, this, [this] { Guarded([this] { OKButtonClick(); }); });
  // The password is readable only while the button is held down.
  QObject::connect(ShowPasswordButton, &QToolButton::pressed, this, [this] { PasswordEdit->setEchoMode(QLineEdit::Normal); });
  QObject::connect(ShowPasswordButton, &QToolButton::released, this, [this] { PasswordEdit->setEchoMode(QLineEdit::Password); });
  TranslateForm(this, "TLoginForm");
  // Items go in by the model's order, so a combo box index is also the index for PasswordMatches
  // and Apply. A combo box makes its first item current by itself; setting -1 clears that when the
  // last user's name was not found, and OnIdle then disables OK until someone is chosen.
  for (const std::string& name : model_.Names()) LoginComboBox->addItem(Q(name));
  LoginComboBox->setCurrentIndex(model_.InitialSelection());
  PasswordEdit->setFocus();
  idle_ = std::make_unique<TIdleScope>([this] { OnIdle(); });
}

TLoginForm::~TLoginForm() = default;

void TLoginForm::OnIdle() { OKButton->setEnabled(LoginComboBox->currentIndex() >= 0); }

// The index is tested again because the button's state is refreshed only at idle time. On a
// mismatch the typed text stays in the field, which gets the focus for another try.
void TLoginForm::OKButtonClick() {
  const int index = LoginComboBox->currentIndex();
  if (index < 0) return;
  if (!model_.PasswordMatches(index, PasswordEdit->text().toStdString())) {
    PasswordEdit->setFocus();
    ExceptionLabel->setText(Q(LoadResString(rsIncorrectPassword)));
    ExceptionLabel->show();
    return;
  }
  accept();
}

// The form still exists after exec returns, so the choice can be read from its combo box. Checking
// the password changes no user; Apply does that here.
bool LoginUser(TUserList& aUsers, const std::string& aLastUserName) {
  TLoginForm form(aUsers, aLastUserName);
  if (form.exec() != QDialog::Accepted) return false;
  const int index = form.LoginComboBox->currentIndex();
  if (index < 0) return false;
  form.Model().Apply(index);
  return true;
}

}  // namespace mrl
