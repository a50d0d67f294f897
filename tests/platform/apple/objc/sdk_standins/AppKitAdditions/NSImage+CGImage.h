// Stand-in for the one AppKit method the Objective-C++ of the macOS backend uses that GNUstep's
// AppKit (0.29) does not declare (see README.md beside this folder). The check includes it after
// <AppKit/AppKit.h> (-include), so that the sources import only Apple's own headers.
#pragma once

#import <AppKit/NSImage.h>
#include <CoreGraphics/CoreGraphics.h>

#pragma clang assume_nonnull begin

@interface NSImage (SonovelAppleStandIn)
// developer.apple.com/documentation/appkit/nsimage/init(cgimage:size:)-8oznv
// (c:objc(cs)NSImage(im)initWithCGImage:size:, macOS 10.6; Swift: convenience init(cgImage:
// CGImage, size: NSSize). A size of NSZeroSize adopts the source image's pixel dimensions.)
- (instancetype)initWithCGImage:(CGImageRef)cgImage size:(NSSize)size;
@end

#pragma clang assume_nonnull end
