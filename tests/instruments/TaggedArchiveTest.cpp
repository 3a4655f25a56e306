// Do the serial instruments with the tagged TIME/NEXT archive (DARBEN-3 F 8 Legacy, F-R, VEDUS-9/6, SUVAL-8) poll, download, decode and clear as their memory maps say, firmware generation by generation, and mend the header, byte-count and handshake faults?
#include <gtest/gtest.h>

#include <functional>

#include "communication/TalvoTerminal.h"
#include "core/Channel.h"
#include "instruments/ArchiveEngines.h"
#include "instruments/DeviceTaggedArchive.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"
#include "platform/Clock.h"

namespace mrl {
namespace {

using itest::FindDouble;
using itest::FindInteger;
using itest::TArchiveBuilder;
using itest::TExchange;
using itest::TFakeTalvoInstrument;
using itest::TRow;
using itest::UtcMs;

using Strings = std::vector<std::string>;

// A serial terminal whose reads of one cell answer from a script: the n-th
// read sees the n-th value (the last one after the script ends).
class TScriptedCOM : public itest::TFakeCOMTerminal {
 public:
  // The base is initialised first and must get a copy, because the member initialiser then moves
  // the parameter away.
  TScriptedCOM(std::shared_ptr<TFakeTalvoInstrument> aInstrument)
      : itest::TFakeCOMTerminal(aInstrument), FInstrument(std::move(aInstrument)) {}
  // One cell can be scripted at a time. A new script replaces the old one and starts again at its
  // first value.
  void Script(uint32_t aAddress, std::vector<uint16_t> aValues) {
    FAddress = aAddress;
    FValues = std::move(aValues);
    FReads = 0;
  }
  // The scripted value is put into the instrument's memory just before an ordinary read, so the
  // exchange is logged and can fail like any other. With the script 0, 0, 2 the reads see 0, 0, 2,
  // 2 and so on. A value the device itself wrote to that cell is overwritten before it can be read
  // back.
  bool Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) override {
    if (aMem == 'R' && aAddr == FAddress && !FValues.empty()) {
      // The index stops at the last value. The empty check above also keeps size() - 1 from
      // wrapping around.
      FInstrument->SetU16('R', aAddr, FValues[std::min(FReads, FValues.size() - 1)]);
      ++FReads;
    }
    return itest::TFakeCOMTerminal::Read(aMem, aAddr, aData, aCount);
  }

 private:
  std::shared_ptr<TFakeTalvoInstrument> FInstrument;
  // Until Script is called the value list is empty, and that is what keeps reads untouched.
  uint32_t FAddress = 0xFFFFFFFF;
  std::vector<uint16_t> FValues;
  std::size_t FReads = 0;
};

// The value selects the device class and identification in New, and the record layout and period
// unit in the helpers below.
enum class TModel { Legacy, FR, VEDUS, SUVAL };
const char* Name(TModel aModel) {
  switch (aModel) {
    case TModel::Legacy: return "Legacy";
    case TModel::FR: return "F-R";
    case TModel::VEDUS: return "VEDUS-9/6";
    case TModel::SUVAL: return "SUVAL-8";
  }
  // Reached just for a value outside the enumeration, so that every path returns a string.
  return "";
}

class TaggedArchive : public ::testing::Test {
 protected:
  // This covers the instrument made with the fixture. Tests that replace it must pass the COM mode
  // to the constructor themselves.
  void SetUp() override { instrument->SetMode(TFakeTalvoInstrument::TMode::COM); }

  // The terminal is tied to the instrument current at this moment, so a replacement instrument has
  // to be in place before New is called. The member then points to the newest device's terminal,
  // while an earlier device keeps its own.
  std::shared_ptr<TScriptedCOM> COM() {
    terminal = std::make_shared<TScriptedCOM>(instrument);
    return terminal;
  }
  // Writes the model's identification to the shared instrument before building the device. A test
  // that needs another firmware version must therefore set it after this call, or it is
  // overwritten.
  std::unique_ptr<TModelDevice> New(TModel aModel, const TDeviceFeatures& aFeatures = {}) {
    switch (aModel) {
      case TModel::Legacy:
        instrument->SetIdentification("DARBEN-3 F 8 12345678 r4.0");
        return itest::NewModel<TDeviceDARBEN3F8Legacy>(COM(), aFeatures);
      case TModel::FR:
        instrument->SetIdentification("DARBEN-3 F-R 12345678 r1.0");
        return itest::NewModel<TDeviceDARBEN3FR>(COM(), aFeatures);
      case TModel::VEDUS:
        instrument->SetIdentification("VEDUS-9/6 12345678 r2.1");
        return itest::NewModel<TDeviceBlockVEDUS96>(COM(), aFeatures);
      case TModel::SUVAL: {
        instrument->SetIdentification("SUVAL-8 12345678 r2.0");
        // Bits 2 and 3 switch on the two inputs. SUVAL builds its channels from them in
        // InitializeDevice, so the cell must be set before that call.
        instrument->SetU16('I', 4096, 1u << 2 | 1u << 3);
        auto device = itest::NewModel<TDeviceSUVAL8LRB>(COM(), aFeatures);
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(device->InitializeDevice());
        return device;
      }
    }
    return nullptr;
  }
  // One data record of the model: two i16 values (VEDUS: and 4 bytes more).
  static void Record(TArchiveBuilder& aArchive, TModel aModel, int16_t aFirst, int16_t aSecond) {
    // A record is 4 bytes, or 8 for VEDUS. The filler is nonzero, so a decoder with the wrong
    // record length would read it as visible values.
    aArchive.U16(static_cast<uint16_t>(aFirst)).U16(static_cast<uint16_t>(aSecond));
    if (aModel == TModel::VEDUS) aArchive.U32(0xA5A5A5A5u);
  }
  // The header period in the model's unit (VEDUS counts half seconds).
  static uint16_t Period(TModel aModel, int aSeconds) {
    // One minute is 120 for VEDUS and 60 for the others. The longest period used here, 3600 s,
    // becomes 7200 and still fits 16 bits.
    return static_cast<uint16_t>(aModel == TModel::VEDUS ? 2 * aSeconds : aSeconds);
  }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }

  itest::TTempFolders folders;
  // Archive headers hold local wall time, so the expected instants depend on this zone: 07:08:09
  // on 6 May is 05:08:09 UTC.
  itest::TTimeZoneGuard zone{"Europe/Berlin"};
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
  // Null until the first COM() call.
  std::shared_ptr<TScriptedCOM> terminal;
};

// ---------------------------------------------------------------------------
// The tagged decoder, one case table over every model that uses it

TEST_F(TaggedArchive, HeadersDateTheRecordsAndEveryModelKeepsItsPolicies) {
  constexpr TModel kAll[] = {TModel::Legacy, TModel::FR, TModel::VEDUS, TModel::SUVAL};
  // The last argument is the UTC offset in hours, 2 for Berlin in summer.
  const int64_t t0 = UtcMs(2024, 5, 6, 7, 8, 9, 2);
  const int64_t t1 = UtcMs(2024, 5, 6, 9, 0, 0, 2);
  // Times lists the rows expected in the database, in order. F-R has its own result because it
  // returns false for a stream with nothing but NEXT, where the others return true. In the invalid
  // header cases it throws, and ResultFR is not consulted.
  struct TCase {
    const char* What;
    std::function<void(TArchiveBuilder&, TModel)> Build;
    std::vector<int64_t> Times;
    bool Result;
    bool ResultFR;
  };
  const TCase cases[] = {
      {"period 60 and three records",
       [](TArchiveBuilder& a, TModel m) {
         // The first record carries the header time itself and each later one adds a period, which
         // gives t0, t0 + 60 s and t0 + 120 s.
         a.Time(2024, 5, 6, 7, 8, 9, Period(m, 60));
         Record(a, m, 215, 450);
         Record(a, m, 216, 451);
         Record(a, m, 217, 452);
         a.Next();
         Record(a, m, 1, 1);  // after the end mark: not read
       },
       {t0, t0 + 60000, t0 + 120000}, true, true},
      {"records before any header",
       [](TArchiveBuilder& a, TModel m) {
         // Records without a date are skipped and do not count towards the time: the first one
         // after the header still gets t0, not t0 plus two periods.
         Record(a, m, 100, 100);
         Record(a, m, 101, 101);
         a.Time(2024, 5, 6, 7, 8, 9, Period(m, 60));
         Record(a, m, 215, 450);
       },
       {t0}, true, true},
      {"a header followed by NEXT",
       [](TArchiveBuilder& a, TModel m) { a.Time(2024, 5, 6, 7, 8, 9, Period(m, 60)).Next(); }, {}, true, true},
      {"a header followed by a header",
       [](TArchiveBuilder& a, TModel m) {
         // The second header replaces the first at once, so the record is dated t1 and t0 leaves
         // no row.
         a.Time(2024, 5, 6, 7, 8, 9, Period(m, 60)).Time(2024, 5, 6, 9, 0, 0, Period(m, 60));
         Record(a, m, 215, 450);
       },
       {t1}, true, true},
      {"only NEXT", [](TArchiveBuilder& a, TModel) { a.Next(); }, {}, true, false},
      {"records and no header", [](TArchiveBuilder& a, TModel m) { Record(a, m, 215, 450); }, {}, false, false},
      {"an invalid header between two valid ones",
       [](TArchiveBuilder& a, TModel m) {
         // An invalid date also cancels the header before it. Records 300 and 301 are dropped
         // instead of continuing from t0, and storing resumes at the next valid header with t1.
         a.Time(2024, 5, 6, 7, 8, 9, Period(m, 60));
         Record(a, m, 215, 450);
         a.Time(2024, 2, 30, 8, 0, 0, Period(m, 60));  // 30 February
         Record(a, m, 300, 300);
         Record(a, m, 301, 301);
         a.Time(2024, 5, 6, 9, 0, 0, Period(m, 60));
         Record(a, m, 216, 451);
         a.Next();
       },
       {t0, t1}, true, true},
      // The stream was read: what came before the invalid header stays.
      {"an invalid header after the last valid one",
       [](TArchiveBuilder& a, TModel m) {
         a.Time(2024, 5, 6, 7, 8, 9, Period(m, 60));
         Record(a, m, 215, 450);
         a.Time(2024, 2, 30, 8, 0, 0, Period(m, 60));
         Record(a, m, 300, 300);
       },
       {t0}, true, true},
      // Berlin leaves summer time at 03:00 CEST: header time plus periods
      // counts UTC, so the hourly records stay an hour apart.
      {"a stream across the autumn change",
       [](TArchiveBuilder& a, TModel m) {
         a.Time(2024, 10, 27, 1, 30, 0, Period(m, 3600));
         // The rows fall at 01:30 and 02:30 summer time and 02:30 winter time. The last two share
         // a wall time and differ just in their UTC offset.
         for (int i = 0; i < 3; ++i) Record(a, m, 100, 100);
       },
       {UtcMs(2024, 10, 27, 1, 30, 0, 2), UtcMs(2024, 10, 27, 2, 30, 0, 2), UtcMs(2024, 10, 27, 2, 30, 0, 1)}, true,
       true},
  };
  // Each stream is run through all four models, with a new device for each pair.
  for (const TCase& c : cases) {
    for (TModel model : kAll) {
      SCOPED_TRACE(std::string(c.What) + " / " + Name(model));
      auto device = New(model);
      TArchiveBuilder archive;
      c.Build(archive, model);
      // The throwing cases are recognised by the start of their description, so rewording one
      // changes what is expected of F-R.
      if (model == TModel::FR && std::string(c.What).starts_with("an invalid header")) {
        EXPECT_THROW(device->ParseStatistic(archive.Data(), {}), std::runtime_error);
        continue;
      }
      EXPECT_EQ(device->ParseStatistic(archive.Data(), {}), model == TModel::FR ? c.ResultFR : c.Result);
      std::vector<int64_t> times;
      for (const TRow& row : itest::ReadRows(*device)) {
        times.push_back(row.Time);
        // Source 1 marks rows that came from a downloaded archive; polled rows carry 0.
        EXPECT_EQ(row.Source, 1);
      }
      // The order of the rows is compared as well as their times.
      EXPECT_EQ(times, c.Times);
    }
  }
}

TEST_F(TaggedArchive, TheFRParseErrorNamesTheStatisticAndLegacyDecodesOnlyFirmwareFour) {
  auto fr = New(TModel::FR);
  TArchiveBuilder invalid;
  // Month 13 makes the header invalid, which F-R reports by throwing instead of returning false.
  invalid.Time(2024, 13, 1, 0, 0, 0, 60).U16(1).U16(1);
  try {
    fr->ParseStatistic(invalid.Data(), {});
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Ошибка распознавания статистики!");
  }

  TArchiveBuilder archive;
  // One record of three values, 6 bytes in all, as written with the pressure parameter: 215 is
  // 21.5, 450 is 45.0 and 760 is stored as it is.
  archive.Time(2024, 5, 6, 7, 8, 9, 60).U16(215).U16(450).U16(760).Next();
  struct TCase {
    const char* Identification;
    bool Pressure;
    bool Result;
  };
  // The same bytes decode for major version 4 alone. Versions 3.9 and 5.0, on either side of it,
  // and a text with no version give false and no rows.
  const TCase cases[] = {
      {"DARBEN-3 F 8 12345678 r4.0", true, true},
      {"DARBEN-3 F 8 12345678 r3.9", true, false},
      {"DARBEN-3 F 8 12345678 r5.0", true, false},
      {"no version", true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Identification);
    auto device = New(TModel::Legacy, {kDARBEN3FLegacyFeaturePressure});
    // Set after New, which writes its own r4.0 text. The changed result shows that the version is
    // taken from the instrument and not fixed at construction.
    instrument->SetIdentification(c.Identification);
    EXPECT_EQ(device->ParseStatistic(archive.Data(), {}), c.Result);
    const std::vector<TRow> rows = itest::ReadRows(*device);
    // This must stop the test on a mismatch, because rows[0] is read below.
    ASSERT_EQ(rows.size(), c.Result ? 1u : 0u);
    if (!c.Result) continue;
    EXPECT_EQ(rows[0].Cell(FindDouble(*device, 0)->MeasureFieldName()), "21.5");
    // Compared as a number, so the test does not depend on whether the cell's text shows the
    // trailing zero.
    EXPECT_EQ(std::stod(rows[0].Cell(FindDouble(*device, 4)->MeasureFieldName())), 45.0);
    EXPECT_EQ(rows[0].Cell(FindInteger(*device, 12)->MeasureFieldName()), "760");
  }
  // Without the pressure parameter the records are 4 bytes long.
  auto plain = New(TModel::Legacy);
  TArchiveBuilder short4;
  // The 8 bytes of values make two records of 4. Taken as records of 6 they would give one row and
  // 2 bytes left over.
  short4.Time(2024, 5, 6, 7, 8, 9, 60).U16(215).U16(455).U16(216).U16(456).Next();
  ASSERT_TRUE(plain->ParseStatistic(short4.Data(), {}));
  EXPECT_EQ(itest::ReadRows(*plain).size(), 2u);
}

TEST_F(TaggedArchive, VEDUSPeriodsAreWholeSecondsOfHalvesAndDecimalsComeFromTheTrailer) {
  const int64_t t0 = UtcMs(2024, 5, 6, 7, 8, 9, 2);
  struct TCase {
    uint16_t Period;  // half seconds
    int64_t Step;
  };
  // Periods become whole seconds, with a tie going to the even one: 3 halves are 1.5 s and 5
  // halves are 2.5 s, and both give 2 s. 120 halves are exactly 60 s.
  for (const TCase c : {TCase{3, 2000}, TCase{5, 2000}, TCase{120, 60000}}) {
    SCOPED_TRACE(c.Period);
    auto device = New(TModel::VEDUS);
    TArchiveBuilder a;
    a.Time(2024, 5, 6, 7, 8, 9, c.Period);
    Record(a, TModel::VEDUS, 215, 220);
    Record(a, TModel::VEDUS, 216, 221);
    ASSERT_TRUE(device->ParseStatistic(a.Data(), {}));
    const std::vector<TRow> rows = itest::ReadRows(*device);
    ASSERT_EQ(rows.size(), 2u);
    // The period does not touch the first record, so a rounding mistake can show up just in the
    // second.
    EXPECT_EQ(rows[0].Time, t0);
    EXPECT_EQ(rows[1].Time, t0 + c.Step);
  }
  // The worked stream: 9, 8, 7, 6, 5, 24, period 120, 21.5 and 22.0 with
  // decimals 1 from the trailer, a plain record, NEXT.
  auto device = New(TModel::VEDUS);
  FindDouble(*device, 0)->SetDecimal(3);  // the trailer wins over the parameters
  FindDouble(*device, 4)->SetDecimal(3);
  TArchiveBuilder a;
  // The values are little-endian: D7 00 is 215 and DC 00 is 220. The trailer's decimals 1 and 2
  // turn them into 21.5 and 2.20.
  a.Time(2024, 5, 6, 7, 8, 9, 120).Bytes({0xD7, 0x00, 0xDC, 0x00, 0, 0, 0, 0});
  Record(a, TModel::VEDUS, 230, 240);
  // NEXT ends the records. The marker and the two decimals bytes come after it, so the parser has
  // to find the trailer apart from the record stream.
  a.Next().Bytes({'N', 'E', 'X', 'T', 'P', 'C', 'E', 'D', 1, 2});
  ASSERT_TRUE(device->ParseStatistic(a.Data(), {}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 2u);
  const std::string c1 = FindDouble(*device, 0)->MeasureFieldName();
  const std::string c2 = FindDouble(*device, 4)->MeasureFieldName();
  EXPECT_EQ(rows[0].Time, t0);
  EXPECT_EQ(rows[1].Time, t0 + 60000);
  EXPECT_EQ(std::stod(rows[0].Cell(c1)), 21.5);
  EXPECT_EQ(std::stod(rows[0].Cell(c2)), 2.2);
  EXPECT_EQ(std::stod(rows[1].Cell(c1)), 23.0);
  // Only the trailer: no time, no rows, false.
  auto empty = New(TModel::VEDUS);
  // The trailer itself begins with NEXT, yet a stream that holds nothing else gives false here,
  // unlike the plain end mark in the table of the first test.
  EXPECT_FALSE(empty->ParseStatistic(TArchiveBuilder().Bytes({'N', 'E', 'X', 'T', 'P', 'C', 'E', 'D', 1, 1}).Data(), {}));
}

// ---------------------------------------------------------------------------
// Polls through the real serial terminal class

TEST_F(TaggedArchive, PollsReadOneBlockAndApplyTheStatusBits) {
  // InError stays empty where the poll fails, because the loop moves on before it would be
  // indexed.
  struct TCase {
    TModel Model;
    uint32_t StatusAddress;
    uint32_t Status;  // little-endian from StatusAddress
    bool Result;
    std::string Error, Warning;
    std::vector<bool> InError;  // parameters at R:0, R:4
    std::string Block;
  };
  // Status bits have their own meaning in each model: bit 4 fails the poll of F-R but not that of
  // Legacy. A fault makes the poll false and goes to the error text, a warning leaves it true, and
  // several messages are joined with a plus sign. Bit 17 of VEDUS, which puts its second parameter
  // in error, needs the full 32-bit status.
  const TCase cases[] = {
      {TModel::Legacy, 14, 0, true, "", "", {false, false}, "R R:0+16"},
      {TModel::Legacy, 14, 1u | 1u << 10, false, "ПЗУ неисправно! + Информационная память неисправна!", "", {}, "R R:0+16"},
      {TModel::Legacy, 14, 1u << 4 | 1u << 3 | 1u << 8, true, "",
       "Низкий уровень заряда! + Внутренняя память переполнена!", {false, false}, "R R:0+16"},
      {TModel::FR, 14, 1u << 4, false, "Критический уровень заряда!", "", {}, "R R:0+16"},
      {TModel::FR, 14, 1u << 1 | 1u << 2, true, "", "", {true, true}, "R R:0+16"},
      {TModel::VEDUS, 40, 1u << 1, false, "Информационная память неисправна!", "", {}, "R R:0+48"},
      {TModel::VEDUS, 40, 1u << 2 | 1u << 5 | 1u << 6 | 1u << 17, true, "",
       "Внутренняя память переполнена! + Токовый выход 1 неисправен! + Токовый выход 2 неисправен!",
       {false, true}, "R R:0+48"},
      {TModel::VEDUS, 40, 1u << 8, true, "", "", {true, false}, "R R:0+48"},
      {TModel::SUVAL, 12, 1u, false, "АЦП неисправен!", "", {}, "R R:0+16"},
      {TModel::SUVAL, 12, 1u << 4 | 1u << 2, true, "", "Внутренняя память переполнена!", {false, true}, "R R:0+16"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(Name(c.Model)) + " " + std::to_string(c.Status));
    // A new instrument for each case keeps status bits and values from leaking into the next. It
    // must exist before New, which connects the terminal to it.
    instrument = std::make_shared<TFakeTalvoInstrument>(TFakeTalvoInstrument::TMode::COM);
    instrument->SetF32('R', 0, 21.5f);
    instrument->SetF32('R', 4, 45.0f);
    instrument->SetU16('R', 12, 750);
    // This has to follow the write to R:12. For SUVAL the status sits at that very address and
    // replaces the 750, which matters to Legacy alone.
    instrument->SetMemory('R', c.StatusAddress, itest::U32LE(c.Status));
    auto device = New(c.Model, {kDARBEN3FLegacyFeaturePressure});
    // Creating a SUVAL device already reads its input configuration, so the log is emptied to
    // leave the poll's exchanges.
    instrument->ClearLog();
    EXPECT_EQ(Poll(*device), c.Result);
    EXPECT_EQ(device->ErrorString(), c.Error);
    EXPECT_EQ(device->WarningString(), c.Warning);
    // After the identification there is a single read. Values and status thus come from one block
    // and belong to the same moment.
    EXPECT_EQ(instrument->LogTexts(), (Strings{"I", c.Block}));
    if (!c.Result) continue;
    TTalvoDoubleParameter* p[] = {FindDouble(*device, 0), FindDouble(*device, 4)};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(p[i]->Error(), c.InError[i]) << i;
      // The value is compared just for a parameter without an error.
      if (!c.InError[i]) EXPECT_DOUBLE_EQ(p[i]->Value(), i == 0 ? 21.5 : 45.0);
    }
    if (c.Model == TModel::Legacy) EXPECT_EQ(FindInteger(*device, 12)->Value(), 750);
  }
}

TEST_F(TaggedArchive, ChannelsComeFromTheInputsOrAreTwoFluidOnes) {
  struct TCase {
    uint16_t Config;
    Strings Channels;
  };
  // Bit 2 gives the first channel and bit 3 the second. With neither bit set there are no
  // channels, yet initialisation still succeeds.
  for (const TCase& c : {TCase{1u << 3, {"Канал 2"}}, TCase{1u << 2 | 1u << 3, {"Канал 1", "Канал 2"}},
                         TCase{1u << 2, {"Канал 1"}}, TCase{0, {}}}) {
    instrument->SetU16('I', 4096, c.Config);
    // Built directly because New would overwrite the configuration cell with both inputs enabled.
    auto device = itest::NewModel<TDeviceSUVAL8LRB>(COM());
    ASSERT_TRUE(device->InitializeDevice());
    Strings names;
    for (auto& channel : device->Channels()) names.push_back(channel->Name());
    EXPECT_EQ(names, c.Channels);
    if (c.Config == 1u << 3) {
      // Both values are in each record; only the second input is stored.
      EXPECT_EQ(FindDouble(*device, 0), nullptr);
      ASSERT_NE(FindDouble(*device, 4), nullptr);
      TArchiveBuilder a;
      // The record keeps its slot for the disabled input. The stored value must be 19.5 from the
      // second slot; a decoder that skipped the slot would store 20.9.
      a.Time(2024, 5, 6, 10, 0, 0, 30).U16(209).U16(195).Next();
      ASSERT_TRUE(device->ParseStatistic(a.Data(), {}));
      const std::vector<TRow> rows = itest::ReadRows(*device);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(std::stod(rows[0].Cell(FindDouble(*device, 4)->MeasureFieldName())), 19.5);
    }
  }
  // An unreadable configuration must be told apart from an empty one: both leave no channels, but
  // here initialisation returns false.
  instrument->SetFailure([](const TExchange& e, std::size_t) { return e.Area == 'I'; });
  auto unread = itest::NewModel<TDeviceSUVAL8LRB>(COM());
  EXPECT_FALSE(unread->InitializeDevice());
  EXPECT_TRUE(unread->Channels().empty());
  // The same instrument serves the next device, so the failure must be lifted first.
  instrument->ClearFailure();

  // VEDUS has its two channels without InitializeDevice being called, and both are fluid.
  auto vedus = New(TModel::VEDUS);
  ASSERT_EQ(vedus->Channels().size(), 2u);
  EXPECT_EQ(vedus->Channels()[0]->Name(), "Канал 1");
  EXPECT_EQ(vedus->Channels()[1]->Name(), "Канал 2");
  EXPECT_TRUE(FindDouble(*vedus, 0)->Fluid());
  EXPECT_TRUE(FindDouble(*vedus, 4)->Fluid());
}

TEST_F(TaggedArchive, AttachingASerialTerminalSetsBlocksOf32) {
  auto device = New(TModel::VEDUS);
  EXPECT_EQ(terminal->COMBlock(), 32);
  auto other = std::make_shared<itest::TFakeCOMTerminal>(instrument);
  // A size other than 32 shows that attaching the terminal overrides a value set beforehand.
  other->SetCOMBlock(128);
  device->SetCommunicationTerminal(other);
  EXPECT_EQ(other->COMBlock(), 32);
  // Other models keep the terminal's own block.
  auto legacy = New(TModel::Legacy);
  // New has replaced the fixture's terminal, so this looks at the Legacy one and not at the
  // terminal checked above.
  EXPECT_EQ(terminal->COMBlock(), 64);
}

// ---------------------------------------------------------------------------
// Downloads

TEST_F(TaggedArchive, DownloadsReadTheirCapacityInBlocksAndCheckThePointer) {
  // Size is the length of the returned data with any trailer, while FReads counts the exchanges in
  // the archive area alone.
  struct TCase {
    TModel Model;
    std::string Identification;
    uint32_t StatusAddress;
    uint32_t Status;
    uint32_t PointerAddress;
    uint16_t Pointer;
    bool Result;
    std::size_t Size;
    std::size_t FReads;
    std::string LastF;
  };
  // Without the overflow bit the pointer gives the length: 40 bytes in blocks of 16 are 16 + 16 +
  // 8, three reads. With the bit set, the pointer of 0 is ignored and the full capacity is read:
  // 32750 bytes are 2046 blocks of 16 and a last one of 14. VEDUS reads 100 bytes as three blocks
  // of 32 and one of 4, then adds 10 bytes of trailer. Its pointer is at R:32 for r1.4 and at R:16
  // from r1.5.
  const TCase cases[] = {
      {TModel::Legacy, "r4.0", 14, 0, 16, 40, true, 40, 3, "R F:32+8"},
      {TModel::FR, "r1.0", 14, 1u << 8, 16, 0, true, 32750, 2047, "R F:32736+14"},
      {TModel::Legacy, "r4.0", 14, 1u << 8, 16, 0, true, 32758, 2048, "R F:32752+6"},
      {TModel::FR, "r1.0", 14, 0, 16, 40000, false, 0, 0, ""},   // above the capacity
      {TModel::VEDUS, "r2.3", 40, 0, 16, 100, true, 110, 4, "R F:96+4"},
      {TModel::VEDUS, "r1.5", 40, 0, 16, 100, true, 110, 4, "R F:96+4"},
      {TModel::VEDUS, "r1.4", 40, 0, 32, 100, true, 110, 4, "R F:96+4"},
      {TModel::VEDUS, "r2.0", 40, 1u << 2, 16, 0, true, 65546, 2048, "R F:65504+32"},
      {TModel::SUVAL, "r2.0", 12, 1u << 2, 8, 0, true, 65536, 2048, "R F:65504+32"},
      {TModel::SUVAL, "r2.0", 12, 0, 8, 6, true, 6, 1, "R F:0+6"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(Name(c.Model)) + " " + c.Identification + " " + std::to_string(c.Pointer));
    instrument = std::make_shared<TFakeTalvoInstrument>(TFakeTalvoInstrument::TMode::COM);
    auto device = New(c.Model);
    // Replaces the text written by New, so the version of the case decides which pointer is read.
    instrument->SetIdentification("X 12345678 " + c.Identification);
    // Two bytes are enough, since the highest status bit in this table is bit 8.
    instrument->SetMemory('R', c.StatusAddress, {static_cast<uint8_t>(c.Status), static_cast<uint8_t>(c.Status >> 8)});
    // The other generation's pointer holds a wrong value.
    instrument->SetU16('R', 16, 7);
    instrument->SetU16('R', 32, 9);
    // Written last, so it replaces whichever of the two wrong values shares its address.
    instrument->SetU16('R', c.PointerAddress, c.Pointer);
    instrument->SetU16('I', 4118, 0x0101);
    std::vector<uint8_t> image(65536);
    // Neighbouring bytes differ and the pattern repeats after 256 bytes, so byte 1 of the result
    // must be 7.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    instrument->SetMemory('F', 0, image);
    instrument->ClearLog();
    itest::TProgressRecorder progress;
    TTalvoBytes data;
    EXPECT_EQ(device->DownloadStatistic(data, false, progress.Callback()), c.Result);
    Strings fReads;
    for (const TExchange& e : instrument->Log())
      if (e.Area == 'F') fReads.push_back(e.Text());
    // Checked for the refused download too, where the count is 0: a pointer above the capacity
    // stops it before any archive byte is read.
    EXPECT_EQ(fReads.size(), c.FReads);
    if (!c.Result) {
      EXPECT_EQ(device->LastDownloadResult(), TDownloadResult::PointerAboveSize);
      continue;
    }
    EXPECT_EQ(fReads.back(), c.LastF);
    ASSERT_EQ(data.size(), c.Size);
    EXPECT_EQ(data[1], 7);
    if (c.Model == TModel::VEDUS) {
      // The trailer is 8 marker bytes followed by the 2 decimals bytes, and the log shows that the
      // decimals are read after the archive.
      EXPECT_EQ(std::string(data.end() - 10, data.end() - 2), "NEXTPCED");
      EXPECT_EQ(instrument->LogTexts().back(), "R I:4118+2");
    }
    EXPECT_EQ(progress.Values->back(), 100);
  }
  // An unreadable decimals cell appends nothing.
  auto device = New(TModel::VEDUS);
  // The instrument is still the one from the last case, now with the VEDUS identification from
  // New, whose r2.1 takes its pointer from R:16.
  instrument->SetU16('R', 16, 100);
  instrument->SetFailure([](const TExchange& e, std::size_t) { return e.Area == 'I' && e.Address == 4118; });
  TTalvoBytes data;
  ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
  // The download still succeeds, but with the bare 100 bytes instead of 110; no marker is added
  // without its decimals.
  EXPECT_EQ(data.size(), 100u);
}

TEST_F(TaggedArchive, PeriodsAndClocksUseTheModelsCells) {
  auto vedus = New(TModel::VEDUS);
  struct TRead {
    uint16_t Cell;
    int32_t Ms;
  };
  // The cell counts half seconds and is read with the same rounding as the archive period: 3 and 5
  // both give 2000 ms.
  for (const TRead r : {TRead{3, 2000}, TRead{5, 2000}, TRead{120, 60000}}) {
    instrument->SetU16('I', 4100, r.Cell);
    int32_t period = 0;
    ASSERT_TRUE(vedus->ReadStatisticPeriod(period));
    EXPECT_EQ(period, r.Ms) << r.Cell;
  }
  struct TWrite {
    int32_t Ms;
    uint16_t Cell;
  };
  // Writing rounds to whole seconds before doubling, so 1500 ms is stored as 4 halves and not 3,
  // and 2500 ms also as 4. 40000000 ms would be 80000 halves, which does not fit 16 bits and is
  // limited to 65535.
  for (const TWrite w : {TWrite{1500, 4}, TWrite{40000000, 65535}, TWrite{2500, 4}, TWrite{60000, 120}}) {
    ASSERT_TRUE(vedus->WriteStatisticPeriod(w.Ms));
    EXPECT_EQ(instrument->U16('I', 4100), w.Cell) << w.Ms;
  }
  auto fr = New(TModel::FR);
  // F-R counts whole seconds, and 70000 of them are limited to the same maximum.
  ASSERT_TRUE(fr->WriteStatisticPeriod(70000000));
  EXPECT_EQ(instrument->U16('I', 16), 65535);
  instrument->ClearLog();
  TFakeClock clock(UtcMs(2024, 5, 6, 7, 8, 9, 2));
  // The clock is set globally and points to a local object, so it has to be reset before the test
  // ends.
  SetClock(&clock);
  ASSERT_TRUE(vedus->SynchronizeClock());
  ASSERT_TRUE(fr->SynchronizeClock());
  SetClock(nullptr);
  // The bytes are second, minute, hour, day, month and two-digit year in local time: 09 08 07 06
  // 05 and 18 hex for 24. The models differ just in the address.
  EXPECT_EQ(instrument->LogTexts(), (Strings{"W R:45=090807060518", "W R:20=090807060518"}));
}

// ---------------------------------------------------------------------------
// Clears

TEST_F(TaggedArchive, TheSerialDARBENClearWritesItsCellsInOrder) {
  auto device = New(TModel::FR);
  // Bit 3 is set next to the overflow bit 8 so that the log can show it survives the clear.
  instrument->SetU16('R', 14, 1u << 8 | 1u << 3);
  instrument->SetU16('I', 0, 0x0001);
  instrument->ClearLog();
  ASSERT_TRUE(device->ClearStatistic());
  // The log shows the low byte first. I:0 goes from 0x0001 to 0x8001, so bit 15 is added and bit 0
  // kept. R:14 goes from 0x0108 to 0x0008, so just the overflow bit is cleared. Both cells are
  // read before they are written, which is what preserves the other bits.
  EXPECT_EQ(instrument->LogTexts(), (Strings{"W R:16=0000", "W R:18=0A00", "R I:0+2", "W I:0=0180", "R R:14+2",
                                             "W R:14=0800"}));
}

// Waits holds clock readings and not durations, so two waits of 500 ms appear as 500 and 1000.
TEST_F(TaggedArchive, HandshakeClearsWaitOnTheStepAndReenableRecording) {
  struct TCase {
    TModel Model;
    std::string Version;
    std::vector<uint16_t> Script;  // the erase register's reads
    bool Result;
    std::vector<int64_t> Waits;  // the stepped clock when each wait ends
    bool Recording;              // bit 6 at the end
    TClearOutcome Outcome;
    Strings Log;
  };
  // Recording is switched off before the pointer is set to zero: 0x45 in I:4096 becomes 0x05,
  // which drops bit 6 and keeps bits 2 and 0. The status byte then goes from 05 to 01, losing the
  // overflow bit alone.
  const Strings vedusHead{"I", "R I:4096+2", "W R:18=FFFF", "W I:4096=0500", "W R:16=0000", "R R:40+1",
                          "W R:40=01"};
  // Older firmware runs the same steps with the erase register at R:34 and the pointer at R:32.
  const Strings vedusOldHead{"I", "R I:4096+2", "W R:34=FFFF", "W I:4096=0500", "W R:32=0000", "R R:40+1",
                             "W R:40=01"};
  // SUVAL has one register layout, and its clear starts without asking for the identification.
  const Strings suvalHead{"R I:4096+2", "W R:10=FFFF", "W I:4096=0500", "W R:8=0000", "R R:12+1", "W R:12=01"};
  // The head is taken by value, so appending a tail leaves the shared sequence unchanged for the
  // next case.
  auto with = [](Strings aHead, Strings aTail) {
    aHead.insert(aHead.end(), aTail.begin(), aTail.end());
    return aHead;
  };
  // A 2 in the erase register confirms the clear; 0 and 1 mean keep waiting. The script 0, 0, 2
  // needs three reads and one wait. Without a 2 the clear gives up after three reads and two waits
  // and returns false. Either way the last write puts 0x45 back, so recording is on again.
  const TCase cases[] = {
      {TModel::VEDUS, "r2.0", {2}, true, {}, true, TClearOutcome::Done,
       with(vedusHead, {"R R:18+2", "W I:4096=4500"})},
      {TModel::VEDUS, "r2.0", {0, 0, 2}, true, {500}, true, TClearOutcome::Done,
       with(vedusHead, {"R R:18+2", "R R:18+2", "R R:18+2", "W I:4096=4500"})},
      {TModel::VEDUS, "r2.0", {0}, false, {500, 1000}, true, TClearOutcome::TimedOutReenabled,
       with(vedusHead, {"R R:18+2", "R R:18+2", "R R:18+2", "W I:4096=4500"})},
      {TModel::VEDUS, "r1.4", {2}, true, {}, true, TClearOutcome::Done,
       with(vedusOldHead, {"R R:34+2", "W I:4096=4500"})},
      {TModel::SUVAL, "r2.0", {2}, true, {}, true, TClearOutcome::Done,
       with(suvalHead, {"R R:10+2", "W I:4096=4500"})},
      {TModel::SUVAL, "r2.0", {1, 1, 2}, true, {500}, true, TClearOutcome::Done,
       with(suvalHead, {"R R:10+2", "R R:10+2", "R R:10+2", "W I:4096=4500"})},
      {TModel::SUVAL, "r2.0", {1}, false, {500, 1000}, true, TClearOutcome::TimedOutReenabled,
       with(suvalHead, {"R R:10+2", "R R:10+2", "R R:10+2", "W I:4096=4500"})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(Name(c.Model)) + " " + c.Version + " " + std::to_string(c.Script.size()));
    instrument = std::make_shared<TFakeTalvoInstrument>(TFakeTalvoInstrument::TMode::COM);
    auto created = New(c.Model);
    // The handshake functions belong to a class other than the one New returns, hence the cast.
    auto* device = dynamic_cast<THandshakeClearDevice*>(created.get());
    ASSERT_NE(device, nullptr);
    instrument->SetIdentification("X 12345678 " + c.Version);
    // Bits 2 and 0 stand beside the recording bit 6 so that the log shows whether they are
    // preserved.
    instrument->SetU16('I', 4096, 1u << 6 | 1u << 2 | 1u << 0);
    instrument->SetMemory('R', c.Model == TModel::VEDUS ? 40 : 12, {1u << 2 | 1u});
    // The address must follow the model and version, as the device picks its erase register the
    // same way. The script also hides the FFFF that the device has just written there.
    terminal->Script(c.Model == TModel::VEDUS ? (c.Version == "r1.4" ? 34 : 18) : 10, c.Script);
    TFakeClock clock(0);
    std::vector<int64_t> waits;
    // The wait just advances a fake clock, so time-outs take no real time and their moments can be
    // compared exactly.
    device->SetHandshakeWait([&](int aMs) {
      clock.Advance(aMs);
      waits.push_back(clock.MonotonicMs());
    });
    instrument->ClearLog();
    EXPECT_EQ(device->ClearStatistic(), c.Result);
    EXPECT_EQ(instrument->LogTexts(), c.Log);
    EXPECT_EQ(waits, c.Waits);
    // Read from the instrument's memory, so it shows the final state and not merely that a write
    // was sent.
    EXPECT_EQ((instrument->U16('I', 4096) >> 6) & 1, c.Recording ? 1 : 0);
    EXPECT_EQ(device->LastClearOutcome(), c.Outcome);
    if (c.Result)
      EXPECT_EQ(device->LastClearError(), "");
    else
      EXPECT_EQ(device->LastClearError(), "Прибор не подтвердил очистку архива. Запись архива снова включена.");
  }
  // A time-out whose re-enabling write fails says recording stays off.
  instrument = std::make_shared<TFakeTalvoInstrument>(TFakeTalvoInstrument::TMode::COM);
  auto created = New(TModel::SUVAL);
  auto* device = dynamic_cast<THandshakeClearDevice*>(created.get());
  instrument->SetU16('I', 4096, 1u << 6 | 1u << 2);
  // The register stays at 0, so the clear must run into its time-out.
  terminal->Script(10, {0});
  device->SetHandshakeWait([](int) {});
  // Fails just the write that would set bit 6 again. The earlier write to the same area, which
  // switches recording off, has the bit clear and goes through.
  instrument->SetFailure([](const TExchange& e, std::size_t) {
    return e.Op == 'W' && e.Area == 'I' && e.Data.size() == 2 && (e.Data[0] & 0x40) != 0;
  });
  EXPECT_FALSE(device->ClearStatistic());
  // The outcome differs from an ordinary time-out because the user has to know that the instrument
  // no longer records.
  EXPECT_EQ(device->LastClearOutcome(), TClearOutcome::TimedOutDisabled);
  EXPECT_EQ(device->LastClearError(), "Прибор не подтвердил очистку архива. Запись архива не удалось включить снова!");
  EXPECT_EQ((instrument->U16('I', 4096) >> 6) & 1, 0);
}

}  // namespace
}  // namespace mrl
