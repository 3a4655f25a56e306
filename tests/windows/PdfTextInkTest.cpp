// Does every letter a text document shows leave ink on the printed page, whatever letters came before it, and does poppler read the text back without complaint?
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "PdfTools.h"
#include "support/PdfInk.h"
#include "platform/Files.h"
#include "windows/pdf/PDFDocument.h"

namespace mrl::windowstest {
namespace {

constexpr double kPageWidth = 640;
constexpr double kLineHeight = 40;
constexpr double kFontSize = 20;
constexpr double kLeft = 20;
constexpr int kDpi = 144;  // two pixels per point

// The UTF-8 characters of a text, one string each.
std::vector<std::string> Characters(const std::string& aText) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < aText.size();) {
    std::size_t n = 1;
    while (i + n < aText.size() && (static_cast<unsigned char>(aText[i + n]) & 0xC0) == 0x80) ++n;
    out.push_back(aText.substr(i, n));
    i += n;
  }
  return out;
}

class PdfTextInk : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mrl-pdf-ink-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    FDir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  std::string FDir;
};

TEST_F(PdfTextInk, EveryLetterOfEveryFaceIsDrawnAndAControlCharacterIsBlank) {
  // The lines of the exports that lost letters: "ё" before the first "е" of
  // a document, in the regular and the bold face; a TAB of a journal text.
  struct Line {
    const char* Face;
    std::string Text;
  };
  const std::vector<Line> lines = {
      {"Regular", "отчёт сформирован пользователем admin"},
      {"Regular", "Данные за этот период не валидны!"},
      {"Bold", "Таблица: Котёл 1 – Печь №2"},
      {"Mono", "ёлка\tель 12,5 °C"},
      {"MonoBold", "Котёл\tКотел"},
  };
  TPDFTextDocument document;
  HPDF_Page page = document.AddPage();
  document.SetPageSize(page, kPageWidth, kLineHeight * (lines.size() + 1));
  auto font = [&](const char* aFace) {
    const std::string face = aFace;
    return face == "Bold" ? document.Bold : face == "Mono" ? document.Mono : face == "MonoBold" ? document.MonoBold
                                                                                               : document.Regular;
  };
  // Each character's span in points from the widths of the text before it.
  struct Span {
    std::size_t Line;
    std::string Character;
    double From, To;
  };
  std::vector<Span> spans;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    document.SetFont(page, font(lines[l].Face), kFontSize);
    std::string before;
    for (const std::string& c : Characters(lines[l].Text)) {
      const double from = kLeft + document.TextWidth(page, before);
      before += c;
      spans.push_back({l, c, from, kLeft + document.TextWidth(page, before)});
    }
  }
  document.BeginText(page, kLeft, kLineHeight * (lines.size() + 1), kLineHeight);
  for (const Line& line : lines) {
    document.SetFont(page, font(line.Face), kFontSize);
    document.ShowTextNextLine(page, line.Text);
  }
  document.EndText(page);
  const std::string pdf = PDFDocumentToStream(document);

  AtomicWriteFile(FDir + "/ink.pdf", pdf);
  const test::TGreyPage picture = test::RasterisePage(FDir + "/ink.pdf", FDir, kDpi);
  ASSERT_EQ(picture.Error, "");
  const double scale = kDpi / 72.0;
  for (const Span& s : spans) {
    // The baseline of line l lies (l + 1) leadings below the top; a letter's
    // ink lies between its descender and its accent.
    const double baseline = kLineHeight * (s.Line + 1);
    const int top = static_cast<int>((baseline - kFontSize) * scale);
    const int bottom = static_cast<int>((baseline + kFontSize * 0.3) * scale);
    // A margin inside the advance keeps a neighbour's overhang out.
    const double margin = (s.To - s.From) * 0.15;
    const int left = static_cast<int>((s.From + margin) * scale);
    const int right = static_cast<int>((s.To - margin) * scale);
    int ink = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) ink += picture.Dark(x, y) ? 1 : 0;
    const bool blank = s.Character == " " || s.Character == "\t";
    if (blank)
      EXPECT_EQ(ink, 0) << "ink under a blank in line " << s.Line << " at " << s.From;
    else
      EXPECT_GE(ink, 6) << "no ink for \"" << s.Character << "\" in line " << s.Line << ": \"" << lines[s.Line].Text
                        << "\"";
  }
  // A TAB is as wide as a space.
  document.SetFont(page, document.Mono, kFontSize);
  EXPECT_DOUBLE_EQ(document.TextWidth(page, "a\tb"), document.TextWidth(page, "a b"));

  // poppler maps the codes back to the letters through the ToUnicode map,
  // and finds nothing wrong in it.
  AtomicWriteFile(FDir + "/text.pdf", pdf);
  const TProcessResult text = RunProcess({"pdftotext", "-layout", FDir + "/text.pdf", "-"}, std::chrono::seconds(30));
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_EQ(text.output.find("Syntax"), std::string::npos) << text.output;
  for (const Line& line : lines) {
    std::string expected = line.Text;
    for (char& c : expected)
      if (c == '\t') c = ' ';
    EXPECT_NE(text.output.find(expected), std::string::npos) << expected << "\n" << text.output;
  }
}

}  // namespace
}  // namespace mrl::windowstest
