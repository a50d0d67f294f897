#pragma once

#include "platform/artwork_source.hpp"
#include "platform/image.hpp"

namespace sonovel::apple {

// Decodes artwork with AppKit (NSImage): the image's size in points is its width and height, and
// the NSImage itself travels in the image's platformImage for the Now Playing centre to show.
// Safe from any thread (keeps no state).
class AppKitImageDecoder final : public ImageDecoder {
 public:
  std::optional<Image> decode(const std::vector<std::uint8_t>& bytes) const override;
};

}  // namespace sonovel::apple
