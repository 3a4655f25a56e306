// Do the device commands reach the progress window and the questions through the desktop's user interface object?
#include <gtest/gtest.h>

#include <QWidget>

#include "communication/TalvoDeviceUserInterface.h"
#include "shell/DeviceCommandUI.h"
#include "widgets/WidgetsTestSupport.h"

namespace mrl {
namespace {

// The device commands reach the same window and questions through the
// desktop's user interface object.
TEST(DeviceCommandUI, DeviceCommandsGetTheProgressWindowAndQuestions) {
  test::TMessageRecorder messages;
  messages.Answer = false;
  auto ui = MakeDesktopDeviceCommandUserInterface();
  QWidget main;
  main.show();
  {
    auto progress = ui->CreateProgress("Загрузка", "Чтение", 4.0f, true);
    EXPECT_FALSE(main.isEnabled());
    progress->IncrementProgress(4.0f);
    EXPECT_FALSE(progress->Cancelled());
  }
  EXPECT_TRUE(main.isEnabled());
  EXPECT_FALSE(ui->Confirm("Очистить память?"));
  ASSERT_EQ(messages.Requests.size(), 1u);
  EXPECT_TRUE(messages.Requests[0].DefaultNo);
  ui->AnonymousThreadTerminated("нет связи");
  EXPECT_EQ(messages.Requests.back().Text, "нет связи");
}

}  // namespace
}  // namespace mrl
