#pragma once
// A PNG answer's pixels for the service tests, which may not link Qt.
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mrl::test {

// 8-bit RGBA; empty when the bytes do not decode.
struct TRGBA {
  uint32_t Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
  const uint8_t* At(uint32_t aX, uint32_t aY) const { return &Pixels[(static_cast<std::size_t>(aY) * Width + aX) * 4]; }
};

inline TRGBA DecodePNG(const std::string& aBytes) {
  TRGBA out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, aBytes.data(), aBytes.size()) == 0) return out;
  image.format = PNG_FORMAT_RGBA;
  out.Pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.Pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return {};
  }
  out.Width = image.width;
  out.Height = image.height;
  return out;
}

}  // namespace mrl::test
