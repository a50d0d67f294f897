#include "platform/apple/appkit_image_decoder.hpp"

#import <AppKit/AppKit.h>

#include <cmath>

namespace sonovel::apple {

std::optional<Image> AppKitImageDecoder::decode(const std::vector<std::uint8_t>& bytes) const {
  @autoreleasepool {
    NSData* data = [NSData dataWithBytes:bytes.data() length:bytes.size()];
    NSImage* image = [[NSImage alloc] initWithData:data];
    if (image == nil) return std::nullopt;
    const NSSize size = image.size;
    if (!(size.width > 0) || !(size.height > 0)) return std::nullopt;
    Image decoded;
    decoded.width = static_cast<int>(std::lround(size.width));
    decoded.height = static_cast<int>(std::lround(size.height));
    // The shared pointer owns one retain of the image and gives it back when the last copy goes.
    decoded.platformImage = std::shared_ptr<const void>(
        (__bridge_retained const void*)image, [](const void* retained) { CFRelease(retained); });
    return decoded;
  }
}

}  // namespace sonovel::apple
