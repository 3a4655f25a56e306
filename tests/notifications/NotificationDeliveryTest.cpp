// Do delivery threads stay within their bound, refuse work once stopping, and journal a refused delivery instead of losing it silently?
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

}  // namespace
}  // namespace mrl::test
