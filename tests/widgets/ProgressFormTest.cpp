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

#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "widgets/MainThreadPump.h"
#include "widgets/ProgressForm.h"
#include "widgets/WidgetsTestSupport.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

TEST(ProgressForm, AWorkerPostsItsReportsAndNeverWaitsForTheMainThread) {
  TMainThreadPump pump(nullptr);
  QWidget main;
  main.show();
  auto form = std::make_unique<TProgressForm>(&main, "Резервное копирование", "Подготовка", 5.0f, true);
  // The main thread takes nothing from the queue while the worker reports:
  // the worker ends all the same, and what it left is one queued call that
  // shows its last word.
  std::thread worker([&] {
    form->ReinitializeIndicator("Шаг", 10.0f);
    for (int i = 0; i < 1000; ++i) form->IncrementProgress(0.01f);
    form->UpdateIndicator("Готово");
  });
  worker.join();
  EXPECT_FLOAT_EQ(form->Progress(), 0.0f);
  EXPECT_EQ(CheckSynchronize(), 1);
  EXPECT_FLOAT_EQ(form->Progress(), 10.0f);
  EXPECT_FLOAT_EQ(form->MaxProgress(), 10.0f);
  EXPECT_EQ(form->TextLabel->text().toStdString(), "Готово");
  // On the main thread a report shows at once.
  form->UpdateProgress("Половина", 5.0f);
  EXPECT_FLOAT_EQ(form->Progress(), 5.0f);
  // A report still queued when the window goes is dropped with it.
  std::thread late([&] { form->UpdateProgress("Поздно", 7.0f); });
  late.join();
  form.reset();
  EXPECT_EQ(CheckSynchronize(), 1);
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
