#include "windows/pdf/PDFDocument.h"

#include <hpdf_font.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/Files.h"
#include "windows/PictureSize.h"
#include "platform/WorkCancel.h"

namespace mrl {

namespace {

constexpr HPDF_UINT kCompressAll = HPDF_COMP_ALL;  // text, images and metadata
constexpr HPDF_UINT32 kReadPiece = 4096;

const TEnglishTwins kTwins{
    {&rsPDFTooManyPages, "A PDF document cannot hold more than %s pages: choose a shorter period or the TXT/CSV format"},
};

std::mutex gSettingsLock;
std::string gFontDirectory;
std::function<std::string()> gLogoPicture;

// The library's PNG reader returns from libpng's error callback, and libpng
// then aborts the process: a picture is decoded here first, where libpng
// reports its errors as results, and only a sound one goes to the library.
// A foreign signature is left to the library, which refuses it itself.
bool PNGDecodes(std::string_view aPNG) {
  constexpr png_uint_32 kMaxPixels = 64u << 20;
  if (aPNG.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(aPNG.data()), 0, 8) != 0) return true;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, aPNG.data(), aPNG.size()) == 0) return false;
  if (image.width == 0 || image.height == 0 || image.height > kMaxPixels / image.width) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_GRAY;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return read;
}

}  // namespace

// The composite glyphs of a TrueType file and the glyphs each is made of.
// libharu embeds only the glyphs a text used, and of a composite glyph it
// adds the parts one level down: a part that is itself composite ("ё" is
// "е" and a diaeresis, "е" is "e" in DejaVu) would go without its own parts.
struct TPDFDocument::TCompositeGlyphs {
  std::vector<std::pair<uint16_t, std::vector<uint16_t>>> List;
};

namespace {

uint32_t BigEndian(std::string_view aBytes, std::size_t aAt, int aSize) {
  uint32_t value = 0;
  for (int i = 0; i < aSize; ++i) value = value << 8 | static_cast<unsigned char>(aBytes[aAt + i]);
  return value;
}

// Empty when the file is not a TrueType font this reader understands: the
// library then embeds what it embeds by itself.
std::vector<std::pair<uint16_t, std::vector<uint16_t>>> ReadCompositeGlyphs(std::string_view aFont) {
  std::vector<std::pair<uint16_t, std::vector<uint16_t>>> composites;
  const auto fits = [&](uint64_t aAt, uint64_t aSize) { return aAt <= aFont.size() && aSize <= aFont.size() - aAt; };
  if (!fits(0, 12)) return {};
  const uint32_t tables = BigEndian(aFont, 4, 2);
  uint64_t head = 0, maxp = 0, loca = 0, glyf = 0, glyfSize = 0, locaSize = 0;
  for (uint32_t i = 0; i < tables; ++i) {
    const uint64_t entry = 12 + 16ull * i;
    if (!fits(entry, 16)) return {};
    const std::string_view tag = aFont.substr(entry, 4);
    const uint64_t offset = BigEndian(aFont, entry + 8, 4), length = BigEndian(aFont, entry + 12, 4);
    if (!fits(offset, length)) return {};
    if (tag == "head") head = length >= 54 ? offset : 0;
    if (tag == "maxp") maxp = length >= 6 ? offset : 0;
    if (tag == "loca") {
      loca = offset;
      locaSize = length;
    }
    if (tag == "glyf") {
      glyf = offset;
      glyfSize = length;
    }
  }
  if (head == 0 || maxp == 0 || loca == 0 || glyf == 0) return {};
  const bool longOffsets = BigEndian(aFont, head + 50, 2) != 0;
  const uint32_t glyphs = BigEndian(aFont, maxp + 4, 2);
  const int step = longOffsets ? 4 : 2;
  if (locaSize < static_cast<uint64_t>(glyphs + 1) * step) return {};
  const auto offsetOf = [&](uint32_t aGlyph) {
    const uint64_t value = BigEndian(aFont, loca + static_cast<uint64_t>(aGlyph) * step, step);
    return longOffsets ? value : value * 2;
  };
  // Component flags of the glyf table.
  constexpr uint32_t kWords = 0x1, kScale = 0x8, kMore = 0x20, kXYScale = 0x40, kTwoByTwo = 0x80;
  for (uint32_t g = 0; g < glyphs; ++g) {
    const uint64_t from = offsetOf(g), to = offsetOf(g + 1);
    if (to <= from || to > glyfSize || to - from < 10) continue;
    const uint64_t start = glyf + from, end = glyf + to;
    if (static_cast<int16_t>(BigEndian(aFont, start, 2)) >= 0) continue;
    std::vector<uint16_t> parts;
    uint64_t at = start + 10;
    for (uint32_t flags = kMore; (flags & kMore) != 0;) {
      if (at + 4 > end) break;
      flags = BigEndian(aFont, at, 2);
      const uint32_t part = BigEndian(aFont, at + 2, 2);
      if (part < glyphs) parts.push_back(static_cast<uint16_t>(part));
      at += 4 + ((flags & kWords) != 0 ? 4 : 2);
      at += (flags & kScale) != 0 ? 2 : (flags & kXYScale) != 0 ? 4 : (flags & kTwoByTwo) != 0 ? 8 : 0;
    }
    if (!parts.empty()) composites.emplace_back(static_cast<uint16_t>(g), std::move(parts));
  }
  return composites;
}

// libharu's ToUnicode map of a UTF-8 font is its encoder's map of bytes to
// codes, which is no ToUnicode map (poppler warns and guesses). The codes it
// writes are the characters' UTF-16 units, so the map is the identity.
std::string IdentityToUnicodeMap() {
  std::vector<unsigned> rows;
  for (unsigned high = 0; high < 256; ++high)
    if (high < 0xD8 || high > 0xDF) rows.push_back(high);
  std::string map =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // At most 100 ranges a block; a range never crosses its first byte.
  for (std::size_t first = 0; first < rows.size(); first += 100) {
    const std::size_t count = std::min<std::size_t>(100, rows.size() - first);
    map += std::to_string(count) + " beginbfrange\n";
    for (std::size_t i = first; i < first + count; ++i) {
      char line[32];
      std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", rows[i], rows[i], rows[i]);
      map += line;
    }
    map += "endbfrange\n";
  }
  map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return map;
}

// The font has no glyph for a control character: a TAB would print as the
// missing-glyph box. Each shows as a space, in the text and in its width.
std::string PrintableText(const std::string& aText) {
  std::string text = aText;
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

}  // namespace

std::string HPDFErrorMessage(unsigned long aError, unsigned long aDetail) {
  char text[64];
  std::snprintf(text, sizeof text, "LibHaru exception (0x%lX/0x%lX)", aError, aDetail);
  return text;
}

ELibHaru::ELibHaru(unsigned long aError, unsigned long aDetail, const std::string& aWhat)
    : std::runtime_error(HPDFErrorMessage(aError, aDetail) + (aWhat.empty() ? "" : ": " + aWhat)),
      FError(aError),
      FDetail(aDetail) {}

void TPDFDocument::HPDFErrorHandler(HPDF_STATUS aError, HPDF_STATUS aDetail, void* aContext) {
  // The first error of a call is its cause; what follows are its echoes.
  auto* context = static_cast<TContext*>(aContext);
  if (context->Error != HPDF_OK) return;
  context->Error = aError;
  context->Detail = aDetail;
}

TPDFDocument::TPDFDocument() {
  FDoc = HPDF_New(&TPDFDocument::HPDFErrorHandler, &FContext);
  CheckHandle(FDoc);
  try {
    Check(HPDF_SetCompressionMode(FDoc, kCompressAll));
  } catch (...) {
    HPDF_Free(FDoc);
    throw;
  }
}

TPDFDocument::~TPDFDocument() {
  if (FDoc != nullptr) HPDF_Free(FDoc);
}

void TPDFDocument::Check(HPDF_STATUS aStatus, const std::string& aWhat) {
  if (FContext.Error == HPDF_OK && aStatus == HPDF_OK) return;
  const TContext error = FContext.Error != HPDF_OK ? FContext : TContext{aStatus, HPDF_OK};
  // The document refuses every further call while an error stands.
  FContext = {};
  if (FDoc != nullptr) HPDF_ResetError(FDoc);
  throw ELibHaru(error.Error, error.Detail, aWhat);
}

void TPDFDocument::RefusePages(int aLimit) {
  std::string text = LoadResString(rsPDFTooManyPages);
  if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, std::to_string(aLimit));
  throw std::runtime_error(text);
}

HPDF_Page TPDFDocument::AddPage() {
  ThrowIfWorkCancelled();
  if (FPages >= kMaxPages) RefusePages(kMaxPages);
  if (FHeldBytes + kPageBytes > kPagesBudget) RefusePages(FPages);
  FHeldBytes += kPageBytes;
  HPDF_Page page = CheckHandle(HPDF_AddPage(FDoc));
  ++FPages;
  return page;
}

void TPDFDocument::SetPageSize(HPDF_Page aPage, double aWidth, double aHeight) {
  Check(HPDF_Page_SetWidth(aPage, static_cast<HPDF_REAL>(aWidth)));
  Check(HPDF_Page_SetHeight(aPage, static_cast<HPDF_REAL>(aHeight)));
}

void TPDFDocument::BeginText(HPDF_Page aPage, double aX, double aY, double aLeading) {
  Check(HPDF_Page_BeginText(aPage));
  Check(HPDF_Page_SetTextLeading(aPage, static_cast<HPDF_REAL>(aLeading)));
  Check(HPDF_Page_MoveTextPos(aPage, static_cast<HPDF_REAL>(aX), static_cast<HPDF_REAL>(aY)));
}

void TPDFDocument::EndText(HPDF_Page aPage) { Check(HPDF_Page_EndText(aPage)); }

void TPDFDocument::SetFont(HPDF_Page aPage, HPDF_Font aFont, double aSize) {
  Check(HPDF_Page_SetFontAndSize(aPage, aFont, static_cast<HPDF_REAL>(aSize)));
}

void TPDFDocument::ShowTextNextLine(HPDF_Page aPage, const std::string& aText) {
  FHeldBytes += HeldBytesOfLine(aText.size());
  Check(HPDF_Page_ShowTextNextLine(aPage, PrintableText(aText).c_str()));
}

double TPDFDocument::TextWidth(HPDF_Page aPage, const std::string& aText) {
  const HPDF_REAL width = HPDF_Page_TextWidth(aPage, PrintableText(aText).c_str());
  Check();
  return width;
}

double TPDFDocument::CurrentTextY(HPDF_Page aPage) {
  HPDF_Point point{};
  Check(HPDF_Page_GetCurrentTextPos2(aPage, &point));
  return point.y;
}

HPDF_Image TPDFDocument::LoadPNG(std::string_view aPNG) {
  // The trial decoding, the library's own and the compression at the save
  // each take a second or more for the largest picture: a cancelled work
  // stops between them.
  ThrowIfWorkCancelled();
  if (!PNGDecodes(aPNG)) throw ELibHaru(HPDF_LIBPNG_ERROR, HPDF_OK);
  ThrowIfWorkCancelled();
  HPDF_Image image = CheckHandle(
      HPDF_LoadPngImageFromMem(FDoc, reinterpret_cast<const HPDF_BYTE*>(aPNG.data()), static_cast<HPDF_UINT>(aPNG.size())));
  ThrowIfWorkCancelled();
  return image;
}

void TPDFDocument::DrawImage(HPDF_Page aPage, HPDF_Image aImage, double aX, double aY, double aWidth, double aHeight) {
  Check(HPDF_Page_DrawImage(aPage, aImage, static_cast<HPDF_REAL>(aX), static_cast<HPDF_REAL>(aY),
                            static_cast<HPDF_REAL>(aWidth), static_cast<HPDF_REAL>(aHeight)));
}

HPDF_Font TPDFDocument::LoadTTFont(const std::string& aFile) {
  if (!FUTF) {
    Check(HPDF_UseUTFEncodings(FDoc));
    FUTF = true;
  }
  const char* name = CheckHandle(HPDF_LoadTTFontFromFile(FDoc, aFile.c_str(), HPDF_TRUE), aFile);
  HPDF_Font font = CheckHandle(HPDF_GetFont(FDoc, name, "UTF-8"), aFile);
  auto* attr = static_cast<HPDF_FontAttr>(font->attr);
  if (attr != nullptr && attr->cmap_stream != nullptr && attr->cmap_stream->stream != nullptr) {
    HPDF_Stream map = attr->cmap_stream->stream;
    HPDF_MemStream_FreeData(map);
    Check(HPDF_Stream_WriteStr(map, IdentityToUnicodeMap().c_str()), aFile);
  }
  FFonts.push_back(
      {font, std::make_shared<const TCompositeGlyphs>(TCompositeGlyphs{ReadCompositeGlyphs(ReadFileBytes(aFile))})});
  return font;
}

void TPDFDocument::CompleteEmbeddedGlyphs() {
  for (const TLoadedFont& loaded : FFonts) {
    auto* attr = static_cast<HPDF_FontAttr>(loaded.Font->attr);
    if (attr == nullptr || attr->fontdef == nullptr || attr->fontdef->type != HPDF_FONTDEF_TYPE_TRUETYPE) continue;
    auto* def = static_cast<HPDF_TTFontDefAttr>(attr->fontdef->attr);
    if (def == nullptr || !def->embedding || def->glyph_tbl.flgs == nullptr) continue;
    HPDF_BYTE* used = def->glyph_tbl.flgs;
    const uint16_t glyphs = def->num_glyphs;
    // A part listed before the composite that uses it is marked in the next
    // pass; the passes end when one marks nothing.
    for (bool marked = true; marked;) {
      marked = false;
      for (const auto& [glyph, parts] : loaded.Composites->List) {
        if (glyph >= glyphs || used[glyph] == 0) continue;
        for (uint16_t part : parts)
          if (part < glyphs && used[part] == 0) {
            used[part] = 1;
            marked = true;
          }
      }
    }
  }
}

std::unique_ptr<TPDFDocument> PNGToPDF(std::string_view aPNG) {
  // A page the library cannot make is refused by its size, not by the
  // library's error number; bytes that are no PNG are left to the library.
  constexpr std::string_view kHeader("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  if (aPNG.size() >= 24 && aPNG.substr(0, 16) == kHeader)
    CheckPictureSize(BigEndian(aPNG, 16, 4), BigEndian(aPNG, 20, 4), TPictureUse::PDFPage);
  auto document = std::make_unique<TPDFDocument>();
  HPDF_Page page = document->AddPage();
  HPDF_Image image = document->LoadPNG(aPNG);
  const HPDF_UINT w = HPDF_Image_GetWidth(image);
  const HPDF_UINT h = HPDF_Image_GetHeight(image);
  document->Check();
  document->SetPageSize(page, w, h);
  document->DrawImage(page, image, 0, 0, w, h);
  return document;
}

std::string PDFStream(std::string_view aPNG) { return PDFDocumentToStream(*PNGToPDF(aPNG)); }

std::string PDFDocumentToStream(TPDFDocument& aDocument) {
  HPDF_Doc doc = aDocument.Handle();
  aDocument.CompleteEmbeddedGlyphs();
  ThrowIfWorkCancelled();
  aDocument.Check(HPDF_SaveToStream(doc));
  aDocument.Check(HPDF_ResetStream(doc));
  std::string bytes;
  bytes.reserve(HPDF_GetStreamSize(doc));
  HPDF_BYTE buffer[kReadPiece];
  for (;;) {
    HPDF_UINT32 size = kReadPiece;
    const HPDF_STATUS status = HPDF_ReadFromStream(doc, buffer, &size);
    // The end of the stream comes as a status with the last bytes (or none).
    aDocument.Check(status == HPDF_STREAM_EOF ? HPDF_OK : status);
    if (size == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer), size);
  }
  return bytes;
}

std::string PDFFontDirectory() {
  {
    std::lock_guard lock(gSettingsLock);
    if (!gFontDirectory.empty()) return IncludeTrailingPathDelimiter(gFontDirectory);
  }
  return ExtractFilePath(ExecutablePath());
}

void SetPDFFontDirectoryOverride(std::string aDirectory) {
  std::lock_guard lock(gSettingsLock);
  gFontDirectory = std::move(aDirectory);
}

void SetPDFLogoPicture(std::function<std::string()> aPicture) {
  std::lock_guard lock(gSettingsLock);
  gLogoPicture = std::move(aPicture);
}

std::string PDFLogoPicture() {
  std::function<std::string()> picture;
  {
    std::lock_guard lock(gSettingsLock);
    picture = gLogoPicture;
  }
  return picture ? picture() : std::string();
}

TPDFTextDocument::TPDFTextDocument() {
  const std::string folder = PDFFontDirectory();
  Regular = LoadTTFont(folder + "dejavusans.ttf");
  Bold = LoadTTFont(folder + "dejavusansbd.ttf");
  Mono = LoadTTFont(folder + "dejavusansmono.ttf");
  MonoBold = LoadTTFont(folder + "dejavusansmonobd.ttf");
}

}  // namespace mrl
