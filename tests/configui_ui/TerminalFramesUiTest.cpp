// Guards the terminal frames' widgets in the communication settings host: the selected class's frame is shown and bound, OK follows it, and every frame as the user sees it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "communication/ModbusTerminal.h"
#include "communication/PassiveJSON.h"
#include "communication/TalvoTerminal.h"
#include "configui/terminals/TalvoBLETerminalFrame.h"
#include "configui/terminals/TerminalFrameKit.h"
#include "configui/tree/TerminalUsage.h"
#include "configui/ui/device/DeviceSettingsForms.h"
#include "configui/ui/device/FormBinding.h"
#include "configui/ui/terminals/TerminalSettingsFrames.h"
#include "configui_ui/DeviceFormsTestSupport.h"

namespace mrl::configui::terminaluitest {
namespace {

using test::Child;
using test::SaveScreenshot;
using test::Type;

// The shown control of that name (every frame has its own).
template <class T = QWidget>
T* Shown(QWidget* aRoot, const char* aName) {
  // Frames that are not selected stay in the form as hidden children, and their controls share
  // object names: two frames have a LinuxPortEdit. So the search goes through every match and
  // takes the first that is visible within aRoot.
  for (T* child : aRoot->findChildren<T*>(aName))
    if (child->isVisibleTo(aRoot)) return child;
  // The failure is recorded but the caller gets null, so a caller that goes on to use the control
  // needs an ASSERT of its own.
  ADD_FAILURE() << "no shown " << aName;
  return nullptr;
}

// Fixture for the terminal frames inside the communication settings dialog. Open() loads a
// terminal into the dialog's model and shows it; the tests then work the widgets and read the
// result back through Model().SetSettings(). Shown() is used for controls that several frames
// have, Child() for those of the dialog itself.
class TerminalFramesUi : public test::DeviceFormsUi {
 protected:
  void SetUp() override {
    DeviceFormsUi::SetUp();
    InstallTerminalSettingsFrames();
  }
  // The dialog as ShowCommunicationTerminalSettingsForm prepares it.
  void Open(TCommunicationTerminalSettingsForm& aForm, const std::vector<TCommunicationTerminalClass>& aOffered,
            const TCommunicationTerminal& aTerminal, ICommunicationTerminalSettingsFrameHelper* aHelper = nullptr) {
    // The helper comes first, so it is in place when the terminal's values are loaded. The dialog
    // gets a plain pointer: whoever passes a helper must keep it alive as long as the form.
    aForm.Model().AssignHelper(aHelper);
    aForm.Model().AdjustAvailableCommunicationTerminals(aOffered);
    aForm.Model().ApplyRestrictions(aTerminal);
    aForm.Model().GetSettings(aTerminal);
    // The model is complete by now; these two calls carry its state to the frame's widgets and to
    // the dialog around them.
    aForm.Frame().Reload();
    aForm.Refresh();
    aForm.show();
  }
  static QPushButton* Ok(QWidget* aForm) { return Child<QPushButton>(aForm, "OKButton"); }
};

std::unique_ptr<TDevice> NewDevice(const std::string& aName) {
  // Looks the device class up by name among the registered ones and creates an unattached device.
  // The result is null when no class of that name is registered.
  for (TDeviceClass c : DeviceClasses())
    if (std::string(c->ClassName) == "TDeviceTalvoProtocol") {
      std::unique_ptr<TDevice> device = c->Create();
      device->SetName(aName);
      return device;
    }
  return nullptr;
}

// Goes the whole way round: stored terminal to widgets, edited widgets to model, model to a new
// terminal. Afterwards the class is changed to see the frames swap.
TEST_F(TerminalFramesUi, TheSelectedClassesFrameIsShownAndBoundToItsModel) {
  auto terminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
  terminal->SetPort("/dev/ttyS0");
  terminal->SetSpeed(9600);
  terminal->SetAddress(3);
  TCommunicationTerminalSettingsForm form;
  // The order of the offered classes gives the indexes used further down: 0 is no class, 1 the COM
  // terminal, 2 Modbus RTU.
  Open(form,
       {TCommunicationTerminal::StaticClass(), TCommunicationTerminalTalvoCOM::StaticClass(),
        TCommunicationTerminalModbusRTU::StaticClass()},
       *terminal);
  auto* port = Shown<QLineEdit>(&form, "LinuxPortEdit");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->text(), "/dev/ttyS0");
  EXPECT_EQ(Shown<QComboBox>(&form, "SpeedComboBox")->currentText(), "9600");
  EXPECT_FALSE(Shown<QSpinBox>(&form, "AddressSpinBox") == nullptr);
  EXPECT_TRUE(Ok(&form)->isEnabled());
  EXPECT_TRUE(Child<QWidget>(&form, "FindDevicesSpeedButton")->isVisibleTo(&form));

  // Typing reaches the model, and OK follows the frame's validity.
  port->selectAll();
  // The port box is emptied by a key press, which must reach the model at once: an empty port is
  // not valid and takes OK away.
  QTest::keyClick(port, Qt::Key_Delete);
  EXPECT_FALSE(Ok(&form)->isEnabled());
  Type(port, "/dev/ttyUSB3");
  EXPECT_TRUE(Ok(&form)->isEnabled());
  // setValue() emits valueChanged just as the arrows do, so the new address goes the same way as a
  // user's change.
  Shown<QSpinBox>(&form, "AddressSpinBox")->setValue(12);
  // The cast also checks that the terminal made is of the selected class; the result is null for
  // any other.
  auto made = std::dynamic_pointer_cast<TCommunicationTerminalTalvoCOM>(form.Model().SetSettings());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Port(), "/dev/ttyUSB3");
  // The speed was not touched: the stored 9600 has to come through the combo box's text and back
  // unchanged.
  EXPECT_EQ(made->Speed(), 9600u);
  EXPECT_EQ(made->Address(), 12);

  // Another class shows its own frame; no class shows none and cannot be confirmed.
  auto* classes = Child<QComboBox>(&form, "CommunicationTerminalComboBox");
  classes->setCurrentIndex(2);
  EXPECT_TRUE(Shown<QWidget>(&form, "ParityComboBox") != nullptr);
  EXPECT_FALSE(Child<QWidget>(&form, "FindDevicesSpeedButton")->isVisibleTo(&form));
  classes->setCurrentIndex(0);
  // Both port boxes still exist although no frame is shown. The count matters, as the loop after
  // it would pass without checking anything if the list were empty.
  EXPECT_TRUE(form.findChildren<QLineEdit*>("LinuxPortEdit").size() == 2);
  for (QLineEdit* edit : form.findChildren<QLineEdit*>("LinuxPortEdit")) EXPECT_FALSE(edit->isVisibleTo(&form));
  EXPECT_FALSE(Ok(&form)->isEnabled());
}

// Two devices already use address 5 on the port. The edited terminal starts at 4, which is free,
// and is then moved to 5, so the same box is seen in both colours.
TEST_F(TerminalFramesUi, AnAddressAnotherDeviceUsesIsDrawnInUse) {
  for (const char* name : {"Первый", "Второй"}) {
    auto device = NewDevice(name);
    auto other = std::make_shared<TCommunicationTerminalTalvoCOM>();
    other->SetPort("/dev/ttyS0");
    other->SetAddress(5);
    device->SetCommunicationTerminal(other);
    Add(std::move(device));
  }
  TCommunicationTerminalTalvoCOM edited;
  edited.SetPort("/dev/ttyS0");
  edited.SetAddress(4);
  // Gives the frame its knowledge of the addresses other devices use. It is declared before the
  // form because the form only holds a pointer to it.
  TDeviceListTerminalUsage usage;
  TCommunicationTerminalSettingsForm form;
  Open(form, {TCommunicationTerminalTalvoCOM::StaticClass()}, edited, &usage);
  auto* address = Shown<QSpinBox>(&form, "AddressSpinBox");
  EXPECT_EQ(TextColorOf(address).rgba(), kTextBlack);
  // From 4 to 5: now the address equals that of the two devices, so the text changes colour and
  // the hint appears.
  address->setValue(5);
  EXPECT_EQ(TextColorOf(address).rgba(), kTextInUse);
  EXPECT_TRUE(Shown<QLabel>(&form, "AddressExistsHintLabel") != nullptr);
  // In use is a warning, not a refusal.
  EXPECT_TRUE(Ok(&form)->isEnabled());
  SaveScreenshot(&form, "terminal_com_in_use");
}

// Every frame in the dialog with a stored terminal, in both languages, with
// the controls and hints the user would see.
TEST_F(TerminalFramesUi, EveryFrameInBothLanguages) {
  // One picture of the series: the file name part, how to make the stored terminal, and a label
  // that proves the right frame came up.
  struct TShot {
    const char* Name;
    // A function rather than a terminal, so every language pass loads a newly made one.
    std::function<std::shared_ptr<TCommunicationTerminal>()> Stored;
    // The text of the frame's first label in English.
    const char* EnglishLabel;
    const char* LabelName;
  };
  // Each entry sets just the values its frame is to display; whatever it leaves out keeps the
  // terminal's default.
  const std::vector<TShot> shots{
      {"com",
       [] {
         auto t = std::make_shared<TCommunicationTerminalTalvoCOM>();
         t->SetPort("/dev/serial/by-id/usb-Talvo_Bridge-if00-port0");
         t->SetSpeed(9600);
         t->SetAddress(5);
         return t;
       },
       "Baud rate", "SpeedLabel"},
      {"modbus_rtu",
       [] {
         auto t = std::make_shared<TCommunicationTerminalModbusRTU>();
         t->SetPort("/dev/ttyUSB0");
         t->SetSpeed(19200);
         t->SetSlaveID(17);
         t->SetParity(TCommunicationTerminalModbusCOM::TParity::Even);
         return t;
       },
       "Parity bit", "ParityLabel"},
      {"usb",
       [] {
         auto t = std::make_shared<TCommunicationTerminalTalvoUSB>();
         t->SetTechNumber("1234567");
         return t;
       },
       "Technological number", "TechNumberLabel"},
      {"udp",
       [] {
         auto t = std::make_shared<TCommunicationTerminalTalvoUDP>();
         t->SetHost("10.0.0.5");
         return t;
       },
       "IP-address/hostname", "HostLabel"},
      {"wifi",
       [] {
         auto t = std::make_shared<TCommunicationTerminalTalvoWiFi>();
         t->SetHost("instrument.local");
         t->SetPort(502);
         return t;
       },
       "IP-address/hostname", "HostLabel"},
      {"ble",
       [] {
         auto t = std::make_shared<TCommunicationTerminalTalvoBLE>();
         t->SetTechNumber("12345678");
         return t;
       },
       "Technological number", "TechNumberLabel"},
      {"modbus_tcp",
       [] {
         auto t = std::make_shared<TCommunicationTerminalModbusTCP>();
         t->SetHost("192.168.0.10");
         t->SetPort(502);
         t->SetUnitID(2);
         return t;
       },
       "Device identifier", "IdentifierLabel"},
      {"pushed_json",
       [] {
         auto t = std::make_shared<TCommunicationTerminalTalvoPassiveJSONWiFi>();
         t->SetTechNumber("31415926");
         t->SetKeepOnlyLastData(true);
         return t;
       },
       "Technological number", "TechNumberLabel"},
  };
  for (const bool english : {false, true}) {
    if (english)
      TLanguageManager::GetInstance().SetEnglishLanguage();
    else
      TLanguageManager::GetInstance().SetRussianLanguage();
    // The form is built for each shot after the language was chosen, so it is created with the
    // captions of the current pass.
    for (const TShot& shot : shots) {
      auto stored = shot.Stored();
      TCommunicationTerminalSettingsForm form;
      // These are the steps of Open(), written out because the Bluetooth lookup has to be replaced
      // in between: after the classes are offered and before the terminal's values are loaded. The
      // class without a frame is offered together with the stored one's class.
      form.Model().AdjustAvailableCommunicationTerminals({TCommunicationTerminal::StaticClass(), stored->ClassType()});
      // No instrument is paired on a test machine: the Bluetooth frame
      // shows its warning.
      if (auto* ble = dynamic_cast<TCommunicationTerminalTalvoBLESettingsFrame*>(
              form.Model().FrameOf(TCommunicationTerminalTalvoBLE::StaticClass())))
        ble->SetPairedLookup([](const std::string&) { return std::string(); });
      // From here on the order is that of Open(): model first, then widgets.
      form.Model().ApplyRestrictions(*stored);
      form.Model().GetSettings(*stored);
      form.Frame().Reload();
      form.Refresh();
      form.show();
      // The label name alone is not unique, HostLabel for instance belongs to more than one entry.
      // Shown() makes sure it is the one of the visible frame.
      QLabel* label = Shown<QLabel>(&form, shot.LabelName);
      ASSERT_NE(label, nullptr) << shot.Name;
      // The text is compared in the English pass only; in Russian it is enough that the label is
      // shown.
      if (english) EXPECT_EQ(label->text().toStdString(), shot.EnglishLabel) << shot.Name;
      SaveScreenshot(&form, std::string("terminal_") + shot.Name + (english ? "_en" : "_ru"));
    }
  }
  // The last pass leaves English selected in the program-wide language manager.
  TLanguageManager::GetInstance().SetRussianLanguage();
}

}  // namespace
}  // namespace mrl::configui::terminaluitest
