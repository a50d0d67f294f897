#pragma once

#include "platform/artwork_source.hpp"

namespace sonovel::image {

// Decodes PNG (libspng), JPEG (libjpeg-turbo) and WebP (libwebp), told apart by their signatures;
// anything else, including GIF, gives none. The whole image is decoded, so bytes that only start
// like an image are refused. Images above kMaxPixels are refused before any pixel memory is taken,
// so a small hostile file cannot make us allocate gigabytes. What decoding took goes back to the
// system when a large or failed decoding ends (returnFreeMemory), so call it off the main thread.
//
// Safe from any thread (keeps no state).
class StandardImageDecoder final : public ImageDecoder {
 public:
  // 64 megapixels: 8192 x 8192.
  static constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;

  std::optional<Image> decode(const std::vector<std::uint8_t>& bytes) const override;
};

}  // namespace sonovel::image
