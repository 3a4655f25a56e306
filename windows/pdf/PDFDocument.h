#pragma once
// PDF documents through libharu. The library reports an error to a callback
// in the middle of its own C code; the callback only records it in the
// document's context, and every call is checked afterwards so that the error
// is thrown from C++, never across the library's frames.
#include <hpdf.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/LanguageManager.h"

namespace mrl {

MRL_RESOURCESTRING(rsPDFTooManyPages,
                   "Документ PDF не может содержать более %s страниц: выберите более короткий период или формат TXT/CSV");

// "LibHaru exception (0x1030/0x0)": the library's error and detail numbers
// in upper-case hexadecimal.
std::string HPDFErrorMessage(unsigned long aError, unsigned long aDetail);

class ELibHaru : public std::runtime_error {
 public:
  // aWhat, when given, follows the library's message (the file it failed on).
  ELibHaru(unsigned long aError, unsigned long aDetail, const std::string& aWhat = {});
  unsigned long Error() const { return FError; }
  unsigned long Detail() const { return FDetail; }

 private:
  unsigned long FError;
  unsigned long FDetail;
};

class TPDFDocument {
 public:
  // A document with the recording error handler and every part compressed.
  TPDFDocument();
  ~TPDFDocument();
  TPDFDocument(const TPDFDocument&) = delete;
  TPDFDocument& operator=(const TPDFDocument&) = delete;

  HPDF_Doc Handle() const { return FDoc; }
  // Throws the error recorded during the calls since the last check, or one
  // made of aStatus when a call failed without reporting.
  void Check(HPDF_STATUS aStatus = HPDF_OK, const std::string& aWhat = {});
  // The same for calls that answer a handle: null is a failure.
  template <class T>
  T CheckHandle(T aHandle, const std::string& aWhat = {}) {
    Check(aHandle == nullptr ? HPDF_FAILD_TO_ALLOC_MEM : HPDF_OK, aWhat);
    return aHandle;
  }

  // A document holds at most kMaxPages pages: the library fails with its
  // own code at its array limit (32767), so a longer one is refused with a
  // text the user understands. The library also keeps every page in memory
  // until the document is saved, about kPageBytes and HeldBytesOfLine of
  // each line's text: past kPagesBudget of them a document is refused
  // the same way, so a long table costs a bounded memory. Each new page
  // also ends the work when it is cancelled.
  static constexpr int kMaxPages = 32000;
  static constexpr std::size_t kPagesBudget = std::size_t{128} << 20;
  static constexpr std::size_t kPageBytes = 4096;
  static constexpr std::size_t HeldBytesOfLine(std::size_t aTextBytes) { return aTextBytes * 5 + 64; }
  HPDF_Page AddPage();
  // The refusal AddPage makes, naming aLimit pages.
  [[noreturn]] static void RefusePages(int aLimit);
  // Page size and the text calls the text documents use, each checked.
  void SetPageSize(HPDF_Page aPage, double aWidth, double aHeight);
  void BeginText(HPDF_Page aPage, double aX, double aY, double aLeading);
  void EndText(HPDF_Page aPage);
  void SetFont(HPDF_Page aPage, HPDF_Font aFont, double aSize);
  // A control character (a TAB) shows, and measures, as a space.
  void ShowTextNextLine(HPDF_Page aPage, const std::string& aText);
  double TextWidth(HPDF_Page aPage, const std::string& aText);
  double CurrentTextY(HPDF_Page aPage);
  // A PNG picture held in memory.
  HPDF_Image LoadPNG(std::string_view aPNG);
  void DrawImage(HPDF_Page aPage, HPDF_Image aImage, double aX, double aY, double aWidth, double aHeight);
  // UTF-8 encodings on, then a TrueType file embedded and used as UTF-8,
  // with a ToUnicode map that gives each code back as its character.
  HPDF_Font LoadTTFont(const std::string& aFile);
  // Adds to each embedded font the parts of the composite glyphs its texts
  // used, at every depth; PDFDocumentToStream runs it before saving.
  void CompleteEmbeddedGlyphs();

 private:
  struct TCompositeGlyphs;
  struct TLoadedFont {
    HPDF_Font Font = nullptr;
    std::shared_ptr<const TCompositeGlyphs> Composites;
  };
  struct TContext {
    HPDF_STATUS Error = HPDF_OK;
    HPDF_STATUS Detail = HPDF_OK;
  };
  static void HPDFErrorHandler(HPDF_STATUS aError, HPDF_STATUS aDetail, void* aContext);

  TContext FContext;
  HPDF_Doc FDoc = nullptr;
  bool FUTF = false;
  std::vector<TLoadedFont> FFonts;
  int FPages = 0;
  std::size_t FHeldBytes = 0;
};

// A one-page document of the picture at one pixel per point, edge to edge.
std::unique_ptr<TPDFDocument> PNGToPDF(std::string_view aPNG);
// The complete PDF file of that document.
std::string PDFStream(std::string_view aPNG);
// The complete PDF file of a document (read back in 4096-byte pieces).
std::string PDFDocumentToStream(TPDFDocument& aDocument);

// The text documents' fonts come from this folder: the executable's, unless
// a test points elsewhere (empty restores it).
std::string PDFFontDirectory();
void SetPDFFontDirectoryOverride(std::string aDirectory);

// The program's logo as PNG bytes for the top right corner of the text
// documents; the program that has the picture installs it. Empty when none.
void SetPDFLogoPicture(std::function<std::string()> aPicture);
std::string PDFLogoPicture();

// A text document: the four DejaVu faces of the font folder, all embedded.
struct TPDFTextDocument : TPDFDocument {
  TPDFTextDocument();
  HPDF_Font Regular = nullptr;
  HPDF_Font Bold = nullptr;
  HPDF_Font Mono = nullptr;
  HPDF_Font MonoBold = nullptr;
};

}  // namespace mrl
