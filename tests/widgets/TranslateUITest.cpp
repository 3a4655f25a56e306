// Does TranslateUI switch a form between Russian and English by prefix + name + property keys, and do Qt's standard buttons follow the language?
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>

#include <memory>

#include "core/LanguageManager.h"
#include "widgets/TranslateUI.h"
#include "widgets/QtTestEnvironment.h"

namespace mrl {
namespace {

// The English twins of the test form, registered once per process.
void RegisterTwins() {
  // A function-local static is built on the first call, so calling this before each test adds
  // nothing after the first. Each key joins the prefix passed to TranslateUI, the object name and
  // the property: "TSampleForm" + "NameLabel" + "Text" gives TSampleFormNameLabelText.
  static const TEnglishUITwins twins{
      {"TSampleFormSampleFormCaption", "Sample"},
      {"TSampleFormNameLabelText", "Name"},
      {"TSampleFormNameLabelHint", "The user's name"},
      {"TSampleFormFixedLabelText", "Fixed"},
      {"TSampleFormFixedLabelHint", "Fixed hint"},
      {"TSampleFormAllCheckBoxText", "All permissions"},
      {"TSampleFormObjectsGroupBoxText", "Objects"},
      {"TSampleFormExitMenuItemText", "Exit"},
      {"TSampleFormUserStringColumnHeader", "User"},
  };
}

// Members are initialised in declaration order, so form must stay first: the later initialisers
// take form.get() as their parent. Qt's parent ownership then deletes the raw-pointer children
// together with the form.
struct TSampleForm {
  std::unique_ptr<QWidget> form = std::make_unique<QWidget>();
  QLabel* name = new QLabel("Имя", form.get());
  QLabel* fixed = new QLabel("Постоянный", form.get());
  QCheckBox* all = new QCheckBox("Все права", form.get());
  QGroupBox* objects = new QGroupBox("Объекты", form.get());
  QAction* exit = new QAction("Выйти", form.get());
  QTableWidget* grid = new QTableWidget(0, 2, form.get());
  // A frame: its own texts are keyed by its own class, not by the form's.
  QWidget* frame = new QWidget(form.get());
  // Parented to frame and not to form, so frame has to be declared above it.
  QLabel* frameLabel = new QLabel("Порт", frame);

  TSampleForm() {
    form->setObjectName("SampleForm");
    form->setWindowTitle("Образец");
    name->setObjectName("NameLabel");
    fixed->setObjectName("FixedLabel");
    // Both a Text and a Hint twin are registered for this label, so an unchanged text can be put
    // down to this flag and not to a missing key.
    SetAutoTranslate(fixed, false);
    all->setObjectName("AllCheckBox");
    objects->setObjectName("ObjectsGroupBox");
    exit->setObjectName("ExitMenuItem");
    grid->setObjectName("UsersGrid");
    grid->setHorizontalHeaderLabels({"Пользователь", "Права"});
    // Names go by position: column 0 becomes UserStringColumn, and its header key is
    // TSampleFormUserStringColumnHeader. The grid's own name, UsersGrid, is no part of that key.
    SetColumnNames(grid, {"UserStringColumn", "PermissionsStringColumn"});
    frame->setObjectName("");
    frameLabel->setObjectName("NameLabel2");
  }
};

class TranslateUITest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTwins(); }
  void TearDown() override {
    // The language and the toolkit translations outlive a test, so both are put back here, even
    // after a failed assertion. Otherwise the next test would start in the language the last one
    // chose.
    TLanguageManager::GetInstance().SetRussianLanguage();
    WithdrawToolkitTranslations();
  }
};

TEST_F(TranslateUITest, EnglishReplacesRegisteredTextsAndKeepsTheRest) {
  // The language has to be chosen before TranslateUI runs, because the form is built with its
  // Russian texts and is translated by that one call.
  TLanguageManager::GetInstance().SetEnglishLanguage();
  TSampleForm f;
  TranslateUI(f.form.get(), "TSampleForm");
  EXPECT_EQ(f.form->windowTitle(), "Sample");
  EXPECT_EQ(f.name->text(), "Name");
  EXPECT_EQ(f.name->toolTip(), "The user's name");
  // AutoTranslate cleared: the text stays, the hint is still translated.
  EXPECT_EQ(f.fixed->text(), "Постоянный");
  EXPECT_EQ(f.fixed->toolTip(), "Fixed hint");
  EXPECT_EQ(f.all->text(), "All permissions");
  EXPECT_EQ(f.objects->title(), "Objects");
  EXPECT_EQ(f.exit->text(), "Exit");
  EXPECT_EQ(f.grid->horizontalHeaderItem(0)->text(), "User");
  EXPECT_EQ(f.grid->horizontalHeaderItem(1)->text(), "Права");  // no twin
  EXPECT_EQ(f.frameLabel->text(), "Порт");
}

TEST_F(TranslateUITest, RussianLeavesTheFormAsDesigned) {
  TLanguageManager::GetInstance().SetRussianLanguage();
  TSampleForm f;
  TranslateUI(f.form.get(), "TSampleForm");
  EXPECT_EQ(f.form->windowTitle(), "Образец");
  EXPECT_EQ(f.name->text(), "Имя");
  EXPECT_EQ(f.all->text(), "Все права");
  EXPECT_EQ(f.exit->text(), "Выйти");
  // A hint twin is registered for this label, yet the tooltip stays empty: in Russian the English
  // twins must not leak into the form.
  EXPECT_TRUE(f.name->toolTip().isEmpty());
}

TEST_F(TranslateUITest, MessageBoxButtonsFollowTheLanguage) {
  auto& manager = TLanguageManager::GetInstance();
  struct TCase {
    TLanguage language;
    const char* yes;
    const char* no;
    const char* cancel;
  };
  // Russian comes first, so the English pass also shows that the earlier hand-over was replaced.
  // The box is built anew in each pass, after the hand-over, and the ampersands are part of the
  // compared text.
  for (const TCase& c : {TCase{TLanguage::Russian, "&Да", "&Нет", "Отмена"}, TCase{TLanguage::English, "&Yes", "&No", "Cancel"}}) {
    manager.SetLanguage(c.language);
    HandOverToolkitTranslations();
    QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().toStdString(), c.yes);
    EXPECT_EQ(box.button(QMessageBox::No)->text().toStdString(), c.no);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().toStdString(), c.cancel);
  }
}

TEST_F(TranslateUITest, DialogCaptionsAreHandedOverInRussian) {
  TLanguageManager::GetInstance().SetRussianLanguage();
  HandOverToolkitTranslations();
  EXPECT_EQ(QCoreApplication::translate("QMessageBox", "Warning").toStdString(), "Внимание");
  EXPECT_EQ(QCoreApplication::translate("QMessageBox", "Yes to &All").toStdString(), "Да для всех");
  TLanguageManager::GetInstance().SetEnglishLanguage();
  HandOverToolkitTranslations();
  // QCoreApplication::translate returns the source text when no translator supplies another, so in
  // English the expected value is the key itself.
  EXPECT_EQ(QCoreApplication::translate("QMessageBox", "Warning").toStdString(), "Warning");
}

// What the language manager does not name comes from Qt's own translation:
// the file dialog is Russian throughout, and English again after a switch.
TEST_F(TranslateUITest, TheStandardDialogsSpeakTheProgramsLanguageThroughout) {
  // The first of each pair is the lookup key and also the expected English text; the second is the
  // expected Russian.
  const std::pair<const char*, const char*> texts[] = {{"Look in:", "Перейти к:"}, {"File &name:", "&Имя файла:"}};
  TLanguageManager::GetInstance().SetRussianLanguage();
  HandOverToolkitTranslations();
  for (const auto& [source, russian] : texts)
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", source).toStdString(), russian) << source;
  TLanguageManager::GetInstance().SetEnglishLanguage();
  HandOverToolkitTranslations();
  for (const auto& [source, russian] : texts)
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", source).toStdString(), source) << russian;
}

}  // namespace
}  // namespace mrl
