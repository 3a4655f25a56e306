/*
 * Checks a picture's sides and pixel count against the limits of its use and throws the filled-in
 * text when they fail.
 */
#include "windows/PictureSize.h"

#include <hpdf_consts.h>

#include <stdexcept>
#include <string>

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsPictureSizeInvalid,
     "The picture size %dx%d is not possible: width and height from %d to %d, at most %d pixels"},
};

}  // namespace

void CheckPictureSize(int64_t aWidth, int64_t aHeight, TPictureUse aUse) {
  const bool page = aUse == TPictureUse::PDFPage;
  const int64_t least = page ? HPDF_MIN_PAGE_SIZE : 1;
  const int64_t most = page ? HPDF_MAX_PAGE_SIZE : kMaxPictureSide;
  // The sides are tested first, so the product cannot overflow. 8192 x 8192 passes them but has
  // 2^26 pixels, over the 2^25 allowed.
  if (aWidth >= least && aWidth <= most && aHeight >= least && aHeight <= most &&
      aWidth * aHeight <= kMaxPicturePixels)
    return;
  std::string text = LoadResString(rsPictureSizeInvalid);
  std::size_t at = 0;
  for (const int64_t value : {aWidth, aHeight, least, most, kMaxPicturePixels}) {
    // Each search starts after the number just put in; a text with fewer placeholders ends the
    // loop early.
    at = text.find("%d", at);
    if (at == std::string::npos) break;
    const std::string number = std::to_string(value);
    text.replace(at, 2, number);
    at += number.size();
  }
  throw std::invalid_argument(text);
}

}  // namespace mrl
