#pragma once
// Pieces the text documents of the data windows share: resource texts with
// "%s" places, local time stamps, columns padded in UTF-16 units, HTML text,
// UTF-16LE files and the monospaced table PDF that runs over pages.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/LanguageManager.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace mrl {

// Where an export is written as it goes: each piece is passed on at once; an
// empty piece only asks whether the export is still wanted. Throws to give
// the export up. (The web server's sink is the same type.)
using TTextSink = std::function<void(std::string_view)>;

// An export's text gathered into few, large pieces for its sink; a piece is
// passed on once it reaches 64 KiB. With UTF16LE each piece goes out as
// UTF-16 little-endian units (no mark): pieces are whole texts, so no
// character is cut between two.
class TTextPieces {
 public:
  enum class TEncoding : uint8_t { UTF8, UTF16LE };
  explicit TTextPieces(const TTextSink& aSink, TEncoding aEncoding = TEncoding::UTF8)
      : FSink(aSink), FEncoding(aEncoding) {}
  void Add(std::string_view aText);
  void Line(std::string_view aText) {
    Add(aText);
    Add("\r\n");
  }
  void Flush();

 private:
  const TTextSink& FSink;
  TEncoding FEncoding;
  std::string FText;
};

// aText followed by blanks up to aWidth UTF-16 units.
std::string PadRightUnits(const std::string& aText, std::size_t aWidth);
// FF FE and the text as UTF-16 little-endian units.
std::string UTF16LEWithBOM(std::string_view aUTF8);

// Hands each line of a table, in order, to its argument.
using TLineSource = std::function<void(const std::function<void(const std::string&)>&)>;

// A document of a caption (bold), the description lines (CR LF apart),
// three empty lines, the logo in the top right corner, then aHeader in
// monospaced bold and the aLineCount lines of aLines in monospaced type
// from under the logo, the header again at the top of every further page.
// The page (A4, landscape or portrait) is widened when aCharacters
// monospaced letters and the margins do not fit. A table that needs more
// pages than a document holds is refused before its lines are asked for.
// Throws ELibHaru.
std::string MonoTablePDF(const std::string& aCaption, const std::string& aDescription, const std::string& aHeader,
                         std::size_t aLineCount, const TLineSource& aLines, std::size_t aCharacters, bool aLandscape);

// A window's table as its files write it: the column headers, each column's
// width in UTF-16 units and the rows of cells.
struct TTextTable {
  std::vector<std::string> Headers;
  std::vector<std::size_t> Widths;
  std::vector<std::vector<std::string>> Rows;
};
// The headers and the rows, each cell followed by a tab, CR LF after each line.
std::string TabSeparatedTable(const TTextTable& aTable);
// The table in monospaced columns padded to their widths, as MonoTablePDF
// lays it out on landscape pages.
std::string TextTablePDF(const std::string& aCaption, const std::string& aDescription, const TTextTable& aTable);
// The same for a table read twice rather than held: aWidths are the
// columns' (as a first pass found them), aRows hands each of the
// aRowCount rows' cells on, in order.
using TRowSource = std::function<void(const std::function<void(const std::vector<std::string>&)>&)>;
std::string TextTablePDF(const std::string& aCaption, const std::string& aDescription,
                         const std::vector<std::string>& aHeaders, const std::vector<std::size_t>& aWidths,
                         std::size_t aRowCount, const TRowSource& aRows);

}  // namespace mrl
