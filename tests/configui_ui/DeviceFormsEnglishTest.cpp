// Guards the English texts of the device forms and the polynomial editor's array rule through its widgets.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>

#include "configui/ui/device/DeviceSettingsForms.h"
#include "configui/ui/device/ParameterForms.h"
#include "configui/ui/device/WizardForms.h"
#include "configui_ui/DeviceFormsTestSupport.h"

namespace mrl::configui::test {
namespace {

using mrl::test::WhenModal;

// Opens the device forms with English as the interface language and checks their titles, labels
// and the coefficients they store. The language is a setting of one shared manager, so the fixture
// switches it after the base SetUp, which selects Russian, and puts Russian back before the base
// TearDown. Each test hands its dialog steps to WhenModal first and then makes the call that opens
// the dialog, because that call returns only once the steps have closed it.
class DeviceFormsEnglish : public DeviceFormsUi {
 protected:
  void SetUp() override {
    DeviceFormsUi::SetUp();
    TLanguageManager::GetInstance().SetEnglishLanguage();
  }
  void TearDown() override {
    TLanguageManager::GetInstance().SetRussianLanguage();
    DeviceFormsUi::TearDown();
  }
};

TEST_F(DeviceFormsEnglish, WizardAndSettingsFormsSpeakEnglish) {
  WhenModal([](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle().toStdString(), "New device wizard");
    EXPECT_EQ(Child<QLabel>(dialog, "DeviceTypeLabel")->text().toStdString(), "Device model");
    EXPECT_EQ(Child<QPushButton>(dialog, "ForwardButton")->text().toStdString(), "Next");
    SaveScreenshot(dialog, "AddDeviceForm_1_DeviceType_en");
    Child<QPushButton>(dialog, "CancelButton")->click();
  });
  EXPECT_EQ(AddDeviceWizard(nullptr), nullptr);

  std::unique_ptr<TDevice> device;
  // The calculator is looked up among the registered classes by name. Without a match the pointer
  // stays null and the assertion below ends the test.
  for (TDeviceClass c : DeviceClasses())
    if (std::string(c->ClassName) == "TDeviceCalculator") device = c->Create();
  ASSERT_TRUE(device);
  device->SetName("Calc");
  device->SetTechNumber("12345678");
  WhenModal([](QWidget* dialog) {
    // The device name is placed inside the translated title, so both the translation and the
    // substitution are checked.
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Device \"Calc\" common settings");
    EXPECT_EQ(Child<QLabel>(dialog, "TechNumberLabel")->text().toStdString(), "Technological number");
    SaveScreenshot(dialog, "DeviceCommonSettingsForm_en");
    Child<QPushButton>(dialog, "CancelButton")->click();
  });
  EXPECT_FALSE(EditDeviceCommonSettings(*device, true));
}

TEST_F(DeviceFormsEnglish, PolynomialEditorKeepsTheCoefficientsUpToTheLastNonZeroOne) {
  struct Case {
    std::array<double, 6> entered;
    // In the first case X5 is 3, so the zeros at X2 to X4 stay to hold their positions and six
    // values are stored. In the second the last non-zero value is X1, so {1, 2} remains.
    std::vector<double> stored;
  } cases[] = {{{1, 2, 0, 0, 0, 3}, {1, 2, 0, 0, 0, 3}}, {{1, 2, 0, 0, 0, 0}, {1, 2}}};
  for (const auto& c : cases) {
    // Each case starts again from {0, 1}, so nothing left by the previous case can satisfy the
    // comparison.
    std::vector<double> coefficients{0, 1};
    WhenModal([&c](QWidget* dialog) {
      // The boxes are named X0SpinBox to X5SpinBox, and the index in the name is the power of x.
      for (int i = 0; i < 6; ++i)
        Child<QDoubleSpinBox>(dialog, QString("X%1SpinBox").arg(i).toUtf8().constData())->setValue(c.entered[static_cast<std::size_t>(i)]);
      SaveScreenshot(dialog, "PolynomialCoefficientsForm_en");
      Child<QPushButton>(dialog, "OKButton")->click();
    });
    EXPECT_TRUE(EditDoublePolynomialCoefficients(coefficients, 6));
    EXPECT_EQ(coefficients, c.stored);
  }
  std::vector<int64_t> unchanged{4, 5};
  // The integer editor uses the same box names. X2 would have added a third coefficient, so an
  // unchanged {4, 5} shows that Cancel dropped the edit.
  WhenModal([](QWidget* dialog) {
    Child<QDoubleSpinBox>(dialog, "X2SpinBox")->setValue(7);
    Child<QPushButton>(dialog, "CancelButton")->click();
  });
  EXPECT_FALSE(EditIntegerPolynomialCoefficients(unchanged));
  EXPECT_EQ(unchanged, (std::vector<int64_t>{4, 5}));
}

}  // namespace
}  // namespace mrl::configui::test
