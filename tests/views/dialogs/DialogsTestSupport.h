#pragma once
// What the window dialogs' tests share: the program's texts in Russian (or
// English for one test), screenshots under test-artifacts/windows, and modal
// dialogs driven from inside their loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>

#include "core/LanguageManager.h"
#include "support/FormShots.h"
#include "widgets/QtTestEnvironment.h"
#include "widgets/ShellTexts.h"
#include "widgets/TranslateUI.h"

namespace mrl::dialogstest {

class TDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterShellTexts();
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  void TearDown() override { TLanguageManager::GetInstance().SetRussianLanguage(); }

  static void SetEnglish(bool aEnglish) {
    if (aEnglish)
      TLanguageManager::GetInstance().SetEnglishLanguage();
    else
      TLanguageManager::GetInstance().SetRussianLanguage();
  }
  static void OnModal(std::function<void(QWidget*)> aAct) { test::OnNextModal(std::move(aAct)); }
  // Saves the widget as it is shown.
  static void Shoot(QWidget* aWidget, const std::string& aName) {
    const std::filesystem::path dir = std::filesystem::path(MRL_BINARY_DIR) / "test-artifacts" / "windows";
    std::filesystem::create_directories(dir);
    QApplication::processEvents();
    EXPECT_TRUE(aWidget->grab().save(QString::fromStdString((dir / (aName + ".png")).string()))) << aName;
  }
};

}  // namespace mrl::dialogstest
