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

// A page rasterised in grey by pdftoppm: one byte a pixel, row by row.
struct TGreyPage {
  int Width = 0, Height = 0;
  std::string Pixels;
  std::string Error;  // empty when the page was read
  bool Dark(int aX, int aY) const {
    return static_cast<unsigned char>(Pixels[static_cast<std::size_t>(aY) * Width + aX]) < 128;
  }
};

// Page aPage of aPdf (a file) at aDpi; aWork is a folder for the tool's file.
inline TGreyPage RasterisePage(const std::string& aPdf, const std::string& aWork, int aDpi, int aPage = 1) {
  TGreyPage page;
  const std::string number = std::to_string(aPage);
  const TProcessResult result = RunProcess({"pdftoppm", "-gray", "-r", std::to_string(aDpi), "-f", number, "-l",
                                            number, "-singlefile", aPdf, aWork + "/page"},
                                           std::chrono::seconds(60));
  if (result.exitCode != 0) {
    page.Error = "pdftoppm failed: " + result.output;
    return page;
  }
  // "P5 <width> <height> 255" and one whitespace before the pixels.
  const std::string pgm = ReadFileBytes(aWork + "/page.pgm");
  std::size_t at = 0;
  const auto field = [&] {
    while (at < pgm.size() && std::isspace(static_cast<unsigned char>(pgm[at]))) ++at;
    const std::size_t start = at;
    while (at < pgm.size() && !std::isspace(static_cast<unsigned char>(pgm[at]))) ++at;
    return pgm.substr(start, at - start);
  };
  if (field() != "P5") {
    page.Error = "not a grey picture";
    return page;
  }
  page.Width = std::stoi(field());
  page.Height = std::stoi(field());
  field();
  page.Pixels = pgm.size() > at ? pgm.substr(at + 1) : std::string();
  if (page.Pixels.size() != static_cast<std::size_t>(page.Width) * page.Height) page.Error = "a short picture";
  return page;
}

// Each word of page aPage of aPdf (a file) whose ink has a blank run of
// columns wider than a third of the word's height, or no ink at all.
// aWork is a folder for the tools' files. Empty when every word is whole.
inline std::vector<std::string> WordsWithInkHoles(const std::string& aPdf, const std::string& aWork, int aPage = 1) {
  constexpr int kDpi = 144;
  const std::string page = std::to_string(aPage);
  const TProcessResult words = RunProcess(
      {"pdftotext", "-q", "-bbox", "-f", page, "-l", page, aPdf, aWork + "/words.html"}, std::chrono::seconds(60));
  if (words.exitCode != 0) return {"(pdftotext failed) " + words.output};
  const TGreyPage picture = RasterisePage(aPdf, aWork, kDpi, aPage);
  if (!picture.Error.empty()) return {"(" + picture.Error + ")"};
  const int width = picture.Width, height = picture.Height;
  const auto dark = [&](int aX, int aY) { return picture.Dark(aX, aY); };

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
