// Does the sound notification play a WAV image from memory through ALSA (the sound the build ships among them), refuse what is no WAV image, and journal a missing file or audio device instead of failing the poll?
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "notifications/SoundClient.h"
#include "platform/Files.h"
#include "notifications/SoundNotification.h"
#include "notifications/NotificationTestSupport.h"

namespace mrl::test {
namespace {

using N = TNotification::TNotificationType;

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

// A PCM WAV image: 16-bit, the given channels and rate, a rising saw.
std::string MakeWAV(uint16_t aChannels, uint32_t aRate, uint32_t aFrames) {
  std::string data;
  for (uint32_t i = 0; i < aFrames * aChannels; ++i) Put16(data, static_cast<uint16_t>(i * 97));
  std::string wav = "RIFF";
  Put32(wav, 36 + static_cast<uint32_t>(data.size()));
  wav += "WAVEfmt ";
  Put32(wav, 16);
  Put16(wav, 1);
  Put16(wav, aChannels);
  Put32(wav, aRate);
  Put32(wav, aRate * aChannels * 2);
  Put16(wav, static_cast<uint16_t>(aChannels * 2));
  Put16(wav, 16);
  wav += "data";
  Put32(wav, static_cast<uint32_t>(data.size()));
  return wav + data;
}

TEST(SoundImage, HeaderChecksAndDecoding) {
  const std::string wav = MakeWAV(2, 8000, 400);
  std::string avi = wav;
  std::memcpy(&avi[8], "AVI ", 4);
  std::string noRiff = wav;
  noRiff[0] = 'X';
  std::string garbage = wav.substr(0, 12) + std::string(64, '\xFF');
  const struct {
    const char* Name;
    std::string Image;
    bool WAV;
  } cases[] = {{"empty", "", false},
               {"exactly44", wav.substr(0, 44), false},
               {"notRIFF", noRiff, false},
               {"otherRIFFForm", avi, false},
               {"riffWaveGarbage", garbage, true},
               {"valid", wav, true}};
  for (const auto& c : cases) EXPECT_EQ(IsWAVImage(c.Image), c.WAV) << c.Name;
  TPCMSound pcm;
  EXPECT_FALSE(DecodeWAV(garbage, pcm));
  ASSERT_TRUE(DecodeWAV(wav, pcm));
  EXPECT_EQ(pcm.Channels, 2);
  EXPECT_EQ(pcm.SampleRate, 8000);
  ASSERT_EQ(pcm.Samples.size(), 800u);
  EXPECT_EQ(pcm.Samples[3], static_cast<int16_t>(3 * 97));
}

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override { TLanguageManager::GetInstance().SetEnglishLanguage(); }
  void TearDown() override {
    SetSoundClient(nullptr);
    TSoundClient::SetNotificationInProcessCallback(nullptr);
  }
};

// On ALSA's null device (no hardware needed) the sound plays through, with
// the activity callback in pairs; a request while it plays yields at once.
TEST_F(SoundTest, PlaysFromMemoryOnTheNullDevice) {
  auto client = std::make_shared<TSoundClient>(MakeWAV(1, 8000, 800));
  client->FDevice = "null";
  SetSoundClient(client);
  std::vector<bool> calls;
  TSoundClient::SetNotificationInProcessCallback([&](bool aOn) {
    calls.push_back(aOn);
    if (aOn) client->PlaySound();  // a second sound while this one plays
  });
  TWatchedDevice w;
  TSoundNotification n(w.Device.get());
  n.Notify(N::Test);
  n.Notify(N::Test);
  EXPECT_EQ(calls, (std::vector<bool>{true, false, true, false}));
}

struct TSoundFailure {
  const char* Name;
  std::string Image;
  const char* Device;
  const char* Text;
};

// Disturbance and Reassurance journal the failure (the rule goes on); a Test
// raises it to its caller.
TEST_F(SoundTest, FailuresAreJournalledOrRaised) {
  TJournalCatcher journal;
  TWatchedDevice w;
  const TSoundFailure cases[] = {
      {"NoFile", "", "null", "The sound file was not loaded!"},
      {"Exactly44Bytes", MakeWAV(1, 8000, 10).substr(0, 44), "null", "The sound file is in a format other than WAV!"},
      {"NoAudioDevice", MakeWAV(1, 8000, 10), "hw:CARD=NoSuchCard,DEV=0", "The sound device is unavailable"},
  };
  std::size_t expected = 0;
  for (const TSoundFailure& c : cases) {
    SCOPED_TRACE(c.Name);
    auto client = std::make_shared<TSoundClient>(c.Image);
    client->FDevice = c.Device;
    SetSoundClient(client);
    TSoundNotification n(w.Device.get());
    try {
      n.Notify(N::Test);
      ADD_FAILURE() << "a Test must raise";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.Text, 0), 0u) << e.what();
    }
    n.Notify(N::Disturbance);
    n.Notify(N::Reassurance);
    expected += 4;
    const auto entries = journal.WaitFor(expected);
    ASSERT_EQ(entries.size(), expected);
    EXPECT_EQ(entries[expected - 4].Text,
              "Sound notification \"" + n.Description() + "\" of device \"Котёл\" {0042} executed");
    EXPECT_EQ(entries[expected - 3].Severity, TSeverity::Error);
    EXPECT_NE(entries[expected - 3].Text.find(c.Text), std::string::npos) << entries[expected - 3].Text;
  }
  // No client at all: the same as no file.
  SetSoundClient(nullptr);
  TSoundNotification n(w.Device.get());
  EXPECT_THROW(n.Notify(N::Test), std::runtime_error);
}

// The sound the build makes and puts beside both programs: a short mono
// WAV that starts and ends in silence, played whole on the null device by
// every kind of delivery, with nothing journalled but the deliveries.
TEST_F(SoundTest, TheShippedSoundPlaysOnTheNullDevice) {
  const std::string service = MRL_BINARY_DIR "/service/notification.wav";
  const std::string desktop = MRL_BINARY_DIR "/shell/notification.wav";
  ASSERT_TRUE(FileExists(service)) << service;
  ASSERT_TRUE(FileExists(desktop)) << desktop;
  const std::string image = ReadFileBytes(service);
  EXPECT_EQ(ReadFileBytes(desktop), image);
  ASSERT_TRUE(IsWAVImage(image));
  TPCMSound pcm;
  ASSERT_TRUE(DecodeWAV(image, pcm));
  EXPECT_EQ(pcm.Channels, 1);
  ASSERT_GT(pcm.SampleRate, 0);
  const double seconds = static_cast<double>(pcm.Samples.size()) / pcm.SampleRate;
  EXPECT_GT(seconds, 0.2);
  EXPECT_LT(seconds, 2.0);
  int peak = 0;
  for (int16_t v : pcm.Samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_GT(peak, 8000);  // audible
  EXPECT_LT(std::abs(static_cast<int>(pcm.Samples.front())), 256);
  EXPECT_LT(std::abs(static_cast<int>(pcm.Samples.back())), 256);

  auto client = std::make_shared<TSoundClient>(image);
  client->FDevice = "null";
  SetSoundClient(client);
  std::vector<bool> calls;
  TSoundClient::SetNotificationInProcessCallback([&](bool aOn) { calls.push_back(aOn); });
  TJournalCatcher journal;
  TWatchedDevice w;
  TSoundNotification n(w.Device.get());
  EXPECT_NO_THROW(n.Notify(N::Test));
  n.Notify(N::Disturbance);
  n.Notify(N::Reassurance);
  EXPECT_EQ(calls, (std::vector<bool>{true, false, true, false, true, false}));
  const auto entries = journal.WaitFor(2);
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries)
    EXPECT_EQ(e.Text, "Sound notification \"" + n.Description() + "\" of device \"Котёл\" {0042} executed");
}

TEST_F(SoundTest, TheImageIsReadFromBesideTheExecutable) {
  EXPECT_EQ(TSoundClient::WAVFile().substr(TSoundClient::WAVFile().rfind('/') + 1), "notification.wav");
  // No such file next to the test program: an empty image.
  auto client = TSoundClient::Load();
  try {
    client->PlaySound();
    ADD_FAILURE() << "an empty image must not play";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The sound file was not loaded!");
  }
}

}  // namespace
}  // namespace mrl::test
