#pragma once
// The web pages' icons, drawn by our own code and encoded as PNG. The image
// request finds a list by the window it names: the empty GUID's shared lists
// ("CommonImageList": 0 the program, 1 the maker's site link;
// "JournalImageList": 0 info, 1 warning, 2 error, the common journal's
// severities) or a list of the window's kind by its component name. Each
// kind has its own: the device tree's "TreeImageList" (0 device, 1 channel,
// 2 parameter), and the "ImageList" of the chart, grid and journal windows in
// their windows' index order (grid: 6 database, 7 real time, 17 manual as the
// data sources; journal: 10 warning, 11 error). A summary window has none.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/web/WebFrames.h"

namespace mrl {

inline constexpr const char* WebTreeImageList = "TreeImageList";

// One picture: RGBA pixels row by row.
struct TWebPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> RGBA;
};
// An image list as the image request reads it: the picture at an index, in
// the largest size the list holds; false when it holds none there.
using TWebImageList = std::function<bool(int64_t aIndex, TWebPicture& aPicture)>;

// A list of a window kind, or (the first) a shared one, by its component
// name; registering a name again replaces the list (a program may serve the
// pictures its windows show instead of the ones drawn here).
void RegisterWebImageList(TWebFrameKind aKind, const std::string& aName, TWebImageList aList);
void RegisterSharedWebImageList(const std::string& aName, TWebImageList aList);
// Empty when the kind (or the shared module) has no list of that name.
TWebImageList FindWebImageList(TWebFrameKind aKind, std::string_view aName);
TWebImageList FindSharedWebImageList(std::string_view aName);

// A shared list's picture as PNG. False when the list does not exist;
// aFound tells whether it holds the index.
bool WebIconPNG(std::string_view aList, int64_t aIndex, bool& aFound, std::string& aPNG);
std::string EncodePNG(const TWebPicture& aPicture);
// The program icon as an ICO file (one PNG entry, 32 x 32).
std::string WebFaviconICO();
// A PNG of RGBA pixels (row by row), stored deflate blocks.
std::string EncodePNG(int aWidth, int aHeight, const std::vector<uint32_t>& aRGBA);

}  // namespace mrl
