#pragma once
// The sizes a drawn picture may have: each side 1..16384 pixels and no more
// pixels in all than one drawing may take of a station's memory (the screen,
// a download, a report and the polling share it); a picture that becomes a
// PDF page must also fit the pages the PDF library makes, at one pixel a
// point. A size beyond them is refused with one text, before any memory is
// asked for.
#include <cstdint>

#include "core/LanguageManager.h"

namespace mrl {

inline constexpr int64_t kMaxPictureSide = 16384;
// 128 MiB of 32-bit pixels: 16384 × 2048, 8192 × 4096 or 5792 × 5792.
inline constexpr int64_t kMaxPicturePixels = int64_t{1} << 25;

MRL_RESOURCESTRING(rsPictureSizeInvalid,
                   "Размер изображения %dx%d недопустим: ширина и высота от %d до %d, не более %d пикселей");

enum class TPictureUse { Image, PDFPage };

// Throws std::invalid_argument with the text above.
void CheckPictureSize(int64_t aWidth, int64_t aHeight, TPictureUse aUse = TPictureUse::Image);

}  // namespace mrl
