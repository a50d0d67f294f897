// Test doubles of the CoreFoundation, CoreGraphics and ImageIO functions the artwork decoder uses
// (appkit_image_decoder.mm), implementing the declarations of sdk_standins/ so that the decoder
// runs on Linux. They decode nothing: an "image file" here is the bytes 'I' 'M' 'G', a width and
// a height (each 4 bytes, little-endian) and the status ImageIO would report (1 byte, signed),
// optionally followed by what the image's properties list for its resolution (see
// fileWithResolution); anything else is data ImageIO cannot read. They count every object made
// and released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <CoreGraphics/CoreGraphics.h>
#include <ImageIO/ImageIO.h>

namespace image_io_doubles {

// The bytes of an "image file" of the doubles.
std::vector<std::uint8_t> file(std::uint32_t width, std::uint32_t height,
                               std::int8_t status = kCGImageStatusComplete);

// What an image's properties (CGImageSourceCopyPropertiesAtIndex) list under one of
// kCGImagePropertyDPIWidth and kCGImagePropertyDPIHeight.
struct Dpi {
  enum class Kind : std::uint8_t { absent, number, text };
  Kind kind = Kind::absent;
  double value = 0;  // of a number
};
inline Dpi dpi(double value) {
  return {Dpi::Kind::number, value};
}
inline constexpr Dpi kNoDpi{};
// A value that is not a CFNumber (a CFString).
inline constexpr Dpi kTextDpi{Dpi::Kind::text, 0};

// An "image file" (complete) whose properties list these resolutions; `listed` false: ImageIO
// gives no properties for it (NULL).
std::vector<std::uint8_t> fileWithResolution(std::uint32_t width, std::uint32_t height,
                                             Dpi across, Dpi down, bool listed = true);

struct BitmapContext {
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bitsPerComponent = 0;
  std::uint32_t bitmapInfo = 0;
  bool sRGB = false;
};

struct Draw {
  CGRect rect;
  CGImageRef image;  // the image drawn
};

struct Record {
  int alive = 0;     // CoreFoundation objects made and not yet released
  int released = 0;  // releases, NULL ones included (which would crash on a Mac)
  int nullReleases = 0;
  std::vector<BitmapContext> contexts;
  std::vector<Draw> draws;
  std::vector<CGImageRef> describedImages;  // from CGImageSourceCreateImageAtIndex
  // For each CGImageSourceCreateImageAtIndex, whether its options turned kCGImageSourceShouldCache
  // off.
  std::vector<bool> describedWithoutCache;
  std::vector<CGImageRef> bitmapImages;     // from CGBitmapContextCreateImage
};

// What happened since the last reset.
Record& record();
void reset();

}  // namespace image_io_doubles
