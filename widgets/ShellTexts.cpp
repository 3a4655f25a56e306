/*
 * Supplies the English texts of the program's shell and fills values into resource strings. Three
 * tables hold the texts: two are keyed by the address of a resource string, the third by a name
 * made from form class, control and property. RegisterShellTexts builds them once, and
 * TranslateForm calls it before it translates a form, so a form needs no set-up of its own.
 * FormatText stands apart: it loads a string and replaces one placeholder, and it does not
 * register the tables itself.
 */
#include "widgets/ShellTexts.h"

#include <mutex>

#include "core/Users.h"
#include "widgets/TranslateUI.h"

namespace mrl {

namespace {

void RegisterResourceTwins() {
  // Nothing else here uses the table, so constructing it is the whole registration; being static,
  // it lives until the program ends. The key is the string's address, not its wording, so
  // rewording a resource string leaves its entry in place. An English text has to carry the same
  // placeholders as its twin, because FormatText looks for them in whichever text LoadResString
  // returns: without its %s, a deletion prompt would not name the object to be deleted.
  static const TEnglishTwins twins{
      {&rsMutexCreateFailed, "Failed to create process mutex (error: %d)!"},
      {&rsMutexExists, "The program mutex already exists!"},
      {&rsSingleCopyOnly, "Only one copy of Talvo Mirelon can be running on one computer at a time!"},
      {&rsTerminateProgram, "Terminate the program?"},
      {&rsTerminateOPCServer,
       "Warning! This program is used as an OPC server. Closing Talvo Mirelon will stop third-party programs from "
       "receiving information from it. Do you want to close Talvo Mirelon?"},
      {&rsPollingCriticalError, "A critical error occured in the device poll rounites: \"%s\"!"},
      {&rsJournalCriticalError,
       "A critical error occurred in the event journal system: \"%s\"! Restart the program to restore event journal "
       "functionality!"},
      {&rsCloseTab, "Close tab"},
      {&rsAttention, "Attention"},
      {&rsConfirmAction, "Confirm the action"},
      {&rsConfirmWindowDeletion,
       "The delete operation is irreversible and will destroy the form along with all its settings and elements. If "
       "you really want to permanently delete the \"%s\" form, check the confirmation checkbox and click \"OK\""},
      {&rsConfirmDeviceDeletion,
       "The delete operation is irreversible and will destroy the device, its channels and parameters along with all "
       "their settings and measurement data. If you really want to permanently delete the \"%s\" device, check the "
       "confirmation checkbox and click \"OK\""},
      {&rsConfirmChannelDeletion,
       "The delete operation is irreversible and will destroy the channel and its parameters along with all their "
       "settings and measurement data. If you really want to permanently delete the \"%s\" channel, check the "
       "confirmation checkbox and click \"OK\""},
      {&rsConfirmParameterDeletion,
       "The delete operation is irreversible and will destroy the parameter along with all its settings and "
       "measurement data. If you really want to permanently delete the \"%s\" parameter, check the confirmation "
       "checkbox and click \"OK\""},
      {&rsConfirmMonitoringElementDeletion,
       "The delete operation is irreversible and will destroy the monitoring element along with all its settings . "
       "If you really want to permanently delete the monitoring element, check the confirmation checkbox and click "
       "\"OK\""},
      {&rsTimePeriod, "Time period"},
      {&rsTimeSpanSeconds, "Seconds"},
      {&rsTimeSpanMinutes, "Minutes"},
      {&rsTimeSpanHours, "Hours"},
      {&rsTimeSpanDays, "Days"},
      {&rsTimeSpanWeeks, "Weeks"},
      {&rsNoDataForPeriod, "no data for the selected period %s - %s"},
      {&rsEnterSlidingFramePeriod, "Enter sliding frame period"},
      {&rsSlidingFramePeriod, "Sliding frame period: %s"},
      {&rsUserLoggedIn, "Logged in"},
      {&rsUserAdministrator, "Administrator"},
      {&rsOnlyAdministrator, "Only administrator can manage user list!"},
      {&rsFirstUserIsAdministrator,
       "The first user created is an administrator and has full permissions to operate the program"},
      {&rsCannotDeleteAdministrator, "Cannot delete the administrator while there are other users left in the list!"},
      {&rsDeleteUser, "Delete user \"%s\"?"},
      {&rsChangePassword, "Change password"},
      {&rsNewPassword, "New password"},
      {&rsRepeatNewPassword, "Repeat new password"},
      {&rsPasswordsDoNotMatch, "The entered passwords do not match!"},
      {&rsUserPermissionsCaption, "User permissions"},
      {&rsPermissionColumn, "Permission"},
      {&rsUserObjectsCaption, "User objects"},
      {&rsObjectColumn, "Object"},
      {&rsIncorrectPassword, "Incorrect password!"},
      {&rsShowPassword, "Show password"},
      {&rsCancelButton, "Cancel"},
  };
}

// The English twins of the forms' design texts: class name + control name +
// property.
void RegisterFormTwins() {
  // The key's parts are joined without a separator: TProgressForm, CancelButton and Text make
  // TProgressFormCancelButtonText. A form's own title uses the form's name as the control, as in
  // TLoginForm, LoginForm and Caption, and a grid column ends in Header, as in TUserForm,
  // UserStringColumn and Header. The keys are plain strings that the compiler cannot check, so
  // renaming a form class or a control means changing its key here as well.
  static const TEnglishUITwins twins{
      // Main form.
      {"TMainFormProgramMenuItemText", "Program"},
      {"TMainFormUsersMenuItemText", "Users and permissions"},
      {"TMainFormCloseMenuItemText", "Exit"},
      {"TMainFormViewMenuItemText", "View"},
      {"TMainFormAttachAllMenuItemText", "Attach all form to the main window"},
      {"TMainFormDeattachAllMenuItemText", "Detach all forms from the main window"},
      {"TMainFormHelpMenuItemText", "Help"},
      {"TMainFormAboutMenuItemText", "About"},
      {"TMainFormRenameFormMenuItemText", "Rename window/tab"},
      {"TMainFormMoveTabLeftMenuItemText", "Move tab left"},
      {"TMainFormMoveTabRightMenuItemText", "Move tab right"},
      {"TMainFormDeattachFromMainFormMenuItemText", "Detach from the main window"},
      {"TMainFormSaveFormMenuItemText", "Save window settings"},
      {"TMainFormDeleteFormMenuItemText", "Delete window"},
      // Progress window.
      {"TProgressFormCancelButtonText", "Cancel"},
      // Small dialogs.
      {"TDeletePromptFormDeletePromptFormCaption", "Attention"},
      {"TDeletePromptFormCancelButtonText", "Cancel"},
      {"TStringGridSelectionFormCheckAllSpeedButtonHint", "Check all"},
      {"TStringGridSelectionFormUncheckAllSpeedButtonHint", "Uncheck all"},
      {"TStringGridSelectionFormCancelButtonText", "Cancel"},
      {"TInputDateTimePeriodFormCancelButtonText", "Cancel"},
      {"TMemoFormCancelButtonText", "Cancel"},
      {"TListBoxOrderingFormMoveUpSpeedButtonHint", "Move up"},
      {"TListBoxOrderingFormMoveDownSpeedButtonHint", "Move down"},
      {"TListBoxOrderingFormCancelButtonText", "Cancel"},
      {"TInputTimeFormCancelButtonText", "Cancel"},
      {"TInputTimeSpanFormCancelButtonText", "Cancel"},
      // Users dialog.
      {"TUserFormUserFormCaption", "Users and permissions"},
      {"TUserFormUserStringColumnHeader", "User"},
      {"TUserFormPermissionsStringColumnHeader", "Permissions"},
      {"TUserFormObjectsStringColumnHeader", "Objects"},
      {"TUserFormAdditionalStringColumnHeader", "Additional"},
      {"TUserFormAddUserSpeedButtonHint", "Add user"},
      {"TUserFormEditUserSpeedButtonHint", "Edit user"},
      {"TUserFormDeleteUserSpeedButtonHint", "Delete user"},
      {"TUserFormLoginUserSpeedButtonHint", "Login"},
      {"TUserFormChangePasswordSpeedButtonHint", "Change user password"},
      {"TUserFormLogoutUserSpeedButtonHint", "Logout"},
      {"TUserFormCancelButtonText", "Cancel"},
      // One user.
      {"TUserSettingsFormUserSettingsFormCaption", "User"},
      {"TUserSettingsFormNameLabelText", "Username"},
      {"TUserSettingsFormPasswordLabelText", "Password"},
      {"TUserSettingsFormPermissionsGroupBoxText", "Permissions"},
      {"TUserSettingsFormAllPermissionsCheckBoxText", "All permissions"},
      {"TUserSettingsFormObjectsGroupBoxText", "Objects"},
      {"TUserSettingsFormAllObjectsCheckBoxText", "All objects"},
      {"TUserSettingsFormCancelButtonText", "Cancel"},
      // Log-in.
      {"TLoginFormLoginFormCaption", "Log in"},
      {"TLoginFormLoginLabelText", "User"},
      {"TLoginFormPasswordLabelText", "Password"},
      {"TLoginFormShowPasswordButtonHint", "Show password"},
      {"TLoginFormCancelButtonText", "Cancel"},
      // About.
      {"TAboutFormAboutFormCaption", "About MRL"},
  };
}

// The users' texts that the station itself leaves Russian: the summaries'
// words and one permission's caption, shown in the users forms.
void RegisterUserTwins() {
  // These strings are declared outside the shell, but their addresses serve as keys in the same
  // way. UserPermissionCaption has to return a reference to a lasting string for this, since the
  // address of a temporary could not be taken. The other captions of permissions have no entry
  // here.
  static const TEnglishTwins twins{
      {&rsUserPermissions, "Permissions"},
      {&rsUserAllPermissions, "all permissions"},
      {&rsUserObjects, "Objects"},
      {&rsUserAllObjects, "all objects"},
      {&UserPermissionCaption(TUserPermission::upChangeLanguage), "Change the program's language"},
  };
}

}  // namespace

void RegisterShellTexts() {
  static std::once_flag once;
  // Threads that arrive during the first call wait until the tables are complete. If a step
  // throws, the flag stays unset and the next call tries again; tables already built are static
  // and are not built twice.
  std::call_once(once, [] {
    RegisterResourceTwins();
    RegisterFormTwins();
    RegisterUserTwins();
  });
}

void TranslateForm(QObject* aForm, const std::string& aClassName) {
  // Must come before TranslateUI, so that the form tables exist when the first form is translated.
  // Later calls cost just the check of the flag.
  RegisterShellTexts();
  TranslateUI(aForm, aClassName);
}

std::string FormatText(const TResourceString& aText, const std::string& aValue) {
  std::string text = LoadResString(aText);
  const std::size_t at = text.find("%s");
  // Replaces the first %s only: the text Delete user "%s"? with the value operator gives Delete
  // user "operator"? A text with two, such as rsNoDataForPeriod, keeps its second. The value is
  // put in as it is, so a percent sign inside it is not read as a placeholder. Without a %s the
  // text comes back unchanged and the value is dropped.
  if (at != std::string::npos) text.replace(at, 2, aValue);
  return text;
}

std::string FormatText(const TResourceString& aText, long long aValue) {
  std::string text = LoadResString(aText);
  const std::size_t at = text.find("%d");
  // The number counterpart, for %d: error code 5 turns (error: %d) into (error: 5), and a negative
  // value keeps its minus sign. The argument's type picks the overload, so a number passed for a
  // text with %s finds no placeholder and is left out.
  if (at != std::string::npos) text.replace(at, 2, std::to_string(aValue));
  return text;
}

}  // namespace mrl
