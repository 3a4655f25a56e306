// Does the Wi-Fi form show an instrument's settings, keep its periods within what the 16-bit block holds (never a division by a zero period), and write back exactly what the instrument expects?
#include <gtest/gtest.h>

#include "configui/instrument/WiFiConfigurationForm.h"
#include "core/LanguageManager.h"

namespace mrl::configui {
namespace {

// The second argument lands in SendPeriod, which counts record periods and not seconds: 300 and 4
// mean a send every 1200 s. The server address has its first octet in the high byte, so 0xC0A80102
// reads 192.168.1.2.
TWiFiConfiguration Record(uint16_t aRecordPeriod, uint16_t aMultiplier) {
  TWiFiConfiguration c;
  c.AccessPoint = "Office";
  c.Password = "secret";
  c.ServerIP = 0xC0A80102;
  c.ServerPort = 15000;
  c.RecordPeriod = aRecordPeriod;
  c.SendPeriod = aMultiplier;
  c.Active = true;
  return c;
}

// Each row is loaded, shown and stored with no edit in between, so a correction seen here comes
// from Load, ViewState or Store alone. Worked through: 300 s x 4 is 1200 s, shown as 00:20:00;
// 65535 s is 18 h (64800 s) plus 735 s, shown as 18:12:15. With 300 s and 4000, 65535 / 300 is
// 218.45, so the multiplier drops to 218 and the send period to 65400 s, 18:10:00.
TEST(InstrumentWiFiForm, PeriodsShownAndGivenBack) {
  struct TCase {
    const char* Name;
    uint16_t RecordPeriod, Multiplier;
    const char* ShownRecord;
    const char* ShownSend;
    uint16_t StoredRecord, StoredMultiplier;
  } cases[] = {
      {"unchanged", 300, 4, "00:05:00", "00:20:00", 300, 4},
      {"record period 0 shows a minute", 0, 4, "00:01:00", "00:04:00", 60, 4},
      {"multiplier 0 sends every record", 300, 0, "00:05:00", "00:05:00", 300, 1},
      {"largest record period", 65535, 1, "18:12:15", "18:12:15", 65535, 1},
      // 300 s x 4000 is two weeks: the largest multiple of 300 s that fits.
      {"send period beyond the block", 300, 4000, "00:05:00", "18:10:00", 300, 218},
      {"both at their largest", 65535, 65535, "18:12:15", "18:12:15", 65535, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWiFiConfigurationModel model;
    model.Load(Record(c.RecordPeriod, c.Multiplier));
    const TViewState state = model.ViewState();
    EXPECT_EQ(state.at("StatisticPeriodTimeEdit").Text, c.ShownRecord);
    EXPECT_EQ(state.at("SendPeriodTimeEdit").Text, c.ShownSend);
    // Starts from a default configuration, so the two periods checked below have to be written by
    // Store and are not left over from the loaded record.
    TWiFiConfiguration stored;
    model.Store(stored);
    EXPECT_EQ(stored.RecordPeriod, c.StoredRecord);
    EXPECT_EQ(stored.SendPeriod, c.StoredMultiplier);
  }
}

TEST(InstrumentWiFiForm, EditedPeriodsFollowTheRules) {
  struct TCase {
    const char* Name;
    int64_t Record;  // -1: left as loaded (60 s)
    int64_t Send;    // -1: left
    // All in seconds except the multiplier, which is ShownSend / ShownRecord. The 23-hour row asks
    // for 82800 s; 65535 / 60 is 1092.25, so it ends at 1092 x 60 = 65520 s, the largest multiple
    // that fits, not at 65535.
    int ShownRecord, ShownSend, Multiplier;
  } cases[] = {
      {"half a minute becomes a minute", 30, -1, 60, 60, 1},
      {"2.67 multiples round to 3", -1, 160, 60, 180, 3},
      {"shorter than the record period", -1, 30, 60, 60, 1},
      {"2.5 multiples round to even", -1, 150, 60, 120, 2},
      {"3.5 multiples round to even", -1, 210, 60, 240, 4},
      // A time edit goes up to 23:59:59; the block holds 65535 s.
      {"record period over 18:12:15", 20 * 3600, -1, 65535, 65535, 1},
      {"send period over 18:12:15", -1, 23 * 3600, 60, 65520, 1092},
      {"a longer record period keeps the send a multiple", 7 * 60, -1, 420, 420, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWiFiConfigurationModel model;
    model.Load(Record(60, 1));
    // No row sets both periods. Where only the record period changes, its setter has to refit the
    // send period as well: 60 s x 1 with a new record period of 420 s gives 420 s x 1, since a
    // send period can't be shorter than a record period.
    if (c.Record >= 0) model.SetStatisticPeriod(c.Record);
    if (c.Send >= 0) model.SetSendPeriod(c.Send);
    EXPECT_EQ(model.StatisticPeriod(), c.ShownRecord);
    EXPECT_EQ(model.SendPeriod(), c.ShownSend);
    TWiFiConfiguration stored;
    model.Store(stored);
    // The record period is stored in seconds and so equals what is shown, while the send period
    // goes back as the multiplier.
    EXPECT_EQ(stored.RecordPeriod, c.ShownRecord);
    EXPECT_EQ(stored.SendPeriod, c.Multiplier);
  }
}

TEST(InstrumentWiFiForm, ServerMustBeAnExactAddress) {
  struct TCase {
    const char* Text;
    bool Valid;
  } cases[] = {
      {"192.168.1.2", true},   {"192.168.001.002", false}, {"0.0.0.0", true},    {"255.255.255.255", true},
      {"256.1.1.1", false},    {"192.168.1", false},       {"192.168.1.2.", false}, {"", false},
      {"1.2.3.4.5", false},    {"192..1.2", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TWiFiConfigurationModel model;
    model.Load(Record(60, 1));
    model.SetServer(c.Text);
    const TViewState state = model.ViewState();
    EXPECT_EQ(state.at("ServerEdit").Color, c.Valid ? kTextBlack : kTextRed);
    // An invalid address does two things at once: the text turns red and OK is disabled. Store
    // refuses it on its own as well, as the branch below checks, so the rule holds even if the
    // button is passed by.
    EXPECT_EQ(state.at("OKButton").Enabled, c.Valid);
    TWiFiConfiguration stored;
    if (c.Valid) {
      EXPECT_NO_THROW(model.Store(stored));
    } else {
      // The message is compared in Russian, so the language has to be set before Store raises it.
      TLanguageManager::GetInstance().SetRussianLanguage();
      try {
        model.Store(stored);
        // Reached only if Store returns normally; without this line a missing exception would let
        // the row pass.
        ADD_FAILURE() << "stored";
      } catch (const EFormRule& e) {
        EXPECT_STREQ(e.what(), "Введённое значение не является IP-адресом!");
      }
    }
  }
  TWiFiConfigurationModel model;
  model.Load(Record(60, 1));
  model.SetServer("192.168.1.2");
  TWiFiConfiguration stored;
  model.Store(stored);
  EXPECT_EQ(stored.ServerIP, 0xC0A80102u);
  // Only digits and points can be typed, at most 16 of them.
  model.SetServer(" 10.0.0.1a2345678901");
  // Unwanted characters are dropped before the length is cut. Without the space and the letter 18
  // characters remain, of which the first 16 are kept; cutting the raw text first would leave only
  // 14.
  EXPECT_EQ(model.Server(), "10.0.0.123456789");
}

TEST(InstrumentWiFiForm, TextsPortAndFlagGoBackAsTheInstrumentKeepsThem) {
  TWiFiConfigurationModel model;
  model.Load(Record(60, 1));
  EXPECT_EQ(model.ViewState().at("PortSpinBox").Text, "15000");
  EXPECT_FALSE(model.ViewState().at("PortSpinBox").Enabled);
  // 31 characters of the code page, Cyrillic ones one byte each.
  model.SetAccessPoint(std::string(30, 'A') + "ЖZZ");
  model.SetPassword("пароль");
  model.SetActive(false);
  // Filled beforehand with other texts, port 15000 and an active flag, so each expected value
  // below proves that Store overwrote the field.
  TWiFiConfiguration stored = Record(60, 1);
  model.Store(stored);
  // The limit counts code-page bytes: 30 Latin letters and the one-byte \xC6 make 31, and both Z
  // fall away. In UTF-8 the same Cyrillic letter takes two bytes, so a cut made before the
  // conversion would lose it.
  EXPECT_EQ(stored.AccessPoint, std::string(30, 'A') + "\xC6");
  EXPECT_EQ(stored.Password, "\xEF\xE0\xF0\xEE\xEB\xFC");
  // Neither the loaded nor the prefilled port survives: both were 15000, and Store writes 16445.
  EXPECT_EQ(stored.ServerPort, 16445);
  EXPECT_FALSE(stored.Active);
  // Through the instrument's block: the name fills bytes 1 to 31, the last stays zero.
  std::vector<uint8_t> block(kWiFiBlockSize, 0xEE);
  model.SetAccessPoint(std::string(40, 'N'));
  model.Store(stored);
  // The block was filled with 0xEE, so a byte the writer skips keeps that value and doesn't pass
  // for the zero that ends the name.
  WiFiConfigurationToBlock(stored, block);
  const TWiFiConfiguration back = WiFiConfigurationFromBlock(block);
  EXPECT_EQ(back.AccessPoint, std::string(31, 'N'));
  TWiFiConfigurationModel reloaded;
  reloaded.Load(back);
  EXPECT_EQ(reloaded.AccessPoint(), std::string(31, 'N'));
  EXPECT_EQ(reloaded.Password(), "пароль");
}

}  // namespace
}  // namespace mrl::configui
