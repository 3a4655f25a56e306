/*
 * Switches a pulsing green shadow on a widget, with the widget's "glow" property as the only
 * record of its state, so repeated calls do not restart the pulse.
 */
#include "widgets/ButtonGlow.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QPropertyAnimation>
#include <QVariant>

namespace mrl {

void SetButtonGlow(QWidget* aButton, bool aOn) {
  if (aButton == nullptr || ButtonGlows(aButton) == aOn) return;
  aButton->setProperty("glow", aOn);
  if (!aOn) {
    // Qt deletes the effect here, and the animation goes with it as its child.
    aButton->setGraphicsEffect(nullptr);
    return;
  }
  auto* effect = new QGraphicsDropShadowEffect(aButton);
  effect->setColor(QColor(0x22, 0x8b, 0x22));
  effect->setOffset(0, 0);
  effect->setBlurRadius(0);
  aButton->setGraphicsEffect(effect);
  // Softness 0 to 1 over two seconds, back again, for as long as it glows.
  auto* pulse = new QPropertyAnimation(effect, "blurRadius", effect);
  // The blur rises linearly: 7 after 500 ms, 14 after 1000.
  pulse->setDuration(2000);
  pulse->setKeyValueAt(0, 0.0);
  pulse->setKeyValueAt(0.5, 14.0);
  pulse->setKeyValueAt(1, 0.0);
  pulse->setLoopCount(-1);
  pulse->start();
}

bool ButtonGlows(const QWidget* aButton) { return aButton != nullptr && aButton->property("glow").toBool(); }

}  // namespace mrl
