// Do the element and background dialogs of a monitoring screen allow OK only with usable input, leave the element untouched on Cancel, and keep a colour's alpha through OK?
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core/Channel.h"
#include "core/LanguageManager.h"
#include "core/Parameter.h"
#include "views/chart/ChartMonitoringTestSupport.h"
#include "views/monitoring/MonitoringDialogs.h"
#include "windows/WindowServices.h"
#include "windows/monitoring/MonitoringElements.h"

namespace mrl::chartviewtest {
namespace {

// Checks the settings dialogs of monitoring elements and of the screen background without running
// a modal loop. Each form is built on the stack, its widgets are changed directly, and the test
// then calls what the dialog would go through: OnIdle to refresh the enabled states, SetSettings
// to store the values, reject to drop them. SetUp creates a device with a numeric parameter and
// installs window services whose pickers answer at once with these two, so a click on a picker
// button needs no further dialog. The forms work on an element or screen model that the test
// inspects afterwards.
class MonitoringDialogsTest : public ChartMonitoringFixture {
 protected:
  void SetUp() override {
    ChartMonitoringFixture::SetUp();
    FDevice = NewDevice<TTestDoubleParameter>("Печь", 1, false);
    FParameter = FDevice->Channels()[0]->Parameters()[0].get();
    // Units and decimals feed the gauge page test: "°C" appears in the range labels, and two
    // decimals give a step of 0.01. The casts are not checked, so the parameter type must offer
    // both interfaces.
    dynamic_cast<INumericParameter*>(FParameter)->SetUnits("°C");
    dynamic_cast<IDoubleParameter*>(FParameter)->SetDecimal(2);
    // The pickers answer with the test's device and parameter.
    TWindowServices services;
    // Stands in for the parameter tree. The choice goes out through the reference, true means
    // something was chosen, and the accept filter is not consulted.
    services.SelectParameter = [this](TParameter*& aParameter, TDevicesTreeFrameModel*, const TTreeObjectAccept&) {
      aParameter = FParameter;
      return true;
    };
    services.SelectObject = [this](IGUIDAble*& aObject, TDevicesTreeFrameModel*, const TTreeObjectAccept&) {
      aObject = FDevice;
      return true;
    };
    SetWindowServices(services);
  }
  void TearDown() override {
    // The installed pickers hold this fixture's pointer, so they are cleared before the fixture
    // goes away; a later call would otherwise reach a dead object.
    SetWindowServices({});
    ChartMonitoringFixture::TearDown();
  }
  // Looks a child up by object name and type. It uses EXPECT because ASSERT can't be used in a
  // function that returns a value. Callers dereference the result at once, so the name must match
  // an existing child of type T.
  template <class T>
  static T* Find(QWidget* aForm, const char* aName) {
    T* w = aForm->findChild<T*>(aName);
    EXPECT_NE(w, nullptr) << aName;
    return w;
  }
  // A failed save ends this helper but not the calling test, because ASSERT returns only from the
  // function it stands in.
  static void Shot(QWidget* aForm, const std::string& aName) {
    aForm->show();
    ASSERT_TRUE(aForm->grab().save(QString::fromStdString(ArtifactDir() + aName + ".png")));
  }

  // Both pointers are set in SetUp and are not deleted by this class.
  TTestDevice* FDevice = nullptr;
  TParameter* FParameter = nullptr;
};

TEST_F(MonitoringDialogsTest, OKIsEnabledOnlyWhileEveryPageIsUsable) {
  struct {
    const char* What;
    // Builds a new element for each case, so no choice carries over from the one before.
    std::function<std::unique_ptr<TMonitoringElement>()> Make;
    // May be left empty, which means the form is judged as it opens.
    std::function<void(TMonitoringElementSettingsForm&)> Edit;
    bool OK;
  } const cases[] = {
      {"a text in text mode", [] { return std::make_unique<TTextMonitoringElement>(); }, {}, true},
      {"a text showing a parameter not chosen", [] { return std::make_unique<TTextMonitoringElement>(); },
       [](TMonitoringElementSettingsForm& f) { Find<QRadioButton>(&f, "ParameterModeRadioButton")->setChecked(true); },
       false},
      {"a text showing a chosen parameter", [] { return std::make_unique<TTextMonitoringElement>(); },
       [](TMonitoringElementSettingsForm& f) {
         // The mode decides whether a parameter is needed: the same element passes in text mode
         // without one, and fails in parameter mode until the button has picked one.
         Find<QRadioButton>(&f, "ParameterModeRadioButton")->setChecked(true);
         Find<QPushButton>(&f, "ParameterButton")->click();
       },
       true},
      {"a bar without a parameter", [] { return std::make_unique<TBarMonitoringElement>(); }, {}, false},
      {"a bar with a parameter", [] { return std::make_unique<TBarMonitoringElement>(); },
       [](TMonitoringElementSettingsForm& f) { Find<QPushButton>(&f, "ParameterButton")->click(); }, true},
      {"an arrow without a parameter", [] { return std::make_unique<TArrowMonitoringElement>(); }, {}, false},
      {"a schematic without an object", [] { return std::make_unique<TSchematicMonitoringElement>(); }, {}, false},
      {"a schematic with an object", [] { return std::make_unique<TSchematicMonitoringElement>(); },
       [](TMonitoringElementSettingsForm& f) { Find<QPushButton>(&f, "ObjectButton")->click(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Declared before the form that refers to it, so it is destroyed after the form.
    std::unique_ptr<TMonitoringElement> element = c.Make();
    TMonitoringElementSettingsForm form(*element, nullptr);
    if (c.Edit) c.Edit(form);
    // No event loop runs here, so the idle pass that sets the OK button is called by hand.
    form.OnIdle();
    EXPECT_EQ(form.OKButton->isEnabled(), c.OK);
  }
}

TEST_F(MonitoringDialogsTest, TheGaugePageFollowsTheParametersUnitsAndDecimals) {
  TBarMonitoringElement bar;
  TMonitoringElementSettingsForm form(bar, nullptr);
  // A bar has two pages; the text element in the tests below has a third, at index 2.
  EXPECT_EQ(form.TabControl->count(), 2);
  EXPECT_EQ(form.windowTitle().toStdString(), "Настройки линейного элемента мониторинга");
  EXPECT_EQ(Find<QLabel>(&form, "MinimumLabel")->text().toStdString(), "Минимум");
  // Picks FParameter through the installed service. The labels have no unit before this click and
  // show "(°C)" after it.
  Find<QPushButton>(&form, "ParameterButton")->click();
  EXPECT_EQ(Find<QLabel>(&form, "MinimumLabel")->text().toStdString(), "Минимум (°C)");
  EXPECT_EQ(Find<QLabel>(&form, "MaximumLabel")->text().toStdString(), "Максимум (°C)");
  EXPECT_EQ(Find<QDoubleSpinBox>(&form, "MinimumSpinBox")->decimals(), 2);
  // The step is one unit of the last decimal shown: two decimals give 0.01.
  EXPECT_DOUBLE_EQ(Find<QDoubleSpinBox>(&form, "MaximumSpinBox")->singleStep(), 0.01);
  // 150.25 fits the two decimals of the box; a value with more would be rounded by setValue and
  // fail the comparison below.
  Find<QDoubleSpinBox>(&form, "MaximumSpinBox")->setValue(150.25);
  Find<QComboBox>(&form, "OrientationComboBox")->setCurrentIndex(1);
  form.SetSettings();
  EXPECT_EQ(bar.Parameter(), FParameter);
  EXPECT_DOUBLE_EQ(bar.Maximum, 150.25);
  EXPECT_EQ(bar.Orientation, TBarMonitoringElement::TOrientation::Vertical);
}

TEST_F(MonitoringDialogsTest, CancelKeepsEveryValueAndOKKeepsTheColoursAlpha) {
  TMonitoringFrameModel screen(false);
  // The grid step becomes the step of the position editors. The position 33, 47 is off this grid
  // on purpose: the form must show 33 and not round it to 30.
  screen.SetGridStep(10);
  TTextMonitoringElement text;
  text.SetPosition(33, 47);
  text.SetSize(200, 60);
  text.SetFillColor(0x00000000);
  text.UseCustomColor = true;
  // The alpha of 0x80 is the part at risk, since a dialog that handled only red, green and blue
  // would return 0xFF800080.
  text.CustomColor = 0x80800080;  // half transparent purple
  text.FontSize = 14;
  text.FontStyle.Italic = true;
  text.Text = "Цех";
  // Captures the element by reference and returns copies, so each call reads the current values
  // while an earlier result stays as it was.
  auto snapshot = [&] {
    return std::make_tuple(text.X(), text.Y(), text.Width(), text.Height(), text.FillColor(), text.UseCustomColor,
                           text.CustomColor, text.FontSize, text.FontStyle.Bold, text.FontStyle.Italic, text.Text,
                           text.Mode, text.FontHorzTextAlign);
  };
  const auto before = snapshot();
  {
    TMonitoringElementSettingsForm form(text, &screen);
    EXPECT_EQ(form.LeftSpinBox->singleStep(), 10) << "the editors step by the grid";
    EXPECT_EQ(form.LeftSpinBox->value(), 33);
    EXPECT_TRUE(form.TransparentBackgroundCheckBox->isChecked());
    Shot(&form, "monitoring-element-dialog-common");
    form.TabControl->setCurrentIndex(1);
    Shot(&form, "monitoring-element-dialog-font");
    form.TabControl->setCurrentIndex(2);
    Shot(&form, "monitoring-element-dialog-caption");
    form.LeftSpinBox->setValue(300);
    form.WidthSpinBox->setValue(10);
    // The typed 10 is below the range and becomes 40 at once, so a width under the minimum never
    // gets as far as OK.
    EXPECT_EQ(form.WidthSpinBox->value(), 40) << "a width below 40 is raised by the range";
    form.TransparentBackgroundCheckBox->setChecked(false);
    Find<QCheckBox>(&form, "UseCustomColorCheckBox")->setChecked(false);
    Find<QSpinBox>(&form, "SizeSpinBox")->setValue(30);
    Find<QCheckBox>(&form, "BoldCheckBox")->setChecked(true);
    Find<QLineEdit>(&form, "TextEdit")->setText("другое");
    Find<QComboBox>(&form, "HorizontalAlignmentComboBox")->setCurrentIndex(2);
    // The colour dialog cancelled leaves the colour as it was.
    Find<QPushButton>(&form, "ColorButton")->click();
    // By now values on all three pages differ from the element's, so a single field written too
    // early would show up in the snapshot.
    form.reject();
  }
  EXPECT_EQ(snapshot(), before) << "Cancel writes nothing";

  {
    TMonitoringElementSettingsForm form(text, &screen);
    // Loading and storing with nothing touched must be lossless, or merely opening the dialog and
    // confirming it would alter the element.
    form.SetSettings();  // OK without a change
  }
  EXPECT_EQ(text.CustomColor, 0x80800080u) << "the alpha survives";
  EXPECT_EQ(snapshot(), before);

  // A fill that is neither the default nor transparent opens as transparent
  // and OK stores it transparent.
  text.SetFillColor(0xFF112233);
  {
    TMonitoringElementSettingsForm form(text, &screen);
    EXPECT_TRUE(form.TransparentBackgroundCheckBox->isChecked());
    form.SetSettings();
  }
  EXPECT_EQ(text.FillColor(), 0x00000000u);
}

TEST_F(MonitoringDialogsTest, TheBackgroundDialogNeedsAnExistingPictureOnlyWhenShown) {
  const std::string picture = FDir + "/plan.png";
  // The pixels are left unset, as the cases need a picture file that exists and not what it shows.
  QImage(40, 30, QImage::Format_RGB32).save(QString::fromStdString(picture));
  struct {
    bool Visible;
    std::string Path;
    bool OK;
    // The path's colour depends on the file alone. A missing picture is red even while the
    // background is hidden, although OK is then allowed.
    uint32_t PathColor;
  } const cases[] = {
      {false, "", true, 0xFFFF0000},
      {false, "/nowhere/plan.png", true, 0xFFFF0000},
      {true, "/nowhere/plan.png", false, 0xFFFF0000},
      {true, "", false, 0xFFFF0000},
      {true, picture, true, 0xFF000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path + (c.Visible ? " shown" : " hidden"));
    TMonitoringFrameModel screen(false);
    TMonitoringFrameBackgroundSettingsForm form(screen);
    form.VisibleCheckBox->setChecked(c.Visible);
    form.PathButton->setText(QString::fromStdString(c.Path));
    form.OnIdle();
    EXPECT_EQ(form.OKButton->isEnabled(), c.OK);
    EXPECT_EQ(form.PathButton->isEnabled(), c.Visible);
    EXPECT_EQ(form.WrapModeComboBox->isEnabled(), c.Visible);
    // color() reads the group for the widget's current state, and a hidden background disables the
    // button. The red must therefore hold for the disabled state as well.
    EXPECT_EQ(form.PathButton->palette().color(QPalette::ButtonText).rgba(), c.PathColor);
  }
  // OK writes the three values; the dialog opens on the screen's mode.
  TMonitoringFrameModel screen(false);
  {
    TMonitoringFrameBackgroundSettingsForm form(screen);
    // The combo box keeps the enum value as item data, so the check doesn't depend on the order of
    // the entries or on their texts.
    EXPECT_EQ(form.WrapModeComboBox->currentData().toInt(), static_cast<int>(TMonitoringWrapMode::Stretch));
    form.VisibleCheckBox->setChecked(true);
    form.PathButton->setText(QString::fromStdString(picture));
    // Entry 3 is Tile, as the last check of this test confirms.
    form.WrapModeComboBox->setCurrentIndex(3);
    form.OnIdle();
    Shot(&form, "monitoring-background-dialog");
    form.SetSettings();
  }
  EXPECT_TRUE(screen.BackgroundImageVisible);
  EXPECT_EQ(screen.BackgroundImagePath(), picture);
  EXPECT_EQ(screen.BackgroundImageFile(), picture);
  EXPECT_EQ(screen.BackgroundImageWrapMode, TMonitoringWrapMode::Tile);
}

TEST_F(MonitoringDialogsTest, TheDialogsSpeakEnglish) {
  // Set before the forms are built, so they are created with the English texts.
  TLanguageManager::GetInstance().SetEnglishLanguage();
  {
    TSchematicMonitoringElement schematic;
    TMonitoringElementSettingsForm form(schematic, nullptr);
    EXPECT_EQ(form.windowTitle().toStdString(), "Schematic monitoring element settings");
    EXPECT_EQ(form.LeftLabel->text().toStdString(), "Left indent");
    EXPECT_EQ(form.TabControl->tabText(1).toStdString(), "Element settings");
    EXPECT_EQ(Find<QLabel>(&form, "ObjectLabel")->text().toStdString(), "Object");
    // The picker answers with the test's device, so the screenshot shows a chosen object.
    Find<QPushButton>(&form, "ObjectButton")->click();
    Shot(&form, "monitoring-element-dialog-schematic-en");
    TTextMonitoringElement text;
    TMonitoringElementSettingsForm textForm(text, nullptr);
    textForm.TabControl->setCurrentIndex(2);
    Shot(&textForm, "monitoring-element-dialog-caption-en");
  }
  // The language manager is shared by the whole process, so Russian is restored for the tests that
  // follow. A failed screenshot doesn't skip this line, since it ends only the Shot helper.
  TLanguageManager::GetInstance().SetRussianLanguage();
}

}  // namespace
}  // namespace mrl::chartviewtest
