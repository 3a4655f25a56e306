// Are the device's JSON documents byte for byte the wire format: keys in order, optional keys only when set, ids unsigned, numbers locale-free?
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "core/Config.h"
#include "core/DeviceDatabase.h"
#include "core/DeviceJSON.h"
#include "core/PollingThread.h"
#include "core/CoreFixtures.h"

namespace mrl::polltest {
namespace {

// The test clock starts at this value and the expected documents repeat it as a literal, so the
// two must change together. The statistics test advances the clock by 1000 after its first poll
// and therefore expects 1700000001000 in the second row.
constexpr int64_t kT0 = 1700000000000;

// A boiler-house device with ids that are easy to read: double, integer and
// plain parameters, an inactive parameter and an inactive channel; its poll
// sets a value on each, a warning on the device, an error on one parameter
// and makes another dormant.
TPollDevice* MakeFixture(TDeviceSet& aSet) {
  TPollDevice* device = aSet.Make<TPollDevice>("Котельная \"Юг\"", 3600000);
  // The "id" of a device is the first group of its GUID read as an unsigned number: FFFFFFFF
  // becomes 4294967295, where a signed 32-bit reading would print -1.
  device->SetGUID(StringToGUID("{FFFFFFFF-1234-4ABC-8DEF-0123456789AB}"));
  device->SetTechNumber("12345678");
  device->SetCommunicationTerminal(std::make_shared<TJSONTerminal>());
  TChannel* air = AddChannel(*device, "Воздух", 1);
  auto* t = AddParameter<TDoubleParameter>(*air, "Температура", 11);
  t->SetSymbol("T");
  t->SetDescription("в помещении");
  t->FUnits = "°C";
  auto* rh = AddParameter<TDoubleParameter>(*air, "Влажность", 12);
  rh->SetSymbol("RH");
  rh->FUnits = "%";
  rh->SetActive(false);
  auto* n = AddParameter<TIntegerParameter>(*air, "Импульсы", 13);
  n->SetSymbol("N");
  n->FUnits = "имп.";
  // This parameter gets no units here and no value from the script. Its expected entry has neither
  // "type" nor "units", while the double "P", also without units, still prints "units":"".
  auto* s = AddParameter<TTextParameter>(*air, "Состояние", 14);
  s->SetSymbol("S");
  auto* p = AddParameter<TDoubleParameter>(*air, "Давление", 15);
  p->SetSymbol("P");
  TChannel* counters = AddChannel(*device, "Счётчики", 2);
  counters->SetActive(false);
  auto* h = AddParameter<TIntegerParameter>(*counters, "Наработка", 21);
  h->SetSymbol("H");
  h->FUnits = "ч";
  // The assignments happen when the device is polled, so the documents read before the first poll
  // must not show them. The lambda holds plain pointers into the device's tree and may run only
  // while those parameters exist.
  device->Script = [t, rh, n, p, h](TPollDevice& d) {
    t->FValue = 23.45;
    // An inactive parameter is written with "inactive":true and no value, so this 40 must not turn
    // up in the documents.
    rh->FValue = 40;
    n->FValue = -5;
    p->FValue = 1.0;
    // Dormancy hides a value too: 1.0 was just set, but the entry ends with "dormant":true
    // instead.
    p->SetDormant(true);
    h->FValue = 7;
    // One call yields both "error":true and "errorString", and the 7 set above is left out. The
    // inactive channel around the parameter does not suppress these keys.
    h->SetError("нет ответа");
    d.SetWarningString("калибровка");
    return true;
  };
  return device;
}

// Holds settings without state, so the same text is expected before and after the poll, and the
// inactive channel is not marked. The adjacent raw literals are joined with nothing between them,
// so each comma and bracket has to stand inside a piece. In a raw literal \" remains two
// characters, which is the JSON escape for a quote.
const char* const kStructure =
    R"({"id":4294967295,"name":"Котельная \"Юг\"","techNumber":"12345678","channels":[)"
    R"({"id":1,"name":"Воздух","parameters":[)"
    R"({"id":11,"type":"double","name":"Температура","symbol":"T","units":"°C","description":"в помещении","decimal":1},)"
    R"({"id":12,"type":"double","name":"Влажность","symbol":"RH","units":"%","description":"","decimal":1},)"
    R"({"id":13,"type":"integer","name":"Импульсы","symbol":"N","units":"имп.","description":""},)"
    R"({"id":14,"name":"Состояние","symbol":"S","description":""},)"
    R"({"id":15,"type":"double","name":"Давление","symbol":"P","units":"","description":"","decimal":1}]},)"
    R"({"id":2,"name":"Счётчики","parameters":[)"
    R"({"id":21,"type":"integer","name":"Наработка","symbol":"H","units":"ч","description":""}]}]})";

// The structure plus the terminal and the "inactive" marks. There is no "stopped", because polling
// has been started, and no "timestamp", because no poll has finished yet.
const char* const kFullBefore =
    R"({"id":4294967295,"name":"Котельная \"Юг\"","techNumber":"12345678","communicationTerminal":"[JSON port] COM7","channels":[)"
    R"({"id":1,"name":"Воздух","parameters":[)"
    R"({"id":11,"type":"double","name":"Температура","symbol":"T","units":"°C","description":"в помещении","decimal":1},)"
    R"({"id":12,"type":"double","name":"Влажность","symbol":"RH","units":"%","description":"","decimal":1,"inactive":true},)"
    R"({"id":13,"type":"integer","name":"Импульсы","symbol":"N","units":"имп.","description":""},)"
    R"({"id":14,"name":"Состояние","symbol":"S","description":""},)"
    R"({"id":15,"type":"double","name":"Давление","symbol":"P","units":"","description":"","decimal":1}]},)"
    R"({"id":2,"name":"Счётчики","inactive":true,"parameters":[)"
    R"({"id":21,"type":"integer","name":"Наработка","symbol":"H","units":"ч","description":""}]}]})";

// The values document drops names, types and units and keeps ids with state. A parameter that has
// nothing to report shrinks to its bare id, as {"id":11} does.
const char* const kValuesBefore =
    R"({"id":4294967295,"channels":[{"id":1,"parameters":[{"id":11},{"id":12,"inactive":true},{"id":13},{"id":14},{"id":15}]},)"
    R"({"id":2,"inactive":true,"parameters":[{"id":21}]}]})";

const char* const kFullAfter =
    R"({"id":4294967295,"name":"Котельная \"Юг\"","techNumber":"12345678","communicationTerminal":"[JSON port] COM7",)"
    R"("timestamp":1700000000000,"warningString":"калибровка","channels":[)"
    R"({"id":1,"name":"Воздух","parameters":[)"
    R"({"id":11,"type":"double","name":"Температура","symbol":"T","units":"°C","description":"в помещении","decimal":1,"value":23.45},)"
    R"({"id":12,"type":"double","name":"Влажность","symbol":"RH","units":"%","description":"","decimal":1,"inactive":true},)"
    R"({"id":13,"type":"integer","name":"Импульсы","symbol":"N","units":"имп.","description":"","value":-5},)"
    R"({"id":14,"name":"Состояние","symbol":"S","description":""},)"
    R"({"id":15,"type":"double","name":"Давление","symbol":"P","units":"","description":"","decimal":1,"dormant":true}]},)"
    R"({"id":2,"name":"Счётчики","inactive":true,"parameters":[)"
    R"({"id":21,"type":"integer","name":"Наработка","symbol":"H","units":"ч","description":"","error":true,"errorString":"нет ответа"}]}]})";

// Carries the same state keys as the full document after the poll, so a change in how state is
// written has to be made in both strings.
const char* const kValuesAfter =
    R"({"id":4294967295,"timestamp":1700000000000,"warningString":"калибровка","channels":[)"
    R"({"id":1,"parameters":[{"id":11,"value":23.45},{"id":12,"inactive":true},{"id":13,"value":-5},{"id":14},{"id":15,"dormant":true}]},)"
    R"({"id":2,"inactive":true,"parameters":[{"id":21,"error":true,"errorString":"нет ответа"}]}]})";

// Members are destroyed in reverse order, so the devices in FSet go first, while the clock and the
// process state guard still exist. Keep FSet last.
class DeviceJSON : public ::testing::Test {
 protected:
  test::TProcessStateGuard FState;
  TTestClock FClock{kT0};
  TDeviceSet FSet;
};

TEST_F(DeviceJSON, TheDocumentsOfAStartedDeviceBeforeAndAfterItsFirstPoll) {
  // A blocker on the same port holds the thread, so the fixture is started
  // but not polled; a second blocker after it holds the thread again once the
  // fixture's poll is over.
  auto blocker = [&](const char* aName) {
    TPollDevice* d = FSet.Make<TPollDevice>(aName, 3600000);
    d->SetCommunicationTerminal(std::make_shared<TJSONTerminal>());
    d->Entered = std::make_shared<TEvent>(true, false);
    d->Gate = std::make_shared<TEvent>(true, false);
    return d;
  };
  TPollDevice* before = blocker("before");
  before->StartPolling();
  // Until this signal the thread might not be held yet, and the fixture could be polled before its
  // "before" documents are read. The time limit turns a hang into a failed test.
  ASSERT_EQ(before->Entered->WaitFor(10000), TWaitResult::wrSignaled);
  TPollDevice* device = MakeFixture(FSet);
  device->StartPolling();
  // Queued while the first blocker still holds the thread, so its turn comes after the fixture's.
  TPollDevice* after = blocker("after");
  after->StartPolling();

  EXPECT_EQ(device->FullJSON(), kFullBefore);
  EXPECT_EQ(device->StructureJSON(), kStructure);
  EXPECT_EQ(device->ValuesJSON(), kValuesBefore);

  before->Gate->SetEvent();
  // Entry into the second blocker's poll shows that the fixture's poll is over. The thread then
  // stays inside that blocker, so the device does not change while the three documents are read.
  ASSERT_EQ(after->Entered->WaitFor(10000), TWaitResult::wrSignaled);
  EXPECT_EQ(device->FullJSON(), kFullAfter);
  EXPECT_EQ(device->StructureJSON(), kStructure);
  EXPECT_EQ(device->ValuesJSON(), kValuesAfter);
  after->Gate->SetEvent();
}

// For a device that is not being polled, "stopped" appears while it is active and "inactive" takes
// its place once it is switched off; the two are not printed together. The error keys follow
// "stopped" and come before "channels".
TEST_F(DeviceJSON, ActivityAndPollingFlags) {
  TPollDevice* device = FSet.Make<TPollDevice>("D");
  device->SetGUID(StringToGUID("{00000001-0000-4000-8000-000000000000}"));
  device->SetTechNumber("7");
  EXPECT_EQ(device->FullJSON(), R"({"id":1,"name":"D","techNumber":"7","stopped":true,"channels":[]})");
  EXPECT_EQ(device->ValuesJSON(), R"({"id":1,"stopped":true,"channels":[]})");
  device->SetActive(false);
  EXPECT_EQ(device->FullJSON(), R"({"id":1,"name":"D","techNumber":"7","inactive":true,"channels":[]})");
  device->SetActive(true);
  device->SetError(true);
  device->SetErrorString("Ошибка связи!");
  EXPECT_EQ(device->ValuesJSON(), R"({"id":1,"stopped":true,"error":true,"errorString":"Ошибка связи!","channels":[]})");
}

TEST_F(DeviceJSON, DoublesAreWrittenInTheInvariantGeneralFormAndTextsEscaped) {
  struct TCase {
    double Value;
    const char* Text;  // null: no "value" key
  };
  // Numbers are rounded to 15 significant digits: 0.1 + 0.2 is stored as 0.30000000000000004 and
  // printed as 0.3, and 123456789012345678 becomes 1.23456789012346E17. The exponent has no plus
  // sign and no padding. JSON has no form for NaN or infinity, so those leave the key out.
  const TCase cases[] = {
      {23.45, "23.45"},
      {-0.1, "-0.1"},
      {100.0, "100"},
      {0.1 + 0.2, "0.3"},
      {1e-7, "1E-7"},
      {123456789012345678.0, "1.23456789012346E17"},
      {std::numeric_limits<double>::quiet_NaN(), nullptr},
      {std::numeric_limits<double>::infinity(), nullptr},
  };
  TPollDevice* device = FSet.Make<TPollDevice>("a\"b\\c\n\x01 ж");
  device->SetGUID(StringToGUID("{00000002-0000-4000-8000-000000000000}"));
  TChannel* channel = AddChannel(*device, "c", 3);
  auto* parameter = AddParameter<TDoubleParameter>(*channel, "p", 4);
  // Polled directly on this thread without StartPolling, which is why the document has a
  // "timestamp" and "stopped" at once. The loop below then changes the value without polling
  // again, so the timestamp stays the same.
  device->PollDevice();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text != nullptr ? c.Text : "no value");
    parameter->FValue = c.Value;
    // The fragment brings its own leading comma, so a case without a value leaves exactly
    // {"id":4}.
    const std::string value = c.Text != nullptr ? std::string(R"(,"value":)") + c.Text : "";
    EXPECT_EQ(device->ValuesJSON(),
              R"({"id":2,"stopped":true,"timestamp":1700000000000,"channels":[{"id":3,"parameters":[{"id":4)" + value +
                  "}]}]}");
  }
  const std::string escaped = R"({"id":2,"name":"a\"b\\c\n\u0001 ж",)";
  EXPECT_EQ(device->StructureJSON().substr(0, escaped.size()), escaped);
}

TEST_F(DeviceJSON, TheFirstDeviceTreeShowingTheDeviceIsNamed) {
  TPollDevice* device = FSet.Make<TPollDevice>("D");
  device->SetGUID(StringToGUID("{00000001-0000-4000-8000-000000000000}"));
  device->SetTechNumber("7");
  device->SetCommunicationTerminal(std::make_shared<TJSONTerminal>());
  // The lookup answers for whichever device is asked about. The tree's id follows the same rule as
  // a device's: 80000000 gives 2147483648, which would be negative as a signed 32-bit number. Both
  // tree keys belong to the full document and not to the structure.
  SetDevicesTreeFrameLookup([](const TDevice&, TDevicesTreeFrameInfo& aInfo) {
    aInfo.Caption = "Цех №2";
    aInfo.GUID = StringToGUID("{80000000-0000-4000-8000-000000000000}");
    return true;
  });
  EXPECT_EQ(device->FullJSON(), R"({"id":1,"name":"D","techNumber":"7","communicationTerminal":"[JSON port] COM7",)"
                                R"("devicesTreeName":"Цех №2","devicesTreeID":2147483648,"stopped":true,"channels":[]})");
  EXPECT_EQ(device->StructureJSON(), R"({"id":1,"name":"D","techNumber":"7","channels":[]})");
  // The lookup is set outside the fixture's objects; left in place, it would add tree keys to the
  // full documents of later tests.
  SetDevicesTreeFrameLookup(nullptr);
}

TEST_F(DeviceJSON, StatisticRowsCarryTheStoredValuesInTheirDecimals) {
  std::string pattern = (std::filesystem::temp_directory_path() / "mrl_json_XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string's own buffer, so from here on pattern holds the path
  // of the directory it created.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  SetConfigDirectoryOverride(pattern);
  {
    TPollDevice* device = FSet.Make<TPollDevice>("D");
    device->SetWriteStatistic(true);
    TChannel* channel = AddChannel(*device, "c", 1);
    auto* t = AddParameter<TDoubleParameter>(*channel, "T", 11);
    // This parameter never gets a value, and id 12 is absent from the expected rows.
    AddParameter<TTextParameter>(*channel, "S", 12);
    auto* n = AddParameter<TIntegerParameter>(*channel, "N", 13);
    device->InitializeDatabase();
    // Declared outside the loop because the script captures it by reference: the loop counter
    // decides which values a poll produces.
    int poll = 0;
    device->Script = [&](TPollDevice&) {
      t->FValue = poll == 0 ? 23.45 : 24.0;
      n->FValue = -5;
      // The second poll sets -5 and then an error, so its row keeps id 13 but has no value for it.
      if (poll == 1) n->SetError("нет ответа");
      return true;
    };
    for (poll = 0; poll < 2; ++poll) {
      device->PollDevice();
      ASSERT_TRUE(device->TimeToWriteToDatabase());
      device->WriteToDatabaseRealTime();
      // Advancing after the write puts the rows at kT0 and kT0 + 1000. The query's range ends
      // exactly on the second row, so the upper bound has to be inclusive.
      FClock.Advance(1000);
    }
    std::unique_ptr<TStatisticDataSet> query =
        device->QueryStatistic(device->Parameters(), kT0, kT0 + 1000, true, true, true, true);
    // Doubles come back as strings with one decimal, 23.45 as "23.5" and 24.0 as "24.0", where a
    // bare number would lose the trailing zero. Integers stay numbers.
    EXPECT_EQ(device->StatisticJSON(*query),
              (std::vector<std::string>{
                  R"({"timestamp":1700000000000,"parameters":[{"id":11,"value":"23.5"},{"id":13,"value":-5}]})",
                  R"({"timestamp":1700000001000,"parameters":[{"id":11,"value":"24.0"},{"id":13}]})",
              }));
    EXPECT_TRUE(query->Eof());
    EXPECT_EQ(device->StatisticJSON(*query).size(), 2u);  // read again from the first row
  }
  SetConfigDirectoryOverride("");
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace mrl::polltest
