// Guards the host of the terminal frames: exactly the classes offered, a terminal of a class not offered, a second offer replacing the first frames, and the plain terminal when nothing is chosen.
#include <gtest/gtest.h>

#include "communication/ModbusTerminal.h"
#include "communication/TalvoTerminal.h"
#include "configui/DeviceFormsFixture.h"
#include "configui/device/CommunicationSettings.h"
#include "configui/terminals/TerminalFrameKit.h"

namespace mrl::configui::test {
namespace {

// The frames are registered before each test body, so that an offer of terminal classes can find
// the frame belonging to each.
class DeviceCommunicationSettings : public DeviceForms {
 protected:
  void SetUp() override {
    DeviceForms::SetUp();
    RegisterTerminalSettingsFrames();
  }
};

TEST_F(DeviceCommunicationSettings, NothingOfferedValidatesNothingAndMakesThePlainTerminal) {
  TCommunicationTerminalSettingsModel host;
  std::vector<TCommunicationTerminalClass> changes;
  // Set ahead of the offer, because the offer itself reports the change. With nothing to choose,
  // the one report carries a null class.
  host.SetOnChanged([&](TCommunicationTerminalClass c) { changes.push_back(c); });
  host.AdjustAvailableCommunicationTerminals({});
  EXPECT_TRUE(host.Offered().empty());
  EXPECT_EQ(host.SelectedIndex(), -1);
  EXPECT_EQ(host.VisibleCommunicationTerminalSettingsFrame(), nullptr);
  EXPECT_FALSE(host.Valid());
  EXPECT_FALSE(host.ViewState()["FindDevicesSpeedButton"].Visible);
  EXPECT_EQ(changes, std::vector<TCommunicationTerminalClass>{nullptr});  // the change runs in any case
  EXPECT_EQ(host.SetSettings()->ClassType(), TCommunicationTerminal::StaticClass());
}

TEST_F(DeviceCommunicationSettings, ATerminalOfAClassNotOfferedLeavesNoneChosen) {
  TCommunicationTerminalSettingsModel host;
  host.AdjustAvailableCommunicationTerminals(
      {TCommunicationTerminalModbusRTU::StaticClass(), TCommunicationTerminalModbusTCP::StaticClass()});
  // An offer selects its first class, so RTU is chosen before any terminal is loaded.
  EXPECT_EQ(host.SelectedCommunicationTerminalClass(), TCommunicationTerminalModbusRTU::StaticClass());
  TCommunicationTerminalModbusTCP tcp;
  tcp.SetHost("10.1.2.3");
  // Loading a terminal moves the selection to the terminal's own class, here from RTU to TCP.
  host.GetSettings(tcp);
  EXPECT_EQ(host.SelectedCommunicationTerminalClass(), TCommunicationTerminalModbusTCP::StaticClass());
  const auto made = host.SetSettings();
  // A fatal check: with a wrong class the cast below would throw, so the test ends here instead.
  ASSERT_EQ(made->ClassType(), TCommunicationTerminalModbusTCP::StaticClass());
  EXPECT_EQ(dynamic_cast<TCommunicationTerminalModbusTCP&>(*made).Host(), "10.1.2.3");
  EXPECT_NE(made.get(), &tcp);  // a new terminal; the caller's stays as it was

  TCommunicationTerminalTalvoCOM com;
  // TCP was selected until now. A class outside the offer clears the selection, so the old frame
  // cannot pass for the settings of this terminal.
  host.GetSettings(com);
  EXPECT_EQ(host.SelectedIndex(), -1);
  EXPECT_FALSE(host.Valid());
}

TEST_F(DeviceCommunicationSettings, ASecondOfferReplacesTheFramesAndAClassWithoutOneNeverValidates) {
  TCommunicationTerminalSettingsModel host;
  host.AdjustAvailableCommunicationTerminals({TCommunicationTerminalModbusTCP::StaticClass()});
  ASSERT_NE(host.FrameOf(TCommunicationTerminalModbusTCP::StaticClass()), nullptr);
  // The new offer drops the frame checked above, so a frame pointer must not be kept from one
  // offer to the next.
  host.AdjustAvailableCommunicationTerminals(
      {TCommunicationTerminal::StaticClass(), TCommunicationTerminalTalvoUDP::StaticClass()});
  EXPECT_EQ(host.FrameOf(TCommunicationTerminalModbusTCP::StaticClass()), nullptr);
  // Being selectable does not require a frame. The plain class takes index 0 as the first offered,
  // but with no frame to check the settings the host is not valid.
  EXPECT_EQ(host.SelectedIndex(), 0);  // the plain class: offered, without a frame
  EXPECT_EQ(host.VisibleCommunicationTerminalSettingsFrame(), nullptr);
  EXPECT_FALSE(host.Valid());
  host.Select(1);
  EXPECT_EQ(host.VisibleCommunicationTerminalSettingsFrame(), host.FrameOf(TCommunicationTerminalTalvoUDP::StaticClass()));
  // Needed beside the line above, which would also hold if both sides were null.
  EXPECT_NE(host.VisibleCommunicationTerminalSettingsFrame(), nullptr);
}

}  // namespace
}  // namespace mrl::configui::test
