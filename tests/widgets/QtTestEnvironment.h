#pragma once
// One QApplication on the offscreen platform for a whole test program; it is
// made only when tests run (not when CTest lists them).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace mrl::test {

class TQtTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

inline ::testing::Environment* const kQtTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new TQtTestEnvironment);

// Processes events until aDone holds or the time is up.
inline bool ProcessEventsUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (!aDone()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// While it lives, closes each modal window as it comes up (Cancel for a
// dialog) after saving a picture of it as aFile(name).png, and keeps the
// names (the object name, else the class) in aNames, in order.
class TModalCloser {
 public:
  TModalCloser(std::vector<std::string>& aNames, std::function<QString(const std::string& aName)> aFile)
      : FNames(aNames), FFile(std::move(aFile)) {
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { CloseOne(); });
    FTimer.start();
  }
  void Stop() { FTimer.stop(); }

 private:
  void CloseOne() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    const std::string name =
        modal->objectName().isEmpty() ? modal->metaObject()->className() : modal->objectName().toStdString();
    if (FNames.empty() || FNames.back() != name) {
      FNames.push_back(name);
      const QString file = FFile(name);
      QDir().mkpath(QFileInfo(file).path());
      modal->grab().save(file);
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
  }

  std::vector<std::string>& FNames;
  std::function<QString(const std::string&)> FFile;
  QTimer FTimer;
};

}  // namespace mrl::test
