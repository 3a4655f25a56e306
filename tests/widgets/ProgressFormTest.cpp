// Does the progress window take updates from a worker, honour Cancel, refuse to close, and give the other windows back as they were?
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/Thread.h"
#include "widgets/MainThreadPump.h"
#include "widgets/ProgressForm.h"
#include "widgets/WidgetsTestSupport.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

TEST(ProgressForm, WorkerFillsTheBarThroughTheMainThread) {
  TMainThreadPump pump(nullptr);
  QWidget main;
  main.show();
  auto form = std::make_unique<TProgressForm>(&main, "Резервное копирование", "Подготовка", 5.0f, true);
  std::atomic<bool> done{false};
  TAnonymousThread worker([&](TAnonymousThread&) {
    form->ReinitializeIndicator("Шаг", 10.0f);
    for (int i = 0; i < 10; ++i) form->IncrementProgress(1.0f);
    form->UpdateIndicator("Готово");
    done = true;
  });
  worker.Start();
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return done.load(); }, 10s));
  worker.WaitFor();
  EXPECT_FLOAT_EQ(form->Progress(), 10.0f);
  EXPECT_FLOAT_EQ(form->MaxProgress(), 10.0f);
  EXPECT_EQ(form->TextLabel->text().toStdString(), "Готово");
  form->UpdateProgress("Половина", 5.0f);
  EXPECT_FLOAT_EQ(form->Progress(), 5.0f);
}

TEST(ProgressForm, CancelIsHonouredAndCloseIsRefused) {
  QWidget main;
  main.show();
  int calls = 0;
  TProgressForm form(&main, "Поиск", "Идёт поиск", 100.0f, [&](TProgressForm* aSender) {
    EXPECT_EQ(aSender, &form);
    ++calls;
  });
  EXPECT_FALSE(form.Cancelled());
  EXPECT_FALSE(form.CancelButton->isHidden());
  QTest::mouseClick(form.CancelButton, Qt::LeftButton);
  EXPECT_TRUE(form.Cancelled());
  EXPECT_EQ(calls, 1);
  // The button stays; Escape answers like it.
  EXPECT_TRUE(form.CancelButton->isEnabled());
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(calls, 2);
  form.close();
  EXPECT_TRUE(form.isVisible());
  // A worker reads the flag without a lock.
  std::atomic<bool> seen{false};
  std::thread reader([&] { seen = form.Cancelled(); });
  reader.join();
  EXPECT_TRUE(seen.load());
}

TEST(ProgressForm, OtherWindowsAreDisabledWhileItLivesAndGivenBackAsTheyWere) {
  QWidget main, other, alreadyOff;
  main.show();
  other.show();
  alreadyOff.show();
  alreadyOff.setEnabled(false);
  {
    TProgressForm form(&main, "Служба", "Установка", false);
    EXPECT_FALSE(main.isEnabled());
    EXPECT_FALSE(other.isEnabled());
    EXPECT_TRUE(form.isEnabled());
    // A busy animation without Cancel: only the label and the animation, and
    // the window is as tall as they are.
    EXPECT_TRUE(form.ProgressBar->isHidden());
    EXPECT_TRUE(form.CancelButton->isHidden());
    EXPECT_FALSE(form.AniIndicator->isHidden());
    const QMargins m = form.layout()->contentsMargins();
    EXPECT_EQ(form.height(), form.TextLabel->sizeHint().height() + form.AniIndicator->sizeHint().height() + m.top() +
                                 m.bottom() + form.layout()->spacing());
  }
  EXPECT_TRUE(main.isEnabled());
  EXPECT_TRUE(other.isEnabled());
  EXPECT_FALSE(alreadyOff.isEnabled());
}

}  // namespace
}  // namespace mrl
