// Do delivery threads stay within their bound, refuse work once stopping, journal a refused delivery instead of losing it silently, and journal a notification that keeps failing once a minute, counted?
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "notifications/NotificationDelivery.h"
#include "notifications/NotificationTestSupport.h"

namespace mrl::test {
namespace {

using N = TNotification::TNotificationType;

TEST(NotificationDelivery, BoundedRefusedWhenFullOrStoppingAndJournalled) {
  TLanguageManager::GetInstance().SetEnglishLanguage();
  TJournalCatcher journal;
  TDeliveryThreads threads(2);
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  auto blocked = [&] {
    std::unique_lock<std::mutex> l(lock);
    released.wait(l, [&] { return release; });
  };
  ASSERT_TRUE(threads.Start(blocked));
  ASSERT_TRUE(threads.Start(blocked));
  EXPECT_FALSE(threads.Start([] {}));
  EXPECT_EQ(threads.Running(), 2u);

  TWatchedDevice w;
  TRecordingNotification n(w.Device.get());
  TDelivery delivery{n.JournalSubject(), N::Disturbance};
  bool ran = false;
  Deliver(threads, delivery, [&] { ran = true; });  // the bound is reached
  {
    std::lock_guard<std::mutex> l(lock);
    release = true;
  }
  released.notify_all();
  EXPECT_TRUE(threads.WaitIdle(std::chrono::seconds(10)));
  EXPECT_TRUE(threads.Stop(std::chrono::seconds(1)));
  Deliver(threads, delivery, [&] { ran = true; });  // stopped
  EXPECT_FALSE(ran);
  const auto entries = journal.WaitFor(2);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].Text.find("Too many notification deliveries at once"), std::string::npos) << entries[0].Text;
  EXPECT_NE(entries[1].Text.find("Notification deliveries are stopped"), std::string::npos) << entries[1].Text;
  EXPECT_EQ(entries[1].Source, w.Device->GUID());

  // A Test runs on the caller's thread and lets its error through.
  EXPECT_THROW(Deliver(threads, {n.JournalSubject(), N::Test}, [] { throw std::runtime_error("x"); }),
               std::runtime_error);
}

// A notification with a short cooldown towards a dead server: 100 failed
// deliveries over 70 s give one entry pair at first and one counted entry a
// minute later, not 200 entries; another notification is counted apart, and
// the first delivery that goes through reports what was held back.
TEST(NotificationDelivery, RepeatedFailuresAreJournalledOnceAMinuteCounted) {
  TLanguageManager::GetInstance().SetEnglishLanguage();
  TSplitClock clock;
  SetClock(&clock);
  struct TRestore {
    ~TRestore() { SetClock(nullptr); }
  } restore;
  TJournalCatcher journal;
  TWatchedDevice w;
  TRecordingNotification n(w.Device.get());
  TDelivery a{n.JournalSubject(), N::Disturbance};
  TDelivery b = a;
  a.Subject.Description = "котёл";
  b.Subject.Description = "насос";
  auto fail = [] { throw std::runtime_error("server refused"); };
  for (int i = 0; i < 100; ++i) {
    RunDelivery(a, fail);
    clock.Advance(700);
  }
  RunDelivery(b, fail);
  RunDelivery(a, [] {});

  std::vector<std::string> texts;
  for (const TJournalEntry& e : journal.WaitFor(7)) texts.push_back(e.Text);
  ASSERT_EQ(texts.size(), 7u) << ::testing::PrintToString(texts);
  auto has = [](const std::string& aText, const std::string& aPart) { return aText.find(aPart) != std::string::npos; };
  // a: queued, failed; after a minute (86 deliveries later) the counted entry.
  EXPECT_TRUE(has(texts[0], "котёл") && !has(texts[0], "server refused")) << texts[0];
  EXPECT_TRUE(has(texts[1], "server refused") && !has(texts[1], "since the last entry")) << texts[1];
  EXPECT_TRUE(has(texts[2], "server refused (failed deliveries since the last entry: 85)")) << texts[2];
  // b: its own pair.
  EXPECT_TRUE(has(texts[3], "насос") && !has(texts[3], "server refused")) << texts[3];
  EXPECT_TRUE(has(texts[4], "насос") && has(texts[4], "server refused") && !has(texts[4], "since")) << texts[4];
  // a gets through: the 13 failures after the counted entry, then its queued entry.
  EXPECT_TRUE(has(texts[5], "котёл") && has(texts[5], "failed deliveries since the last entry: 13")) << texts[5];
  EXPECT_TRUE(has(texts[6], "котёл") && !has(texts[6], "server refused")) << texts[6];

  // Afresh after the success: the next failure is journalled at once.
  RunDelivery(a, fail);
  EXPECT_EQ(journal.WaitFor(9).size(), 9u);
}

}  // namespace
}  // namespace mrl::test
