#pragma once
// The words of a PDF page that print with a hole: poppler gives each word's
// box from the text layer, and the page rasterised shows where the glyphs
// left ink. A letter missing from an embedded font reads right in the text
// layer but leaves a blank as wide as itself inside its word.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Process.h"

namespace mrl::test {

// Each word of page aPage of aPdf (a file) whose ink has a blank run of
// columns wider than a third of the word's height, or no ink at all.
// aWork is a folder for the tools' files. Empty when every word is whole.
inline std::vector<std::string> WordsWithInkHoles(const std::string& aPdf, const std::string& aWork, int aPage = 1) {
  constexpr int kDpi = 144;
  const std::string page = std::to_string(aPage);
  const TProcessResult words = RunProcess(
      {"pdftotext", "-q", "-bbox", "-f", page, "-l", page, aPdf, aWork + "/words.html"}, std::chrono::seconds(60));
  const TProcessResult picture =
      RunProcess({"pdftoppm", "-gray", "-r", std::to_string(kDpi), "-f", page, "-l", page, "-singlefile", aPdf,
                  aWork + "/words"},
                 std::chrono::seconds(60));
  if (words.exitCode != 0 || picture.exitCode != 0) return {"(the poppler tools failed) " + words.output + picture.output};
  const std::string pgm = ReadFileBytes(aWork + "/words.pgm");
  std::size_t at = 0;
  const auto field = [&] {
    while (at < pgm.size() && std::isspace(static_cast<unsigned char>(pgm[at]))) ++at;
    const std::size_t start = at;
    while (at < pgm.size() && !std::isspace(static_cast<unsigned char>(pgm[at]))) ++at;
    return pgm.substr(start, at - start);
  };
  if (field() != "P5") return {"(no grey picture)"};
  const int width = std::stoi(field()), height = std::stoi(field());
  field();
  const std::size_t pixels = at + 1;
  if (pgm.size() < pixels + static_cast<std::size_t>(width) * height) return {"(a short picture)"};
  const auto dark = [&](int aX, int aY) {
    return static_cast<unsigned char>(pgm[pixels + static_cast<std::size_t>(aY) * width + aX]) < 128;
  };

  std::vector<std::string> holes;
  const std::string html = ReadFileBytes(aWork + "/words.html");
  const auto attribute = [&](std::size_t aFrom, const char* aName) {
    const std::size_t key = html.find(std::string(aName) + "=\"", aFrom);
    return key == std::string::npos ? 0.0 : std::stod(html.substr(key + std::char_traits<char>::length(aName) + 2));
  };
  const double scale = kDpi / 72.0;
  for (std::size_t tag = html.find("<word "); tag != std::string::npos; tag = html.find("<word ", tag + 1)) {
    const std::size_t open = html.find('>', tag), close = html.find("</word>", tag);
    if (open == std::string::npos || close == std::string::npos) break;
    const std::string text = html.substr(open + 1, close - open - 1);
    const int x0 = std::max(0, static_cast<int>(attribute(tag, "xMin") * scale));
    const int x1 = std::min(width, static_cast<int>(attribute(tag, "xMax") * scale) + 1);
    const int y0 = std::max(0, static_cast<int>(attribute(tag, "yMin") * scale));
    const int y1 = std::min(height, static_cast<int>(attribute(tag, "yMax") * scale) + 1);
    int first = -1, run = 0, widest = 0;
    for (int x = x0; x < x1; ++x) {
      bool ink = false;
      for (int y = y0; y < y1 && !ink; ++y) ink = dark(x, y);
      if (!ink) {
        ++run;
        continue;
      }
      if (first >= 0) widest = std::max(widest, run);
      if (first < 0) first = x;
      run = 0;
    }
    if (first < 0 || widest * 3 > y1 - y0) holes.push_back(text);
  }
  return holes;
}

}  // namespace mrl::test
