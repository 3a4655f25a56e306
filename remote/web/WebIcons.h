#pragma once
// The web pages' icons, drawn by our own code and encoded as PNG: the shared
// lists ("CommonImageList": 0 the program, 1 the maker's site link;
// "JournalImageList": 0 info, 1 warning, 2 error) and the device-tree list
// ("TreeImageList": 0 device, 1 channel, 2 parameter).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mrl {

inline constexpr const char* WebTreeImageList = "TreeImageList";

// False when the list does not exist; aFound tells whether it holds the index.
bool WebIconPNG(std::string_view aList, int64_t aIndex, bool& aFound, std::string& aPNG);
// The program icon as an ICO file (one PNG entry, 32 x 32).
std::string WebFaviconICO();
// A PNG of RGBA pixels (row by row), stored deflate blocks.
std::string EncodePNG(int aWidth, int aHeight, const std::vector<uint32_t>& aRGBA);

}  // namespace mrl
