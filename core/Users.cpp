/*
 * Keeps the program's users, stores them in an INI file and answers whether the current user may
 * do something or reach an object. LoadUsers fills the global list, AuthenticateUser finds a user
 * by name and password without marking him logged in, and the CurrentUser functions consult the
 * first user in the list whose Logged flag is set. The list has a reader-writer lock and each user
 * a mutex of his own; loops over users work on a snapshot, so the list lock is not held while a
 * user is asked. The list object must exist before LoadUsers or SaveUsers is called.
 */
#include "core/Users.h"

#include <bit>
#include <optional>
#include <utility>

#include "core/Config.h"
#include "core/IniFiles.h"
#include "platform/Crypto.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

// These captions are local to this unit; other code reaches them through UserPermissionCaptions or
// UserPermissionCaption. The text given here is the Russian one, and the English is registered by
// gEnglishTwins further down.
MRL_RESOURCESTRING(rsUserPermissionAddDeleteDevices, "Добавление или удаление приборов");
MRL_RESOURCESTRING(rsUserPermissionEditDevicesCommonSettings, "Изменение общих настроек приборов");
MRL_RESOURCESTRING(rsUserPermissionEditDevicesExchangeSettings, "Изменение настроек обмена данными с приборами");
MRL_RESOURCESTRING(rsUserPermissionEditDevicesNotificationsSettings, "Изменение настроек оповещений приборов");
MRL_RESOURCESTRING(rsUserPermissionEditDevicesDataExportSettings, "Изменение настроек экспорта данных приборов");
MRL_RESOURCESTRING(rsUserPermissionAddDeleteChannels, "Добавление или удаление каналов");
MRL_RESOURCESTRING(rsUserPermissionEditChannels, "Изменение настроек каналов");
MRL_RESOURCESTRING(rsUserPermissionAddDeleteParameters, "Добавление или удаление параметров");
MRL_RESOURCESTRING(rsUserPermissionEditParametersCommonSettings, "Изменение общих настроек параметров");
MRL_RESOURCESTRING(rsUserPermissionEditParametersThresholdsSettings,
                   "Изменение настроек пороговых значений параметров");
MRL_RESOURCESTRING(rsUserPermissionEditParametersCalculationSettings,
                   "Изменение настроек пересчёта вычисляемых параметров");
MRL_RESOURCESTRING(rsUserPermissionEditParametersReadSettings, "Изменение настроек вычитывания измеряемых параметров");
MRL_RESOURCESTRING(rsUserPermissionEditParametersOPCSettings, "Изменение настроек получения данных OPC-параметров");
MRL_RESOURCESTRING(rsUserPermissionDeviceControlActions, "Доступ к пунктам меню \"Управление прибором\"");
MRL_RESOURCESTRING(rsUserPermissionDeviceAdditionalActions, "Доступ к пунктам меню \"Допольнительные действия\"");
MRL_RESOURCESTRING(rsUserPermissionControlDevicesPoll, "Запуск/остановка опроса приборов и сопутствующие действия");
MRL_RESOURCESTRING(rsUserPermissionViewGridStatistic, "Просмотр и экспорт статистики в табличной форме");
MRL_RESOURCESTRING(rsUserPermissionViewChartStatistic, "Просмотр и экспорт статистики в графической форме");
MRL_RESOURCESTRING(rsUserPermissionViewSummaryStatistic, "Просмотр и экспорт сводок статистики");
MRL_RESOURCESTRING(rsUserPermissionViewJournal, "Просмотр и экспорт журнала событий программы");
MRL_RESOURCESTRING(rsUserPermissionAddDeleteDevicesTrees, "Добавление или удаление окон списков устройств");
MRL_RESOURCESTRING(rsUserPermissionEditDevicesTrees, "Изменение настроек окон списков устройств");
MRL_RESOURCESTRING(rsUserPermissionAddDeleteCharts,
                   "Добавление или удаление окон просмотра статистики в графической форме");
MRL_RESOURCESTRING(rsUserPermissionEditCharts, "Изменение настроек окон просмотра статистики в графической форме");
MRL_RESOURCESTRING(rsUserPermissionAddDeleteGrids,
                   "Добавление или удаление окон просмотра статистики в табличной форме");
MRL_RESOURCESTRING(rsUserPermissionEditGrids, "Изменение настроек окон просмотра статистики в табличной форме");
MRL_RESOURCESTRING(rsUserPermissionAddDeleteSummaries, "Добавление или удаление окон просмотра сводок статистики");
MRL_RESOURCESTRING(rsUserPermissionEditSummaries, "Изменение настроек окон просмотра сводок статистики");
MRL_RESOURCESTRING(rsUserPermissionAddDeleteMonitorings, "Добавление или удаление окон мониторинг и их элементов");
MRL_RESOURCESTRING(rsUserPermissionEditMonitorings, "Изменение настроек окон мониторинга и их элементов");
MRL_RESOURCESTRING(rsUserPermissionAddDeleteJournals, "Добавление или удаление окон просмотра журнала событий");
MRL_RESOURCESTRING(rsUserPermissionEditJournals, "Изменение настроек окон просмотра журнала событий");
MRL_RESOURCESTRING(rsUserPermissionEditNotificationConfiguration, "Изменение конфигурации оповещений");
MRL_RESOURCESTRING(rsUserPermissionEditMQTTConfiguration, "Изменение настроек подключения к MQTT-брокеру");
MRL_RESOURCESTRING(rsUserPermissionEditWebServerConfiguration, "Изменение конфигурации веб-сервера");
MRL_RESOURCESTRING(rsUserPermissionWebServerAccess, "Доступ к веб-серверу");
MRL_RESOURCESTRING(rsUserPermissionEditTCPServerConfiguration, "Изменение конфигурации TCP-сервера");
MRL_RESOURCESTRING(rsUserPermissionEditOPCServerConfiguration, "Изменение конфигурации OPC-сервера");
MRL_RESOURCESTRING(rsUserPermissionOPCServerAccess, "Доступ к OPC-серверу");
MRL_RESOURCESTRING(rsUserPermissionBackup, "Создание резервной копии конфигурации и баз данных");
MRL_RESOURCESTRING(rsUserPermissionRestore, "Восстановление конфигурации и баз данных из резервной копии");
MRL_RESOURCESTRING(rsUserPermissionServiceControl, "Запуск и остановка службы Talvo Mirelon");
MRL_RESOURCESTRING(rsUserPermissionAttachDeattachWindows,
                   "Отсоединение/присоединение/перемещение окон и вкладок программы");
MRL_RESOURCESTRING(rsUserPermissionChangeLanguage, "Изменение языка программы");

// Indexed by the numeric value of TUserPermission, so the order has to follow the enum and match
// UserPermissionCaptions. The strings are also the keys in the users file: renaming one makes
// LoadUser read that permission as not granted for users saved before. Too many entries fail to
// compile, but too few leave null pointers at the end.
constexpr const char* kUserPermissionNames[UserPermissionCount] = {
    "upAddDeleteDevices",
    "upEditDevicesCommonSettings",
    "upEditDevicesExchangeSettings",
    "upEditDevicesNotificationsSettings",
    "upEditDevicesDataExportSettings",
    "upAddDeleteChannels",
    "upEditChannels",
    "upAddDeleteParameters",
    "upEditParametersCommonSettings",
    "upEditParametersThresholdsSettings",
    "upEditParametersCalculationSettings",
    "upEditParametersReadSettings",
    "upEditParametersOPCSettings",
    "upDeviceControlActions",
    "upDeviceAdditionalActions",
    "upControlDevicesPoll",
    "upViewGridStatistic",
    "upViewChartStatistic",
    "upViewSummaryStatistic",
    "upViewJournal",
    "upAddDeleteDevicesTrees",
    "upEditDevicesTrees",
    "upAddDeleteCharts",
    "upEditCharts",
    "upAddDeleteGrids",
    "upEditGrids",
    "upAddDeleteSummaries",
    "upEditSummaries",
    "upAddDeleteMonitorings",
    "upEditMonitorings",
    "upAddDeleteJournals",
    "upEditJournals",
    "upEditNotificationConfiguration",
    "upEditMQTTConfiguration",
    "upEditWebServerConfiguration",
    "upWebServerAccess",
    "upEditTCPServerConfiguration",
    "upEditOPCServerConfiguration",
    "upOPCServerAccess",
    "upBackup",
    "upRestore",
    "upServiceControl",
    "upAttachDeattachWindows",
    "upChangeLanguage",
};

// The English twins; the caption of upChangeLanguage and the words of the
// summaries have none.
const TEnglishTwins gEnglishTwins{
    {&rsUserPermissionAddDeleteDevices, "Add or remove devices"},
    {&rsUserPermissionEditDevicesCommonSettings, "Edit devices common settings"},
    {&rsUserPermissionEditDevicesExchangeSettings, "Edit devices communication settings"},
    {&rsUserPermissionEditDevicesNotificationsSettings, "Edit devices notifications settings"},
    {&rsUserPermissionEditDevicesDataExportSettings, "Edit devices data export settings"},
    {&rsUserPermissionAddDeleteChannels, "Add or delete channels"},
    {&rsUserPermissionEditChannels, "Edit channels settings"},
    {&rsUserPermissionAddDeleteParameters, "Add or delete parameters"},
    {&rsUserPermissionEditParametersCommonSettings, "Edit parameters common settings"},
    {&rsUserPermissionEditParametersThresholdsSettings, "Edit parameters thresholds"},
    {&rsUserPermissionEditParametersCalculationSettings, "Edit parameters calculation settings"},
    {&rsUserPermissionEditParametersReadSettings, "Edit parameters read settings"},
    {&rsUserPermissionEditParametersOPCSettings, "Edit parameters OPC settings"},
    {&rsUserPermissionDeviceControlActions, "Access to the \"Device control\" device menu items"},
    {&rsUserPermissionDeviceAdditionalActions, "Access to the \"Additional actions\" device menu items"},
    {&rsUserPermissionControlDevicesPoll, "Start stop deivce poll and related actions"},
    {&rsUserPermissionViewGridStatistic, "View and export grid statistics"},
    {&rsUserPermissionViewChartStatistic, "View and export chart statistics"},
    {&rsUserPermissionViewSummaryStatistic, "View and export statistics summary"},
    {&rsUserPermissionViewJournal, "View and export event journal"},
    {&rsUserPermissionAddDeleteDevicesTrees, "Add or delete device tree forms"},
    {&rsUserPermissionEditDevicesTrees, "Edit device tree forms"},
    {&rsUserPermissionAddDeleteCharts, "Add or delete chart statistics forms"},
    {&rsUserPermissionEditCharts, "Edit chart statistics forms"},
    {&rsUserPermissionAddDeleteGrids, "Add or delete grid statistics forms"},
    {&rsUserPermissionEditGrids, "Edit grid statistics forms"},
    {&rsUserPermissionAddDeleteSummaries, "Add or delete statistics summary forms"},
    {&rsUserPermissionEditSummaries, "Edit statistics summary forms"},
    {&rsUserPermissionAddDeleteMonitorings, "Add or delete monitoring forms"},
    {&rsUserPermissionEditMonitorings, "Edit monitoring forms"},
    {&rsUserPermissionAddDeleteJournals, "Add or delete event journal forms"},
    {&rsUserPermissionEditJournals, "Edit event journal forms"},
    {&rsUserPermissionEditNotificationConfiguration, "Edit notification configuration"},
    {&rsUserPermissionEditMQTTConfiguration, "Edit MQTT-broker connection configuration"},
    {&rsUserPermissionEditWebServerConfiguration, "Edit web server configuration"},
    {&rsUserPermissionWebServerAccess, "Access to the web server"},
    {&rsUserPermissionEditTCPServerConfiguration, "Edit TCP server configuration"},
    {&rsUserPermissionEditOPCServerConfiguration, "Edit OPC server configuration"},
    {&rsUserPermissionOPCServerAccess, "Access to the OPC server"},
    {&rsUserPermissionBackup, "Creating a backup copy of the configuration and databases"},
    {&rsUserPermissionRestore, "Restoring configuration and databases from a backup"},
    {&rsUserPermissionServiceControl, "Start or stop Talvo Mirelon service/daemon"},
    {&rsUserPermissionAttachDeattachWindows, "Detaching/attaching/moving program windows and tabs"},
    {&rsUserPermissionAbsent, "\"%s\" was not allowed for the current user!"},
    {&rsUserObjectNotAccessible, "The current user does not have access to the object \"%s\"!"},
    {&rsUserReportCreatedBy, "report created by user %s %s"},
};

constexpr const char* kUsersFileName = "users.ini";
// The prefixes are followed by a number counted from 0, as in section "User0" with key "Object0".
// Changing one makes the entries of existing files impossible to find.
constexpr const char* kSectionPrefix = "User";
constexpr const char* kObjectKeyPrefix = "Object";

// Fills "%s" and "%d" in order with the texts given; "%%" is a percent sign.
std::string FormatText(std::string_view aPattern, std::initializer_list<std::string_view> aArgs) {
  std::string out;
  out.reserve(aPattern.size() + 32);
  // Runs through the arguments independently of the pattern position. Arguments left over at the
  // end are ignored.
  auto arg = aArgs.begin();
  for (std::size_t i = 0; i < aPattern.size(); ++i) {
    const char c = aPattern[i];
    // A percent sign that ends the pattern has no letter after it and is copied as it stands.
    if (c == '%' && i + 1 < aPattern.size()) {
      const char next = aPattern[i + 1];
      // Both letters insert text, as numbers arrive already converted. Once the arguments are used
      // up the placeholder stays in the output: "%s: %d" with the single argument "Objects" gives
      // "Objects: %d".
      if ((next == 's' || next == 'd') && arg != aArgs.end()) {
        out += *arg++;
        // Skips the letter after the percent sign. The inserted text is not scanned again, so an
        // object name that contains "%s" appears unchanged.
        ++i;
        continue;
      }
      if (next == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string SectionName(std::size_t aIndex) { return kSectionPrefix + UIntToStr(aIndex); }
std::string ObjectKey(std::size_t aIndex) { return kObjectKeyPrefix + UIntToStr(aIndex); }

// Guards gObjectsProvider, which may be replaced while another thread counts objects. It is held
// only to store or copy the function, not while the function runs.
std::mutex gObjectsProviderLock;
TUserObjectsProvider gObjectsProvider;

}  // namespace

// Position is the numeric value of the permission, as in kUserPermissionNames; a new permission
// needs an entry at the same place in both. A missing entry would leave a null pointer at the end,
// which UserPermissionCaption would dereference.
const std::array<const TResourceString*, UserPermissionCount> UserPermissionCaptions{
    &rsUserPermissionAddDeleteDevices,
    &rsUserPermissionEditDevicesCommonSettings,
    &rsUserPermissionEditDevicesExchangeSettings,
    &rsUserPermissionEditDevicesNotificationsSettings,
    &rsUserPermissionEditDevicesDataExportSettings,
    &rsUserPermissionAddDeleteChannels,
    &rsUserPermissionEditChannels,
    &rsUserPermissionAddDeleteParameters,
    &rsUserPermissionEditParametersCommonSettings,
    &rsUserPermissionEditParametersThresholdsSettings,
    &rsUserPermissionEditParametersCalculationSettings,
    &rsUserPermissionEditParametersReadSettings,
    &rsUserPermissionEditParametersOPCSettings,
    &rsUserPermissionDeviceControlActions,
    &rsUserPermissionDeviceAdditionalActions,
    &rsUserPermissionControlDevicesPoll,
    &rsUserPermissionViewGridStatistic,
    &rsUserPermissionViewChartStatistic,
    &rsUserPermissionViewSummaryStatistic,
    &rsUserPermissionViewJournal,
    &rsUserPermissionAddDeleteDevicesTrees,
    &rsUserPermissionEditDevicesTrees,
    &rsUserPermissionAddDeleteCharts,
    &rsUserPermissionEditCharts,
    &rsUserPermissionAddDeleteGrids,
    &rsUserPermissionEditGrids,
    &rsUserPermissionAddDeleteSummaries,
    &rsUserPermissionEditSummaries,
    &rsUserPermissionAddDeleteMonitorings,
    &rsUserPermissionEditMonitorings,
    &rsUserPermissionAddDeleteJournals,
    &rsUserPermissionEditJournals,
    &rsUserPermissionEditNotificationConfiguration,
    &rsUserPermissionEditMQTTConfiguration,
    &rsUserPermissionEditWebServerConfiguration,
    &rsUserPermissionWebServerAccess,
    &rsUserPermissionEditTCPServerConfiguration,
    &rsUserPermissionEditOPCServerConfiguration,
    &rsUserPermissionOPCServerAccess,
    &rsUserPermissionBackup,
    &rsUserPermissionRestore,
    &rsUserPermissionServiceControl,
    &rsUserPermissionAttachDeattachWindows,
    &rsUserPermissionChangeLanguage,
};

// Null until some code creates the list. Lookups then find nobody, the CurrentUser checks allow
// everything, and LoadUsers and SaveUsers throw std::logic_error.
std::unique_ptr<TUserList> Users;

// --- TUserPermissions

int TUserPermissions::Count() const { return std::popcount(FBits); }

const TResourceString& UserPermissionCaption(TUserPermission aUserPermission) {
  const auto i = static_cast<std::size_t>(aUserPermission);
  // An enum can hold a number outside its named values, for instance after a cast from an integer.
  // The conversion to std::size_t turns a negative one into a huge index, so this single
  // comparison covers both ends.
  if (i >= UserPermissionCaptions.size()) throw std::out_of_range("Not a user permission: " + UIntToStr(i));
  return *UserPermissionCaptions[i];
}

const char* UserPermissionName(TUserPermission aUserPermission) {
  const auto i = static_cast<std::size_t>(aUserPermission);
  // The plain array has no bounds check of its own, so the index is tested before it is used.
  if (i >= static_cast<std::size_t>(UserPermissionCount))
    throw std::out_of_range("Not a user permission: " + UIntToStr(i));
  return kUserPermissionNames[i];
}

// Replaces any earlier provider. An empty function is accepted and makes GetUserObjectsTotalCount
// return 0.
void SetUserObjectsProvider(TUserObjectsProvider aProvider) {
  std::lock_guard<std::mutex> lock(gObjectsProviderLock);
  gObjectsProvider = std::move(aProvider);
}

// --- TUser

TUser::TUser() : FGUID(NewGUID()) {}

// Takes over an identity that already exists, where the default constructor makes a new one.
TUser::TUser(const TGUID& aGUID) : FGUID(aGUID) {}

// The getters return copies made under the lock, because a reference would outlive it and could be
// read while LoadUser or Assign writes the field. Two getter calls in a row may therefore see
// different states.
TGUID TUser::GUID() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FGUID;
}

std::string TUser::Name() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FName;
}

void TUser::SetName(std::string aValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FName = std::move(aValue);
}

std::string TUser::PasswordHash() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPasswordHash;
}

void TUser::SetPasswordHash(std::string aValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FPasswordHash = std::move(aValue);
}

bool TUser::Admin() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FAdmin;
}

// The flag alone opens every permission and object in the checks below. It does not touch
// FPermissions or FObjects, so the individual grants apply again once it is cleared.
void TUser::SetAdmin(bool aValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FAdmin = aValue;
}

TUserPermissions TUser::Permissions() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPermissions;
}

void TUser::SetPermissions(TUserPermissions aValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FPermissions = aValue;
}

bool TUser::AllPermissions() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FAllPermissions;
}

// Kept apart from the permission set: switching it on and off again leaves the individually
// granted permissions as they were.
void TUser::SetAllPermissions(bool aValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FAllPermissions = aValue;
}

std::vector<TGUID> TUser::Objects() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FObjects;
}

// Replaces the whole list. Duplicates are kept, so they count twice in GetUserObjectsCount.
void TUser::SetObjects(std::vector<TGUID> aValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FObjects = std::move(aValue);
}

bool TUser::AllObjects() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FAllObjects;
}

void TUser::SetAllObjects(bool aValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FAllObjects = aValue;
}

bool TUser::Logged() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLogged;
}

// Changes this user only. Other users who are logged in stay so, and the one earliest in the list
// is taken as current; a switch of user has to clear the old flag as well.
void TUser::SetLogged(bool aValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FLogged = aValue;
}

void TUser::SaveUser(TMemIniFile& aMemIniFile, std::string_view aSection) const {
  // Held for the whole section, so what is written is one state of the user and not a mix of two.
  std::lock_guard<std::mutex> lock(FLock);
  aMemIniFile.WriteGUID(aSection, "GUID", FGUID);
  aMemIniFile.WriteString(aSection, "Name", FName);
  aMemIniFile.WriteString(aSection, "PasswordHash", FPasswordHash);
  aMemIniFile.WriteBool(aSection, "Admin", FAdmin);
  for (int i = 0; i < UserPermissionCount; ++i) {
    const auto p = static_cast<TUserPermission>(i);
    // Only granted permissions get a key, and LoadUser reads a missing one as false. This needs an
    // emptied section, which SaveUsers provides: an old "1" would otherwise keep a revoked
    // permission alive.
    if (FPermissions.Contains(p)) aMemIniFile.WriteString(aSection, kUserPermissionNames[i], "1");
  }
  aMemIniFile.WriteBool(aSection, "AllPermissions", FAllPermissions);
  // Numbered from 0 without gaps, since LoadUser stops at the first number missing.
  for (std::size_t i = 0; i < FObjects.size(); ++i) aMemIniFile.WriteGUID(aSection, ObjectKey(i), FObjects[i]);
  aMemIniFile.WriteBool(aSection, "AllObjects", FAllObjects);
}

void TUser::LoadUser(const TMemIniFile& aMemIniFile, std::string_view aSection) {
  // Defaults here are fixed values, not the current ones as in TThreshold::LoadThreshold: a key
  // missing from the file resets its field. Everything is read into locals first, so a read that
  // throws leaves the user unchanged.
  const TGUID guid = aMemIniFile.ReadGUID(aSection, "GUID", GUID_NULL);
  std::string name = aMemIniFile.ReadString(aSection, "Name", "");
  std::string passwordHash = aMemIniFile.ReadString(aSection, "PasswordHash", "");
  const bool admin = aMemIniFile.ReadBool(aSection, "Admin", false);
  TUserPermissions permissions;
  for (int i = 0; i < UserPermissionCount; ++i)
    if (aMemIniFile.ReadBool(aSection, kUserPermissionNames[i], false))
      permissions.Include(static_cast<TUserPermission>(i));
  const bool allPermissions = aMemIniFile.ReadBool(aSection, "AllPermissions", false);
  std::vector<TGUID> objects;
  // The file holds no count, so the first absent key ends the list. With Object0, Object1 and
  // Object3 present, two objects are loaded.
  for (std::size_t i = 0;; ++i) {
    const std::string key = ObjectKey(i);
    if (!aMemIniFile.ValueExists(aSection, key)) break;
    objects.push_back(aMemIniFile.ReadGUID(aSection, key, GUID_NULL));
  }
  const bool allObjects = aMemIniFile.ReadBool(aSection, "AllObjects", false);

  // Taken only once all reading is done, so other threads do not wait for it and see either the
  // old user or the new one.
  std::lock_guard<std::mutex> lock(FLock);
  FGUID = guid;
  FName = std::move(name);
  FPasswordHash = std::move(passwordHash);
  FAdmin = admin;
  FPermissions = permissions;
  FAllPermissions = allPermissions;
  FObjects = std::move(objects);
  FAllObjects = allObjects;
  // The login state is not stored in the file. A user who has just been loaded must log in again,
  // even if the object was logged in before.
  FLogged = false;
}

bool TUser::PermissionPresent(TUserPermission aUserPermission) const {
  std::lock_guard<std::mutex> lock(FLock);
  // Any one of the three is enough. FPermissions is read directly because calling a locking getter
  // here would lock the same non-recursive mutex twice.
  return FAllPermissions || FAdmin || FPermissions.Contains(aUserPermission);
}

// With neither flag set, only the listed GUIDs are accessible, so an empty list gives access to no
// object.
bool TUser::ObjectAccessible(const TGUID& aObjectGUID) const {
  std::lock_guard<std::mutex> lock(FLock);
  if (FAllObjects || FAdmin) return true;
  for (const TGUID& g : FObjects)
    if (g == aObjectGUID) return true;
  return false;
}

// Counts the individual grants only. An administrator without any gets 0 although
// PermissionPresent is true for him; PermissionsText handles that case separately.
int TUser::GetUserPermissionsCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FPermissions.Count();
}

int TUser::GetUserObjectsCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int>(FObjects.size());
}

// Copies what it needs under the lock and formats after releasing it, so this user's mutex is not
// held while LoadResString takes the language manager's.
std::string TUser::PermissionsText() const {
  bool all = false;
  int count = 0;
  {
    std::lock_guard<std::mutex> lock(FLock);
    all = FAllPermissions || FAdmin;
    count = FPermissions.Count();
  }
  if (all) return FormatText("%s: %s", {LoadResString(rsUserPermissions), LoadResString(rsUserAllPermissions)});
  // A user with 3 grants out of a total of 44 gets the caption followed by ": 3/44".
  return FormatText("%s: %d/%d",
                    {LoadResString(rsUserPermissions), IntToStr(count), IntToStr(GetUserPermissionsTotalCount())});
}

// Releasing the lock before formatting matters more here, because GetUserObjectsTotalCount runs
// the registered provider. If that asked this same user something while FLock was held, the thread
// would block on itself.
std::string TUser::ObjectsText() const {
  bool all = false;
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(FLock);
    all = FAllObjects || FAdmin;
    count = FObjects.size();
  }
  if (all) return FormatText("%s: %s", {LoadResString(rsUserObjects), LoadResString(rsUserAllObjects)});
  return FormatText("%s: %d/%d",
                    {LoadResString(rsUserObjects), UIntToStr(count), IntToStr(GetUserObjectsTotalCount())});
}

void TUser::Assign(const TUser& aSource) {
  // Assigning a user to himself would make the lock below take one mutex twice.
  if (&aSource == this) return;
  // Takes both mutexes without a fixed order but with deadlock avoidance, so a.Assign(b) and
  // b.Assign(a) may run at the same time in two threads.
  std::scoped_lock lock(FLock, aSource.FLock);
  // FGUID is left out on purpose of identity: the target keeps its own, so FindUser still finds it
  // under the same GUID after the copy.
  FName = aSource.FName;
  FPasswordHash = aSource.FPasswordHash;
  FAdmin = aSource.FAdmin;
  FPermissions = aSource.FPermissions;
  FAllPermissions = aSource.FAllPermissions;
  FObjects = aSource.FObjects;
  FAllObjects = aSource.FAllObjects;
  // The login state is copied too, unlike in LoadUser, so assigning from a logged-out copy logs
  // the target out.
  FLogged = aSource.FLogged;
}

int TUser::GetUserPermissionsTotalCount() { return UserPermissionCount; }

int TUser::GetUserObjectsTotalCount() {
  TUserObjectsProvider provider;
  {
    std::lock_guard<std::mutex> lock(gObjectsProviderLock);
    // Copied so that the provider runs without the lock and may itself call
    // SetUserObjectsProvider.
    provider = gObjectsProvider;
  }
  if (!provider) return 0;
  int count = 0;
  // Null entries are skipped, and objects that are not persistent do not count: a list of five
  // with one null and one non-persistent object gives 3.
  for (const IUserObject* object : provider())
    if (object != nullptr && object->Persistent()) ++count;
  return count;
}

std::string TUser::HashPassword(std::string_view aPassword) { return SHA1HexUpper(aPassword); }

// The two parts are joined with nothing between them, so the directory has to end with its
// separator.
std::string TUser::UsersConfigFile() { return ConfigDirectory() + kUsersFileName; }

// Returns the first logged-in user in list order, or null when there is no list or nobody is
// logged in. Each user is locked only while his own flag is read.
std::shared_ptr<TUser> TUser::GetCurrent() {
  if (!Users) return nullptr;
  for (auto& user : Users->Snapshot())
    if (user->Logged()) return user;
  return nullptr;
}

// --- TUserList

std::size_t TUserList::Count() const {
  std::shared_lock<std::shared_mutex> lock(FLock);
  return FItems.size();
}

bool TUserList::Empty() const {
  std::shared_lock<std::shared_mutex> lock(FLock);
  return FItems.empty();
}

std::shared_ptr<TUser> TUserList::operator[](std::size_t aIndex) const {
  std::shared_lock<std::shared_mutex> lock(FLock);
  // Throws std::out_of_range for a bad index. The returned shared pointer keeps the user alive
  // even if he is removed from the list right afterwards.
  return FItems.at(aIndex);
}

// Compares object addresses, not GUIDs: another TUser object with the same GUID gives -1.
int TUserList::IndexOf(const TUser* aUser) const {
  std::shared_lock<std::shared_mutex> lock(FLock);
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == aUser) return static_cast<int>(i);
  return -1;
}

// Copies the pointers, not the users. Later additions and removals do not show in the result, but
// changes to a user do.
std::vector<std::shared_ptr<TUser>> TUserList::Snapshot() const {
  std::shared_lock<std::shared_mutex> lock(FLock);
  return FItems;
}

void TUserList::Add(std::shared_ptr<TUser> aUser) {
  // Refusing null here lets the loops over the list dereference each entry without a test. Whether
  // the user is already in the list is not checked.
  if (!aUser) throw std::invalid_argument("TUserList::Add: no user");
  std::unique_lock<std::shared_mutex> lock(FLock);
  FItems.push_back(std::move(aUser));
}

bool TUserList::Remove(const TUser* aUser) {
  std::unique_lock<std::shared_mutex> lock(FLock);
  for (auto it = FItems.begin(); it != FItems.end(); ++it)
    if (it->get() == aUser) {
      // Erasing invalidates the iterator, so the function returns at once. The user object itself
      // lives on while someone else holds a pointer to it.
      FItems.erase(it);
      return true;
    }
  return false;
}

void TUserList::Clear() {
  // Declared outside the locked block, so the users that nobody else holds are destroyed after the
  // list lock has been released.
  std::vector<std::shared_ptr<TUser>> gone;
  {
    std::unique_lock<std::shared_mutex> lock(FLock);
    gone.swap(FItems);
  }
}

// --- The module's functions

std::string LoadUsers() {
  if (!Users) throw std::logic_error("LoadUsers: the users list has not been created");
  std::string file;
  // Optional, so that it can be constructed inside the try block and still be used after it.
  std::optional<TMemIniFile> ini;
  try {
    file = TUser::UsersConfigFile();
    ini.emplace(file);
  } catch (const std::exception& e) {
    throw EUsersFileError(std::string("Cannot load the program users: ") + e.what());
  }
  // Built aside, so that nothing is half added when a user cannot be made.
  std::vector<std::shared_ptr<TUser>> loaded;
  // Sections are counted until one is missing: with User0, User1 and User3 in the file, two users
  // are loaded.
  for (std::size_t n = 0;; ++n) {
    const std::string section = SectionName(n);
    if (!ini->SectionExists(section)) break;
    auto user = std::make_shared<TUser>();
    user->LoadUser(*ini, section);
    loaded.push_back(std::move(user));
  }
  // Appends to what the list already holds. Calling LoadUsers a second time without Clear would
  // put each user of the file in the list twice.
  for (auto& user : loaded) Users->Add(std::move(user));

  // An empty result means that no line was skipped. Otherwise the users that could be read are in
  // the list already, and the text is a report for the caller, not a failure.
  if (ini->SkippedLines() == 0) return {};
  std::string report = "The users file \"" + file + "\" is damaged: " + IntToStr(ini->SkippedLines()) +
                       " line(s) are not INI lines and were skipped; ";
  // The loop above moved the pointers out of loaded but removed no elements, so its size is still
  // the number of users read.
  report +=
      loaded.empty() ? std::string("no user could be read from it") : UIntToStr(loaded.size()) + " user(s) loaded";
  return report;
}

void SaveUsers() {
  if (!Users) throw std::logic_error("SaveUsers: the users list has not been created");
  // Taken before the file is touched, so the list is not locked during the writing.
  const auto users = Users->Snapshot();
  try {
    TMemIniFile ini(TUser::UsersConfigFile());
    // Drops the sections read from the existing file. Without this a removed user would stay in
    // it, and so would keys of revoked permissions, because SaveUser writes only the granted ones.
    ini.Clear();
    // The numbers come from the position in the snapshot and so have no gaps, as LoadUsers needs.
    // After a removal, later users move to a lower section; their GUID keeps them apart.
    for (std::size_t i = 0; i < users.size(); ++i) users[i]->SaveUser(ini, SectionName(i));
    // Comes last, so an exception from any SaveUser leaves before the file is updated.
    ini.UpdateFile();
  } catch (const std::exception& e) {
    throw EUsersFileError(std::string("Cannot save the program users: ") + e.what());
  }
}

// A miss is an ordinary result and returns null, as does an absent list.
std::shared_ptr<TUser> FindUser(const TGUID& aGUID) {
  if (!Users) return nullptr;
  for (auto& user : Users->Snapshot())
    if (user->GUID() == aGUID) return user;
  return nullptr;
}

std::shared_ptr<TUser> AuthenticateUser(std::string_view aName, std::string_view aPassword) {
  if (!Users) return nullptr;
  // Users hold only the hash, so the password given is hashed once here and compared with each of
  // them.
  const std::string hash = TUser::HashPassword(aPassword);
  for (auto& user : Users->Snapshot()) {
    // Locks the user directly and reads the fields, so that name and hash belong to the same
    // state. The getters would lock the same mutex again and block.
    std::lock_guard<std::mutex> lock(user->FLock);
    // Both tests run every time: how long a refusal takes tells nothing of
    // which part was wrong.
    const bool nameMatches = user->FName == aName;
    const bool hashMatches = ConstantTimeEquals(user->FPasswordHash, hash);
    if (nameMatches && hashMatches) return user;
  }
  return nullptr;
}

// Without a list, or with an empty one, no users are set up and everything is allowed. Once the
// list has a user, somebody must be logged in: with none logged in the answer is false. The
// emptiness test and the loop use the same snapshot, so a user added in between cannot mix the two
// cases.
bool CurrentUserPermissionPresent(TUserPermission aUserPermission) {
  if (!Users) return true;
  const auto users = Users->Snapshot();
  if (users.empty()) return true;
  for (const auto& user : users)
    if (user->Logged()) return user->PermissionPresent(aUserPermission);
  return false;
}

// Follows the same rule as CurrentUserPermissionPresent, with the object test of the first
// logged-in user as the answer.
bool CurrentUserObjectAccessible(const TGUID& aObjectGUID) {
  if (!Users) return true;
  const auto users = Users->Snapshot();
  if (users.empty()) return true;
  for (const auto& user : users)
    if (user->Logged()) return user->ObjectAccessible(aObjectGUID);
  return false;
}

// For callers that want to stop an action: it returns silently when allowed and otherwise throws
// with the permission's caption in the current language.
void AssertCurrentUserPermission(TUserPermission aUserPermission) {
  if (CurrentUserPermissionPresent(aUserPermission)) return;
  throw EUserAccessDenied(
      FormatText(LoadResString(rsUserPermissionAbsent), {LoadResString(UserPermissionCaption(aUserPermission))}));
}

// The decision rests on the GUID alone; the name serves only the message, so a wrong name does not
// change the outcome.
void AssertCurrentUserObjectAccessible(const TGUID& aObjectGUID, std::string_view aObjectName) {
  if (CurrentUserObjectAccessible(aObjectGUID)) return;
  throw EUserAccessDenied(FormatText(LoadResString(rsUserObjectNotAccessible), {aObjectName}));
}

}  // namespace mrl
