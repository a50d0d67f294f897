#pragma once

#include <memory>

namespace sonovel {

// A decoded image.
struct Image {
  // Its size in pixels.
  int width = 0;
  int height = 0;
  // The decoded image of the platform, when the decoder keeps one (macOS: the CoreGraphics bitmap,
  // a CGImageRef, the Now Playing centre shows); every copy shares it.
  std::shared_ptr<const void> platformImage;
  // Its size in points (1/72 inch), the artwork's bounds: on macOS the pixels times 72 over the
  // resolution the file gives in dots per inch (72 when it gives none), as an NSImage measures
  // it; the Linux decoders read no resolution and give the pixel size. 0 where a decoder tells
  // none.
  double pointWidth = 0;
  double pointHeight = 0;
};

}  // namespace sonovel
