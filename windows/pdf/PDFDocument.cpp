#include "windows/pdf/PDFDocument.h"

#include <png.h>

#include <cstdio>
#include <vector>
#include <mutex>

#include "platform/Files.h"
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

HPDF_Page TPDFDocument::AddPage() {
  ThrowIfWorkCancelled();
  if (FPages >= kMaxPages) {
    std::string text = LoadResString(rsPDFTooManyPages);
    if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, std::to_string(kMaxPages));
    throw std::runtime_error(text);
  }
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
  Check(HPDF_Page_ShowTextNextLine(aPage, aText.c_str()));
}

double TPDFDocument::TextWidth(HPDF_Page aPage, const std::string& aText) {
  const HPDF_REAL width = HPDF_Page_TextWidth(aPage, aText.c_str());
  Check();
  return width;
}

double TPDFDocument::CurrentTextY(HPDF_Page aPage) {
  HPDF_Point point{};
  Check(HPDF_Page_GetCurrentTextPos2(aPage, &point));
  return point.y;
}

HPDF_Image TPDFDocument::LoadPNG(std::string_view aPNG) {
  if (!PNGDecodes(aPNG)) throw ELibHaru(HPDF_LIBPNG_ERROR, HPDF_OK);
  return CheckHandle(
      HPDF_LoadPngImageFromMem(FDoc, reinterpret_cast<const HPDF_BYTE*>(aPNG.data()), static_cast<HPDF_UINT>(aPNG.size())));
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
  return CheckHandle(HPDF_GetFont(FDoc, name, "UTF-8"), aFile);
}

std::unique_ptr<TPDFDocument> PNGToPDF(std::string_view aPNG) {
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
