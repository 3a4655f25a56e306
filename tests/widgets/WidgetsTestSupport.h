#pragma once
// What the tests of the widget kit and the shell share: a configuration
// folder of their own, a window kind to host, message boxes answered by the
// test, and modal dialogs driven from inside their loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/IniFiles.h"
#include "widgets/QtTestEnvironment.h"
#include "widgets/AttachableFrame.h"
#include "widgets/Messages.h"

namespace mrl::test {

// A fresh configuration folder, removed afterwards.
class TTempConfig {
 public:
  TTempConfig() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl_shell_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    SetConfigDirectoryOverride(root_.string());
  }
  ~TTempConfig() {
    SetConfigDirectoryOverride("");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path Root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Message boxes answered by the test: every request is recorded; questions
// get `Answer`.
class TMessageRecorder {
 public:
  TMessageRecorder() {
    SetMessageHook([this](const TMessageRequest& aRequest) {
      Requests.push_back(aRequest);
      return Answer;
    });
  }
  ~TMessageRecorder() { SetMessageHook(nullptr); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& r : Requests) texts.push_back(r.Text);
    return texts;
  }
  std::vector<TMessageRequest> Requests;
  bool Answer = true;
};

// A window kind for the tests, kept in "testframes".
class TTestFrame : public TAttachableFrame {
 public:
  explicit TTestFrame(bool aPersistent, const std::string& aCaption = "Окно") : TAttachableFrame(nullptr, aPersistent) {
    SetDesignSize(300, 200);
    SetCaption(aCaption);
  }
  int GetFrameIconImageIndex() const override { return 7; }
  TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteGrids; }
  TUserPermission GetEditPermission() const override { return TUserPermission::upEditGrids; }
  void SaveAttachableFrameIfPersistent() override {
    if (!Persistent()) return;
    TMemIniFile ini(ConfigFile(), TIniEncoding::UTF8);
    ini.Clear();
    SaveAttachableFrame(ini);
    ini.UpdateFile();
  }
  std::string ConfigDirectory() const override { return KindConfigDirectory("testframes"); }
  void OnRename() override { ++Renames; }
  void FrameKeyDown(int aKey, Qt::KeyboardModifiers) override { Keys.push_back(aKey); }
  int Renames = 0;
  std::vector<int> Keys;
};

// Runs aAct on the next modal dialog once it is open (from inside its loop).
inline void WhenModal(std::function<void(QWidget*)> aAct) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  auto started = std::chrono::steady_clock::now();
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
