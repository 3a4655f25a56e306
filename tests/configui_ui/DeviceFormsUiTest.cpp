// Guards the device form widgets: typing changes the model, OK follows validity and colour, Cancel changes nothing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>

#include "communication/ModbusIntegerParameter.h"
#include "communication/ModbusTerminal.h"
#include "communication/TalvoTerminal.h"
#include "configui/ui/device/DeviceSettingsForms.h"
#include "configui/ui/device/FormBinding.h"
#include "configui/ui/device/ParameterForms.h"
#include "configui/ui/device/WizardForms.h"
#include "configui/ui/terminals/TerminalSettingsFrames.h"
#include "configui/ui/windows/ScheduleForms.h"
#include "configui_ui/DeviceFormsTestSupport.h"
#include "core/CalculatedParameters.h"
#include "core/IniFiles.h"
#include "core/Schedule.h"
#include "core/TalvoParameter.h"
#include "widgets/ButtonGlow.h"

namespace mrl::configui::test {
namespace {

using mrl::test::WhenModal;

// Drives the device forms as a user would, by typing, clicking and pressing keys, and compares the
// devices and parameters before and after. Devices are made from the registered classes and handed
// to Add, which keeps them in the shared device list until TearDown. For a modal dialog the steps
// go to WhenModal first, and the blocking call that opens it follows; its result then tells OK
// from Cancel. Wizards whose focus order matters are created and shown directly instead.
TDeviceClass ClassNamed(const char* aName) {
  for (TDeviceClass c : DeviceClasses())
    if (std::string(c->ClassName) == aName) return c;
  return nullptr;
}

// The class must be one that SetUp registered, because the lookup result is used at once. The
// device belongs to the caller and takes part in number checks only after Add has put it in the
// list.
std::unique_ptr<TDevice> NewDevice(const char* aClass, const std::string& aName, const std::string& aTechNumber) {
  std::unique_ptr<TDevice> device = ClassNamed(aClass)->Create();
  device->SetName(aName);
  device->SetTechNumber(aTechNumber);
  return device;
}

QPushButton* Ok(QWidget* aDialog) { return Child<QPushButton>(aDialog, "OKButton"); }

TEST_F(DeviceFormsUi, CommonSettingsDialogTypesIntoTheModelAndStoresOnOK) {
  // This device exists to occupy 22222222, the number typed later to provoke the duplicate
  // warning.
  Add(NewDevice("TDeviceTalvoProtocol", "Другой", "22222222"));
  TDevice& device = Add(NewDevice("TDeviceTalvoProtocol", "Камера 1", "11111111"));
  device.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalTalvoCOM>());
  device.SetPollPeriod(10000);
  device.SetWriteStatistic(true);
  device.SetWriteStatisticPattern(TDevice::TWriteStatisticPattern::wspEveryX);
  device.SetWriteStatisticPeriod(60000);
  WhenModal([](QWidget* dialog) {
    auto* tech = Child<QLineEdit>(dialog, "TechNumberEdit");
    // Typed keys replace a selection. Without selecting first, the digits would be added to the
    // existing eight.
    tech->selectAll();
    // Seven digits are one short, so the text turns red and OK is disabled; the single 8 typed
    // next completes 12345678 and clears both.
    Type(tech, "1234567");
    EXPECT_FALSE(Ok(dialog)->isEnabled());
    EXPECT_EQ(TextColorOf(tech).rgba(), kTextRed);
    Type(tech, "8");
    EXPECT_TRUE(Ok(dialog)->isEnabled());
    EXPECT_EQ(TextColorOf(tech).rgba(), kTextBlack);
    tech->selectAll();
    // Eight digits again, so the length is right, and the refusal comes from the other device that
    // already holds this number.
    Type(tech, "22222222");
    EXPECT_FALSE(Ok(dialog)->isEnabled());
    EXPECT_TRUE(Child(dialog, "TechNumberWarningLabel")->isVisible());
    tech->selectAll();
    // The form has to recover from the refused number, so a free one is entered before the
    // remaining fields and OK.
    Type(tech, "33333333");
    auto* name = Child<QLineEdit>(dialog, "NameEdit");
    name->selectAll();
    Type(name, "Камера 2");
    Child<QCheckBox>(dialog, "AutostartCheckBox")->click();
    SaveScreenshot(dialog, "DeviceCommonSettingsForm");
    Ok(dialog)->click();
  });
  EXPECT_TRUE(EditDeviceCommonSettings(device, true));
  EXPECT_EQ(device.Name(), "Камера 2");
  EXPECT_EQ(device.TechNumber(), "33333333");
  EXPECT_TRUE(device.Autostart());

  // The second round changes the same kinds of fields and cancels. The values stored by the first
  // round must still be there, including the autostart flag that was clicked back.
  WhenModal([](QWidget* dialog) {
    Type(Child<QLineEdit>(dialog, "NameEdit"), " изменено");
    Child<QCheckBox>(dialog, "AutostartCheckBox")->click();
    Child<QPushButton>(dialog, "CancelButton")->click();
  });
  EXPECT_FALSE(EditDeviceCommonSettings(device, true));
  EXPECT_EQ(device.Name(), "Камера 2");
  EXPECT_TRUE(device.Autostart());
}

TEST_F(DeviceFormsUi, GroupCommonSettingsAndDataExportShowOnlyWhatAGroupEdits) {
  TDevice& a = Add(NewDevice("TDeviceTalvoProtocol", "А", "11111111"));
  TDevice& b = Add(NewDevice("TDeviceTalvoProtocol", "Б", "22222222"));
  WhenModal([](QWidget* dialog) {
    // A name belongs to one device, so the group form hides the field, and OK is available
    // although nothing has been entered.
    EXPECT_FALSE(Child(dialog, "NameEdit")->isVisible());
    EXPECT_TRUE(Ok(dialog)->isEnabled());
    Child<QCheckBox>(dialog, "AutostartCheckBox")->click();
    SaveScreenshot(dialog, "DevicesCommonSettingsForm");
    Ok(dialog)->click();
  });
  EXPECT_TRUE(EditDevicesCommonSettings({&a, &b}));
  EXPECT_TRUE(a.Autostart());
  EXPECT_TRUE(b.Autostart());
  // The shared setting reached both devices, while the individual name was left alone.
  EXPECT_EQ(a.Name(), "А");

  WhenModal([](QWidget* dialog) {
    // The quality-of-service box follows the MQTT check box, so the click has to come before a
    // value can be entered.
    EXPECT_FALSE(Child(dialog, "MQTTQoSSpinBox")->isEnabled());
    Child<QCheckBox>(dialog, "MQTTCheckBox")->click();
    EXPECT_TRUE(Child(dialog, "MQTTQoSSpinBox")->isEnabled());
    Child<QSpinBox>(dialog, "MQTTQoSSpinBox")->setValue(2);
    SaveScreenshot(dialog, "DeviceDataExportSettingsForm");
    Ok(dialog)->click();
  });
  EXPECT_TRUE(EditDeviceDataExportSettings(a));
  EXPECT_TRUE(a.DataExportMQTT());
  EXPECT_EQ(a.DataExportMQTTQoS(), 2);
}

TEST_F(DeviceFormsUi, ReadSettingsShowTheRequestAndRefuseAWrongSize) {
  TDevice& device = Add(NewDevice("TDeviceTalvoProtocol", "Прибор", "11111111"));
  device.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalTalvoCOM>());
  TChannel& channel = AddChannel(device);
  auto parameter = std::make_unique<TTalvoDoubleParameter>(&channel);
  // Address 0 and size 4 are the starting values, which the request text in the dialog must
  // reflect.
  parameter->InitializeParameter('R', 0, 4, true);
  parameter->SetDecimal(2);
  TTalvoDoubleParameter& p = *parameter;
  channel.Parameters().push_back(std::move(parameter));

  WhenModal([](QWidget* dialog) {
    auto* example = Child<QLineEdit>(dialog, "ExampleEdit");
    // The request holds the command, the address 0000 and the size 04. The two digits before the
    // carriage return match the low byte of the sum of the characters from the dollar sign on:
    // here the sum is 0x2AD, so AD.
    EXPECT_EQ(example->text().toStdString(), "$0001RR000004AD<0x0D>");
    // The default polynomial, 0 and 1, is written with the parameter's two decimals.
    EXPECT_EQ(Child<QPushButton>(dialog, "PolynomialCoefficientsButton")->text().toStdString(), "0.00 + 1.00 • x");
    auto* size = Child<QSpinBox>(dialog, "SizeSpinBox");
    // Two bytes are not accepted for this parameter. The example is emptied along with the red
    // text, so that no request is shown for settings that cannot be stored.
    size->setValue(2);
    EXPECT_FALSE(Ok(dialog)->isEnabled());
    EXPECT_EQ(TextColorOf(size).rgba(), kTextRed);
    EXPECT_TRUE(example->text().isEmpty());
    SaveScreenshot(dialog, "ParameterSettingsForm_ReadRefused");
    Child<QPushButton>(dialog, "CancelButton")->click();
  });
  EXPECT_FALSE(EditParameterReadSettings(p));
  // The dialog held 2 when it was cancelled, so 4 shows that the edit stayed in the form's model.
  EXPECT_EQ(p.Size(), 4);

  WhenModal([](QWidget* dialog) {
    Child<QSpinBox>(dialog, "SizeSpinBox")->setValue(8);
    Child<QSpinBox>(dialog, "AddressSpinBox")->setValue(16);
    EXPECT_TRUE(Ok(dialog)->isEnabled());
    // Address 16 appears in hexadecimal as 0010 and the size as 08; the character sum becomes
    // 0x2B2, so the request ends in B2.
    EXPECT_EQ(Child<QLineEdit>(dialog, "ExampleEdit")->text().toStdString(), "$0001RR001008B2<0x0D>");
    SaveScreenshot(dialog, "ParameterSettingsForm_Read");
    Ok(dialog)->click();
  });
  EXPECT_TRUE(EditParameterReadSettings(p));
  EXPECT_EQ(p.Size(), 8);
  EXPECT_EQ(p.Address(), 16);
}

TEST_F(DeviceFormsUi, ReadSettingsOfAParameterWithoutThemShowAnEmptyPage) {
  // The parameter has no owner channel or device, so the form must also open without either.
  TCalculatedDoubleParameter parameter(nullptr);
  parameter.SetName("Расчёт");
  WhenModal([](QWidget* dialog) {
    // A direct search is used because the box is expected to be missing, and Child would count
    // that as a failure.
    EXPECT_EQ(dialog->findChild<QWidget*>("SizeSpinBox"), nullptr);
    EXPECT_TRUE(Ok(dialog)->isEnabled());
    Ok(dialog)->click();
  });
  // With nothing to edit, OK is still a valid answer and the call returns true, leaving the
  // parameter as it was.
  EXPECT_TRUE(EditParameterReadSettings(parameter));
  EXPECT_EQ(parameter.Name(), "Расчёт");
}

TEST_F(DeviceFormsUi, ModbusReadSettingsAndCommonSettingsPages) {
  TDevice& device = Add(NewDevice("TDeviceModbusProtocol", "Modbus", "11111111"));
  device.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalModbusASCII>());
  TChannel& channel = AddChannel(device);
  auto parameter = std::make_unique<TModbusIntegerParameter>(&channel);
  // Function 3, register 0 and 4 bytes; a Modbus register has two bytes, so the request asks for
  // two registers.
  parameter->InitializeParameter(3, 0, 4);
  TModbusIntegerParameter& p = *parameter;
  channel.Parameters().push_back(std::move(parameter));
  WhenModal([](QWidget* dialog) {
    // In Modbus ASCII the last byte is the negated sum of the others: 01 + 03 + 02 is 06, and its
    // two's complement is FA.
    EXPECT_EQ(Child<QLineEdit>(dialog, "PollExampleEdit")->text().toStdString(), ":010300000002FA<0x0D><0x0A>");
    Child<QCheckBox>(dialog, "WordSwapCheckBox")->click();
    // Swapping words exchanges the two halves of 01 23 45 67 and keeps the bytes within each half
    // in order, giving 45 67 01 23.
    EXPECT_EQ(Child<QLineEdit>(dialog, "ByteOrderExampleEdit")->text().toStdString(), "0x45 0x67 0x01 0x23 ");
    auto* mask = Child<QLineEdit>(dialog, "MaskEdit");
    mask->selectAll();
    // Deleting needs a real key code, which Type does not send. An empty mask is not a value, so
    // OK is refused until digits are typed.
    QTest::keyClick(mask, Qt::Key_Backspace);
    EXPECT_FALSE(Ok(dialog)->isEnabled());
    EXPECT_EQ(TextColorOf(mask).rgba(), kTextRed);
    // The mask is read as hexadecimal and lower-case digits are accepted, so 00ff is stored as
    // 0xFF.
    Type(mask, "00ff");
    EXPECT_TRUE(Ok(dialog)->isEnabled());
    SaveScreenshot(dialog, "ParameterSettingsForm_Modbus");
    Ok(dialog)->click();
  });
  EXPECT_TRUE(EditParameterReadSettings(p));
  EXPECT_TRUE(p.WordSwap());
  EXPECT_EQ(p.Mask(), 0xFFu);

  WhenModal([](QWidget* dialog) {
    EXPECT_FALSE(Child(dialog, "DecimalSpinBox")->isVisible());  // an integer has no decimals
    auto* units = Child<QComboBox>(dialog, "UnitsComboEdit");
    // The units box takes free text, so a unit can be set by its text without looking up an entry.
    units->setCurrentText("кПа");
    SaveScreenshot(dialog, "ParameterSettingsForm_Common");
    Ok(dialog)->click();
  });
  EXPECT_TRUE(EditParameterCommonSettings(p));
  EXPECT_EQ(p.Units(), "кПа");
}

TEST_F(DeviceFormsUi, CalculationPageBindsPickedParametersAndChecksTheFormula) {
  TDevice& device = Add(NewDevice("TDeviceCalculator", "Пересчёт", "11111111"));
  TChannel& channel = AddChannel(device);
  auto input = std::make_unique<TTalvoDoubleParameter>(&channel);
  input->SetName("Температура");
  input->SetSymbol("T");
  // The address is kept before ownership moves to the channel. It stays valid afterwards, and both
  // the picker and the final GUID check use it.
  const TParameter* inputPtr = input.get();
  channel.Parameters().push_back(std::move(input));
  auto calculated = std::make_unique<TCalculatedDoubleParameter>(&channel);
  TCalculatedDoubleParameter& c = *calculated;
  channel.Parameters().push_back(std::move(calculated));
  // The picker stands in for the window where a user chooses parameters. It ignores its argument
  // and hands back the one input.
  SetParameterPicker([inputPtr](bool) { return std::vector<const TParameter*>{inputPtr}; });
  WhenModal([](QWidget* dialog) {
    // The formula is still empty at this point, so OK must be disabled from the start.
    EXPECT_FALSE(Ok(dialog)->isEnabled());
    // Adding the picked parameter creates the variable X0, which the formula has to have before it
    // can refer to it.
    QTest::mouseClick(Child(dialog, "AddVaraibleSpeedButton"), Qt::LeftButton);
    auto* formula = Child<QLineEdit>(dialog, "FormulaEdit");
    Type(formula, "x0*2+");
    // The field turns typed letters into capitals, so x0 matches the variable X0. The trailing
    // plus leaves the expression incomplete, hence the red text; typing 1 completes it as X0*2+1.
    EXPECT_EQ(formula->text().toStdString(), "X0*2+");
    EXPECT_EQ(TextColorOf(formula).rgba(), kTextRed);
    EXPECT_FALSE(Ok(dialog)->isEnabled());
    Type(formula, "1");
    EXPECT_EQ(TextColorOf(formula).rgba(), kTextBlack);
    EXPECT_TRUE(Ok(dialog)->isEnabled());
    SaveScreenshot(dialog, "ParameterSettingsForm_Calculation");
    Ok(dialog)->click();
  });
  EXPECT_TRUE(EditParameterCalculationSettings(c));
  // The picker is a shared setting that outlives this test, while the parameter it returns does
  // not, so it is cleared here.
  SetParameterPicker(nullptr);
  ASSERT_EQ(c.Variables().size(), 1u);
  // The stored variable refers to the input by GUID, not by its name or symbol.
  EXPECT_EQ(c.Variables()[0].GUID, inputPtr->GUID());
  EXPECT_EQ(c.Formula(), "X0*2+1");
}

TEST_F(DeviceFormsUi, ThresholdPageAddsThroughTheEditorAndStoresOnOK) {
  TTalvoDoubleParameter parameter(nullptr);
  parameter.SetDecimal(1);
  parameter.SetUnits("°C");
  WhenModal([](QWidget* dialog) {
    // The steps for the inner editor are registered from within the outer dialog, before the click
    // that opens it, because that click returns only after the editor has closed.
    WhenModal([](QWidget* editor) {
      // The unit comes from the parameter and is shown in the label of the value.
      EXPECT_EQ(Child<QLabel>(editor, "NumericValueLabel")->text().toStdString(), "Значение (°C)");
      // Index 1 is the upward direction, as the stored threshold confirms at the end.
      Child<QComboBox>(editor, "DirectionComboBox")->setCurrentIndex(1);
      Child<QDoubleSpinBox>(editor, "NumericValueSpinBox")->setValue(30);
      // The first click switches the threshold off and locks the value; the second switches it on
      // again, so the stored threshold is an active one.
      Child<QCheckBox>(editor, "ActiveCheckBox")->click();
      EXPECT_FALSE(Child(editor, "NumericValueSpinBox")->isEnabled());
      Child<QCheckBox>(editor, "ActiveCheckBox")->click();
      SaveScreenshot(editor, "ThresholdSettingsForm");
      Ok(editor)->click();
    });
    QTest::mouseClick(Child(dialog, "AddThresholdSpeedButton"), Qt::LeftButton);
    // The new threshold is in the dialog's list after the editor's OK, but reaches the parameter
    // with the OK of this dialog.
    EXPECT_EQ(Child<QListWidget>(dialog, "ListBox")->count(), 1);
    SaveScreenshot(dialog, "ParameterSettingsForm_Thresholds");
    Ok(dialog)->click();
  });
  EXPECT_TRUE(EditParameterThresholdsSettings(parameter));
  ASSERT_EQ(parameter.Thresholds().size(), 1u);
  auto* threshold = dynamic_cast<TDoubleThreshold*>(parameter.Thresholds()[0].get());
  ASSERT_NE(threshold, nullptr);
  EXPECT_EQ(threshold->Value(), 30.0);
  EXPECT_EQ(threshold->Direction(), TNumericThreshold::TDirection::Up);
}

// What a Russian user types: "12,5" is twelve and a half, in the threshold
// editor and in the polynomial; a text that is no number keeps OK disabled.
TEST_F(DeviceFormsUi, NumbersTypedWithADecimalCommaAreStoredAsShown) {
  // Works on the line edit inside the spin box, so the text passes through the same input checks
  // as a user's keys. Setting the value directly would skip the parsing that is tested here. The
  // old text is removed with a real Delete key before typing.
  const auto retype = [](QWidget* aDialog, const char* aName, const std::string& aText) {
    auto* box = Child<QDoubleSpinBox>(aDialog, aName);
    box->setFocus();
    box->findChild<QLineEdit*>()->selectAll();
    QTest::keyClick(box->findChild<QLineEdit*>(), Qt::Key_Delete);
    Type(box->findChild<QLineEdit*>(), aText);
  };
  TTalvoDoubleParameter parameter(nullptr);
  parameter.SetDecimal(1);
  parameter.SetUnits("°C");
  WhenModal([&](QWidget* dialog) {
    WhenModal([&](QWidget* editor) {
      // A lone minus is the beginning of a number, so the box lets it be typed, but it has no
      // value yet and OK has to wait.
      retype(editor, "NumericValueSpinBox", "-");
      EXPECT_FALSE(Ok(editor)->isEnabled());
      retype(editor, "NumericValueSpinBox", "12,5");
      EXPECT_TRUE(Ok(editor)->isEnabled());
      SaveScreenshot(editor, "ThresholdSettingsForm_DecimalComma");
      Ok(editor)->click();
    });
    QTest::mouseClick(Child(dialog, "AddThresholdSpeedButton"), Qt::LeftButton);
    Ok(dialog)->click();
  });
  EXPECT_TRUE(EditParameterThresholdsSettings(parameter));
  ASSERT_EQ(parameter.Thresholds().size(), 1u);
  auto* threshold = dynamic_cast<TDoubleThreshold*>(parameter.Thresholds()[0].get());
  ASSERT_NE(threshold, nullptr);
  EXPECT_EQ(threshold->Value(), 12.5);

  std::vector<double> coefficients{0, 1};
  WhenModal([&](QWidget* dialog) {
    // The comma and the point are both taken as the decimal sign. The boxes for higher powers stay
    // at zero, so just these two coefficients are stored.
    retype(dialog, "X0SpinBox", "0,5");
    retype(dialog, "X1SpinBox", "1.25");
    Ok(dialog)->click();
  });
  EXPECT_TRUE(EditDoublePolynomialCoefficients(coefficients, 6));
  EXPECT_EQ(coefficients, (std::vector<double>{0.5, 1.25}));
}

// Cancel in any form leaves every object as it was, whatever was changed in
// its widgets: the device files come out the same byte for byte.
TEST_F(DeviceFormsUi, CancelInEveryFormLeavesTheDevicesAsTheyWere) {
  // The communication form in the list of cases shows terminal settings, so their frames are
  // installed before it can be opened.
  InstallTerminalSettingsFrames();
  TDevice& pump = Add(NewDevice("TDeviceModbusProtocol", "Насос", "11111111"));
  auto tcp = std::make_shared<TCommunicationTerminalModbusTCP>();
  // A host, a register and a formula are set so that the saved text has contents a leaking edit
  // could alter.
  tcp->SetHost("10.0.0.7");
  pump.SetCommunicationTerminal(tcp);
  TChannel& channel = AddChannel(pump);
  auto owned = std::make_unique<TModbusIntegerParameter>(&channel);
  owned->InitializeParameter(3, 5, 2);
  owned->SetName("Уровень");
  TModbusIntegerParameter& level = *owned;
  channel.Parameters().push_back(std::move(owned));
  TDevice& totals = Add(NewDevice("TDeviceCalculator", "Итоги", "22222222"));
  TChannel& sums = AddChannel(totals);
  auto ownedSum = std::make_unique<TCalculatedDoubleParameter>(&sums);
  ownedSum->SetFormula("2+3");
  TCalculatedDoubleParameter& sum = *ownedSum;
  sums.Parameters().push_back(std::move(ownedSum));
  // Saves both devices, with their channels and parameters, into one string. Each gets a fresh
  // in-memory file, so the same state gives the same text when it is called again.
  auto files = [&] {
    std::string text;
    for (const TDevice* device : {&pump, &totals}) {
      TMemIniFile ini("", TIniEncoding::UTF8);
      device->SaveDevice(ini);
      text += ini.GetText();
    }
    return text;
  };
  const std::string before = files();
  // Changes something in the form, then cancels it.
  auto changeAndCancel = [](std::function<void(QWidget*)> aChange) {
    WhenModal([aChange](QWidget* dialog) {
      aChange(dialog);
      Child<QPushButton>(dialog, "CancelButton")->click();
    });
  };
  // Returns the step instead of performing it, since no dialog exists while the table of cases is
  // being built; the same goes for the typing helper below.
  auto check = [](const char* aName) {
    return [aName](QWidget* dialog) { Child<QAbstractButton>(dialog, aName)->click(); };
  };
  auto typeInto = [](const char* aName, const std::string& aText) {
    return [aName, aText](QWidget* dialog) { Type(Child(dialog, aName), aText); };
  };
  // One row holds the form's name for failure messages, the edit to make in its widgets, and the
  // call that opens it and tells whether it was accepted.
  struct Case {
    const char* form;
    std::function<void(QWidget*)> change;
    std::function<bool()> open;
  } cases[] = {
      {"common settings", typeInto("NameEdit", " 2"), [&] { return EditDeviceCommonSettings(pump, true); }},
      {"group common settings", check("AutostartCheckBox"),
       [&] { return EditDevicesCommonSettings({&pump, &totals}); }},
      {"data export", check("MQTTCheckBox"), [&] { return EditDeviceDataExportSettings(pump); }},
      {"group data export", check("MQTTCheckBox"), [&] { return EditDevicesDataExportSettings({&pump, &totals}); }},
      {"communication",
       [](QWidget* dialog) { Child<QComboBox>(dialog, "CommunicationTerminalComboBox")->setCurrentIndex(0); },
       [&] {
         // The form receives a local copy of the terminal pointer. After Cancel it must still
         // point to the device's own terminal, so a replacement made in the form did not leak out.
         ICommunicationTerminalPtr terminal = pump.CommunicationTerminal();
         const bool changed = ShowCommunicationTerminalSettingsForm(terminal, pump.ClassType()->DeviceType().CommunicationTerminals,
                                                                    nullptr, false);
         EXPECT_EQ(terminal, pump.CommunicationTerminal());
         return changed;
       }},
      {"parameter common settings", typeInto("DescriptionEdit", "Бак"),
       [&] { return EditParameterCommonSettings(level); }},
      {"parameters common settings", [](QWidget* d) { Child<QSpinBox>(d, "DecimalSpinBox")->setValue(3); },
       [&] { return EditParametersCommonSettings({&level, &sum}); }},
      {"read settings", [](QWidget* d) { Child<QSpinBox>(d, "RegisterSpinBox")->setValue(9); },
       [&] { return EditParameterReadSettings(level); }},
      {"calculation", typeInto("FormulaEdit", "*2"), [&] { return EditParameterCalculationSettings(sum); }},
      {"thresholds",
       [](QWidget* dialog) {
         // The inner editor is accepted on purpose: the new threshold is then in the outer
         // dialog's list, and cancelling the outer dialog has to discard it.
         WhenModal([](QWidget* editor) { Ok(editor)->click(); });
         QTest::mouseClick(Child(dialog, "AddThresholdSpeedButton"), Qt::LeftButton);
       },
       [&] { return EditParameterThresholdsSettings(level); }},
      {"copy device", typeInto("TechNumberEdit", "3"),
       [&] { return CopyDeviceWizard(totals, nullptr) != nullptr; }},
      {"add parameter", [](QWidget* d) { Child<QPushButton>(d, "ForwardButton")->click(); },
       [&] { return AddParameterWizard(TParameterFamily::Modbus, channel) != nullptr; }},
      {"copy parameter", typeInto("FormulaEdit", "+1"),
       [&] { return CopyParameterWizard(TParameterFamily::Calculated, sum, sums) != nullptr; }},
  };
  // The baseline text was taken once before the loop, so a change leaking from one form would also
  // fail the cases after it.
  for (const Case& c : cases) {
    changeAndCancel(c.change);
    EXPECT_FALSE(c.open()) << c.form;
    EXPECT_EQ(files(), before) << c.form;
  }
  // The parameter wizards were cancelled, so the channels still hold the one parameter each was
  // given.
  EXPECT_EQ(channel.Parameters().size(), 1u);
  EXPECT_EQ(sums.Parameters().size(), 1u);
}

// A number other than the USB terminal's asks before OK closes: No leaves the
// dialog open, Yes takes the number; the group dialog never asks.
TEST_F(DeviceFormsUi, ANumberOtherThanTheUSBTerminalsAsksBeforeOK) {
  TDevice& device = Add(NewDevice("TDeviceTalvoProtocol", "Камера", "11111111"));
  auto usb = std::make_shared<TCommunicationTerminalTalvoUSB>();
  // The terminal carries a number of its own, equal to the device's at first. The question depends
  // on comparing the typed number with this one.
  usb->SetTechNumber("11111111");
  device.SetCommunicationTerminal(usb);
  struct Case {
    std::string number;
    // The matching number is tried first. The second case stores 22222222 in the device, and the
    // group check after the loop needs that difference.
    bool asks;
  } cases[] = {{"11111111", false}, {"22222222", true}};
  for (const Case& c : cases) {
    // The recorder keeps requests across dialogs, so it is emptied to count those of this case
    // alone.
    messages_.Requests.clear();
    WhenModal([&](QWidget* dialog) {
      auto* tech = Child<QLineEdit>(dialog, "TechNumberEdit");
      tech->selectAll();
      Type(tech, c.number);
      // The answer has to be in place before the click, because the question is asked and answered
      // while OK is being handled.
      messages_.Answer = false;
      Ok(dialog)->click();
      EXPECT_EQ(dialog->isVisible(), c.asks) << c.number;
      messages_.Answer = true;
      // For 22222222 the refused first try left the dialog open, so OK is pressed again and the
      // answer is now Yes. With the matching number the dialog has already closed and this step is
      // skipped.
      if (dialog->isVisible()) Ok(dialog)->click();
      EXPECT_FALSE(dialog->isVisible()) << c.number;
    });
    EXPECT_TRUE(EditDeviceCommonSettings(device, true)) << c.number;
    EXPECT_EQ(device.TechNumber(), c.number);
    // Two presses of OK mean two questions, one refused and one accepted; a matching number asks
    // none.
    ASSERT_EQ(messages_.Requests.size(), c.asks ? 2u : 0u) << c.number;
    if (c.asks)
      EXPECT_EQ(messages_.Requests[0].Text, LoadResString(rsCommonUSBTechNumberDiffers)) << c.number;
  }
  messages_.Requests.clear();
  // The device number now differs from the terminal's, so the single-device dialog would ask. The
  // group dialog is accepted with the recorder empty, which shows that it does not.
  WhenModal([](QWidget* dialog) { Ok(dialog)->click(); });
  EXPECT_TRUE(EditDevicesCommonSettings({&device}));
  EXPECT_TRUE(messages_.Requests.empty());
}

// Return in a field accepts a dialog, and moves a wizard on (Done on its last
// page), whatever push buttons the form holds besides OK.
TEST_F(DeviceFormsUi, ReturnInAFieldAcceptsTheDialogAndMovesTheWizardOn) {
  TDevice& device = Add(NewDevice("TDeviceTalvoProtocol", "Камера", "11111111"));
  device.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalTalvoCOM>());
  device.SetDataExportMQTT(true);  // the QoS box takes input
  TChannel& channel = AddChannel(device);
  auto owned = std::make_unique<TTalvoDoubleParameter>(&channel);
  owned->InitializeParameter('R', 0, 4, true);
  TTalvoDoubleParameter& parameter = *owned;
  channel.Parameters().push_back(std::move(owned));
  // Types into the field and presses Return; a dialog Return did not close
  // is cancelled, so the call comes back either way.
  auto typeAndReturn = [](const char* aField, const std::string& aText) {
    WhenModal([aField, aText](QWidget* dialog) {
      QWidget* field = Child(dialog, aField);
      field->setFocus();
      // Line edits and spin boxes have no common way to select their text, so each kind is tried;
      // the typed text then replaces the old value.
      if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
      if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) spin->selectAll();
      Type(field, aText);
      // A dialog that Return opens by mistake is closed again, so that the
      // press comes back.
      QTimer guard;
      // If Return opened a second dialog, the key press would block in that dialog's event loop.
      // The timer still fires there, reports the dialog and rejects it.
      QObject::connect(&guard, &QTimer::timeout, [dialog] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == dialog) return;
        ADD_FAILURE() << "Return opened " << modal->objectName().toStdString();
        if (auto* opened = qobject_cast<QDialog*>(modal)) opened->reject();
      });
      // Started just before the key press and stopped right after it, so it watches nothing but
      // the effect of Return.
      guard.start(5);
      QTest::keyClick(field, Qt::Key_Return);
      guard.stop();
      if (dialog->isVisible()) {
        ADD_FAILURE() << "Return in " << aField << " left " << dialog->objectName().toStdString() << " open";
        Child<QPushButton>(dialog, "CancelButton")->click();
      }
    });
  };
  // Each row pairs a field with the text to type, the call that opens its form, and a check that
  // the value reached the object and was not merely accepted by the dialog.
  struct Case {
    const char* field;
    std::string text;
    std::function<bool()> open;
    std::function<bool()> changed;
  } cases[] = {
      {"NameEdit", "Печь", [&] { return EditDeviceCommonSettings(device, true); },
       [&] { return device.Name() == "Печь"; }},
      {"MQTTQoSSpinBox", "2", [&] { return EditDeviceDataExportSettings(device); },
       [&] { return device.DataExportMQTTQoS() == 2; }},
      {"AddressSpinBox", "16", [&] { return EditParameterReadSettings(parameter); },
       [&] { return parameter.Address() == 16; }},
      {"DescriptionEdit", "Воздух", [&] { return EditParameterCommonSettings(parameter); },
       [&] { return parameter.Description() == "Воздух"; }},
  };
  for (const Case& c : cases) {
    typeAndReturn(c.field, c.text);
    EXPECT_TRUE(c.open()) << c.field;
    EXPECT_TRUE(c.changed()) << c.field;
  }

  // The add-device wizard: Return on the model list goes to the next page,
  // Return in the name finishes.
  WhenModal([](QWidget* dialog) {
    auto* categories = Child<QComboBox>(dialog, "DeviceCategoryComboBox");
    categories->setCurrentIndex(0);
    auto* models = Child<QComboBox>(dialog, "DeviceTypeComboBox");
    models->setCurrentIndex(models->findText(QString::fromStdString("Точка пересчёта")));
    // Return is pressed on the list itself, without touching Forward. A calculator has no terminal
    // page, so the next page is the one with the name.
    QTest::keyClick(models, Qt::Key_Return);
    auto* name = Child<QLineEdit>(dialog, "NameEdit");
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(dialog->focusWidget(), name);  // the page's first field
    name->selectAll();
    Type(name, "Пересчёт");
    QTest::keyClick(name, Qt::Key_Return);
    if (dialog->isVisible()) {
      ADD_FAILURE() << "Return on the last page did not finish";
      Child<QPushButton>(dialog, "CancelButton")->click();
    }
  });
  std::unique_ptr<TDevice> added = AddDeviceWizard(nullptr);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->Name(), "Пересчёт");
}

// Tab walks the fields of the page shown, in the order they stand, before it
// reaches the wizard's buttons (frames made after the buttons included).
TEST_F(DeviceFormsUi, TabWalksTheShownPageBeforeTheButtons) {
  InstallTerminalSettingsFrames();
  // The names of the controls Tab reaches from the focused one until a
  // wizard button.
  auto walk = [](QWidget* aDialog) {
    // Presses Tab on whatever has the focus and collects the names it lands on. The control
    // focused at the start is not in the result, so the expected lists begin with the second field
    // of a page.
    std::vector<std::string> names;
    // The limit of 30 presses keeps the walk finite if the focus circles without meeting a wizard
    // button.
    for (int i = 0; i < 30; ++i) {
      QTest::keyClick(aDialog->focusWidget(), Qt::Key_Tab);
      const std::string name = aDialog->focusWidget()->objectName().toStdString();
      if (name == "CancelButton" || name == "BackwardButton" || name == "ForwardButton" || name == "DoneButton") break;
      // A time edit takes Tab for each of its parts.
      if (names.empty() || names.back() != name) names.push_back(name);
    }
    return names;
  };
  using Names = std::vector<std::string>;
  {
    TAddDeviceForm wizard(std::make_unique<TAddDeviceWizardModel>(nullptr));
    wizard.show();
    Child<QComboBox>(&wizard, "DeviceCategoryComboBox")->setCurrentIndex(0);
    auto* models = Child<QComboBox>(&wizard, "DeviceTypeComboBox");
    models->setCurrentIndex(models->findText(QString::fromStdString("Прибор с протоколом Modbus")));
    Child<QPushButton>(&wizard, "ForwardButton")->click();
    auto* terminals = Child<QComboBox>(&wizard, "CommunicationTerminalComboBox");
    // The page must put the focus on its first field by itself, because the walk starts from
    // there.
    EXPECT_EQ(wizard.focusWidget(), terminals);
    // Choosing the terminal after the page has opened switches to a frame whose fields must still
    // come before the wizard buttons in the tab order.
    terminals->setCurrentIndex(terminals->findText("Modbus TCP", Qt::MatchContains));
    EXPECT_EQ(walk(&wizard), (Names{"HostEdit", "PortSpinBox", "IdentifierSpinBox"}));
    Child<QPushButton>(&wizard, "ForwardButton")->click();
    EXPECT_EQ(wizard.focusWidget()->objectName().toStdString(), "NameEdit");
    // NameEdit holds the focus, so the list starts with the technological number. The time edit
    // appears once, although Tab stops at its parts.
    EXPECT_EQ(walk(&wizard),
              (Names{"TechNumberEdit", "PollPeriodTimeEdit", "AutostartCheckBox", "WriteStatisticCheckBox",
                     "WriteEvery1RadioButton", "WriteEveryXRadioButton", "WriteByScheduleRadioButton"}));
  }
  {
    TDevice& device = Add(NewDevice("TDeviceModbusProtocol", "Насос", "11111111"));
    device.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalModbusTCP>());
    TChannel& channel = AddChannel(device);
    TAddParameterForm wizard(std::make_unique<TAddParameterWizardModel>(TParameterFamily::Modbus, channel));
    wizard.show();
    // Two steps lead past the type and common pages to the page with the settings of this
    // parameter family.
    Child<QPushButton>(&wizard, "ForwardButton")->click();
    Child<QPushButton>(&wizard, "ForwardButton")->click();
    EXPECT_EQ(wizard.focusWidget()->objectName().toStdString(), "FunctionSpinBox");
    const Names names = walk(&wizard);
    // Guards the slice below, which takes the first three names. The rest of the page is not
    // compared, so fields after the byte swap box may change freely.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(Names(names.begin(), names.begin() + 3), (Names{"RegisterSpinBox", "SizeSpinBox", "ByteSwapCheckBox"}));
  }
  {
    TDevice& device = Add(NewDevice("TDeviceCalculator", "Итоги", "22222222"));
    TChannel& channel = AddChannel(device);
    TAddParameterForm wizard(std::make_unique<TAddParameterWizardModel>(TParameterFamily::Calculated, channel));
    wizard.show();
    Child<QPushButton>(&wizard, "ForwardButton")->click();
    Child<QPushButton>(&wizard, "ForwardButton")->click();
    // The calculation page starts at its add button, because a formula needs variables first.
    EXPECT_EQ(wizard.focusWidget()->objectName().toStdString(), "AddVaraibleSpeedButton");
    // The grid of variables is left with Tab, not walked cell by cell.
    EXPECT_EQ(walk(&wizard), (Names{"VariablesStringGrid", "FormulaEdit", "HelpSpeedButton"}));
  }
}

// The write schedules of the common settings: the button opens the list
// editor on the frame's copies; the device takes them only with the dialog's
// OK, and a cancelled editor changes nothing.
TEST_F(DeviceFormsUi, TheScheduleButtonEditsCopiesThatTheDeviceTakesOnOK) {
  TDevice& device = Add(NewDevice("TDeviceTalvoProtocol", "Камера", "11111111"));
  device.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalTalvoCOM>());
  device.SetWriteStatistic(true);
  // With the schedule pattern chosen, the schedule button is enabled as soon as the dialog opens.
  device.SetWriteStatisticPattern(TDevice::TWriteStatisticPattern::wspBySchedule);
  auto daily = std::make_unique<TSchedule>();
  daily->Active = true;
  daily->Periodicity = TSchedulePeriodicity::Daily;
  daily->DayTime = EncodeTime(8, 0);
  // The rule's next time is worked out before the device receives it, so the dialog starts from a
  // complete rule.
  daily->SetNextUpcoming();
  device.WriteStatisticSchedule().push_back(std::move(daily));
  // Kept to compare addresses later: a cancelled dialog must leave this very object in place, not
  // an equal copy.
  const TSchedule* original = device.WriteStatisticSchedule().front().get();

  // Adds an hourly rule in the list editor, then OK or Cancel there.
  auto addHourly = [](QWidget* aDialog, bool aKeep) {
    auto* button = Child<QPushButton>(aDialog, "WriteScheduleButton");
    EXPECT_TRUE(button->isEnabled());
    WhenModal([aKeep](QWidget* list) {
      auto* form = dynamic_cast<TSchedulesSettingsForm*>(list);
      if (form == nullptr) {
        ADD_FAILURE() << "the button opened no schedule editor";
        return;
      }
      EXPECT_EQ(list->windowTitle().toStdString(), "Запись в базу данных");
      TSchedulesSettingsFrame* frame = form->SchedulesSettingsFrame;
      // The list must hold a single rule on opening. On the second call this also proves that the
      // rule added in the cancelled editor was dropped.
      EXPECT_EQ(frame->SchedulesListBox->count(), 1);
      // The third level of dialogs: its steps are registered before the add button is clicked, as
      // that click returns only when the rule editor has closed.
      WhenModal([](QWidget* editor) {
        auto* rule = dynamic_cast<TScheduleSettingsForm*>(editor);
        ASSERT_NE(rule, nullptr);
        // The combo box lists the periodicities in the order of the enumeration, so the
        // enumerator's value serves as the index.
        rule->PeriodicityComboBox->setCurrentIndex(static_cast<int>(TSchedulePeriodicity::Hourly));
        rule->OKButton->click();
      });
      frame->AddScheduleSpeedButton->click();
      EXPECT_EQ(frame->SchedulesListBox->count(), 2);
      SaveScreenshot(list, "DeviceCommonSettingsForm_Schedules");
      Child<QPushButton>(list, aKeep ? "OKButton" : "CancelButton")->click();
    });
    // The text is read before the click. The click returns after the list editor has closed, so
    // the comparison below sees the updated button.
    const QString before = button->text();
    button->click();
    return before != button->text();
  };

  WhenModal([&](QWidget* dialog) {
    EXPECT_FALSE(addHourly(dialog, false));  // cancelled: the button shows the one rule still
    EXPECT_TRUE(addHourly(dialog, true));
    // The daily rule and the kept hourly one make two; the rule added in the cancelled editor is
    // not counted.
    EXPECT_EQ(Child<QPushButton>(dialog, "WriteScheduleButton")->toolTip().toStdString(),
              LoadResString(rsScheduleTotalEvents) + ": 2");
    EXPECT_EQ(device.WriteStatisticSchedule().size(), 1u);  // copies until OK
    SaveScreenshot(dialog, "DeviceCommonSettingsForm_BySchedule");
    // The list editor was accepted but the device dialog is cancelled, so the edited copies must
    // be thrown away with it.
    Child<QPushButton>(dialog, "CancelButton")->click();
  });
  EXPECT_FALSE(EditDeviceCommonSettings(device, true));
  ASSERT_EQ(device.WriteStatisticSchedule().size(), 1u);
  // The same object is still there, so the cancelled dialog neither replaced nor rebuilt the
  // device's schedule.
  EXPECT_EQ(device.WriteStatisticSchedule().front().get(), original);

  // The dialog starts over from the device's single rule; accepting both levels this time gives
  // two.
  WhenModal([&](QWidget* dialog) {
    EXPECT_TRUE(addHourly(dialog, true));
    Ok(dialog)->click();
  });
  EXPECT_TRUE(EditDeviceCommonSettings(device, true));
  ASSERT_EQ(device.WriteStatisticSchedule().size(), 2u);
  // Sorted as the scheduler reads them: the hourly rule first.
  EXPECT_EQ(device.WriteStatisticSchedule()[0]->Periodicity, TSchedulePeriodicity::Hourly);
  EXPECT_EQ(device.WriteStatisticSchedule()[1]->Periodicity, TSchedulePeriodicity::Daily);
}

// ---------------------------------------------------------------------------

TEST_F(DeviceFormsUi, AddDeviceWizardMakesACalculator) {
  WhenModal([](QWidget* dialog) {
    SaveScreenshot(dialog, "AddDeviceForm_1_DeviceType");
    auto* categories = Child<QComboBox>(dialog, "DeviceCategoryComboBox");
    categories->setCurrentIndex(0);
    auto* models = Child<QComboBox>(dialog, "DeviceTypeComboBox");
    const int calculator = models->findText(QString::fromStdString("Точка пересчёта"));
    // The model must be in the list before it is selected, as findText gives -1 for a missing
    // text.
    ASSERT_GE(calculator, 0);
    models->setCurrentIndex(calculator);
    // Done stays hidden while a further page is needed, and the highlight on Forward shows the
    // way. Both change after the single step to the last page.
    EXPECT_FALSE(Child(dialog, "DoneButton")->isVisible());
    EXPECT_TRUE(ButtonGlows(Child(dialog, "ForwardButton")));  // the first page
    Child<QPushButton>(dialog, "ForwardButton")->click();
    EXPECT_TRUE(Child(dialog, "DoneButton")->isVisible());
    EXPECT_FALSE(ButtonGlows(Child(dialog, "ForwardButton")));
    auto* name = Child<QLineEdit>(dialog, "NameEdit");
    // The name is proposed from the chosen model, so a user may leave it as it is.
    EXPECT_EQ(name->text().toStdString(), "Точка пересчёта");
    name->selectAll();
    Type(name, "Пересчёт цеха");
    auto* tech = Child<QLineEdit>(dialog, "TechNumberEdit");
    tech->selectAll();
    // Four digits are too few for a number, so Done is disabled. The next four are appended, not
    // substituted, and make 10000042.
    Type(tech, "1000");
    EXPECT_FALSE(Child(dialog, "DoneButton")->isEnabled());
    Type(tech, "0042");
    EXPECT_TRUE(Child(dialog, "DoneButton")->isEnabled());
    SaveScreenshot(dialog, "AddDeviceForm_3_CommonSettings");
    Child<QPushButton>(dialog, "DoneButton")->click();
  });
  std::unique_ptr<TDevice> device = AddDeviceWizard(nullptr);
  ASSERT_TRUE(device);
  EXPECT_STREQ(device->ClassName(), "TDeviceCalculator");
  EXPECT_EQ(device->Name(), "Пересчёт цеха");
  EXPECT_EQ(device->TechNumber(), "10000042");

  WhenModal([](QWidget* dialog) {
    Child<QPushButton>(dialog, "CommunicationTerminalFirstButton")->click();
    EXPECT_TRUE(Child(dialog, "DeviceTypeFirstButton")->isVisible());
    // Starting from the interface, no model limits the choice yet, so the list has to offer at
    // least eleven terminals.
    EXPECT_GE(Child<QComboBox>(dialog, "CommunicationTerminalComboBox")->count(), 11);
    SaveScreenshot(dialog, "AddDeviceForm_2_CommunicationTerminal");
    Child<QPushButton>(dialog, "CancelButton")->click();
  });
  // A cancelled wizard returns no device.
  EXPECT_EQ(AddDeviceWizard(nullptr), nullptr);
}

TEST_F(DeviceFormsUi, CopyDeviceWizardAsksForAFreeNumber) {
  // The source is in the device list, so its number counts as taken and the copy, which starts
  // with the same number, is refused at first.
  TDevice& source = Add(NewDevice("TDeviceCalculator", "Пересчёт", "11111111"));
  WhenModal([](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Копирование прибора");
    EXPECT_EQ(Child<QLineEdit>(dialog, "NameEdit")->text().toStdString(), "Пересчёт (копия)");
    // Done and the warning react to the inherited number before anything is typed; changing the
    // last digit makes it free.
    EXPECT_FALSE(Child(dialog, "DoneButton")->isEnabled());
    EXPECT_TRUE(Child(dialog, "TechNumberWarningLabel")->isVisible());
    SaveScreenshot(dialog, "CopyDeviceForm");
    auto* tech = Child<QLineEdit>(dialog, "TechNumberEdit");
    tech->selectAll();
    Type(tech, "11111112");
    Child<QPushButton>(dialog, "DoneButton")->click();
  });
  auto copy = CopyDeviceWizard(source, nullptr);
  ASSERT_TRUE(copy);
  // The copy gets an identity of its own, so references by GUID cannot confuse it with the source.
  EXPECT_NE(copy->GUID(), source.GUID());
  EXPECT_EQ(copy->TechNumber(), "11111112");
}

TEST_F(DeviceFormsUi, AddParameterWizardWalksItsPages) {
  TDevice& device = Add(NewDevice("TDeviceModbusProtocol", "Modbus", "11111111"));
  device.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalModbusRTU>());
  TChannel& channel = AddChannel(device);
  WhenModal([](QWidget* dialog) {
    SaveScreenshot(dialog, "AddParameterForm_1_Type");
    // The first page has nothing to go back to.
    EXPECT_FALSE(Child(dialog, "BackwardButton")->isVisible());
    Child<QPushButton>(dialog, "ForwardButton")->click();
    auto* name = Child<QComboBox>(dialog, "NameComboEdit");
    name->setCurrentText("Давление");
    Child<QSpinBox>(dialog, "DecimalSpinBox")->setValue(1);
    SaveScreenshot(dialog, "AddParameterForm_2_Common");
    Child<QPushButton>(dialog, "ForwardButton")->click();
    EXPECT_TRUE(Child(dialog, "DoneButton")->isVisible());
    // The polynomial follows the one decimal set on the previous page, which shows that the
    // wizard's pages share the parameter being built.
    EXPECT_EQ(Child<QPushButton>(dialog, "PolynomialCoefficientsButton")->text().toStdString(), "0.0 + 1.0 • x");
    Child<QSpinBox>(dialog, "FunctionSpinBox")->setValue(3);
    // In the RTU frame, unit 1 is asked with function 3 for two registers from register 0, and the
    // last two bytes are the CRC. Two registers are the 4 bytes of the size box.
    EXPECT_EQ(Child<QLineEdit>(dialog, "PollExampleEdit")->text().toStdString(),
              "0x01 0x03 0x00 0x00 0x00 0x02 0xC4 0x0B ");
    // Two bytes do not fit this parameter, so Done is disabled until the size is back at 4.
    Child<QSpinBox>(dialog, "SizeSpinBox")->setValue(2);
    EXPECT_FALSE(Child(dialog, "DoneButton")->isEnabled());
    Child<QSpinBox>(dialog, "SizeSpinBox")->setValue(4);
    EXPECT_TRUE(Child(dialog, "DoneButton")->isEnabled());
    SaveScreenshot(dialog, "AddParameterForm_3_Special");
    Child<QPushButton>(dialog, "DoneButton")->click();
  });
  auto parameter = AddParameterWizard(TParameterFamily::Modbus, channel);
  ASSERT_TRUE(parameter);
  EXPECT_EQ(parameter->Name(), "Давление");
  EXPECT_EQ(parameter->Owner(), &channel);
  // The wizard sets the channel as owner but does not insert the parameter. Adding it to the
  // channel is left to the caller.
  EXPECT_TRUE(channel.Parameters().empty());
}

}  // namespace
}  // namespace mrl::configui::test
