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
  // Points (1/72 inch) a pixel, along each axis: on macOS 72 over the resolution the file gives in
  // dots per inch, as an NSImage measures it; 1 where no resolution is read (the Linux decoders).
  double pointsPerPixelAcross = 1;
  double pointsPerPixelDown = 1;

  // Its size in points, the artwork's bounds.
  double pointWidth() const { return width * pointsPerPixelAcross; }
  double pointHeight() const { return height * pointsPerPixelDown; }
};

}  // namespace sonovel
