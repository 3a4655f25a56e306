/*
 * Draws simple icons, encodes them as PNG and keeps the image lists by name, either shared or per
 * window kind. A list is a function that fills in the picture for an index; EncodePNG then turns
 * its pixels into a file in memory. The registry creates its built-in lists on first use, and
 * registering under the same name replaces or removes them. Its lock covers only the maps, so
 * WebIconPNG draws and encodes outside it.
 */
#include "remote/web/WebIcons.h"

#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace mrl {

namespace {

// Computes the CRC-32 that PNG uses, over the bytes from aFrom to the end. The table is built
// once, on the first call, and lets the loop take a whole byte per step.
uint32_t Crc32(const std::string& aData, std::size_t aFrom) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = aFrom; i < aData.size(); ++i) c = kTable[(c ^ static_cast<unsigned char>(aData[i])) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Writes the highest byte first, as PNG requires. For pixels this fixes the layout as red, green,
// blue, alpha: 0x1F6FB2FF goes out as 1F 6F B2 FF.
void Put32(std::string& aOut, uint32_t aValue) {
  for (int shift = 24; shift >= 0; shift -= 8) aOut.push_back(static_cast<char>((aValue >> shift) & 0xFF));
}

void Chunk(std::string& aOut, const char* aType, const std::string& aData) {
  Put32(aOut, static_cast<uint32_t>(aData.size()));
  // Taken after the length is written, because the checksum covers the type and the data but not
  // the length.
  const std::size_t from = aOut.size();
  aOut += aType;
  aOut += aData;
  Put32(aOut, Crc32(aOut, from));
}

// A drawing: a filled shape of one colour on a transparent square.
enum class TShape { Disc, Square, Diamond, Ring, Triangle, Bar };

TWebPicture Draw(int aSize, TShape aShape, uint32_t aColour) {
  TWebPicture picture{aSize, aSize, std::vector<uint32_t>(static_cast<std::size_t>(aSize) * aSize, 0)};
  // The centre lies between pixels for even sizes. At size 16 it is 7.5, so the corner pixel is
  // about 10.6 away and stays outside a disc.
  const double c = (aSize - 1) / 2.0;
  for (int y = 0; y < aSize; ++y) {
    for (int x = 0; x < aSize; ++x) {
      const double dx = x - c, dy = y - c, r = std::sqrt(dx * dx + dy * dy);
      bool on = false;
      switch (aShape) {
        case TShape::Disc: on = r <= c; break;
        case TShape::Square: on = std::abs(dx) <= c * 0.8 && std::abs(dy) <= c * 0.8; break;
        case TShape::Diamond: on = std::abs(dx) + std::abs(dy) <= c; break;
        case TShape::Ring: on = r <= c && r >= c * 0.55; break;
        // Row y reaches y/2 to either side of the centre: at size 16, row 1 has two pixels and row
        // 15 all sixteen.
        case TShape::Triangle: on = y >= 1 && std::abs(dx) <= (y * 0.5); break;
        // A wide horizontal band joined with a narrower vertical one, both running the full
        // length, which gives a cross.
        case TShape::Bar: on = std::abs(dy) <= c * 0.35 || (std::abs(dx) <= c * 0.2); break;
      }
      if (on) picture.RGBA[static_cast<std::size_t>(y) * aSize + x] = aColour;
    }
  }
  return picture;
}

struct TIcon {
  TShape Shape;
  uint32_t Colour;
  int Size;
};

// A list of fixed drawings.
TWebImageList Icons(std::vector<TIcon> aIcons) {
  return [icons = std::move(aIcons)](int64_t aIndex, TWebPicture& aPicture) {
    // A negative index or one past the end leaves aPicture untouched. A valid one is drawn anew on
    // each call.
    if (aIndex < 0 || aIndex >= static_cast<int64_t>(icons.size())) return false;
    const TIcon& icon = icons[static_cast<std::size_t>(aIndex)];
    aPicture = Draw(icon.Size, icon.Shape, icon.Colour);
    return true;
  };
}

// A window's tool and menu icons: aCount plain glyphs, with the pictures
// the pages show at their own indexes.
TWebImageList WindowIcons(int aCount, std::vector<std::pair<int, TIcon>> aShown) {
  std::vector<TIcon> icons;
  constexpr TShape kShapes[] = {TShape::Disc, TShape::Square, TShape::Diamond, TShape::Ring, TShape::Bar};
  for (int i = 0; i < aCount; ++i) icons.push_back({kShapes[i % 5], 0x5D6D7EFFu, 16});
  // The access is checked: an index not below aCount throws std::out_of_range, so a picture at 17
  // needs a count of at least 18.
  for (auto& [index, icon] : aShown) icons.at(static_cast<std::size_t>(index)) = icon;
  return Icons(std::move(icons));
}

constexpr TIcon kWarning{TShape::Triangle, 0xE0A800FFu, 16};
constexpr TIcon kError{TShape::Square, 0xC0392BFFu, 16};

// Lock guards both maps. The transparent comparison of Shared allows a lookup by string_view
// without making a string; the pair key of Kinds needs one.
struct TRegistry {
  std::mutex Lock;
  std::map<std::string, TWebImageList, std::less<>> Shared;
  std::map<std::pair<TWebFrameKind, std::string>, TWebImageList> Kinds;
};

TRegistry& Registry() {
  // Filled without the lock, since initialisation of a local static runs once and other threads
  // wait for it. The object is never deleted, so it stays usable while the program shuts down.
  static TRegistry* registry = [] {
    auto* r = new TRegistry;
    r->Shared["CommonImageList"] = Icons({{TShape::Ring, 0x1F6FB2FFu, 32}, {TShape::Diamond, 0x1F6FB2FFu, 32}});
    r->Shared["JournalImageList"] = Icons({{TShape::Disc, 0x2E86DEFFu, 16}, kWarning, kError});
    r->Kinds[{TWebFrameKind::DevicesTree, WebTreeImageList}] =
        Icons({{TShape::Square, 0x34495EFFu, 16}, {TShape::Bar, 0x16A085FFu, 16}, {TShape::Disc, 0x8E44ADFFu, 16}});
    r->Kinds[{TWebFrameKind::Grid, "ImageList"}] = WindowIcons(
        18, {{6, {TShape::Bar, 0x16A085FFu, 16}}, {7, {TShape::Disc, 0x27AE60FFu, 16}}, {17, {TShape::Diamond, 0x8E44ADFFu, 16}}});
    r->Kinds[{TWebFrameKind::Journal, "ImageList"}] = WindowIcons(14, {{10, kWarning}, {11, kError}});
    r->Kinds[{TWebFrameKind::Chart, "ImageList"}] = WindowIcons(19, {});
    return r;
  }();
  return *registry;
}

}  // namespace

// aRGBA must hold at least aWidth * aHeight pixels; the loop does not check this. Each row gets
// one leading filter byte, so a 16 x 16 picture gives 16 * (1 + 64) = 1040 raw bytes.
std::string EncodePNG(int aWidth, int aHeight, const std::vector<uint32_t>& aRGBA) {
  std::string raw;
  for (int y = 0; y < aHeight; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < aWidth; ++x) Put32(raw, aRGBA[static_cast<std::size_t>(y) * aWidth + x]);
  }
  std::string z = "\x78\x01";
  // The Adler-32 checksum of the raw bytes, which ends the zlib stream. The sums start at 1 and 0,
  // so a single zero byte gives a = 1 and b = 1.
  uint32_t a = 1, b = 0;
  for (unsigned char ch : raw) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  std::size_t pos = 0;
  // A stored block has a 16-bit length, so longer data is split: 70000 bytes become blocks of
  // 65535 and 4465, and only the second is marked last. The loop runs at least once, so empty data
  // still gets its final block.
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    const bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    // The length and then its complement, each low byte first, unlike the big-endian numbers
    // elsewhere in the PNG.
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  Put32(z, (b << 16) | a);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  Put32(header, static_cast<uint32_t>(aWidth));
  Put32(header, static_cast<uint32_t>(aHeight));
  // Eight bits per channel with alpha. The explicit length is needed because the literal contains
  // zero bytes, at which a plain conversion would stop.
  header += std::string("\x08\x06\x00\x00\x00", 5);
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});
  return png;
}

void RegisterWebImageList(TWebFrameKind aKind, const std::string& aName, TWebImageList aList) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  if (aList)
    r.Kinds[{aKind, aName}] = std::move(aList);
  else
    r.Kinds.erase({aKind, aName});
}

void RegisterSharedWebImageList(const std::string& aName, TWebImageList aList) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  if (aList)
    r.Shared[aName] = std::move(aList);
  else
    r.Shared.erase(aName);
}

TWebImageList FindWebImageList(TWebFrameKind aKind, std::string_view aName) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  auto it = r.Kinds.find({aKind, std::string(aName)});
  // The caller gets a copy of the function, or an empty one that it must test before calling. The
  // copy stays valid if the list is replaced meanwhile.
  return it == r.Kinds.end() ? TWebImageList{} : it->second;
}

TWebImageList FindSharedWebImageList(std::string_view aName) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  auto it = r.Shared.find(aName);
  return it == r.Shared.end() ? TWebImageList{} : it->second;
}

std::string EncodePNG(const TWebPicture& aPicture) { return EncodePNG(aPicture.Width, aPicture.Height, aPicture.RGBA); }

bool WebIconPNG(std::string_view aList, int64_t aIndex, bool& aFound, std::string& aPNG) {
  const TWebImageList list = FindSharedWebImageList(aList);
  aFound = false;
  if (!list) return false;
  TWebPicture picture;
  aFound = list(aIndex, picture);
  // aPNG keeps its former content when the list lacks the index.
  if (aFound) aPNG = EncodePNG(picture);
  return true;
}

std::string WebFaviconICO() {
  const std::string png = EncodePNG(Draw(32, TShape::Ring, 0x1F6FB2FFu));
  std::string ico("\0\0\1\0\1\0", 6);
  // ICO numbers are little-endian, so le32 writes the low half first and each half low byte first.
  auto le16 = [&](uint32_t v) { ico.push_back(static_cast<char>(v & 0xFF)); ico.push_back(static_cast<char>(v >> 8)); };
  auto le32 = [&](uint32_t v) { le16(v & 0xFFFF); le16(v >> 16); };
  ico.push_back(32);
  ico.push_back(32);
  ico.push_back(0);
  ico.push_back(0);
  le16(1);
  le16(32);
  le32(static_cast<uint32_t>(png.size()));
  // The picture starts after the 6-byte header and the single 16-byte entry, at offset 22.
  le32(6 + 16);
  return ico + png;
}

}  // namespace mrl
