#pragma once

#include <memory>

namespace sonovel {

// A decoded image: its size in pixels is the artwork's bounds.
struct Image {
  int width = 0;
  int height = 0;
  // The decoded image of the platform, when the decoder keeps one (macOS: the CoreGraphics bitmap,
  // a CGImageRef, the Now Playing centre shows); every copy shares it.
  std::shared_ptr<const void> platformImage;
};

}  // namespace sonovel
