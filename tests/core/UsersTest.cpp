// Guards program users: the users file, every permission and window check, login and the refusal messages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include <future>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/LanguageManager.h"
#include "core/Users.h"
#include "platform/Files.h"

namespace mrl {
namespace {

// Fixed GUIDs, because the expected file text spells them out; a user made without one gets a new
// GUID each time.
const TGUID kUser0GUID = StringToGUID("{01234567-89AB-CDEF-0123-456789ABCDEF}");
const TGUID kUser1GUID = StringToGUID("{FEDCBA98-7654-3210-FEDC-BA9876543210}");
const TGUID kWindowA = StringToGUID("{11111111-2222-3333-4444-555555555555}");
const TGUID kWindowB = StringToGUID("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
const TGUID kWindowC = StringToGUID("{99999999-8888-7777-6666-555555555555}");

// SHA-1 of zero bytes. A user with an empty password stores this text, which differs from having
// no hash at all.
constexpr const char* kHashOfEmpty = "DA851686A99384361448499F1C6478826881C54A";
constexpr const char* kHashOfParol = "561DFDBC6DF160350A8B2767461CB5C4D8E65373";  // "пароль" in UTF-8

// A minimal window that answers only what access checks and counts ask for: its GUID and whether
// it is persistent.
struct TFakeWindow : IUserObject {
  TFakeWindow(TGUID aGUID, bool aPersistent) : FGUID(aGUID), FPersistent(aPersistent) {}
  TGUID GUID() const override { return FGUID; }
  bool Persistent() const override { return FPersistent; }
  TGUID FGUID;
  bool FPersistent;
};

// Each test gets its own configuration folder, an empty users list and the
// language it found.
class UsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test name keep tests that run at the same time out of each
    // other's folders.
    dir_ = std::string(MRL_BINARY_DIR) + "/tests/users-test-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears what an interrupted run with the same process number may have left. The folder is not
    // created again, so a test starts without a users file.
    std::filesystem::remove_all(dir_);
    // Set before any load or save, so that the users file is looked for in this folder.
    SetConfigDirectoryOverride(dir_);
    Users = std::make_unique<TUserList>();
    // Remembered so that TearDown can put it back, since the language manager is shared by the
    // whole process.
    language_ = TLanguageManager::GetInstance().Language();
  }
  void TearDown() override {
    Users.reset();
    // A provider set by a test may refer to that test's local variables, so it must not stay
    // installed once the test is over.
    SetUserObjectsProvider(nullptr);
    SetConfigDirectoryOverride("");
    TLanguageManager::GetInstance().SetLanguage(language_);
    std::filesystem::remove_all(dir_);
  }

  std::string UsersFile() const { return dir_ + "/users.ini"; }
  void WriteUsersFile(const std::string& bytes) const {
    // SetUp leaves no folder behind, and a file stream does not create missing folders.
    std::filesystem::create_directories(dir_);
    // Binary mode keeps CR LF and stray bytes exactly as given. The temporary stream closes at the
    // end of the statement, so the bytes are in the file before the caller loads it.
    std::ofstream(UsersFile(), std::ios::binary) << bytes;
  }
  // The list and the caller share the same user, so setters called on the result later also change
  // the user in the list. Users stand in the order of the calls, and that order decides both login
  // and the current user.
  static std::shared_ptr<TUser> AddUser(const std::string& name, const std::string& password = "") {
    auto user = std::make_shared<TUser>();
    user->SetName(name);
    user->SetPasswordHash(TUser::HashPassword(password));
    Users->Add(user);
    return user;
  }

  std::string dir_;
  TLanguage language_ = TLanguage::Russian;
};

TEST_F(UsersTest, HashPasswordIsUpperCaseSHA1OfTheUTF8Bytes) {
  const struct {
    const char* password;
    const char* hash;
  } cases[] = {
      {"", kHashOfEmpty},
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"пароль", kHashOfParol},
      {"Пароль", "14F7C63CC1280F8F002ED45494EF2A6AFE165805"},
  };
  // The hash is taken over the bytes, so the two Cyrillic passwords that differ only in the case
  // of the first letter give unrelated hashes.
  for (const auto& c : cases) EXPECT_EQ(TUser::HashPassword(c.password), c.hash) << c.password;
}

// The file as the program has always written it: keys in this order, held
// permissions only, braced upper-case GUIDs, CR LF.
const std::string kUsersFileText =
    "[User0]\r\n"
    "GUID={01234567-89AB-CDEF-0123-456789ABCDEF}\r\n"
    "Name=Иван\r\n"
    "PasswordHash=561DFDBC6DF160350A8B2767461CB5C4D8E65373\r\n"
    "Admin=0\r\n"
    "upAddDeleteDevices=1\r\n"
    "upBackup=1\r\n"
    "upChangeLanguage=1\r\n"
    "AllPermissions=0\r\n"
    "Object0={11111111-2222-3333-4444-555555555555}\r\n"
    "Object1={AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}\r\n"
    "AllObjects=0\r\n"
    "\r\n"
    "[User1]\r\n"
    "GUID={FEDCBA98-7654-3210-FEDC-BA9876543210}\r\n"
    "Name=admin\r\n"
    "PasswordHash=DA851686A99384361448499F1C6478826881C54A\r\n"
    "Admin=1\r\n"
    "AllPermissions=1\r\n"
    "AllObjects=1\r\n"
    "\r\n";

TEST_F(UsersTest, SaveWritesTheFileFormatAndLoadPlusSaveKeepsItByteForByte) {
  // The first user holds single permissions and windows, the second only the "all" flags, so the
  // file shows both forms. The second section has no permission or Object keys.
  auto ivan = std::make_shared<TUser>(kUser0GUID);
  ivan->SetName("Иван");
  ivan->SetPasswordHash(TUser::HashPassword("пароль"));
  // Given out of order: the file lists them by ordinal.
  ivan->SetPermissions(
      {TUserPermission::upChangeLanguage, TUserPermission::upAddDeleteDevices, TUserPermission::upBackup});
  ivan->SetObjects({kWindowA, kWindowB});
  // Set on purpose: the expected text has no key for it, and the user must come back logged out.
  ivan->SetLogged(true);
  auto admin = std::make_shared<TUser>(kUser1GUID);
  admin->SetName("admin");
  admin->SetPasswordHash(TUser::HashPassword(""));
  admin->SetAdmin(true);
  admin->SetAllPermissions(true);
  admin->SetAllObjects(true);
  Users->Add(ivan);
  Users->Add(admin);

  // The test has not created the folder, so saving must work without one prepared by the caller.
  SaveUsers();
  EXPECT_EQ(TUser::UsersConfigFile(), UsersFile());
  ASSERT_EQ(ReadFileBytes(UsersFile()), kUsersFileText);

  // A new list makes sure that the values checked below come from the file and not from the
  // objects that were saved.
  Users = std::make_unique<TUserList>();
  EXPECT_EQ(LoadUsers(), "");
  ASSERT_EQ(Users->Count(), 2u);
  const auto u0 = (*Users)[0];
  const auto u1 = (*Users)[1];
  EXPECT_EQ(u0->GUID(), kUser0GUID);
  EXPECT_EQ(u0->Name(), "Иван");
  EXPECT_EQ(u0->PasswordHash(), kHashOfParol);
  EXPECT_FALSE(u0->Admin());
  EXPECT_EQ(u0->Permissions(), (TUserPermissions{TUserPermission::upAddDeleteDevices, TUserPermission::upBackup,
                                                 TUserPermission::upChangeLanguage}));
  EXPECT_FALSE(u0->AllPermissions());
  EXPECT_EQ(u0->Objects(), (std::vector<TGUID>{kWindowA, kWindowB}));
  EXPECT_FALSE(u0->AllObjects());
  EXPECT_FALSE(u0->Logged()) << "being logged in is never stored";
  EXPECT_EQ(u1->GUID(), kUser1GUID);
  EXPECT_EQ(u1->Name(), "admin");
  EXPECT_TRUE(u1->Admin());
  EXPECT_TRUE(u1->AllPermissions());
  // The flag for all permissions does not fill the set; the two are stored and read separately.
  EXPECT_TRUE(u1->Permissions().Empty());
  EXPECT_TRUE(u1->Objects().empty());
  EXPECT_TRUE(u1->AllObjects());

  // Saving what was just loaded shows that reading lost nothing and changed no order or spelling.
  SaveUsers();
  EXPECT_EQ(ReadFileBytes(UsersFile()), kUsersFileText);
}

TEST_F(UsersTest, LoadReadsTolerantlyAndStopsAtTheFirstMissingSection) {
  // For permissions, 1, 2, -1 and $1 count as held, while 0, "true" and an empty value do not.
  // UPBACKUP is found despite its case. Windows are read by number until one is missing: Object1
  // is not a GUID but keeps its place as the empty GUID, and Object3 is not reached because there
  // is no Object2.
  WriteUsersFile(
      "[User0]\r\n"
      "Name=first\r\n"
      "upAddDeleteDevices=1\r\n"
      "upEditDevicesCommonSettings=2\r\n"
      "upEditDevicesExchangeSettings=-1\r\n"
      "upEditDevicesNotificationsSettings=$1\r\n"
      "upEditDevicesDataExportSettings=0\r\n"
      "upAddDeleteChannels=true\r\n"
      "upEditChannels=\r\n"
      "UPBACKUP=1\r\n"
      "Admin=yes\r\n"
      "AllObjects=0x10\r\n"
      "Object0={11111111-2222-3333-4444-555555555555}\r\n"
      "Object1=not a guid\r\n"
      "Object3={AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}\r\n"
      "[User2]\r\n"
      "Name=unreachable\r\n");
  EXPECT_EQ(LoadUsers(), "");
  ASSERT_EQ(Users->Count(), 1u) << "User1 is missing, so User2 is never read";
  const auto u = (*Users)[0];
  EXPECT_EQ(u->GUID(), GUID_NULL) << "no GUID key gives the empty GUID";
  EXPECT_EQ(u->Name(), "first");
  EXPECT_EQ(u->PasswordHash(), "");
  EXPECT_FALSE(u->Admin()) << "not a number reads as false";
  EXPECT_FALSE(u->AllPermissions()) << "a missing key reads as false";
  EXPECT_TRUE(u->AllObjects()) << "any non-zero number is true";
  // Five of the eight permission lines in the file are held.
  EXPECT_EQ(u->Permissions(),
            (TUserPermissions{TUserPermission::upAddDeleteDevices, TUserPermission::upEditDevicesCommonSettings,
                              TUserPermission::upEditDevicesExchangeSettings,
                              TUserPermission::upEditDevicesNotificationsSettings, TUserPermission::upBackup}));
  EXPECT_EQ(u->Objects(), (std::vector<TGUID>{kWindowA, GUID_NULL})) << "numbered without gaps";
}

TEST_F(UsersTest, MissingFileMeansNoUsersAndEveryCheckPasses) {
  // SetUp has removed the folder, so there is no file. That is a normal start and gives an empty
  // report, not an error.
  EXPECT_EQ(LoadUsers(), "");
  EXPECT_EQ(Users->Count(), 0u);
  EXPECT_EQ(TUser::GetCurrent(), nullptr);
  // Walks through all permissions by ordinal, so a new one is covered as soon as
  // UserPermissionCount grows.
  for (int i = 0; i < UserPermissionCount; ++i) {
    const auto p = static_cast<TUserPermission>(i);
    EXPECT_TRUE(CurrentUserPermissionPresent(p)) << i;
    EXPECT_NO_THROW(AssertCurrentUserPermission(p)) << i;
  }
  EXPECT_TRUE(CurrentUserObjectAccessible(kWindowA));
  EXPECT_NO_THROW(AssertCurrentUserObjectAccessible(kWindowA, "Окно"));
  // Without a list at all, the same.
  Users.reset();
  // With the list gone, the checks still pass and the lookups give null.
  EXPECT_TRUE(CurrentUserPermissionPresent(TUserPermission::upBackup));
  EXPECT_TRUE(CurrentUserObjectAccessible(kWindowA));
  EXPECT_EQ(TUser::GetCurrent(), nullptr);
  EXPECT_EQ(FindUser(kUser0GUID), nullptr);
  EXPECT_EQ(AuthenticateUser("a", ""), nullptr);
  // Loading and saving, unlike the checks, need a list to work on and throw logic_error without
  // one.
  EXPECT_THROW(LoadUsers(), std::logic_error);
  EXPECT_THROW(SaveUsers(), std::logic_error);
}

TEST_F(UsersTest, UserPermissionAndWindowChecks) {
  // The last four flags are the expected answers. "All permissions" opens no window by itself, and
  // "all windows" grants no permission: that row has restore only because it holds it. An
  // administrator passes all four checks with nothing else set.
  const struct {
    const char* what;
    bool admin, allPermissions, allObjects;
    TUserPermissions permissions;
    std::vector<TGUID> objects;
    bool backup, restore, windowA, windowB;
  } cases[] = {
      // clang-format off
      {"nothing held", false, false, false, {}, {}, false, false, false, false},
      {"one permission, one window", false, false, false, {TUserPermission::upBackup}, {kWindowA},
       true, false, true, false},
      {"all permissions only", false, true, false, {}, {kWindowB}, true, true, false, true},
      {"all windows only", false, false, true, {TUserPermission::upRestore}, {}, false, true, true, true},
      {"administrator without keys", true, false, false, {}, {}, true, true, true, true},
      // clang-format on
  };
  for (const auto& c : cases) {
    TUser user;
    user.SetAdmin(c.admin);
    user.SetAllPermissions(c.allPermissions);
    user.SetAllObjects(c.allObjects);
    user.SetPermissions(c.permissions);
    user.SetObjects(c.objects);
    EXPECT_EQ(user.PermissionPresent(TUserPermission::upBackup), c.backup) << c.what;
    EXPECT_EQ(user.PermissionPresent(TUserPermission::upRestore), c.restore) << c.what;
    EXPECT_EQ(user.ObjectAccessible(kWindowA), c.windowA) << c.what;
    EXPECT_EQ(user.ObjectAccessible(kWindowB), c.windowB) << c.what;
    // The counts cover what is held one by one and ignore the flags, so the administrator's row
    // gives 0 and 0.
    EXPECT_EQ(user.GetUserPermissionsCount(), c.permissions.Count()) << c.what;
    EXPECT_EQ(user.GetUserObjectsCount(), static_cast<int>(c.objects.size())) << c.what;
  }
}

TEST_F(UsersTest, CurrentUserChecksFollowTheFirstLoggedInUser) {
  // Added first, so this user comes before the administrator whenever both are logged in.
  auto viewer = AddUser("viewer");
  viewer->SetPermissions({TUserPermission::upViewJournal});
  viewer->SetObjects({kWindowA});
  auto admin = AddUser("admin");
  admin->SetAdmin(true);

  // Users exist but nobody is logged in: everything is refused.
  EXPECT_EQ(TUser::GetCurrent(), nullptr);
  // The opposite of an empty list, where the same checks pass: one known user is enough to turn
  // protection on, even before login.
  for (int i = 0; i < UserPermissionCount; ++i) {
    const auto p = static_cast<TUserPermission>(i);
    EXPECT_FALSE(CurrentUserPermissionPresent(p)) << i;
    EXPECT_THROW(AssertCurrentUserPermission(p), EUserAccessDenied) << i;
  }
  EXPECT_FALSE(CurrentUserObjectAccessible(kWindowA));
  EXPECT_THROW(AssertCurrentUserObjectAccessible(kWindowA, "Окно"), EUserAccessDenied);

  // In the last row both are logged in and the viewer stands first, so the administrator's rights
  // do not count: backup and window B are refused.
  const struct {
    bool viewerLogged, adminLogged;
    const TUser* current;
    bool journal, backup, windowA, windowB;
  } cases[] = {
      {true, false, viewer.get(), true, false, true, false},
      {false, true, admin.get(), true, true, true, true},
      {true, true, viewer.get(), true, false, true, false},  // list order decides
  };
  for (const auto& c : cases) {
    // Both flags are set for each row, so nothing is left over from the row before.
    viewer->SetLogged(c.viewerLogged);
    admin->SetLogged(c.adminLogged);
    EXPECT_EQ(TUser::GetCurrent().get(), c.current);
    EXPECT_EQ(CurrentUserPermissionPresent(TUserPermission::upViewJournal), c.journal);
    EXPECT_EQ(CurrentUserPermissionPresent(TUserPermission::upBackup), c.backup);
    EXPECT_EQ(CurrentUserObjectAccessible(kWindowA), c.windowA);
    EXPECT_EQ(CurrentUserObjectAccessible(kWindowB), c.windowB);
    // Passes in all three rows: the viewer holds this permission and the administrator needs none.
    EXPECT_NO_THROW(AssertCurrentUserPermission(TUserPermission::upViewJournal));
    // The asserting form must agree with the yes-or-no form checked above it.
    if (c.backup)
      EXPECT_NO_THROW(AssertCurrentUserPermission(TUserPermission::upBackup));
    else
      EXPECT_THROW(AssertCurrentUserPermission(TUserPermission::upBackup), EUserAccessDenied);
    if (c.windowB)
      EXPECT_NO_THROW(AssertCurrentUserObjectAccessible(kWindowB, "B"));
    else
      EXPECT_THROW(AssertCurrentUserObjectAccessible(kWindowB, "B"), EUserAccessDenied);
  }
}

// Returns the message of the refusal. If the check passes, the result is a marker that matches no
// expected message, so the caller's comparison fails and shows why.
std::string RefusalOf(TUserPermission p) {
  try {
    AssertCurrentUserPermission(p);
  } catch (const EUserAccessDenied& e) {
    return e.what();
  }
  return "(not refused)";
}

TEST_F(UsersTest, RefusalMessagesNameThePermissionOrWindowInTheCurrentLanguage) {
  // Logged in but holding nothing, so each check below is refused and yields a message.
  AddUser("nobody")->SetLogged(true);
  auto& manager = TLanguageManager::GetInstance();

  manager.SetRussianLanguage();
  EXPECT_EQ(RefusalOf(TUserPermission::upBackup),
            "\"Создание резервной копии конфигурации и баз данных\" отсутствует в списке прав текущего пользователя!");
  try {
    AssertCurrentUserObjectAccessible(kWindowA, "Сводка №1");
    // Reached only when nothing was thrown. Without it, a check that let the user in would pass
    // the test silently.
    ADD_FAILURE() << "not refused";
  } catch (const EUserAccessDenied& e) {
    EXPECT_STREQ(e.what(), "Текущий пользователь не имеет доступа к объекту \"Сводка №1\"!");
  }

  manager.SetEnglishLanguage();
  EXPECT_EQ(RefusalOf(TUserPermission::upBackup),
            "\"Creating a backup copy of the configuration and databases\" was not allowed for the current user!");
  // This permission has no English caption, so its Russian one appears inside the English
  // sentence.
  EXPECT_EQ(RefusalOf(TUserPermission::upChangeLanguage),
            "\"Изменение языка программы\" was not allowed for the current user!");
  try {
    AssertCurrentUserObjectAccessible(kWindowA, "Summary 1");
    ADD_FAILURE() << "not refused";
  } catch (const EUserAccessDenied& e) {
    EXPECT_STREQ(e.what(), "The current user does not have access to the object \"Summary 1\"!");
  }
  // Loading gives the raw template; the two %s are left for the caller to fill in.
  EXPECT_EQ(LoadResString(rsUserReportCreatedBy), "report created by user %s %s");
}

TEST_F(UsersTest, AuthenticationNeedsTheExactNameAndPassword) {
  // Two users share a name on purpose, so login has to look past the first name that matches and
  // compare the password too.
  auto first = AddUser("Оператор", "пароль");
  auto second = AddUser("Оператор", "other");
  auto blank = AddUser("blank", "");
  auto lower = AddUser("lower");
  // The right digest in the wrong case: hashes are compared as text, and HashPassword produces
  // upper case.
  lower->SetPasswordHash("56629aa39b15a593c54ba55e808fb40cc131073f");  // "пароль", lower-case
  auto noHash = AddUser("nohash");
  // An empty password hashes to kHashOfEmpty, not to an empty text, so a user without a stored
  // hash can't log in with an empty password.
  noHash->SetPasswordHash("");

  const struct {
    const char* name;
    const char* password;
    const TUser* expected;
  } cases[] = {
      {"Оператор", "пароль", first.get()},
      {"Оператор", "other", second.get()},  // same name: the password picks
      {"оператор", "пароль", nullptr},      // names keep their case
      {"Оператор", "Пароль", nullptr},
      {"Оператор", "", nullptr},
      {"blank", "", blank.get()},
      {"blank", " ", nullptr},
      {"lower", "пароль", nullptr},  // a lower-case stored hash never matches
      {"nohash", "", nullptr},
      {"", "", nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AuthenticateUser(c.name, c.password).get(), c.expected) << c.name << " / " << c.password;

  // A duplicate of the first user behind it is never chosen.
  auto shadow = AddUser("Оператор", "пароль");
  EXPECT_EQ(AuthenticateUser("Оператор", "пароль").get(), first.get());
  // The GUID tells apart users who share a name and password; an unknown GUID gives null.
  EXPECT_EQ(FindUser(first->GUID()).get(), first.get());
  EXPECT_EQ(FindUser(NewGUID()), nullptr);
}

TEST_F(UsersTest, AssignCopiesEverythingButTheGUID) {
  TUser source;
  // Each flag is turned on and each set given one entry, so a field left out of Assign would show
  // up as a mismatch.
  source.SetName("source");
  source.SetPasswordHash(kHashOfEmpty);
  source.SetAdmin(true);
  source.SetPermissions({TUserPermission::upRestore});
  source.SetAllPermissions(true);
  source.SetObjects({kWindowC});
  source.SetAllObjects(true);
  source.SetLogged(true);
  TUser target(kUser1GUID);
  target.Assign(source);
  EXPECT_EQ(target.GUID(), kUser1GUID);
  EXPECT_EQ(target.Name(), "source");
  EXPECT_EQ(target.PasswordHash(), kHashOfEmpty);
  EXPECT_TRUE(target.Admin());
  EXPECT_EQ(target.Permissions(), TUserPermissions{TUserPermission::upRestore});
  EXPECT_TRUE(target.AllPermissions());
  EXPECT_EQ(target.Objects(), std::vector<TGUID>{kWindowC});
  EXPECT_TRUE(target.AllObjects());
  // The login state is copied between objects although it is not written to the file.
  EXPECT_TRUE(target.Logged());
  EXPECT_NE(TUser().GUID(), TUser().GUID()) << "a new user gets a new GUID";
}

TEST_F(UsersTest, SummaryTextsCountHeldPermissionsAndPersistentWindows) {
  // Two persistent windows and one that is not; only persistent ones count towards the total,
  // hence 2 and not 3.
  const TFakeWindow windows[] = {{kWindowA, true}, {kWindowB, true}, {kWindowC, false}};
  // The provider hands out pointers into the local array, which must outlive each call. It is
  // removed again before the test ends.
  SetUserObjectsProvider([&] {
    std::vector<const IUserObject*> list;
    for (const auto& w : windows) list.push_back(&w);
    return list;
  });
  EXPECT_EQ(TUser::GetUserObjectsTotalCount(), 2);
  EXPECT_EQ(TUser::GetUserPermissionsTotalCount(), 44);

  TLanguageManager::GetInstance().SetRussianLanguage();
  TUser user;
  // Three permissions held out of 44 give "3/44", and one window out of two persistent ones gives
  // "1/2".
  user.SetPermissions({TUserPermission::upBackup, TUserPermission::upRestore, TUserPermission::upViewJournal});
  user.SetObjects({kWindowA});
  EXPECT_EQ(user.PermissionsText(), "Права: 3/44");
  EXPECT_EQ(user.ObjectsText(), "Объекты: 1/2");
  // Once the flags are set, the text says "all" in place of the fraction, although the single
  // entries are still there.
  user.SetAllPermissions(true);
  user.SetAllObjects(true);
  EXPECT_EQ(user.PermissionsText(), "Права: все права");
  EXPECT_EQ(user.ObjectsText(), "Объекты: все объекты");
  TUser admin;
  // Neither "all" flag is set here; being an administrator is enough for the same texts.
  admin.SetAdmin(true);
  EXPECT_EQ(admin.PermissionsText(), "Права: все права");
  EXPECT_EQ(admin.ObjectsText(), "Объекты: все объекты");

  SetUserObjectsProvider(nullptr);
  // Without a provider the total is 0, and the text is still produced.
  EXPECT_EQ(TUser().ObjectsText(), "Объекты: 0/0");
}

TEST_F(UsersTest, PermissionNamesAndCaptionsInBothLanguages) {
  // One row for each permission, in the order of the enumeration. A new permission needs its row
  // at the same position.
  const struct {
    TUserPermission permission;
    const char* name;
    const char* russian;
    const char* english;  // null: no twin, the Russian text stays
  } rows[] = {
      // clang-format off
    {TUserPermission::upAddDeleteDevices, "upAddDeleteDevices", "Добавление или удаление приборов", "Add or remove devices"},
    {TUserPermission::upEditDevicesCommonSettings, "upEditDevicesCommonSettings", "Изменение общих настроек приборов", "Edit devices common settings"},
    {TUserPermission::upEditDevicesExchangeSettings, "upEditDevicesExchangeSettings", "Изменение настроек обмена данными с приборами", "Edit devices communication settings"},
    {TUserPermission::upEditDevicesNotificationsSettings, "upEditDevicesNotificationsSettings", "Изменение настроек оповещений приборов", "Edit devices notifications settings"},
    {TUserPermission::upEditDevicesDataExportSettings, "upEditDevicesDataExportSettings", "Изменение настроек экспорта данных приборов", "Edit devices data export settings"},
    {TUserPermission::upAddDeleteChannels, "upAddDeleteChannels", "Добавление или удаление каналов", "Add or delete channels"},
    {TUserPermission::upEditChannels, "upEditChannels", "Изменение настроек каналов", "Edit channels settings"},
    {TUserPermission::upAddDeleteParameters, "upAddDeleteParameters", "Добавление или удаление параметров", "Add or delete parameters"},
    {TUserPermission::upEditParametersCommonSettings, "upEditParametersCommonSettings", "Изменение общих настроек параметров", "Edit parameters common settings"},
    {TUserPermission::upEditParametersThresholdsSettings, "upEditParametersThresholdsSettings", "Изменение настроек пороговых значений параметров", "Edit parameters thresholds"},
    {TUserPermission::upEditParametersCalculationSettings, "upEditParametersCalculationSettings", "Изменение настроек пересчёта вычисляемых параметров", "Edit parameters calculation settings"},
    {TUserPermission::upEditParametersReadSettings, "upEditParametersReadSettings", "Изменение настроек вычитывания измеряемых параметров", "Edit parameters read settings"},
    {TUserPermission::upEditParametersOPCSettings, "upEditParametersOPCSettings", "Изменение настроек получения данных OPC-параметров", "Edit parameters OPC settings"},
    {TUserPermission::upDeviceControlActions, "upDeviceControlActions", "Доступ к пунктам меню \"Управление прибором\"", "Access to the \"Device control\" device menu items"},
    {TUserPermission::upDeviceAdditionalActions, "upDeviceAdditionalActions", "Доступ к пунктам меню \"Допольнительные действия\"", "Access to the \"Additional actions\" device menu items"},
    {TUserPermission::upControlDevicesPoll, "upControlDevicesPoll", "Запуск/остановка опроса приборов и сопутствующие действия", "Start stop deivce poll and related actions"},
    {TUserPermission::upViewGridStatistic, "upViewGridStatistic", "Просмотр и экспорт статистики в табличной форме", "View and export grid statistics"},
    {TUserPermission::upViewChartStatistic, "upViewChartStatistic", "Просмотр и экспорт статистики в графической форме", "View and export chart statistics"},
    {TUserPermission::upViewSummaryStatistic, "upViewSummaryStatistic", "Просмотр и экспорт сводок статистики", "View and export statistics summary"},
    {TUserPermission::upViewJournal, "upViewJournal", "Просмотр и экспорт журнала событий программы", "View and export event journal"},
    {TUserPermission::upAddDeleteDevicesTrees, "upAddDeleteDevicesTrees", "Добавление или удаление окон списков устройств", "Add or delete device tree forms"},
    {TUserPermission::upEditDevicesTrees, "upEditDevicesTrees", "Изменение настроек окон списков устройств", "Edit device tree forms"},
    {TUserPermission::upAddDeleteCharts, "upAddDeleteCharts", "Добавление или удаление окон просмотра статистики в графической форме", "Add or delete chart statistics forms"},
    {TUserPermission::upEditCharts, "upEditCharts", "Изменение настроек окон просмотра статистики в графической форме", "Edit chart statistics forms"},
    {TUserPermission::upAddDeleteGrids, "upAddDeleteGrids", "Добавление или удаление окон просмотра статистики в табличной форме", "Add or delete grid statistics forms"},
    {TUserPermission::upEditGrids, "upEditGrids", "Изменение настроек окон просмотра статистики в табличной форме", "Edit grid statistics forms"},
    {TUserPermission::upAddDeleteSummaries, "upAddDeleteSummaries", "Добавление или удаление окон просмотра сводок статистики", "Add or delete statistics summary forms"},
    {TUserPermission::upEditSummaries, "upEditSummaries", "Изменение настроек окон просмотра сводок статистики", "Edit statistics summary forms"},
    {TUserPermission::upAddDeleteMonitorings, "upAddDeleteMonitorings", "Добавление или удаление окон мониторинг и их элементов", "Add or delete monitoring forms"},
    {TUserPermission::upEditMonitorings, "upEditMonitorings", "Изменение настроек окон мониторинга и их элементов", "Edit monitoring forms"},
    {TUserPermission::upAddDeleteJournals, "upAddDeleteJournals", "Добавление или удаление окон просмотра журнала событий", "Add or delete event journal forms"},
    {TUserPermission::upEditJournals, "upEditJournals", "Изменение настроек окон просмотра журнала событий", "Edit event journal forms"},
    {TUserPermission::upEditNotificationConfiguration, "upEditNotificationConfiguration", "Изменение конфигурации оповещений", "Edit notification configuration"},
    {TUserPermission::upEditMQTTConfiguration, "upEditMQTTConfiguration", "Изменение настроек подключения к MQTT-брокеру", "Edit MQTT-broker connection configuration"},
    {TUserPermission::upEditWebServerConfiguration, "upEditWebServerConfiguration", "Изменение конфигурации веб-сервера", "Edit web server configuration"},
    {TUserPermission::upWebServerAccess, "upWebServerAccess", "Доступ к веб-серверу", "Access to the web server"},
    {TUserPermission::upEditTCPServerConfiguration, "upEditTCPServerConfiguration", "Изменение конфигурации TCP-сервера", "Edit TCP server configuration"},
    {TUserPermission::upEditOPCServerConfiguration, "upEditOPCServerConfiguration", "Изменение конфигурации OPC-сервера", "Edit OPC server configuration"},
    {TUserPermission::upOPCServerAccess, "upOPCServerAccess", "Доступ к OPC-серверу", "Access to the OPC server"},
    {TUserPermission::upBackup, "upBackup", "Создание резервной копии конфигурации и баз данных", "Creating a backup copy of the configuration and databases"},
    {TUserPermission::upRestore, "upRestore", "Восстановление конфигурации и баз данных из резервной копии", "Restoring configuration and databases from a backup"},
    {TUserPermission::upServiceControl, "upServiceControl", "Запуск и остановка службы Talvo Mirelon", "Start or stop Talvo Mirelon service/daemon"},
    {TUserPermission::upAttachDeattachWindows, "upAttachDeattachWindows", "Отсоединение/присоединение/перемещение окон и вкладок программы", "Detaching/attaching/moving program windows and tabs"},
    {TUserPermission::upChangeLanguage, "upChangeLanguage", "Изменение языка программы", nullptr},
      // clang-format on
  };
  // Fatal on a mismatch, since the loop uses the row number as an index into
  // UserPermissionCaptions.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(UserPermissionCount));
  auto& manager = TLanguageManager::GetInstance();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    // Keeps the ordinals fixed. Permissions are written to the users file in this order, so moving
    // one would change the bytes of saved files.
    EXPECT_EQ(static_cast<std::size_t>(r.permission), i);
    // These names are also the keys in the users file, so a renamed permission would no longer be
    // found in files already saved.
    EXPECT_STREQ(UserPermissionName(r.permission), r.name);
    // Compares addresses: both ways must lead to the same resource, not merely to equal texts.
    EXPECT_EQ(&UserPermissionCaption(r.permission), UserPermissionCaptions[i]);
    manager.SetRussianLanguage();
    EXPECT_EQ(LoadResString(UserPermissionCaption(r.permission)), r.russian) << r.name;
    manager.SetEnglishLanguage();
    // A null in the table means the Russian caption is expected in English too.
    EXPECT_EQ(LoadResString(UserPermissionCaption(r.permission)), r.english ? r.english : r.russian) << r.name;
  }
}

TEST_F(UsersTest, UnreadableFileIsAnErrorThatLeavesTheListAlone) {
  auto kept = AddUser("kept");
  // A folder where the file should be: root reads through any file mode.
  std::filesystem::create_directories(UsersFile());
  try {
    LoadUsers();
    ADD_FAILURE() << "loaded from a folder";
  } catch (const EUsersFileError& e) {
    // The message must name the path, so that the person reading it knows which file to look at.
    EXPECT_NE(std::string(e.what()).find(UsersFile()), std::string::npos) << e.what();
  }
  ASSERT_EQ(Users->Count(), 1u);
  // Compares pointers: the list must still hold the very same user, not a copy with equal fields.
  EXPECT_EQ((*Users)[0], kept);
  // The reason the list must survive: an empty one would let every check pass, so a failed load
  // would switch protection off.
  EXPECT_FALSE(CurrentUserPermissionPresent(TUserPermission::upBackup)) << "still protected by the known user";

  EXPECT_THROW(SaveUsers(), EUsersFileError);
  // A failed save must leave what stands at the path as it was.
  EXPECT_TRUE(DirectoryExists(UsersFile()));
}

TEST_F(UsersTest, AFifoOrADanglingLinkAsTheFileIsRefusedAtOnceNamingThePath) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "dangling link");
    std::filesystem::create_directories(std::filesystem::path(UsersFile()).parent_path());
    // Clears the FIFO of the first pass so that the link can be made. On the first pass nothing is
    // there, which is not an error.
    std::filesystem::remove(UsersFile());
    if (fifo)
      ASSERT_EQ(::mkfifo(UsersFile().c_str(), 0600), 0);
    else
      std::filesystem::create_symlink(UsersFile() + ".gone", UsersFile());
    // On its own thread: a reader that blocks on the FIFO is freed by a
    // writer opened after the deadline, and the test fails instead of hanging.
    auto load = std::async(std::launch::async, [] {
      try {
        LoadUsers();
        return std::string("loaded");
      } catch (const EUsersFileError& e) {
        return std::string(e.what());
      }
    });
    // Opening a FIFO for reading normally waits until a writer appears, so ten seconds without an
    // answer means that the load is stuck.
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Without O_NONBLOCK this open could block in turn when nobody is reading. With it, the call
      // fails at once in that case; otherwise it lets the waiting reader go on, and closing gives
      // it the end of the file.
      const int fd = ::open(UsersFile().c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      ADD_FAILURE() << "the load waited on the FIFO";
    }
    // Has to come after the release above, because get waits for the thread to finish. If the load
    // succeeded, the text is "loaded", which holds no path and fails the check.
    const std::string message = load.get();
    EXPECT_NE(message.find(UsersFile()), std::string::npos) << message;
  }
}

TEST_F(UsersTest, DamagedFileLoadsWhatItCanAndReportsTheDamage) {
  const char kGarbage[] = "\x00\xFF\xFE\x01garbage\x80\x81\r\n\x7F\x02 no equals sign\n";
  // The length is passed explicitly because the data begins with a zero byte, which would end an
  // ordinary C string. The 1 taken off is the terminator added by the compiler.
  WriteUsersFile(std::string(kGarbage, sizeof kGarbage - 1));
  std::string report;
  // Damage is reported in the returned text and not thrown, unlike a file that can't be read at
  // all.
  ASSERT_NO_THROW(report = LoadUsers());
  EXPECT_EQ(Users->Count(), 0u);
  EXPECT_NE(report.find(UsersFile()), std::string::npos) << report;
  EXPECT_NE(report.find("damaged"), std::string::npos) << report;
  EXPECT_NE(report.find("no user"), std::string::npos) << report;

  // One bad line stands before any section and one inside the user's section, which gives the "2
  // line(s)" below. The valid keys between them must still be read.
  WriteUsersFile("stray line\r\n[User0]\r\nName=survivor\r\nPasswordHash=" + std::string(kHashOfEmpty) +
                 "\r\nbroken line\r\n");
  ASSERT_NO_THROW(report = LoadUsers());
  ASSERT_EQ(Users->Count(), 1u);
  EXPECT_EQ((*Users)[0]->Name(), "survivor");
  EXPECT_NE(report.find("2 line(s)"), std::string::npos) << report;
  EXPECT_NE(report.find("1 user(s)"), std::string::npos) << report;
  // The stored hash is in the damaged section, so a report that quoted its lines could expose it.
  EXPECT_EQ(report.find(kHashOfEmpty), std::string::npos) << "never a hash in a message";
}

}  // namespace
}  // namespace mrl
