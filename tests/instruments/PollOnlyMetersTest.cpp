// Do the poll-only meters (TALVI-K block meters, T and TU thermohygrometers, NOLFA-4 G) read their locations in order, build the variant's parameters and apply their device status and per-value fault tables?
#include <gtest/gtest.h>

#include "communication/TalvoDeviceErrorStrings.h"
#include "core/Channel.h"
#include "core/LanguageManager.h"
#include "instruments/DeviceGULMA5.h"
#include "instruments/DeviceKAMUR9.h"
#include "instruments/DeviceKAMUR9KI.h"
#include "instruments/DeviceNOLFA4G.h"
#include "instruments/DeviceOSKEN23L3.h"
#include "instruments/DevicePortableThermometerLED.h"
#include "instruments/DevicePortableGasanalyzerLED.h"
#include "instruments/DeviceTalviBlockDIN18.h"
#include "instruments/DeviceThermohygrometerT.h"
#include "instruments/support/FakeHid.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"

namespace mrl {
namespace {

using itest::FindDouble;
using itest::TFakeTalvoInstrument;

// Polls meters that are tested without an archive, first over fake terminals and at the end over
// the real terminal classes. The tests put values and status bytes into the fake instrument, build
// a model from its features, poll it and compare the read log, the error texts and the values.
// Cases that expect untouched values build a new device, because a value from an earlier poll
// would hide the difference. The fixture's instrument starts in COM mode, so a test using USB()
// switches the mode before it builds a model.
class PollOnly : public ::testing::Test {
 protected:
  // The language is held by a singleton that outlives the test. Resetting it here also covers a
  // test that stops at a failed assertion while English is selected.
  void TearDown() override { TLanguageManager::GetInstance().SetRussianLanguage(); }
  std::shared_ptr<itest::TFakeCOMTerminal> COM() { return std::make_shared<itest::TFakeCOMTerminal>(instrument); }
  std::shared_ptr<itest::TFakeUSBTerminal> USB() { return std::make_shared<itest::TFakeUSBTerminal>(instrument); }
  static bool Poll(TDevice& aDevice) {
    // Messages are dropped first because some tests poll one device repeatedly, and texts from the
    // previous case would otherwise mix with the new ones.
    aDevice.DropErrors();
    aDevice.DropWarnings();
    aDevice.DropInfos();
    return aDevice.ReadDevice();
  }
  // Reads after the identification of the first poll.
  std::vector<std::string> Reads() const {
    std::vector<std::string> texts = instrument->LogTexts();
    // A first poll logs an identification "I" before its reads and later ones may not, so only a
    // leading "I" is removed. That lets one expected list serve both.
    if (!texts.empty() && texts.front() == "I") texts.erase(texts.begin());
    return texts;
  }
  itest::TTempFolders folders;
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>(TFakeTalvoInstrument::TMode::COM);
};

// ---- TALVI-K block meters --------------------------------------------------

TEST_F(PollOnly, TalviAliasesNameTheGasAndChooseOneParameterEach) {
  const std::vector<TDeviceAlias> aliases = TDeviceTalviBlockDIN18::DeviceAliases();
  ASSERT_EQ(aliases.size(), 10u);
  EXPECT_EQ(aliases[0].Name, "ТАЛВИ-К-М (CH₄)");
  EXPECT_EQ(aliases[7].Name, "ТАЛВИ-К-М (SO₂)");
  EXPECT_EQ(aliases[8].Name, "ТАЛВИ-К-ЗК");
  EXPECT_EQ(aliases[9].Description,
            "Измеритель освещённости ТАЛВИ, представляющий собой прибор в светлом металлическом корпусе без "
            "индикатора.");
  for (const TDeviceAlias& a : aliases) EXPECT_EQ(a.Category, 14);
  TLanguageManager::GetInstance().SetEnglishLanguage();
  // Alias names are looked up on each call, so the list has to be fetched again after the language
  // changes.
  EXPECT_EQ(TDeviceTalviBlockDIN18::DeviceAliases()[4].Name, "TALVI-K-M (NH₃)");
  TLanguageManager::GetInstance().SetRussianLanguage();

  struct TCase {
    int Feature;
    TDoubleParameterType First;
  };
  // One feature is picked from each kind of meter. Only feature 8, the dust meter, yields two
  // parameters, at addresses 0 and 4; the others have a single one at 0.
  const TCase cases[] = {{0, TDoubleParameterType::dptCH4PercentTwo},  {2, TDoubleParameterType::dptCO2PPMZero},
                         {7, TDoubleParameterType::dptSO2MGM3One},     {8, TDoubleParameterType::dptPM25},
                         {9, TDoubleParameterType::dptIlluminanceLuxOne}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Feature);
    auto device = itest::NewModel<TDeviceTalviBlockDIN18>(COM(), {c.Feature});
    const std::vector<TParameter*> p = device->Parameters();
    ASSERT_EQ(p.size(), c.Feature == 8 ? 2u : 1u);
    // A parameter of the expected type is created just for its name, so the test compares types
    // without repeating the texts.
    auto probe = TTalvoDoubleParameter::CreateParameter(device->Channels()[0].get(), c.First);
    EXPECT_EQ(p[0]->Name(), probe->Name());
    EXPECT_EQ(FindDouble(*device, 0), p[0]);
    EXPECT_EQ(FindDouble(*device, 4) != nullptr, c.Feature == 8);
  }
  // Poll only: the plain menu, without the statistic items of a model with an archive.
  auto device = itest::NewModel<TDeviceTalviBlockDIN18>(COM(), {0});
  auto archived = itest::NewModel<TDeviceDARBEN3F8>(COM());
  // Counts are compared rather than listed, which keeps the check valid when commands common to
  // both models are added.
  EXPECT_LT(device->DeviceControlCommands().size(), archived->DeviceControlCommands().size());
}

TEST_F(PollOnly, TalviDustMeterStatusBytesFaultEachValueOnItsOwn) {
  instrument->SetF32('R', 0, 12.5f);
  instrument->SetF32('R', 4, 40.25f);
  struct TCase {
    uint8_t S144, S145;
    uint32_t Device;
    bool Result;
    std::string Error, Pm25, Pm10;  // error text or "" for the value
  };
  // Byte 144 belongs to address 0 and byte 145 to address 4. In the third case 0x0A sets bits 1
  // and 3, but only bit 1 gives a text. In the last one 0x406 sets bits 1, 2 and 10 of the device
  // word, and their three texts are joined with " + " in the order of the model's rules.
  const TCase cases[] = {
      {0x04, 0, 0, true, "", "Превышен допустимый диапазон измерений!", ""},
      {0xC0, 0, 0, true, "", "Ошибка пересчёта!", ""},
      {0x0A, 0x01, 0, true, "", "Пренижен допустимый диапазон измерений!", "Ошибка связи с преобразователем!"},
      {0x08, 0x20, 0, true, "", "", "Неверный тип преобзраователя!"},  // bit 3 is no fault here
      {0x04, 0, 0x400, false, "LSE-генератор неисправен!", "", ""},
      {0, 0, 0x406, false, "LSE-генератор неисправен! + Отсутствует конфигурация! + Информационная память неисправна!",
       "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.S144) << " " << c.Device);
    // A new device per case starts with raw values of 0, which the device-error cases rely on
    // below.
    auto device = itest::NewModel<TDeviceTalviBlockDIN18>(COM(), {kTalviFeatureDust});
    instrument->SetMemory('R', 144, {c.S144, c.S145});
    instrument->SetU32('R', 192, c.Device);
    instrument->ClearLog();
    EXPECT_EQ(Poll(*device), c.Result);
    // All three reads take place even when the device word reports an error, as that word is read
    // last.
    EXPECT_EQ(Reads(), (std::vector<std::string>{"R R:0+8", "R R:144+2", "R R:192+4"}));
    EXPECT_EQ(device->ErrorString(), c.Error);
    TTalvoDoubleParameter* pm25 = FindDouble(*device, 0);
    TTalvoDoubleParameter* pm10 = FindDouble(*device, 4);
    if (!c.Result) {
      EXPECT_TRUE(device->Error());
      // A device error keeps the values from being stored, although their block had already been
      // read.
      EXPECT_EQ(pm25->RawValue(), 0.0);
      continue;
    }
    EXPECT_EQ(pm25->ErrorString(), c.Pm25);
    EXPECT_EQ(pm25->Error(), !c.Pm25.empty());
    if (c.Pm25.empty()) EXPECT_DOUBLE_EQ(pm25->Value(), 12.5);
    EXPECT_EQ(pm10->ErrorString(), c.Pm10);
    if (c.Pm10.empty()) EXPECT_DOUBLE_EQ(pm10->Value(), 40.25);
  }
  // The illuminance meter reads the same locations and takes only R:0.
  instrument->SetMemory('R', 144, {0, 0xFF});
  instrument->SetU32('R', 192, 0);
  auto lux = itest::NewModel<TDeviceTalviBlockDIN18>(COM(), {kTalviFeatureIlluminance});
  instrument->ClearLog();
  ASSERT_TRUE(Poll(*lux));
  EXPECT_EQ(Reads(), (std::vector<std::string>{"R R:0+8", "R R:144+2", "R R:192+4"}));
  EXPECT_DOUBLE_EQ(FindDouble(*lux, 0)->Value(), 12.5);
  // Only exchanges at address 144 fail, which shows that losing the status bytes fails the whole
  // poll even though the value block was read.
  instrument->SetFailure([](const itest::TExchange& e, std::size_t) { return e.Address == 144; });
  EXPECT_FALSE(Poll(*lux));
}

// ---- T and TU ---------------------------------------------------------------

TEST_F(PollOnly, ThermohygrometerTVariantsAndStatusBits) {
  instrument->SetF32('R', 0, 21.5f);
  instrument->SetF32('R', 4, 47.0f);
  instrument->SetF32('R', 30, 755.0f);
  struct TCase {
    std::vector<int> Features;
    uint8_t Status;
    // temperature, R:4, pressure: "" value, "-" absent, else the error text
    std::string T, H, P;
  };
  const std::string sensor = "Сенсор неисправен!";
  // Bit 6 faults the values at R:4 and R:30 together, and bit 7 faults only temperature. 0xC0 sets
  // both bits and so faults all three. A bit whose values are absent from the variant has no
  // effect.
  const TCase cases[] = {
      {{3}, 0, "-", "-", ""},                   // ТАЛВИ-К-З: pressure only
      {{0}, 0x40, "", "-", "-"},                 // ТАЛВИ-К-Г: bit 6 affects nothing
      {{0, 1, 3}, 0x40, "", sensor, sensor},     // bit 6: humidity and pressure
      {{0, 2}, 0x80, sensor, "", "-"},           // bit 7: temperature only
      {{0, 1, 3}, 0xC0, sensor, sensor, sensor},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Features.size() << " " << int(c.Status));
    TDeviceFeatures features;
    for (int f : c.Features) features.Include(f);
    auto device = itest::NewModel<TDeviceThermohygrometerT>(COM(), features);
    instrument->SetMemory('R', 20, {c.Status});
    instrument->ClearLog();
    ASSERT_TRUE(Poll(*device));
    // The second read spans the status byte at 20 and the pressure at 30: 20 + 14 = 34, just past
    // the last pressure byte. The reads stay the same whichever features are chosen.
    EXPECT_EQ(Reads(), (std::vector<std::string>{"R R:0+8", "R R:20+14"}));
    EXPECT_EQ(device->ErrorString(), "");
    const std::pair<int32_t, std::string> expect[] = {{0, c.T}, {4, c.H}, {30, c.P}};
    const double values[] = {21.5, 47.0, 755.0};
    for (int i = 0; i < 3; ++i) {
      TTalvoDoubleParameter* p = FindDouble(*device, expect[i].first);
      // A dash means the variant must not have the parameter at all, which is different from
      // having it with an error.
      if (expect[i].second == "-") {
        EXPECT_EQ(p, nullptr) << i;
        continue;
      }
      ASSERT_NE(p, nullptr) << i;
      EXPECT_EQ(p->ErrorString(), expect[i].second) << i;
      if (expect[i].second.empty()) EXPECT_DOUBLE_EQ(p->Value(), values[i]) << i;
    }
  }
  const std::vector<TDeviceAlias> aliases = TDeviceThermohygrometerT::DeviceAliases();
  ASSERT_EQ(aliases.size(), 13u);
  EXPECT_EQ(aliases[12].Name, "ТАЛВИ-К-З");
  EXPECT_EQ(aliases[6].Description,
            "Термогигрометр ДАРБЕН-3, представляющий собой портативный прибор без индикатора.\r\nПрибор выполнен в "
            "светлом металлическом корпусе или в чёрном пластиковом корпусе.\r\nКорпус прибора имеет "
            "пылевлагозащиту (IP54)");
  // The dew point variant is told apart by its feature flag, since that is what BuildDevice()
  // receives.
  EXPECT_TRUE(aliases[8].Features.Contains(kThermohygrometerTDewPoint));
  EXPECT_EQ(aliases[8].Category, 1);
  EXPECT_EQ(TDeviceThermohygrometerT::DeviceType().MajorVersions, (std::vector<int32_t>{2}));
}

TEST_F(PollOnly, ThermohygrometerTURangeBeforeSensorAndFlashStopsThePoll) {
  instrument->SetF32('R', 0, -3.5f);
  instrument->SetF32('R', 4, 81.0f);
  struct TCase {
    uint8_t Status;
    bool Result;
    std::string Error, T, H;
  };
  const std::string range = "Значение вне допустимого диапазона!", sensor = "Сенсор неисправен!";
  // Each value has a range bit and a sensor bit, 5 and 7 for temperature, 4 and 6 for humidity,
  // and range wins when both are set. 0xF1 sets all four plus bit 0, which stops the poll before
  // any of them is looked at.
  const TCase cases[] = {
      {0, true, "", "", ""},
      {0xA0, true, "", range, ""},        // bits 5 + 7: the range test first
      {0x80, true, "", sensor, ""},
      {0x50, true, "", "", range},        // bits 4 + 6
      {0x40, true, "", "", sensor},
      {0xF1, false, "Информационная память неисправна!", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Status));
    auto device = itest::NewModel<TDeviceThermohygrometerTU>(COM(), {kThermohygrometerTUHumidity});
    instrument->SetMemory('R', 22, {c.Status});
    instrument->ClearLog();
    EXPECT_EQ(Poll(*device), c.Result);
    // One read of 24 bytes covers both values and the status byte at 22, so they come from the
    // same exchange.
    EXPECT_EQ(Reads(), (std::vector<std::string>{"R R:0+24"}));
    EXPECT_EQ(device->ErrorString(), c.Error);
    EXPECT_EQ(device->Error(), !c.Error.empty());
    TTalvoDoubleParameter* t = FindDouble(*device, 0);
    TTalvoDoubleParameter* h = FindDouble(*device, 4);
    if (!c.Result) {
      // Raw 0 instead of -3.5 shows that the poll stopped before storing values.
      EXPECT_EQ(t->RawValue(), 0.0);
      continue;
    }
    EXPECT_EQ(t->ErrorString(), c.T);
    EXPECT_EQ(h->ErrorString(), c.H);
    if (c.T.empty()) EXPECT_DOUBLE_EQ(t->Value(), -3.5);
    if (c.H.empty()) EXPECT_DOUBLE_EQ(h->Value(), 81.0);
  }
  auto dew = itest::NewModel<TDeviceThermohygrometerTU>(COM(), {kThermohygrometerTUDewPoint});
  ASSERT_EQ(dew->Parameters().size(), 2u);
  EXPECT_EQ(TDeviceThermohygrometerTU::DeviceAliases()[2].Description,
            "Гигрометр ЗУНАР-6, представляющий собой портативный прибор в металлическом корпусе с двухстрочным "
            "жидкокристаллическим индикатором.\r\nВзрывозащищённое исполнение.");
}

// ---- NOLFA-4 G --------------------------------------------------------------

TEST_F(PollOnly, NOLFA4ModesChooseIonOrRedoxAndStatusBytesFaultOneValue) {
  // The fixture starts in COM mode, but this model is used over USB, so the mode changes before
  // the first device is built.
  instrument->SetMode(TFakeTalvoInstrument::TMode::USB);
  auto one = itest::NewModel<TDeviceNOLFA4G>(USB(), {kNOLFA4FeatureOneSet});
  auto four = itest::NewModel<TDeviceNOLFA4G>(USB(), {kNOLFA4FeatureFourSets});
  auto none = itest::NewModel<TDeviceNOLFA4G>(USB());
  ASSERT_EQ(one->Channels().size(), 1u);
  ASSERT_EQ(four->Channels().size(), 4u);
  EXPECT_TRUE(none->Channels().empty());
  EXPECT_EQ(four->Channels()[3]->Name(), "Канал 4");
  // Each channel has a 16-byte slot, and adding k makes the values differ, so a reading taken from
  // the wrong slot would show.
  for (int k = 0; k < 4; ++k) {
    instrument->SetF32('R', 16 * k + 0, 20.0f + k);   // temperature
    instrument->SetF32('R', 16 * k + 4, 100.0f + k);  // voltage
    instrument->SetF32('R', 16 * k + 8, 7.0f + k);    // pX or redox
  }
  struct TCase {
    uint8_t Mode, Status;  // the status byte of the pX/redox value of channel 0
    bool PXActive;
    std::string Info, Error;
  };
  // In these cases modes 0, 3 and 15 select an ion and give its name as the info text, while 16
  // and 255 select redox and give none.
  const TCase cases[] = {
      {0, 0, true, "H", ""},
      {15, 0, true, "Mg", ""},
      {3, 0, true, "NO₃", ""},
      {16, 0, false, "", ""},
      {255, 0, false, "", ""},
      {0, 0x01, true, "H", "Ошибка связи с преобразователем!"},
      {0, 0x08, true, "H", "Ошибка подключения датчика или неверные настройки!"},
      {16, 0xC0, false, "", "Ошибка пересчёта!"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Mode) << " " << int(c.Status));
    // The mode is the last byte of the channel's 256-byte block in area I, hence 255 for channel 0
    // and k * 256 + 255 in general.
    instrument->SetMemory('I', 255, {c.Mode});
    // Each channel has four status bytes, one per 4-byte value of its slot. Offset 2 therefore
    // matches the value at address 8.
    instrument->SetMemory('R', 128, {0, 0, c.Status, 0});
    instrument->ClearLog();
    ASSERT_TRUE(Poll(*one));
    EXPECT_EQ(Reads(), (std::vector<std::string>{"R I:255+1", "R R:0+16", "R R:128+4", "R R:676+4"}));
    TChannel& channel = *one->Channels()[0];
    TParameter* px = channel.Parameters()[0].get();
    TParameter* redox = channel.Parameters()[1].get();
    // pX and redox share address 8, and the one not selected by the mode is dormant. The shared
    // status byte must then fault only the active one.
    TParameter* active = c.PXActive ? px : redox;
    EXPECT_EQ(px->Dormant(), !c.PXActive);
    EXPECT_EQ(redox->Dormant(), c.PXActive);
    EXPECT_EQ(px->InfoString(), c.Info);
    EXPECT_EQ(active->ErrorString(), c.Error);
    if (c.Error.empty()) EXPECT_DOUBLE_EQ(dynamic_cast<TTalvoDoubleParameter*>(active)->Value(), 7.0);
    EXPECT_DOUBLE_EQ(FindDouble(*one, 0)->Value(), 20.0);
  }
  // Four channels: each its own slots, status bytes and mode byte.
  for (int k = 0; k < 4; ++k) instrument->SetMemory('I', k * 256 + 255, {static_cast<uint8_t>(k == 2 ? 20 : k)});
  // The last single-channel case left 0xC0 in byte 130, which would fault channel 0 here, so all
  // sixteen bytes are zeroed first.
  instrument->SetMemory('R', 128, std::vector<uint8_t>(16, 0));
  // 128 + 3 * 4 + 1 = 141 is the second status byte of channel 3, which matches the voltage at
  // offset 4 of its slot.
  instrument->SetMemory('R', 128 + 3 * 4 + 1, {0x10});  // channel 3 voltage
  instrument->ClearLog();
  ASSERT_TRUE(Poll(*four));
  // Mode bytes lie 256 apart and are read one by one, whereas values (4 * 16 = 64) and status
  // bytes (4 * 4 = 16) each come in a single block.
  EXPECT_EQ(Reads(), (std::vector<std::string>{"R I:255+1", "R I:511+1", "R I:767+1", "R I:1023+1", "R R:0+64",
                                                "R R:128+16", "R R:676+4"}));
  EXPECT_EQ(four->Channels()[1]->Parameters()[0]->InfoString(), "Na");
  EXPECT_TRUE(four->Channels()[2]->Parameters()[0]->Dormant());
  EXPECT_DOUBLE_EQ(FindDouble(*four, 2 * 16 + 8)->Value(), 0.0);  // pX dormant: first at the address
  // Mode 20 makes channel 2 a redox channel. Its value 7 + 2 = 9 therefore has to be taken from
  // the second parameter, as a search by address 40 finds the dormant pX first.
  EXPECT_DOUBLE_EQ(dynamic_cast<TTalvoDoubleParameter*>(four->Channels()[2]->Parameters()[1].get())->Value(), 9.0);
  EXPECT_EQ(four->Channels()[3]->Parameters()[2]->ErrorString(), "Внутренняя ошибка!");
  EXPECT_DOUBLE_EQ(FindDouble(*four, 3 * 16)->Value(), 23.0);

  // Device status: errors stop the poll, the TFT bit warns.
  instrument->SetU32('R', 676, 1u << 4);
  ASSERT_TRUE(Poll(*one));
  EXPECT_EQ(one->WarningString(), "TFT-индикатор неисправен!");
  // Bits 2 and 5 are errors and stop the poll, so bit 4, which only warned before, leaves no
  // warning this time.
  instrument->SetU32('R', 676, 1u << 5 | 1u << 2 | 1u << 4);
  EXPECT_FALSE(Poll(*one));
  EXPECT_EQ(one->ErrorString(), "АЦП неисправен! + Информационная память неисправна!");
  EXPECT_EQ(one->WarningString(), "");
  // The status word is cleared so that the next failure can only come from the changed parameter
  // list.
  instrument->SetU32('R', 676, 0);
  // A channel whose measured parameters were changed fails every poll.
  one->Channels()[0]->Parameters().pop_back();
  EXPECT_FALSE(Poll(*one));
  EXPECT_EQ(one->ErrorString(), "Неверная конфигурация канал в MRL!");
}

}  // namespace
}  // namespace mrl

namespace mrl {
namespace {

// Each poll-only class (and the archived models' polls) over each of its terminals: the serial terminal on a
// pty against the simulator, the USB terminal over (fake) hidraw nodes.
TEST(PollOnlyTerminals, EveryClassIsPolledThroughItsRealTerminals) {
  itest::TTempFolders folders;
  auto instrument = std::make_shared<TFakeTalvoInstrument>();
  // The number in the identification is the one given to the USB terminal below, which uses it to
  // select the instrument.
  instrument->SetIdentification("TALVI 12345678 r2.0");
  // The few cells set here serve all classes in the table, each of which is checked at one address
  // only.
  instrument->SetF32('R', 0, 21.5f);
  instrument->SetF32('R', 8, 6.5f);
  instrument->SetU16('I', 6144, 0x0100);  // a KAMUR-9 with methane
  instrument->SetU32('I', 176, 0x01);     // a K-I with oxygen
  instrument->SetF32('R', 32, 9.25f);
  itest::TTalvoSimulator simulator(instrument);
  // Without a working pty the serial cases could not run, so the test stops here rather than fail
  // in each of them.
  ASSERT_TRUE(simulator.Ready());
  itest::TFakeHid hid;
  hid.Plug("/dev/hidraw0", instrument, 4122);
  struct TCase {
    TDeviceClass Class;
    int Feature;
    int32_t Address;
    double Value;
  };
  RegisterInstrumentClasses();
  // Each row names a class, the feature to build it with, and one address with the value expected
  // there. Classes listed with 0 get feature 0 like the rest.
  const TCase cases[] = {
      {TDeviceThermohygrometerT::StaticClass(), kThermohygrometerTTemperature, 0, 21.5},
      {TDeviceThermohygrometerTU::StaticClass(), kThermohygrometerTUHumidity, 0, 21.5},
      {TDeviceTalviBlockDIN18::StaticClass(), kTalviFeatureCH4, 0, 21.5},
      {TDeviceNOLFA4G::StaticClass(), kNOLFA4FeatureOneSet, 8, 6.5},
      {TDeviceKAMUR9KLN::StaticClass(), 0, 0, 21.5},
      {TDeviceKAMUR9RK::StaticClass(), 0, 0, 21.5},
      {TDevicePortableGasanalyzerLED::StaticClass(), kGasanalyzerLEDFeatureCO2, 8, 6.5},
      {TDeviceKAMUR9KI::StaticClass(), 0, 32, 9.25},
      {TDeviceOSKEN23L3::StaticClass(), 0, 0, 21.5},
      {TDeviceADUKO40::StaticClass(), 0, 0, 21.5},
      {TDeviceOSKEN23R::StaticClass(), 0, 0, 21.5},
      {TDeviceULBEK6::StaticClass(), 0, 4, 0.0},
      {TDeviceGULMA556::StaticClass(), 0, 0, 21.5},
      {TDeviceGULMA559::StaticClass(), 0, 0, 21.5},
  };
  for (const TCase& c : cases) {
    // The terminals are taken from the class's own type description, so one added there is tested
    // without touching the table.
    for (TCommunicationTerminalClass terminalClass : c.Class->DeviceType().CommunicationTerminals) {
      SCOPED_TRACE(std::string(c.Class->ClassName) + " over " + terminalClass->ClassName);
      ICommunicationTerminalPtr terminal;
      if (terminalClass == TCommunicationTerminalTalvoCOM::StaticClass()) {
        auto com = std::make_shared<TCommunicationTerminalTalvoCOM>();
        com->SetPort(simulator.PortName());
        terminal = com;
        // One instrument answers for both kinds of terminal, so its mode must follow the terminal
        // before the device is polled.
        instrument->SetMode(TFakeTalvoInstrument::TMode::COM);
      } else {
        // A third kind of terminal would stop the test here until it gets a branch of its own.
        ASSERT_EQ(terminalClass, TCommunicationTerminalTalvoUSB::StaticClass());
        auto usb = std::make_shared<TCommunicationTerminalTalvoUSB>();
        usb->SetTechNumber("12345678");
        terminal = usb;
        instrument->SetMode(TFakeTalvoInstrument::TMode::USB);
      }
      std::unique_ptr<TDevice> device = c.Class->Create();
      device->SetName("Each");
      device->SetCommunicationTerminal(terminal);
      TDeviceFeatures features;
      features.Include(c.Feature);
      // The terminal is set and the features are gathered before the build, and the poll comes
      // last because it needs both the channels and the connection.
      device->BuildDevice(features);
      // Messages left from the build are dropped, so an error text printed by the next assertion
      // comes from the poll.
      device->DropErrors();
      ASSERT_TRUE(device->ReadDevice()) << device->ErrorString();
      ASSERT_NE(FindDouble(*device, c.Address), nullptr);
      EXPECT_DOUBLE_EQ(FindDouble(*device, c.Address)->Value(), c.Value);
    }
  }
}

}  // namespace
}  // namespace mrl
