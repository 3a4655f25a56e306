// Guards the OPC frames' widgets: the terminal frame's rules and its server list and status windows, the parameter page's pickers over flat and tree servers and its properties window, and both as the user sees them in both languages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configui/terminals/OPCTerminalFrame.h"
#include "configui/ui/device/DeviceSettingsForms.h"
#include "configui/ui/terminals/OPCParameterFrameWidget.h"
#include "configui/ui/terminals/TerminalSettingsFrames.h"
#include "configui/ui/windows/TreePickerForms.h"
#include "configui_ui/DeviceFormsTestSupport.h"
#include "core/Channel.h"
#include "opcserver/client/OPCClientDevice.h"
#include "support/FormShots.h"
#include "tests/opcserver/OPCOtherServers.h"
#include "tests/opcserver/OPCStation.h"
#include "widgets/SmallDialogs.h"

namespace mrl::configui {
namespace {

using opc::TCommunicationTerminalOPC;
using opc::TDeviceOPC;
using opc::TOPCDoubleParameter;
using test::Child;
using test::SaveScreenshot;
using test::Type;

// Fixture for the OPC terminal frame and parameter page tests. It builds on the station of
// TOPCStation, whose parameters Param(device, channel, index) serve as the OPC items. Open() fills
// a communication dialog from a terminal, Client() makes a device whose parameter page can be
// edited, and WithModal() drives whatever window a button opens. Messages the forms raise land in
// messages_ instead of waiting for a click.
class OPCFramesUi : public opc::opctest::TOPCStation {
 protected:
  void SetUp() override {
    TOPCStation::SetUp();
    opc::RegisterOPCClientClasses();
    InstallTerminalSettingsFrames();
    // The expectations compare Russian captions, so the language is set rather than taken as
    // found.
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  void TearDown() override {
    // TheFormsAsTheUserSeesThem ends with English selected; the language manager is one instance
    // for the whole program, so the next test would otherwise inherit it.
    TLanguageManager::GetInstance().SetRussianLanguage();
    TOPCStation::TearDown();
  }
  // An OPC client device of aServer with one double parameter.
  TDeviceOPC* Client(const com::TCLSID& aServer) {
    // Devices() takes the device over through the unique_ptr; the pointer kept here and in
    // FDevices is only for access.
    auto* device = static_cast<TDeviceOPC*>(Devices().Add(std::make_unique<TDeviceOPC>()));
    FDevices.push_back(device);
    device->SetName("Клиент");
    auto terminal = std::make_shared<TCommunicationTerminalOPC>();
    terminal->SetClassID(aServer);
    device->SetCommunicationTerminal(terminal);
    TChannel* channel = testkinds::AddChannel(*device, "Сервер");
    auto* t = testkinds::AddParameter<TOPCDoubleParameter>(*channel, "T");
    t->InitializeParameter("Температура", "T", "");
    // The item identifier is the text form of a station parameter's GUID, so with the station's
    // own server the page opens on an item that exists.
    t->SetItemID(GUIDToString(Param(0, 0, 0)->GUID()));
    return device;
  }
  static TOPCDoubleParameter& Parameter(TDeviceOPC& aDevice) {
    // The cast is unchecked and the indexes are fixed: this holds for a device made by Client(),
    // which puts one double parameter into one channel.
    return static_cast<TOPCDoubleParameter&>(*aDevice.Channels()[0]->Parameters()[0]);
  }
  // The communication dialog showing the OPC frame of aTerminal.
  void Open(TCommunicationTerminalSettingsForm& aForm, const TCommunicationTerminal& aTerminal) {
    // The order matters: the model first learns which terminal classes are offered, then takes the
    // restrictions and values of aTerminal. Only after that do Reload() and Refresh() bring the
    // widgets into line with the model.
    aForm.Model().AdjustAvailableCommunicationTerminals({TCommunicationTerminalOPC::StaticClass()});
    aForm.Model().ApplyRestrictions(aTerminal);
    aForm.Model().GetSettings(aTerminal);
    aForm.Frame().Reload();
    aForm.Refresh();
    // Shown without exec(), so control returns to the test and it can work the widgets directly.
    aForm.show();
  }
  // Runs aAct on the next modal dialog while aOpen opens it; the dialog must
  // be of kind T.
  template <class T>
  static void WithModal(const std::function<void()>& aOpen, const std::function<void(T&)>& aAct) {
    // Stays false both when no window opens and when one of another kind does; either way the
    // expectation after aOpen() fails.
    bool seen = false;
    // Registered before aOpen() runs, because a modal window keeps aOpen() from returning until it
    // is closed. The captures by reference hold since aOpen() is still on the stack while the
    // dialog is handled.
    mrl::test::OnNextModal([&](QWidget* aModal) {
      auto* dialog = dynamic_cast<T*>(aModal);
      seen = dialog != nullptr;
      if (dialog != nullptr) aAct(*dialog);
      // An action that clicked OK or Cancel has already closed the window. One that only looked,
      // or left early on a failed ASSERT, has not, and without this the modal loop would never
      // end.
      if (aModal->isVisible()) static_cast<QDialog*>(aModal)->reject();
    });
    aOpen();
    EXPECT_TRUE(seen) << "the expected dialog did not open";
  }
  // A fresh recorder for each test, as the fixture is built anew; so the counts below start from
  // zero.
  mrl::test::TMessageRecorder messages_;
};

QLineEdit* Edit(QWidget* aRoot, const char* aName) { return Child<QLineEdit>(aRoot, aName); }

// One dialog is taken through its states in sequence: stored values, another host, private
// security, a malformed identifier, then back to this machine for the list and the status. Each
// step starts from what the previous one left in the boxes.
TEST_F(OPCFramesUi, TerminalFrameFollowsItsRulesAndListsTheClassTablesServers) {
  // Declared before the form, so the additional servers are destroyed after it.
  opc::opctest::TOtherServers others;
  TCommunicationTerminalOPC stored;
  stored.SetClassID(opc::opctest::kFlatServer);
  // The name is stored while private security is off, which lets the test see that a disabled box
  // still shows its text.
  stored.SetUsername("оператор");
  TCommunicationTerminalSettingsForm form;
  Open(form, stored);
  QPushButton* ok = Child<QPushButton>(&form, "OKButton");
  QLineEdit* host = Edit(&form, "HostEdit");
  QLineEdit* classID = Edit(&form, "ClassIDEdit");
  QLabel* warning = Child<QLabel>(&form, "UnsecureConnectionWarningLabel");
  // The class identifier is shown in its text form with braces, the form the frame accepts as
  // valid.
  EXPECT_EQ(classID->text().toStdString(), "{0F1A7000-0001-4000-8000-000000000001}");
  EXPECT_EQ(Edit(&form, "PasswordEdit")->echoMode(), QLineEdit::Password);
  // isVisibleTo() asks whether the label would show inside the form, so the answer does not depend
  // on the state of the window itself.
  EXPECT_FALSE(warning->isVisibleTo(&form));
  EXPECT_FALSE(Edit(&form, "UsernameEdit")->isEnabled());
  EXPECT_EQ(Edit(&form, "UsernameEdit")->text().toStdString(), "оператор") << "kept while disabled";
  EXPECT_TRUE(ok->isEnabled());

  // Another host warns; private security enables the log-on boxes; an
  // identifier without braces keeps OK off.
  Type(host, "scada-1");
  EXPECT_TRUE(warning->isVisibleTo(&form));
  Child<QCheckBox>(&form, "UsePrivateSecurityCheckBox")->click();
  EXPECT_TRUE(Edit(&form, "UsernameEdit")->isEnabled());
  EXPECT_TRUE(Child<QLabel>(&form, "PasswordLabel")->isEnabled());
  Type(Edit(&form, "PasswordEdit"), "pw");
  // Type() adds to the text already there, as the endpoint steps of the next test show, so the box
  // is emptied first. Select and Delete go through key events, as a user's editing would.
  classID->selectAll();
  QTest::keyClick(classID, Qt::Key_Delete);
  Type(classID, "0F1A7000-0001-4000-8000-000000000001");
  EXPECT_FALSE(ok->isEnabled());

  // The server list of another host fails and changes nothing.
  Child<QPushButton>(&form, "ListOPCServerButton")->click();
  ASSERT_EQ(messages_.Texts().size(), 1u);
  EXPECT_NE(messages_.Texts()[0].find("(scada-1) недоступно на этой платформе"), std::string::npos)
      << messages_.Texts()[0];
  EXPECT_EQ(classID->text().toStdString(), "0F1A7000-0001-4000-8000-000000000001");

  // Here: every server of the class table, the station's own among them; the
  // picked one's identifier goes into the frame.
  host->selectAll();
  QTest::keyClick(host, Qt::Key_Delete);
  EXPECT_FALSE(warning->isVisibleTo(&form));
  WithModal<TStringGridSelectionForm>(
      [&] { Child<QPushButton>(&form, "ListOPCServerButton")->click(); },
      [&](TStringGridSelectionForm& aList) {
        EXPECT_EQ(aList.windowTitle().toStdString(), "Список OPC-серверов");
        // A failed ASSERT leaves only this lambda; WithModal() then rejects the open list and the
        // test goes on to the checks after it.
        ASSERT_EQ(aList.StringGrid->rowCount(), 4);
        ASSERT_EQ(aList.StringGrid->columnCount(), 3);
        EXPECT_EQ(aList.StringGrid->horizontalHeaderItem(0)->text().toStdString(), "Название");
        // The order of the servers is not assumed: the station's row is found by the identifier in
        // column 2. If no row matches, own stays -1 and the check after the loop keeps it from
        // being selected.
        int own = -1;
        for (int r = 0; r < 4; ++r)
          if (aList.StringGrid->item(r, 2)->text() == "{B3DF26E2-91DA-4870-B310-3A97914F73A8}") own = r;
        ASSERT_GE(own, 0);
        aList.SelectRow(own);
        aList.OKButton->click();
      });
  // The list hands over the identifier with braces, so it replaces the malformed text and OK comes
  // back on.
  EXPECT_EQ(classID->text().toStdString(), "{B3DF26E2-91DA-4870-B310-3A97914F73A8}");
  EXPECT_TRUE(ok->isEnabled());

  // The status of the chosen server, in a text window; the status
  // connection is let go again.
  WithModal<TMemoForm>([&] { Child<QToolButton>(&form, "GetOPCServerStatusButton")->click(); },
                       [&](TMemoForm& aMemo) {
                         EXPECT_EQ(aMemo.windowTitle().toStdString(), "Состояние OPC-сервера");
                         const std::string text = aMemo.Memo->toPlainText().toStdString();
                         // Only two neighbouring lines of the status are compared; the whole text
                         // is printed when they are not found. The group count is 0 because
                         // nothing here has opened a group.
                         EXPECT_NE(text.find("Статус сервера: RUNNING\nКоличество групп: 0"), std::string::npos) << text;
                         EXPECT_EQ(aMemo.Memo->lineWrapMode(), QPlainTextEdit::NoWrap);
                       });
  EXPECT_TRUE(opc::OPCServers().empty());

  // SetSettings() returns a terminal built from the frame. The edits are checked on that one,
  // while stored was only read by Open().
  const std::shared_ptr<TCommunicationTerminal> made = form.Model().SetSettings();
  const auto* opc = dynamic_cast<const TCommunicationTerminalOPC*>(made.get());
  ASSERT_NE(opc, nullptr);
  EXPECT_EQ(opc->ClassID(), opc::CLSID_MRLOPCCOMServer);
  EXPECT_TRUE(opc->UsePrivateSecurity());
  // The name comes from stored and was never typed, so it survived its box being disabled and
  // enabled again; the password is the typed one.
  EXPECT_EQ(opc->Username(), "оператор");
  EXPECT_EQ(opc->Password(), "pw");
}

// An OPC UA server instead of the in-process one: the URL, the security
// mode (a channel without security warns), no class identifier needed.
TEST_F(OPCFramesUi, TerminalFrameTakesAnOPCUAEndpointAndItsSecurityMode) {
  // Left at its defaults: the first expectations are about what a new terminal offers before an
  // endpoint is entered.
  TCommunicationTerminalOPC stored;
  TCommunicationTerminalSettingsForm form;
  Open(form, stored);
  QPushButton* ok = Child<QPushButton>(&form, "OKButton");
  QLineEdit* endpoint = Edit(&form, "EndpointURLEdit");
  auto* mode = Child<QComboBox>(&form, "SecurityModeComboBox");
  QLabel* warning = Child<QLabel>(&form, "UnsecureConnectionWarningLabel");
  EXPECT_EQ(mode->currentText().toStdString(), "SignAndEncrypt") << "a new terminal enciphers";
  EXPECT_FALSE(mode->isEnabled()) << "no endpoint yet";
  // QLineEdit::clear() does not emit textEdited, the signal for a user's edits, so the model's
  // identifier is emptied explicitly as well. With both empty, OK can come on only because of the
  // endpoint.
  Edit(&form, "ClassIDEdit")->clear();
  static_cast<TCommunicationTerminalOPCSettingsFrame*>(form.Model().VisibleCommunicationTerminalSettingsFrame())
      ->SetClassID("");
  Type(endpoint, "opc.tcp://scada-1:4840");
  EXPECT_TRUE(mode->isEnabled());
  EXPECT_TRUE(ok->isEnabled()) << "an endpoint needs no class identifier";
  EXPECT_FALSE(warning->isVisibleTo(&form));
  // Index 0 is the mode None, as the terminal made at the end confirms. The host is the same as
  // before, so the warning now comes from the mode alone.
  mode->setCurrentIndex(0);
  EXPECT_TRUE(warning->isVisibleTo(&form)) << "None sends in clear";
  // The letter is appended, which turns the port 4840 into 4840x and makes the whole endpoint
  // invalid.
  Type(endpoint, "x");
  EXPECT_FALSE(ok->isEnabled()) << "opc.tcp://scada-1:4840x is no port";
  endpoint->setText("opc.tcp://scada-1:4840");
  Type(endpoint, "/");
  EXPECT_TRUE(ok->isEnabled());
  const std::shared_ptr<TCommunicationTerminal> made = form.Model().SetSettings();
  const auto* opc = dynamic_cast<const TCommunicationTerminalOPC*>(made.get());
  ASSERT_NE(opc, nullptr);
  EXPECT_EQ(opc->EndpointURL(), "opc.tcp://scada-1:4840/");
  // Mode None is only warned about: it did not keep OK off and it is stored as chosen.
  EXPECT_EQ(opc->SecurityMode(), ua::TUaClientSecurityMode::None);
}

// Opens the page of one parameter twice, first against the station's tree server and then against
// a flat one. The second visit starts from the identifier the first one stored.
TEST_F(OPCFramesUi, ParameterPagePicksFromFlatAndTreeServersAndShowsProperties) {
  opc::opctest::TOtherServers others;
  TDeviceOPC* client = Client(opc::CLSID_MRLOPCCOMServer);
  // The terminal the device itself uses, held by reference so that the server can be switched
  // between the two visits.
  auto& terminal = static_cast<TCommunicationTerminalOPC&>(*client->CommunicationTerminal());
  TOPCDoubleParameter& parameter = Parameter(*client);
  // A copy, since the parameter's own identifier is replaced when the page is confirmed.
  const std::string served = parameter.ItemID();

  // The station's own server is a tree: a branch cannot be confirmed, a
  // leaf can; Cancel leaves the identifier.
  const auto inForm = [&](const std::function<void(QDialog&)>& aAct) {
    bool shown = false;
    mrl::test::OnNextModal([&](QWidget* aModal) {
      shown = true;
      aAct(*static_cast<QDialog*>(aModal));
    });
    const bool changed = EditParameterOPCSettings(parameter);
    EXPECT_TRUE(shown);
    return changed;
  };
  EXPECT_TRUE(inForm([&](QDialog& aForm) {
    EXPECT_EQ(aForm.windowTitle().toStdString(), "Настройки OPC");
    EXPECT_FALSE(Child<QLabel>(&aForm, "WindowsOnlyLabel")->isVisibleTo(&aForm));
    QLineEdit* id = Edit(&aForm, "ItemIDEdit");
    EXPECT_EQ(id->text().toStdString(), served);
    // The picker opens on top of the page, which is itself modal. Its handler is registered from
    // inside the page's handler, just before the click that opens it.
    WithModal<TTreeViewSelectionForm>(
        [&] { Child<QPushButton>(&aForm, "ItemIDButton")->click(); },
        [&](TTreeViewSelectionForm& aPicker) {
          EXPECT_EQ(aPicker.windowTitle().toStdString(), "Содержимое OPC-сервера");
          QTreeWidgetItem* device = aPicker.TreeView->topLevelItem(0);
          ASSERT_NE(device, nullptr);
          EXPECT_EQ(device->text(0).toStdString(), "Котельная [1]");
          aPicker.TreeView->setCurrentItem(device);
          // The picker decides on OK in its idle step. The step is called by hand after each
          // selection, otherwise the button would still show the state of the previous one.
          aPicker.OnIdle();
          EXPECT_FALSE(aPicker.OKButton->isEnabled()) << "a branch";
          // Device, then channel, then its second parameter: a parameter is a leaf here, and the
          // levels above it are branches.
          aPicker.TreeView->setCurrentItem(device->child(0)->child(1));
          aPicker.OnIdle();
          EXPECT_TRUE(aPicker.OKButton->isEnabled()) << "a leaf";
          // Cancelled with a valid leaf selected, so the unchanged identifier afterwards shows
          // that selecting alone hands nothing over.
          aPicker.CancelButton->click();
        });
    EXPECT_EQ(id->text().toStdString(), served);
    WithModal<TTreeViewSelectionForm>([&] { Child<QPushButton>(&aForm, "ItemIDButton")->click(); },
                                      [&](TTreeViewSelectionForm& aPicker) {
                                        // The tree has the station's order: second device, second
                                        // channel, first parameter. That is Param(1, 1, 0), whose
                                        // GUID must then stand in the box.
                                        QTreeWidgetItem* leaf = aPicker.TreeView->topLevelItem(1)->child(1)->child(0);
                                        EXPECT_EQ(leaf->text(0).toStdString(), "(0) T ");
                                        aPicker.TreeView->setCurrentItem(leaf);
                                        aPicker.OnIdle();
                                        aPicker.OKButton->click();
                                      });
    EXPECT_EQ(id->text().toStdString(), GUIDToString(Param(1, 1, 0)->GUID()));
    // The properties of the item the box names.
    WithModal<TMemoForm>([&] { Child<QToolButton>(&aForm, "ItemPropertiesSpeedButton")->click(); },
                         [&](TMemoForm& aMemo) {
                           EXPECT_EQ(aMemo.windowTitle().toStdString(), "Свойства элемента OPC-сервера");
                           // rfind() with position 0 finds the text only at the very beginning, so
                           // this checks the first line and leaves the remaining properties open.
                           EXPECT_EQ(aMemo.Memo->toPlainText().toStdString().rfind(
                                         "Item Canonical Data Type: 5 [Smallint]\n", 0),
                                     0u);
                         });
    // An empty identifier: no properties, no OK.
    id->selectAll();
    QTest::keyClick(id, Qt::Key_Delete);
    EXPECT_FALSE(Child<QToolButton>(&aForm, "ItemPropertiesSpeedButton")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(&aForm, "OKButton")->isEnabled());
    // The same identifier is typed back by hand, which makes the page valid again before it is
    // confirmed.
    Type(id, GUIDToString(Param(1, 1, 0)->GUID()));
    Child<QCheckBox>(&aForm, "AcceptUncertainQualityCheckBox")->click();
    Child<QPushButton>(&aForm, "OKButton")->click();
  }));
  // Both the identifier and the check mark have reached the parameter once the page was closed
  // with OK.
  EXPECT_EQ(parameter.ItemID(), GUIDToString(Param(1, 1, 0)->GUID()));
  EXPECT_TRUE(parameter.AcceptUncertainQuality());

  // A flat server: one column of identifiers, nothing preselected; the
  // server has no properties, which is shown and changes nothing.
  terminal.SetClassID(opc::opctest::kFlatServer);
  EXPECT_TRUE(inForm([&](QDialog& aForm) {
    WithModal<TStringGridSelectionForm>(
        [&] { Child<QPushButton>(&aForm, "ItemIDButton")->click(); },
        [&](TStringGridSelectionForm& aList) {
          ASSERT_EQ(aList.StringGrid->columnCount(), 1);
          EXPECT_EQ(aList.StringGrid->horizontalHeaderItem(0)->text().toStdString(), "Идентификатор элемента");
          ASSERT_EQ(aList.StringGrid->rowCount(), 2);
          // The box still holds the GUID chosen from the tree server. The flat server has no such
          // item, so no row is marked.
          EXPECT_EQ(aList.SelectedRow(), -1);
          aList.SelectRow(1);
          aList.OKButton->click();
        });
    EXPECT_EQ(Edit(&aForm, "ItemIDEdit")->text().toStdString(), "Boiler.T");
    Child<QToolButton>(&aForm, "ItemPropertiesSpeedButton")->click();
    // The first message of this test: the tree visit raised none. The ASSERT also protects the
    // index that follows.
    ASSERT_EQ(messages_.Texts().size(), 1u);
    EXPECT_EQ(messages_.Texts()[0],
              "OPC-сервер не поддерживает интерфейс IOPCItemProperties просмотра свойств его элементов!");
    EXPECT_EQ(Edit(&aForm, "ItemIDEdit")->text().toStdString(), "Boiler.T");
    Child<QPushButton>(&aForm, "OKButton")->click();
  }));
  EXPECT_EQ(parameter.ItemID(), "Boiler.T");
  // Browsing, reading properties and the refused properties request have left no server connection
  // behind.
  EXPECT_TRUE(opc::OPCServers().empty());
}

// The terminal frame, the server list and status, the parameter page, both
// pickers and the properties window, in both languages.
TEST_F(OPCFramesUi, TheFormsAsTheUserSeesThem) {
  opc::opctest::TOtherServers others;
  for (const bool english : {false, true}) {
    // SetUp() has already chosen Russian for the first pass. The forms are built inside the loop,
    // after the switch, so their captions are in the language of the pass.
    if (english) TLanguageManager::GetInstance().SetEnglishLanguage();
    const std::string suffix = english ? "_en" : "_ru";
    {
      // Each form lives in its own block and is destroyed before the next one is opened.
      TCommunicationTerminalOPC stored;
      stored.SetEndpointURL("opc.tcp://historian.plant.local:4840");
      stored.SetSecurityMode(ua::TUaClientSecurityMode::Sign);
      stored.SetUsePrivateSecurity(true);
      stored.SetUsername("operator");
      stored.SetPassword("secret");
      TCommunicationTerminalSettingsForm form;
      Open(form, stored);
      SaveScreenshot(&form, "opc_ua_terminal_frame" + suffix);
    }
    {
      TCommunicationTerminalOPC stored;
      stored.SetHost("scada-1");
      stored.SetClassID(opc::CLSID_MRLOPCCOMServer);
      stored.SetUsePrivateSecurity(true);
      stored.SetUsername("operator");
      stored.SetPassword("secret");
      TCommunicationTerminalSettingsForm form;
      Open(form, stored);
      EXPECT_EQ(Child<QLabel>(&form, "RemoteHostLabel")->text().toStdString(),
                english ? "IP-address/hostname" : "IP-адрес/имя хоста");
      SaveScreenshot(&form, "opc_terminal_frame" + suffix);
      // The stored host is another machine, for which the server list only raises a message. It is
      // emptied in the box and in the model, so that the list and status windows of this machine
      // open.
      Edit(&form, "HostEdit")->clear();
      static_cast<TCommunicationTerminalOPCSettingsFrame*>(form.Model().VisibleCommunicationTerminalSettingsFrame())
          ->SetHost("");
      // This action and the ones like it below only save a picture; WithModal() closes the window
      // afterwards.
      WithModal<TStringGridSelectionForm>([&] { Child<QPushButton>(&form, "ListOPCServerButton")->click(); },
                                          [&](TStringGridSelectionForm& aList) {
                                            mrl::test::SaveFormShot(&aList, "opc_server_list" + suffix);
                                          });
      WithModal<TMemoForm>([&] { Child<QToolButton>(&form, "GetOPCServerStatusButton")->click(); },
                           [&](TMemoForm& aMemo) {
                             aMemo.resize(420, 260);
                             mrl::test::SaveFormShot(&aMemo, "opc_server_status" + suffix);
                           });
    }
    // Each pass adds a client of its own, because the one of the first pass has had its terminal
    // switched to the flat server.
    TDeviceOPC* client = Client(opc::CLSID_MRLOPCCOMServer);
    auto& terminal = static_cast<TCommunicationTerminalOPC&>(*client->CommunicationTerminal());
    bool shown = false;
    mrl::test::OnNextModal([&](QWidget* aModal) {
      shown = true;
      SaveScreenshot(aModal, "opc_parameter_page" + suffix);
      WithModal<TTreeViewSelectionForm>([&] { Child<QPushButton>(aModal, "ItemIDButton")->click(); },
                                        [&](TTreeViewSelectionForm& aPicker) {
                                          // Opened in full, so that the picture shows the leaves
                                          // and not just the devices.
                                          aPicker.TreeView->expandAll();
                                          aPicker.resize(360, 420);
                                          mrl::test::SaveFormShot(&aPicker, "opc_server_contents_tree" + suffix);
                                        });
      // Taken before the switch of server: the flat server has no properties and would answer with
      // a message instead of this window.
      WithModal<TMemoForm>([&] { Child<QToolButton>(aModal, "ItemPropertiesSpeedButton")->click(); },
                           [&](TMemoForm& aMemo) {
                             aMemo.resize(520, 320);
                             mrl::test::SaveFormShot(&aMemo, "opc_item_properties" + suffix);
                           });
      // Switched while the page is open. The next click on the same button then brings a list
      // instead of a tree, as the page goes by the terminal's current server.
      terminal.SetClassID(opc::opctest::kFlatServer);
      WithModal<TStringGridSelectionForm>([&] { Child<QPushButton>(aModal, "ItemIDButton")->click(); },
                                          [&](TStringGridSelectionForm& aList) {
                                            mrl::test::SaveFormShot(&aList, "opc_server_contents_flat" + suffix);
                                          });
      // The page is rejected in the end, which is why EditParameterOPCSettings() must answer false
      // although pickers were opened from it.
      static_cast<QDialog*>(aModal)->reject();
    });
    EXPECT_FALSE(EditParameterOPCSettings(Parameter(*client)));
    EXPECT_TRUE(shown);
  }
}

}  // namespace
}  // namespace mrl::configui
