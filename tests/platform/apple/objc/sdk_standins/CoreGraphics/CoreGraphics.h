// Stand-in for the part of CoreGraphics used by the Objective-C++ of the macOS backend (see
// README.md beside this folder). GNUstep has no CoreGraphics; its Foundation and AppKit declare
// the geometry types and CGImageRef themselves, and this stand-in builds on those where Apple's
// headers make them one and the same type.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <CoreFoundation/CoreFoundation.h>
#import <Foundation/NSGeometry.h>

#ifdef __cplusplus
extern "C" {
#endif

// CGFloat (developer.apple.com/documentation/corefoundation/cgfloat): GNUstep's
// Foundation/NSObjCRuntime.h declares it as Apple does on 64-bit machines, a double.

// developer.apple.com/documentation/corefoundation/cgsize
// Apple declares `struct CGSize { CGFloat width; CGFloat height; }` and Foundation declares
// `typedef CGSize NSSize` (developer.apple.com/documentation/foundation/nssize), so on a Mac a
// CGSize is an NSSize. GNUstep declares NSSize as a struct of its own with the same two members;
// naming that struct CGSize keeps Apple's identity, which the code relies on (it hands the CGSize
// a MediaPlayer handler receives to an NSImage initialiser that takes an NSSize).
typedef NSSize CGSize;

// developer.apple.com/documentation/coregraphics/cgsizemake(_:_:)
// (an inline function in Apple's header; declared only, as nothing here runs)
CGSize CGSizeMake(CGFloat width, CGFloat height);

// developer.apple.com/documentation/corefoundation/cgrect
// The same as CGSize: on a Mac NSRect is CGRect
// (developer.apple.com/documentation/foundation/nsrect).
typedef NSRect CGRect;

// developer.apple.com/documentation/coregraphics/cgrectmake(_:_:_:_:)
// (an inline function in Apple's header; declared only, as nothing here runs)
CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height);

// developer.apple.com/documentation/coregraphics/cgimage
// Apple: `typedef struct CF_BRIDGED_TYPE(id) CGImage *CGImageRef`. GNUstep's AppKit/NSImageRep.h
// already declares `typedef struct CGImage *CGImageRef` without the bridging attribute, and the
// attribute cannot be added to a struct already declared; the code never bridges a CGImageRef to
// an object, so the attribute would not change the check.
typedef struct CGImage* CGImageRef;

// developer.apple.com/documentation/coregraphics/cgcolorspace
typedef struct __attribute__((objc_bridge(id))) CGColorSpace* CGColorSpaceRef;

// developer.apple.com/documentation/coregraphics/cgcontext
typedef struct __attribute__((objc_bridge(id))) CGContext* CGContextRef;

// developer.apple.com/documentation/coregraphics/cgimagealphainfo
// CF_ENUM(uint32_t, CGImageAlphaInfo); only the case used is declared.
typedef enum CGImageAlphaInfo : uint32_t {
  // developer.apple.com/documentation/coregraphics/cgimagealphainfo/premultipliedlast
  kCGImageAlphaPremultipliedLast = 1,
} CGImageAlphaInfo;

// developer.apple.com/documentation/coregraphics/cgbitmapinfo
// CF_OPTIONS(uint32_t, CGBitmapInfo): in C++ the type is uint32_t itself.
typedef uint32_t CGBitmapInfo;

// developer.apple.com/documentation/coregraphics/cgcolorspace/srgb (c:@kCGColorSpaceSRGB)
extern const CFStringRef _Nonnull kCGColorSpaceSRGB;

// developer.apple.com/documentation/coregraphics/cgcolorspace/init(name:)
// (c:@F@CGColorSpaceCreateWithName; Swift: init?(name: CFString); the caller releases it)
CGColorSpaceRef _Nullable CGColorSpaceCreateWithName(CFStringRef _Nonnull name);

// developer.apple.com/documentation/coregraphics/cgimage/width (c:@F@CGImageGetWidth): pixels.
// The page shows only Swift's member form, which does not tell the C parameter's nullability.
size_t CGImageGetWidth(CGImageRef _Null_unspecified image);

// developer.apple.com/documentation/coregraphics/cgimage/height (c:@F@CGImageGetHeight): pixels
size_t CGImageGetHeight(CGImageRef _Null_unspecified image);

// developer.apple.com/documentation/coregraphics/cgcontext/init(data:width:height:bitspercomponent:bytesperrow:space:bitmapinfo:)-10b3i
// (c:@F@CGBitmapContextCreate; Swift: init?(data: UnsafeMutableRawPointer?, width: Int,
// height: Int, bitsPerComponent: Int, bytesPerRow: Int, space: CGColorSpace?,
// bitmapInfo: CGBitmapInfo); the caller releases it)
CGContextRef _Nullable CGBitmapContextCreate(void* _Nullable data, size_t width, size_t height,
                                             size_t bitsPerComponent, size_t bytesPerRow,
                                             CGColorSpaceRef _Nullable space,
                                             CGBitmapInfo bitmapInfo);

// developer.apple.com/documentation/coregraphics/cgcontextdrawimage
// (the page gives: extern void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image))
void CGContextDrawImage(CGContextRef _Null_unspecified c, CGRect rect,
                        CGImageRef _Null_unspecified image);

// developer.apple.com/documentation/coregraphics/cgcontext/makeimage()
// (c:@F@CGBitmapContextCreateImage; Swift: func makeImage() -> CGImage?; a copy of the pixels;
// the member form does not tell the C parameter's nullability)
CGImageRef _Nullable CGBitmapContextCreateImage(CGContextRef _Null_unspecified context);

// developer.apple.com/documentation/coregraphics/cgcontext/setfillcolor(red:green:blue:alpha:)
// (c:@F@CGContextSetRGBFillColor; Swift: func setFillColor(red: CGFloat, green: CGFloat,
// blue: CGFloat, alpha: CGFloat); the member form does not tell the C parameter's nullability)
void CGContextSetRGBFillColor(CGContextRef _Null_unspecified c, CGFloat red, CGFloat green,
                              CGFloat blue, CGFloat alpha);

// developer.apple.com/documentation/coregraphics/cgcontext (c:@F@CGContextFillRect; Swift:
// func fill(_ rect: CGRect))
void CGContextFillRect(CGContextRef _Null_unspecified c, CGRect rect);

// developer.apple.com/documentation/coregraphics/cgcontext/fillellipse(in:)
// (c:@F@CGContextFillEllipseInRect; Swift: func fillEllipse(in rect: CGRect))
void CGContextFillEllipseInRect(CGContextRef _Null_unspecified c, CGRect rect);

// developer.apple.com/documentation/coregraphics/cgimagerelease,
// developer.apple.com/documentation/coregraphics/cgcontextrelease,
// developer.apple.com/documentation/coregraphics/cgcolorspacerelease (C only; NULL is allowed)
void CGImageRelease(CGImageRef _Nullable image);
void CGContextRelease(CGContextRef _Nullable c);
void CGColorSpaceRelease(CGColorSpaceRef _Nullable space);

#ifdef __cplusplus
}
#endif
