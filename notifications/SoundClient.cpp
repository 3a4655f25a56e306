/*
 * Plays a WAV image held in memory through ALSA, on the calling thread. Load reads the image once,
 * but each PlaySound decodes it anew with libsndfile, whose reads are served by the in-memory file
 * functions below. The decoded samples go to the device in small pieces, and the stop flag is
 * checked between them. The client pointer and the callback are process-wide and share one mutex,
 * which is held only to copy or replace them, never during playback.
 */
#include "notifications/SoundClient.h"

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/Files.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsSoundFileNotLoaded, "The sound file was not loaded!"},
    {&rsSoundFileNotWAV, "The sound file is in a format other than WAV!"},
    {&rsSoundDeviceUnavailable, "The sound device is unavailable: %s"},
};

constexpr std::size_t kHeaderSize = 44;
// Counts samples over all channels, so the frame limit shrinks with the channels: 67,108,864
// frames in mono, 33,554,432 in stereo.
constexpr sf_count_t kMaxSamples = 64 * 1024 * 1024;

std::mutex gLock;
std::shared_ptr<TSoundClient> gClient;
std::function<void(bool)> gCallback;
// One sound at a time in the process.
std::atomic<bool> gPlaying{false};

// Hands out a copy so that the callback runs with gLock released: std::mutex is not recursive, and
// a callback that set a new one under the lock would deadlock.
std::function<void(bool)> Callback() {
  std::lock_guard<std::mutex> lock(gLock);
  return gCallback;
}

// libsndfile reads the image through these.
struct TMemoryFile {
  std::string_view Data;
  sf_count_t Position = 0;
};

sf_count_t VirtualLength(void* aUser) { return static_cast<sf_count_t>(static_cast<TMemoryFile*>(aUser)->Data.size()); }

// A target outside 0..size is refused and Position stays put, so VirtualRead never starts beyond
// the data. With 100 bytes and Position 90, SEEK_CUR by 10 gives 100 and by 11 gives -1.
sf_count_t VirtualSeek(sf_count_t aOffset, int aWhence, void* aUser) {
  auto* f = static_cast<TMemoryFile*>(aUser);
  const sf_count_t size = static_cast<sf_count_t>(f->Data.size());
  sf_count_t base = aWhence == SEEK_CUR ? f->Position : aWhence == SEEK_END ? size : 0;
  const sf_count_t target = base + aOffset;
  if (target < 0 || target > size) return -1;
  f->Position = target;
  return f->Position;
}

sf_count_t VirtualRead(void* aBuffer, sf_count_t aCount, void* aUser) {
  auto* f = static_cast<TMemoryFile*>(aUser);
  const sf_count_t size = static_cast<sf_count_t>(f->Data.size());
  // A read near the end is cut to what is left: 64 bytes asked at Position 80 of 100 give 20, and
  // the next read gives 0.
  const sf_count_t n = std::max<sf_count_t>(0, std::min(aCount, size - f->Position));
  std::memcpy(aBuffer, f->Data.data() + f->Position, static_cast<std::size_t>(n));
  f->Position += n;
  return n;
}

sf_count_t VirtualWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t VirtualTell(void* aUser) { return static_cast<TMemoryFile*>(aUser)->Position; }

// ALSA's own messages would go to standard error; its failures reach the
// journal through our errors instead.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

std::string FormatOne(const TResourceString& aText, const std::string& aValue) {
  std::string text = LoadResString(aText);
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, aValue);
  return text;
}

}  // namespace

bool IsWAVImage(std::string_view aImage) {
  if (aImage.size() <= kHeaderSize) return false;
  return aImage.compare(0, 4, "RIFF") == 0 && aImage.compare(8, 4, "WAVE") == 0;
}

bool DecodeWAV(std::string_view aImage, TPCMSound& aSound) {
  // Checked first because libsndfile opens other formats too.
  if (!IsWAVImage(aImage)) return false;
  TMemoryFile file{aImage};
  SF_VIRTUAL_IO io{&VirtualLength, &VirtualSeek, &VirtualRead, &VirtualWrite, &VirtualTell};
  SF_INFO info{};
  SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &file);
  if (sound == nullptr) return false;
  struct TClose {
    SNDFILE* S;
    ~TClose() { sf_close(S); }
  } close{sound};
  // Dividing the limit, rather than multiplying the frames, cannot overflow on a huge frame count;
  // this has to pass before the buffer below is sized from the header's numbers.
  if (info.channels < 1 || info.channels > 8 || info.samplerate < 1 || info.samplerate > 768000 || info.frames < 0 ||
      info.frames > kMaxSamples / info.channels)
    return false;
  aSound.Channels = info.channels;
  aSound.SampleRate = info.samplerate;
  aSound.Samples.assign(static_cast<std::size_t>(info.frames * info.channels), 0);
  const sf_count_t read = sf_readf_short(sound, aSound.Samples.data(), info.frames);
  // Drops the zero-filled tail when fewer frames could be read than the header promised.
  aSound.Samples.resize(static_cast<std::size_t>(std::max<sf_count_t>(0, read) * info.channels));
  return true;
}

std::string TSoundClient::WAVFile() { return ExtractFilePath(ExecutablePath()) + "notification.wav"; }

std::shared_ptr<TSoundClient> TSoundClient::Load() {
  const std::string file = WAVFile();
  std::string image;
  if (FileExists(file)) {
    try {
      image = ReadFileBytes(file);
    } catch (const std::exception&) {
      image.clear();  // unreadable counts as missing: "not loaded"
    }
  }
  return std::make_shared<TSoundClient>(std::move(image));
}

void TSoundClient::SetNotificationInProcessCallback(std::function<void(bool)> aCallback) {
  std::lock_guard<std::mutex> lock(gLock);
  gCallback = std::move(aCallback);
}

void TSoundClient::PlaySound() {
  // A missing or non-WAV image raises even while another sound plays, since both checks come
  // before the early returns.
  if (FImage.empty()) throw std::runtime_error(LoadResString(rsSoundFileNotLoaded));
  TPCMSound pcm;
  if (!DecodeWAV(FImage, pcm)) throw std::runtime_error(LoadResString(rsSoundFileNotWAV));
  if (FStopping.load()) return;
  // Another sound plays: this one yields, as the system's player does.
  if (gPlaying.exchange(true)) return;
  struct TDone {
    ~TDone() { gPlaying.store(false); }
  } done;

  static const bool quiet = (snd_lib_error_set_handler(&QuietAlsa), true);
  (void)quiet;
  snd_pcm_t* pcmDevice = nullptr;
  // Opened non-blocking so that a busy device returns at once; blocking mode is restored
  // afterwards because the write loop relies on snd_pcm_writei waiting for room.
  int rc = snd_pcm_open(&pcmDevice, FDevice.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (rc == -EBUSY || rc == -EAGAIN) return;
  if (rc < 0) throw std::runtime_error(FormatOne(rsSoundDeviceUnavailable, snd_strerror(rc)));
  struct TCloseDevice {
    snd_pcm_t* P;
    ~TCloseDevice() { snd_pcm_close(P); }
  } closeDevice{pcmDevice};
  snd_pcm_nonblock(pcmDevice, 0);
  rc = snd_pcm_set_params(pcmDevice, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                          static_cast<unsigned>(pcm.Channels), static_cast<unsigned>(pcm.SampleRate), 1, 200000);
  if (rc < 0) throw std::runtime_error(FormatOne(rsSoundDeviceUnavailable, snd_strerror(rc)));

  // Copied once, so true and false reach the same function even if another is set meanwhile.
  // Failures up to here report nothing; from here TEnd sends false on a throw too, before the
  // device closes and gPlaying clears.
  const std::function<void(bool)> callback = Callback();
  if (callback) callback(true);
  struct TEnd {
    const std::function<void(bool)>& C;
    ~TEnd() {
      if (C) C(false);
    }
  } end{callback};
  // Written in pieces of about 50 ms so that a stop cuts the sound short.
  const snd_pcm_uframes_t chunk = std::max(1, pcm.SampleRate / 20);
  const snd_pcm_uframes_t frames = pcm.Samples.size() / static_cast<std::size_t>(pcm.Channels);
  snd_pcm_uframes_t at = 0;
  while (at < frames && !FStopping.load()) {
    const snd_pcm_uframes_t n = std::min(chunk, frames - at);
    snd_pcm_sframes_t written = snd_pcm_writei(pcmDevice, pcm.Samples.data() + at * pcm.Channels, n);
    // A successful recovery returns 0, so the position stays and the same piece is written again.
    if (written < 0) written = snd_pcm_recover(pcmDevice, static_cast<int>(written), 1);
    if (written < 0) throw std::runtime_error(FormatOne(rsSoundDeviceUnavailable, snd_strerror(static_cast<int>(written))));
    at += static_cast<snd_pcm_uframes_t>(written);
  }
  // Drop discards what is still buffered, while drain waits until it has been heard.
  if (FStopping.load())
    snd_pcm_drop(pcmDevice);
  else
    snd_pcm_drain(pcmDevice);
}

std::shared_ptr<TSoundClient> SoundClient() {
  std::lock_guard<std::mutex> lock(gLock);
  return gClient;
}

void SetSoundClient(std::shared_ptr<TSoundClient> aClient) {
  std::lock_guard<std::mutex> lock(gLock);
  gClient = std::move(aClient);
}

}  // namespace mrl
