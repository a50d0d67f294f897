#include "platform/apple/appkit_image_decoder.hpp"

#import <CoreFoundation/CoreFoundation.h>
#import <CoreGraphics/CoreGraphics.h>
#import <ImageIO/ImageIO.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <type_traits>

namespace sonovel::apple {
namespace {

// Releases a CoreFoundation object (CFRelease must not be given NULL).
struct Release {
  void operator()(CFTypeRef object) const {
    if (object != nullptr) CFRelease(object);
  }
};
// One owned reference to a CoreFoundation object of reference type `Ref` (CGImageRef, ...).
template <typename Ref>
using Owned = std::unique_ptr<std::remove_pointer_t<Ref>, Release>;

// A point is 1/72 inch: an image of 72 dots per inch shows one pixel a point.
constexpr double kPointsPerInch = 72;

// The resolution along one axis, in dots per inch, from the image's properties: the number under
// `key` when it is positive and finite, and otherwise (no properties, no such key, another kind
// of value, zero, negative, NaN, infinite) 72.
double dotsPerInch(CFDictionaryRef properties, CFStringRef key) {
  if (properties == nullptr) return kPointsPerInch;
  const void* value = CFDictionaryGetValue(properties, key);
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return kPointsPerInch;
  double dpi = 0;
  if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberFloat64Type, &dpi) ||
      !std::isfinite(dpi) || dpi <= 0) {
    return kPointsPerInch;
  }
  return dpi;
}

// Points a pixel at `dpi` for an image `pixels` wide, as an NSImage made from the file measures
// it; a resolution that gives no positive finite size counts as none.
double pointsPerPixel(std::size_t pixels, double dpi) {
  const double scale = kPointsPerInch / dpi;
  const double size = static_cast<double>(pixels) * scale;
  return std::isfinite(size) && size > 0 ? scale : 1;
}

}  // namespace

std::optional<Image> AppKitImageDecoder::decode(const std::vector<std::uint8_t>& bytes) const {
  if (bytes.empty() ||
      bytes.size() > static_cast<std::size_t>(std::numeric_limits<CFIndex>::max())) {
    return std::nullopt;
  }
  // A copy: ImageIO may read the data for as long as the source lives.
  const Owned<CFDataRef> data(
      CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size())));
  if (!data) return std::nullopt;
  const Owned<CGImageSourceRef> source(CGImageSourceCreateWithData(data.get(), nullptr));
  if (!source) return std::nullopt;
  // Without kCGImageSourceShouldCacheImmediately the image is only described here; its pixels
  // are decoded when it is drawn below, so a huge image is refused before any pixel memory is
  // taken. kCGImageSourceShouldCache is turned off (true by default on 64-bit): drawing would
  // otherwise keep a decoded copy inside `described` beside the bitmap until it is released.
  const void* optionKeys[] = {kCGImageSourceShouldCache};
  const void* optionValues[] = {kCFBooleanFalse};
  const Owned<CFDictionaryRef> describeOnly(
      CFDictionaryCreate(kCFAllocatorDefault, optionKeys, optionValues, 1,
                         &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  if (!describeOnly) return std::nullopt;
  const Owned<CGImageRef> described(
      CGImageSourceCreateImageAtIndex(source.get(), 0, describeOnly.get()));
  if (!described) return std::nullopt;
  // Bytes that only start like an image: refused, as by the decoders of the other platforms.
  if (CGImageSourceGetStatusAtIndex(source.get(), 0) != kCGImageStatusComplete) return std::nullopt;

  const std::size_t width = CGImageGetWidth(described.get());
  const std::size_t height = CGImageGetHeight(described.get());
  if (width == 0 || height == 0) return std::nullopt;
  if (width > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      height > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPixels) {
    return std::nullopt;
  }

  // The resolution the file gives, for the size in points; reading the properties decodes nothing.
  const Owned<CFDictionaryRef> properties(
      CGImageSourceCopyPropertiesAtIndex(source.get(), 0, nullptr));
  const double across =
      pointsPerPixel(width, dotsPerInch(properties.get(), kCGImagePropertyDPIWidth));
  const double down =
      pointsPerPixel(height, dotsPerInch(properties.get(), kCGImagePropertyDPIHeight));

  // Decode now, on this thread, into a bitmap of the image's own pixel size: 8-bit sRGB with
  // premultiplied alpha, one of the formats a bitmap context supports. The image kept is a copy
  // of that bitmap's pixels, so nothing is left to decode later on another thread.
  const Owned<CGColorSpaceRef> space(CGColorSpaceCreateWithName(kCGColorSpaceSRGB));
  if (!space) return std::nullopt;
  // (A cast, as CGBitmapInfo is an integer in C++ but might be an enumeration in another SDK.)
  const Owned<CGContextRef> bitmap(
      CGBitmapContextCreate(nullptr, width, height, 8, 0, space.get(),
                            static_cast<CGBitmapInfo>(kCGImageAlphaPremultipliedLast)));
  if (!bitmap) return std::nullopt;
  CGContextDrawImage(bitmap.get(),
                     CGRectMake(0, 0, static_cast<CGFloat>(width), static_cast<CGFloat>(height)),
                     described.get());
  CGImageRef decoded = CGBitmapContextCreateImage(bitmap.get());
  if (decoded == nullptr) return std::nullopt;

  Image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pointsPerPixelAcross = across;
  image.pointsPerPixelDown = down;
  // The shared pointer owns the one reference CGBitmapContextCreateImage gave us.
  image.platformImage = std::shared_ptr<const void>(decoded, Release());
  return image;
}

}  // namespace sonovel::apple
