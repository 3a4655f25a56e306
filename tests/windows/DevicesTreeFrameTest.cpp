// Guards the device-tree window model: node states, its file, the lookups and the delete refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/DevicesTreeFile.h"
#include "core/IniFiles.h"
#include "remote/tcpjson/DevicesTrees.h"
#include "windows/WindowsFixture.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"

namespace mrl::windowstest {
namespace {

using testkinds::TTestCalculatedParameter;
using test::TTestNotification;

// Devices count as polled while their GUID is in the set: the tree asks no
// more of the polling thread than whether there is one.
std::set<TGUID>& PolledDevices() {
  // The set is a function-local static, so it outlives a single test. TearDown has to empty it, or
  // GUIDs from one test would still be there in the next.
  static std::set<TGUID> polled;
  return polled;
}
// No thread object is built in this buffer. Only its address is handed out, so code reached from
// these tests may compare the pointer with null but must not use what it points to.
alignas(16) char gThread[16];
// Polled devices share one non-null pointer and the rest get null, so a test starts or stops a
// poll just by editing the set.
TDeviceCommunicationThread* FakeThread(const TGUID& aGUID) {
  return PolledDevices().count(aGUID) != 0 ? reinterpret_cast<TDeviceCommunicationThread*>(gThread) : nullptr;
}

class DevicesTreeFrameTest : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    // The whole hook set is kept for TearDown, and the copy below differs from it in the thread
    // lookup only, so the other hooks go on working as before.
    FHooks = DevicePollingHooks();
    TDevicePollingHooks hooks = FHooks;
    hooks.FindDeviceCommunicationThread = &FakeThread;
    SetDevicePollingHooks(hooks);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the test's own state and hook go first, and the base fixture, which
    // was set up first, goes last.
    PolledDevices().clear();
    SetDevicePollingHooks(FHooks);
    WindowsFixture::TearDown();
  }
  TDevicePollingHooks FHooks;
};

// One device of one channel with a measured and a calculated parameter, in
// a window; the state to put it in, then what its three nodes show.
struct TStateCase {
  const char* Name;
  // A plain function pointer, so the lambdas in the table cannot capture anything. They reach the
  // state through the three arguments, and the calculated parameter is not among them.
  void (*Arrange)(TDevice&, TChannel&, TTestDoubleParameter&);
  // Expected icons in tree order: device, channel, measured parameter, calculated parameter. The
  // calculated one has no expected text below, so only its icon is compared.
  int DeviceImage, ChannelImage, MeasuredImage, CalculatedImage;
  const char* DeviceText;
  const char* ChannelText;
  const char* MeasuredText;
};

void Poll(TDevice& d) { PolledDevices().insert(d.GUID()); }
// Adds a last poll time to the running thread. That is the difference between the cases "started,
// no poll yet", where the nodes show 21, and "polled in order", where they show 18.
void Polled(TDevice& d) {
  Poll(d);
  d.SetLastPoll(1);
}

// Without a poll each kind of node has its own icon (6, 7, 8, 27). Once the device is polled, the
// icon depends on state alone and the four kinds share 18, 20 and 21.
const TStateCase kStateCases[] = {
    {"not polled", [](TDevice&, TChannel&, TTestDoubleParameter&) {}, 6, 7, 8, 27, "Котёл", "Канал 1", "Т"},
    {"not polled, inactive everything",
     [](TDevice& d, TChannel& c, TTestDoubleParameter& p) {
       // Switching everything off while nothing is polled changes the texts only: the icons stay
       // 6, 7, 8 and 27 as in the case above.
       d.SetActive(false);
       c.SetActive(false);
       p.SetActive(false);
     },
     6, 7, 8, 27, "Котёл [НЕАКТИВЕН]", "Канал 1 [НЕАКТИВЕН]", "Т [НЕАКТИВЕН]"},
    {"started, no poll yet", [](TDevice& d, TChannel&, TTestDoubleParameter&) { Poll(d); }, 21, 21, 21, 21, "Котёл",
     "Канал 1", "Т"},
    {"polled in order",
     [](TDevice& d, TChannel&, TTestDoubleParameter& p) {
       // With a poll behind it the parameter's node shows its value in place of its name: 1.5 with
       // the symbol "t" reads "1.50 [t]".
       Polled(d);
       p.SetValue(1.5);
     },
     18, 18, 18, 18, "Котёл", "Канал 1", "1.50 [t]"},
    {"device in error",
     [](TDevice& d, TChannel&, TTestDoubleParameter&) {
       // A device error goes down the tree: the device takes 20 and its error string in braces,
       // the nodes below it take 21, and the measured value becomes "---".
       Polled(d);
       d.SetError(true);
       d.SetErrorString("нет связи");
     },
     20, 21, 21, 21, "Котёл {нет связи}", "Канал 1", "--- [t]"},
    {"channel in error: its parameters wait",
     [](TDevice& d, TChannel& c, TTestDoubleParameter&) {
       // The error does not go up: the device keeps 18. No error string is set, so the channel's
       // text stays its plain name, without braces.
       Polled(d);
       c.SetError(true);
     },
     18, 20, 21, 21, "Котёл", "Канал 1", "--- [t]"},
    {"parameter in error",
     [](TDevice& d, TChannel&, TTestDoubleParameter& p) {
       // A parameter's error stays its own: the device, the channel and the calculated sibling
       // keep 18. The braces follow the symbol here, giving "--- [t] {обрыв}".
       Polled(d);
       p.SetError(true);
       p.SetErrorString("обрыв");
     },
     18, 18, 20, 18, "Котёл", "Канал 1", "--- [t] {обрыв}"},
    {"polled, parameter switched off",
     [](TDevice& d, TChannel&, TTestDoubleParameter& p) {
       // In a polled device the inactive mark stands where the value would be, while without a
       // poll it is appended to the name, as in the second case.
       Polled(d);
       p.SetActive(false);
     },
     18, 18, 21, 18, "Котёл", "Канал 1", "НЕАКТИВЕН [t]"},
};

TEST_F(DevicesTreeFrameTest, NodeStatesGiveTheirIconAndText) {
  for (const TStateCase& c : kStateCases) {
    SCOPED_TRACE(c.Name);
    // The cases run inside one test, so TearDown does not come between them and the set has to be
    // emptied here.
    PolledDevices().clear();
    // With no parameter types given, the device has its one channel and nothing in it. The two
    // parameters are added by hand so that the case can reach the measured one.
    TTestDevice* d = NewDevice<>("Котёл", 1, false);
    TChannel* channel = d->Channels()[0].get();
    auto* measured = TTestDevice::AddParameter<TTestDoubleParameter>(channel);
    measured->SetName("Т");
    measured->SetSymbol("t");
    auto* calculated = TTestDevice::AddParameter<TTestCalculatedParameter>(channel);
    // The state is arranged before Attach, so the checks cover what a node shows when it is first
    // built, with no Update call in between.
    c.Arrange(*d, *channel, *measured);
    TDevicesTreeFrameModel tree;
    tree.Attach(d);
    EXPECT_EQ(tree.FindNode(d)->ImageIndex, c.DeviceImage);
    EXPECT_EQ(tree.FindNode(d)->Text, c.DeviceText);
    EXPECT_EQ(tree.FindNode(channel)->ImageIndex, c.ChannelImage);
    EXPECT_EQ(tree.FindNode(channel)->Text, c.ChannelText);
    EXPECT_EQ(tree.FindNode(measured)->ImageIndex, c.MeasuredImage);
    EXPECT_EQ(tree.FindNode(measured)->Text, c.MeasuredText);
    EXPECT_EQ(tree.FindNode(calculated)->ImageIndex, c.CalculatedImage);
  }
}

TEST_F(DevicesTreeFrameTest, APollInProgressOnlyMovesTheDeviceIcon) {
  TTestDevice* d = NewDevice<TTestDoubleParameter>("Котёл", 1, false);
  Polled(*d);
  TDevicesTreeFrameModel tree;
  tree.Attach(d);
  TParameter* p = d->Channels()[0]->Parameters()[0].get();
  // From here the device counts as being in the middle of a poll. The name and error set next are
  // what Update must leave out of the tree until the poll is over.
  d->SetPollInProcess(true);
  d->SetName("Другое имя");
  d->SetError(true);
  tree.Update(d);
  EXPECT_EQ(tree.FindNode(d)->ImageIndex, kImagePollInProgress);
  EXPECT_EQ(tree.FindNode(d)->Text, "Котёл");
  // Outside a poll in progress a device error would turn this parameter's icon to 21, as in the
  // state table. The unchanged icon shows that the update did not go down to the parameters.
  EXPECT_EQ(tree.FindNode(p)->ImageIndex, kImagePolledInOrder);
}

TEST_F(DevicesTreeFrameTest, ViolatedThresholdsShowTheMostSignificant) {
  TTestDevice* d = NewDevice<>("Котёл", 1, false);
  auto* p = TTestDevice::AddParameter<TTestDoubleParameter>(d->Channels()[0].get());
  using D = TNumericThreshold::TDirection;
  using S = TThreshold::TSignificance;
  // Both thresholds look upwards, at 10 and at 20. The value 15 violates only the low one; 25
  // violates both, and the node must then show the high one.
  auto* low = test::AddThreshold<TDoubleThreshold>(*p, D::Up, S::Low, 10);
  auto* high = test::AddThreshold<TDoubleThreshold>(*p, D::Up, S::High, 20);
  Polled(*d);
  TDevicesTreeFrameModel tree;
  tree.Attach(d);
  EXPECT_EQ(tree.FindNode(p)->ImageIndex, kImagePolledInOrder);
  // The badge tells that the parameter has active thresholds, not that one is violated: it is
  // there while the icon still says polled in order.
  EXPECT_TRUE(tree.FindNode(p)->HasBadge(TDevicesTreeBadge::ActiveThresholds));
  p->SetValue(15);
  // Proceed makes a threshold judge the new value, so it has to run after SetValue and before
  // Update, which shows the result in the node.
  low->Proceed();
  high->Proceed();
  tree.Update(p);
  EXPECT_EQ(tree.FindNode(p)->ImageIndex, kImageThresholdLow);
  p->SetValue(25);
  low->Proceed();
  high->Proceed();
  tree.Update(p);
  EXPECT_EQ(tree.FindNode(p)->ImageIndex, kImageThresholdHigh);
}

// Counts what a view would hear.
struct TCountingObserver : IDevicesTreeObserver {
  void NodeInserting(TDevicesTreeNode*, int) override {}
  void NodeInserted() override { ++Inserted; }
  void NodeRemoving(TDevicesTreeNode*, int) override {}
  void NodeRemoved() override { ++Removed; }
  // The first report of a node creates its entry at zero and counts it to one. The map's size is
  // thus the number of different nodes reported, and a value is how often one was.
  void NodeChanged(TDevicesTreeNode* aNode) override { ++Changed[aNode]; }
  void NodeExpandedChanged(TDevicesTreeNode*) override {}
  int Inserted = 0, Removed = 0;
  std::map<TDevicesTreeNode*, int> Changed;
};

TEST_F(DevicesTreeFrameTest, BadgesComeOnceAndGoAndOnlyChangedNodesAreReported) {
  TTestDevice* d = NewDevice<TTestDoubleParameter>("Котёл", 2, false);
  // The device's list owns the notification; n is a borrowed pointer, used to change its
  // recipients later in the test.
  auto* n = static_cast<TTestNotification*>(
      d->Notifications().emplace_back(std::make_unique<TTestNotification>(d)).get());
  n->SetActive(true);
  n->FHasRecipients = true;
  TDevicesTreeFrameModel tree;
  tree.Attach(d);
  TDevicesTreeNode* node = tree.FindNode(d);
  // Repeated updates must leave one badge in the list rather than add another each time.
  for (int i = 0; i < 3; ++i) tree.Update(d);
  EXPECT_EQ(node->Badges, std::vector<TDevicesTreeBadge>{TDevicesTreeBadge::ActiveNotifications});

  TCountingObserver observer;
  // The observer joins after Attach and the updates above, so building the tree is not in its
  // counts.
  tree.AddObserver(&observer);
  tree.Update(d);
  EXPECT_TRUE(observer.Changed.empty()) << "nothing changed, nothing to redraw";
  // The rename touches the second channel's node and the lost recipients touch the device's. One
  // update of the device has to find both, and report nothing for the first channel or the
  // parameters.
  d->Channels()[1]->SetName("Второй");
  n->FHasRecipients = false;
  tree.Update(d);
  // The size is checked before the indexed reads below, since operator[] would itself add an entry
  // for a node that was not reported.
  EXPECT_EQ(observer.Changed.size(), 2u);
  EXPECT_EQ(observer.Changed[node], 1);
  EXPECT_EQ(observer.Changed[tree.FindNode(d->Channels()[1].get())], 1);
  EXPECT_TRUE(node->Badges.empty());
  // The observer is declared after the tree and is destroyed before it, so it is taken off the
  // model while both still exist.
  tree.RemoveObserver(&observer);
}

// A poll hands the device over, then each of its channels and parameters:
// the window refreshes the nodes once for all of them, yet a call of its
// own (outside a hand-over) always refreshes.
TEST_F(DevicesTreeFrameTest, OneHandOverRefreshesEachNodeOnce) {
  TTestDevice* d = NewDevice<TTestDoubleParameter, TTestDoubleParameter>("Котёл", 2, false);
  TDevicesTreeFrameModel tree;
  tree.Attach(d);
  // Polling starts after Attach, so the nodes still carry their unpolled icons and the hand-over
  // has something to change in all seven of them.
  Polled(*d);
  TCountingObserver observer;
  tree.AddObserver(&observer);
  TChannel* second = d->Channels()[1].get();
  auto* p = static_cast<TTestDoubleParameter*>(second->Parameters()[1].get());
  p->SetSymbol("t");
  p->SetValue(2.5);
  // The device passes on the update for itself, its two channels and its four parameters: 1 + 2 +
  // 4 = 7 nodes, each reported once even though several delegates' calls reach the same ones.
  d->SynchronizedUpdateVisualDelegates();
  EXPECT_EQ(observer.Changed.size(), 7u) << "the device, its two channels and four parameters";
  for (const auto& [node, count] : observer.Changed) EXPECT_EQ(count, 1) << node->Text;
  TDevicesTreeNode* node = tree.FindNode(p);
  EXPECT_EQ(node->Flashes, 1u) << "one flash a hand-over";
  EXPECT_EQ(node->Text, "2.50 [t]");

  observer.Changed.clear();
  // No value has changed since the last hand-over, so the two reports come from the flashes of
  // this channel's two parameters. The channel's own node is not reported.
  second->SynchronizedUpdateVisualDelegates();
  EXPECT_EQ(observer.Changed.size(), 2u) << "a channel's hand-over flashes its own parameters";
  EXPECT_EQ(node->Flashes, 2u);
  p->SetValue(3.5);
  // The second call brings no new value, yet it flashes too: two direct updates take the count
  // from 2 to 4.
  tree.Update(p);
  tree.Update(p);
  EXPECT_EQ(node->Flashes, 4u);
  EXPECT_EQ(node->Text, "3.50 [t]");
  d->SetPollInProcess(true);
  d->SynchronizedUpdateVisualDelegates();
  EXPECT_EQ(tree.FindNode(d)->ImageIndex, kImagePollInProgress);
  EXPECT_EQ(node->Flashes, 4u) << "a poll in progress leaves the parameters";
  tree.RemoveObserver(&observer);
}

TEST_F(DevicesTreeFrameTest, AChannelWhoseDeviceIsNotShownOnlyRegistersTheWindow) {
  TTestDevice* d = NewDevice<TTestDoubleParameter>("Котёл", 1, false);
  TChannel* channel = d->Channels()[0].get();
  TDevicesTreeFrameModel tree;
  // The channel has no device node to hang under, so no node appears, but the model still enters
  // itself among the channel's delegates.
  tree.Attach(channel);
  EXPECT_EQ(tree.FindNode(channel), nullptr);
  EXPECT_EQ(channel->VisualDelegates().size(), 1u);
  // Attaching the device twice, after its channel was already registered, must leave one node
  // under the root and a single delegate on the device and on the channel.
  tree.Attach(d);
  tree.Attach(d);
  EXPECT_EQ(tree.Root()->Children.size(), 1u);
  EXPECT_EQ(d->VisualDelegates().size(), 1u);
  EXPECT_EQ(channel->VisualDelegates().size(), 1u);
}

// A program that never shows its trees: their polls hand nothing over to
// the main thread, yet a device added or destroyed still comes and goes.
TEST_F(DevicesTreeFrameTest, AWindowNotFollowingPollsAsksForNoUpdatesButKeepsItsStructure) {
  TTestDevice* d = NewDevice<TTestDoubleParameter>("Котёл", 1, false);
  auto* p = static_cast<TTestDoubleParameter*>(d->Channels()[0]->Parameters()[0].get());
  p->SetSymbol("t");
  TDevicesTreeFrameModel tree;
  tree.Attach(d);
  // Makes sure the device is observed to begin with; otherwise the check after SetLiveStates would
  // prove nothing.
  ASSERT_TRUE(d->ObservedByDelegates());
  tree.SetLiveStates(false);
  EXPECT_FALSE(d->ObservedByDelegates());
  // Being in the delegate list and asking for updates are separate: the model stays in the list
  // with live states off.
  EXPECT_EQ(p->VisualDelegates().size(), 1u) << "still told of the parameter's removal";

  TTestDevice* added = NewDevice<TTestDoubleParameter>("Насос", 1, false);
  tree.Attach(added);
  EXPECT_FALSE(added->ObservedByDelegates()) << "a device added later follows the window's choice";
  {
    // One window that follows the polls is enough to make the device observed. When this one is
    // destroyed at the end of the block, the answer goes back to false.
    TDevicesTreeFrameModel shown;  // another window that does show them
    shown.Attach(d);
    EXPECT_TRUE(d->ObservedByDelegates());
  }
  EXPECT_FALSE(d->ObservedByDelegates());

  // Extract hands over ownership and reset destroys the device at once, while the tree still shows
  // it. The fixture's list holds a plain pointer to it, which has to go as well.
  Devices().Extract(added).reset();
  std::erase(FDevices, added);
  EXPECT_EQ(tree.AttachedDevices(), std::vector<TDevice*>{d});

  Polled(*d);
  p->SetValue(2.5);
  // Turning live states on refreshes the nodes by itself, with no call to Update: the value set
  // while they were off appears at once.
  tree.SetLiveStates(true);
  EXPECT_TRUE(d->ObservedByDelegates());
  EXPECT_EQ(tree.FindNode(p)->Text, "2.50 [t]") << "what the polls did meanwhile is shown at once";
}

TEST_F(DevicesTreeFrameTest, TheFileKeepsDevicesAndNodesAcrossARoundTrip) {
  TTestDevice* a = NewDevice<TTestDoubleParameter>("A", 1, false);
  TTestDevice* b = NewDevice<TTestDoubleParameter>("B", 1, false);
  TGUID guid;
  std::string file;
  {
    // The saving model lives only in this block. The GUID and file name are copied out of it, so
    // the loaded model below has nothing but the file to work from.
    TDevicesTreeFrameModel tree;
    tree.SetCaption("Котельная");
    tree.Attach(a);
    tree.Attach(b);
    tree.SetExpanded(tree.FindNode(a), true);
    tree.SaveDevicesTree();
    guid = tree.GUID();
    file = tree.ConfigFile();
  }
  // The layout: devices in order, then every node depth first.
  TMemIniFile ini(file);
  EXPECT_EQ(ini.ReadString("Device0", "GUID", ""), GUIDToString(a->GUID()));
  EXPECT_EQ(ini.ReadString("Device1", "GUID", ""), GUIDToString(b->GUID()));
  const TChannel* ac = a->Channels()[0].get();
  // Device sections and node sections are numbered separately. Device a takes Node0 to Node2 with
  // its channel and parameter, so device b, which is Device1, starts at Node3.
  const std::vector<std::pair<std::string, bool>> nodes = {
      {GUIDToString(a->GUID()), true},
      {GUIDToString(ac->GUID()), false},
      {GUIDToString(ac->Parameters()[0]->GUID()), false},
      {GUIDToString(b->GUID()), false},
      {GUIDToString(b->Channels()[0]->GUID()), false},
      {GUIDToString(b->Channels()[0]->Parameters()[0]->GUID()), false},
  };
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::string section = "Node" + std::to_string(i);
    EXPECT_EQ(ini.ReadString(section, "GUID", ""), nodes[i].first) << section;
    // The default is the opposite of the expected value, so a missing key fails the check instead
    // of passing by chance.
    EXPECT_EQ(ini.ReadBool(section, "Expanded", !nodes[i].second), nodes[i].second) << section;
  }
  EXPECT_FALSE(ini.SectionExists("Node6")) << "numbered across the whole tree";

  TDevicesTreeFrameModel loaded;
  loaded.LoadDevicesTree(file);
  EXPECT_EQ(loaded.GUID(), guid);
  EXPECT_EQ(loaded.Caption(), "Котельная");
  EXPECT_EQ(loaded.AttachedDevices(), (std::vector<TDevice*>{a, b}));
  EXPECT_TRUE(loaded.FindNode(a)->Expanded);
  EXPECT_FALSE(loaded.FindNode(b)->Expanded);
}

TEST_F(DevicesTreeFrameTest, AFileDeviceThatNoLongerExistsIsSkipped) {
  TTestDevice* a = NewDevice<>("A", 1, false);
  TDevicesTreeFile file;
  file.GUID = NewGUID();
  // An unknown GUID and a null one come before the real device, so loading has to pass over both
  // and carry on to the third entry.
  file.Devices = {NewGUID(), GUID_NULL, a->GUID()};
  // The first node entry belongs to nothing that exists. Device a must still come out expanded, so
  // states are matched by GUID and not by position.
  file.Nodes = {{NewGUID(), true}, {a->GUID(), true}};
  const std::string name = DevicesTreesDirectory() + "/" + GUIDToString(file.GUID) + ".ini";
  WriteDevicesTreeFile(name, file);
  auto models = LoadDevicesTreeFrameModels(DevicesTreesDirectory());
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0]->AttachedDevices(), std::vector<TDevice*>{a});
  EXPECT_TRUE(models[0]->FindNode(a)->Expanded);
}

TEST_F(DevicesTreeFrameTest, LookupsFindTheFirstWindowAndTheServersSeeIt) {
  TTestDevice* a = NewDevice<TTestDoubleParameter>("A", 1, false);
  TTestDevice* b = NewDevice<TTestDoubleParameter>("B", 1, false);
  TDevicesTreeFrameModel first, second;
  // The windows are filled in the opposite order to their creation, and each holds one device, so
  // a lookup has to go by what a window shows.
  second.Attach(b);
  first.Attach(a);
  TParameter* p = b->Channels()[0]->Parameters()[0].get();
  EXPECT_EQ(FindDevicesTreeFrame(*a), &first);
  EXPECT_EQ(FindChannelDevicesTreeFrame(*b->Channels()[0]), &second);
  EXPECT_EQ(FindParameterDevicesTreeFrame(*p), &second);
  EXPECT_EQ(FindDevicesTreeNode(p), second.FindNode(p));
  EXPECT_EQ(FindDevicesTreeNode(nullptr), nullptr);

  TDevicesTreeFrame frame;
  // The qualified call reaches the servers' lookup, which fills in a record and returns a bool,
  // while the unqualified one returns the window model itself.
  ASSERT_TRUE(mrl::FindDevicesTreeFrame(*b, frame));
  EXPECT_EQ(frame.GUID, second.GUID());
  // Removing the device must clear both lookups and take the model off the delegate lists down to
  // the parameter.
  second.Deattach(b);
  EXPECT_EQ(FindDevicesTreeFrame(*b), nullptr);
  EXPECT_FALSE(mrl::FindDevicesTreeFrame(*b, frame)) << "the servers' directory follows the window";
  EXPECT_TRUE(b->VisualDelegates().empty());
  EXPECT_TRUE(p->VisualDelegates().empty());
}

TEST_F(DevicesTreeFrameTest, AWindowWithDevicesOrTheLastOneIsNotDeleted) {
  TTestDevice* a = NewDevice<>("A", 1, false);
  auto only = std::make_unique<TDevicesTreeFrameModel>();
  // With a single model alive the refusal comes even though it holds no device. Creating the
  // second one below is enough to lift it.
  EXPECT_THROW(only->AssertDeleteIsPossible(), std::runtime_error);
  TDevicesTreeFrameModel other;
  EXPECT_NO_THROW(only->AssertDeleteIsPossible());
  only->Attach(a);
  try {
    only->AssertDeleteIsPossible();
    // Reached only if nothing was thrown; the message check in the handler then tells this refusal
    // from the one for the last window.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Окно списка устройств можно удалить только если в нём отсутствуют приборы!");
  }
  // A window that goes leaves no delegate behind.
  only.reset();
  EXPECT_TRUE(a->VisualDelegates().empty());
}

TEST_F(DevicesTreeFrameTest, DevicesNoWindowShowsLandInLostAndFound) {
  TTestDevice* a = NewDevice<TTestDoubleParameter>("A", 1, false);
  TTestDevice* b = NewDevice<TTestDoubleParameter>("B", 1, false);
  TTestDevice* c = NewDevice<TTestDoubleParameter>("C", 1, false);
  TDevicesTreeFrameModel shown;
  shown.Attach(b);
  auto lost = CollectLostAndFoundDevices();
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->Caption(), "Потерянные и найденные приборы");
  // Device b is shown already and is left out; a and c come in the order in which they were
  // created.
  EXPECT_EQ(lost->AttachedDevices(), (std::vector<TDevice*>{a, c}));
  EXPECT_TRUE(lost->FindNode(a->Channels()[0].get())->Expanded);
  EXPECT_TRUE(std::filesystem::exists(lost->ConfigFile()));
  // The first result is still alive and shows a and c, so a second call finds no device without a
  // window and returns null.
  EXPECT_EQ(CollectLostAndFoundDevices(), nullptr);
}

}  // namespace
}  // namespace mrl::windowstest
