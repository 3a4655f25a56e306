#pragma once
// Program users: who may log in, which protected commands each may run and
// which windows each may open. With no user defined every check passes.
//
// Threads: the main thread changes the list and the users; the web and OPC
// server threads read them (AuthenticateUser, FindUser, PermissionPresent,
// ObjectAccessible). The list has a reader/writer lock and each user a lock of
// its own; both are leaves (nothing else is taken under them), the list's
// before a user's. Lookups hand out shared pointers, so a user taken out of
// the list stays valid for a server thread still holding it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/LanguageManager.h"
#include "platform/Guid.h"

namespace mrl {

class TMemIniFile;

// In the order of the users dialog and of the users file (which keys them by
// name).
enum class TUserPermission : uint8_t {
  upAddDeleteDevices,
  upEditDevicesCommonSettings,
  upEditDevicesExchangeSettings,
  upEditDevicesNotificationsSettings,
  upEditDevicesDataExportSettings,
  upAddDeleteChannels,
  upEditChannels,
  upAddDeleteParameters,
  upEditParametersCommonSettings,
  upEditParametersThresholdsSettings,
  upEditParametersCalculationSettings,
  upEditParametersReadSettings,
  upEditParametersOPCSettings,
  upDeviceControlActions,
  upDeviceAdditionalActions,
  upControlDevicesPoll,
  upViewGridStatistic,
  upViewChartStatistic,
  upViewSummaryStatistic,
  upViewJournal,
  upAddDeleteDevicesTrees,
  upEditDevicesTrees,
  upAddDeleteCharts,
  upEditCharts,
  upAddDeleteGrids,
  upEditGrids,
  upAddDeleteSummaries,
  upEditSummaries,
  upAddDeleteMonitorings,
  upEditMonitorings,
  upAddDeleteJournals,
  upEditJournals,
  upEditNotificationConfiguration,
  upEditMQTTConfiguration,
  upEditWebServerConfiguration,
  upWebServerAccess,
  upEditTCPServerConfiguration,
  upEditOPCServerConfiguration,
  upOPCServerAccess,
  upBackup,
  upRestore,
  upServiceControl,
  upAttachDeattachWindows,
  upChangeLanguage,
};

inline constexpr int UserPermissionCount = 44;

// A set of permissions.
class TUserPermissions {
 public:
  constexpr TUserPermissions() = default;
  constexpr TUserPermissions(std::initializer_list<TUserPermission> aPermissions) {
    for (TUserPermission p : aPermissions) Include(p);
  }
  constexpr bool Contains(TUserPermission p) const { return (FBits & Bit(p)) != 0; }
  constexpr void Include(TUserPermission p) { FBits |= Bit(p); }
  constexpr void Exclude(TUserPermission p) { FBits &= ~Bit(p); }
  constexpr bool Empty() const { return FBits == 0; }
  int Count() const;
  friend constexpr bool operator==(TUserPermissions a, TUserPermissions b) { return a.FBits == b.FBits; }
  friend constexpr bool operator!=(TUserPermissions a, TUserPermissions b) { return a.FBits != b.FBits; }

 private:
  static constexpr uint64_t Bit(TUserPermission p) { return uint64_t{1} << static_cast<unsigned>(p); }
  uint64_t FBits = 0;
};

// The caption of each permission, by ordinal (English twins registered).
extern const std::array<const TResourceString*, UserPermissionCount> UserPermissionCaptions;
const TResourceString& UserPermissionCaption(TUserPermission aUserPermission);
// The key of the permission in the users file: its name, e.g. "upBackup".
const char* UserPermissionName(TUserPermission aUserPermission);

// The placeholder takes the permission's caption.
MRL_RESOURCESTRING(rsUserPermissionAbsent, "\"%s\" отсутствует в списке прав текущего пользователя!");
// The placeholder takes the window's name.
MRL_RESOURCESTRING(rsUserObjectNotAccessible, "Текущий пользователь не имеет доступа к объекту \"%s\"!");
MRL_RESOURCESTRING(rsUserPermissions, "Права");
MRL_RESOURCESTRING(rsUserAllPermissions, "все права");
MRL_RESOURCESTRING(rsUserObjects, "Объекты");
MRL_RESOURCESTRING(rsUserAllObjects, "все объекты");
// Signature of a report: the user's name, then the report's time as
// "dd.mm.yyyy HH:mm:ss".
MRL_RESOURCESTRING(rsUserReportCreatedBy, "отчёт сформирован пользователем %s %s");

// A refused check; the message is ready to be shown.
class EUserAccessDenied : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "users.ini" could not be read or written; the message names the file.
class EUsersFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the users need of a window: its identity, and whether it counts among
// the objects a user may be allowed to open. The window base implements it.
class IUserObject {
 public:
  virtual ~IUserObject() = default;
  virtual TGUID GUID() const = 0;
  virtual bool Persistent() const = 0;
};

// The program's windows that exist now. The shell installs it at start-up
// (main thread); without one there are no windows.
using TUserObjectsProvider = std::function<std::vector<const IUserObject*>()>;
void SetUserObjectsProvider(TUserObjectsProvider aProvider);

class TUser {
 public:
  // A new random GUID; every other field empty or false.
  TUser();
  explicit TUser(const TGUID& aGUID);
  TUser(const TUser&) = delete;
  TUser& operator=(const TUser&) = delete;

  TGUID GUID() const;
  std::string Name() const;
  void SetName(std::string aValue);
  // HashPassword of the password; never shown nor logged.
  std::string PasswordHash() const;
  void SetPasswordHash(std::string aValue);
  bool Admin() const;
  void SetAdmin(bool aValue);
  TUserPermissions Permissions() const;
  void SetPermissions(TUserPermissions aValue);
  bool AllPermissions() const;
  void SetAllPermissions(bool aValue);
  // GUIDs of the windows the user may open.
  std::vector<TGUID> Objects() const;
  void SetObjects(std::vector<TGUID> aValue);
  bool AllObjects() const;
  void SetAllObjects(bool aValue);
  // Logged in to the desktop program; never stored.
  bool Logged() const;
  void SetLogged(bool aValue);

  void SaveUser(TMemIniFile& aMemIniFile, std::string_view aSection) const;
  // Replaces every field (GUID included) from the section; Logged becomes false.
  void LoadUser(const TMemIniFile& aMemIniFile, std::string_view aSection);

  bool PermissionPresent(TUserPermission aUserPermission) const;
  bool ObjectAccessible(const TGUID& aObjectGUID) const;
  int GetUserPermissionsCount() const;
  int GetUserObjectsCount() const;
  // Summaries for the users dialog: "Права: 3/44", "Объекты: все объекты".
  std::string PermissionsText() const;
  std::string ObjectsText() const;

  // Copies every field but the GUID.
  void Assign(const TUser& aSource);

  static int GetUserPermissionsTotalCount();
  // The windows that exist now and are persistent.
  static int GetUserObjectsTotalCount();
  // SHA-1 of the UTF-8 bytes as 40 upper-case hexadecimal digits.
  static std::string HashPassword(std::string_view aPassword);
  // "users.ini" in the configuration folder (created when missing).
  static std::string UsersConfigFile();
  // The first user in list order that is logged in; null when none or no list.
  static std::shared_ptr<TUser> GetCurrent();

 private:
  // Name and hash are compared under one lock, so a change in between never
  // pairs one user's name with another password.
  friend std::shared_ptr<TUser> AuthenticateUser(std::string_view aName, std::string_view aPassword);
  mutable std::mutex FLock;
  TGUID FGUID;
  std::string FName;
  std::string FPasswordHash;
  bool FAdmin = false;
  TUserPermissions FPermissions;
  bool FAllPermissions = false;
  std::vector<TGUID> FObjects;
  bool FAllObjects = false;
  bool FLogged = false;
};

// The users, in the order of the users file; it owns them.
class TUserList {
 public:
  TUserList() = default;
  TUserList(const TUserList&) = delete;
  TUserList& operator=(const TUserList&) = delete;

  std::size_t Count() const;
  bool Empty() const;
  // Throws std::out_of_range past the end.
  std::shared_ptr<TUser> operator[](std::size_t aIndex) const;
  int IndexOf(const TUser* aUser) const;  // -1 when not in the list
  // The users at this moment, in list order.
  std::vector<std::shared_ptr<TUser>> Snapshot() const;
  void Add(std::shared_ptr<TUser> aUser);  // null is refused (std::invalid_argument)
  bool Remove(const TUser* aUser);         // false when not in the list
  void Clear();

 private:
  mutable std::shared_mutex FLock;
  std::vector<std::shared_ptr<TUser>> FItems;
};

// The process-wide users, created by the owner of the process at start-up
// and filled with LoadUsers before any window or server exists.
extern std::unique_ptr<TUserList> Users;

// Appends to Users the users of "users.ini", sections User0, User1, ... up
// to the first missing one. A missing file adds nobody. A file with lines
// that are not INI lines is still read (what can be read is loaded) and the
// damage comes back as a text for the journal; empty when the file is sound.
// A file that cannot be read throws EUsersFileError and leaves Users as it
// was: the owner must not go on as if no user were defined.
// Throws std::logic_error when there is no list.
std::string LoadUsers();
// Replaces "users.ini" with Users, in list order. Throws EUsersFileError when
// the file cannot be read or written (it is then left as it was),
// std::logic_error when there is no list.
void SaveUsers();

// The first user with that GUID; null when none or no list.
std::shared_ptr<TUser> FindUser(const TGUID& aGUID);
// The first user, in list order, with exactly that name and the hash of that
// password; null otherwise. The web and OPC servers log users in with it.
std::shared_ptr<TUser> AuthenticateUser(std::string_view aName, std::string_view aPassword);

// True with no users; else false when nobody is logged in; else whether the
// current user holds it / may open it.
bool CurrentUserPermissionPresent(TUserPermission aUserPermission);
bool CurrentUserObjectAccessible(const TGUID& aObjectGUID);
// Commands call these first: EUserAccessDenied, with the message in the
// current language, aborts them.
void AssertCurrentUserPermission(TUserPermission aUserPermission);
void AssertCurrentUserObjectAccessible(const TGUID& aObjectGUID, std::string_view aObjectName);

}  // namespace mrl
