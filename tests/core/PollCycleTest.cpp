// Does one poll journal new and changed errors and warnings once, count polls, signal the first poll, hand over to the main thread in order and publish only where allowed?
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/PollHooks.h"
#include "core/PollingThread.h"
#include "core/VisualUpdates.h"
#include "core/CoreFixtures.h"

namespace mrl::polltest {
namespace {

// Where the test clock starts. Expected poll times are this value plus whatever the test advances.
constexpr int64_t kT0 = 1700000000000;

class PollCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // The event log is shared by all tests, so entries of an earlier one would break the exact
    // comparisons below. Russian is set because most expected journal texts are in Russian.
    Log().Clear();
    TLanguageManager::GetInstance().SetRussianLanguage();
  }

  // Members are destroyed in reverse order, so this guard goes last, after the devices, the
  // journal capture and the clock. Keep it first.
  test::TProcessStateGuard FState;
  TTestClock FClock{kT0};
  TJournalCapture FJournal;
  TDeviceSet FSet;
};

// Logs what the main thread runs for the device's windows and OPC clients.
class TRecordingDelegate : public IVisualDelegate {
 public:
  void Attach(IGUIDAble*) override {}
  // The thread is part of the logged text, so a call from the wrong thread makes the comparison of
  // event lists fail. The other callbacks log nothing.
  void Update(IGUIDAble*) override { Log().Add(IsMainThread() ? "update" : "update off the main thread"); }
  void Deattach(IGUIDAble*) override {}
  void RemoveForever(IGUIDAble*) override {}
};

class TRecordingOPCServer : public IOPCServerObject {
 public:
  // Data access and alarms are logged under different names, which lets the tests check that DA2
  // comes before AE.
  void UpdateDataAccess2(TDevice&) override { Log().Add(IsMainThread() ? "DA2" : "DA2 off the main thread"); }
  void UpdateAlarmsEvents(TDevice&) override { Log().Add(IsMainThread() ? "AE" : "AE off the main thread"); }
};

class TRecordingExporter : public IMQTTExporter {
 public:
  struct TPublish {
    std::string Topic, Message;
    int32_t QoS;
    bool Retain;
  };
  void Acquire() override { ++Acquired; }
  void Leave() override { ++Left; }
  void Publish(const std::string& aTopic, const std::string& aMessage, int32_t aQoS, bool aRetain) override {
    // Checked before the message is stored, so a failed publication leaves nothing in Published.
    if (Throw) throw std::runtime_error("broker gone");
    Published.push_back({aTopic, aMessage, aQoS, aRetain});
  }
  // The address that the export compares with a device's own MQTT terminal, to avoid sending data
  // back where it came from.
  TMQTTBroker Broker() const override { return {"broker.local", 1883}; }
  int Acquired = 0, Left = 0;
  bool Throw = false;
  std::vector<TPublish> Published;
};

TEST_F(PollCycle, AConnectionErrorIsJournalledWhenItAppearsAndWhenItEnds) {
  struct TCase {
    TLanguage Language;
    const char* Error;
    const char* ErrorEntry;
    const char* NormalEntry;
  };
  const TCase cases[] = {
      {TLanguage::Russian, "Ошибка связи!", "Ошибка прибора \"Котёл\" {00001}: Ошибка связи!",
       "Прибор \"Котёл\" {00001} больше не находится в состоянии ошибки"},
      {TLanguage::English, "Connection error!", "Device \"Котёл\" {00001} error: Connection error!",
       "Device \"Котёл\" {00001} is no longer in error state"},
  };
  for (const TCase& c : cases) {
    TLanguageManager::GetInstance().SetLanguage(c.Language);
    bool ok = false;
    TPollDevice* device = FSet.Make<TPollDevice>("Котёл");
    // Captures ok by reference, so the test switches the outcome of the next poll by changing the
    // variable. The script sets no error text, which is why the standard connection error in the
    // current language is expected.
    device->Script = [&ok](TPollDevice&) { return ok; };
    // Called directly, without a polling thread, so each poll below runs on the test's own thread
    // and has ended when PollDevice returns.
    device->OnStartPoll(nullptr);
    FJournal.Clear();

    device->PollDevice();
    EXPECT_TRUE(device->Error());
    EXPECT_EQ(device->ErrorString(), c.Error);
    device->PollDevice();  // the same error again: nothing new
    EXPECT_EQ(FJournal.Texts(device->GUID()), (std::vector<std::string>{c.ErrorEntry}));

    ok = true;
    device->PollDevice();
    EXPECT_FALSE(device->Error());
    // The same list with one more entry: the recovery is reported once, after the error.
    EXPECT_EQ(FJournal.Texts(device->GUID()), (std::vector<std::string>{c.ErrorEntry, c.NormalEntry}));
    // Two failed polls and a good one make 3.
    EXPECT_EQ(device->PollCounter(), 3);  // failed polls count too
    FJournal.Clear();
  }
}

TEST_F(PollCycle, TextsAreJournalledWhenTheyAppearChangeOrDisappear) {
  TPollDevice* device = FSet.Make<TPollDevice>("Котёл");
  TChannel* channel = AddChannel(*device, "Канал");
  TDoubleParameter* parameter = AddParameter<TDoubleParameter>(*channel, "Температура");
  parameter->SetSymbol("T");
  // Per poll: the device's error, the parameter's warning, and whether a new
  // channel with an error appears.
  struct TStep {
    const char* DeviceError;
    const char* Warning;
    bool NewChannel;
    std::vector<std::string> Entries;
  };
  // A text is compared with the one from the poll before: W1 again gives no entry, W2 gives a new
  // one, and an empty warning gives the closing entry. In the last step the device error B is
  // unchanged, so just the channel that appeared with an error is reported.
  const std::vector<TStep> steps = {
      {"", "W1", false, {"Предупреждение параметра \"Котёл {00001}/Канал/T\": W1"}},
      {"", "W1", false, {}},
      {"", "W2", false, {"Предупреждение параметра \"Котёл {00001}/Канал/T\": W2"}},
      {"", "", false, {"Параметр \"Котёл {00001}/Канал/T\" больше не находится в состоянии предупреждения"}},
      {"A", "", false, {"Ошибка прибора \"Котёл\" {00001}: A"}},
      {"B", "", false, {"Ошибка прибора \"Котёл\" {00001}: B"}},
      {"B", "", true, {"Ошибка канала \"Котёл {00001}/Новый\": нет данных"}},
  };
  std::size_t index = 0;
  // Reads index from the enclosing scope, so index has to be declared outside the loop that
  // advances it.
  device->Script = [&](TPollDevice& d) {
    const TStep& step = steps[index];
    if (*step.DeviceError != 0) {
      d.SetError(true);
      d.SetErrorString(step.DeviceError);
    }
    // Set on every poll, including with the empty text, which is how step 3 ends the warning.
    parameter->SetWarningString(step.Warning);
    if (step.NewChannel) {
      TChannel* added = AddChannel(d, "Новый");
      added->SetError(true);
      added->SetErrorString("нет данных");
    }
    // A step with an error also reports a failed read. The journal then shows the text set here
    // and not the standard connection error.
    return *step.DeviceError == 0;
  };
  device->OnStartPoll(nullptr);
  FJournal.Clear();
  for (index = 0; index < steps.size(); ++index) {
    SCOPED_TRACE("poll " + std::to_string(index));
    device->PollDevice();
    std::vector<std::string> texts;
    // Takes the entries of all objects, not those of the device alone, because warnings and
    // channel errors are part of what is expected.
    for (const TJournalEntry& e : FJournal.Entries()) texts.push_back(e.Text);
    EXPECT_EQ(texts, steps[index].Entries);
    FJournal.Clear();
  }
}

TEST_F(PollCycle, AnExceptionStillEndsThePollButJournalsNoTextsAndLeavesTheWindowsToTheThread) {
  TPollDevice* device = FSet.Make<TPollDevice>("Котёл");
  TRecordingDelegate delegate;
  device->VisualDelegates().push_back(&delegate);
  device->Script = [](TPollDevice& d) -> bool {
    // This text is left behind by a read that did not finish, and the poll must not journal it.
    d.SetErrorString("half-read");
    throw std::runtime_error("lost");
  };
  device->OnStartPoll(nullptr);
  FJournal.Clear();
  Log().Clear();
  // Moves the clock past the start of polling, so the times checked below can only come from the
  // poll itself.
  FClock.Advance(2000);

  EXPECT_THROW(device->PollDevice(), std::runtime_error);
  EXPECT_EQ(device->LastPoll(), kT0 + 2000);
  EXPECT_EQ(device->CurrentDataTimestamp(), kT0 + 2000);
  // Even after an exception the poll is marked as ended and the first-poll event is set, so a
  // thread waiting for the first poll is not left hanging.
  EXPECT_FALSE(device->PollInProcess());
  EXPECT_TRUE(device->FirstPollEvent().IsSet());
  EXPECT_TRUE(FJournal.Texts(device->GUID()).empty());
  // The single update is the one from the beginning of the poll. After an exception PollDevice
  // sends none for its end.
  EXPECT_EQ(Log().Events(), (std::vector<std::string>{"update", "read:Котёл"}));
  // The delegate is a local variable and the device lives on in FSet, so the pointer has to be
  // taken out before the test returns.
  device->VisualDelegates().clear();
}

TEST_F(PollCycle, WindowsAndOPCServersAreUpdatedOnTheMainThreadInOrder) {
  TPollDevice* device = FSet.Make<TPollDevice>("Котёл");
  device->SetCommunicationTerminal(std::make_shared<TUSBTerminal>());
  TRecordingDelegate delegate;
  TRecordingOPCServer server;
  device->VisualDelegates().push_back(&delegate);
  AddOPCServerObject(&server);

  device->StartPolling();
  // The fifth event is the DA2 of the first poll, after start, update, read and update. The clock
  // is not advanced, so no second poll adds a read before the stop.
  ASSERT_TRUE(WaitUntil([] { return Log().Events().size() >= 5; }, 10s));
  device->StopPolling();
  RemoveOPCServerObject(&server);
  device->VisualDelegates().clear();
  // The start and the end of polling run on the main thread itself. The
  // update the poll posts as it begins waits for the device's monitor, which
  // the poll holds, and runs with the one posted at its end: the windows see
  // the whole poll.
  EXPECT_EQ(Log().Events(),
            (std::vector<std::string>{"start:Котёл", "update", "read:Котёл", "update", "DA2", "AE", "end:Котёл", "update"}));
}

// A client called back from one server object may let go of another (its
// last reference frees it): the poll must not call the freed one.
TEST_F(PollCycle, AServerObjectFreedByAnotherOnesCallbackIsNotCalled) {
  TPollDevice* device = FSet.Make<TPollDevice>("Котёл");
  device->OnStartPoll(nullptr);
  struct TFreeing : IOPCServerObject {
    // Points to the test's own unique_ptr, so the callback can free the second server and the test
    // can see afterwards that it is gone.
    std::unique_ptr<TRecordingOPCServer>* Other = nullptr;
    void UpdateDataAccess2(TDevice&) override {
      Log().Add("DA2");
      if (*Other) {
        // Taken off the list first and freed second, so the list does not hold a pointer to a
        // destroyed object.
        RemoveOPCServerObject(Other->get());
        Other->reset();
      }
    }
    void UpdateAlarmsEvents(TDevice&) override { Log().Add("AE"); }
  };
  auto second = std::make_unique<TRecordingOPCServer>();
  TFreeing first;
  first.Other = &second;
  // This one must be added first: its callback then frees the second server before that one's turn
  // has come.
  AddOPCServerObject(&first);
  AddOPCServerObject(second.get());
  Log().Clear();

  device->PollDevice();
  RemoveOPCServerObject(&first);
  EXPECT_EQ(second, nullptr);
  // Both servers log the same words, so a single DA2 and a single AE prove that the second one was
  // not called.
  EXPECT_EQ(Log().Events(), (std::vector<std::string>{"read:Котёл", "DA2", "AE"}));
}

TEST_F(PollCycle, APollNeverWaitsForTheMainThreadAndPostsAnUpdateOnlyWhenSomethingObservesTheDevice) {
  // The main thread does not drain its queue while the polls run: a poll
  // that handed over and waited would never end.
  TPollDevice* device = FSet.Make<TPollDevice>("Котёл");
  TChannel* channel = AddChannel(*device, "Канал");
  TParameter* parameter = AddParameter<TTextParameter>(*channel, "Параметр");
  auto pollOffTheMainThread = [&] {
    // The poll needs a thread of its own, because on the main thread it could do the update
    // directly. The future's destructor waits for the poll to end.
    std::future<void> poll = std::async(std::launch::async, [device] { device->PollDevice(); });
    const bool ended = poll.wait_for(10s) == std::future_status::ready;
    // Reached when the poll is stuck. Waiting this way keeps the main thread's queue moving, so a
    // poll that waits for it can finish and the test fails instead of hanging in the future's
    // destructor.
    if (!ended) WaitUntil([&] { return poll.wait_for(0s) == std::future_status::ready; }, 10s);
    return ended;
  };
  EXPECT_TRUE(pollOffTheMainThread());
  // Nothing observes the device yet, so the poll must leave the queue empty.
  EXPECT_EQ(PendingVisualUpdates(), 0u);

  struct TObserver {
    const char* What;
    std::function<void(TRecordingDelegate*)> Add, Remove;
    std::vector<std::string> Events;
  };
  TRecordingDelegate delegate;
  TRecordingOPCServer server;
  // A window may watch the device, one of its channels or a parameter, and each of these alone
  // must be enough to cause an update. The OPC server watches no particular object and gets its
  // two calls instead.
  const TObserver observers[] = {
      {"a window on the device", [&](auto* d) { device->VisualDelegates().push_back(d); },
       [&](auto*) { device->VisualDelegates().clear(); }, {"update"}},
      {"a window on a channel", [&](auto* d) { channel->VisualDelegates().push_back(d); },
       [&](auto*) { channel->VisualDelegates().clear(); }, {"update"}},
      {"a window on a parameter", [&](auto* d) { parameter->VisualDelegates().push_back(d); },
       [&](auto*) { parameter->VisualDelegates().clear(); }, {"update"}},
      {"an OPC server", [&](auto*) { AddOPCServerObject(&server); }, [&](auto*) { RemoveOPCServerObject(&server); },
       {"DA2", "AE"}},
  };
  for (const TObserver& o : observers) {
    SCOPED_TRACE(o.What);
    o.Add(&delegate);
    Log().Clear();
    // Three polls while the main thread is busy: one update waits for it.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pollOffTheMainThread());
    // The second and third poll find an update already waiting and add no other.
    EXPECT_EQ(PendingVisualUpdates(), 1u);
    CheckSynchronize();
    EXPECT_EQ(PendingVisualUpdates(), 0u);
    // The three reads come first and the observer's events once after them, because the queue was
    // not served until all polls were over.
    std::vector<std::string> expected(3, "read:Котёл");
    expected.insert(expected.end(), o.Events.begin(), o.Events.end());
    EXPECT_EQ(Log().Events(), expected);
    // Leaves the device unobserved again, so the next case is tested with its own observer alone.
    o.Remove(&delegate);
  }
}

TEST_F(PollCycle, StartStopStartJournalsInOrderAndResetsTheFirstPoll) {
  TPollDevice* device = FSet.Make<TPollDevice>("Котёл");
  device->SetCommunicationTerminal(std::make_shared<TUSBTerminal>());
  device->Script = [](TPollDevice&) { return false; };
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    // Entered tells the test that a poll has begun and Gate holds that poll until the test lets it
    // go. Both are made anew per start, since the old ones have already been signalled.
    device->Entered = std::make_shared<TEvent>(true, false);
    device->Gate = std::make_shared<TEvent>(true, false);
    device->StartPolling();
    ASSERT_EQ(device->Entered->WaitFor(10000), TWaitResult::wrSignaled);
    // On the second start the event was already set by the first run, so this also shows that
    // starting clears it.
    EXPECT_FALSE(device->FirstPollEvent().IsSet());  // the first poll is under way
    device->Gate->SetEvent();
    // Polls runs on across starts, giving 1 and 2 in the first round and 3 and 4 in the second.
    // PollCounter begins again at each start and is 2 both times.
    ASSERT_TRUE(WaitUntil([&] { return device->Polls == 2 * start - 1; }, 10s));
    EXPECT_TRUE(device->FirstPollEvent().IsSet());
    // Time stands still until here; this step makes the second poll due.
    FClock.Advance(1000);
    ASSERT_TRUE(WaitUntil([&] { return device->Polls == 2 * start; }, 10s));
    device->StopPolling();
    EXPECT_EQ(device->PollCounter(), 2);  // since this start, failed polls included
    EXPECT_NE(device->LastPoll(), 0);
  }
  const std::vector<std::string> texts = FJournal.Texts(device->GUID());
  std::vector<std::string> startsAndStops;
  // The script fails every poll, so the journal holds error entries too. Only the texts that begin
  // with the words for polling the device are kept.
  for (const std::string& t : texts)
    if (t.find("Опрос прибора") == 0) startsAndStops.push_back(t);
  EXPECT_EQ(startsAndStops, (std::vector<std::string>{
                                "Опрос прибора \"Котёл\" {00001} запущен",
                                "Опрос прибора \"Котёл\" {00001} остановлен",
                                "Опрос прибора \"Котёл\" {00001} запущен",
                                "Опрос прибора \"Котёл\" {00001} остановлен",
                            }));
}

TEST_F(PollCycle, TheFullDocumentIsPublishedExceptBackToTheBrokerItCameFrom) {
  struct TCase {
    const char* Name;
    ICommunicationTerminalPtr Terminal;
    bool Export;
    bool Published;
  };
  // Publication is held back when host and port both match the exporter's broker, with the case of
  // the host ignored. A different port or host is enough to publish, and a terminal that is not
  // MQTT has nothing to match.
  const TCase cases[] = {
      {"the exporter's own broker", std::make_shared<TMQTTTerminal>("broker.local", 1883), true, false},
      {"another port", std::make_shared<TMQTTTerminal>("broker.local", 1884), true, true},
      {"the same host spelt in other case", std::make_shared<TMQTTTerminal>("Broker.LOCAL", 1883), true, false},
      {"another host", std::make_shared<TMQTTTerminal>("broker2.local", 1883), true, true},
      {"an instrument", std::make_shared<TSerialTerminal>("COM1"), true, true},
      {"export off", std::make_shared<TSerialTerminal>("COM1"), false, false},
  };
  TRecordingExporter exporter;
  SetMQTTExporter(&exporter);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Assigning a new value clears the counters and messages of the previous case but keeps the
    // address, so the registered pointer stays good.
    exporter = TRecordingExporter();
    TPollDevice* device = FSet.Make<TPollDevice>("Котёл");
    device->SetTechNumber("77001234");
    device->SetCommunicationTerminal(c.Terminal);
    device->SetDataExportMQTT(c.Export);
    device->SetDataExportMQTTQoS(2);
    device->OnStartPoll(nullptr);
    device->PollDevice();
    // There is no polling thread here, so the export step is called by hand after the poll.
    device->ProceedDataExport();
    const std::string document = device->FullJSON();
    device->OnEndPoll();

    // Whether the exporter is acquired depends on the export setting alone: for its own broker it
    // is still acquired and left once, though nothing is published.
    EXPECT_EQ(exporter.Acquired, c.Export ? 1 : 0);
    EXPECT_EQ(exporter.Left, c.Export ? 1 : 0);
    // ASSERT and not EXPECT, because the lines below read the first element and must not run on an
    // empty list.
    ASSERT_EQ(exporter.Published.size(), c.Published ? 1u : 0u);
    if (c.Published) {
      EXPECT_EQ(exporter.Published[0].Topic, "TALVO/77001234/full");
      EXPECT_EQ(exporter.Published[0].Message, document);
      EXPECT_EQ(exporter.Published[0].QoS, 2);
      EXPECT_TRUE(exporter.Published[0].Retain);
    }
  }

  // A failing export is journalled by the thread; the poll itself stands.
  exporter = TRecordingExporter();
  exporter.Throw = true;
  TPollDevice* device = FSet.Make<TPollDevice>("Котёл");
  device->SetDataExportMQTT(true);
  // This case needs the real thread, since it is the thread that catches the exception and writes
  // the journal entry.
  device->StartPolling();
  ASSERT_EQ(device->FirstPollEvent().WaitFor(10000), TWaitResult::wrSignaled);
  device->StopPolling();
  // The exporter is a local variable, so it is unregistered after the thread has stopped and
  // before it goes out of scope.
  SetMQTTExporter(nullptr);
  const std::vector<std::string> texts = FJournal.Texts(device->GUID());
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Во время экспорта данных прибора \"Котёл\" {00001} произошла критическая ошибка: "
                      "\"broker gone\"!"),
            texts.end());
  // The read succeeded, so a broken export must not put the device into the error state.
  EXPECT_FALSE(device->Error());
}

}  // namespace
}  // namespace mrl::polltest
