// Which devices do LIST and DATA expose for each combination of full access, allowed devices and allowed windows, and does tcpserver.ini keep those settings?
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/IniFiles.h"
#include "remote/tcpjson/TCPServer.h"
#include "tests/remote/RemoteFixtures.h"

namespace mrl {
namespace {

using TJSON = nlohmann::ordered_json;

// Window W1 holds A, B, C; window W2 holds D; E is in no window. B and D
// share a technological number (B comes first in the device list).
class AccessTest : public ::testing::Test {
 protected:
  // W1 gets a GUID between A and B that belongs to no device. The expected list "A B C" therefore
  // also proves that such an entry is passed over without leaving a gap or an empty name. C is set
  // inactive so that the key-order test can look for that flag, and it still has to be listed and
  // served.
  void SetUp() override {
    A = test::AddDevice("A", "00000001", {}, false);
    B = test::AddDevice("B", "00000002", {}, false);
    C = test::AddDevice("C", "00000003", {}, false);
    D = test::AddDevice("D", "00000002", {}, false);
    E = test::AddDevice("E", "00000005", {}, false);
    C->SetActive(false);
    W1 = NewGUID();
    W2 = NewGUID();
    SetDevicesTreeFrames({{W1, "Цех 1", {A->GUID(), NewGUID(), B->GUID(), C->GUID()}}, {W2, "Цех 2", {D->GUID()}}});
  }
  // Runs the request through the OffMain helper and keeps the first line of the reply, which is
  // the whole answer for the list and data requests used here. The lambda writes to a local by
  // reference, so the helper must have finished it before this function returns.
  std::string Answer(const std::string& aRequest) {
    std::string line;
    test::OffMain([&] { line = FServer.ProceedJSONRequest(aRequest)[0]; });
    return line;
  }
  // "window: names" for each listed window.
  std::vector<std::string> Listed() {
    const TJSON answer = TJSON::parse(Answer(R"({"request":"list"})"));
    std::vector<std::string> out;
    // Windows and names are appended in the order in which the server sends them, so comparing the
    // result with a vector checks the order as well as the content.
    for (const TJSON& frame : answer["data"]) {
      std::string text = frame["caption"].get<std::string>() + ":";
      for (const TJSON& d : frame["devices"]) text += " " + d["name"].get<std::string>();
      out.push_back(text);
    }
    return out;
  }
  // A refused device and an unknown one both come back as false, so a test that cares about the
  // reason has to compare the error line itself. The number is pasted into the JSON without
  // escaping and must hold no quotes or backslashes.
  bool Served(const std::string& aTechNumber) {
    return TJSON::parse(Answer(R"({"request":"data","type":"structure","device":")" + aTechNumber + "\"}"))["success"] ==
           true;
  }

  // Declared before the server so that the temporary configuration exists when the server is built
  // and is still there when the server is destroyed.
  test::TTempConfig FConfig;
  TTCPServer FServer{0, "127.0.0.1"};
  TDevice *A, *B, *C, *D, *E;
  TGUID W1, W2;
};

TEST_F(AccessTest, ListAndDataFollowTheAccessMatrix) {
  struct TCase {
    const char* Name;
    bool Full;
    std::vector<TDevice*> Devices;
    std::vector<int> Trees;  // 1: W1, 2: W2
    std::vector<std::string> List;
    std::vector<std::string> ServedTechNumbers, RefusedTechNumbers;
  };
  // Allowing only B gives "Цех 1: B": the window appears with its one permitted device, and W2,
  // left with none, is dropped instead of being listed empty. Allowing only E gives an empty list,
  // yet 00000005 is served, because access to a device does not depend on a window holding it.
  const std::vector<TCase> cases = {
      {"defaults", false, {}, {}, {}, {}, {"00000001", "00000002", "00000003", "00000005"}},
      {"full", true, {}, {}, {"Цех 1: A B C", "Цех 2: D"}, {"00000001", "00000002", "00000003", "00000005"}, {}},
      {"one device", false, {B}, {}, {"Цех 1: B"}, {"00000002"}, {"00000001", "00000003", "00000005"}},
      {"window", false, {}, {1}, {"Цех 1: A B C"}, {"00000001", "00000002", "00000003"}, {"00000005"}},
      // D's number belongs to B first: D's window does not open B.
      {"shared number", false, {}, {2}, {"Цех 2: D"}, {}, {"00000002", "00000001"}},
      {"no window", false, {E}, {}, {}, {"00000005"}, {"00000001"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The same server goes through all the cases, so each one overwrites all three settings. If
    // one were left out, a permission from the case before would leak into the next.
    FServer.SetFullAccess(c.Full);
    std::vector<TGUID> devices, trees;
    for (TDevice* d : c.Devices) devices.push_back(d->GUID());
    for (int t : c.Trees) trees.push_back(t == 1 ? W1 : W2);
    FServer.SetAllowedDevices(devices);
    FServer.SetAllowedDevicesTrees(trees);
    EXPECT_EQ(Listed(), c.List);
    for (const std::string& n : c.ServedTechNumbers) EXPECT_TRUE(Served(n)) << n;
    for (const std::string& n : c.RefusedTechNumbers) EXPECT_FALSE(Served(n)) << n;
  }
  // The last case leaves E allowed, so everything is withdrawn again. With no rights at all, a
  // list request still succeeds with an empty array, while a data request gets the refusal text.
  FServer.SetFullAccess(false);
  FServer.SetAllowedDevices({});
  FServer.SetAllowedDevicesTrees({});
  EXPECT_EQ(Answer(R"({"request":"list"})"), "{\"success\":true,\"data\":[]}");
  EXPECT_EQ(Answer(R"({"request":"data","device":"00000001"})"), TCPServerErrorLine("Доступ к прибору запрещён!"));
}

TEST_F(AccessTest, ListedDevicesCarryTheirKeysInOrder) {
  FServer.SetFullAccess(true);
  // The ordered JSON type keeps the keys as they were sent. The plain one would sort them to
  // caption, devices, guid, and the comparison below could not see the real order.
  const TJSON answer = TJSON::parse(Answer(R"({"request":"list"})"));
  const TJSON& frame = answer["data"][0];
  std::vector<std::string> keys;
  for (auto it = frame.begin(); it != frame.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"devices", "caption", "guid"}));
  EXPECT_EQ(frame["guid"], GUIDToString(W1));
  // C is at index 2, not 3, because the GUID without a device takes no place in the answer.
  EXPECT_EQ(frame["devices"][2].dump(), R"({"name":"C","techNumber":"00000003","inactive":true})");
}

TEST_F(AccessTest, WindowsComeFromTheDevicesTreesFolder) {
  const auto folder = FConfig.Root() / "devicestrees";
  std::filesystem::create_directories(folder);
  // As the device-tree window saves itself: E and A under the root, E's
  // channel node between them.
  std::ofstream(folder / (GUIDToString(W2) + ".ini"))
      << "[AttachableFrame]\nGUID=" << GUIDToString(W2) << "\nCaption=Склад\nWidth=600\nHeight=400\n\n[Device0]\nGUID="
      << GUIDToString(E->GUID()) << "\n\n[Device1]\nGUID=" << GUIDToString(A->GUID()) << "\n\n[Node0]\nGUID="
      << GUIDToString(E->GUID()) << "\nExpanded=1\n\n[Node1]\nGUID=" << GUIDToString(NewGUID())
      << "\nExpanded=0\n\n[Node2]\nGUID=" << GUIDToString(A->GUID()) << "\nExpanded=0\n";
  // This file has neither a GUID key nor a GUID for its name, and loading has to get past it. Each
  // stream is a temporary that closes at the end of its statement, so both files are complete
  // before they are read.
  std::ofstream(folder / "notes.ini") << "[AttachableFrame]\nCaption=x\n";
  LoadDevicesTreeFrames();
  FServer.SetAllowedDevicesTrees({W2});
  // The names follow the numbering of the Device sections, E in Device0 and A in Device1, although
  // A was added to the device list first.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Склад: E A"}));
  EXPECT_TRUE(Served("00000005"));
  EXPECT_TRUE(Served("00000001"));
  EXPECT_EQ(Answer(R"({"request":"data","device":"00000003"})"), TCPServerErrorLine("Доступ к прибору запрещён!"));
  // The device documents name the window too.
  const TJSON document = TJSON::parse(E->FullJSON());
  EXPECT_EQ(document["devicesTreeName"], "Склад");
  // The document carries only the D1 field of the window's GUID, not the whole value.
  EXPECT_EQ(document["devicesTreeID"], W2.D1);
}

TEST_F(AccessTest, SettingsFileRoundTrips) {
  const std::string file = (FConfig.Root() / "tcpserver.ini").string();
  // The settings path has to lie under the temporary root, or the save below would write somewhere
  // else.
  EXPECT_EQ(TTCPServer::TCPServerConfigFile(), file);
  FServer.SetFullAccess(true);
  // A is given twice on purpose: a duplicate is not merged but saved under its own index, as
  // AllowedDevices0 and AllowedDevices1.
  FServer.SetAllowedDevices({A->GUID(), A->GUID()});
  FServer.SetAllowedDevicesTrees({W1});
  FServer.SaveTCPServer();
  TMemIniFile ini(file);
  EXPECT_EQ(ini.ReadSectionValues("TCPServer"),
            (std::vector<std::string>{"Active=0", "FullAccess=1", "AllowedDevices0=" + GUIDToString(A->GUID()),
                                      "AllowedDevices1=" + GUIDToString(A->GUID()),
                                      "AllowedDevicesTrees0=" + GUIDToString(W1)}));
  // A gap ends a list; an unreadable GUID reads as the empty one.
  std::ofstream(file) << "[TCPServer]\r\nFullAccess=0\r\nAllowedDevices0=junk\r\nAllowedDevices2=" << GUIDToString(B->GUID())
                      << "\r\n";
  TTCPServer loaded(0, "127.0.0.1");
  // Set to the opposite of what the file says, so that the false read back can only come from
  // loading.
  loaded.SetFullAccess(true);
  loaded.LoadTCPServer();
  EXPECT_FALSE(loaded.FullAccess());
  EXPECT_FALSE(loaded.Listening());
  // Index 0 holds junk and yields the empty GUID, index 1 is missing and stops the reading, so B
  // under index 2 is never reached. The result is one entry, not zero and not two.
  EXPECT_EQ(loaded.AllowedDevices(), std::vector<TGUID>{GUID_NULL});
  EXPECT_TRUE(loaded.AllowedDevicesTrees().empty());
}

}  // namespace
}  // namespace mrl
