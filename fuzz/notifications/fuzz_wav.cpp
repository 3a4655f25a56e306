// The notification sound's WAV check and decoder on arbitrary bytes: never a
// crash or an overread, and a decoded sound is whole frames of a sane format.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "notifications/SoundClient.h"

using namespace mrl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  TPCMSound sound;
  const bool wav = IsWAVImage(image);
  if (DecodeWAV(image, sound)) {
    if (!wav || sound.Channels < 1 || sound.Channels > 8 || sound.SampleRate < 1 ||
        sound.Samples.size() % static_cast<std::size_t>(sound.Channels) != 0)
      std::abort();
  }
  return 0;
}
