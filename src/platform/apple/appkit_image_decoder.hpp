#pragma once

#include <cstdint>

#include "platform/artwork_source.hpp"
#include "platform/image.hpp"

namespace sonovel::apple {

// Decodes artwork with ImageIO, on the calling thread (the agent calls it on a worker), into a
// CoreGraphics bitmap of the image's own pixel size: the image's width and height are that size
// in pixels, whatever resolution the file claims, its points a pixel what that resolution gives,
// and the bitmap (a CGImageRef) travels in the image's platformImage for the Now Playing centre to
// show. The first image of a file with several is the one decoded. Bytes ImageIO cannot decode
// completely, and images above kMaxPixels, give none (before any pixel memory is taken).
// Safe from any thread (keeps no state).
class AppKitImageDecoder final : public ImageDecoder {
 public:
  // 64 megapixels: 8192 x 8192, as on the other platforms.
  static constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;

  std::optional<Image> decode(const std::vector<std::uint8_t>& bytes) const override;
};

}  // namespace sonovel::apple
