#pragma once
// The notification sound: "notification.wav" next to the executable, read
// into memory once at start-up and played from there through ALSA. A sound
// plays on the calling thread until it has ended; while one plays, another
// request yields at once without playing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/LanguageManager.h"

namespace mrl {

MRL_RESOURCESTRING(rsSoundFileNotLoaded, "Звуковой файл не был загружен!");
MRL_RESOURCESTRING(rsSoundFileNotWAV, "Звуковой файл имеет формат отличный от WAV!");
MRL_RESOURCESTRING(rsSoundDeviceUnavailable, "Звуковое устройство недоступно: %s");

// A decoded sound: interleaved 16-bit samples.
struct TPCMSound {
  int Channels = 0;
  int SampleRate = 0;
  std::vector<int16_t> Samples;
};

// The RIFF/WAVE check of the first 44 bytes ("RIFF" at 0, "WAVE" at 8); an
// image of 44 bytes or less has no header and fails.
bool IsWAVImage(std::string_view aImage);
// Decodes a WAV image from memory (libsndfile); false when it cannot, or when
// it is absurd (no channels, more than 8, a rate outside 1 Hz .. 768 kHz, more
// than 64 Mi samples).
bool DecodeWAV(std::string_view aImage, TPCMSound& aSound);

class TSoundClient {
 public:
  // An empty image: every PlaySound raises "not loaded".
  TSoundClient() = default;
  explicit TSoundClient(std::string aImage) : FImage(std::move(aImage)) {}
  TSoundClient(const TSoundClient&) = delete;
  TSoundClient& operator=(const TSoundClient&) = delete;

  // The executable's folder and "notification.wav".
  static std::string WAVFile();
  // Reads WAVFile() (an empty image when it does not exist).
  static std::shared_ptr<TSoundClient> Load();

  // Plays the image once and returns when it has ended; returns at once when
  // another sound plays or the ALSA device is busy. Raises the texts above:
  // no image, not a WAV image, no audio device.
  void PlaySound();
  // Cuts the sound that plays and refuses new ones (the station stops).
  void Stop() { FStopping.store(true); }

  // The ALSA device ("default"; tests use "null").
  std::string FDevice = "default";
  // Told true before and false after a sound, always in pairs.
  static void SetNotificationInProcessCallback(std::function<void(bool)> aCallback);

 private:
  const std::string FImage;
  std::atomic<bool> FStopping{false};
};

// The process-wide client; null while the station has none.
std::shared_ptr<TSoundClient> SoundClient();
void SetSoundClient(std::shared_ptr<TSoundClient> aClient);

}  // namespace mrl
