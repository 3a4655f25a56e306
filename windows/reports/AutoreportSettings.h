#pragma once
// When the automatic report's settings dialog may be confirmed: an inactive
// report always; an active one needs a format and one working destination
// (a checked recipient list with sending on, or an existing folder with
// saving on). A checked but unusable second destination does not block it.
namespace mrl {

struct TAutoreportSettingsState {
  bool Active = false;
  bool FormatsValid = true;  // true for a kind without formats of its own
  bool SendViaEmail = false;
  bool AnyRecipientsChecked = false;
  bool SaveToFolder = false;
  bool FolderExists = false;
};

constexpr bool AutoreportSettingsConfirmable(const TAutoreportSettingsState& s) {
  const bool mail = s.SendViaEmail && s.AnyRecipientsChecked;
  const bool folder = s.SaveToFolder && s.FolderExists;
  return !s.Active || (s.FormatsValid && (mail || folder));
}

// The folder's path is shown in red while saving is on and it is missing.
constexpr bool AutoreportFolderMissing(const TAutoreportSettingsState& s) { return s.SaveToFolder && !s.FolderExists; }

}  // namespace mrl
