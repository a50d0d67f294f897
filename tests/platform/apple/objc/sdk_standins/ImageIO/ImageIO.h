// Stand-in for the part of ImageIO used by the Objective-C++ of the macOS backend (see README.md
// beside this folder). GNUstep has no ImageIO.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

#ifdef __cplusplus
extern "C" {
#endif

// developer.apple.com/documentation/imageio/cgimagesource (c:@T@CGImageSourceRef)
typedef struct __attribute__((objc_bridge(id))) CGImageSource* CGImageSourceRef;

// developer.apple.com/documentation/imageio/cgimagesourcestatus
// CF_ENUM(int32_t, CGImageSourceStatus); only the case used is declared.
typedef enum CGImageSourceStatus : int32_t {
  // developer.apple.com/documentation/imageio/cgimagesourcestatus/statuscomplete
  kCGImageStatusComplete = 0,
} CGImageSourceStatus;

// developer.apple.com/documentation/imageio/kcgimagesourceshouldcache (Swift: let
// kCGImageSourceShouldCache: CFString): whether to cache the decoded image; true by default on
// 64-bit.
extern const CFStringRef _Nonnull kCGImageSourceShouldCache;

// developer.apple.com/documentation/imageio/cgimagesourcecreatewithdata(_:_:)
// (Swift: (CFData, CFDictionary?) -> CGImageSource?; the caller releases it with CFRelease)
CGImageSourceRef _Nullable CGImageSourceCreateWithData(CFDataRef _Nonnull data,
                                                       CFDictionaryRef _Nullable options);

// developer.apple.com/documentation/imageio/cgimagesourcegetstatusatindex(_:_:)
// (Swift: (CGImageSource, Int) -> CGImageSourceStatus)
CGImageSourceStatus CGImageSourceGetStatusAtIndex(CGImageSourceRef _Nonnull isrc, size_t index);

// developer.apple.com/documentation/imageio/cgimagesourcecreateimageatindex(_:_:_:)
// (Swift: (CGImageSource, Int, CFDictionary?) -> CGImage?; NULL for a bad index or an error; the
// caller releases it)
CGImageRef _Nullable CGImageSourceCreateImageAtIndex(CGImageSourceRef _Nonnull isrc, size_t index,
                                                     CFDictionaryRef _Nullable options);

// developer.apple.com/documentation/imageio/cgimagesourcecopypropertiesatindex(_:_:_:)
// (Swift: (CGImageSource, Int, CFDictionary?) -> CFDictionary?; NULL for a bad index; the
// caller releases it)
CFDictionaryRef _Nullable CGImageSourceCopyPropertiesAtIndex(CGImageSourceRef _Nonnull isrc,
                                                             size_t index,
                                                             CFDictionaryRef _Nullable options);

// developer.apple.com/documentation/imageio/kcgimagepropertydpiwidth (Swift: let
// kCGImagePropertyDPIWidth: CFString): the resolution in dots per inch along x, a CFNumber.
extern const CFStringRef _Nonnull kCGImagePropertyDPIWidth;
// developer.apple.com/documentation/imageio/kcgimagepropertydpiheight: the same along y.
extern const CFStringRef _Nonnull kCGImagePropertyDPIHeight;

// developer.apple.com/documentation/imageio/cgimagedestination (c:@T@CGImageDestinationRef)
typedef struct __attribute__((objc_bridge(id))) CGImageDestination* CGImageDestinationRef;

// developer.apple.com/documentation/imageio/cgimagedestinationcreatewithdata(_:_:_:_:)
// (Swift: (CFMutableData, CFString, Int, CFDictionary?) -> CGImageDestination?; the caller
// releases it)
CGImageDestinationRef _Nullable CGImageDestinationCreateWithData(CFMutableDataRef _Nonnull data,
                                                                 CFStringRef _Nonnull type,
                                                                 size_t count,
                                                                 CFDictionaryRef _Nullable options);

// developer.apple.com/documentation/imageio/cgimagedestinationaddimage(_:_:_:)
// (Swift: (CGImageDestination, CGImage, CFDictionary?) -> Void)
void CGImageDestinationAddImage(CGImageDestinationRef _Nonnull idst, CGImageRef _Nonnull image,
                                CFDictionaryRef _Nullable properties);

// developer.apple.com/documentation/imageio/cgimagedestinationfinalize(_:)
// (Swift: (CGImageDestination) -> Bool)
bool CGImageDestinationFinalize(CGImageDestinationRef _Nonnull idst);

#ifdef __cplusplus
}
#endif
