// The OPC server settings dialog: its status texts and colours, which controls each state of the OPC components and of the registration leaves usable, and the switches written back only on OK.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "core/LanguageManager.h"
#include "opcserver/ui/OPCServerSettingsForm.h"
#include "support/FormShots.h"
#include "widgets/QtTestEnvironment.h"
#include "widgets/ShellTexts.h"

namespace mrl::opc {
namespace {

// Checks the dialog in two ways. Where only the displayed state matters, a form is built directly
// from a model and its widgets are read. Where the result matters, a callback is queued with
// OnNextModal and EditOPCServerSettings is called after it; the callback gets the open dialog,
// works its controls and ends it with a button click, and the caller's structures are compared
// once the call returns. Expected texts are Russian except in the last test, which switches the
// shared language manager and puts it back.
TEST(OPCServerSettingsForm, EachStateLeavesItsControlsUsable) {
  struct Case {
    const char* Name;
    // Inputs, copied into the model; the remaining fields are what the form must show for them.
    bool Components, Registered, Service;
    const char* Components_, *Server;
    // ServerLabels stands for two labels and Switches for the four check boxes; the others stand
    // for one button each.
    bool ServerLabels, Application, ServiceButton, Unregister, Switches;
  };
  // The first row has a service installed and still expects its button disabled: missing
  // components outweigh it. The second and third rows differ only in Service, which changes the
  // service button alone.
  const Case cases[] = {
      {"no OPC components", false, false, true, "Не установлены!", "Неизвестно", false, false, false, false, false},
      {"components, not registered", true, false, false, "Установлены", "OPC-сервер не зарегистрирован в системе!", true,
       true, false, false, false},
      {"components, not registered, a service", true, false, true, "Установлены",
       "OPC-сервер не зарегистрирован в системе!", true, true, true, false, false},
      {"registered", true, true, true, "Установлены", "OPC-сервер зарегистрирован в системе", true, true, true, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TOPCServerSettingsFormModel model;
    model.OPCRedistributableInstalled = c.Components;
    model.MRLOPCServerRegistered = c.Registered;
    model.ServiceInstalled = c.Service;
    // The second switch is off and the first on, so a form that mixed them up would fail the
    // checks on DA2 and HDA below.
    model.Settings = {true, false, true, true};
    TOPCServerSettingsForm form(nullptr, model);
    EXPECT_EQ(form.OPCRedistributableStatusLabel->text().toStdString(), c.Components_);
    EXPECT_EQ(form.MRLOPCServerStatusLabel->text().toStdString(), c.Server);
    // Compared with a bool, so it works both ways: red must appear without components and must be
    // absent with them.
    EXPECT_EQ(form.OPCRedistributableStatusLabel->styleSheet().contains("ff0000"), !c.Components);
    EXPECT_EQ(form.MRLOPCServerRegisteredLabel->isEnabled(), c.ServerLabels);
    EXPECT_EQ(form.MRLOPCServerStatusLabel->isEnabled(), c.ServerLabels);
    EXPECT_EQ(form.RegisterApplicationMRLOPCServerButton->isEnabled(), c.Application);
    EXPECT_EQ(form.RegisterServiceMRLOPCServerButton->isEnabled(), c.ServiceButton);
    EXPECT_EQ(form.UnregisterMRLOPCServerButton->isEnabled(), c.Unregister);
    for (QCheckBox* box : {form.DA2ActiveCheckBox, form.HDAActiveCheckBox, form.AEActiveCheckBox, form.SPActiveCheckBox})
      EXPECT_EQ(box->isEnabled(), c.Switches) << box->objectName().toStdString();
    EXPECT_TRUE(form.OKButton->isEnabled());
    EXPECT_TRUE(form.CancelButton->isEnabled());
    // Also holds in the rows where the switches are disabled: a greyed box still shows its
    // setting.
    EXPECT_TRUE(form.DA2ActiveCheckBox->isChecked());
    EXPECT_FALSE(form.HDAActiveCheckBox->isChecked());
  }
}

TEST(OPCServerSettingsForm, OKWritesTheSwitchesAndCancelLeavesThem) {
  // This platform has no OPC components: the switches show but stay as set.
  TOPCServerSettings settings{false, true, false, true};
  // Queued before the call that opens the dialog, because the test gets control back only after
  // the dialog has closed.
  test::OnNextModal([](QWidget* aModal) {
    auto* form = static_cast<TOPCServerSettingsForm*>(aModal);
    EXPECT_EQ(form->OPCRedistributableStatusLabel->text().toStdString(), "Не установлены!");
    test::SaveFormShot(form, "OPCServerSettingsForm");
    form->CancelButton->click();
  });
  EXPECT_FALSE(EditOPCServerSettings(nullptr, settings));
  EXPECT_TRUE(settings.HDAActive);

  test::OnNextModal([](QWidget* aModal) {
    auto* form = static_cast<TOPCServerSettingsForm*>(aModal);
    // Puts the open form into the "registered" state of the first test, where the switches are
    // enabled; RefreshControls follows so that the controls take up the changed model.
    form->Model.OPCRedistributableInstalled = form->Model.MRLOPCServerRegistered = true;
    form->RefreshControls();
    form->HDAActiveCheckBox->setChecked(false);
    form->AEActiveCheckBox->setChecked(true);
    test::SaveFormShot(form, "OPCServerSettingsForm_registered");
    form->OKButton->click();
  });
  // The same settings object as in the cancelled run, so HDAActive goes in as true and must come
  // out false.
  EXPECT_TRUE(EditOPCServerSettings(nullptr, settings));
  EXPECT_FALSE(settings.HDAActive);
  EXPECT_TRUE(settings.AEActive);
}

TEST(OPCServerSettingsForm, TheOPCUAFieldsNeedNoRegistrationAndOKNeedsASecurityMode) {
  TOPCServerSettings settings{true, true, true, true};
  ua::TUaSettings endpoint;
  endpoint.Port = 4841;
  // The modes are bits of one mask; umSign is left out, so the three boxes must read on, off, on.
  endpoint.SecurityModes = ua::umNone | ua::umSignAndEncrypt;
  test::OnNextModal([](QWidget* aModal) {
    auto* form = static_cast<TOPCServerSettingsForm*>(aModal);
    // No OPC components on this platform: the endpoint's fields stay usable.
    for (QWidget* w : std::initializer_list<QWidget*>{form->UaActiveCheckBox, form->UaPortSpinBox, form->UaNoneCheckBox,
                                                      form->UaSignCheckBox, form->UaSignAndEncryptCheckBox,
                                                      form->UaAllowAnonymousCheckBox})
      EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_FALSE(form->UaActiveCheckBox->isChecked());
    EXPECT_EQ(form->UaPortSpinBox->value(), 4841);
    EXPECT_TRUE(form->UaNoneCheckBox->isChecked());
    EXPECT_FALSE(form->UaSignCheckBox->isChecked());
    EXPECT_TRUE(form->UaSignAndEncryptCheckBox->isChecked());
    EXPECT_EQ(form->UaActiveCheckBox->text().toStdString(), "Принимать подключения клиентов OPC UA");
    // Without any security mode no client could connect: OK waits for one.
    form->UaNoneCheckBox->setChecked(false);
    // Signing was already off, so this clears the last mode. OK must react to the click itself, as
    // the test calls no refresh.
    form->UaSignAndEncryptCheckBox->setChecked(false);
    EXPECT_FALSE(form->OKButton->isEnabled());
    form->UaSignCheckBox->setChecked(true);
    EXPECT_TRUE(form->OKButton->isEnabled());
    form->UaActiveCheckBox->setChecked(true);
    form->UaPortSpinBox->setValue(14840);
    form->UaAllowAnonymousCheckBox->setChecked(true);
    test::SaveFormShot(form, "OPCServerSettingsForm_opcua");
    form->OKButton->click();
  });
  // Stops here on failure, since the endpoint values below mean something only after an accepted
  // OK.
  ASSERT_TRUE(EditOPCServerSettings(nullptr, settings, endpoint));
  EXPECT_TRUE(endpoint.Active);
  EXPECT_EQ(endpoint.Port, 14840);
  // Equality, not a bit test: the two modes cleared in the dialog must be gone from the mask too.
  EXPECT_EQ(endpoint.SecurityModes, uint32_t{ua::umSign});
  EXPECT_TRUE(endpoint.AllowAnonymous);
  // The switches were not touched, and OK must not lose them although the components are missing.
  EXPECT_TRUE(settings.DA2Active && settings.HDAActive && settings.AEActive && settings.SPActive);
}

TEST(OPCServerSettingsForm, ReadsInEnglish) {
  RegisterShellTexts();
  TLanguageManager::GetInstance().SetEnglishLanguage();
  // The language manager is shared by the whole process, and the other tests compare Russian
  // texts. A destructor restores it however the test ends; declared before the form, it runs after
  // the form is gone.
  struct TRestore {
    ~TRestore() { TLanguageManager::GetInstance().SetRussianLanguage(); }
  } restore;
  // A default model gives the same state as the "no OPC components" row, here with its English
  // texts.
  TOPCServerSettingsFormModel model;
  TOPCServerSettingsForm form(nullptr, model);
  EXPECT_EQ(form.windowTitle().toStdString(), "OPC server settings");
  EXPECT_EQ(form.OPCRedistributableStatusLabel->text().toStdString(), "Not installed!");
  EXPECT_EQ(form.MRLOPCServerStatusLabel->text().toStdString(), "Unknown");
  EXPECT_EQ(form.CancelButton->text().toStdString(), "Cancel");
  EXPECT_EQ(form.OPCUAGroupBox->title().toStdString(), "OPC UA server (opc.tcp)");
  EXPECT_EQ(form.UaActiveCheckBox->text().toStdString(), "Accept OPC UA client connections");
  EXPECT_EQ(form.UaSecurityModesLabel->text().toStdString(), "Security modes:");
  test::SaveFormShot(&form, "OPCServerSettingsForm_en");
}

}  // namespace
}  // namespace mrl::opc
