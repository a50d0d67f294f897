#include <webp/decode.h>

#include "platform/image/image_formats.hpp"

namespace sonovel::image_formats {

std::optional<Image> decodeWebp(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels) {
  int width = 0;
  int height = 0;
  if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height)) return std::nullopt;
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > maxPixels) {
    return std::nullopt;
  }
  std::uint8_t* pixels = WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height);
  if (!pixels) return std::nullopt;
  WebPFree(pixels);
  return Image{width, height, {}};
}

}  // namespace sonovel::image_formats
