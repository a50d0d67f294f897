/*
 * Checks a WebP image by decoding it in full, then keeps only its size.
 */
#include "platform/image/image_formats.hpp"
#include "platform/image/image_libraries.hpp"

namespace sonovel::image::formats {

std::optional<Image> decodeWebp(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels) {
  const WebpLibrary* webp = WebpLibrary::load();
  if (webp == nullptr) return std::nullopt;
  int width = 0;
  int height = 0;
  if (!webp->getInfo(bytes.data(), bytes.size(), &width, &height)) return std::nullopt;
  // The header's size is checked before decoding allocates four bytes per pixel: 16383 x 16383 is
  // 268,402,689 pixels, above the 67,108,864 that StandardImageDecoder passes.
  if (width <= 0 || height <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > maxPixels) {
    return std::nullopt;
  }
  std::uint8_t* pixels = webp->decodeRGBA(bytes.data(), bytes.size(), &width, &height);
  if (!pixels) return std::nullopt;
  webp->free(pixels);
  return Image{width, height, {}};
}

}  // namespace sonovel::image::formats
