#pragma once
// The glow that draws the eye to the button a user should press next: a
// forest-green shadow whose softness swells and fades every two seconds.
#include <QWidget>

namespace mrl {

// Switches the button's glow on or off (nothing changes when it already is).
void SetButtonGlow(QWidget* aButton, bool aOn);
bool ButtonGlows(const QWidget* aButton);

}  // namespace mrl
