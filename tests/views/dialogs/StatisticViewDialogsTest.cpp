// Guards the statistic view editor's widgets: variables added and removed through the buttons, the formula's colour and the OK rule, the wizard's pages, and edits reaching the view only on OK.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "core/Channel.h"
#include "support/TestKinds.h"
#include "views/dialogs/DialogsTestSupport.h"
#include "views/dialogs/StatisticViewForms.h"
#include "views/dialogs/WindowDialogs.h"
#include "widgets/ApplicationIdle.h"
#include "widgets/SmallDialogs.h"
#include "widgets/WidgetsTestSupport.h"

namespace mrl::dialogstest {
namespace {

using testkinds::TTestDoubleParameter;

// Runs the statistic view editor and the new-view wizard through their own widgets. SetUp builds
// one device whose first channel holds three parameters, and FParameters hands those to the frame
// or to the dialog functions as the choice on offer. A modal dialog blocks its caller, so a test
// first queues an action with OnModal, then makes the call or click that opens the dialog. The
// action works the widgets, runs an idle pass where button states matter, and closes the form. The
// checks on the view or the returned object follow once the call is back. FMessages answers the
// yes/no questions.
class StatisticViewDialogs : public TDialogsTest {
 protected:
  void SetUp() override {
    TDialogsTest::SetUp();
    test::RegisterTestKinds();
    FDevice = std::make_unique<test::TTestDevice>();
    FDevice->SetName("Котельная");
    TChannel* air = testkinds::AddChannel(*FDevice, "Воздух");
    const char* names[] = {"Температура", "Влажность", "Давление"};
    const char* symbols[] = {"T", "RH", "P"};
    for (int i = 0; i < 3; ++i) {
      auto* p = testkinds::AddParameter<TTestDoubleParameter>(*air, names[i]);
      p->SetSymbol(symbols[i]);
      FParameters.push_back(p);
    }
    // This channel stays without parameters and adds nothing to FParameters, so the rows given to
    // PickRow run from 0 to 2.
    testkinds::AddChannel(*FDevice, "Вода");
  }
  static QTableWidget* Grid(TStatisticViewSettingsFrame* aFrame) { return aFrame->VariablesStringGrid; }
  // Reads one column from top to bottom. Each cell in it must hold an item, since item() is
  // dereferenced without a check.
  static std::vector<std::string> Column(TStatisticViewSettingsFrame* aFrame, int aColumn) {
    std::vector<std::string> texts;
    for (int r = 0; r < Grid(aFrame)->rowCount(); ++r) texts.push_back(Grid(aFrame)->item(r, aColumn)->text().toStdString());
    return texts;
  }
  // The formula edit signals an invalid formula by its text colour alone, so the tests read
  // validity from the palette.
  static bool Red(QLineEdit* aEdit) { return aEdit->palette().color(QPalette::Text) == QColor(0xFFFF0000u); }
  // Picks the row of the available-parameters dialog that the next click opens.
  static void PickRow(int aRow) {
    // The action runs after PickRow has returned, so aRow is captured by value. Call PickRow right
    // before the click that opens the list.
    OnModal([aRow](QWidget* aModal) {
      auto* form = dynamic_cast<TStringGridSelectionForm*>(aModal);
      ASSERT_NE(form, nullptr);
      EXPECT_EQ(form->windowTitle().toStdString(),
                TLanguageManager::GetInstance().Language() == TLanguage::English ? "Available parameters"
                                                                                  : "Доступные параметры");
      form->SelectRow(aRow);
      form->OKButton->click();
    });
  }

  std::unique_ptr<test::TTestDevice> FDevice;
  // Plain pointers to the parameters of FDevice's first channel, in the order they were added. The
  // tests rely on this order: PickRow(2) must yield FParameters[2].
  std::vector<TParameter*> FParameters;
  test::TMessageRecorder FMessages;
};

TEST_F(StatisticViewDialogs, VariablesAreAddedAndRemovedThroughTheButtons) {
  TStatisticViewSettingsFrame frame(nullptr);
  frame.SetAvailableParameters(FParameters);
  TStatisticDoubleViewGrid view;
  view.Variables() = {{"X1", FParameters[0]->GUID()}, {"X3", FParameters[1]->GUID()}};
  view.SetFormula("X1 + X3");
  // GetSettings loads the view into the frame; SetSettings, at the end of the test, goes the other
  // way and writes the frame into the view.
  frame.GetSettings(view);
  PickRow(2);
  // With two variables present the new one is expected as X2, although X0 is free too. In the
  // wizard test the names start at X0 and go on to X1, again matching the count before each
  // addition.
  frame.AddVaraibleSpeedButton->click();
  // X1, X3 and the new X2 are listed by name.
  EXPECT_EQ(Column(&frame, 0), (std::vector<std::string>{"X1", "X2", "X3"}));
  EXPECT_EQ(Column(&frame, 1)[1], FParameters[2]->ShortPath() + FParameters[2]->ShortName());
  // The same parameter again: nothing changes.
  PickRow(2);
  frame.AddVaraibleSpeedButton->click();
  EXPECT_EQ(Grid(&frame)->rowCount(), 3);

  // The host's idle pass runs the frame's.
  frame.OnIdle();
  // No dialog hosts this frame, so the test calls OnIdle itself before it reads the button. With
  // no row selected there is nothing to remove.
  EXPECT_FALSE(frame.RemoveVariableSpeedButton->isEnabled());
  Grid(&frame)->selectRow(1);
  frame.OnIdle();
  EXPECT_TRUE(frame.RemoveVariableSpeedButton->isEnabled());
  // No: nothing removed. Yes: the row's variable goes.
  FMessages.Answer = false;
  frame.RemoveVariableSpeedButton->click();
  ASSERT_EQ(FMessages.Requests.size(), 1u);
  EXPECT_EQ(FMessages.Requests[0].Text, "Удалить переменную X2?");
  // The question has to default to No, so that confirming it without reading keeps the variable.
  EXPECT_TRUE(FMessages.Requests[0].DefaultNo);
  EXPECT_EQ(Grid(&frame)->rowCount(), 3);
  FMessages.Answer = true;
  // Selected afresh, so the second try doesn't depend on whether the refused one kept the
  // selection.
  Grid(&frame)->selectRow(1);
  frame.RemoveVariableSpeedButton->click();
  EXPECT_EQ(Column(&frame, 0), (std::vector<std::string>{"X1", "X3"}));
  // Removing X1 leaves the formula naming an unbound variable: red.
  EXPECT_FALSE(Red(frame.FormulaEdit));
  Grid(&frame)->selectRow(0);
  frame.RemoveVariableSpeedButton->click();
  EXPECT_TRUE(Red(frame.FormulaEdit));
  // SetSettings is called while the formula is red and still stores the remaining variable.
  // Holding back an invalid formula is the task of the dialog's OK button.
  frame.SetSettings(view);
  ASSERT_EQ(view.Variables().size(), 1u);
  EXPECT_EQ(view.Variables()[0].Name, "X3");
}

TEST_F(StatisticViewDialogs, TheEditDialogConfirmsOnlyAValidFormula) {
  TStatisticDoubleViewChart view;
  view.SetCaption("Точка росы");
  view.SetDecimal(2);
  view.SetFormula("RHUMTODP(X0, X1)");
  // X1's parameter is not among those the window shows.
  auto other = std::make_unique<test::TTestDevice>();
  TChannel* c = testkinds::AddChannel(*other, "Канал");
  // This parameter exists and has a real GUID, but its device is not the one behind FParameters.
  // The lookup must therefore fail because of the list passed in, not because the parameter is
  // gone.
  TParameter* hidden = testkinds::AddParameter<TTestDoubleParameter>(*c, "Чужой");
  view.Variables() = {{"X0", FParameters[0]->GUID()}, {"X1", hidden->GUID()}};
  // Kept for comparison: editing must change the view in place and leave its identity alone.
  const TGUID guid = view.GUID();

  struct TStep {
    const char* Typed;
    bool OK;
  };
  OnModal([&](QWidget* aModal) {
    auto* form = dynamic_cast<TStatisticViewSettingsForm*>(aModal);
    ASSERT_NE(form, nullptr);
    TStatisticViewSettingsFrame* frame = form->StatisticViewSettingsFrame;
    EXPECT_EQ(frame->DecimalSpinBox->value(), 2);
    EXPECT_TRUE(frame->DecimalSpinBox->isVisibleTo(form));
    // A variable whose parameter can't be found keeps its row and shows a placeholder, so the user
    // can see what is wrong and remove it.
    EXPECT_EQ(Column(frame, 1)[1], "<параметр не найден!>");
    RunApplicationIdle();
    EXPECT_TRUE(Red(frame->FormulaEdit));
    EXPECT_FALSE(form->OKButton->isEnabled());
    // "x0 / (x0 - 1)" passes although x0 = 1 would give a zero divisor. "x0 + x1" fails because X1
    // has no parameter here, and "rhumtodp(x0, 50)" passes again because X1, though still listed,
    // is no longer named.
    const TStep steps[] = {{"x0 + 1", true}, {"x0 / (x0 - 1)", true}, {"x0 + x1", false}, {"rhumtodp(x0, 50)", true}};
    for (const TStep& s : steps) {
      SCOPED_TRACE(s.Typed);
      frame->FormulaEdit->selectAll();
      QTest::keyClicks(frame->FormulaEdit, s.Typed);
      // The OK button is brought up to date by the idle pass, so it must run after the typing and
      // before the checks.
      RunApplicationIdle();
      // Input is turned to upper case while typed, which is why the lower-case steps can match
      // variables named X0 and X1.
      EXPECT_EQ(frame->FormulaEdit->text().toStdString(), QString(s.Typed).toUpper().toStdString());
      EXPECT_EQ(Red(frame->FormulaEdit), !s.OK);
      EXPECT_EQ(form->OKButton->isEnabled(), s.OK);
    }
    frame->CaptionEdit->setText("Точка росы, °C");
    frame->DecimalSpinBox->setValue(1);
    Shoot(form, "StatisticViewSettings_ru");
    form->OKButton->click();
  });
  // Returns once the queued action has closed the dialog, so the checks below see the stored
  // values.
  ASSERT_TRUE(EditStatisticView(view, FParameters));
  EXPECT_EQ(view.Caption(), "Точка росы, °C");
  EXPECT_EQ(view.Decimal(), 1);
  EXPECT_EQ(view.Formula(), "RHUMTODP(X0, 50)");
  EXPECT_EQ(view.GUID(), guid);

  // Cancel leaves the view as it was.
  OnModal([](QWidget* aModal) {
    auto* form = dynamic_cast<TStatisticViewSettingsForm*>(aModal);
    ASSERT_NE(form, nullptr);
    form->StatisticViewSettingsFrame->CaptionEdit->setText("Другое");
    form->StatisticViewSettingsFrame->FormulaEdit->setText("1");
    form->CancelButton->click();
  });
  EXPECT_FALSE(EditStatisticView(view, FParameters));
  EXPECT_EQ(view.Caption(), "Точка росы, °C");
  EXPECT_EQ(view.Formula(), "RHUMTODP(X0, 50)");
}

TEST_F(StatisticViewDialogs, TheWizardOpensOnTheSettingsAndCreatesOnDone) {
  OnModal([&](QWidget* aModal) {
    auto* form = dynamic_cast<TAddStatisticViewForm*>(aModal);
    ASSERT_NE(form, nullptr);
    TStatisticViewSettingsFrame* frame = form->StatisticViewSettingsFrame;
    // The wizard starts on its second page; the type page is reached with Back.
    EXPECT_EQ(form->TabControl->currentWidget(), form->StatisticViewSettingsTabItem);
    RunApplicationIdle();
    EXPECT_TRUE(form->BackButton->isVisible());
    EXPECT_FALSE(form->NextButton->isVisible());
    EXPECT_TRUE(form->DoneButton->isVisible());
    // An empty formula does not validate.
    EXPECT_FALSE(form->DoneButton->isEnabled());
    form->BackButton->click();
    RunApplicationIdle();
    EXPECT_EQ(form->TabControl->currentWidget(), form->StatisticViewTypeTabItem);
    EXPECT_FALSE(form->BackButton->isVisible());
    EXPECT_TRUE(form->NextButton->isVisible());
    EXPECT_TRUE(form->NextButton->isEnabled());
    EXPECT_FALSE(form->DoneButton->isVisible());
    // The page offers a single value type. Whether the view is for a grid, chart or summary is not
    // asked here but follows from the function called.
    ASSERT_EQ(form->StatisticViewTypesComboBox->count(), 1);
    EXPECT_EQ(form->StatisticViewTypesComboBox->currentText().toStdString(), "Число с плавающей точкой");
    Shoot(form, "AddStatisticViewType_ru");
    form->NextButton->click();
    // Queued from inside a running action: the selection dialog opens on top of the wizard, and
    // each PickRow serves one click.
    PickRow(0);
    frame->AddVaraibleSpeedButton->click();
    PickRow(1);
    frame->AddVaraibleSpeedButton->click();
    frame->CaptionEdit->setText("Разность");
    QTest::keyClicks(frame->FormulaEdit, "x0 - x1");
    RunApplicationIdle();
    EXPECT_TRUE(form->DoneButton->isEnabled());
    Shoot(form, "AddStatisticViewSettings_ru");
    form->DoneButton->click();
  });
  std::unique_ptr<TStatisticView> view = AddStatisticViewSummary(FParameters);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->ClassType(), TStatisticDoubleViewSummary::StaticClass());
  EXPECT_EQ(view->Caption(), "Разность");
  EXPECT_EQ(view->Formula(), "X0 - X1");
  ASSERT_EQ(view->Variables().size(), 2u);
  EXPECT_EQ(view->Variables()[1].GUID, FParameters[1]->GUID());
  // A new view must come with a GUID of its own, not the default-constructed one.
  EXPECT_NE(view->GUID(), TGUID{});

  OnModal([](QWidget* aModal) { aModal->findChild<QPushButton*>("CancelButton")->click(); });
  // Cancel is reported as a null pointer, so callers have to check the result.
  EXPECT_EQ(AddStatisticView(FParameters, TStatisticViewKind::Grid), nullptr);
}

TEST_F(StatisticViewDialogs, EnglishTextsAndTheHelp) {
  SetEnglish(true);
  TStatisticDoubleViewGrid view;
  view.SetCaption("Dew point");
  view.SetFormula("RHUMTODP(X0, X1) - LASTVALIDVALUE");
  // X2 gets a fresh GUID that belongs to no parameter, which puts the placeholder text into the
  // third row.
  view.Variables() = {{"X0", FParameters[0]->GUID()}, {"X1", FParameters[1]->GUID()}, {"X2", NewGUID()}};
  OnModal([&](QWidget* aModal) {
    auto* form = dynamic_cast<TStatisticViewSettingsForm*>(aModal);
    ASSERT_NE(form, nullptr);
    TStatisticViewSettingsFrame* frame = form->StatisticViewSettingsFrame;
    EXPECT_EQ(form->windowTitle().toStdString(), "Calculated view settings");
    EXPECT_EQ(frame->CaptionLabel->text().toStdString(), "Designation");
    EXPECT_EQ(frame->DecimalLabel->text().toStdString(), "Precision");
    EXPECT_EQ(Grid(frame)->horizontalHeaderItem(1)->text().toStdString(), "Parameter");
    EXPECT_EQ(frame->AddVaraibleSpeedButton->toolTip().toStdString(), "Add variable");
    EXPECT_EQ(Column(frame, 1)[2], "<parameter not found!>");
    RunApplicationIdle();
    Shoot(form, "StatisticViewSettings_en");
    // The help opens as a second modal above the editor. Its action must be queued before the
    // click, or nothing would close the help and the outer action would hang.
    OnModal([](QWidget* aMemo) {
      auto* memo = dynamic_cast<TMemoForm*>(aMemo);
      ASSERT_NE(memo, nullptr);
      EXPECT_EQ(memo->windowTitle().toStdString(), "Calculated views");
      EXPECT_EQ(memo->Memo->toPlainText().toStdString(), StatisticViewHelpText());
      EXPECT_EQ(memo->Memo->lineWrapMode(), QPlainTextEdit::NoWrap);
      Shoot(memo, "StatisticViewHelp_en");
      memo->close();
    });
    frame->HelpSpeedButton->click();
    form->CancelButton->click();
  });
  EditStatisticView(view, FParameters);
  OnModal([&](QWidget* aModal) {
    auto* form = dynamic_cast<TAddStatisticViewForm*>(aModal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), "New calculated view wizard");
    EXPECT_EQ(form->DoneButton->text().toStdString(), "Done");
    // The type label and its combo box sit on the first page, while the wizard opens on the
    // second.
    form->BackButton->click();
    EXPECT_EQ(form->StatisticViewTypeLabel->text().toStdString(), "Calculated view value type");
    EXPECT_EQ(form->StatisticViewTypesComboBox->currentText().toStdString(), "Floating point number");
    Shoot(form, "AddStatisticViewType_en");
    form->CancelButton->click();
  });
  AddStatisticViewChart(FParameters);
  // Switched before the next dialog opens, so that the help is captured in Russian as well.
  SetEnglish(false);
  OnModal([&](QWidget* aModal) {
    OnModal([](QWidget* aMemo) {
      Shoot(aMemo, "StatisticViewHelp_ru");
      aMemo->close();
    });
    aModal->findChild<QToolButton*>("HelpSpeedButton")->click();
    aModal->close();
  });
  EditStatisticView(view, FParameters);
}

}  // namespace
}  // namespace mrl::dialogstest
