#pragma once
// What the device form widget tests share: the program's class registries,
// devices in the device list for one test, screenshots of the forms.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "communication/CommunicationClasses.h"
#include "core/Channel.h"
#include "core/CoreClasses.h"
#include "core/Device.h"
#include "core/LanguageManager.h"
#include "instruments/InstrumentClasses.h"
#include "remote/devices/RemoteClasses.h"
#include "widgets/WidgetsTestSupport.h"

namespace mrl::configui::test {

// Saves the widget as it is shown, under the build's test artifacts.
inline void SaveScreenshot(QWidget* aWidget, const std::string& aName) {
  aWidget->adjustSize();
  QApplication::processEvents();
  for (const char* kind : {"configui", "forms"}) {
    const QString folder = QString(MRL_BINARY_DIR) + "/test-artifacts/" + kind;
    QDir().mkpath(folder);
    EXPECT_TRUE(aWidget->grab().save(folder + "/" + QString::fromStdString(aName) + ".png")) << aName;
  }
}

// Types UTF-8 text into a widget as key presses (any script).
inline void Type(QWidget* aWidget, const std::string& aText) {
  for (const QChar c : QString::fromStdString(aText)) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(aWidget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(aWidget, &release);
  }
}

template <class T = QWidget>
T* Child(QWidget* aRoot, const char* aName) {
  T* child = aRoot->findChild<T*>(aName);
  EXPECT_NE(child, nullptr) << aName;
  return child;
}

class DeviceFormsUi : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCoreClasses();
    RegisterCommunicationClasses();
    RegisterInstrumentClasses();
    RegisterRemoteClasses();
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  void TearDown() override {
    for (TDevice* device : added_) Devices().Extract(device);
  }
  template <class T>
  T& Add(std::unique_ptr<T> aDevice) {
    T& ref = *aDevice;
    added_.push_back(Devices().Add(std::move(aDevice)));
    return ref;
  }
  static TChannel& AddChannel(TDevice& aDevice) {
    auto channel = std::make_unique<TChannel>(&aDevice);
    channel->SetName("Канал");
    TChannel& ref = *channel;
    aDevice.Channels().push_back(std::move(channel));
    return ref;
  }

  mrl::test::TMessageRecorder messages_;

 private:
  std::vector<TDevice*> added_;
};

}  // namespace mrl::configui::test
