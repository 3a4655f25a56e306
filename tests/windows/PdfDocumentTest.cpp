// Does the PDF helper make a picture page at one pixel per point, copy a document whole, throw libharu's errors from C++ and refuse a document past its page limit in words?
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "PdfTools.h"
#include "platform/WorkCancel.h"
#include "windows/TextReport.h"
#include "windows/pdf/PDFDocument.h"

namespace mrl::windowstest {
namespace {

class PdfDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mrl-pdf-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    FDir = pattern;
  }
  void TearDown() override {
    SetPDFFontDirectoryOverride("");
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  std::string FDir;
};

TEST(PdfErrorMessage, NamesErrorAndDetailInUpperCaseHex) {
  struct Case {
    unsigned long error, detail;
    const char* text;
  } cases[] = {{0x1030, 0, "LibHaru exception (0x1030/0x0)"},
               {0x103B, 0xAB, "LibHaru exception (0x103B/0xAB)"},
               {0x1017, 2, "LibHaru exception (0x1017/0x2)"}};
  for (const Case& c : cases) EXPECT_EQ(HPDFErrorMessage(c.error, c.detail), c.text);
  EXPECT_STREQ(ELibHaru(0x1017, 2, "/x/a.ttf").what(), "LibHaru exception (0x1017/0x2): /x/a.ttf");
}

TEST_F(PdfDocument, APictureBecomesOnePageOfItsSizeFilledEdgeToEdge) {
  const std::string pdf = PDFStream(EncodePNG(1280, 1024));
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
  const std::string info = PdfTool({"pdfinfo"}, FDir + "/picture.pdf", pdf);
  EXPECT_EQ(InfoValue(info, "Pages"), "1");
  EXPECT_EQ(InfoValue(info, "Page size"), "1280 x 1024 pts");
  // One image of the picture's pixels drawn at 72 per inch: one per point.
  const std::vector<std::string> images = Lines(PdfTool({"pdfimages", "-list"}, FDir + "/picture.pdf", pdf));
  ASSERT_EQ(images.size(), 3u) << PdfTool({"pdfimages", "-list"}, FDir + "/picture.pdf", pdf);
  std::istringstream row(images[2]);
  std::string page, num, type, width, height, color, comp, bpc, enc, interp, object, id, xppi, yppi;
  row >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >> object >> id >> xppi >> yppi;
  EXPECT_EQ(width + "x" + height, "1280x1024");
  EXPECT_EQ(xppi + "/" + yppi, "72/72");
}

TEST_F(PdfDocument, BytesThatAreNoPictureThrowTheLibraryMessageAndLeaveNoDocument) {
  std::string truncated = EncodePNG(64, 64);
  truncated.resize(truncated.size() / 2);
  for (const std::string& bytes : {std::string("not a picture at all"), std::string(), truncated}) {
    try {
      PDFStream(bytes);
      ADD_FAILURE() << "no error for " << bytes.size() << " bytes";
    } catch (const ELibHaru& e) {
      EXPECT_EQ(std::string(e.what()).rfind("LibHaru exception (0x", 0), 0u) << e.what();
      EXPECT_NE(e.Error(), 0u);
    }
  }
  // The error is thrown from C++ and the document stays usable after it.
  TPDFDocument document;
  EXPECT_THROW(document.LoadPNG("nope"), ELibHaru);
  HPDF_Page page = document.AddPage();
  document.SetPageSize(page, 100, 50);
  EXPECT_EQ(InfoValue(PdfTool({"pdfinfo"}, FDir + "/after.pdf", PDFDocumentToStream(document)), "Page size"),
            "100 x 50 pts");
}

TEST_F(PdfDocument, ADocumentOfWholeReadPiecesIsCopiedCompletely) {
  // Pad the document's title until its file is a multiple of the read piece.
  auto document = PNGToPDF(EncodePNG(8, 8));
  const std::size_t plain = PDFDocumentToStream(*document).size();
  const std::size_t padding = 4096 - plain % 4096 + 4096;
  std::string title(padding, 'x');
  std::string pdf;
  for (int attempt = 0; attempt < 8; ++attempt) {
    document->Check(HPDF_SetInfoAttr(document->Handle(), HPDF_INFO_TITLE, title.c_str()));
    pdf = PDFDocumentToStream(*document);
    if (pdf.size() % 4096 == 0) break;
    title.resize(title.size() - pdf.size() % 4096);
  }
  ASSERT_EQ(pdf.size() % 4096, 0u) << pdf.size();
  document->Check(HPDF_SaveToFile(document->Handle(), (FDir + "/whole.pdf").c_str()));
  EXPECT_EQ(pdf, ReadFileBytes(FDir + "/whole.pdf"));
  EXPECT_EQ(InfoValue(PdfTool({"pdfinfo"}, FDir + "/copy.pdf", pdf), "Pages"), "1");
}

TEST_F(PdfDocument, AMissingFontIsAnErrorNamingTheFile) {
  SetPDFFontDirectoryOverride(FDir);
  try {
    TPDFTextDocument document;
    ADD_FAILURE() << "fonts found in an empty folder";
  } catch (const ELibHaru& e) {
    EXPECT_EQ(std::string(e.what()), HPDFErrorMessage(e.Error(), e.Detail()) + ": " + FDir + "/dejavusans.ttf");
  }
  // The fonts beside the executable are there and embedded by name.
  SetPDFFontDirectoryOverride("");
  TPDFTextDocument document;
  EXPECT_NE(document.MonoBold, nullptr);
}

}  // namespace
}  // namespace mrl::windowstest

namespace mrl::windowstest {
namespace {

// The library's own limit lies just above: its code would reach the user.
TEST(PdfPageLimit, APageBeyondTheLimitIsRefusedInWordsAndCancelledWorkAddsNone) {
  TPDFDocument pdf;
  for (int i = 0; i < TPDFDocument::kMaxPages; ++i) ASSERT_NE(pdf.AddPage(), nullptr) << i;
  try {
    pdf.AddPage();
    ADD_FAILURE() << "a page past the limit was added";
  } catch (const ELibHaru& e) {
    ADD_FAILURE() << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(TPDFDocument::kMaxPages)), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("LibHaru"), std::string::npos) << e.what();
  }
  // A table whose pages would not fit the memory a document may take is
  // refused before a line of it is asked for, so a year of rows takes no
  // page's memory first; the wider its lines, the fewer pages it gets. A
  // table within it is laid out (its first line is asked for).
  struct TCase {
    std::size_t Lines, Characters;
    bool Refused;
  } cases[] = {
      {std::size_t{50} * TPDFDocument::kMaxPages, 20, true},
      {std::size_t{1} << 40, 20, true},
      {100000, 600, true},
      {100000, 20, false},
  };
  struct TLaidOut {};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Lines) + " lines of " + std::to_string(c.Characters));
    std::size_t asked = 0;
    try {
      MonoTablePDF("Сетка", "период", "Дата/время", c.Lines,
                   [&](const std::function<void(const std::string&)>&) {
                     ++asked;
                     throw TLaidOut{};
                   },
                   c.Characters, true);
      ADD_FAILURE() << "the lines were not asked for";
    } catch (const TLaidOut&) {
      EXPECT_FALSE(c.Refused);
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(c.Refused) << e.what();
      const std::string text = LoadResString(rsPDFTooManyPages);
      EXPECT_EQ(std::string(e.what()).substr(0, text.find("%s")), text.substr(0, text.find("%s"))) << e.what();
      EXPECT_EQ(std::string(e.what()).find("LibHaru"), std::string::npos) << e.what();
    }
    EXPECT_EQ(asked, c.Refused ? 0u : 1u);
  }
  // Lines of any document count towards what it may hold: the page after
  // them is refused in the same words.
  {
    TPDFTextDocument held;
    HPDF_Page page = held.AddPage();
    held.BeginText(page, 24, 800, 12);
    held.SetFont(page, held.Mono, 12);
    const std::string line(10000, 'x');
    const std::size_t lines = TPDFDocument::kPagesBudget / TPDFDocument::HeldBytesOfLine(line.size()) + 1;
    for (std::size_t i = 0; i < lines; ++i) held.ShowTextNextLine(page, line);
    held.EndText(page);
    try {
      held.AddPage();
      ADD_FAILURE() << "a page past what a document may hold was added";
    } catch (const std::runtime_error& e) {
      const std::string text = LoadResString(rsPDFTooManyPages);
      EXPECT_EQ(std::string(e.what()).substr(0, text.find("%s")), text.substr(0, text.find("%s"))) << e.what();
    }
  }
  TPDFDocument cancelled;
  std::atomic<bool> cancel{true};
  const TWorkCancelScope scope(cancel);
  EXPECT_THROW(cancelled.AddPage(), EWorkCancelled);
}

}  // namespace
}  // namespace mrl::windowstest
