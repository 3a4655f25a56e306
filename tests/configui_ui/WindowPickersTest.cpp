// Guards the tree-element pickers: the window list and its access marker, what may be chosen, refused check marks, OK, the answers, the generic picker and the installed tree-node lookup.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <set>

#include "configui/tree/DevicesTreeCommands.h"
#include "configui/ui/tree/WidgetDialogs.h"
#include "configui/ui/windows/TreePickerForms.h"
#include "configui/ui/windows/WindowServicesInstall.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/Users.h"
#include "support/FormShots.h"
#include "support/TestKinds.h"
#include "widgets/ApplicationIdle.h"
#include "widgets/QtTestEnvironment.h"
#include "widgets/ShellTexts.h"
#include "windows/WindowServices.h"
#include "windows/monitoring/MonitoringElements.h"
#include "../configui/ConfigUIFixture.h"

namespace mrl::configuitest::pickers {
namespace {

using configui::TPickerClass;
using configui::TPickerOptions;
using configui::TSelectDeviceTreeElementForm;
using testkinds::TTestCalculatedParameter;
using testkinds::TTestIntegerParameter;

// The GUIDs of the devices that count as polled. FakeThread() is a free function and cannot see
// the fixture, so the set lives here; it outlasts a test and is therefore cleared in TearDown().
std::set<TGUID>& Polled() {
  static std::set<TGUID> polled;
  return polled;
}
// Memory that only lends FakeThread() an address that is not null. There is no thread object in
// it, so the pointer may be compared with null but not used.
alignas(16) char gThread[16];
TDeviceCommunicationThread* FakeThread(const TGUID& aGUID) {
  return Polled().count(aGUID) != 0 ? reinterpret_cast<TDeviceCommunicationThread*>(gThread) : nullptr;
}

void Shot(QWidget& aWidget, const std::string& aName) {
  const std::filesystem::path dir = std::filesystem::path(MRL_BINARY_DIR) / "test-artifacts" / "windows";
  std::filesystem::create_directories(dir);
  aWidget.show();
  // Lets the pending layout and paint events run after show(), so that the grabbed picture has the
  // final geometry.
  QApplication::processEvents();
  EXPECT_TRUE(aWidget.grab().save(QString::fromStdString((dir / (aName + ".png")).string()))) << aName;
}

// An element that may not be chosen has its text drawn partly transparent, one that may be chosen
// has full alpha. An item without a colour of its own counts as opaque too, as a default brush is
// solid black.
bool Opaque(QTreeWidgetItem* aItem) { return aItem->foreground(0).color().alpha() == 0xFF; }

// Fixture for the tree-element pickers over one window with two devices. The boiler has two
// parameters in its first channel; the pump has a double in one channel and an integer and a
// calculated parameter in another. Polling is simulated through a replaced hook that asks the set
// of Polled(). Check() and OK() work a picker as a user would.
class WindowPickers : public ConfigUIFixture {
 protected:
  void SetUp() override {
    ConfigUIFixture::SetUp();
    RegisterShellTexts();
    TLanguageManager::GetInstance().SetRussianLanguage();
    // The hooks are global. The originals are kept for TearDown(), and only the thread lookup is
    // exchanged in the copy that is installed.
    FHooks = DevicePollingHooks();
    TDevicePollingHooks hooks = FHooks;
    hooks.FindDeviceCommunicationThread = &FakeThread;
    SetDevicePollingHooks(hooks);
    FTree->SetCaption("Котельная");
    FBoiler = Shown("Котёл", 2);
    // The pump has a second channel: an integer and a calculated parameter.
    FPump = AddTestDevice();
    FPump->SetName("Насос");
    TTestDevice::AddParameter<TTestDoubleParameter>(FPump->AddChannel("Воздух"))->SetName("Температура");
    TChannel* counters = FPump->AddChannel("Счётчики");
    FCounter = TTestDevice::AddParameter<TTestIntegerParameter>(counters);
    FCounter->SetName("Импульсы");
    FCalculated = TTestDevice::AddParameter<TTestCalculatedParameter>(counters);
    FCalculated->SetName("Расход");
    // Attached last, when both channels and their parameters are already in place.
    FTree->Attach(FPump);
  }
  void TearDown() override {
    // Some tests install the window services; emptying them here keeps the next test from starting
    // with the pickers installed.
    SetWindowServices({});
    SetDevicePollingHooks(FHooks);
    Polled().clear();
    ConfigUIFixture::TearDown();
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  TParameter* Parameter(TDevice* aDevice, int aChannel, int aIndex) {
    // The indexes are not checked, so channel and parameter must exist in the devices SetUp()
    // builds.
    return aDevice->Channels()[static_cast<std::size_t>(aChannel)]->Parameters()[static_cast<std::size_t>(aIndex)].get();
  }
  static TPickerOptions Options(TPickerClass aClass, bool aChecks) {
    TPickerOptions o;
    o.Caption = "Выбор";
    o.Class = aClass;
    o.CheckBoxes = aChecks;
    return o;
  }
  // Sets an item's check mark as a click does; returns the mark it keeps.
  static bool Check(TSelectDeviceTreeElementForm& aForm, const IGUIDAble* aObject, bool aChecked = true) {
    QTreeWidgetItem* item = aForm.ItemOf(aObject);
    EXPECT_NE(item, nullptr);
    if (item == nullptr) return false;
    // Setting the state makes the tree report a change, and the form may take the mark back in
    // answer to it. So the state is read again afterwards: false after a request to check means
    // the mark was refused.
    item->setCheckState(0, aChecked ? Qt::Checked : Qt::Unchecked);
    return item->checkState(0) == Qt::Checked;
  }
  static bool OK(TSelectDeviceTreeElementForm& aForm) {
    // The button is brought up to date in the application's idle step, which has to be run by hand
    // before its state says anything about the current selection.
    RunApplicationIdle();
    return aForm.OKButton->isEnabled();
  }

  TDevicePollingHooks FHooks;
  TTestDevice* FBoiler = nullptr;
  TTestDevice* FPump = nullptr;
  TParameter* FCounter = nullptr;
  TParameter* FCalculated = nullptr;
};

TEST_F(WindowPickers, AWindowWithoutAccessIsListedWithTheMarkerAndShowsNothing) {
  FOther = std::make_unique<TDevicesTreeFrameModel>();
  FOther->SetCaption("Склад");
  Users = std::make_unique<TUserList>();
  auto user = std::make_shared<TUser>();
  user->SetName("оператор");
  // The logged-on user is given the second window only. The first one, Котельная, is therefore the
  // restricted entry in the list.
  user->SetObjects({FOther->GUID()});
  user->SetLogged(true);
  Users->Add(user);
  FOther->Attach(Shown("Весы", 1));

  for (const bool english : {false, true}) {
    SCOPED_TRACE(english);
    if (english) TLanguageManager::GetInstance().SetEnglishLanguage();
    TSelectDeviceTreeElementForm form(Options(TPickerClass::Parameter, false), nullptr);
    // The restricted window is still counted: it is listed with a marker and not left out.
    ASSERT_EQ(form.DevicesTreesComboBox->count(), 2);
    EXPECT_EQ(form.DevicesTreesComboBox->itemText(0).toStdString(),
              english ? "Котельная <access restricted>" : "Котельная <доступ запрещён>");
    EXPECT_EQ(form.DevicesTreesComboBox->itemText(1).toStdString(), "Склад");
    // The first entry is chosen: an empty tree, and nothing to confirm.
    EXPECT_EQ(form.TreeView->topLevelItemCount(), 0);
    EXPECT_FALSE(OK(form));
    form.DevicesTreesComboBox->setCurrentIndex(1);
    ASSERT_EQ(form.TreeView->topLevelItemCount(), 1);
    // Device, channel, parameter: the third level is what a parameter picker accepts.
    form.TreeView->setCurrentItem(form.TreeView->topLevelItem(0)->child(0)->child(0));
    EXPECT_TRUE(OK(form));
    EXPECT_EQ(form.CancelButton->text().toStdString(), english ? "Cancel" : "Отмена");
    Shot(form, english ? "SelectParameter_en" : "SelectParameter_ru");
    // Going back to the restricted window has to empty the tree again, and with it the selection
    // that had allowed OK.
    form.DevicesTreesComboBox->setCurrentIndex(0);
    EXPECT_EQ(form.TreeView->topLevelItemCount(), 0);
    EXPECT_FALSE(OK(form));
  }
}

// Each case checks elements one after the other in a form of its own, so a mark is judged together
// with the marks kept before it.
TEST_F(WindowPickers, CheckMarksAreRefusedWhereTheElementMayNotBeChosen) {
  TParameter* t1 = Parameter(FBoiler, 0, 0);
  TParameter* t2 = Parameter(FBoiler, 0, 1);
  TParameter* pumpT = Parameter(FPump, 0, 0);
  struct TCase {
    const char* Name;
    // Empty in some cases: then the element's kind alone decides, and parameters of different
    // devices and channels go together.
    TElementsAccept Accept;
    // Checked in this order; each with the mark it must keep.
    std::vector<std::pair<IGUIDAble*, bool>> Checks;
    bool OKAfter;
  };
  // In the case of the refused set the function allows fewer than two elements: t1 alone is a set
  // of 1 and stays, t1 with pumpT would be 2 and the second mark is taken back. The first mark
  // remains, so OK stays on. The double and integer cases are run in both orders because the first
  // mark decides which kind may follow.
  const std::vector<TCase> cases{
      {"a device or a channel is no parameter",
       {},
       {{FBoiler, false}, {FBoiler->Channels()[0].get(), false}, {t1, true}},
       true},
      {"parameters of two devices", {}, {{t1, true}, {pumpT, true}, {t2, true}}, true},
      {"the accept function refuses the set",
       [&](const std::vector<IGUIDAble*>& aSet) { return aSet.size() < 2; },
       {{t1, true}, {pumpT, false}},
       true},
      {"an integer after a double", &ParametersHaveSameValueInterface, {{t1, true}, {FCounter, false}}, true},
      {"an integer first, then a double", &ParametersHaveSameValueInterface, {{FCounter, true}, {t1, false}}, true},
      {"nothing checked", {}, {{FBoiler, false}}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPickerOptions o = Options(TPickerClass::Parameter, true);
    o.AcceptElements = c.Accept;
    TSelectDeviceTreeElementForm form(o, nullptr);
    for (const auto& [object, kept] : c.Checks) EXPECT_EQ(Check(form, object), kept);
    // OK needs at least one mark that was kept; a refused one does not count.
    EXPECT_EQ(OK(form), c.OKAfter);
  }
}

TEST_F(WindowPickers, ParametersOfAPolledDeviceAreGreyAndCannotBeChecked) {
  // Marked as polled before the form is built, so the items get their colours with the device
  // already in this state.
  Polled().insert(FPump->GUID());
  TPickerOptions o = Options(TPickerClass::Parameter, true);
  o.AcceptElements = &ElementsDevicesNotPolled;
  TSelectDeviceTreeElementForm form(o, nullptr);
  TParameter* pumpT = Parameter(FPump, 0, 0);
  EXPECT_FALSE(Opaque(form.ItemOf(pumpT)));
  EXPECT_FALSE(Opaque(form.ItemOf(FPump)));
  EXPECT_TRUE(Opaque(form.ItemOf(Parameter(FBoiler, 0, 0))));
  EXPECT_FALSE(Check(form, pumpT));
  EXPECT_FALSE(OK(form));
  // The refusal concerns the polled pump only: a parameter of the boiler can still be checked in
  // the same form, and it alone turns OK on.
  EXPECT_TRUE(Check(form, Parameter(FBoiler, 0, 1)));
  EXPECT_TRUE(OK(form));
  Shot(form, "SelectParametersPolled");
}

TEST_F(WindowPickers, WhatEachPickerOpensAndAccepts) {
  struct TCase {
    const char* Name;
    TPickerClass Class;
    bool DevicesOpen, ChannelsOpen;
    // OK with the device, the channel, a parameter, a calculated parameter
    // selected.
    bool Device, Channel, Parameter, Calculated;
  };
  // Read a row as what is unfolded at the start, then what OK accepts. For the channel picker the
  // devices are open so that channels can be seen, the channels stay folded, and of the four
  // selections only the channel is confirmed.
  const TCase cases[] = {
      {"device", TPickerClass::Device, false, false, true, false, false, false},
      {"parameter", TPickerClass::Parameter, true, true, false, false, true, true},
      {"object", TPickerClass::Object, false, false, true, true, true, true},
      {"channel", TPickerClass::Channel, true, false, false, true, false, false},
      {"calculated parameter", TPickerClass::CalculatedParameter, true, true, false, false, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSelectDeviceTreeElementForm form(Options(c.Class, false), nullptr);
    ASSERT_EQ(form.TreeView->topLevelItemCount(), 2);
    QTreeWidgetItem* pump = form.ItemOf(FPump);
    EXPECT_EQ(pump->isExpanded(), c.DevicesOpen);
    EXPECT_EQ(pump->child(1)->isExpanded(), c.ChannelsOpen);
    // The second channel's second parameter, which also fixes the order of the nodes: they follow
    // the order in which the elements were added.
    EXPECT_EQ(pump->child(1)->child(1)->text(0).toStdString(), FCalculated->GetFullName());
    EXPECT_FALSE(OK(form)) << "nothing selected";
    const std::pair<IGUIDAble*, bool> selections[] = {{FPump, c.Device},
                                                      {FPump->Channels()[1].get(), c.Channel},
                                                      {FCounter, c.Parameter},
                                                      {FCalculated, c.Calculated}};
    for (const auto& [object, ok] : selections) {
      form.TreeView->setCurrentItem(form.ItemOf(object));
      EXPECT_EQ(OK(form), ok);
      EXPECT_EQ(Opaque(form.ItemOf(object)), ok);
      // Result() applies the same rule as OK: for a selected node that may not be chosen it
      // returns null and not the element.
      EXPECT_EQ(form.Model().Result(form.SelectedNode()), ok ? object : nullptr);
    }
  }
  // The caller's accept function narrows a single picker.
  TPickerOptions o = Options(TPickerClass::Parameter, false);
  // The table above shows that the parameter picker takes FCounter when there is no such function.
  // With it the integer is refused and drawn grey, while the other parameter is unaffected.
  o.AcceptElement = [&](IGUIDAble* aElement) { return aElement != FCounter; };
  TSelectDeviceTreeElementForm form(o, nullptr);
  form.TreeView->setCurrentItem(form.ItemOf(FCounter));
  EXPECT_FALSE(OK(form));
  EXPECT_FALSE(Opaque(form.ItemOf(FCounter)));
  form.TreeView->setCurrentItem(form.ItemOf(FCalculated));
  EXPECT_TRUE(OK(form));
}

TEST_F(WindowPickers, ThePickersAnswerOnOKOnly) {
  TParameter* t2 = Parameter(FBoiler, 0, 1);
  TParameter* pumpT = Parameter(FPump, 0, 0);
  // Checked out of order, answered in tree order.
  test::OnNextModal([&](QWidget* aModal) {
    auto* form = dynamic_cast<TSelectDeviceTreeElementForm*>(aModal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), "Выберите параметры");
    // The pump's parameter is checked before the boiler's, yet the answer has the boiler's first,
    // since its device stands first in the tree.
    Check(*form, pumpT);
    Check(*form, t2);
    Shot(*form, "SelectParameters");
    // click() does nothing on a disabled button, so the idle step must have enabled OK first;
    // otherwise the window would stay open.
    RunApplicationIdle();
    form->OKButton->click();
  });
  // Filled beforehand to show that the answer replaces the contents: FCounter is not checked in
  // the picker and must be gone afterwards.
  std::vector<TParameter*> chosen{FCounter};
  ASSERT_TRUE(configui::SelectParameters(chosen, nullptr, {}));
  EXPECT_EQ(chosen, (std::vector<TParameter*>{t2, pumpT}));

  test::OnNextModal([&](QWidget* aModal) {
    auto* form = dynamic_cast<TSelectDeviceTreeElementForm*>(aModal);
    ASSERT_NE(form, nullptr);
    // A valid choice is selected before Cancel, so the false answer comes from the button and not
    // from an empty selection.
    form->TreeView->setCurrentItem(form->ItemOf(FCalculated));
    form->CancelButton->click();
  });
  std::vector<TCalculatedParameter*> calculated;
  EXPECT_FALSE(configui::SelectCalculatedParameters(calculated, FTree.get(), {}));

  // The calculated picker takes only calculated parameters.
  test::OnNextModal([&](QWidget* aModal) {
    auto* form = dynamic_cast<TSelectDeviceTreeElementForm*>(aModal);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(Check(*form, FCounter));
    EXPECT_TRUE(Check(*form, FCalculated));
    RunApplicationIdle();
    form->OKButton->click();
  });
  ASSERT_TRUE(configui::SelectCalculatedParameters(calculated, FTree.get(), {}));
  EXPECT_EQ(calculated, (std::vector<TCalculatedParameter*>{static_cast<TCalculatedParameter*>(FCalculated)}));

  // Installed, the windows' services open the same pickers.
  InstallWindowServices();
  test::OnNextModal([&](QWidget* aModal) {
    auto* form = dynamic_cast<TSelectDeviceTreeElementForm*>(aModal);
    ASSERT_NE(form, nullptr);
    TranslateForm(form, "TSelectDeviceTreeElementForm");
    // An object may be a device, a channel or a parameter; a channel is taken here and must come
    // back as the same object.
    form->TreeView->setCurrentItem(form->ItemOf(FPump->Channels()[1].get()));
    RunApplicationIdle();
    Shot(*form, "SelectObject");
    form->OKButton->click();
  });
  IGUIDAble* object = nullptr;
  ASSERT_TRUE(mrl::SelectObject(object));
  EXPECT_EQ(object, FPump->Channels()[1].get());
}

// These commands belong to one window's tree: a second window exists, yet the picker must list
// only the one that was passed in.
TEST_F(WindowPickers, TheDeviceTreesGroupCommandsPickInTheirOwnWindow) {
  FOther = std::make_unique<TDevicesTreeFrameModel>();
  FOther->SetCaption("Склад");
  TWidgetDialogs dialogs;
  test::OnNextModal([&](QWidget* aModal) {
    auto* form = dynamic_cast<TSelectDeviceTreeElementForm*>(aModal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), "Выберите приборы");
    ASSERT_EQ(form->DevicesTreesComboBox->count(), 1);
    EXPECT_EQ(form->DevicesTreesComboBox->itemText(0).toStdString(), "Котельная");
    // Devices are asked for, so a channel's mark is refused while the pump's is kept.
    EXPECT_FALSE(Check(*form, FBoiler->Channels()[0].get()));
    EXPECT_TRUE(Check(*form, FPump));
    RunApplicationIdle();
    form->OKButton->click();
  });
  EXPECT_EQ(dialogs.SelectDevices(*FTree, &ElementsDevicesNotPolled), (std::vector<IGUIDAble*>{FPump}));
  // A rejected picker is reported as an empty list, as this call has no separate yes or no.
  test::OnNextModal([](QWidget* aModal) { static_cast<QDialog*>(aModal)->reject(); });
  EXPECT_TRUE(dialogs.SelectParameters(*FTree, {}).empty());
}

TEST_F(WindowPickers, TheGenericPickerHandsOverALeafOnly) {
  // Only its address is used, as the object attached to the leaf; the picker has no need to know
  // what it is.
  int leafObject = 0;
  const auto make = [&] {
    auto* branch = new QTreeWidgetItem(QStringList{"Сервер OPC"});
    auto* folder = new QTreeWidgetItem(branch, QStringList{"Папка"});
    auto* leaf = new QTreeWidgetItem(folder, QStringList{"Канал.Тег1"});
    // The object stored under this role is what sets the leaf apart. The server and folder items
    // carry none, and the picker does not accept them.
    leaf->setData(0, configui::kTreeViewItemObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(&leafObject)));
    return std::pair{branch, leaf};
  };
  auto [branch, leaf] = make();
  // The names are captured as new variables because C++17 does not allow a lambda to capture
  // structured bindings directly.
  test::OnNextModal([&, branch = branch, leaf = leaf](QWidget* aModal) {
    auto* form = dynamic_cast<configui::TTreeViewSelectionForm*>(aModal);
    ASSERT_NE(form, nullptr);
    form->UnfoldAllSpeedButton->click();
    EXPECT_TRUE(branch->child(0)->isExpanded());
    // The folder has no object, so OK must stay off although an item is selected.
    form->TreeView->setCurrentItem(branch->child(0));
    RunApplicationIdle();
    EXPECT_FALSE(form->OKButton->isEnabled());
    form->TreeView->setCurrentItem(leaf);
    RunApplicationIdle();
    EXPECT_TRUE(form->OKButton->isEnabled());
    Shot(*form, "TreeViewSelection");
    // Folding hides the leaf but must not lose it as the choice: OK is clicked right afterwards
    // and the leaf is what comes back.
    form->FoldAllSpeedButton->click();
    EXPECT_FALSE(branch->isExpanded());
    form->OKButton->click();
  });
  QTreeWidgetItem* chosen = nullptr;
  // The picker receives the whole branch and puts the chosen leaf into the last argument.
  ASSERT_TRUE(configui::SelectTreeViewItem("Выберите элемент", {branch}, chosen));
  // The leaf outlived the form and its tree.
  ASSERT_EQ(chosen, leaf);
  EXPECT_EQ(chosen->text(0).toStdString(), "Канал.Тег1");
  // The leaf was taken out of its branch before the tree was destroyed. It has no parent now, so
  // the caller owns it and has to delete it.
  EXPECT_EQ(chosen->parent(), nullptr);
  delete chosen;

  auto [other, otherLeaf] = make();
  (void)otherLeaf;
  test::OnNextModal([](QWidget* aModal) { static_cast<QDialog*>(aModal)->reject(); });
  // The pointer still held the deleted leaf; it is reset so that the check after the rejected
  // picker means something.
  chosen = nullptr;
  EXPECT_FALSE(configui::SelectTreeViewItem("Выберите элемент", {other}, chosen));
  EXPECT_EQ(chosen, nullptr);
}

TEST_F(WindowPickers, TheSchematicHintShowsTheTreeBranchWithOrWithoutThePickers) {
  TSchematicMonitoringElement element;
  element.SetObject(FPump->Channels()[1].get());
  const TDevicesTreeNode* channel = FTree->FindNode(FPump->Channels()[1].get());
  ASSERT_NE(channel, nullptr);
  // The expected hint, built from the tree's own nodes: the device, below it the channel indented
  // by two spaces, then its two parameters by four, with CR LF between the lines. For the pump
  // that is Насос, Счётчики, Импульсы and Расход.
  const std::string branch = channel->Parent->Text + "\r\n  " + channel->Text + "\r\n    " +
                             channel->Children[0]->Text + "\r\n    " + channel->Children[1]->Text;
  // The service installs no pickers: its screens' hints still find the tree.
  SetWindowServices({});
  EXPECT_EQ(element.GetHintString(), branch);
  InstallWindowServices();
  // The same text again: installing the pickers must not change how the hint finds its node.
  EXPECT_EQ(element.GetHintString(), branch);
  // Makes sure the expected text really has a parameter in it, so that two equally empty hints
  // could not pass.
  EXPECT_NE(branch.find("Импульсы"), std::string::npos);
  // Lets go of the channel while it still exists, before the fixture takes the devices down.
  element.SetObject(nullptr);
}

}  // namespace
}  // namespace mrl::configuitest::pickers
