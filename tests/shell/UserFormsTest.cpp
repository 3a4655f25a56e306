// Do the users dialog, the one-user dialog and the log-in dialog keep the administrator rule, write only on OK, and log in only with the right password?
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <filesystem>

#include "widgets/ApplicationIdle.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"
#include "shell/UserForms.h"
#include "widgets/WidgetsTestSupport.h"

namespace mrl {
namespace {

// Tests the user list's rules first on the models and then through the dialogs, with modal dialogs
// and message boxes answered by the test. The models work on their own copy of the users, so the
// tests check again and again that the caller's list changes only at Commit or WriteBack. Most
// tests build their users with MakeUser, which leaves them logged out, and log one in where the
// administrator rule has to be met. The last tests switch the language and measure whether the
// grids' texts fit. As the language is shared by the whole process, a test that changes it has to
// set it back.
std::shared_ptr<TUser> MakeUser(const std::string& aName, const std::string& aPassword, bool aAdmin = false) {
  auto u = std::make_shared<TUser>();
  u->SetName(aName);
  u->SetPasswordHash(TUser::HashPassword(aPassword));
  u->SetAdmin(aAdmin);
  return u;
}

// GoogleTest builds a new fixture for each test, so every test begins with its own configuration
// and an empty message recorder. The recorder takes the place of message boxes: it keeps the
// requests and replies with its Answer.
class UserFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterShellTexts();
    // The expected texts are Russian, so the language is set here and not left to whichever test
    // ran before.
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  test::TTempConfig config;
  test::TMessageRecorder messages;
};

TEST_F(UserFormsTest, AdministratorRuleGuardsTheCommands) {
  const std::string refused = "Только администратор может управлять списком пользователей!";
  // An empty list lets anybody create the first user: an administrator, logged in.
  TUserList empty;
  // With no users there is no administrator to ask for, so NewUser passes, sets the flag and
  // returns a user who is already administrator and logged in. Without that log-in the very next
  // command would be refused.
  TUsersDialogModel first(empty);
  bool isFirst = false;
  auto admin = first.NewUser(isFirst);
  EXPECT_TRUE(isFirst);
  EXPECT_TRUE(admin->Admin());
  EXPECT_TRUE(admin->Logged());

  TUserList users;
  users.Add(MakeUser("Админ", "secret", true));
  users.Add(MakeUser("Оператор", ""));
  // Nobody in this list is logged in, the administrator included, so each command below has to be
  // refused.
  TUsersDialogModel model(users);
  // A command that returns normally fails the test, and so does one refused with another text.
  // Comparing what() with a std::string compares the characters, not the pointers.
  const auto expectRefused = [&](const std::function<void()>& aCommand) {
    try {
      aCommand();
      ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), refused);
    }
  };
  bool f = false;
  expectRefused([&] { model.NewUser(f); });
  expectRefused([&] { model.AssertAdministrator(); });  // Edit
  expectRefused([&] { model.AssertDeletePossible(1); });
  // The two passwords are equal, so only the administrator rule can be the reason for the refusal.
  // The hash checked next shows that nothing was changed before the exception.
  expectRefused([&] { model.ChangePassword(1, "a", "a"); });
  EXPECT_EQ(model.User(1)->PasswordHash(), TUser::HashPassword(""));
  // Logging in as the administrator in the same dialog allows them.
  TLoginModel login(model.Users(), "админ");
  EXPECT_EQ(login.InitialSelection(), 0);  // names compared without case
  EXPECT_FALSE(login.PasswordMatches(0, "wrong"));
  ASSERT_TRUE(login.PasswordMatches(0, "secret"));
  // The log-in works on the model's own users, so it satisfies the rule for this model at once,
  // while the user in the program's list stays logged out, as the last line of the test checks.
  login.Apply(0);
  EXPECT_NO_THROW(model.NewUser(f));
  EXPECT_NO_THROW(model.AssertDeletePossible(1));
  // The administrator cannot go while others remain.
  try {
    // Being logged in as administrator isn't enough here: the operator is still in the list. Once
    // he is deleted, the same call passes.
    model.AssertDeletePossible(0);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Нельзя удалить администратора пока в списке остаются другие пользователи!");
  }
  model.Delete(1);
  EXPECT_NO_THROW(model.AssertDeletePossible(0));  // the only user may go
  // The program's list is untouched until OK.
  EXPECT_EQ(users.Count(), 2u);
  EXPECT_FALSE(users[0]->Logged());
}

// Follows one set of edits through Commit: a changed password, a deleted user and that user's
// settings folder, with the order of the others kept.
TEST_F(UserFormsTest, PasswordChangeAndCommitKeepOrderAndRemoveDeletedUsersFolders) {
  TUserList users;
  users.Add(MakeUser("Первый", "", true));
  users.Add(MakeUser("Второй", "x"));
  users.Add(MakeUser("Третий", "y"));
  // The model takes over the logged-in state from the list, so the administrator rule is met
  // without a log-in dialog.
  users[0]->SetLogged(true);
  // Taken now because Commit removes this user from the list, and the folder is named after the
  // GUID.
  const TGUID second = users[1]->GUID();
  const auto folder = std::filesystem::path(TAttachableFrame::KindConfigDirectory("gridstatistics")) / GUIDToString(second);
  std::filesystem::create_directories(folder);
  {
    // Cancel: nothing changes, the folder stays.
    TUsersDialogModel cancelled(users);
    cancelled.Delete(1);
  }
  EXPECT_TRUE(std::filesystem::exists(folder));
  TUsersDialogModel model(users);
  // The new password and its repetition differ, so the change is refused although the
  // administrator is logged in.
  EXPECT_THROW(model.ChangePassword(2, "новый", "другой"), std::runtime_error);
  // Index 2 is still "Третий" here. After Delete(1) he moves up to index 1, where the checks after
  // Commit find him.
  model.ChangePassword(2, "новый", "новый");
  model.Delete(1);
  model.Commit(users);
  ASSERT_EQ(users.Count(), 2u);
  EXPECT_EQ(users[0]->Name(), "Первый");
  EXPECT_EQ(users[1]->Name(), "Третий");
  EXPECT_EQ(users[1]->PasswordHash(), TUser::HashPassword("новый"));
  // The folder goes at Commit, not at Delete: the cancelled model above deleted the same user and
  // left it in place.
  EXPECT_FALSE(std::filesystem::exists(folder));
  // Twice without changes: the same order.
  TUsersDialogModel again(users);
  again.Commit(users);
  EXPECT_EQ(users[0]->Name(), "Первый");
  EXPECT_EQ(users[1]->Name(), "Третий");
  // The grid's additional column.
  TUsersDialogModel rows(users);
  // The first user is logged in and an administrator, which gives both words in this order; the
  // second is neither, so his text is empty.
  EXPECT_EQ(rows.Rows()[0].Additional, "Совершён вход, Администратор");
  EXPECT_EQ(rows.Rows()[1].Additional, "");
}

TEST_F(UserFormsTest, LoginDialogAcceptsTheRightPasswordAndShowsAWrongOne) {
  TUserList users;
  users.Add(MakeUser("Иван", "пароль"));
  users.Add(MakeUser("Пустой", ""));
  {
    // The last user's name is matched without regard to case, so "ПУСТОЙ" selects "Пустой" at
    // index 1.
    TLoginForm form(users, "ПУСТОЙ");
    EXPECT_EQ(form.LoginComboBox->currentIndex(), 1);
    form.LoginComboBox->setCurrentIndex(0);
    form.PasswordEdit->setText("неверный");
    QTest::mouseClick(form.OKButton, Qt::LeftButton);
    EXPECT_NE(form.result(), QDialog::Accepted);
    // The form is never shown, so isVisible() would be false for every child. isHidden() asks only
    // whether the label itself is hidden.
    EXPECT_FALSE(form.ExceptionLabel->isHidden());
    EXPECT_EQ(form.ExceptionLabel->text().toStdString(), "Неверный пароль!");
    EXPECT_TRUE(messages.Requests.empty());  // shown inside, not in a box
    form.PasswordEdit->setText("пароль");
    QTest::mouseClick(form.OKButton, Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Accepted);
  }
  // Through the dialog function: an empty password for a user created with one.
  test::WhenModal([](QWidget* aModal) {
    // Handed over before LoginUser is called, because that call doesn't return until its modal
    // dialog is closed.
    auto* form = dynamic_cast<TLoginForm*>(aModal);
    ASSERT_NE(form, nullptr);
    // The password field is left as it is. "Пустой" was created with an empty password, so OK is
    // accepted.
    QTest::mouseClick(form->OKButton, Qt::LeftButton);
  });
  EXPECT_TRUE(LoginUser(users, "Пустой"));
  EXPECT_TRUE(users[1]->Logged());
  EXPECT_FALSE(users[0]->Logged());
  // Cancel changes nothing.
  test::WhenModal([](QWidget* aModal) { static_cast<QDialog*>(aModal)->reject(); });
  // The cancelled dialog returns false, and the earlier log-in of the other user stays in force.
  EXPECT_FALSE(LoginUser(users, "Иван"));
  EXPECT_TRUE(users[1]->Logged());
  // An unknown last user: no selection, OK disabled on the next idle pass.
  TLoginForm unknown(users, "Никто");
  EXPECT_EQ(unknown.LoginComboBox->currentIndex(), -1);
  // The button's state is brought up to date in the idle pass, not in the constructor, so the test
  // has to run one before looking.
  RunApplicationIdle();
  EXPECT_FALSE(unknown.OKButton->isEnabled());
}

// Drives the users dialog from an empty list through adding, logging out, a refusal, logging in
// again and deleting. The model behind the form carries the state from step to step, so the order
// of the steps matters.
TEST_F(UserFormsTest, UsersDialogAddsTheFirstUserAsAdministrator) {
  TUserList users;
  TUserForm form(users);
  // Stands in for the one-user dialog; returning true means that it was closed with OK. The
  // password field is expected to be offered because the user is new.
  form.EditUserProc = [](TUser& aUser, bool aShowPassword) {
    EXPECT_TRUE(aShowPassword);
    aUser.SetName("Главный");
    return true;
  };
  form.AddUserClick();
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Первый создаваемый пользователь является администратором и "
                                                       "имеет полные права на действия с программой"});
  ASSERT_EQ(form.UsersAndPermissionsStringGrid->rowCount(), 1);
  EXPECT_EQ(form.UsersAndPermissionsStringGrid->item(0, 0)->text().toStdString(), "Главный");
  EXPECT_EQ(form.UsersAndPermissionsStringGrid->item(0, 3)->text().toStdString(), "Совершён вход, Администратор");
  // Logged out, the rule refuses and the button's failure is a message box.
  form.LogoutUserClick();
  // Drops the message about the first user, so the comparison below sees only the refusal.
  messages.Requests.clear();
  // Goes through the button and not the method: the exception thrown by the rule has to end as a
  // message box, and the grid has to stay as it was.
  QTest::mouseClick(form.AddUserSpeedButton, Qt::LeftButton);
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Только администратор может управлять списком пользователей!"});
  EXPECT_EQ(form.UsersAndPermissionsStringGrid->rowCount(), 1);
  // Deleting asks with No preselected.
  form.LoginProc = [](TUserList& aUsers, const std::string&) {
    aUsers[0]->SetLogged(true);
    return true;
  };
  form.SelectRow(0);
  form.LoginUserClick();
  messages.Requests.clear();
  // The answer No leaves the row in place; the same click with Yes then removes it.
  messages.Answer = false;
  form.DeleteUserClick();
  ASSERT_EQ(messages.Requests.size(), 1u);
  EXPECT_EQ(messages.Requests[0].Text, "Удалить пользователя \"Главный\"?");
  EXPECT_TRUE(messages.Requests[0].DefaultNo);
  EXPECT_EQ(form.UsersAndPermissionsStringGrid->rowCount(), 1);
  messages.Answer = true;
  form.DeleteUserClick();
  EXPECT_EQ(form.UsersAndPermissionsStringGrid->rowCount(), 0);
  // The row is gone, but the deleted user's GUID stays noted in the model.
  EXPECT_EQ(form.Model().DeletedUsersGUIDs().size(), 1u);
}

TEST_F(UserFormsTest, OneUserDialogFixesAnAdministratorsBoxesAndWritesOnlyOnOK) {
  auto admin = MakeUser("Админ", "", true);
  // The second argument decides whether the password can be edited: with false the field is
  // hidden, with true, as for the operator below, it is offered.
  TUserSettingsForm adminForm(*admin, false);
  EXPECT_FALSE(adminForm.AllPermissionsCheckBox->isEnabled());
  EXPECT_TRUE(adminForm.AllPermissionsCheckBox->isChecked());
  EXPECT_TRUE(adminForm.PasswordEdit->isHidden());

  auto user = MakeUser("Оператор", "old");
  TUserSettingsForm form(*user, true);
  EXPECT_FALSE(form.PasswordEdit->isHidden());
  RunApplicationIdle();
  EXPECT_TRUE(form.PermissionsButton->isEnabled());
  form.AllPermissionsCheckBox->setChecked(true);
  RunApplicationIdle();
  // With all permissions ticked there is nothing left to choose one by one, so the idle pass
  // disables the button and its text says so.
  EXPECT_FALSE(form.PermissionsButton->isEnabled());
  EXPECT_EQ(form.PermissionsButton->text().toStdString(), "Права: все права");
  // One flag for each permission, at the position of its enum value; here only the backup
  // permission is set.
  std::vector<bool> checks(UserPermissionCount, false);
  checks[static_cast<int>(TUserPermission::upBackup)] = true;
  form.Model().SetPermissionChecks(checks);
  form.NameEdit->setText("Новое имя");
  form.PasswordEdit->setText("");
  EXPECT_EQ(user->Name(), "Оператор");  // nothing written yet
  // Writing takes two steps: Collect brings the fields into the model, WriteBack brings the model
  // into the user. Until the second one the user keeps his old name.
  form.Collect();
  form.Model().WriteBack(*user);
  EXPECT_EQ(user->Name(), "Новое имя");
  // The password field was offered and left empty, so "old" is replaced by the empty password and
  // not kept.
  EXPECT_EQ(user->PasswordHash(), TUser::HashPassword(""));
  EXPECT_TRUE(user->AllPermissions());
  // The single permission is stored although all permissions are granted as well; neither setting
  // wipes out the other.
  EXPECT_TRUE(user->Permissions().Contains(TUserPermission::upBackup));
}

TEST_F(UserFormsTest, EnglishTwinsOfTheLoginForm) {
  TLanguageManager::GetInstance().SetEnglishLanguage();
  TUserList users;
  TLoginForm form(users, "");
  EXPECT_EQ(form.windowTitle().toStdString(), "Log in");
  EXPECT_EQ(form.LoginLabel->text().toStdString(), "User");
  EXPECT_EQ(form.CancelButton->text().toStdString(), "Cancel");
  TLanguageManager::GetInstance().SetRussianLanguage();
  // A second form is built after the switch, and its captions are expected in Russian.
  TLoginForm russian(users, "");
  EXPECT_EQ(russian.windowTitle().toStdString(), "Вход в систему");
  EXPECT_EQ(russian.CancelButton->text().toStdString(), "Отмена");
}

// Every cell and header of a grid whole: its text is no wider than its
// column; a failure names the first cut text.
std::string FirstCutText(QTableWidget* aGrid) {
  // Headers and cells can have different fonts, so each is measured with its own.
  const QFontMetrics cells(aGrid->font());
  const QFontMetrics headers(aGrid->horizontalHeader()->font());
  // The item delegate keeps the focus frame's margin and a pixel on each
  // side of the text.
  const int kMargins = 2 * (aGrid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, aGrid) + 1);
  // The margins count against the column: with a focus margin of 2 they are 2 * (2 + 1) = 6, so a
  // text 50 pixels wide needs a column of at least 56. Columns are walked from the left, the
  // header before its cells, and the first text that doesn't fit is returned.
  for (int c = 0; c < aGrid->columnCount(); ++c) {
    if (const QTableWidgetItem* h = aGrid->horizontalHeaderItem(c))
      if (headers.horizontalAdvance(h->text()) + kMargins > aGrid->columnWidth(c)) return h->text().toStdString();
    for (int r = 0; r < aGrid->rowCount(); ++r)
      if (const QTableWidgetItem* item = aGrid->item(r, c))
        if (cells.horizontalAdvance(item->text()) + kMargins > aGrid->columnWidth(c)) return item->text().toStdString();
  }
  // An empty result means that every text fits, which is why the tests compare with "".
  return {};
}

// One character of the Unicode block 0400 to 04FF is enough. Empty texts, digits and Latin letters
// give false, so callers skip cells that may be empty.
bool HasCyrillic(const QString& aText) {
  for (const QChar ch : aText)
    if (ch.unicode() >= 0x0400 && ch.unicode() <= 0x04FF) return true;
  return false;
}

// Opens the users dialog and the permissions list in each language, checks that no text is cut or
// left in the other language, and saves a picture of both.
TEST_F(UserFormsTest, GridsShowWholeTextsInBothLanguagesAndSaveScreenshots) {
  const std::string artifacts = MRL_BINARY_DIR "/test-artifacts/users";
  std::filesystem::create_directories(artifacts);
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "Russian");
    if (english)
      TLanguageManager::GetInstance().SetEnglishLanguage();
    else
      TLanguageManager::GetInstance().SetRussianLanguage();
    const std::string language = english ? "en" : "ru";
    TUserList users;
    auto admin = MakeUser("Administrator", "", true);
    admin->SetLogged(true);
    users.Add(admin);
    auto op = MakeUser("Operator", "");
    // Two permissions, so the operator's row and the permissions list have something to show
    // besides an administrator's full rights.
    op->SetPermissions({TUserPermission::upBackup, TUserPermission::upViewJournal});
    users.Add(op);
    TUserForm form(users);
    form.show();
    // Column widths and the scroll bar can be judged only when the window is really on the screen
    // and its pending events are handled.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QCoreApplication::processEvents();
    auto* grid = form.UsersAndPermissionsStringGrid;
    EXPECT_EQ(FirstCutText(grid), "");
    // The dialog opens wide enough for all of them.
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
    // Every caption in the interface's language (the names are the users').
    for (int c = 0; c < grid->columnCount(); ++c) {
      // Works in both directions: a Russian caption must contain Cyrillic, an English one must
      // not. Column 0 below is left out because names are the same in both languages.
      EXPECT_EQ(HasCyrillic(grid->horizontalHeaderItem(c)->text()), !english) << c;
      for (int r = 0; r < grid->rowCount(); ++r)
        if (c > 0 && !grid->item(r, c)->text().isEmpty())
          EXPECT_EQ(HasCyrillic(grid->item(r, c)->text()), !english) << r << c;
    }
    EXPECT_TRUE(form.grab().save(QString::fromStdString(artifacts + "/users_" + language + ".png")));

    // The permissions of one user, as the one-user dialog opens them.
    TUserSettingsModel model(*op, false);
    // The selection form gets a pointer to this vector, so it is declared before the form and
    // outlives it.
    std::vector<bool> checks = model.PermissionChecks();
    TStringGridSelectionForm permissions(LoadResString(rsUserPermissionsCaption), {LoadResString(rsPermissionColumn)},
                                         model.PermissionRows(), &checks);
    permissions.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&permissions));
    QCoreApplication::processEvents();
    EXPECT_EQ(FirstCutText(permissions.StringGrid), "");
    EXPECT_FALSE(permissions.StringGrid->horizontalScrollBar()->isVisible());
    for (int r = 0; r < permissions.StringGrid->rowCount(); ++r)
      EXPECT_EQ(HasCyrillic(permissions.StringGrid->item(r, 1)->text()), !english) << r;
    EXPECT_TRUE(permissions.grab().save(QString::fromStdString(artifacts + "/permissions_" + language + ".png")));
  }
  // The loop ends in English, so the shared language is set back to Russian.
  TLanguageManager::GetInstance().SetRussianLanguage();
}

}  // namespace
}  // namespace mrl
