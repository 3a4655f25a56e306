#pragma once
// What the chart and monitoring view tests share: devices in a folder of
// their own under a pinned clock, the drawing set up, the journal's entries
// caught, users logged in with chosen rights, message boxes answered by the
// test, and pointer and key events sent straight to a widget (no window
// manager sits between the test and the widget).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/Journal.h"
#include "core/Users.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "render/RenderSetup.h"
#include "support/FindControl.h"
#include "views/chart/ChartWidget.h"
#include "views/monitoring/MonitoringCanvas.h"
#include "widgets/WidgetsTestSupport.h"
#include "windows/MonitoringFixture.h"
#include "windows/monitoring/MonitoringFrameModel.h"

namespace mrl::chartviewtest {

using namespace mrl::windowstest;
using test::Find;

inline std::string ArtifactDir() {
  const std::string dir = std::string(MRL_BINARY_DIR) + "/test-artifacts/windows/";
  ForceDirectories(dir);
  return dir;
}

class ChartMonitoringFixture : public MonitoringFixture {
 protected:
  void SetUp() override {
    MonitoringFixture::SetUp();
    FRendering = std::make_unique<TRenderingScope>();
    FMessages = std::make_unique<test::TMessageRecorder>();
  }
  void TearDown() override {
    StopJournal();
    Users.reset();
    FMessages.reset();
    FRendering.reset();
    MonitoringFixture::TearDown();
  }

  // The journal writes into the test's folder; its entries are caught.
  void StartJournal() {
    TJournalSettings settings;
    settings.DatabaseDirectory = FDir;
    FJournal = std::make_unique<TJournal>(settings);
    FJournal->InitializeJournal();
    FJournal->SetJournalEventCallback([this](const TJournalEntry& e) { FEntries.push_back(e.Text); });
    Journal = FJournal.get();
  }
  void StopJournal() {
    if (!FJournal) return;
    Journal = nullptr;
    FJournal.reset();
    FMarker.reset();
  }
  // The entries written since the last call: a marker entry goes in behind
  // them and the queue is drained up to it.
  std::vector<std::string> TakeJournal() {
    if (!FMarker) {
      FMarker = std::make_unique<TMonitoringFrameModel>(false);
      FMarker->SetCaption("marker");
    }
    FJournal->JournalAttachableFrameSettingsChanged(*FMarker, "end", nullptr);
    const int64_t deadline = Clock().MonotonicMs() + 10000;
    auto done = [&] {
      for (const auto& t : FEntries)
        if (t.find("\"marker\"") != std::string::npos) return true;
      return false;
    };
    while (!done() && Clock().MonotonicMs() < deadline) {
      WaitAndCheckSynchronize(std::chrono::milliseconds(20));
      QCoreApplication::processEvents();
    }
    EXPECT_TRUE(done()) << "the journal did not drain";
    std::vector<std::string> taken;
    for (const auto& t : FEntries)
      if (t.find("\"marker\"") == std::string::npos) taken.push_back(t);
    FEntries.clear();
    return taken;
  }

  // A user logged in with exactly these rights, over every window.
  std::shared_ptr<TUser> LogIn(TUserPermissions aPermissions) {
    if (!Users) Users = std::make_unique<TUserList>();
    Users->Clear();
    auto user = std::make_shared<TUser>();
    user->SetName("operator");
    user->SetPermissions(aPermissions);
    user->SetAllObjects(true);
    Users->Add(user);
    user->SetLogged(true);
    return user;
  }

  std::vector<std::string> Messages() { return FMessages->Texts(); }
  void ClearMessages() { FMessages->Requests.clear(); }
  void AnswerQuestions(bool aYes) { FMessages->Answer = aYes; }

  std::unique_ptr<TRenderingScope> FRendering;
  std::unique_ptr<test::TMessageRecorder> FMessages;
  std::unique_ptr<TJournal> FJournal;
  std::vector<std::string> FEntries;
  std::unique_ptr<TMonitoringFrameModel> FMarker;
};

// Pointer and keys, delivered to the widget as the platform would.
inline void Mouse(QWidget* aWidget, QEvent::Type aType, QPointF aAt, Qt::MouseButton aButton,
                  Qt::MouseButtons aButtons, Qt::KeyboardModifiers aModifiers = Qt::NoModifier) {
  QMouseEvent event(aType, aAt, aWidget->mapToGlobal(aAt), aButton, aButtons, aModifiers);
  QApplication::sendEvent(aWidget, &event);
}
inline void Press(QWidget* aWidget, QPointF aAt, Qt::KeyboardModifiers aModifiers = Qt::NoModifier,
                  Qt::MouseButton aButton = Qt::LeftButton) {
  Mouse(aWidget, QEvent::MouseButtonPress, aAt, aButton, aButton, aModifiers);
}
inline void Drag(QWidget* aWidget, QPointF aAt, Qt::KeyboardModifiers aModifiers = Qt::NoModifier) {
  Mouse(aWidget, QEvent::MouseMove, aAt, Qt::NoButton, Qt::LeftButton, aModifiers);
}
inline void Hover(QWidget* aWidget, QPointF aAt) {
  Mouse(aWidget, QEvent::MouseMove, aAt, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
}
inline void Release(QWidget* aWidget, QPointF aAt, Qt::KeyboardModifiers aModifiers = Qt::NoModifier,
                    Qt::MouseButton aButton = Qt::LeftButton) {
  Mouse(aWidget, QEvent::MouseButtonRelease, aAt, aButton, Qt::NoButton, aModifiers);
}
inline void Wheel(QWidget* aWidget, QPointF aAt, int aSteps) {
  QWheelEvent event(aAt, aWidget->mapToGlobal(aAt), QPoint(), QPoint(0, 120 * aSteps), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(aWidget, &event);
}
// True when the key was accepted.
inline bool Key(QWidget* aWidget, int aKey, Qt::KeyboardModifiers aModifiers = Qt::NoModifier,
                const QString& aText = QString()) {
  QKeyEvent event(QEvent::KeyPress, aKey, aModifiers, aText);
  event.ignore();
  QApplication::sendEvent(aWidget, &event);
  return event.isAccepted();
}

// The widget's own pixels, as the screen shows them.
inline QImage Pixels(QWidget* aWidget) { return aWidget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The chart and the canvas of a window, found by their object names like
// every other control; null (and a failed expectation) when there is none.
inline TChartWidget* ChartOf(const QWidget& aView) { return dynamic_cast<TChartWidget*>(Find<QWidget>(aView, "Chart")); }
inline TMonitoringCanvas* CanvasOf(const QWidget& aView) {
  return dynamic_cast<TMonitoringCanvas*>(Find<QWidget>(aView, "MonitoringCanvas"));
}

}  // namespace mrl::chartviewtest
