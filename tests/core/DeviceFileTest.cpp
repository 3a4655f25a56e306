// Device files: a saved folder loads and saves back byte for byte, unknown kinds survive, bad files are skipped.
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/DeviceJournal.h"
#include "core/CoreFixtures.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace mrl::test {
namespace {

namespace fs = std::filesystem;

// Keyed by file name, so comparing two of these maps checks names, number of files and contents at
// once, whatever order the listing has. The name is appended straight to aFolder, which must
// therefore end with a separator.
std::map<std::string, std::string> FolderBytes(const std::string& aFolder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : ListFiles(aFolder)) files[name] = ReadFileBytes(aFolder + name);
  return files;
}

// Google Test builds a new fixture object for each test, so config_ exists before SetUp runs and
// is destroyed after the test body. The tests below expect exact values of Devices().Count(), so
// they rely on the list being empty when they begin.
class DeviceFileTest : public ::testing::Test {
 protected:
  // Kinds are looked up by the Identifier in a device file, so the test kinds must be registered
  // before a test body loads anything.
  void SetUp() override { RegisterTestKinds(); }
  TTempConfigFolder config_;
};

// Builds three devices of differing completeness, saves them, then compares the folder with itself
// after each clear, load and save. The checks on values at the end are there because equal bytes
// alone would not prove that the values reached the right members.
TEST_F(DeviceFileTest, SavedFolderLoadsAndSavesBackByteForByte) {
  std::unique_ptr<TTestDevice> fixture = MakeFixtureDevice();
  // Taken now because the pointer is moved into Devices() below and is null afterwards. The GUID
  // is the way back to this device once it has been reloaded.
  const TGUID fixtureGUID = fixture->GUID();
  auto passive = std::make_unique<TPassiveDevice>();
  passive->SetName("Passive");
  passive->SetCommunicationTerminal(std::make_shared<TCommunicationTerminal>());  // as the wizard sets it
  auto bare = std::make_unique<TTestDevice>();  // no channels, plain terminal
  bare->SetCommunicationTerminal(std::make_shared<TCommunicationTerminal>());
  // The value has to be at least 1000 here: a smaller one would be saved as it is, loaded as 1000
  // and saved back as different bytes.
  bare->SetPollPeriod(1000);  // a period below the least is read as the least
  Devices().Add(std::move(fixture));
  Devices().Add(std::move(passive));
  Devices().Add(std::move(bare));
  SaveDevices();
  const std::string folder = config_.DevicesFolder();
  const auto written = FolderBytes(folder);
  // One file per device. Stopping here keeps the comparisons below from passing on two empty
  // folders.
  ASSERT_EQ(written.size(), 3u);

  // The first pass loads what freshly built objects wrote, the second loads what loaded objects
  // wrote. Clearing first means that the count of 3 can come only from the files.
  for (int generation = 0; generation < 2; ++generation) {
    Devices().Clear();
    EXPECT_TRUE(LoadDevices().empty());
    ASSERT_EQ(Devices().Count(), 3u);
    SaveDevices();
    EXPECT_EQ(FolderBytes(folder), written) << "generation " << generation;
  }

  // What was loaded is the fixture, not only the same text.
  auto* device = dynamic_cast<TTestDevice*>(FindDevice(fixtureGUID));
  // The list was cleared in both passes, so this is an object made by the loader. The cast also
  // gives null if the file came back as another kind, and the assertion stops before the pointer
  // is used.
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Name(), "Котельная №1");
  EXPECT_EQ(device->WriteStatisticPattern(), TDevice::TWriteStatisticPattern::wspBySchedule);
  EXPECT_EQ(device->WriteStatisticSchedule().size(), 6u);
  // The sixth and last schedule entry carries the special last-day value, which has to survive as
  // itself and not as an ordinary day number.
  EXPECT_EQ(device->WriteStatisticSchedule()[5]->MonthDay, ScheduleLastMonthDay);
  EXPECT_EQ(device->Thresholds().size(), 5u);
  EXPECT_EQ(device->Parameters().size(), 4u);
  auto* terminal = dynamic_cast<TTestTerminal*>(device->CommunicationTerminal().get());
  ASSERT_NE(terminal, nullptr);
  EXPECT_EQ(terminal->FPort, "ttyUSB3");
  ASSERT_EQ(device->Notifications().size(), 1u);
  // The semicolon, the quotes and the equals sign can all carry meaning in INI text, so a value
  // holding them shows that it is neither cut nor unquoted.
  EXPECT_EQ(static_cast<TTestNotification&>(*device->Notifications()[0]).FText, "Порог; \"кавычки\" = и знак");
  auto* limit = dynamic_cast<TIntegerThreshold*>(device->Thresholds()[3]);
  ASSERT_NE(limit, nullptr);
  // The magnitude of INT64_MIN is one more than INT64_MAX, so a reader that parsed the digits as a
  // positive number and then negated it would fail here.
  EXPECT_EQ(limit->Value(), INT64_MIN);
  EXPECT_EQ(device->FExtra, "kind's own key");
  // The saved file starts with the UTF-8 byte order mark.
  EXPECT_EQ(ReadFileBytes(device->ConfigFile()).substr(0, 3), "\xEF\xBB\xBF");
}

// A device file as the writer lays it out, with sections of a terminal kind,
// a parameter kind and a notification kind that this build does not know.
const char* const kFileWithUnknownKinds =
    "\xEF\xBB\xBF"
    "[Device]\r\n"
    "Identifier={5D1A0C63-41E2-4B7C-9A3E-0F1D2C3B4A50}\r\n"
    "Name=Mixed\r\n"
    "TechNumber=00000042\r\n"
    "PollPeriod=5000\r\n"
    "WriteStatistic=0\r\n"
    "WriteStatisticPattern=0\r\n"
    "WriteStatisticPeriod=0\r\n"
    "Autostart=0\r\n"
    "Active=1\r\n"
    "DataExportMQTT=0\r\n"
    "DataExportMQTTQoS=0\r\n"
    "Extra=x\r\n"
    "\r\n"
    "[CommunicationTerminal]\r\n"
    "Terminal=TFutureTerminal\r\n"
    "Host=example.invalid\r\n"
    "Port=502\r\n"
    "\r\n"
    "[Channel0]\r\n"
    "GUID={0B0C0D0E-0000-4000-8000-000000000001}\r\n"
    "Name=Main\r\n"
    "Active=1\r\n"
    "\r\n"
    "[Channel0_Parameter0]\r\n"
    "Identifier={7A7E1F00-1111-4C2B-8D3E-000000000001}\r\n"
    "GUID={0B0C0D0E-0000-4000-8000-000000000002}\r\n"
    "Name=Known first\r\n"
    "Symbol=K1\r\n"
    "Description=\r\n"
    "Active=1\r\n"
    "Units=V\r\n"
    "Decimal=3\r\n"
    "\r\n"
    "[Channel0_Parameter0_Threshold0]\r\n"
    "GUID={0B0C0D0E-0000-4000-8000-000000000003}\r\n"
    "Active=1\r\n"
    "Significance=2\r\n"
    "Direction=1\r\n"
    "Value=3.5\r\n"
    "\r\n"
    "[Channel0_Parameter1]\r\n"
    "Identifier={0B0C0D0E-0000-4000-8000-0000000000CC}\r\n"
    "GUID={0B0C0D0E-0000-4000-8000-000000000004}\r\n"
    "Name=Unknown kind\r\n"
    "VariableName0=X0\r\n"
    "VariableGUID0={0B0C0D0E-0000-4000-8000-000000000002}\r\n"
    "Formula=X0*2\r\n"
    "\r\n"
    "[Channel0_Parameter1_Threshold0]\r\n"
    "GUID={0B0C0D0E-0000-4000-8000-000000000005}\r\n"
    "Value=1,5\r\n"
    "\r\n"
    "[Channel0_Parameter1_Threshold1]\r\n"
    "GUID={0B0C0D0E-0000-4000-8000-000000000006}\r\n"
    "\r\n"
    "[Channel0_Parameter2]\r\n"
    "Identifier={7A7E1F00-1111-4C2B-8D3E-000000000002}\r\n"
    "GUID={0B0C0D0E-0000-4000-8000-000000000007}\r\n"
    "Name=Known last\r\n"
    "Symbol=\r\n"
    "Description=\r\n"
    "Active=0\r\n"
    "Units=\r\n"
    "\r\n"
    "[Notification0]\r\n"
    "Identifier={00000000-0000-4000-8000-0000000000AA}\r\n"
    "Recipients=ops\r\n"
    "\r\n"
    "[Notification1]\r\n"
    "Identifier={7A7E1F00-2222-4C2B-8D3E-000000000001}\r\n"
    "Active=1\r\n"
    "Text=known\r\n"
    "\r\n";

// Loads the text above, which mixes known and unknown kinds, and expects the same bytes after a
// save. What the model cannot represent has to be kept beside it, together with its position among
// the known sections.
TEST_F(DeviceFileTest, SectionsOfUnknownKindsAreWrittenBackInPlace) {
  const std::string file = config_.DevicesFolder() + "{0B0C0D0E-0000-4000-8000-0000000000FF}.ini";
  AtomicWriteFile(file, kFileWithUnknownKinds);
  ASSERT_TRUE(LoadDevices().empty());
  ASSERT_EQ(Devices().Count(), 1u);
  TDevice& device = *Devices()[0];
  // The file has three parameter sections, but the middle one is of an unknown kind.
  // Channel0_Parameter2 therefore becomes index 1 in memory and must still be saved under its old
  // number.
  ASSERT_EQ(device.Parameters().size(), 2u);
  EXPECT_EQ(device.Parameters()[1]->Name(), "Known last");
  ASSERT_EQ(device.Notifications().size(), 1u);
  EXPECT_EQ(static_cast<TTestNotification&>(*device.Notifications()[0]).FText, "known");
  // In memory the unknown terminal is stood in for by the plain class, while its section is kept
  // for saving.
  EXPECT_EQ(CommunicationTerminalClassOf(device.CommunicationTerminal().get()), TCommunicationTerminal::StaticClass());

  SaveDevices();
  // The kept sections are not normalised: the unknown parameter's threshold keeps its comma in
  // 1,5, and the threshold with no Value stays without one.
  EXPECT_EQ(ReadFileBytes(file), kFileWithUnknownKinds);

  // A terminal chosen by the user replaces the unknown one for good.
  device.SetCommunicationTerminal(std::make_shared<TTestTerminal>());
  device.SaveDevice();
  const TMemIniFile saved(file, TIniEncoding::UTF8);
  EXPECT_EQ(saved.ReadString("CommunicationTerminal", "Terminal", ""), "TTestTerminal");
  // Host belonged to the unknown terminal. Its absence shows that the section was replaced and not
  // merged with the new one.
  EXPECT_FALSE(saved.ValueExists("CommunicationTerminal", "Host"));
  // Replacing the terminal drops only the terminal's kept section; the unknown parameter is still
  // written.
  EXPECT_EQ(saved.ReadString("Channel0_Parameter1", "Formula", ""), "X0*2");
}

// Loading one [Device] text into a fresh device of the test kind.
std::unique_ptr<TDevice> LoadText(const std::string& aText) {
  TMemIniFile ini;
  ini.SetText(aText);
  // A missing Identifier reads as GUID_NULL. An identifier with no registered class gives null,
  // which the callers assert against before using the device.
  TDeviceClass deviceClass = FindDeviceClass(ini.ReadGUID("Device", "Identifier", GUID_NULL));
  if (deviceClass == nullptr) return nullptr;
  std::unique_ptr<TDevice> device = deviceClass->Create();
  // Loads straight from memory: no file name is involved and the device is not added to Devices().
  device->LoadDevice(ini);
  return device;
}

// Each row holds one rule: a minimal file text and a check on the device loaded from it. The two
// prefixes differ only in the last digit of Identifier, which selects the polled or the passive
// test kind.
TEST_F(DeviceFileTest, LoadRulesOfTheDeviceFile) {
  const std::string test = "[Device]\nIdentifier={5D1A0C63-41E2-4B7C-9A3E-0F1D2C3B4A50}\n";
  const std::string passive = "[Device]\nIdentifier={5D1A0C63-41E2-4B7C-9A3E-0F1D2C3B4A51}\n";
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const TDevice&)> check;
  };
  // The legacy key counts polls, so 6 polls of 10000 ms give 60000. The pattern is cut to one
  // byte: 258 is 0x102, its low byte is 2, and that is wspBySchedule. The value 7 already fits in
  // a byte and stays 7 although it names no enumerator.
  const Case cases[] = {
      {"legacy period counts polls", test + "PollPeriod=10000\nWriteStatisticPatternEveryXValue=6\n",
       [](const TDevice& d) { EXPECT_EQ(d.WriteStatisticPeriod(), 60000); }},
      {"new period wins over the legacy key",
       test + "PollPeriod=10000\nWriteStatisticPeriod=5\nWriteStatisticPatternEveryXValue=6\n",
       [](const TDevice& d) { EXPECT_EQ(d.WriteStatisticPeriod(), 5); }},
      {"pattern outside the enumeration is kept", test + "WriteStatisticPattern=7\n",
       [](const TDevice& d) { EXPECT_EQ(static_cast<int>(d.WriteStatisticPattern()), 7); }},
      {"pattern takes the low byte", test + "WriteStatisticPattern=258\n",
       [](const TDevice& d) { EXPECT_EQ(d.WriteStatisticPattern(), TDevice::TWriteStatisticPattern::wspBySchedule); }},
      {"missing keys keep the kind's defaults", passive,
       [](const TDevice& d) {
         EXPECT_EQ(d.PollPeriod(), 777);
         // Neither write-period key: the legacy key's 0 polls.
         EXPECT_EQ(d.WriteStatisticPeriod(), 0);
         EXPECT_TRUE(d.Active());
       }},
      {"neither write-period key gives period 0", test + "PollPeriod=10000\n",
       [](const TDevice& d) { EXPECT_EQ(d.WriteStatisticPeriod(), 0); }},
      {"channels end at the first missing index", test + "[Channel0]\nName=A\n[Channel2]\nName=C\n",
       [](const TDevice& d) {
         // Channel1 is missing, so the search stops there and Channel2 is never reached. An ASSERT
         // inside a lambda leaves only the lambda, which still protects the index on the next
         // line.
         ASSERT_EQ(d.Channels().size(), 1u);
         EXPECT_EQ(d.Channels()[0]->Name(), "A");
       }},
      {"unknown notification skipped, next one loaded",
       test + "[Notification0]\nIdentifier={00000000-0000-4000-8000-0000000000AA}\n"
              "[Notification1]\nIdentifier={7A7E1F00-2222-4C2B-8D3E-000000000001}\nText=second\n",
       [](const TDevice& d) {
         // Unlike a missing index, an unknown Identifier does not end the list: Notification0
         // exists, so the search goes on to Notification1.
         ASSERT_EQ(d.Notifications().size(), 1u);
         EXPECT_EQ(static_cast<const TTestNotification&>(*d.Notifications()[0]).FText, "second");
       }},
      {"missing terminal section gives the plain terminal", test,
       [](const TDevice& d) {
         EXPECT_EQ(CommunicationTerminalClassOf(d.CommunicationTerminal().get()), TCommunicationTerminal::StaticClass());
       }},
  };
  for (const Case& c : cases) {
    // Adds the row's name to any failure message, since the rows share the same assertion lines.
    SCOPED_TRACE(c.name);
    std::unique_ptr<TDevice> device = LoadText(c.text);
    ASSERT_NE(device, nullptr);
    c.check(*device);
  }
}

// A period below the kind's least would poll without pause: it is read as
// the least, and the file's value is journalled once per load.
TEST_F(DeviceFileTest, PollPeriodBelowTheLeastIsReadAsTheLeastAndJournalled) {
  // The expected journal text below is Russian, so the language is fixed before anything is
  // journalled.
  TLanguageManager::GetInstance().SetRussianLanguage();
  const std::string test = "[Device]\nIdentifier={5D1A0C63-41E2-4B7C-9A3E-0F1D2C3B4A50}\nName=Котёл\nTechNumber=7\n";
  struct Case {
    const char* Stored;  // nullptr: no key (the default 0)
    int64_t Read;
    // True when exactly one entry is expected, false when there must be none.
    bool Journalled;
  };
  // 999 and 1000 sit on either side of the limit: a period equal to the least is accepted
  // silently, and only a smaller one is raised and journalled.
  const Case cases[] = {{"0", 1000, true}, {"-5", 1000, true}, {"999", 1000, true}, {nullptr, 1000, true},
                        {"1000", 1000, false}, {"60000", 60000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Stored ? c.Stored : "missing");
    // Created before LoadText because the entry is written during the load, and anew for each case
    // so that entries do not add up.
    polltest::TJournalCapture journal;
    std::unique_ptr<TDevice> device = LoadText(test + (c.Stored ? std::string("PollPeriod=") + c.Stored + "\n" : ""));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->PollPeriod(), c.Read);
    const std::vector<std::string> texts = journal.Texts(device->GUID());
    if (!c.Journalled) {
      EXPECT_TRUE(texts.empty());
      continue;
    }
    ASSERT_EQ(texts.size(), 1u);
    // The message quotes the value from the file, not the raised one. A missing key is quoted as
    // 0, the default it was read as.
    EXPECT_EQ(texts[0], std::string("Изменена конфигурация прибора \"Котёл\" {7}: период опроса ") +
                            (c.Stored ? c.Stored : "0") +
                            " мс в файле меньше наименьшего: прибор опрашивается раз в 1000 мс");
  }
  // A kind that is not polled keeps what it has.
  polltest::TJournalCapture journal;
  std::unique_ptr<TDevice> passive = LoadText("[Device]\nIdentifier={5D1A0C63-41E2-4B7C-9A3E-0F1D2C3B4A51}\n");
  // 777 is below the 1000 that applies to the polled kind, yet it is neither raised nor
  // journalled.
  EXPECT_EQ(passive->PollPeriod(), 777);
  EXPECT_TRUE(journal.Texts().empty());
}

TEST_F(DeviceFileTest, KindThatIsNotPolledSavesNeitherPeriodNorWriteKeys) {
  TPassiveDevice device;
  // Gives the device a schedule entry, so that the missing write keys below follow from the kind
  // and not from having nothing to save.
  device.WriteStatisticSchedule().push_back(std::make_unique<TSchedule>());
  TMemIniFile ini;
  device.SaveDevice(ini);
  // The comparison is with an ordered vector, so it fixes the order of the keys as well as their
  // names.
  EXPECT_EQ(ini.ReadSection("Device"),
            (std::vector<std::string>{"Identifier", "Name", "TechNumber", "Autostart", "Active", "DataExportMQTT",
                                      "DataExportMQTTQoS"}));

  TTestDevice polled;
  polled.SetWriteStatisticPattern(static_cast<TDevice::TWriteStatisticPattern>(7));
  polled.SaveDevice(ini);
  // The number is written as it is even though no enumerator has it, matching the load rule that
  // keeps such a value.
  EXPECT_EQ(ini.ReadString("Device", "WriteStatisticPattern", ""), "7");
  EXPECT_FALSE(ini.SectionExists("CommunicationTerminal"));  // a new device has none yet
}

// Puts one good file among others that are broken in different ways. One bad file must not stop
// the rest from loading, each has to be reported with its own reason, and a later save must leave
// them alone.
TEST_F(DeviceFileTest, FolderWithBadFilesLoadsTheGoodOneAndReportsTheOthers) {
  const std::string folder = config_.DevicesFolder();
  std::unique_ptr<TTestDevice> good = MakeFixtureDevice();
  // Writes the file without adding the device to Devices(), so the count checked after the load
  // comes from the loader alone. Path, bytes and GUID are copied before the object is released.
  good->SaveDevice();
  const std::string goodFile = good->ConfigFile();
  const std::string goodBytes = ReadFileBytes(goodFile);
  const TGUID goodGUID = good->GUID();
  good.reset();

  const std::string garbage = folder + "{11111111-1111-4111-8111-111111111111}.ini";
  // The length is given because the data contains zero bytes; without it the string would end at
  // the first one.
  AtomicWriteFile(garbage, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x01\x02", 18));
  const std::string unknownType = folder + "{22222222-2222-4222-8222-222222222222}.ini";
  // Well-formed text whose kind is not registered, so the reason must be UnknownType and not
  // Damaged.
  AtomicWriteFile(unknownType, "[Device]\r\nIdentifier={99999999-9999-4999-8999-999999999999}\r\nName=Future\r\n");
  const std::string truncated = folder + "{33333333-3333-4333-8333-333333333333}.ini";
  // Finds the first Identifier after the parameter's header and keeps five of its letters, so the
  // file ends in "Ident" with no equals sign. The Device section is still whole and the kind is
  // recognised, yet the file has to count as damaged.
  const std::size_t cut = goodBytes.find("Identifier", goodBytes.find("[Channel0_Parameter0]")) + 5;
  AtomicWriteFile(truncated, goodBytes.substr(0, cut));
  const std::string tooLarge = folder + "{44444444-4444-4444-8444-444444444444}.ini";
  AtomicWriteFile(tooLarge, "");
  // Extends the empty file to 65 MiB without writing the data. The expected reason is Failed, not
  // Damaged.
  fs::resize_file(tooLarge, 65 * 1024 * 1024);  // sparse
  // The same GUID in lower case is a second file only where file names are case-sensitive. The
  // file written by SaveDevice is the one to load, and this copy is the duplicate.
  const std::string sameGUIDOtherCase = folder + LowerCase(GUIDToString(goodGUID)) + ".ini";
  AtomicWriteFile(sameGUIDOtherCase, goodBytes);
  // The content is a valid device, but the name is not a GUID. It is expected neither in Devices()
  // nor among the skipped files.
  AtomicWriteFile(folder + "notes.ini", "[Device]\r\nIdentifier={5D1A0C63-41E2-4B7C-9A3E-0F1D2C3B4A50}\r\n");
  // Nothing reads a FIFO or a link to nothing: each is reported, and the FIFO
  // never holds the load up.
  const std::string fifo = folder + "{55555555-5555-4555-8555-555555555555}.ini";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string dangling = folder + "{66666666-6666-4666-8666-666666666666}.ini";
  fs::create_symlink(folder + "gone.ini", dangling);

  const std::vector<TSkippedDeviceFile> skipped = LoadDevices();

  ASSERT_EQ(Devices().Count(), 1u);
  EXPECT_EQ(Devices()[0]->GUID(), goodGUID);
  EXPECT_EQ(Devices()[0]->Parameters().size(), 4u);
  std::map<std::string, TSkippedDeviceFile::TReason> reasons;
  // Collected by file name, so the order of the reports does not matter, while comparing whole
  // maps still catches an extra or a missing one.
  for (const auto& s : skipped) reasons[s.FileName] = s.Reason;
  using R = TSkippedDeviceFile::TReason;
  EXPECT_EQ(reasons, (std::map<std::string, R>{{garbage, R::Damaged},
                                               {unknownType, R::UnknownType},
                                               {truncated, R::Damaged},
                                               {tooLarge, R::Failed},
                                               {fifo, R::Failed},
                                               {dangling, R::Failed},
                                               {sameGUIDOtherCase, R::Duplicate}}));
  for (const auto& s : skipped) {
    // Several files share the reason Failed, so only the message tells these causes apart.
    if (s.FileName == fifo) EXPECT_NE(s.Message.find("not a regular file"), std::string::npos) << s.Message;
    if (s.FileName == dangling) EXPECT_NE(s.Message.find("symbolic link to nothing"), std::string::npos) << s.Message;
  }

  // Saving the configuration touches none of the skipped files.
  const std::string truncatedBytes = ReadFileBytes(truncated);
  SaveDevices();
  EXPECT_EQ(ReadFileBytes(goodFile), goodBytes);
  EXPECT_EQ(ReadFileBytes(truncated), truncatedBytes);
  EXPECT_EQ(ReadFileBytes(unknownType),
            "[Device]\r\nIdentifier={99999999-9999-4999-8999-999999999999}\r\nName=Future\r\n");
}

// A byte order mark declares UTF-8, but the text after it contains invalid bytes. The file still
// loads, with the bad bytes replaced, so the names held in memory are valid UTF-8.
TEST_F(DeviceFileTest, ABOMFileWithBrokenUTF8GivesValidNames) {
  const std::string file = config_.DevicesFolder() + "{77777777-7777-4777-8777-777777777777}.ini";
  AtomicWriteFile(file, std::string("\xEF\xBB\xBF[Device]\r\nIdentifier={5D1A0C63-41E2-4B7C-9A3E-0F1D2C3B4A50}\r\n"
                                    "Name=Котёл\xC3\x28\r\nTechNumber=\x80\r\n"));
  ASSERT_TRUE(LoadDevices().empty());
  ASSERT_EQ(Devices().Count(), 1u);
  // 0xC3 opens a two-byte sequence, but 0x28 is a plain bracket and cannot continue it. Only the
  // first byte is replaced and the bracket survives. The lone 0x80 in TechNumber is replaced in
  // the same way.
  EXPECT_EQ(Devices()[0]->Name(), "Котёл\uFFFD(");
  EXPECT_EQ(Devices()[0]->TechNumber(), "\uFFFD");
}

// The GUID key inside the file differs from the file name on purpose, and the name has to win. The
// name is in lower case while the expected GUID is parsed from upper case, so reading it must
// ignore case.
TEST_F(DeviceFileTest, GUIDComesFromTheFileName) {
  const TGUID guid = StringToGUID("{ABCDEF01-2345-4678-9ABC-DEF012345678}");
  const std::string file = config_.DevicesFolder() + "{abcdef01-2345-4678-9abc-def012345678}.ini";
  AtomicWriteFile(file, "[Device]\r\nIdentifier={5D1A0C63-41E2-4B7C-9A3E-0F1D2C3B4A50}\r\nGUID={00000000-0000-4000-8000-000000000001}\r\n");
  std::unique_ptr<TDevice> device = TDevice::LoadDevice(file);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GUID(), guid);

  TMemIniFile noFile;
  noFile.SetText("[Device]\r\nIdentifier={5D1A0C63-41E2-4B7C-9A3E-0F1D2C3B4A50}\r\n");
  // With no file name to take a GUID from, each device must have one of its own, even when both
  // load the same text.
  TTestDevice a, b;
  a.LoadDevice(noFile);
  b.LoadDevice(noFile);
  EXPECT_FALSE(a.GUID().IsEmpty());
  EXPECT_NE(a.GUID(), b.GUID());
}

TEST_F(DeviceFileTest, DeviceWhoseDatabaseFailsIsJournalledAndStillLoaded) {
  std::string reported;
  // The handler captures a local variable by reference, so it must not outlive this test; the
  // reset after the load removes it.
  DeviceModelJournal().DeviceDatabaseInitializationException = [&](const TDevice& aDevice, const std::string& aMessage) {
    reported = aDevice.Name() + ": " + aMessage;
  };
  AtomicWriteFile(config_.DevicesFolder() + "{0B0C0D0E-0000-4000-8000-0000000000EE}.ini",
                  "[Device]\r\nIdentifier={5D1A0C63-41E2-4B7C-9A3E-0F1D2C3B4A52}\r\nName=Broken\r\n");
  // A failing database is not a reason to skip the file: the list of skipped files stays empty and
  // the failure arrives only through the handler.
  EXPECT_TRUE(LoadDevices().empty());
  DeviceModelJournal() = {};
  ASSERT_EQ(Devices().Count(), 1u);
  EXPECT_EQ(reported, "Broken: disk full");
}

}  // namespace
}  // namespace mrl::test
