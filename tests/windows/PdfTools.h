#pragma once
// PNG pictures made in memory and poppler's tools run over PDF bytes, for the PDF tests.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Process.h"

namespace mrl::windowstest {

// An 8-bit RGB PNG of aWidth × aHeight with a gradient.
inline std::string EncodePNG(uint32_t aWidth, uint32_t aHeight) {
  auto be32 = [](std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  };
  auto chunk = [&](std::string& png, const char* type, const std::string& data) {
    be32(png, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    png += body;
    be32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string raw;
  raw.reserve((aWidth * 3 + 1) * aHeight);
  for (uint32_t y = 0; y < aHeight; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < aWidth; ++x) {
      raw += static_cast<char>(x & 0xFF);
      raw += static_cast<char>(y & 0xFF);
      raw += static_cast<char>((x + y) & 0xFF);
    }
  }
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                     raw.size()),
            Z_OK);
  packed.resize(size);
  std::string header;
  be32(header, aWidth);
  be32(header, aHeight);
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

// Writes aPDF to aFile and returns what the poppler tool prints for it.
// pdftotext and pdfimages run quietly, so that what they print is the text
// or the list alone.
inline std::string PdfTool(std::vector<std::string> aArgs, const std::string& aFile, const std::string& aPDF) {
  AtomicWriteFile(aFile, aPDF);
  if (aArgs[0] == "pdftotext" || aArgs[0] == "pdfimages") aArgs.insert(aArgs.begin() + 1, "-q");
  aArgs.push_back(aFile);
  if (aArgs[0] == "pdftotext") aArgs.push_back("-");
  const TProcessResult result = RunProcess(aArgs, std::chrono::seconds(30));
  EXPECT_TRUE(result.started) << aArgs[0];
  EXPECT_EQ(result.exitCode, 0) << aArgs[0] << ": " << result.output;
  return result.output;
}

// The value after "Key:" in pdfinfo's output.
inline std::string InfoValue(const std::string& aInfo, const std::string& aKey) {
  std::istringstream lines(aInfo);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(aKey + ":", 0) == 0) {
      const std::size_t value = line.find_first_not_of(' ', aKey.size() + 1);
      return value == std::string::npos ? std::string() : line.substr(value);
    }
  return {};
}

inline std::vector<std::string> Lines(const std::string& aText) {
  std::vector<std::string> lines;
  std::istringstream in(aText);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace mrl::windowstest
