#pragma once
// What a form model tells its widget about each control: whether it is
// enabled and visible, its text colour and its text (or check state). The
// widget looks controls up by their object names and copies these over after
// every change; it decides nothing itself.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "core/LanguageManager.h"

namespace mrl::configui {

inline constexpr uint32_t kTextBlack = 0xFF000000u;
inline constexpr uint32_t kTextRed = 0xFFFF0000u;

struct TControlState {
  bool Enabled = true;
  bool Visible = true;
  uint32_t Color = kTextBlack;
  std::string Text;
  bool Checked = false;
};

// By object name.
using TViewState = std::map<std::string, TControlState>;

// The buttons of the wizards and dialogs.
MRL_RESOURCESTRING(rsWizardCancel, "Отмена");
MRL_RESOURCESTRING(rsWizardBackward, "Назад");
MRL_RESOURCESTRING(rsWizardForward, "Вперёд");
MRL_RESOURCESTRING(rsWizardDone, "Завершить");

// A rule a command breaks; its text is shown to the user and nothing changes.
class EFormRule : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Colour of a text that is valid or not.
uint32_t ValidityColor(bool aValid);

}  // namespace mrl::configui
