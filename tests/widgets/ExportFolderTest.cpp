// Guards the windows' export save dialog: it opens in the last export folder, gives the name its type's extension and keeps the chosen file's folder for the next export.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>

#include <filesystem>

#include "widgets/AttachableFrame.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"
#include "widgets/WidgetsTestSupport.h"

namespace mrl {
namespace {

TEST(ExportFolder, TheChosenFilesFolderIsWhereTheNextExportStarts) {
  RegisterShellTexts();
  test::TTempConfig config;
  const std::filesystem::path first = config.Root() / "отчёты";
  const std::filesystem::path second = config.Root() / "архив";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  const std::string start = LastExportFolder();
  EXPECT_FALSE(start.empty());
  LastExportFolder() = first.string();

  // Accepts the dialog with aName typed into the folder it opened in, or
  // cancels it when aName is empty; records that folder.
  std::string opened;
  const auto answer = [&opened](std::filesystem::path aFolder, std::string aName) {
    test::WhenModal([&opened, aFolder, aName](QWidget* aModal) {
      auto* dialog = dynamic_cast<QFileDialog*>(aModal);
      ASSERT_NE(dialog, nullptr);
      opened = dialog->directory().absolutePath().toStdString();
      EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
      if (aName.empty()) {
        dialog->reject();
        return;
      }
      dialog->setDirectory(QString::fromStdString(aFolder.string()));
      dialog->selectFile(QString::fromStdString(aName));
      static_cast<QDialog*>(dialog)->accept();
    });
  };
  answer(first, "сводка");
  EXPECT_EQ(ExecuteExportSaveDialog("Сохранить", "Текстовые файлы|*.txt"), (first / "сводка.txt").string());
  EXPECT_EQ(opened, first.string());
  answer(second, "таблица.csv");
  EXPECT_EQ(ExecuteExportSaveDialog("Сохранить", "Файлы CSV|*.csv"), (second / "таблица.csv").string());
  EXPECT_EQ(LastExportFolder(), second.string());
  // Cancelled: the folder stays.
  answer(first, "");
  EXPECT_EQ(ExecuteExportSaveDialog("Сохранить", "Файлы CSV|*.csv"), "");
  EXPECT_EQ(opened, second.string());
  EXPECT_EQ(LastExportFolder(), second.string());
  LastExportFolder() = start;
}

}  // namespace
}  // namespace mrl
