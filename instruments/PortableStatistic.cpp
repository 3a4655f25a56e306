#include "instruments/PortableStatistic.h"

#include <iconv.h>
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoGenericDevice.h"
#include "instruments/ArchiveEngines.h"
#include "instruments/InstrumentTime.h"
#include "platform/RemovableDrives.h"

namespace mrl {

namespace {

void Report(const TTalvoProgressCallback& aProgress, int aPercent) {
  if (aProgress) aProgress(aPercent);
}

int Percent(uint64_t aDone, uint64_t aCount) {
  if (aCount == 0) return 100;
  const int64_t p = RoundHalfEven(static_cast<double>(aDone) * 100.0 / static_cast<double>(aCount));
  return static_cast<int>(std::min<int64_t>(p, 100));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ---- Line patterns ------------------------------------------------------------

// "dd.dd.dddd dd:dd:dd" at aAt.
bool DateAt(std::string_view aText, std::size_t aAt) {
  static constexpr char kShape[] = "00.00.0000 00:00:00";
  if (aAt + 19 > aText.size()) return false;
  for (std::size_t i = 0; i < 19; ++i) {
    const char c = aText[aAt + i];
    if (kShape[i] == '0' ? !IsDigit(c) : c != kShape[i]) return false;
  }
  return true;
}

// The one date and time of the text; npos when there is none or more than one.
std::size_t OnlyDate(std::string_view aText) {
  std::size_t found = std::string_view::npos;
  for (std::size_t i = 0; i + 19 <= aText.size(); ++i) {
    if (!DateAt(aText, i)) continue;
    if (found != std::string_view::npos) return std::string_view::npos;
    found = i;
    i += 18;  // matches do not overlap
  }
  return found;
}

int TwoDigits(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// Every field "\t[ ]*(-?\d+(,\d+)?)?" of the text in order: its value group
// (empty when the number is missing).
void Fields(std::string_view aText, std::vector<std::string_view>& aValues) {
  aValues.clear();
  std::size_t i = 0;
  const std::size_t n = aText.size();
  while (i < n) {
    const void* tab = std::memchr(aText.data() + i, '\t', n - i);
    if (tab == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(tab) - aText.data()) + 1;
    while (i < n && aText[i] == ' ') ++i;
    const std::size_t start = i;
    std::size_t j = i;
    if (j < n && aText[j] == '-') ++j;
    const std::size_t digits = j;
    while (j < n && IsDigit(aText[j])) ++j;
    if (j == digits) {  // no number: the group is empty
      aValues.emplace_back();
      continue;
    }
    if (j + 1 < n && aText[j] == ',' && IsDigit(aText[j + 1])) {
      j += 2;
      while (j < n && IsDigit(aText[j])) ++j;
    }
    aValues.push_back(aText.substr(start, j - start));
    i = j;
  }
}

// "Battery:(\d+)\tError:(0x[0-9a-fA-F]+)" matched exactly once: its number.
bool OnlyBattery(std::string_view aText, std::string_view& aNumber) {
  static constexpr std::string_view kBattery = "Battery:";
  static constexpr std::string_view kError = "\tError:0x";
  int matches = 0;
  std::size_t at = 0;
  while ((at = aText.find(kBattery, at)) != std::string_view::npos) {
    std::size_t j = at + kBattery.size();
    const std::size_t digits = j;
    while (j < aText.size() && IsDigit(aText[j])) ++j;
    if (j > digits && aText.substr(j, kError.size()) == kError && j + kError.size() < aText.size() &&
        std::isxdigit(static_cast<unsigned char>(aText[j + kError.size()]))) {
      if (++matches == 1) aNumber = aText.substr(digits, j - digits);
      std::size_t k = j + kError.size();
      while (k < aText.size() && std::isxdigit(static_cast<unsigned char>(aText[k]))) ++k;
      at = k;
    } else {
      at += 1;
    }
  }
  return matches == 1;
}

// ---- UTF-8 to CP1251 ----------------------------------------------------------

bool IsASCII(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The end of the run of ASCII bytes of aText from aFrom, eight at a time.
std::size_t ASCIIRunEnd(std::string_view aText, std::size_t aFrom) {
  const std::size_t n = aText.size();
  std::size_t i = aFrom;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, aText.data() + i, 8);
    if ((word & 0x8080808080808080u) != 0) break;
  }
  while (i < n && IsASCII(aText[i])) ++i;
  return i;
}

// Converts aUtf8 (no ASCII in it) on from aTo, aOutLeft bytes left there.
void ConvertToCP1251(iconv_t aConversion, std::string_view aUtf8, char*& aTo, std::size_t& aOutLeft) {
  char* in = const_cast<char*>(aUtf8.data());
  std::size_t inLeft = aUtf8.size();
  char*& to = aTo;
  std::size_t& outLeft = aOutLeft;
  while (inLeft > 0) {
    if (iconv(aConversion, &in, &inLeft, &to, &outLeft) != static_cast<std::size_t>(-1)) break;
    if (errno == EILSEQ || errno == EINVAL) {
      // A character the code page lacks, or a broken sequence: one '?' for
      // the character, as the system's ANSI conversion does.
      std::size_t skip = 1;
      const auto lead = static_cast<unsigned char>(*in);
      if (lead >= 0xC0) {
        while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80 && skip < 4) ++skip;
      }
      in += skip;
      inLeft -= skip;
      if (outLeft == 0) break;
      *to++ = '?';
      --outLeft;
      continue;
    }
    break;  // E2BIG cannot happen: the output is at least as long as the input
  }
}

// Memory written once from start to end: in pages of 2 MiB where the system
// offers them, the tens of megabytes of a card's blocks cost a few page
// faults instead of thousands. Only the whole huge pages inside it are
// marked; nothing is committed until it is written.
void AdviseHugePages(const void* aData, std::size_t aSize) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(aData);
  const std::uintptr_t begin = (at + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (at + aSize) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint: failure is fine
#else
  (void)aData;
  (void)aSize;
#endif
}

// The lines of a text: they end at CR LF, LF or CR; a last line without an
// end still counts. The ends are found with memchr, each byte looked at by
// each search at most once.
class TLineCutter {
 public:
  explicit TLineCutter(std::string_view aText) : FText(aText), FLF(Find('\n')), FCR(Find('\r')) {}
  bool Next(std::string_view& aLine) {
    const std::size_t n = FText.size();
    if (FAt >= n) return false;
    if (FLF < FAt) FLF = Find('\n');
    if (FCR < FAt) FCR = Find('\r');
    const std::size_t end = std::min(FLF, FCR);
    aLine = FText.substr(FAt, end - FAt);
    FAt = end + (end + 1 < n && FText[end] == '\r' && FText[end + 1] == '\n' ? 2 : 1);
    return true;
  }

 private:
  std::size_t Find(char aEnd) const {
    const void* at = std::memchr(FText.data() + FAt, aEnd, FText.size() - FAt);
    return at != nullptr ? static_cast<std::size_t>(static_cast<const char*>(at) - FText.data()) : FText.size();
  }

  std::string_view FText;
  std::size_t FAt = 0;
  std::size_t FLF;
  std::size_t FCR;
};

// How many bytes of aText are CR or LF, eight at a time (a byte of x is zero
// exactly when its bit 7 of ~(((x & 0x7F..) + 0x7F..) | x) is set).
uint64_t LineEnds(std::string_view aText) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu, kHigh = 0x8080808080808080u;
  constexpr uint64_t kLF = 0x0A0A0A0A0A0A0A0Au, kCR = 0x0D0D0D0D0D0D0D0Du;
  auto zeros = [](uint64_t x) { return ~(((x & kLow7) + kLow7) | x) & kHigh; };
  uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= aText.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, aText.data() + i, 8);
    // One bit a byte, summed by the multiplication into the top byte.
    count += (((zeros(word ^ kLF) | zeros(word ^ kCR)) >> 7) * 0x0101010101010101u) >> 56;
  }
  for (; i < aText.size(); ++i) count += aText[i] == '\n' || aText[i] == '\r' ? 1 : 0;
  return count;
}

// ASCII is the same in both, and no UTF-8 sequence, whole or broken, holds an
// ASCII byte: a piece of all ASCII is its own CP1251 form, and in any other
// only its runs of other bytes go through iconv (a card's text is nearly all
// ASCII). Nor does a run of other bytes become CR or LF, so a text's lines
// are the same before and after: each line is converted on its own, and the
// whole text is never copied.
class TCP1251Converter {
 public:
  TCP1251Converter() = default;
  TCP1251Converter(const TCP1251Converter&) = delete;
  TCP1251Converter& operator=(const TCP1251Converter&) = delete;
  ~TCP1251Converter() {
    if (FConversion != kNoConversion) iconv_close(FConversion);
  }
  // Opens the conversion when aText needs it, so that a system without it
  // fails a text of other bytes than ASCII before any of it is taken.
  void Prepare(std::string_view aText) {
    if (ASCIIRunEnd(aText, 0) != aText.size()) Open();
  }
  // aUtf8 in CP1251: aUtf8 itself when it is all ASCII, else a buffer that
  // holds it until the next call.
  std::string_view Convert(std::string_view aUtf8) {
    const std::size_t n = aUtf8.size();
    std::size_t i = ASCIIRunEnd(aUtf8, 0);
    if (i == n) return aUtf8;
    FOut.resize(n + 16);  // never longer than its UTF-8 form
    std::memcpy(FOut.data(), aUtf8.data(), i);
    char* to = FOut.data() + i;
    std::size_t outLeft = FOut.size() - i;
    while (i < n) {
      std::size_t j = i;
      while (j < n && !IsASCII(aUtf8[j])) ++j;
      Open();
      ConvertToCP1251(FConversion, aUtf8.substr(i, j - i), to, outLeft);
      i = j;
      j = ASCIIRunEnd(aUtf8, i);
      std::memcpy(to, aUtf8.data() + i, j - i);
      to += j - i;
      outLeft -= j - i;
      i = j;
    }
    return std::string_view(FOut.data(), FOut.size() - outLeft);
  }

 private:
  void Open() {
    if (FConversion != kNoConversion) return;
    FConversion = iconv_open("CP1251", "UTF-8");
    if (FConversion == kNoConversion) throw std::runtime_error("iconv: no UTF-8 to CP1251 conversion");
  }

  static inline const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);
  iconv_t FConversion = kNoConversion;
  std::string FOut;
};

}  // namespace

// ---------------------------------------------------------------------------
// Numbers

bool ParseCardDecimal(std::string_view aValue, double& aResult) {
  if (aValue.empty() || aValue.size() > 64) return false;
  // The card's own form, -?\d+([,.]\d+)? of at most 15 digits, without
  // strtod: the digits and their power of ten are exact doubles, so their
  // one quotient is rounded as strtod rounds the text.
  {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const std::size_t n = aValue.size();
    std::size_t i = aValue[0] == '-' ? 1 : 0;
    uint64_t digits = 0;
    int count = 0;
    int fraction = 0;
    const std::size_t whole = i;
    while (i < n && IsDigit(aValue[i])) digits = digits * 10 + static_cast<uint64_t>(aValue[i++] - '0');
    count = static_cast<int>(i - whole);
    bool plain = count > 0;
    if (plain && i < n && (aValue[i] == ',' || aValue[i] == '.')) {
      const std::size_t first = ++i;
      while (i < n && IsDigit(aValue[i])) digits = digits * 10 + static_cast<uint64_t>(aValue[i++] - '0');
      fraction = static_cast<int>(i - first);
      count += fraction;
      plain = fraction > 0;
    }
    if (plain && i == n && count <= 15) {
      const double number = static_cast<double>(digits);
      const double value = fraction == 0 ? number : number / kPow10[fraction];
      aResult = aValue[0] == '-' ? -value : value;
      return true;
    }
  }
  char buffer[72];
  std::size_t k = 0;
  for (char c : aValue) buffer[k++] = c == ',' ? '.' : c;
  buffer[k] = 0;
  char* end = nullptr;
  aResult = std::strtod(buffer, &end);
  return end == buffer + k && std::isfinite(aResult);
}

// ---------------------------------------------------------------------------
// Downloads

TDownloadResult DownloadInternalMemory(ICommunicationTerminalTalvo& aTerminal, const TPortableProfile& aProfile,
                                       TTalvoBytes& aData, bool aTreatAsOverflowed,
                                       const TTalvoProgressCallback& aProgress) {
  aData.clear();
  uint8_t status[4];
  if (!aTerminal.Read('R', 28, status, 4)) return TDownloadResult::StatusFailed;
  Report(aProgress, 0);
  const bool overflowed = GetBit(status, 8) || aTreatAsOverflowed;
  uint8_t size[4];
  if (!aTerminal.Read('R', overflowed ? 50 : 24, size, 4)) return TDownloadResult::SizeFailed;
  const uint32_t n = LoadU32(size);
  if (n > aProfile.CapacityCap) return TDownloadResult::SizeAboveCap;
  Report(aProgress, 0);
  const uint32_t held = std::max<uint32_t>(n, kLineBlockSize);
  aData.assign(held, 0);
  for (uint32_t i = 0; (i + 1) * kLineBlockSize <= held; ++i) {
    if (!aTerminal.Read('F', i * kLineBlockSize, aData.data() + i * kLineBlockSize, kLineBlockSize)) {
      aData.clear();
      return TDownloadResult::BlockFailed;
    }
    Report(aProgress, Percent(static_cast<uint64_t>(i + 1) * kLineBlockSize, n));
  }
  const uint32_t rest = n % kLineBlockSize;
  if (n > kLineBlockSize && rest != 0) {
    if (!aTerminal.Read('F', n - rest, aData.data() + (n - rest), rest)) {
      aData.clear();
      return TDownloadResult::BlockFailed;
    }
    Report(aProgress, 100);
  }
  aData.resize(n);
  return TDownloadResult::Ok;
}

TDownloadResult DownloadSDCardLines(ICommunicationTerminalTalvo& aTerminal, const TPortableProfile& aProfile,
                                    TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  aData.clear();
  uint8_t pointer[4];
  if (!aTerminal.Read('R', 24, pointer, 4)) return TDownloadResult::SizeFailed;
  // 64-bit: bits 0-30 plus one cannot wrap; the cap bounds the allocation.
  const uint64_t count = static_cast<uint64_t>(LoadU32(pointer) & 0x7FFFFFFFu) + 1;
  if (count > aProfile.CapacityCap / kLineBlockSize) return TDownloadResult::SizeAboveCap;
  Report(aProgress, 0);
  aData.assign(count * kLineBlockSize, 0);
  for (uint64_t b = 0; b < count; ++b) {
    if (!aTerminal.Read('F', static_cast<uint32_t>(b), aData.data() + b * kLineBlockSize, kLineBlockSize)) {
      aData.clear();
      return TDownloadResult::BlockFailed;
    }
    Report(aProgress, Percent(b + 1, count));
  }
  return TDownloadResult::Ok;
}

TDownloadResult DownloadPortableStatistic(ICommunicationTerminalTalvo& aTerminal, const TPortableProfile& aProfile,
                                          TTalvoBytes& aData, bool aTreatAsOverflowed,
                                          const TTalvoProgressCallback& aProgress) {
  aData.clear();
  uint8_t pointer[4];
  if (!aTerminal.Read('R', 24, pointer, 4)) return TDownloadResult::SizeFailed;
  if (GetBit(pointer, 31)) return DownloadSDCardLines(aTerminal, aProfile, aData, aProgress);
  return DownloadInternalMemory(aTerminal, aProfile, aData, aTreatAsOverflowed, aProgress);
}

// ---------------------------------------------------------------------------
// Text file

bool TextToLineBlocks(std::string_view aUtf8, TTalvoBytes& aData) {
  aData.clear();
  if (aUtf8.size() > kSDCardTextFileCap) return false;
  if (aUtf8.substr(0, 3) == "\xEF\xBB\xBF") aUtf8.remove_prefix(3);
  const std::string_view text = aUtf8;
  TCP1251Converter cp1251;
  cp1251.Prepare(text);
  // Each block is written once, its line and then its zeros: the blocks of a
  // card are tens of megabytes, and zeroing them first doubled the writes.
  // Room for as many lines as the text can hold within the cap is reserved
  // (address space, not memory, until written).
  constexpr uint64_t kMaxBlocks = 4 * kSDCardTextFileCap / kLineBlockSize;
  aData.reserve(static_cast<std::size_t>(std::min<uint64_t>(LineEnds(text) + 1, kMaxBlocks + 1) * kLineBlockSize));
  AdviseHugePages(aData.data(), aData.capacity());
  TLineCutter cutter(text);
  std::size_t lines = 0;
  for (std::string_view line; cutter.Next(line); ++lines) {
    if (lines == 1) continue;
    // The blocks are bounded too: a file of empty lines costs 128 bytes a line.
    if (lines > kMaxBlocks) {
      TTalvoBytes().swap(aData);
      return false;
    }
    const std::size_t limit = lines == 0 ? 8 : kLineBlockSize;
    const std::size_t at = aData.size();
    const std::string_view converted = cp1251.Convert(line);
    aData.insert(aData.end(), converted.data(), converted.data() + std::min(converted.size(), limit));
    aData.resize(at + kLineBlockSize, 0);
  }
  if (lines < 3) {
    TTalvoBytes().swap(aData);
    return false;
  }
  return true;
}

bool LoadSDCardTextFile(const std::string& aPath, TTalvoBytes& aData) {
  aData.clear();
  std::ifstream file(aPath, std::ios::binary);
  if (!file) throw std::runtime_error("Cannot open file \"" + aPath + "\"");
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size < 0) throw std::runtime_error("Cannot read file \"" + aPath + "\"");
  if (static_cast<uint64_t>(size) > kSDCardTextFileCap) return false;
  file.seekg(0);
  // Read into memory left as it is: the file fills it all.
  const auto text = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size));
  if (!file.read(text.get(), size)) throw std::runtime_error("Cannot read file \"" + aPath + "\"");
  return TextToLineBlocks(std::string_view(text.get(), static_cast<std::size_t>(size)), aData);
}

// ---------------------------------------------------------------------------
// Parsers

bool ParseSDCardTextBlocks(TDevice& aDevice, std::span<const uint8_t> aData, const TPortableProfile& aProfile,
                           const TTalvoProgressCallback& aProgress) {
  std::vector<TTalvoDoubleParameter*> columns;
  for (int32_t address : aProfile.Columns) columns.push_back(FindTalvoDoubleParameter(&aDevice, address));
  const int32_t batteryAddress = aProfile.Records != nullptr ? aProfile.Records->MarkerAddress : 54;
  TTalvoIntegerParameter* battery = FindTalvoIntegerParameter(&aDevice, batteryAddress);
  uint8_t batteryValue = 255;
  bool anyTime = false;
  TRowWriter row(aDevice);
  TArchiveClock clock;
  std::vector<std::string_view> values;
  const uint64_t length = aData.size();
  for (uint64_t offset = kLineBlockSize; offset + kLineBlockSize <= length; offset += kLineBlockSize) {
    row.Clear();
    const auto* block = reinterpret_cast<const char*>(aData.data() + offset);
    const void* end = std::memchr(block, '\0', kLineBlockSize);
    const std::string_view text(block, end != nullptr ? static_cast<const char*>(end) - block : kLineBlockSize);
    const std::size_t date = OnlyDate(text);
    if (date != std::string_view::npos) {
      const std::optional<int64_t> wall =
          CalendarToWallSeconds((TwoDigits(text, date + 6) * 100 + TwoDigits(text, date + 8)),
                                TwoDigits(text, date + 3), TwoDigits(text, date), TwoDigits(text, date + 11),
                                TwoDigits(text, date + 14), TwoDigits(text, date + 17));
      if (wall) {
        const int64_t time = clock.RowTime(*wall);
        anyTime = true;
        Fields(text, values);
        const int count = static_cast<int>(values.size());
        if (count >= aProfile.MinFields && (aProfile.MaxFields == 0 || count <= aProfile.MaxFields)) {
          std::size_t used = columns.size();
          if (aProfile.LastColumnOnlyAt != 0 && count != aProfile.LastColumnOnlyAt && used > 0) --used;
          for (std::size_t k = 0; k < used && k < values.size(); ++k) {
            if (columns[k] == nullptr) continue;
            double value = 0;
            if (ParseCardDecimal(values[k], value))
              row.Value(columns[k], value);
            else if (aProfile.TextFaultText != nullptr)
              row.Fault(columns[k], *aProfile.TextFaultText);
          }
          if (batteryValue != 255 && battery != nullptr) row.Value(battery, batteryValue);
          row.Write(time);
        }
      }
    } else {
      std::string_view number;
      const bool found = OnlyBattery(text, number);
      // Leading zeros do not count towards the 32-bit range.
      while (number.size() > 1 && number[0] == '0') number.remove_prefix(1);
      if (found && number.size() <= 10) {
        const uint64_t v = std::strtoull(std::string(number).c_str(), nullptr, 10);
        if (v <= 0xFFFFFFFFu) batteryValue = static_cast<uint8_t>(v & 0xFF);
      }
    }
    Report(aProgress, Percent(offset, length));
  }
  return anyTime;
}

bool ParseInternalRecords(TDevice& aDevice, std::span<const uint8_t> aData, const TPortableProfile& aProfile,
                          const TTalvoProgressCallback& aProgress) {
  if (aProfile.Records == nullptr) return false;
  return ParseArchiveA(aDevice, *aProfile.Records, aData, aProgress);
}

// ---------------------------------------------------------------------------
// Snapshots

TDownloadResult DownloadSnapshots(ICommunicationTerminalTalvo& aTerminal, uint32_t aCapacityCap,
                                  TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  aData.clear();
  uint8_t last[4];
  if (!aTerminal.Read('R', 24, last, 4)) return TDownloadResult::SizeFailed;
  // 64-bit: an index of 0xFFFFFFFF does not wrap to 0 records.
  const uint64_t count = static_cast<uint64_t>(LoadU32(last)) + 1;
  if (count > aCapacityCap / kSnapshotSize) return TDownloadResult::SizeAboveCap;
  Report(aProgress, 0);
  aData.assign(count * kSnapshotSize, 0);
  for (uint64_t k = 0; k < count; ++k) {
    if (!aTerminal.Read('F', static_cast<uint32_t>(k), aData.data() + k * kSnapshotSize, kSnapshotSize)) {
      aData.clear();
      return TDownloadResult::BlockFailed;
    }
    Report(aProgress, Percent(k + 1, count));
  }
  return TDownloadResult::Ok;
}

bool LoadSDCardSnapshots(const std::string& aRoot, uint32_t aCapacityCap, TTalvoBytes& aData) {
  aData.clear();
  int handle = OpenRemovableDrive(aRoot);
  if (handle == kInvalidDriveHandle) return false;
  struct TClose {
    int& Handle;
    ~TClose() { CloseRemovableDrive(Handle); }
  } close{handle};
  const int64_t size = RemovableDriveSize(handle);
  uint8_t sector[kDriveSectorSize];
  if (!ReadRemovableDriveBlock(handle, 0, kDriveSectorSize, sector, sizeof sector)) return false;
  TTalvoBytes data(sector, sector + kSnapshotSize);
  static constexpr char kTag[] = "STATISTIC";
  for (int64_t offset = kDriveSectorSize;; offset += kDriveSectorSize) {
    if (size >= 0 && offset + static_cast<int64_t>(kDriveSectorSize) > size) break;  // the end of the card
    if (data.size() + kSnapshotSize > aCapacityCap) break;
    if (!ReadRemovableDriveBlock(handle, offset, kDriveSectorSize, sector, sizeof sector)) return false;
    if (std::memcmp(sector, kTag, 9) != 0) break;
    data.insert(data.end(), sector + 9, sector + 9 + kSnapshotSize);
  }
  aData = std::move(data);
  return true;
}

bool ParseSnapshots(TDevice& aDevice, std::span<const uint8_t> aData, const TTalvoProgressCallback& aProgress) {
  static constexpr int32_t kAddresses[] = {0, 4, 8};
  static constexpr int kFaultBits[] = {1, 2, 9};
  TTalvoDoubleParameter* parameters[3];
  for (int i = 0; i < 3; ++i) parameters[i] = FindTalvoDoubleParameter(&aDevice, kAddresses[i]);
  TRowWriter row(aDevice);
  TArchiveClock clock;
  bool anyTime = false;
  const uint64_t length = aData.size();
  for (uint64_t offset = kSnapshotSize; offset + kSnapshotSize <= length; offset += kSnapshotSize) {
    row.Clear();
    const uint8_t* record = aData.data() + offset;
    const std::optional<int64_t> wall = SixBytesToWallSeconds(std::span(record + 30, 6));
    if (wall) {
      const int64_t time = clock.RowTime(*wall);
      anyTime = true;
      const uint16_t status = LoadU16(record + 28);
      for (int i = 0; i < 3; ++i) {
        if (parameters[i] == nullptr) continue;
        if ((status >> kFaultBits[i]) & 1)
          row.Fault(parameters[i], rsSensorFailure);
        else
          row.Value(parameters[i], LoadF32(record + kAddresses[i]));
      }
      row.Write(time);
    }
    Report(aProgress, Percent(offset, length));
  }
  return anyTime;
}

// ---------------------------------------------------------------------------
// Profiles

namespace {

using F = TArchiveAField;

// i16 temperature x 10, u8 humidity, i8 pressure - 700 (the byte 0xFF a fault),
// and in 16-byte records an i16 black-ball temperature x 10.
constexpr F kThermohygrometerFields[] = {
    {4, F::TType::I16, 10, -1, 0},
    {6, F::TType::U8, 1, 255, 4},
    {7, F::TType::I8, 1, -1, 8, false, 700},
    {8, F::TType::I16, 10, -1, 12},
};
constexpr F kHygrometerFields[] = {
    {4, F::TType::I16, 10, -1, 0},
    {6, F::TType::I16, 10, -1, 4},
};

constexpr TArchiveASpec Records(std::span<const F> aFields, const TResourceString& aFault, bool aPerField,
                                bool aAlwaysTrue, int32_t aExtendedSize = 0, int32_t aExtendedWhen = -1) {
  TArchiveASpec a;
  a.RecordSize = 8;
  a.ExtendedRecordSize = aExtendedSize;
  a.ExtendedWhenAddress = aExtendedWhen;
  a.MarkerSize = 8;
  a.MarkerByteOffset = 4;
  a.MarkerAddress = 54;
  a.MarkerNone = 255;
  a.Fields = aFields;
  a.FaultText = &aFault;
  a.CheckEachField = aPerField;
  a.AlwaysTrue = aAlwaysTrue;
  a.WholeMarker = true;
  return a;
}

const TArchiveASpec kRecordsL3 = Records(kThermohygrometerFields, rsUnknownError, true, false, 16, 12);
const TArchiveASpec kRecordsLK3 = Records(kHygrometerFields, rsUnknownError, true, false);
const TArchiveASpec kRecordsF1 =
    Records(std::span(kThermohygrometerFields, 3), rsValueOutOfRange, true, false);
const TArchiveASpec kRecordsF13 =
    Records(std::span(kThermohygrometerFields, 3), rsValueOutOfRange, false, true);
const TArchiveASpec kRecordsF43 =
    Records(std::span(kThermohygrometerFields, 3), rsValueOutOfRange, true, true);

constexpr int32_t kColumnsL3[] = {0, 4, 8, 12};
constexpr int32_t kColumnsLK3[] = {0, 4};
constexpr int32_t kColumnsF[] = {0, 4, 8};

}  // namespace

const TPortableProfile kPortableProfileDARBEN3L3{kColumnsL3, 3, 0, 4, &rsUnknownError, &kRecordsL3};
const TPortableProfile kPortableProfileZUNAR6LK3{kColumnsLK3, 2, 2, 0, &rsUnknownError, &kRecordsLK3};
const TPortableProfile kPortableProfileDARBEN3F1{kColumnsF, 3, 0, 0, &rsSensorFailure, &kRecordsF1};
const TPortableProfile kPortableProfileDARBEN3F13{kColumnsF, 3, 3, 0, &rsSensorFailure, &kRecordsF13};
const TPortableProfile kPortableProfileDARBEN3F43{{}, 0, 0, 0, nullptr, &kRecordsF43};

bool IsLineBlockData(std::span<const uint8_t> aData) {
  if (aData.size() <= 8) return false;
  return std::all_of(aData.begin(), aData.begin() + 8, [](uint8_t c) { return c >= '0' && c <= '9'; });
}

}  // namespace mrl
