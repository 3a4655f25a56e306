// Does the about window name the version and architecture on its first line and close on Escape?
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>

#include "core/LanguageManager.h"
#include "shell/AboutForm.h"
#include "widgets/ShellTexts.h"
#include "widgets/WidgetsTestSupport.h"

namespace mrl {
namespace {

TEST(AboutForm, FirstLineNamesTheVersionAndArchitecture) {
  EXPECT_EQ(AboutFirstLine(3, 2, 1, "", "x64"), "Talvo Mirelon 3.2.1 (x64)");
  EXPECT_EQ(AboutFirstLine(6, 5, 2, "beta", "x64"), "Talvo Mirelon 6.5.2beta (x64)");
  RegisterShellTexts();
  TLanguageManager::GetInstance().SetRussianLanguage();
  TAboutForm form;
  EXPECT_EQ(form.windowTitle().toStdString(), "О программе");
  EXPECT_GE(form.minimumWidth(), 640);
  const QStringList lines = form.Memo->toPlainText().split('\n');
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith("Talvo Mirelon "));
  EXPECT_TRUE(lines[0].endsWith(QString::fromStdString(" (" + BuildArchitecture() + ")")));
  EXPECT_EQ(lines[1].toStdString(), "---");
  // Escape closes it like OK.
  form.show();
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace mrl
