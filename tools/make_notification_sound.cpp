// Writes the station's notification sound, "notification.wav": a short
// two-note chime (A5, then E6), 16-bit mono PCM at 22,050 Hz, made here from
// sines so that the build downloads nothing. Usage: make_notification_sound
// OUTPUT... (the same file to each path).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

struct TNote {
  double Start;      // s
  double Length;     // s
  double Frequency;  // Hz
  double Level;      // of full scale
};

// Each note rises in 4 ms (no click), then dies away like a struck bell; its
// octave sounds faintly above it. The sound ends in silence.
std::vector<int16_t> Chime() {
  const TNote notes[] = {{0.00, 0.30, 880.0, 0.45}, {0.16, 0.40, 1318.51, 0.40}};
  const double total = 0.58;
  const int frames = static_cast<int>(total * kRate);
  std::vector<int16_t> samples(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double v = 0;
    for (const TNote& n : notes) {
      const double local = t - n.Start;
      if (local < 0 || local >= n.Length) continue;
      const double attack = std::min(1.0, local / 0.004);
      // Decays to about 1/1000 at the note's end, then fades to zero in the
      // last 10 ms.
      const double decay = std::exp(-6.9 * local / n.Length);
      const double tail = std::min(1.0, (n.Length - local) / 0.010);
      const double phase = 2 * kPi * n.Frequency * local;
      v += n.Level * attack * decay * tail * (std::sin(phase) + 0.25 * std::sin(2 * phase));
    }
    const double scaled = std::lround(v * 32767.0 * 0.8);
    samples[static_cast<std::size_t>(i)] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, scaled)));
  }
  return samples;
}

void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string WAVImage(const std::vector<int16_t>& aSamples) {
  const uint32_t data = static_cast<uint32_t>(aSamples.size() * 2);
  std::string wav = "RIFF";
  Put32(wav, 36 + data);
  wav += "WAVEfmt ";
  Put32(wav, 16);         // format chunk size
  Put16(wav, 1);          // PCM
  Put16(wav, 1);          // mono
  Put32(wav, kRate);      // sample rate
  Put32(wav, kRate * 2);  // bytes per second
  Put16(wav, 2);          // bytes per frame
  Put16(wav, 16);         // bits per sample
  wav += "data";
  Put32(wav, data);
  for (int16_t s : aSamples) Put16(wav, static_cast<uint16_t>(s));
  return wav;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT...\n", argv[0]);
    return 2;
  }
  const std::string image = WAVImage(Chime());
  for (int i = 1; i < argc; ++i) {
    // Written beside the target and renamed, so a reader never meets half a file.
    const std::string path = argv[i];
    const std::string part = path + ".part";
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out.write(image.data(), static_cast<std::streamsize>(image.size()));
      if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], part.c_str());
        return 1;
      }
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
      std::fprintf(stderr, "%s: cannot rename %s\n", argv[0], part.c_str());
      std::remove(part.c_str());
      return 1;
    }
  }
  return 0;
}
