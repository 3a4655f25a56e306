// The DA name space: browsing by position and filter, item identifiers, and the properties of items.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/CoreFixtures.h"
#include "core/Users.h"
#include "opcserver/OPCServer.h"
#include "opcserver/com/ClassTable.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Text.h"
#include "support/TestKinds.h"

namespace mrl::opc {
namespace {

using namespace com;

// Takes over the strings and the enumerator: each fetched string is freed here and the enumerator
// is released, so the caller must not touch it afterwards.
std::vector<std::string> Drain(IEnumString* aEnum) {
  std::vector<std::string> out;
  char16_t* got[4] = {};
  uint32_t fetched = 0;
  for (;;) {
    aEnum->Next(4, got, &fetched);
    for (uint32_t i = 0; i < fetched; ++i) {
      out.push_back(UTF16ToUTF8(got[i]));
      TaskMemFree(got[i]);
    }
    // A short batch ends the loop: six names come as 4 and 2. Exactly four names take one more
    // call, which fetches 0.
    if (fetched < 4) break;
  }
  aEnum->Release();
  return out;
}

// Items are identified by the text of their object's GUID, whereas moving down and GetItemID take
// browse names such as "(0) Main".
std::u16string Id(const IGUIDAble& aObject) { return UTF8ToUTF16(GUIDToString(aObject.GUID())); }

// One server object is reached through two interfaces, browse_ and properties_. The browse
// position is state of that object, so the calls within a test build on each other and their order
// matters. Device "Boiler [77]" holds channel Main with T and N, and channel Aux with P.
class OPCAddressSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before anything else is set up. TearDown compares with it, so a string, array or
    // variant that a test forgets to free fails that test.
    blocks_ = TaskMemOutstanding();
    test::RegisterTestKinds();
    OPCServerSettings() = {true, true, true, true};
    Users = std::make_unique<TUserList>();
    RegisterOPCServerClasses();
    device_ = static_cast<test::TTestDevice*>(Devices().Add(std::make_unique<test::TTestDevice>()));
    device_->SetName("Boiler");
    device_->SetTechNumber("77");
    // Comes back as property 6 in the properties test.
    device_->SetPollPeriod(5000);
    main_ = test::AddChannel(*device_, "Main");
    aux_ = test::AddChannel(*device_, "Aux");
    t_ = test::AddParameter<test::TTestDoubleParameter>(*main_, "");
    // The second argument is what browsing shows: "(0) T " for the first parameter of its channel,
    // with a blank at the end.
    t_->InitializeParameter("Temperature", "T", "");
    t_->SetUnits("°C");
    n_ = test::AddParameter<test::TTestIntegerParameter>(*main_, "");
    n_->InitializeParameter("Count", "N", "");
    p_ = test::AddParameter<test::TTestDoubleParameter>(*aux_, "");
    p_->InitializeParameter("Pressure", "P", "");
    EXPECT_EQ(CreateComInstance(CLSID_MRLOPCCOMServer, browse_), S_OK);
    EXPECT_EQ(browse_.As(properties_), S_OK);
  }
  void TearDown() override {
    // Both references go before the blocks are counted, since memory the server object still held
    // would count as outstanding.
    browse_.Reset();
    properties_.Reset();
    Users.reset();
    OPCServerSettings() = {};
    EXPECT_EQ(TaskMemOutstanding(), blocks_);
  }
  // An empty listing must still hand out an enumerator, with S_FALSE as its result; aResult lets a
  // test tell it from S_OK. The defaults filter nothing.
  std::vector<std::string> Browse(uint32_t aType, const char16_t* aFilter = u"", uint16_t aVt = VT_EMPTY,
                                  uint32_t aRights = 0, HRESULT* aResult = nullptr) {
    IEnumString* e = nullptr;
    const HRESULT r = browse_->BrowseOPCItemIDs(aType, aFilter, aVt, aRights, &e);
    if (aResult != nullptr) *aResult = r;
    EXPECT_NE(e, nullptr);
    return e != nullptr ? Drain(e) : std::vector<std::string>{};
  }
  // A failed call gives empty text, but so does the root, whose identifier is empty; only aResult
  // tells them apart.
  std::u16string ItemID(const char16_t* aName, HRESULT* aResult = nullptr) {
    char16_t* id = nullptr;
    const HRESULT r = browse_->GetItemID(aName, &id);
    if (aResult != nullptr) *aResult = r;
    std::u16string text = id != nullptr ? id : u"";
    TaskMemFree(id);
    return text;
  }

  test::TTempConfigFolder config_;
  polltest::TJournalCapture journal_;
  int64_t blocks_ = 0;
  test::TTestDevice* device_ = nullptr;
  TChannel *main_ = nullptr, *aux_ = nullptr;
  test::TTestDoubleParameter *t_ = nullptr, *p_ = nullptr;
  test::TTestIntegerParameter* n_ = nullptr;
  ComPtr<IOPCBrowseServerAddressSpace> browse_;
  ComPtr<IOPCItemProperties> properties_;
};

TEST_F(OPCAddressSpace, BrowsesByPositionFilterAndType) {
  HRESULT r = S_OK;
  EXPECT_TRUE(Browse(OPC_LEAF, u"", VT_EMPTY, 0, &r).empty());
  EXPECT_EQ(r, S_FALSE);
  EXPECT_EQ(Browse(OPC_BRANCH), std::vector<std::string>{"Boiler [77]"});
  // The flat listing goes depth first, each channel followed by its parameters. Numbers restart in
  // each channel, so P is "(0)" again.
  EXPECT_EQ(Browse(OPC_FLAT),
            (std::vector<std::string>{"Boiler [77]", "(0) Main", "(0) T ", "(1) N ", "(1) Aux", "(0) P "}));
  EXPECT_TRUE(Browse(OPC_FLAT, u"", VT_EMPTY, OPC_WRITEABLE, &r).empty());
  EXPECT_EQ(r, S_FALSE);

  ASSERT_EQ(browse_->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"Boiler [77]"), S_OK);
  EXPECT_EQ(Browse(OPC_BRANCH), (std::vector<std::string>{"(0) Main", "(1) Aux"}));
  // A refused move leaves the position where it was: the next call still goes down from the
  // device.
  EXPECT_EQ(browse_->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"(0) main"), E_INVALIDARG) << "names compare exactly";
  ASSERT_EQ(browse_->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"(0) Main"), S_OK);
  EXPECT_EQ(Browse(OPC_LEAF), (std::vector<std::string>{"(0) T ", "(1) N "}));
  // The type must equal the item's own: the double is listed for VT_R8 but not for VT_R4.
  EXPECT_EQ(Browse(OPC_LEAF, u"", VT_R8), std::vector<std::string>{"(0) T "});
  EXPECT_EQ(Browse(OPC_LEAF, u"", VT_I8), std::vector<std::string>{"(1) N "});
  EXPECT_TRUE(Browse(OPC_LEAF, u"", 4 /* VT_R4 */).empty());
  EXPECT_EQ(Browse(OPC_LEAF, u"(1)*"), std::vector<std::string>{"(1) N "});
  // For "(0) T " the star takes "(0) ", the set takes "T" and the question mark takes the final
  // blank. "(1) N " has no t or x before its blank.
  EXPECT_EQ(Browse(OPC_LEAF, u"*[tx]?"), std::vector<std::string>{"(0) T "}) << "case-insensitive sets";
  EXPECT_TRUE(Browse(OPC_BRANCH).empty());

  // The first step leads from the channel to the device and the second to the root, so the third
  // has nowhere to go.
  EXPECT_EQ(browse_->ChangeBrowsePosition(OPC_BROWSE_UP, nullptr), S_OK);
  EXPECT_EQ(browse_->ChangeBrowsePosition(OPC_BROWSE_UP, nullptr), S_OK);
  EXPECT_EQ(browse_->ChangeBrowsePosition(OPC_BROWSE_UP, nullptr), E_FAIL) << "already at the root";
  EXPECT_EQ(browse_->ChangeBrowsePosition(7, nullptr), E_FAIL);
}

TEST_F(OPCAddressSpace, ItemIdentifiersByPosition) {
  // Starts as a failure, so the S_OK below must come from the call.
  HRESULT r = E_FAIL;
  EXPECT_EQ(ItemID(u"", &r), u"");
  EXPECT_EQ(r, S_OK);
  EXPECT_EQ(ItemID(u"Boiler [77]"), Id(*device_));
  ItemID(u"Nobody [1]", &r);
  EXPECT_EQ(r, E_INVALIDARG);
  ASSERT_EQ(browse_->ChangeBrowsePosition(OPC_BROWSE_TO, Id(*main_).c_str()), S_OK);
  // An empty name stands for the current position itself.
  EXPECT_EQ(ItemID(u""), Id(*main_));
  EXPECT_EQ(ItemID(u"(1) N "), Id(*n_));
  // At a parameter: nothing below it, no identifier, no way up.
  ASSERT_EQ(browse_->ChangeBrowsePosition(OPC_BROWSE_TO, Id(*t_).c_str()), S_OK);
  EXPECT_TRUE(Browse(OPC_FLAT).empty());
  ItemID(u"", &r);
  EXPECT_EQ(r, E_FAIL);
  EXPECT_EQ(browse_->ChangeBrowsePosition(OPC_BROWSE_UP, nullptr), E_FAIL);
  EXPECT_EQ(browse_->ChangeBrowsePosition(OPC_BROWSE_TO, u"{00000000-0000-0000-0000-000000000001}"), E_INVALIDARG);
  // An empty identifier leads back to the root, even from a parameter, where moving up is refused.
  EXPECT_EQ(browse_->ChangeBrowsePosition(OPC_BROWSE_TO, u""), S_OK);
}

TEST_F(OPCAddressSpace, PropertiesOfParametersAndBranches) {
  uint32_t count = 0, *ids = nullptr;
  char16_t** descriptions = nullptr;
  uint16_t* types = nullptr;
  ASSERT_EQ(properties_->QueryAvailableProperties(Id(*n_).c_str(), &count, &ids, &descriptions, &types), S_OK);
  const std::vector<uint32_t> listed(ids, ids + count);
  EXPECT_EQ(listed, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 100, 101}));
  // The arrays run parallel to the identifiers: index 1 is property 2, the value, and index 2 is
  // property 3, the quality.
  EXPECT_EQ(types[1], VT_I8);
  EXPECT_EQ(types[2], VT_I2) << "the quality is advertised as a short";
  EXPECT_EQ(std::u16string(descriptions[2]), u"Item Quality");
  TaskMemFree(ids);
  FreeStrings(descriptions, count);
  TaskMemFree(types);
  ASSERT_EQ(properties_->QueryAvailableProperties(Id(*device_).c_str(), &count, &ids, &descriptions, &types), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ids, nullptr);

  struct Case {
    const char16_t* Item;
    HRESULT Result;
  };
  // Empty text, text that is no GUID and a GUID that names nothing are refused differently. The
  // calls ask for 0 properties, so the item is checked even then.
  const Case refused[] = {{u"", E_INVALIDARG}, {u"T", OPC_E_INVALIDITEMID},
                          {u"{00000000-0000-0000-0000-000000000001}", OPC_E_UNKNOWNITEMID}};
  TVariant* values = nullptr;
  HRESULT* errors = nullptr;
  // The last one, 9, is not among the listed properties and must fail alone, at index 7.
  const uint32_t asked[] = {1, 2, 3, 4, 6, 100, 101, 9};
  for (const Case& c : refused)
    EXPECT_EQ(properties_->GetItemProperties(c.Item, 0, asked, &values, &errors), c.Result);

  t_->SetValue(21.5);
  ASSERT_EQ(properties_->GetItemProperties(Id(*t_).c_str(), 8, asked, &values, &errors), S_OK);
  EXPECT_EQ(values[0], TVariant::I2(VT_R8));
  EXPECT_EQ(values[1], TVariant::R8(21.5));
  // The query above advertises VT_I2, so a reader has to go by the type in the variant itself.
  EXPECT_EQ(values[2], TVariant::I4(0x1C)) << "returned as a long; not polled";
  EXPECT_EQ(values[3], TVariant::Date(0)) << "never polled";
  EXPECT_EQ(values[4], TVariant::I4(5000));
  EXPECT_EQ(values[5], TVariant::BStr(u"°C"));
  EXPECT_EQ(values[6].Type, VT_BSTR);
  EXPECT_TRUE(values[7].Empty());
  EXPECT_EQ(errors[7], OPC_E_INVALID_PID);
  EXPECT_EQ(errors[1], S_OK);
  FreeVariants(values, 8);
  TaskMemFree(errors);

  // A channel has no properties: each entry is empty with its error.
  ASSERT_EQ(properties_->GetItemProperties(Id(*main_).c_str(), 2, asked, &values, &errors), S_OK);
  EXPECT_TRUE(values[0].Empty() && values[1].Empty());
  EXPECT_EQ(errors[0], OPC_E_INVALID_PID);
  FreeVariants(values, 2);
  TaskMemFree(errors);

  char16_t** itemIds = nullptr;
  ASSERT_EQ(properties_->LookupItemIDs(Id(*t_).c_str(), 2, asked, &itemIds, &errors), S_OK);
  EXPECT_EQ(std::u16string(itemIds[0]), u"");
  EXPECT_EQ(errors[1], OPC_E_INVALID_PID);
  FreeStrings(itemIds, 2);
  TaskMemFree(errors);
}

// A poll holds its device's monitor up to its peer's time-out (a peer that
// hangs holds it for long): the item value is read as it stands meanwhile,
// not after the poll.
TEST_F(OPCAddressSpace, TheItemValueIsReadWhileAPollHoldsTheDevice) {
  t_->SetValue(21.5);
  std::promise<void> held, release;
  std::shared_future<void> letGo = release.get_future().share();
  std::thread poll([&] {
    std::lock_guard<TMonitor> monitor(device_->Monitor());
    held.set_value();
    // The limit lets the thread end even if nobody releases it.
    letGo.wait_for(std::chrono::seconds(60));
  });
  // Without this wait the read could run before the monitor is taken, and the test would prove
  // nothing.
  held.get_future().wait();
  const uint32_t asked[] = {2};
  TVariant* values = nullptr;
  HRESULT* errors = nullptr;
  std::future<HRESULT> read = std::async(std::launch::async, [&] {
    return properties_->GetItemProperties(Id(*t_).c_str(), 1, asked, &values, &errors);
  });
  // Ten seconds is well below the poll's sixty, so a read that waits for the monitor shows up as
  // unanswered.
  const bool answered = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  // Joined before any ASSERT can leave the test: destroying a joinable std::thread ends the
  // program.
  poll.join();
  EXPECT_TRUE(answered) << "the read waited for the poll";
  ASSERT_EQ(read.get(), S_OK);
  EXPECT_EQ(values[0], TVariant::R8(21.5));
  EXPECT_EQ(errors[0], S_OK);
  FreeVariants(values, 1);
  TaskMemFree(errors);
}

TEST_F(OPCAddressSpace, SwitchedOffOrUnauthorisedCallsClearTheirResults) {
  OPCServerSettings().DA2Active = false;
  // A made-up non-null value, never dereferenced: finding null afterwards proves that the call
  // cleared it.
  IEnumString* e = reinterpret_cast<IEnumString*>(1);
  EXPECT_EQ(browse_->BrowseOPCItemIDs(OPC_FLAT, u"", VT_EMPTY, 0, &e), MRL_E_DA2DOWN);
  EXPECT_EQ(e, nullptr);
  // Switched on again so that the next refusal can only come from the missing log-on.
  OPCServerSettings().DA2Active = true;
  auto user = std::make_shared<TUser>(NewGUID());
  user->SetName("u");
  Users->Add(user);
  uint32_t organisation = 9;
  EXPECT_EQ(browse_->QueryOrganization(&organisation), E_ACCESSDENIED);
  EXPECT_EQ(organisation, 0u);
}

}  // namespace
}  // namespace mrl::opc
