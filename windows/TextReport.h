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

namespace mrl {

// Where an export is written as it goes: each piece is passed on at once; an
// empty piece only asks whether the export is still wanted. Throws to give
// the export up. (The web server's sink is the same type.)
using TTextSink = std::function<void(std::string_view)>;

// The resource text with its "%s" places filled in order.
std::string FormatTexts(const std::string& aFormat, std::initializer_list<std::string> aValues);
// Unix ms rounded to the second (halves to even).
int64_t RoundToSecondMs(int64_t aUnixMs);
// "dd.mm.yyyy HH:MM:SS" in local time of the second that holds aUnixMs.
std::string LocalDateTimeText(int64_t aUnixMs);
// aText followed by blanks up to aWidth UTF-16 units.
std::string PadRightUnits(const std::string& aText, std::size_t aWidth);
// "&", "<", ">" and the double quote as character entities.
std::string EscapeHTMLText(std::string_view aText);
// FF FE and the text as UTF-16 little-endian units.
std::string UTF16LEWithBOM(std::string_view aUTF8);

// A document of a caption (bold), the description lines (CR LF apart),
// three empty lines, the logo in the top right corner, then aHeader in
// monospaced bold and aLines in monospaced type from under the logo, the
// header again at the top of every further page. The page (A4, landscape
// or portrait) is widened when aCharacters monospaced letters and the
// margins do not fit. Throws ELibHaru.
std::string MonoTablePDF(const std::string& aCaption, const std::string& aDescription, const std::string& aHeader,
                         const std::vector<std::string>& aLines, std::size_t aCharacters, bool aLandscape);

}  // namespace mrl
