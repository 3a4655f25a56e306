#pragma once
// Screenshots of the forms under the build's test-artifacts/forms folder,
// and modal dialogs driven from inside their loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace mrl::test {

inline void SaveFormShot(QWidget* aForm, const std::string& aName) {
  const std::filesystem::path folder = std::filesystem::path(MRL_BINARY_DIR) / "test-artifacts" / "forms";
  std::filesystem::create_directories(folder);
  aForm->show();
  QApplication::processEvents();
  aForm->grab().save(QString::fromStdString((folder / (aName + ".png")).string()));
}

// Runs aAct on the next modal dialog once it is open.
inline void OnNextModal(std::function<void(QWidget*)> aAct) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  const auto started = std::chrono::steady_clock::now();
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(aAct), started] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      act(modal);
      return;
    }
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no modal dialog opened";
    }
  });
  timer->start();
}

}  // namespace mrl::test
