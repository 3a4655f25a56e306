/*
 * Turns tables into export bytes: tab-separated text, UTF-16LE or a monospaced PDF. The table PDFs
 * all end in MonoTablePDF, which has its line source push lines through callbacks, so each row is
 * formatted just before it is drawn. Columns line up because PadRightUnits fills cells with blanks
 * and the type has one width. TTextPieces sends text on by itself only when its buffer is large,
 * so its user must call Flush once after the last Add.
 */
#include "windows/TextReport.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/Clock.h"
#include "platform/Text.h"
#include "windows/pdf/PDFDocument.h"

namespace mrl {

// A text at or over the width comes back whole, neither cut nor followed by a blank: "abc" gets
// two blanks for width 5 and none for 3.
std::string PadRightUnits(const std::string& aText, std::size_t aWidth) {
  const std::size_t length = UTF16Length(aText);
  return length < aWidth ? aText + std::string(aWidth - length, ' ') : aText;
}

std::string UTF16LEWithBOM(std::string_view aUTF8) {
  const std::u16string units = UTF8ToUTF16(aUTF8);
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + units.size() * 2);
  for (char16_t u : units) {
    // Low byte first, as the mark FF FE announces: U+20AC becomes AC 20.
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

void TTextPieces::Add(std::string_view aText) {
  FText.append(aText);
  // Tested after the append, so a piece may exceed the limit by most of the last text but never
  // splits it.
  if (FText.size() >= (std::size_t{1} << 16)) Flush();
}

// With nothing gathered the sink still gets an empty piece. The buffer is cleared only after the
// sink returns, so a sink that throws leaves the text in place.
void TTextPieces::Flush() {
  if (FEncoding == TEncoding::UTF8) {
    FSink(FText);
  } else {
    const std::string bytes = UTF16LEWithBOM(FText);
    // Skips the two mark bytes, since a mark may stand only at the start of a whole file, not
    // before each piece.
    FSink(std::string_view(bytes).substr(2));
  }
  FText.clear();
}

std::string MonoTablePDF(const std::string& aCaption, const std::string& aDescription, const std::string& aHeader,
                         std::size_t aLineCount, const TLineSource& aLines, std::size_t aCharacters, bool aLandscape) {
  constexpr double kMargin = 24;
  constexpr double kSize = 12;
  TPDFTextDocument pdf;
  HPDF_Page page = pdf.AddPage();
  pdf.Check(HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, aLandscape ? HPDF_PAGE_LANDSCAPE : HPDF_PAGE_PORTRAIT));
  double width = HPDF_Page_GetWidth(page);
  const double height = HPDF_Page_GetHeight(page);
  pdf.Check();
  pdf.SetFont(page, pdf.Mono, kSize);
  // One letter can stand for any other here because the type is monospaced.
  const double needed = pdf.TextWidth(page, std::string(aCharacters, 'A')) + kMargin + kMargin;
  if (needed > width) {
    width = needed;
    pdf.Check(HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(width)));
  }

  pdf.BeginText(page, kMargin, height - kMargin, kSize);
  pdf.SetFont(page, pdf.Bold, kSize);
  pdf.ShowTextNextLine(page, aCaption);
  pdf.SetFont(page, pdf.Regular, kSize);
  for (std::size_t from = 0;;) {
    const std::size_t to = aDescription.find("\r\n", from);
    // Without a further break the count is npos, which takes the rest; an empty description thus
    // still shows one empty line.
    pdf.ShowTextNextLine(page, aDescription.substr(from, to == std::string::npos ? to : to - from));
    if (to == std::string::npos) break;
    from = to + 2;
  }
  for (int i = 0; i < 3; ++i) pdf.ShowTextNextLine(page, "");
  // Taken while the text block is open. The block must then end before the logo, as PDF allows no
  // image inside a text object.
  double top = pdf.CurrentTextY(page);
  pdf.EndText(page);

  // The table starts under the logo; without one, under the text above.
  if (const std::string logo = PDFLogoPicture(); !logo.empty()) {
    HPDF_Image image = pdf.LoadPNG(logo);
    const double w = HPDF_Image_GetWidth(image);
    const double h = HPDF_Image_GetHeight(image);
    pdf.Check();
    pdf.DrawImage(page, image, width - w - kMargin, height - h - kMargin, w, h);
    top = height - h - kMargin;
  }

  // A table whose pages would not fit what a document may hold is refused
  // now, before they are made (the document itself refuses the page that
  // passes it). The lines a page takes are the layout's own, give or take
  // one, and a line holds at least a byte a character.
  const auto fitting = [&](double aTop) {
    // Clamped at zero before the cast, since a negative double has no valid unsigned value, and at
    // one after it, so the divisions below never meet zero.
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::max(0.0, (aTop - kMargin) / kSize)));
  };
  // One line height is taken off for the header. An A4 landscape page about 595 points high gives
  // (595 - 36 - 24) / 12, so 44 lines on a further page.
  const std::size_t first = fitting(top - kSize), next = fitting(height - kMargin - kSize);
  const std::size_t pageBytes = next * TPDFDocument::HeldBytesOfLine(aCharacters) + TPDFDocument::kPageBytes;
  const int limit = static_cast<int>(std::clamp<std::size_t>(TPDFDocument::kPagesBudget / pageBytes, 1,
                                                             static_cast<std::size_t>(TPDFDocument::kMaxPages)));
  // The first test keeps the unsigned subtraction from wrapping. The division rounds up: 100 lines
  // with first 30 and next 44 leave 70, which need 2 more pages, 3 in all.
  if (aLineCount > first && (aLineCount - first + next - 1) / next + 1 > static_cast<std::size_t>(limit))
    TPDFDocument::RefusePages(limit);

  pdf.BeginText(page, kMargin, top, kSize);
  pdf.SetFont(page, pdf.MonoBold, kSize);
  pdf.ShowTextNextLine(page, aHeader);
  pdf.SetFont(page, pdf.Mono, kSize);
  aLines([&](const std::string& line) {
    // Checked before a line is drawn, so a page is added only when a line follows and no page
    // holds just a header.
    if (pdf.CurrentTextY(page) < kMargin) {
      pdf.EndText(page);
      page = pdf.AddPage();
      // Further pages take the width found above, which may be wider than A4.
      pdf.SetPageSize(page, width, height);
      pdf.BeginText(page, kMargin, height - kMargin, kSize);
      pdf.SetFont(page, pdf.MonoBold, kSize);
      pdf.ShowTextNextLine(page, aHeader);
      pdf.SetFont(page, pdf.Mono, kSize);
    }
    pdf.ShowTextNextLine(page, line);
  });
  pdf.EndText(page);
  return PDFDocumentToStream(pdf);
}

// Widths plays no part here, and a row with fewer cells than headers simply makes a shorter line.
std::string TabSeparatedTable(const TTextTable& aTable) {
  std::string text;
  for (const std::string& h : aTable.Headers) text += h + "\t";
  text += "\r\n";
  for (const auto& row : aTable.Rows) {
    for (const std::string& cell : row) text += cell + "\t";
    text += "\r\n";
  }
  return text;
}

std::string TextTablePDF(const std::string& aCaption, const std::string& aDescription,
                         const std::vector<std::string>& aHeaders, const std::vector<std::size_t>& aWidths,
                         std::size_t aRowCount, const TRowSource& aRows) {
  // Cells beyond the widths are dropped. Widths 6 and 4 turn "ab" and "c" into a line of 10 units,
  // the sum passed on as the page's character count.
  const auto line = [&](const std::vector<std::string>& aCells) {
    std::string text;
    for (std::size_t i = 0; i < aCells.size() && i < aWidths.size(); ++i) text += PadRightUnits(aCells[i], aWidths[i]);
    return text;
  };
  std::size_t characters = 0;
  for (std::size_t w : aWidths) characters += w;
  return MonoTablePDF(
      aCaption, aDescription, line(aHeaders), aRowCount,
      [&](const std::function<void(const std::string&)>& aLine) {
        // The captured references stay valid because MonoTablePDF runs this source before it
        // returns.
        aRows([&](const std::vector<std::string>& aCells) { aLine(line(aCells)); });
      },
      characters, true);
}

std::string TextTablePDF(const std::string& aCaption, const std::string& aDescription, const TTextTable& aTable) {
  return TextTablePDF(aCaption, aDescription, aTable.Headers, aTable.Widths, aTable.Rows.size(),
                      [&aTable](const std::function<void(const std::vector<std::string>&)>& aRow) {
                        // Rows are lent by reference from aTable, so no second copy of the table
                        // is built.
                        for (const auto& row : aTable.Rows) aRow(row);
                      });
}

}  // namespace mrl
