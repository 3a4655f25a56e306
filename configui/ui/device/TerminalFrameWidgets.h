#pragma once
// The widgets of the terminal settings frames: a terminal kind's ui unit
// registers, for its class, how to make the widget bound to the frame model
// the container made; the container shows the widget of the selected class.
#include <QWidget>

#include <functional>
#include <memory>

#include "configui/device/CommunicationSettings.h"

namespace mrl::configui {

// A frame's widget: binds to its frame model and copies the model's state
// over on Refresh.
class TCommunicationTerminalSettingsFrameWidget : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void Refresh() = 0;
  // After every change the user (or the frame itself) made.
  std::function<void()> OnChanged;

 protected:
  void Changed() {
    Refresh();
    if (OnChanged) OnChanged();
  }
  // A handler for the frame model to call when it changed by itself; it does
  // nothing once the widget is gone (the model may outlive it).
  std::function<void()> ChangedByFrame() {
    return [alive = std::weak_ptr<int>(FAlive), this] {
      if (alive.lock()) Changed();
    };
  }

 private:
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};

// Null when the frame is not the kind the widget binds to.
using TCommunicationTerminalSettingsFrameWidgetFactory = std::function<TCommunicationTerminalSettingsFrameWidget*(
    ICommunicationTerminalSettingsFrame& aFrame, QWidget* aParent)>;

void RegisterCommunicationTerminalSettingsFrameWidget(TCommunicationTerminalClass aClass,
                                                      TCommunicationTerminalSettingsFrameWidgetFactory aFactory);
void UnregisterCommunicationTerminalSettingsFrameWidget(TCommunicationTerminalClass aClass);
// Null when the class has no widget registered.
TCommunicationTerminalSettingsFrameWidget* CreateCommunicationTerminalSettingsFrameWidget(
    TCommunicationTerminalClass aClass, ICommunicationTerminalSettingsFrame& aFrame, QWidget* aParent);

}  // namespace mrl::configui
