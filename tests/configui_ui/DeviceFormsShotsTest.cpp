// Guards what the device configuration forms show in both languages: every wizard page, parameter page and settings dialog with real data, its texts whole, saved as screenshots.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QToolButton>

#include <functional>
#include <memory>
#include <string>

#include "communication/ModbusDoubleParameter.h"
#include "communication/ModbusIntegerParameter.h"
#include "communication/ModbusTerminal.h"
#include "communication/TalvoTerminal.h"
#include "configui/ui/device/DeviceSettingsForms.h"
#include "configui/ui/device/ParameterForms.h"
#include "configui/ui/device/WizardForms.h"
#include "configui/ui/terminals/TerminalSettingsFrames.h"
#include "configui_ui/DeviceFormsTestSupport.h"
#include "core/CalculatedParameters.h"
#include "core/TalvoParameter.h"
#include "core/Threshold.h"

// A namespace of its own: the test sources are compiled in batches.
namespace mrl::configui::shotstest {
namespace {

using test::Child;
using test::SaveScreenshot;
using test::Type;

// Each text a user reads fits its control: labels, buttons and check boxes
// at least as wide as their text wants, the current item of a list and the
// text of a read-only box within their fields.
void ExpectWholeTexts(QWidget* aRoot, const std::string& aShot) {
  // The search is recursive, so controls nested in frames and pages are measured too. The root
  // itself is not among its own children.
  for (QWidget* w : aRoot->findChildren<QWidget*>()) {
    // Visibility is judged relative to the form, which skips the controls of pages and frames that
    // are currently hidden; those have no settled layout to measure.
    if (!w->isVisibleTo(aRoot)) continue;
    const std::string name = aShot + "/" + w->objectName().toStdString();
    if (auto* label = qobject_cast<QLabel*>(w)) {
      // A label with word wrap may be narrower than its full text because it breaks into lines, so
      // only single-line labels are compared with their size hint.
      if (!label->wordWrap() && !label->text().isEmpty())
        EXPECT_GE(label->width(), label->sizeHint().width()) << name << ": " << label->text().toStdString();
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // Tool buttons are left out; push buttons, check boxes and radio buttons all arrive here as
      // QAbstractButton.
      if (qobject_cast<QToolButton*>(button) == nullptr && !button->text().isEmpty())
        EXPECT_GE(button->width(), button->sizeHint().width()) << name << ": " << button->text().toStdString();
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      // The widget's own option initialiser is protected in Qt, so the option is filled from
      // outside: the general state from the widget, then the editable flag, which initFrom does
      // not set.
      QStyleOptionComboBox option;
      option.initFrom(combo);
      option.editable = combo->isEditable();
      // The style is asked for the edit field alone, since the full width of the combo box also
      // covers the frame and the arrow.
      const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
      EXPECT_GE(field.width(), combo->fontMetrics().horizontalAdvance(combo->currentText()))
          << name << ": " << combo->currentText().toStdString();
    } else if (auto* edit = qobject_cast<QLineEdit*>(w); edit != nullptr && edit->isReadOnly()) {
      QStyleOptionFrame option;
      option.initFrom(edit);
      // The frame width has to be in the option before the contents rectangle is requested,
      // because the style subtracts it. Left at its default, the field would be measured too wide.
      option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
      const QRect field = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
      // Four pixels are held back from the contents width, so a field of 100 pixels passes with
      // text up to 96 pixels wide.
      EXPECT_GE(field.width() - 4, edit->fontMetrics().horizontalAdvance(edit->text()))
          << name << ": " << edit->text().toStdString();
    }
  }
}

// Shows the form without a modal loop and saves it under a name ending in the language. The
// picture comes before the measurements on purpose: SaveScreenshot adjusts the size and processes
// pending events, so ExpectWholeTexts sees the final layout. A failed width check still leaves its
// picture behind.
void Shot(QWidget* aForm, const std::string& aName, bool aEnglish) {
  aForm->show();
  const std::string name = aName + (aEnglish ? "_en" : "_ru");
  SaveScreenshot(aForm, name);
  ExpectWholeTexts(aForm, name);
}

void Click(QWidget* aForm, const char* aButton) { Child<QPushButton>(aForm, aButton)->click(); }

// Runs the forms in both languages with terminal frames installed. Devices passed to Add stay in
// the device list until TearDown, so during the English pass the Russian ones are still there.
class DeviceFormsShots : public test::DeviceFormsUi {
 protected:
  void SetUp() override {
    DeviceFormsUi::SetUp();
    InstallTerminalSettingsFrames();
  }
  void TearDown() override {
    // The language belongs to a shared manager and the tests end in English, so it is set back for
    // whatever test follows.
    TLanguageManager::GetInstance().SetRussianLanguage();
    DeviceFormsUi::TearDown();
  }
  // Creates a device by its registered class name and leaves it with the caller. A caller either
  // passes it to Add, which puts it in the device list, or keeps it to itself. An unknown name
  // gives null.
  static std::unique_ptr<TDevice> NewDevice(const char* aClass, const std::string& aName) {
    for (TDeviceClass c : DeviceClasses())
      if (std::string(c->ClassName) == aClass) {
        std::unique_ptr<TDevice> device = c->Create();
        device->SetName(aName);
        return device;
      }
    return nullptr;
  }
};

TEST_F(DeviceFormsShots, EveryWizardPageShowsItsTextsWhole) {
  for (const bool english : {false, true}) {
    if (english)
      TLanguageManager::GetInstance().SetEnglishLanguage();
    else
      TLanguageManager::GetInstance().SetRussianLanguage();
    {
      // A Modbus device over TCP, page by page.
      TAddDeviceForm wizard(std::make_unique<TAddDeviceWizardModel>(nullptr));
      // The first picture is taken before any choice, to catch the page as it opens.
      Shot(&wizard, "AddDeviceForm_1_DeviceType", english);
      Child<QComboBox>(&wizard, "DeviceCategoryComboBox")->setCurrentIndex(0);
      auto* models = Child<QComboBox>(&wizard, "DeviceTypeComboBox");
      // The model is found by its visible text, which depends on the language. findText returns -1
      // when nothing matches, and the assertion below then stops before the wizard moves on with
      // no model.
      models->setCurrentIndex(models->findText(english ? "Modbus Device" : "Прибор с протоколом Modbus"));
      ASSERT_GE(models->currentIndex(), 0);
      Shot(&wizard, "AddDeviceForm_1_DeviceType_Modbus", english);
      Click(&wizard, "ForwardButton");
      auto* terminals = Child<QComboBox>(&wizard, "CommunicationTerminalComboBox");
      // A partial match is enough here, so the item may carry more words than the protocol name.
      terminals->setCurrentIndex(terminals->findText("Modbus TCP", Qt::MatchContains));
      ASSERT_GE(terminals->currentIndex(), 0);
      // More than one frame may hold a field with this name, so the text goes to the one visible
      // in the wizard.
      for (QLineEdit* host : wizard.findChildren<QLineEdit*>("HostEdit"))
        if (host->isVisibleTo(&wizard)) {
          // Typing replaces a selection, so the address does not get appended to a default value.
          host->selectAll();
          Type(host, "127.0.0.1");
        }
      Shot(&wizard, "AddDeviceForm_2_CommunicationTerminal", english);
      Click(&wizard, "ForwardButton");
      Shot(&wizard, "AddDeviceForm_3_CommonSettings", english);
    }
    {
      // The interface first: page 2 leads, page 1 then filtered.
      TAddDeviceForm wizard(std::make_unique<TAddDeviceWizardModel>(nullptr));
      // This button swaps the order of the first two pages, so the port has to be filled in before
      // Forward can lead to the model list.
      Click(&wizard, "CommunicationTerminalFirstButton");
      for (QLineEdit* port : wizard.findChildren<QLineEdit*>("LinuxPortEdit"))
        if (port->isVisibleTo(&wizard)) Type(port, "/dev/ttyUSB0");
      Shot(&wizard, "AddDeviceForm_2_CommunicationTerminalFirst", english);
      Click(&wizard, "ForwardButton");
      ASSERT_TRUE(Child(&wizard, "DeviceTypeComboBox")->isVisible());
      Shot(&wizard, "AddDeviceForm_1_DeviceTypeFiltered", english);
    }
    {
      // The source is not added to the device list. It is declared before the wizard in this block
      // and therefore outlives it.
      std::unique_ptr<TDevice> source = NewDevice("TDeviceModbusProtocol", english ? "Pump" : "Насос");
      auto terminal = std::make_shared<TCommunicationTerminalModbusTCP>();
      terminal->SetHost("10.0.0.7");
      source->SetCommunicationTerminal(terminal);
      TAddDeviceForm wizard(std::make_unique<TAddDeviceWizardModel>(*source, nullptr));
      // Copying starts at the terminal page, as the model is already known from the source; one
      // Forward then leads to the common settings.
      Shot(&wizard, "CopyDeviceForm_2_CommunicationTerminal", english);
      Click(&wizard, "ForwardButton");
      Shot(&wizard, "CopyDeviceForm_3_CommonSettings", english);
    }

    // Three devices are needed because each parameter family is shown on a device of its own kind:
    // Talvo, Modbus and a calculator without a terminal.
    TDevice& talvo = Add(NewDevice("TDeviceTalvoProtocol", english ? "Chamber" : "Камера"));
    talvo.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalTalvoUSB>());
    TDevice& modbus = Add(NewDevice("TDeviceModbusProtocol", english ? "Pump" : "Насос"));
    modbus.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalModbusTCP>());
    TDevice& calculator = Add(NewDevice("TDeviceCalculator", english ? "Totals" : "Итоги"));
    const struct {
      const char* Name;
      TParameterFamily Family;
      TDevice* Device;
    } families[] = {{"Talvo", TParameterFamily::Talvo, &talvo},
                    {"Modbus", TParameterFamily::Modbus, &modbus},
                    {"Calculated", TParameterFamily::Calculated, &calculator}};
    for (const auto& family : families) {
      // Each family gets a fresh channel on its device. The wizard refers to it and is destroyed
      // at the end of the iteration, while the channel lives on with the device.
      TChannel& channel = AddChannel(*family.Device);
      TAddParameterForm wizard(std::make_unique<TAddParameterWizardModel>(family.Family, channel));
      const std::string name = std::string("AddParameterForm_") + family.Name;
      Shot(&wizard, name + "_1_Type", english);
      Click(&wizard, "ForwardButton");
      // Picking the first entries puts real list texts into the name and units boxes, so their
      // width is checked with content.
      Child<QComboBox>(&wizard, "NameComboEdit")->setCurrentIndex(0);
      Child<QComboBox>(&wizard, "UnitsComboEdit")->setCurrentIndex(0);
      Child<QSpinBox>(&wizard, "DecimalSpinBox")->setValue(2);
      Shot(&wizard, name + "_2_Common", english);
      Click(&wizard, "ForwardButton");
      Shot(&wizard, name + "_3_Special", english);
    }
  }
}

TEST_F(DeviceFormsShots, EveryParameterPageAndDeviceDialogShowsItsTextsWhole) {
  for (const bool english : {false, true}) {
    if (english)
      TLanguageManager::GetInstance().SetEnglishLanguage();
    else
      TLanguageManager::GetInstance().SetRussianLanguage();
    TDevice& talvo = Add(NewDevice("TDeviceTalvoProtocol", english ? "Chamber" : "Камера"));
    talvo.SetTechNumber("11111111");
    talvo.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalTalvoCOM>());
    TChannel& channel = AddChannel(talvo);
    auto temperature = std::make_unique<TTalvoDoubleParameter>(&channel);
    // The parameter reads 4 bytes from address 16, and the read page opened further down shows
    // these values.
    temperature->InitializeParameter('R', 16, 4, true);
    temperature->SetName(english ? "Temperature" : "Температура");
    temperature->SetSymbol("T");
    temperature->SetUnits("°C");
    temperature->SetDecimal(1);
    auto threshold = temperature->CreateThreshold();
    // CreateThreshold returns the base type. The cast gives access to the numeric value, and has
    // to happen before the threshold is moved into the list below.
    if (auto* limit = dynamic_cast<TDoubleThreshold*>(threshold.get())) {
      limit->SetDirection(TNumericThreshold::TDirection::Up);
      limit->SetValue(30.5);
    }
    temperature->Thresholds().push_back(std::move(threshold));
    // The reference is taken while the unique pointer still holds the object. Moving the pointer
    // into the channel does not move the object, so the reference stays valid as long as the
    // channel keeps it.
    TTalvoDoubleParameter& t = *temperature;
    channel.Parameters().push_back(std::move(temperature));

    TDevice& pump = Add(NewDevice("TDeviceModbusProtocol", english ? "Pump" : "Насос"));
    pump.SetTechNumber("22222222");
    pump.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalModbusTCP>());
    TChannel& registers = AddChannel(pump);
    auto pressure = std::make_unique<TModbusIntegerParameter>(&registers);
    // Function 3 starting at register 40, with 8 bytes, which is four 16-bit registers.
    pressure->InitializeParameter(3, 40, 8);
    pressure->SetName(english ? "Pressure" : "Давление");
    pressure->SetSymbol("P");
    TModbusIntegerParameter& p = *pressure;
    registers.Parameters().push_back(std::move(pressure));

    TDevice& totals = Add(NewDevice("TDeviceCalculator", english ? "Totals" : "Итоги"));
    TChannel& sums = AddChannel(totals);
    auto sum = std::make_unique<TCalculatedDoubleParameter>(&sums);
    // Variables point to parameters by GUID: X0 is the temperature and X1 the pressure. Both
    // parameters must exist before this line, and the formula below uses the same two names.
    sum->Variables() = {{"X0", t.GUID()}, {"X1", p.GUID()}};
    sum->SetFormula("X0*2+X1");
    TCalculatedDoubleParameter& c = *sum;
    sums.Parameters().push_back(std::move(sum));

    // The pages as the tree's commands open them.
    const struct {
      const char* Name;
      TParameter* Parameter;
      // A factory is stored instead of a model because the form takes ownership of the model it is
      // given. The lambdas capture locals by reference and are called within this same pass.
      std::function<std::unique_ptr<IParameterSettingsModel>()> Model;
    } pages[] = {
        {"ParameterSettingsForm_Common", &t, [] { return std::make_unique<TParameterCommonSettingsModel>(); }},
        {"ParameterSettingsForm_Thresholds", &t,
         [] { return std::make_unique<TThresholdsSettingsModel>([](TThreshold&) { return false; }); }},
        {"ParameterSettingsForm_Read", &t, [&] { return CreateSpecialSettingsModel(t.ClassType()); }},
        {"ParameterSettingsForm_Modbus", &p, [&] { return CreateSpecialSettingsModel(p.ClassType()); }},
        {"ParameterSettingsForm_Calculation", &c, [] { return std::make_unique<TCalculationSettingsModel>(); }},
    };
    for (const auto& page : pages) {
      std::unique_ptr<IParameterSettingsModel> model = page.Model();
      ASSERT_TRUE(model) << page.Name;
      // The model is prepared before the form exists: limits from the device, then limits from the
      // parameter, then the current values. Refresh after construction carries them into the
      // widgets.
      model->ApplyRestrictions(page.Parameter->OwnerDevice());
      model->ApplyRestrictions(*page.Parameter);
      model->GetSettings(*page.Parameter);
      TParameterSettingsForm form(page.Name, std::move(model));
      form.Refresh();
      Shot(&form, page.Name, english);
      // Only some pages have a help button, so a plain search is used here; Child would report a
      // failure on pages without one.
      if (QWidget* help = form.findChild<QWidget*>("HelpSpeedButton")) {
        // The help window is modal, so the steps that photograph and close it are registered
        // before the click that opens it.
        mrl::test::WhenModal([english](QWidget* memo) {
          SaveScreenshot(memo, std::string("CalculationHelp") + (english ? "_en" : "_ru"));
          if (auto* dialog = qobject_cast<QDialog*>(memo)) dialog->reject();
        });
        static_cast<QToolButton*>(help)->click();
      }
    }
    {
      // The editor works on the threshold stored in the parameter, the one with value 30.5 and
      // direction Up.
      TThresholdEditorModel model(*t.Thresholds().front());
      TThresholdSettingsForm form(model);
      Shot(&form, "ThresholdSettingsForm", english);
    }
    {
      // Four coefficients go into an editor for six, so the picture shows filled boxes, a zero in
      // the middle and unused places at the end.
      std::vector<double> coefficients{0.5, 1.25, 0, 0.001};
      // This editor is opened by a blocking call, so the picture is taken from inside the dialog
      // and Cancel then ends the call.
      mrl::test::WhenModal([english](QWidget* form) {
        Shot(form, "PolynomialCoefficientsForm", english);
        Child<QPushButton>(form, "CancelButton")->click();
      });
      EXPECT_FALSE(EditDoublePolynomialCoefficients(coefficients, 6));
    }
    {
      // Built directly instead of through the blocking edit function, so the test itself has to
      // load the limits and values and refresh the widgets.
      TDeviceCommonSettingsForm form(&talvo);
      form.Model().ApplyRestrictions(talvo);
      form.Model().GetSettings(talvo);
      form.Refresh();
      Shot(&form, "DeviceCommonSettingsForm", english);
    }
    {
      TDeviceDataExportSettingsForm form(false);
      form.Model().Load(talvo);
      form.Refresh();
      Shot(&form, "DeviceDataExportSettingsForm", english);
    }
  }
}

}  // namespace
}  // namespace mrl::configui::shotstest
