// Do the TCP JSON and web servers show, open and refuse devices by the device-tree windows that the windows' own files name?
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/DevicesTreeFile.h"
#include "tests/remote/WebTestSupport.h"

namespace mrl {
namespace {

using TJSON = nlohmann::ordered_json;

// A window file as the tree window saves it, for one device with its nodes.
std::string WindowFile(const TGUID& aWindow, const std::string& aCaption, const TDevice& aDevice) {
  // The text starts with a UTF-8 byte order mark and uses CRLF line ends, so loading it also shows
  // that the reader copes with both.
  std::string text = "\xEF\xBB\xBF[AttachableFrame]\r\nGUID=" + GUIDToString(aWindow) + "\r\nCaption=" + aCaption +
                     "\r\nWidth=1024\r\nHeight=768\r\n\r\n[Device0]\r\nGUID=" + GUIDToString(aDevice.GUID()) +
                     "\r\n\r\n[Node0]\r\nGUID=" + GUIDToString(aDevice.GUID()) + "\r\nExpanded=1\r\n";
  // One counter runs through all levels, depth first. A device with one channel of two parameters
  // gives Node0 for the device, Node1 for the channel, and Node2 and Node3 for the parameters.
  // Only the Device section says what the window holds; the Node sections must not add devices.
  int node = 1;
  for (const auto& channel : aDevice.Channels()) {
    text += "\r\n[Node" + std::to_string(node++) + "]\r\nGUID=" + GUIDToString(channel->GUID()) + "\r\nExpanded=0\r\n";
    for (const auto& parameter : channel->Parameters())
      text += "\r\n[Node" + std::to_string(node++) + "]\r\nGUID=" + GUIDToString(parameter->GUID()) + "\r\nExpanded=0\r\n";
  }
  return text + "\r\n";
}

class DevicesTreeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto folder = S.FConfig.Root() / "devicestrees";
    std::filesystem::create_directories(folder);
    // Binary mode keeps the CRLF as written, where a text stream could on some platforms expand
    // the line feed once more. The file is named by the window's GUID and repeats it inside.
    std::ofstream(folder / (GUIDToString(S.W1) + ".ini"), std::ios::binary) << WindowFile(S.W1, "Цех 1", *S.A);
    std::ofstream(folder / (GUIDToString(S.W2) + ".ini"), std::ios::binary) << WindowFile(S.W2, "Цех 2", *S.B);
    // The station's directory comes from the files alone.
    SetDevicesTreeFrames({});
    // Must come after both files are written and the station's own windows are cleared. Otherwise
    // the tests could pass on windows that never came from a file.
    LoadDevicesTreeFrames();
  }
  std::string Answer(const std::string& aRequest) {
    std::string line;
    test::OffMain([&] { line = S.TCP.ProceedJSONRequest(aRequest)[0]; });
    return line;
  }

  test::TWebStation S;
};

TEST_F(DevicesTreeFilesTest, TheTCPServerListsAndOpensTheWindowsDevices) {
  S.TCP.SetAllowedDevicesTrees({S.W1});
  const TJSON list = TJSON::parse(Answer(R"({"request":"list"})"));
  // Stops the test here if the window is missing, since indexing an empty constant JSON array
  // below would be undefined.
  ASSERT_EQ(list["data"].size(), 1u) << list.dump();
  EXPECT_EQ(list["data"][0]["caption"], "Цех 1");
  EXPECT_EQ(list["data"][0]["guid"], GUIDToString(S.W1));
  ASSERT_EQ(list["data"][0]["devices"].size(), 1u);
  EXPECT_EQ(list["data"][0]["devices"][0]["name"], "A");
  // The window opens its device and no other.
  EXPECT_EQ(TJSON::parse(Answer(R"({"request":"data","type":"structure","device":"00000001"})"))["success"], true);
  EXPECT_EQ(Answer(R"({"request":"data","device":"00000002"})"), TCPServerErrorLine("Доступ к прибору запрещён!"));
  // Both documents are checked although W2 is not allowed to the TCP server: FullJSON is asked of
  // the device directly and names its window whatever a server may show. B has to give "Цех 2" and
  // W2's D1.
  for (TDevice* device : {S.A, S.B}) {
    const TJSON document = TJSON::parse(device->FullJSON());
    const bool first = device == S.A;
    EXPECT_EQ(document["devicesTreeName"], first ? "Цех 1" : "Цех 2");
    EXPECT_EQ(document["devicesTreeID"], (first ? S.W1 : S.W2).D1);
  }
}

TEST_F(DevicesTreeFilesTest, TheWebServerShowsTheWindowsOfItsUser) {
  if (!test::CurlPresent()) MRL_PEER_MISSING("curl is not installed");
  S.Server.Activate();
  ASSERT_TRUE(S.Server.Listening());
  // Every request signs in as the same user, so a difference in status comes from the page asked
  // for and not from the login.
  auto get = [&](const std::string& aPath) { return test::Curl({"-u", "viewer:pw", S.URL(aPath)}); };
  const std::string w1 = GUIDToString(S.W1), w2 = GUIDToString(S.W2), a = GUIDToString(S.A->GUID());
  const test::TCurlReply home = get("/");
  EXPECT_EQ(home.Status, 200);
  EXPECT_NE(home.Body.find("?request=frame&guid=" + w1), std::string::npos) << home.Body;
  EXPECT_NE(home.Body.find("Цех 1"), std::string::npos);
  // The GUID of W2 may not occur anywhere in the page, so even a link without a caption would fail
  // here.
  EXPECT_EQ(home.Body.find(w2), std::string::npos);
  const test::TCurlReply window = get("/?request=frame&guid=" + w1);
  EXPECT_EQ(window.Status, 200);
  EXPECT_NE(window.Body.find("?request=device&guid=" + a), std::string::npos) << window.Body;
  EXPECT_EQ(get("/?request=device&guid=" + a).Status, 200);
  // The viewer may not reach the other window or its device.
  EXPECT_EQ(get("/?request=frame&guid=" + w2).Status, 403);
  // B is asked for directly by its GUID, without following a link. Leaving it out of the pages is
  // not enough; the device request has to check the user's rights by itself.
  EXPECT_EQ(get("/?request=device&guid=" + GUIDToString(S.B->GUID())).Status, 403);
}

}  // namespace
}  // namespace mrl
