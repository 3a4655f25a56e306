// Guards the device-tree window's widgets: every node state drawn, a polled node's flash and its end, clipboard keys between windows, refusals before dialogs, deleting a polled device.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <set>

#include "configui/tree/Dialogs.h"
#include "configui/ui/tree/DevicesTreeFrame.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/DevicesTreeFile.h"
#include "core/PollingThread.h"
#include "core/Users.h"
#include "platform/MainThread.h"
#include "support/DeviceListFixture.h"
#include "support/TestKinds.h"
#include "widgets/MainThreadPump.h"
#include "widgets/QtTestEnvironment.h"
#include "widgets/WidgetsTestSupport.h"
#include "../configui/ConfigUIFixture.h"

namespace mrl::configuitest {
namespace {

using testkinds::TTestCalculatedParameter;
using test::TTestNotification;

std::set<TGUID>& Polled() {
  static std::set<TGUID> polled;
  return polled;
}
alignas(16) char gThread[16];
TDeviceCommunicationThread* FakeThread(const TGUID& aGUID) {
  return Polled().count(aGUID) != 0 ? reinterpret_cast<TDeviceCommunicationThread*>(gThread) : nullptr;
}

void Save(QWidget& aWidget, const std::string& aName) {
  for (const char* kind : {"configui", "tree"}) {
    const std::filesystem::path dir = std::filesystem::path(MRL_BINARY_DIR) / "test-artifacts" / kind;
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(aWidget.grab().save(QString::fromStdString((dir / aName).string())));
  }
}

// Qt's model tester checks every change the tree's item model signals
// (nodes added, removed, moved, renamed) against what it answers, for as long
// as the window lives; a broken promise aborts the test.
void TestItemModel(TDevicesTreeFrameWidget& aFrame) {
  new QAbstractItemModelTester(&aFrame.ItemModel(), QAbstractItemModelTester::FailureReportingMode::Fatal,
                               &aFrame.ItemModel());
}

class DevicesTreeView : public ConfigUIFixture {
 protected:
  void SetUp() override {
    ConfigUIFixture::SetUp();
    FHooks = DevicePollingHooks();
  }
  void TearDown() override {
    SetDevicePollingHooks(FHooks);
    Polled().clear();
    ConfigUIFixture::TearDown();
  }
  void FakePolling() {
    TDevicePollingHooks hooks = FHooks;
    hooks.FindDeviceCommunicationThread = &FakeThread;
    SetDevicePollingHooks(hooks);
  }
  TDevicePollingHooks FHooks;
  test::TMessageRecorder FMessages;
};

TEST_F(DevicesTreeView, EveryNodeStateIsDrawnAndOnlyChangedNodesRepaint) {
  FakePolling();
  const auto device = [&](const char* aName, bool aPolled, bool aStarted = true) {
    TTestDevice* d = Shown(aName, 1);
    if (aStarted) Polled().insert(d->GUID());
    if (aPolled) d->SetLastPoll(1);
    return d;
  };
  TTestDevice* idle = device("Котёл (не опрашивается)", false, false);
  auto* n = static_cast<TTestNotification*>(
      idle->Notifications().emplace_back(std::make_unique<TTestNotification>(idle)).get());
  n->SetActive(true);
  n->FHasRecipients = true;
  idle->SetDataExportMQTT(true);
  TTestDevice::AddParameter<TTestCalculatedParameter>(idle->Channels()[0].get())->SetName("Расчёт");
  TTestDevice* inactive = device("Насос", false, false);
  inactive->SetActive(false);
  device("Щит (ждёт первого опроса)", false);
  TTestDevice* ok = device("Бойлер", true, true);
  TChannel* okChannel = ok->Channels()[0].get();
  using D = TNumericThreshold::TDirection;
  using S = TThreshold::TSignificance;
  for (S s : {S::Low, S::Medium, S::High}) {
    auto* p = TTestDevice::AddParameter<TTestDoubleParameter>(okChannel);
    p->SetName("Давление " + std::to_string(static_cast<int>(s) + 1));
    p->SetSymbol("P" + std::to_string(static_cast<int>(s) + 1));
    p->SetValue(50);
    test::AddThreshold<TDoubleThreshold>(*p, D::Up, s, 10)->Proceed();
  }
  auto* off = TTestDevice::AddParameter<TTestDoubleParameter>(okChannel);
  off->SetName("Расход");
  off->SetSymbol("Q");
  off->SetActive(false);
  TTestDevice* failing = device("Котельная (ошибка связи)", true);
  failing->SetError(true);
  failing->SetErrorString("нет ответа");
  TTestDevice* channelError = device("Узел учёта", true);
  channelError->Channels()[0]->SetError(true);
  TTestDevice* parameterError = Shown("Счётчик", 2);
  Polled().insert(parameterError->GUID());
  parameterError->SetLastPoll(1);
  parameterError->Channels()[0]->Parameters()[0]->SetError(true);
  TTestDevice* busy = device("Опрос идёт", true);
  for (TDevice* d : FTree->AttachedDevices()) FTree->Attach(d);
  busy->SetPollInProcess(true);
  FTree->Update(busy);

  TDevicesTreeFrameWidget frame(nullptr, *FTree, FDialogs);

  TestItemModel(frame);
  frame.resize(520, 760);
  FTree->UnfoldTree();
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  EXPECT_TRUE(frame.TreeView->isExpanded(frame.ItemModel().IndexOf(FTree->FindNode(ok))));

  std::set<int> images;
  std::function<void(const TDevicesTreeNode&)> walk = [&](const TDevicesTreeNode& aNode) {
    images.insert(aNode.ImageIndex);
    for (const auto& c : aNode.Children) walk(*c);
  };
  for (const auto& d : FTree->Root()->Children) walk(*d);
  EXPECT_EQ(images, (std::set<int>{6, 7, 8, 18, 19, 20, 21, 23, 24, 25, 27}));
  const QModelIndex idleIndex = frame.ItemModel().IndexOf(FTree->FindNode(idle));
  EXPECT_EQ(idleIndex.data(TDevicesTreeItemModel::BadgesRole).toList().size(), 2);
  Save(frame, "devices-tree-states.png");

  QSignalSpy changes(&frame.ItemModel(), &QAbstractItemModel::dataChanged);
  FTree->Update(idle);
  EXPECT_EQ(changes.count(), 0) << "nothing changed";
  idle->Channels()[0]->SetName("Новое имя");
  FTree->Update(idle);
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(frame.ItemModel().NodeOf(changes[0][0].toModelIndex()), FTree->FindNode(idle->Channels()[0].get()));
}

TEST_F(DevicesTreeView, APolledRefreshFlashesTheNodeAndARestartedFlashRunsItsWholeLength) {
  FakePolling();
  TTestDevice* d = Shown("Котёл", 1);
  Polled().insert(d->GUID());
  d->SetLastPoll(1);
  TDevicesTreeItemModel model(*FTree);  // no view: each fading node reports its colour
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const TDevicesTreeNode* node = FTree->FindNode(d->Channels()[0]->Parameters()[0].get());
  const auto colour = [&] { return model.data(model.IndexOf(node), Qt::ForegroundRole).value<QColor>(); };
  EXPECT_EQ(colour(), QColor(Qt::black));
  FTree->Update(d);
  EXPECT_NE(colour(), QColor(Qt::black)) << "the refresh flashes green";
  // A second refresh well into the flash starts it again: the first one's
  // end must not cut the new one short.
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return clock.elapsed() >= 400; }, std::chrono::seconds(5)));
  FTree->Update(d);
  QElapsedTimer restarted;
  restarted.start();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return colour() == QColor(Qt::black); }, std::chrono::seconds(10)));
  EXPECT_GE(restarted.elapsed(), 700) << "the restarted flash ended with the first one";
}

TEST_F(DevicesTreeView, ADeviceCutInOneWindowIsPastedIntoAnother) {
  TTestDevice* d = Shown("Котёл");
  FOther = std::make_unique<TDevicesTreeFrameModel>();
  FOther->SetCaption("Склад");
  TDevicesTreeFrameWidget first(nullptr, *FTree, FDialogs), second(nullptr, *FOther, FDialogs);
  TestItemModel(first);
  TestItemModel(second);
  first.Select(FTree->FindNode(d));
  QTest::keyClick(first.TreeView, Qt::Key_X, Qt::ControlModifier);
  second.Select(FOther->Root());
  QTest::keyClick(second.TreeView, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(FDialogs.Calls, std::vector<std::string>{"MessageDialog"});
  EXPECT_EQ(first.ItemModel().rowCount(first.ItemModel().IndexOf(FTree->Root())), 0);
  EXPECT_EQ(second.ItemModel().rowCount(second.ItemModel().IndexOf(FOther->Root())), 1);
  EXPECT_EQ(FindDevicesTreeFrame(*d), FOther.get());
  FOther->UnfoldTree();
  second.resize(400, 300);
  Save(second, "devices-tree-after-paste.png");
}

TEST_F(DevicesTreeView, ARefusedPermissionShowsItsMessageAndOpensNoDialog) {
  TTestDevice* d = Shown("Котёл");
  LogIn({TUserPermission::upViewJournal});
  TDevicesTreeFrameWidget frame(nullptr, *FTree, FDialogs);
  TestItemModel(frame);
  QMenu* menu = frame.PrepareMenu(FTree->FindNode(d), false);
  ASSERT_EQ(menu, frame.DevicePopupMenu);
  frame.MenuItem("AddChannelMenuItem")->trigger();
  EXPECT_TRUE(FDialogs.Calls.empty());
  ASSERT_EQ(FMessages.Requests.size(), 1u);
  EXPECT_NE(FMessages.Requests[0].Text.find("отсутствует в списке прав текущего пользователя"), std::string::npos);
  EXPECT_EQ(d->Channels().size(), 1u);
}

TEST_F(DevicesTreeView, MenusFollowTheRulesAndCtrlShowsInformation) {
  TTestDevice* d = Shown("Котёл");
  TDevicesTreeFrameWidget frame(nullptr, *FTree, FDialogs);
  TestItemModel(frame);
  frame.PrepareMenu(FTree->FindNode(d), false);
  EXPECT_FALSE(frame.MenuItem("DeviceInformationMenuItem")->isVisible());
  EXPECT_FALSE(frame.MenuItem("DeviceStopPollMenuItem")->isVisible());
  EXPECT_TRUE(frame.MenuItem("DeviceActiveMenuItem")->isChecked());
  frame.PrepareMenu(FTree->FindNode(d->Channels()[0]->Parameters()[0].get()), true);
  EXPECT_TRUE(frame.MenuItem("ParameterInformationMenuItem")->isVisible());
  frame.MenuItem("ParameterInformationMenuItem")->trigger();
  EXPECT_EQ(FDialogs.Calls, std::vector<std::string>{"ShowMemo"});
}

TEST_F(DevicesTreeView, FoldingFollowsTheModelBothWays) {
  TTestDevice* d = Shown("Котёл");
  TDevicesTreeFrameWidget frame(nullptr, *FTree, FDialogs);
  TestItemModel(frame);
  TDevicesTreeItemModel& items = frame.ItemModel();
  frame.UnfoldTreeSpeedButton->click();
  EXPECT_TRUE(frame.TreeView->isExpanded(items.IndexOf(FTree->FindNode(d->Channels()[0].get()))));
  frame.FoldTreeSpeedButton->click();
  EXPECT_TRUE(frame.TreeView->isExpanded(items.IndexOf(FTree->Root()))) << "the root stays open";
  EXPECT_FALSE(frame.TreeView->isExpanded(items.IndexOf(FTree->FindNode(d))));
  frame.TreeView->expand(items.IndexOf(FTree->FindNode(d)));
  EXPECT_TRUE(FTree->FindNode(d)->Expanded) << "the view's change reaches the file's state";
  FTree->SaveDevicesTree();
  EXPECT_EQ(ReadDevicesTreeFile(FTree->ConfigFile()).Nodes[0].Expanded, true);
}

// A polled device deleted from its menu: its thread lets it go, the list and
// the window forget it, and its files go.
TEST_F(DevicesTreeView, DeletingAPolledDeviceStopsItsThread) {
  TMainThreadPump pump([](std::exception_ptr) {});
  SetClock(nullptr);
  auto* d = static_cast<polltest::TPollDevice*>(
      Devices().Add(std::make_unique<polltest::TPollDevice>("Опрашиваемый", 50)));
  d->SetCommunicationTerminal(std::make_shared<polltest::TJSONTerminal>());
  d->InitializeDatabase();
  d->SaveDevice();
  const std::string config = d->ConfigFile(), database = d->DatabaseFile();
  FTree->Attach(d);
  TDevicesTreeFrameWidget frame(nullptr, *FTree, FDialogs);
  TestItemModel(frame);
  // Started and stopped from the tool bar; the node follows the polls.
  frame.StartExchangeSpeedButton->click();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return FTree->FindNode(d)->ImageIndex == kImagePolledInOrder; },
                                       std::chrono::seconds(30)));
  frame.StopExchangeSpeedButton->click();
  EXPECT_FALSE(d->IsExchangeUp());
  frame.StartExchangeSpeedButton->click();
  ASSERT_TRUE(d->IsExchangeUp());
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return d->Reads.load() >= 3; }, std::chrono::seconds(30)));
  frame.PrepareMenu(FTree->FindNode(d), false);
  EXPECT_FALSE(frame.MenuItem("DeleteDeviceMenuItem")->isEnabled()) << "the menu refuses while polled";
  frame.Commands().DeleteDevice(*d);
  EXPECT_EQ(Devices().Count(), 0u);
  EXPECT_TRUE(FTree->AttachedDevices().empty());
  EXPECT_TRUE(WaitUntil([] { return DeviceCommunicationThreads().Count() == 0; }, std::chrono::seconds(30)));
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_FALSE(std::filesystem::exists(database));
}

}  // namespace
}  // namespace mrl::configuitest
