// Do the TCP and web server forms apply their edits live (access for the next request, a new port moves the listener)
// and leave the server alone on Cancel?
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <nlohmann/json.hpp>

#include "peers/MosquittoBroker.h"
#include "remote/tcpjson/TCPServer.h"
#include "remote/ui/RemoteForms.h"
#include "remote/ui/TCPServerSettingsForm.h"
#include "remote/ui/WebServerSettingsForm.h"
#include "remote/web/WebServer.h"
#include "tests/remote/RawClient.h"
#include "tests/remote/RemoteFixtures.h"
#include "support/FormShots.h"
#include "widgets/QtTestEnvironment.h"

namespace mrl {
namespace {

using TJSON = nlohmann::json;

// Window "Цех 1" holds A and B, window "Цех 2" holds C.
class TCPServerFormTest : public ::testing::Test {
 protected:
  // The devices go into the window tree before the server starts. The server is activated only
  // after being told it should be active, and the check on Listening stops a test early if it did
  // not come up.
  void SetUp() override {
    A = test::AddDevice("Котёл", "00000001", {}, false);
    B = test::AddDevice("Насос", "00000002", {}, false);
    C = test::AddDevice("Счётчик", "00000003", {}, false);
    W1 = NewGUID();
    W2 = NewGUID();
    SetDevicesTreeFrames({{W1, "Цех 1", {A->GUID(), B->GUID()}}, {W2, "Цех 2", {C->GUID()}}});
    FServer.SetShouldBeActive(true);
    FServer.Activate();
    ASSERT_TRUE(FServer.Listening());
  }
  // Asks for a device's structure on the open connection.
  bool Served(const std::string& aTechNumber) {
    // Stays false when an ASSERT below fails, since that returns from the lambda only. The
    // recorded failure still fails the test, even where the caller expects false.
    bool served = false;
    test::OffMain([&] {
      ASSERT_TRUE(FClient.Send(R"({"request":"data","type":"structure","device":")" + aTechNumber + "\"}\r\n"));
      std::string line;
      ASSERT_EQ(FClient.ReadLine(line, 10000), test::TRawClient::TRead::Line);
      served = TJSON::parse(line)["success"] == true;
    });
    return served;
  }
  // Joins each row's caption and check state into one string, such as "Цех 1 (0/2) [ ]", so one
  // comparison covers both. Any state other than Checked reads as "[ ]".
  std::vector<std::string> Texts(const TTCPServerSettingsForm& aForm) {
    std::vector<std::string> texts;
    for (int i = 0; i < aForm.DevicesTreesListBox->count(); ++i)
      texts.push_back(aForm.DevicesTreesListBox->item(i)->text().toStdString() +
                      (aForm.DevicesTreesListBox->item(i)->checkState() == Qt::Checked ? " [x]" : " [ ]"));
    return texts;
  }

  // Members are destroyed in reverse order: the client goes before the server, and the temporary
  // configuration outlives both.
  test::TTempConfig FConfig;
  // Port 0 lets the system choose a free port, so tests must ask BoundPort for the real one.
  TTCPServer FServer{0, "127.0.0.1"};
  test::TRawClient FClient;
  TDevice *A, *B, *C;
  TGUID W1, W2;
};

TEST_F(TCPServerFormTest, AnAccessEditServesTheNextRequestOfAnOpenConnection) {
  ASSERT_TRUE(FClient.Connect(FServer.BoundPort()));
  // The baseline: without this refusal, the success after the edit would prove nothing.
  EXPECT_FALSE(Served("00000001"));

  TTCPServerSettingsForm form(nullptr);
  form.LoadFrom(FServer);
  EXPECT_EQ(Texts(form), (std::vector<std::string>{"Цех 1 (0/2) [ ]", "Цех 2 (0/1) [ ]"}));
  form.DevicesTreesListBox->item(0)->setCheckState(Qt::Checked);
  // The caption is polled while events run, so the test does not depend on it changing inside
  // setCheckState.
  ASSERT_TRUE(
      test::ProcessEventsUntil([&] { return Texts(form)[0] == "Цех 1 (все приборы) [x]"; }, std::chrono::seconds(5)));
  test::SaveFormShot(&form, "TCPServerSettingsForm");
  form.StoreInto(FServer);

  // The same connection: the listener was not restarted for an access edit.
  EXPECT_TRUE(Served("00000001"));
  // One tick on the window grants both its devices, while C in the other window stays refused.
  EXPECT_TRUE(Served("00000002"));
  EXPECT_FALSE(Served("00000003"));

  // Unchecking the window takes its per-device entries away too.
  form.ApplyDeviceChecks(0, {false, true});
  // Only B remains chosen, and one device out of two is enough to keep the row checked.
  EXPECT_EQ(Texts(form)[0], "Цех 1 (1/2) [x]");
  form.DevicesTreesListBox->item(0)->setCheckState(Qt::Unchecked);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Texts(form)[0] == "Цех 1 (0/2) [ ]"; }, std::chrono::seconds(5)));
  EXPECT_TRUE(form.Model.AllowedDevices().empty());
  form.StoreInto(FServer);
  // B is the device to ask for, because it was the last one with an entry of its own.
  EXPECT_FALSE(Served("00000002"));
}

TEST_F(TCPServerFormTest, PerDeviceChoiceFullAccessAndCancel) {
  FServer.SetAllowedDevicesTrees({W1});
  TTCPServerSettingsForm form(nullptr);
  form.LoadFrom(FServer);
  EXPECT_EQ(Texts(form)[0], "Цех 1 (все приборы) [x]");
  // The per-device dialog with both checked: the window's rule becomes per device.
  form.ApplyDeviceChecks(0, {true, true});
  // Choosing every device singly reads "2/2", not "все приборы": the choice is kept as two device
  // entries and the window's own entry is gone.
  EXPECT_EQ(Texts(form)[0], "Цех 1 (2/2) [x]");
  EXPECT_TRUE(form.Model.AllowedDevicesTrees().empty());

  form.FullAccessCheckBox->setChecked(true);
  EXPECT_FALSE(form.DevicesTreesListBox->isEnabled());
  form.ActiveCheckBox->setChecked(false);
  EXPECT_FALSE(form.AccessGroupBox->isEnabled());
  // Active goes back on because this form is stored later and the server must still listen then.
  // Full access stays ticked for the same reason.
  form.ActiveCheckBox->setChecked(true);

  // Cancel: the dialog's own run leaves the server as it was.
  test::OnNextModal([](QWidget* aModal) { static_cast<QDialog*>(aModal)->reject(); });
  // The handler has to be registered first, since this call runs the modal dialog. The edits in
  // the local form have not been stored yet, so the server must still hold W1 alone.
  EXPECT_FALSE(EditTCPServerSettings(nullptr, FServer));
  EXPECT_EQ(FServer.AllowedDevicesTrees(), std::vector<TGUID>{W1});
  EXPECT_FALSE(FServer.FullAccess());

  // OK stores the lists a disabled list still holds.
  form.StoreInto(FServer);
  EXPECT_TRUE(FServer.FullAccess());
  EXPECT_EQ(FServer.AllowedDevices(), (std::vector<TGUID>{A->GUID(), B->GUID()}));
  EXPECT_TRUE(FServer.Listening());
  form.ActiveCheckBox->setChecked(false);
  form.StoreInto(FServer);
  EXPECT_FALSE(FServer.Listening());
}

bool Accepts(uint16_t aPort) {
  test::TRawClient client;
  return client.Connect(aPort);
}

TEST(WebServerForm, PortRulesAndAPortChangeMovesTheListener) {
  test::TTempConfig config;
  // Two ports are needed up front: the server starts on the first and is moved to the second.
  const std::vector<uint16_t> ports = test::FreeLoopbackPorts(2);
  TWebServer server(ports[0], "127.0.0.1");
  server.SetShouldBeActive(true);
  server.Activate();
  ASSERT_TRUE(server.Listening());

  TWebServerSettingsForm form(nullptr);
  form.LoadSettings(server);
  EXPECT_EQ(form.PortSpinBox->text().toStdString(), std::to_string(ports[0]));
  struct TCase {
    const char* Text;
    bool Valid;
  };
  // Covers both sides of the range, with 0 and 65536 just outside and 65535 the last valid port,
  // plus a letter among digits and empty text. Ending on a valid value after an invalid one also
  // checks that the red mark is cleared.
  for (const TCase& c : {TCase{"80", true}, TCase{"0", false}, TCase{"65536", false}, TCase{"8o80", false},
                         TCase{"", false}, TCase{"65535", true}}) {
    SCOPED_TRACE(c.Text);
    form.PortSpinBox->setText(c.Text);
    EXPECT_EQ(form.OKButton->isEnabled(), c.Valid);
    EXPECT_EQ(form.PortSpinBox->styleSheet().contains("FF0000"), !c.Valid);
  }
  form.PortSpinBox->setText("8o80");
  test::SaveFormShot(&form, "WebServerSettingsForm_InvalidPort");

  form.PortSpinBox->setText(QString::number(ports[1]));
  form.SaveSettings(server);
  EXPECT_EQ(server.BoundPort(), ports[1]);
  EXPECT_TRUE(Accepts(ports[1]));
  // The old port must refuse, otherwise a second listener could have been added instead of the
  // first one moving.
  EXPECT_FALSE(Accepts(ports[0]));
  test::SaveFormShot(&form, "WebServerSettingsForm");

  // Cancel changes nothing; Active off disables the port and stops the server.
  test::OnNextModal([](QWidget* aModal) {
    // Unticking before the reject gives Cancel something to discard. The box is found by its
    // object name, so renaming it would make findChild return null here.
    aModal->findChild<QCheckBox*>("ActiveCheckBox")->setChecked(false);
    static_cast<QDialog*>(aModal)->reject();
  });
  EXPECT_FALSE(EditWebServerSettings(nullptr, server));
  EXPECT_TRUE(server.Listening());
  form.ActiveCheckBox->setChecked(false);
  EXPECT_FALSE(form.PortSpinBox->isEnabled());
  form.SaveSettings(server);
  // Storing clears the wish to be active as well as closing the listener.
  EXPECT_FALSE(server.ShouldBeActive());
  EXPECT_FALSE(server.Listening());
}

}  // namespace
}  // namespace mrl
