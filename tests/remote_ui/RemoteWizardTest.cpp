// Does the remote-devices wizard read a second station's LIST, add one or all of its devices to a window, and do the
// added devices then poll?
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTreeWidget>

#include "core/Channel.h"
#include "remote/devices/DeviceMRLRemote.h"
#include "remote/devices/RemoteClasses.h"
#include "remote/tcpjson/TCPServer.h"
#include "remote/ui/AddMRLDeviceForm.h"
#include "tests/remote/RemoteFixtures.h"
#include "support/FormShots.h"
#include "widgets/QtTestEnvironment.h"

namespace mrl {
namespace {

// The window the devices go to: remembers what it was given.
class TFakeWindow : public IRemoteDevicesTarget {
 public:
  // Looks only among the devices attached to this window, not among all devices of the process.
  // The wizard tests depend on that difference.
  TDevice* FindAttachedDeviceByTechNumber(const std::string& aTechNumber) override {
    for (TDevice* d : Attached)
      if (d->TechNumber() == aTechNumber) return d;
    return nullptr;
  }
  void AttachNewDevice(TDevice& aDevice) override { Attached.push_back(&aDevice); }
  // Stands in for the settings dialog. It notes the device as the wizard prepared it, for example
  // "Насос 10000002 10000 writes", and only then changes the number, so Edited shows the state
  // before the user's edit.
  bool EditNewDeviceSettings(TDevice& aDevice) override {
    Edited.push_back(aDevice.Name() + " " + aDevice.TechNumber() + " " + std::to_string(aDevice.PollPeriod()) +
                     (aDevice.WriteStatistic() ? " writes" : ""));
    if (EditTechNumber) aDevice.SetTechNumber(EditTechNumber);
    return Confirm;
  }
  // Pointers only: the window does not own the devices.
  std::vector<TDevice*> Attached;
  std::vector<std::string> Edited;
  // The answer of the settings dialog: false plays a user who cancels.
  bool Confirm = true;
  // Null leaves the number as it is; otherwise this is the number the user typed.
  const char* EditTechNumber = nullptr;
};

TEST(RemoteDevicesParsers, ListAndDocumentsTolerateMalformedParts) {
  RegisterRemoteClasses();
  struct TCase {
    const char* Name;
    std::string Data;
    std::vector<std::string> Records;  // "tree|caption|name|number|terminal|note"
  };
  // The first group of the GUID, 0000002A, is 42 in decimal, the tree key expected in the records
  // below. A window without a GUID gets key 0.
  const std::string guid = "\"{0000002A-0000-0000-0000-000000000000}\"";
  const std::vector<TCase> cases = {
      {"two windows",
       "[{\"guid\":" + guid +
           ",\"caption\":\"Цех\",\"devices\":[{\"name\":\"A\",\"techNumber\":\"1\","
           "\"communicationTerminal\":\"COM1\"},{\"name\":\"B\",\"techNumber\":2,\"inactive\":true},{\"name\":\"C\"}]},"
           "{\"caption\":\"Склад\",\"devices\":[{\"name\":\"D\",\"techNumber\":\"4\"}]}]",
       {"42|Цех|A|1|COM1|", "42|Цех|B|2|???|НЕАКТИВЕН", "0|Склад|D|4|???|"}},
      {"second element no object", "[{\"caption\":\"Цех\",\"devices\":[{\"name\":\"A\",\"techNumber\":\"1\"}]},7]", {}},
      {"no array", "{\"devices\":[]}", {}},
      {"no caption", "[{\"devices\":[{\"name\":\"A\",\"techNumber\":\"1\"}]}]", {"0|Неизвестное окно|A|1|???|"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> records;
    for (const TRemoteDevice& r : ParseRemoteDevicesList(c.Data))
      records.push_back(std::to_string(r.TreeKey) + "|" + r.TreeCaption + "|" + r.Name + "|" + r.TechNumber + "|" +
                        r.CommunicationTerminal + "|" + r.Note);
    EXPECT_EQ(records, c.Records);
  }
  // Two windows without a GUID share one selector item, captioned after the first.
  const auto trees = RemoteDevicesTrees(ParseRemoteDevicesList(
      R"([{"caption":"X","devices":[{"name":"A","techNumber":"1"}]},{"caption":"Y","devices":[{"name":"B","techNumber":"2"}]}])"));
  // Both windows have key 0, so they fall together into one entry.
  ASSERT_EQ(trees.size(), 1u);
  EXPECT_EQ(trees[0].Caption, "X");
  // Broker documents without a window all fall into key 0.
  const auto documents =
      ParseRemoteDeviceDocuments({R"({"name":"A","techNumber":"1","devicesTreeName":"Цех"})", "not json",
                                  R"({"name":"B"})", R"({"name":"C","techNumber":"3","devicesTreeID":4294967295})"});
  // Two of the four documents remain: "not json" cannot be parsed, and B has no techNumber.
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[0].TreeKey, 0u);
  EXPECT_EQ(documents[0].TreeCaption, "Цех");
  // The largest unsigned 32-bit value must come through unchanged, not as a negative or cut
  // number.
  EXPECT_EQ(documents[1].TreeKey, 4294967295u);
  EXPECT_EQ(documents[1].TreeCaption, "Неизвестное окно");
}

class RemoteWizardTest : public ::testing::Test {
 protected:
  // The station's devices are registered in this same process, so they count in Devices() and
  // their numbers can clash with those the wizard wants to add.
  void SetUp() override {
    RegisterRemoteClasses();
    // The second station: two windows of two and one devices, full access.
    A = test::AddDevice("Котёл", "10000001", {{7, {{70, true}}}});
    B = test::AddDevice("Насос", "10000002", {{8, {{80, false}}}});
    C = test::AddDevice("Счётчик", "10000003", {{9, {{90, true}}}});
    SetDevicesTreeFrames({{NewGUID(), "Котельная", {A->GUID(), B->GUID()}}, {NewGUID(), "Склад", {C->GUID()}}});
    FServer.SetShouldBeActive(true);
    FServer.SetFullAccess(true);
    FServer.Activate();
    ASSERT_TRUE(FServer.Listening());
  }
  // Fills in the address as a user would and presses Refresh. The port has to come from BoundPort,
  // because the server was made with port 0.
  void Refresh(TAddMRLDeviceForm& aForm) {
    aForm.HostEdit->setText("127.0.0.1");
    aForm.PortSpinBox->setValue(FServer.BoundPort());
    aForm.RefreshButtonClick();
  }
  // Gives each row as name and number with a space between. Both cells of a row must exist, as
  // item returns null for a cell never set.
  std::vector<std::string> Grid(const TAddMRLDeviceForm& aForm) {
    std::vector<std::string> rows;
    for (int r = 0; r < aForm.StringGrid->rowCount(); ++r)
      rows.push_back(aForm.StringGrid->item(r, 0)->text().toStdString() + " " +
                     aForm.StringGrid->item(r, 1)->text().toStdString());
    return rows;
  }

  test::TTempConfig FConfig;
  TTCPServer FServer{0, "127.0.0.1"};
  TDevice *A, *B, *C;
  TFakeWindow FWindow;
};

TEST_F(RemoteWizardTest, AddAllFromAStationsListAndTheNewDevicesPoll) {
  TAddMRLDeviceForm form(nullptr, FWindow);
  Refresh(form);
  ASSERT_EQ(form.DevicesTreesComboBox->count(), 2);
  EXPECT_EQ(form.DevicesTreesComboBox->currentText().toStdString(), "Котельная");
  EXPECT_EQ(Grid(form), (std::vector<std::string>{"Котёл 10000001", "Насос 10000002"}));
  // Both numbers belong to devices of this process (the serving station):
  // "Add one" is refused by the check over all devices, "Add all" is not
  // offered, but adding checks only the target window.
  form.StringGrid->selectRow(0);
  EXPECT_FALSE(form.AddOneButton->isEnabled());
  EXPECT_FALSE(form.AddAllButton->isEnabled());
  test::SaveFormShot(&form, "AddMRLDeviceForm");

  // AddAll returns how many devices it added. The second call finds both numbers in the target
  // window and adds none, which keeps a repeated click from making doubles.
  EXPECT_EQ(form.Model.AddAll(nullptr), 2);
  EXPECT_EQ(form.Model.AddAll(nullptr), 0) << "a second run adds nothing";
  ASSERT_EQ(FWindow.Attached.size(), 2u);
  for (TDevice* added : FWindow.Attached) {
    SCOPED_TRACE(added->Name());
    // The window gets plain TDevice pointers; the cast proves that the wizard made remote mirrors.
    auto* remote = dynamic_cast<TDeviceMRLRemote*>(added);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->PollPeriod(), 10000);
    EXPECT_TRUE(remote->WriteStatistic());
    // The poll talks to a server in this same process, so it runs off the main thread. The
    // device's monitor is held for the whole poll.
    test::OffMain([&] {
      TMonitorLock lock(remote->Monitor());
      remote->PollDevice();
    });
    // The mirror is built; the serving device itself is not polled here,
    // which the other station reports.
    EXPECT_TRUE(remote->Initialized());
    EXPECT_EQ(remote->ErrorString(), "Опрос удалённого прибора остановлен!");
    EXPECT_EQ(remote->Channels().size(), 1u);
  }
}

TEST_F(RemoteWizardTest, AddOneEditsTheDeviceAndRefusesANumberTheWindowShows) {
  // The serving devices get numbers no mirror will use, so rows are free.
  TAddMRLDeviceForm form(nullptr, FWindow);
  Refresh(form);
  // Renamed only after Refresh: the grid keeps the old numbers it has read, while no device of
  // this process has them any more.
  A->SetTechNumber("X1");
  B->SetTechNumber("X2");
  form.DevicesTreesComboBox->setCurrentIndex(0);
  // Row 1 is the second device of the first window, Насос with number 10000002.
  form.StringGrid->selectRow(1);
  EXPECT_TRUE(form.AddOneButton->isEnabled());
  EXPECT_TRUE(form.AddAllButton->isEnabled());

  // The dialog is cancelled: AddOne returns false and attaches nothing, though the device had
  // already been prepared and shown to the window.
  FWindow.Confirm = false;
  EXPECT_FALSE(form.Model.AddOne(1, nullptr));
  EXPECT_EQ(FWindow.Edited, std::vector<std::string>{"Насос 10000002 10000 writes"});
  EXPECT_TRUE(FWindow.Attached.empty()) << "cancelled in the settings dialog";

  FWindow.Confirm = true;
  EXPECT_TRUE(form.Model.AddOne(1, nullptr));
  ASSERT_EQ(FWindow.Attached.size(), 1u);
  // The user typed a number that the window shows already.
  FWindow.EditTechNumber = "10000002";
  try {
    // Row 0 is Котёл with 10000001, a free number, but the dialog changes it to 10000002, which
    // the window got in the step before. So the number has to be checked again after the edit.
    form.Model.AddOne(0, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Прибор с технологическим номером 10000002 уже присутствует в списке!");
  }
  EXPECT_EQ(FWindow.Attached.size(), 1u);
  // Three devices of the station and the one mirror that was added; a fifth would mean that the
  // refused one was left behind.
  EXPECT_EQ(Devices().Count(), 4u) << "the refused device was discarded";
}

// Follows the picker from its opening state to a chosen device, then feeds it a broken and an
// empty list.
TEST(RemotePicker, ShowsTheChosenWindowAndReturnsTheDevice) {
  const std::string list =
      R"([{"caption":"Цех","devices":[{"name":"Котёл","techNumber":"1"},{"name":"Насос","techNumber":"2"}]},)"
      R"({"caption":"Склад","devices":[{"name":"Счётчик","techNumber":"3"}]}])";
  TSelectRemoteDeviceForm form(nullptr, list);
  EXPECT_EQ(form.DevicesTreesComboBox->count(), 2);
  // The first window is shown without any choice by the user, with its two devices.
  EXPECT_EQ(form.TreeView->topLevelItemCount(), 2);
  // OK stays off until a device is selected in the tree, not just a window.
  EXPECT_FALSE(form.OKButton->isEnabled());
  form.DevicesTreesComboBox->setCurrentIndex(1);
  ASSERT_EQ(form.TreeView->topLevelItemCount(), 1);
  // The tree shows the name with the number in braces, while Selected returns the two apart.
  EXPECT_EQ(form.TreeView->topLevelItem(0)->text(0).toStdString(), "Счётчик {3}");
  form.TreeView->setCurrentItem(form.TreeView->topLevelItem(0));
  EXPECT_TRUE(form.OKButton->isEnabled());
  std::string name, number;
  EXPECT_TRUE(form.Selected(name, number));
  EXPECT_EQ(name + " " + number, "Счётчик 3");
  test::SaveFormShot(&form, "SelectRemoteDeviceForm");

  // Loading stops at a number among the devices: windows before it stay, none chosen.
  TSelectRemoteDeviceForm broken(nullptr, R"([{"caption":"A","devices":[]},{"caption":"B","devices":[5]}])");
  // Window B is still listed although its only device is the number 5, because the window is
  // entered before its devices are read.
  EXPECT_EQ(broken.DevicesTreesComboBox->count(), 2);
  EXPECT_EQ(broken.DevicesTreesComboBox->currentIndex(), -1);
  TSelectRemoteDeviceForm empty(nullptr, "[]");
  EXPECT_EQ(empty.DevicesTreesComboBox->count(), 0);
  EXPECT_FALSE(empty.Selected(name, number));
  // Both strings still held the device picked above, so this shows that Selected clears them when
  // nothing is chosen.
  EXPECT_TRUE(name.empty() && number.empty());
}

}  // namespace
}  // namespace mrl
